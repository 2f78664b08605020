#include "kelmora/terminal/view/agent_block_heights.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

namespace kelmora::terminal::view {
namespace {

namespace ctl = agent::controller;

// per_line × min(n, cap) + base in integers, n raised to `at_least`.
float lines_height(std::string_view text, std::size_t per_line, std::size_t cap,
                   std::size_t base, std::size_t at_least = 0) {
  const std::size_t n = std::max(text_line_count(text), at_least);
  return static_cast<float>(per_line * std::min(n, cap) + base);
}

float group_height(const std::vector<ctl::AgentBlock>& members, bool expanded) {
  float height = 32.0f;
  if (!expanded) return height;
  for (const ctl::AgentBlock& member : members) height += agent_block_height_estimate(member);
  return height;
}

float question_height(const ctl::UserQuestion& q) {
  if (q.status == ctl::QuestionStatus::Answered) {
    return static_cast<float>(22 * q.questions.size() + 56);
  }
  if (q.current < q.questions.size()) {
    const std::size_t options = q.questions[q.current].options.size();
    return static_cast<float>(46 * (options + 1) + 128);
  }
  return 174.0f;
}

struct Estimate {
  float operator()(const ctl::UserQuery& q) const {
    return q.attached_blocks.empty() ? 56.0f : 80.0f;
  }
  float operator()(const ctl::AgentMessage& m) const { return lines_height(m.text, 18, 20, 56, 1); }
  float operator()(const ctl::SystemNote& n) const { return lines_height(n.text, 14, 6, 32, 1); }
  float operator()(const ctl::ApprovalRequest&) const { return 136.0f; }
  float operator()(const ctl::UserQuestion& q) const { return question_height(q); }
  float operator()(const ctl::ActionResult& r) const {
    return lines_height(r.output_preview, 16, 5, 80);
  }
  float operator()(const ctl::ToolStep& s) const {
    if (!s.expanded || !s.result_summary) return 44.0f;
    return lines_height(*s.result_summary, 14, 20, 44);
  }
  float operator()(const ctl::ThinkingStep& t) const {
    return t.expanded ? lines_height(t.content, 14, 20, 32) : 32.0f;
  }
  float operator()(const ctl::PlanReview& p) const { return lines_height(p.content, 16, 30, 120); }
  float operator()(const ctl::QueuedMessage&) const { return 56.0f; }
  float operator()(const ctl::Loading&) const { return 32.0f; }
  float operator()(const ctl::ErrorBlock& e) const { return lines_height(e.message, 18, 8, 56, 1); }
  float operator()(const ctl::Empty&) const { return 0.0f; }
  float operator()(const ctl::ActivityGroup& g) const { return group_height(g.blocks, g.expanded); }
  float operator()(const ctl::TurnGroup& g) const { return group_height(g.children, g.expanded); }
};

using Tone = AgentBlockText::Tone;

void add_lines(std::vector<AgentBlockText::Line>& lines, std::string_view text, Tone tone,
               std::string_view lead = {}) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text_line_count(text); ++i) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back({std::string(i == 0 ? lead : std::string_view{}) +
                         std::string(text.substr(start, end - start)),
                     tone});
    start = end + 1;
  }
}

void block_lines(const ctl::AgentBlock& block, std::vector<AgentBlockText::Line>& lines);

void group_lines(const std::vector<ctl::AgentBlock>& members, bool expanded,
                 std::vector<AgentBlockText::Line>& lines) {
  if (!expanded) return;
  for (const ctl::AgentBlock& member : members) block_lines(member, lines);
}

void block_lines(const ctl::AgentBlock& block, std::vector<AgentBlockText::Line>& lines) {
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, ctl::UserQuery>) {
          add_lines(lines, kind.text, Tone::Request, "\u203a ");
        } else if constexpr (std::is_same_v<K, ctl::AgentMessage>) {
          if (!kind.text.empty()) {
            lines.push_back({kind.text, Tone::Reply, /*markdown=*/true, !kind.is_streaming});
          }
        } else if constexpr (std::is_same_v<K, ctl::SystemNote> ||
                             std::is_same_v<K, ctl::QueuedMessage>) {
          add_lines(lines, kind.text, Tone::Note);
        } else if constexpr (std::is_same_v<K, ctl::Loading>) {
          add_lines(lines, kind.message, Tone::Note);
        } else if constexpr (std::is_same_v<K, ctl::ToolStep>) {
          add_lines(lines, kind.name + " " + kind.args_summary, Tone::Note);
        } else if constexpr (std::is_same_v<K, ctl::ErrorBlock>) {
          add_lines(lines, kind.message, Tone::Error);
        } else if constexpr (std::is_same_v<K, ctl::ActivityGroup>) {
          group_lines(kind.blocks, kind.expanded, lines);
        } else if constexpr (std::is_same_v<K, ctl::TurnGroup>) {
          group_lines(kind.children, kind.expanded, lines);
        }
      },
      block.kind);
}

}  // namespace

std::vector<AgentBlockText> agent_block_texts(std::span<const ctl::AgentBlock> blocks) {
  std::vector<AgentBlockText> texts;
  texts.reserve(blocks.size());
  for (const ctl::AgentBlock& block : blocks) {
    AgentBlockText text{block.id, {}};
    block_lines(block, text.lines);
    texts.push_back(std::move(text));
  }
  return texts;
}

std::size_t text_line_count(std::string_view text) {
  if (text.empty()) return 0;
  const auto breaks = static_cast<std::size_t>(std::ranges::count(text, '\n'));
  return text.back() == '\n' ? breaks : breaks + 1;
}

float agent_block_height_estimate(const ctl::AgentBlock& block) {
  return std::visit(Estimate{}, block.kind);
}

std::vector<HeightEntry> agent_block_height_list(std::span<const ctl::AgentBlock> blocks) {
  std::vector<HeightEntry> entries;
  if (blocks.empty()) return entries;
  entries.reserve(blocks.size());
  for (const ctl::AgentBlock& block : blocks) {
    entries.push_back({true, agent_block_height_estimate(block), block.id, block.created_instant});
  }
  return entries;
}

}  // namespace kelmora::terminal::view
