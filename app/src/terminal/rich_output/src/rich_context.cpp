#include "kelmora/terminal/rich_output/rich_context.hpp"

#include <algorithm>

#include "kelmora/terminal/rich_output/markdown.hpp"

namespace kelmora::terminal::rich_output {

pembraui_core::elements::MouseStateHandle RichRenderState::mouse_state_for(const std::string& id) {
  return mouse_states_.try_emplace(id).first->second;
}

DiagramViewState& RichRenderState::diagram_view(const std::string& id) {
  return diagram_views_.try_emplace(id).first->second;
}

pembraui_core::elements::ShimmerStateHandle RichRenderState::shimmer_state_for(
    const std::string& id) {
  // The sweep starts at the first layout of its text, whatever instant it is made with.
  return shimmer_states_.try_emplace(id, pembraui_core::core::Instant{}).first->second;
}

std::shared_ptr<const std::vector<MarkdownEvent>> RichRenderState::markdown_events(
    std::string_view text) {
  ++parse_clock_;
  if (const auto it = parsed_.find(text); it != parsed_.end()) {
    it->second.last_use = parse_clock_;
    return it->second.events;
  }
  // A streaming reply grows by a piece each time: the oldest text makes room.
  if (parsed_.size() >= kParsedTexts) {
    parsed_.erase(std::ranges::min_element(
        parsed_, {}, [](const auto& entry) { return entry.second.last_use; }));
  }
  auto events = std::make_shared<const std::vector<MarkdownEvent>>(collect_markdown_events(text));
  parsed_.emplace(std::string(text), ParsedText{events, parse_clock_});
  return events;
}

}  // namespace kelmora::terminal::rich_output
