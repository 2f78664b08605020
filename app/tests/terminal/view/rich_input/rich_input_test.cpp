/*
 * Pins down the rich input's helper functions by plain input and output, with no pane or shell:
 * the count of proxied keys, path quoting, the delay before the submitting return, and the reading
 * of "!" text and history.
 */
#include "kelmora/terminal/view/rich_input/rich_input.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

TEST(RichInput, ProxyCountNeverGoesBelowZero) {
  // The count is unsigned, so 2 - 5 has to stop at 0 rather than wrap to a huge number.
  EXPECT_EQ(next_proxy_count(2, -5), 0u);
  EXPECT_EQ(next_proxy_count(2, -2), 0u);
  EXPECT_EQ(next_proxy_count(2, 1), 3u);
  EXPECT_EQ(next_proxy_count(0, 0), 0u);
}

TEST(RichInput, DroppedPathsAreQuotedIntoTheText) {
  EXPECT_EQ(rich_input_paths({"/p/a.txt", "/p/b c.log"}), "'/p/a.txt' '/p/b c.log'");
  EXPECT_EQ(rich_input_paths({"/p/a.txt"}), "'/p/a.txt'");
  EXPECT_EQ(rich_input_paths({}), "");
  // The shell reads each quoted path back as the one path it is.
  EXPECT_EQ(quoted_paths({"/p/it's", "/p/a'b'c", "/p/\xc3"}),
            (std::vector<std::string>{"'/p/it'\\''s'", "'/p/a'\\''b'\\''c'", "'/p/\uFFFD'"}));
}

TEST(RichInput, SubmitReturnFollowsSoonerForCodexAndOllama) {
  using std::chrono::milliseconds;
  EXPECT_EQ(rich_submit_return_delay(model::AiCliKind::Codex), milliseconds(20));
  EXPECT_EQ(rich_submit_return_delay(model::AiCliKind::Ollama), milliseconds(20));
  EXPECT_EQ(rich_submit_return_delay(model::AiCliKind::Claude), milliseconds(160));
  EXPECT_EQ(rich_submit_return_delay(model::AiCliKind::None), milliseconds(160));
}

TEST(RichInput, BangTextIsASideShellCommand) {
  // Blanks around the "!" and the command are dropped. A lone "!" is an empty command, which
  // differs from nullopt, the answer for text that does not start with "!".
  EXPECT_EQ(side_shell_command("!ls -la"), "ls -la");
  EXPECT_EQ(side_shell_command("  !  ls "), "ls");
  EXPECT_EQ(side_shell_command("!"), "");
  EXPECT_EQ(side_shell_command("ls !x"), std::nullopt);
  EXPECT_EQ(side_shell_command(""), std::nullopt);
}

TEST(RichInput, HistoryRowsAreNewestFirstWithoutClearsAndRepeats) {
  const std::vector<std::string> history{"git status", "clear",      "ls",  " git log ",
                                         "cls",        "git status", "make"};
  // "git status" occurs twice and keeps its newer place, right after "make"; " git log " is listed
  // trimmed.
  EXPECT_EQ(rich_history_candidates(history, ""),
            (std::vector<std::string>{"make", "git status", "git log", "ls"}));
  EXPECT_EQ(rich_history_candidates(history, "!"),
            (std::vector<std::string>{"make", "git status", "git log", "ls"}));
  EXPECT_EQ(rich_history_candidates(history, "!git"),
            (std::vector<std::string>{"git status", "git log"}));
  EXPECT_TRUE(rich_history_candidates(history, "!svn").empty());
  EXPECT_TRUE(rich_history_candidates({"clear", "cls", " clear"}, "").empty());
}

}  // namespace
}  // namespace kelmora::terminal::view
