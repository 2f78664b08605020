/*
 * Flattens an agent block into a list of text lines, each with a shade. agent_block_plain_lines
 * starts with an empty list and add_block appends to it according to the block's kind, calling
 * itself for the members of expanded groups, so nested blocks come out in reading order.
 * Multi-line text is cut by add_split, while some kinds build their single lines directly.
 */
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "kelmora/terminal/view/agent/agent_block_heights.hpp"

namespace kelmora::terminal::view {

namespace ctl = agent::controller;

namespace plain_lines {

using Line = AgentBlockText::PlainLine;
using Shade = AgentBlockText::Shade;

constexpr std::size_t kThinkingBytes = 120;
constexpr std::size_t kPlanLines = 10;

// `text` cut at each line feed, a carriage return before one dropped with it; a final
// line feed starts no empty line and an empty text gives none. At most `limit` lines.
void add_split(std::string_view text, Shade shade, std::vector<Line>& out,
               std::size_t limit = static_cast<std::size_t>(-1)) {
  std::size_t taken = 0;
  while (!text.empty() && taken < limit) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a carriage return before a line feed is dropped: "a\r\nb\r" gives "a" and then "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back({std::string(line), shade});
    ++taken;
    // Without this break, npos + 1 would wrap to 0, nothing would be removed, and the last line
    // would be added over and over.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The first `bytes` bytes of `text`, stepped back to the start of a character the cut
// would split.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  // This early return also keeps text[end] below in range, since end starts at a value smaller
  // than the size.
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void add_block(const ctl::AgentBlock& block, std::vector<Line>& out) {
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, ctl::UserQuery> || std::is_same_v<K, ctl::AgentMessage> ||
                      std::is_same_v<K, ctl::SystemNote>) {
          add_split(kind.text, Shade::Bright, out);
        } else if constexpr (std::is_same_v<K, ctl::ApprovalRequest>) {
          out.push_back({kind.reason, Shade::Dim});
          out.push_back({"$ " + kind.command, Shade::Bright});
        } else if constexpr (std::is_same_v<K, ctl::UserQuestion>) {
          for (std::size_t i = 0; i < kind.questions.size(); ++i) {
            out.push_back({kind.questions[i].question, Shade::Bright});
            // The answers list can be shorter than the questions, so the bound is tested before
            // the index is used; an unanswered question shows its own line only.
            if (i >= kind.answers.size() || kind.answers[i].empty()) continue;
            std::string answers = "\u2192 ";
            for (std::size_t a = 0; a < kind.answers[i].size(); ++a) {
              if (a > 0) answers += ", ";
              answers += kind.answers[i][a];
            }
            out.push_back({std::move(answers), Shade::Muted});
          }
        } else if constexpr (std::is_same_v<K, ctl::ActionResult>) {
          out.push_back({"$ " + kind.command, Shade::Dim});
          // The test is for presence and not for the value, so an exit code of 0 reads "exit 0"
          // and only a missing one reads "done".
          out.push_back(
              {kind.exit_code ? "exit " + std::to_string(*kind.exit_code) : "done", Shade::Bright});
          add_split(kind.output_preview, Shade::Dim, out);
        } else if constexpr (std::is_same_v<K, ctl::ToolStep>) {
          // An absent or empty result falls back to the arguments; if those are empty too, the
          // line is the bare name without a colon.
          const std::string& detail = kind.result_summary && !kind.result_summary->empty()
                                          ? *kind.result_summary
                                          : kind.args_summary;
          out.push_back({detail.empty() ? kind.name : kind.name + ": " + detail, Shade::Muted});
        } else if constexpr (std::is_same_v<K, ctl::ThinkingStep>) {
          // The content is not split here, so line feeds within the first 120 bytes stay inside
          // this one line.
          out.push_back(
              {"\U0001F9E0 " + std::string(utf8_prefix(kind.content, kThinkingBytes)), Shade::Dim});
        } else if constexpr (std::is_same_v<K, ctl::PlanReview>) {
          add_split(kind.content, Shade::Bright, out, kPlanLines);
        } else if constexpr (std::is_same_v<K, ctl::QueuedMessage>) {
          out.push_back({"[queued] " + kind.text, Shade::Muted});
        } else if constexpr (std::is_same_v<K, ctl::ErrorBlock>) {
          add_split(kind.message, Shade::Red, out);
        } else if constexpr (std::is_same_v<K, ctl::ActivityGroup>) {
          // A collapsed group adds nothing at all, not even a heading, so its block can give an
          // empty list.
          if (kind.expanded) {
            for (const ctl::AgentBlock& member : kind.blocks) add_block(member, out);
          }
        } else if constexpr (std::is_same_v<K, ctl::TurnGroup>) {
          if (kind.expanded) {
            for (const ctl::AgentBlock& child : kind.children) add_block(child, out);
          }
        }
        // A placeholder or an empty block has no text.
      },
      block.kind);
}

}  // namespace plain_lines

std::vector<AgentBlockText::PlainLine> agent_block_plain_lines(const ctl::AgentBlock& block) {
  std::vector<AgentBlockText::PlainLine> lines;
  plain_lines::add_block(block, lines);
  return lines;
}

}  // namespace kelmora::terminal::view
