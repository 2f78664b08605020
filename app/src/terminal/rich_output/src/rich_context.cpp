#include "kelmora/terminal/rich_output/rich_context.hpp"

namespace kelmora::terminal::rich_output {

pembraui_core::elements::MouseStateHandle RichRenderState::mouse_state_for(const std::string& id) {
  return mouse_states_.try_emplace(id).first->second;
}

DiagramViewState& RichRenderState::diagram_view(const std::string& id) {
  return diagram_views_.try_emplace(id).first->second;
}

}  // namespace kelmora::terminal::rich_output
