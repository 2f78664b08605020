#pragma once

// A tab's pane in the window: the header and content of a split member, and the drop
// zones laid over a pane while a tab is dragged, through which split groups are built.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pembraui_core/elements/drag_geometry.hpp"
#include "pembraui_core/elements/element.hpp"
#include "workspace/window/window_style.hpp"

namespace kelmora::workspace::window {

// The sides a drop onto a pane accepts: all four while the tab is in no split of two
// or more; otherwise only those that extend the split's orientation.
struct AcceptedSides {
  bool left = false, right = false, top = false, bottom = false;
  bool accepts(DropSide side) const;
  friend bool operator==(const AcceptedSides&, const AcceptedSides&) = default;
};
AcceptedSides accepted_drop_sides(std::size_t split_members, bool side_by_side);

// The zone of `side` in a pane: the top and bottom quarters span the whole width, the
// left and right quarters the middle half of the height; the centre takes no drop.
pembraui_core::scene::RectF drop_zone_rect(pembraui_core::scene::RectF pane, DropSide side);

// What a drop zone hands the dragged tab's drop handler.
class PaneDropZone : public pembraui_core::elements::DropTargetData {
 public:
  PaneDropZone(std::uint64_t target_tab_id, DropSide side)
      : target_tab_id(target_tab_id), side(side) {}
  std::uint64_t target_tab_id;
  DropSide side;
};

// The pane unchanged without a drag; during one, the pane with its zones over it.
pembraui_core::elements::ElementPtr pane_with_drop_zones(pembraui_core::elements::ElementPtr pane,
                                                         std::uint64_t tab_id, bool tab_drag_active,
                                                         AcceptedSides accepted,
                                                         const WindowPalette& palette);

// A member's label: its custom label when it has one (even empty), else its directory
// with a leading home directory written "~".
std::string split_member_label(const std::optional<std::string>& custom_label,
                               const std::string& directory,
                               const std::optional<std::string>& home);

struct SplitMemberInput {
  WindowPalette palette;
  WindowFont font;
  std::uint64_t tab_id = 0;
  std::string label;  // empty shows "New session"
  bool focused = false;
  pembraui_core::elements::MouseStateHandle close_state =
      pembraui_core::elements::MouseStateHandle();
  pembraui_core::elements::MouseStateHandle leave_state =
      pembraui_core::elements::MouseStateHandle();
};

// The 34 px header: terminal icon and label, then leave-split and close buttons.
pembraui_core::elements::ElementPtr render_split_member_header(const SplitMemberInput& input,
                                                               CommandSink sink);
// `pane`, whose tab is selected by every left press on it (what the press reaches inside
// still gets it).
pembraui_core::elements::ElementPtr selecting_on_press(pembraui_core::elements::ElementPtr pane,
                                                       std::uint64_t tab_id, CommandSink sink);
// Header above `content`; a press anywhere on it selects the tab.
pembraui_core::elements::ElementPtr split_member_element(
    const SplitMemberInput& input, pembraui_core::elements::ElementPtr content, CommandSink sink);

}  // namespace kelmora::workspace::window
