/*
 * Pins the pieces of text an agent request is put together from: the preamble of a mode, the
 * response style, the model choice, the logged prefix of a query and the attachments folded into
 * it. The tests share no state; each passes literal input to a helper and compares sizes, openings
 * or whole strings, so even a small rewording of a preamble changes a byte count here.
 */
#include "kelmora/terminal/view/agent/agent_request.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

TEST(AgentRequestTest, ModePreamblesHoldTheirSectionsAlone) {
  struct Case {
    ChatMode mode;
    bool coordinator;
    std::size_t bytes;
    const char* heading;
  };
  const Case cases[] = {
      {ChatMode::Agent, false, 0, nullptr},
      {ChatMode::Plan, false, 347, "\n\n## Plan mode\n"},
      {ChatMode::Debug, false, 803, "\n\n## Debug mode\n"},
      {ChatMode::Ask, false, 536, "\n\n## Ask mode (read-only)\n"},
      {ChatMode::Multitask, true, 1303, "\n\n## Coordinator mode\n"},
      {ChatMode::Agent, true, 1303, "\n\n## Coordinator mode\n"},
  };
  for (const auto& c : cases) {
    const std::string preamble = mode_preamble(c.mode, c.coordinator);
    EXPECT_EQ(preamble.size(), c.bytes) << static_cast<int>(c.mode);
    // The plain Agent case expects an empty preamble, and back() on an empty string is undefined,
    // so these checks run only for modes with a heading.
    if (c.heading != nullptr) {
      EXPECT_TRUE(preamble.starts_with(c.heading)) << preamble.substr(0, 40);
      EXPECT_NE(preamble.back(), '\n');
    }
  }
  // The two sections add up with no extra separator: 1303 + 347 = 1650 bytes.
  EXPECT_EQ(mode_preamble(ChatMode::Plan, true).size(), 1303u + 347u);
}

TEST(AgentRequestTest, ResponseStylesAndModelChoice) {
  EXPECT_TRUE(response_style_text(ResponseStyle::Default).empty());
  EXPECT_TRUE(response_style_text(ResponseStyle::Concise).starts_with("Be maximally concise."));
  EXPECT_EQ(choose_agent_model("gpt-x", std::string("env-model")), "gpt-x");
  EXPECT_EQ(choose_agent_model("", std::string("env-model")), "env-model");
  // A variable that is set but empty still counts as a choice; only an absent one, or one like
  // "\xff" that is not valid UTF-8, falls through to the default.
  EXPECT_EQ(choose_agent_model("", std::string("")), "");
  EXPECT_EQ(choose_agent_model("", std::nullopt), "claude-sonnet-4-6");
  EXPECT_EQ(choose_agent_model("", std::string("\xff")), "claude-sonnet-4-6");
}

TEST(AgentRequestTest, LoggedPrefixNeverBreaksACharacter) {
  std::string query;
  // Three bytes a character, 600 in all. A limit of 80 falls inside the 27th character, so the cut
  // moves back to 26 * 3 = 78.
  for (int i = 0; i < 200; ++i) query += "\xe4\xb8\xad";
  const std::string_view prefix = utf8_prefix(query, 80);
  EXPECT_EQ(prefix.size(), 78u);  // 26 characters
  EXPECT_EQ(utf8_prefix("short", 80), "short");
}

TEST(AgentRequestTest, TextAttachmentsFollowTheQueryInOrder) {
  std::vector<PromptAttachment> texts(2);
  texts[0].name = "a.txt";
  texts[0].content = "alpha";
  texts[1].name = "b.md";
  texts[1].content = "beta";
  EXPECT_EQ(fold_text_attachments("fix it", texts),
            "fix it\n\n[Attached file: a.txt]\n```\nalpha\n```"
            "\n\n[Attached file: b.md]\n```\nbeta\n```");
  EXPECT_EQ(fold_text_attachments("plain", {}), "plain");
}

}  // namespace
}  // namespace kelmora::terminal::view
