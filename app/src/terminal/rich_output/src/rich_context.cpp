#include "kelmora/terminal/rich_output/rich_context.hpp"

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

}  // namespace kelmora::terminal::rich_output
