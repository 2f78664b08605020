#pragma once

// What rich output keeps between renders (the mouse state of each element id, each
// diagram's zoom, the selected link) and the per-render context that lends it to the
// builders with the look, the width and the hooks to the view.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelmora/terminal/rich_output/look.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/shimmer.hpp"

namespace kelmora::terminal::rich_output {

class DiagramRenderer;
struct MarkdownEvent;

struct SelectedLink {
  std::string url;
  std::uint64_t block_id = 0;
  friend bool operator==(const SelectedLink&, const SelectedLink&) = default;
};

// The zoom of one diagram, shared by its card and its buttons.
struct DiagramViewState {
  std::shared_ptr<float> zoom = std::make_shared<float>(1.0f);
};

// Kept by the view for as long as it lives.
class RichRenderState {
 public:
  // The one mouse state of `id`, made on first use.
  pembraui_core::elements::MouseStateHandle mouse_state_for(const std::string& id);
  DiagramViewState& diagram_view(const std::string& id);
  // The one sweep state of the shimmering text or spinner `id`, so its phase survives
  // the rebuilt tree.
  pembraui_core::elements::ShimmerStateHandle shimmer_state_for(const std::string& id);
  // The parsed events of a message's markdown, parsed once while its text stays the same:
  // every redraw builds each shown message again from them.
  std::shared_ptr<const std::vector<MarkdownEvent>> markdown_events(std::string_view text);

  std::optional<SelectedLink> selected_link;

 private:
  struct ParsedText {
    std::shared_ptr<const std::vector<MarkdownEvent>> events;
    std::uint64_t last_use = 0;
  };
  // The texts parsed most recently, at most kParsedTexts of them.
  static constexpr std::size_t kParsedTexts = 32;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, ParsedText, TextHash, std::equal_to<>> parsed_;
  std::uint64_t parse_clock_ = 0;
  std::unordered_map<std::string, pembraui_core::elements::MouseStateHandle> mouse_states_;
  std::unordered_map<std::string, DiagramViewState> diagram_views_;
  std::unordered_map<std::string, pembraui_core::elements::ShimmerStateHandle> shimmer_states_;
};

// What a press on a link chip asks of the view.
struct LinkAction {
  enum class Kind : std::uint8_t { Select, Open, ClearHints };
  Kind kind = Kind::Select;
  std::uint64_t block_id = 0;
  std::string url;
};

struct RichHooks {
  std::function<void(pembraui_core::core::EventContext&, pembraui_core::core::AppContext&,
                     const LinkAction&)>
      on_link;
  // A zoom button changed a diagram's zoom: the view draws again.
  std::function<void(pembraui_core::core::EventContext&)> redraw;
};

// What a click on a row asks of the view, bound to the row's ids.
using RowClick = std::function<void(pembraui_core::core::EventContext&)>;

class RichContext {
 public:
  RichContext(RichLook look, RichRenderState& state, RichHooks hooks,
              DiagramRenderer* diagrams = nullptr, float content_width = 0)
      : look(std::move(look)),
        state(state),
        hooks(std::move(hooks)),
        diagrams(diagrams),
        content_width(content_width) {}

  RichLook look;
  RichRenderState& state;
  RichHooks hooks;
  // None: diagrams stay as their source.
  DiagramRenderer* diagrams;
  float content_width;
};

}  // namespace kelmora::terminal::rich_output
