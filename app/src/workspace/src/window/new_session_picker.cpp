/*
 * Builds the popup that offers new sessions: a fixed list of entries, then one row per detected
 * shell if there are any. Every row is a picker_row that sends its WindowCommand on mouse down.
 * The result pairs the popup with a backdrop that closes it and a position that depends on where
 * the picker was opened from. The caller's MouseStates supplies the hover state under a string id
 * for each row.
 */
#include "workspace/window/new_session_picker.hpp"

#include <limits>
#include <string>

#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "workspace/anchored.hpp"
#include "workspace/window/hover_buttons.hpp"
#include "workspace/window/window_parts.hpp"

namespace kelmora::workspace::window {

namespace pe = pembraui_core::elements;
using pe::Container;
using pe::ElementPtr;
using pe::Flex;
using Kind = WindowCommandKind;

namespace {

// A fixed row of the picker. The shortcut is a pointer to a member of PickerShortcuts, so the
// table can be constexpr while the key text is read from the input at render time.
struct FixedPickerEntry {
  const char* title;
  std::string PickerShortcuts::*shortcut;  // none: no key opens it
  Kind kind;
};
// Agent and cloud agent start the same kind of tab; each row shows the key of its own
// action.
constexpr FixedPickerEntry kFixedPickerEntries[] = {
    {"Agent", &PickerShortcuts::agent, Kind::NewAgentTab},
    {"Terminal", &PickerShortcuts::terminal, Kind::NewTab},
    {"Cloud Agent", nullptr, Kind::NewAgentTab},
};

}  // namespace

PickerOverlay render_new_session_picker(const NewSessionPickerInput& input, MouseStates& states,
                                        CommandSink sink) {
  const WindowPalette& p = input.palette;
  // Adds one pressable row. The id selects the hover state, so it has to differ from row to row.
  // The sink is copied for each row because it is needed again for the next row and for the
  // backdrop.
  auto add_row = [&](Flex& rows, PickerRowLook look, const std::string& id, WindowCommand command) {
    rows.add_child(pe::boxed(on_press_command(
        picker_row(look, p, input.font, states.get(id)).with_cursor(pe::Cursor::PointingHand), sink,
        std::move(command))));
  };

  auto rows =
      Flex::column().with_spacing(1).with_cross_axis_alignment(pe::CrossAxisAlignment::Stretch);
  for (std::size_t i = 0; i < std::size(kFixedPickerEntries); ++i) {
    const FixedPickerEntry& entry = kFixedPickerEntries[i];
    // The member pointer must be tested first, since reading through a null one is undefined. A
    // null gives an empty string, and picker_row then leaves the shortcut out.
    const std::string shortcut = entry.shortcut ? input.shortcuts.*entry.shortcut : "";
    add_row(rows, {entry.title, shortcut, false, IconKind::LayoutLeft},
            "ntpicker_g1_" + std::to_string(i), {entry.kind});
  }
  const ColorU line = mix(p.background, p.foreground, 0.16f);
  // With no shells the separating rule is left out as well, so the popup does not end in a stray
  // line.
  if (!input.shells.empty()) {
    pe::Decoration top_rule;
    top_rule.border_fill = pembraui_core::scene::Fill::solid(line);
    top_rule.border_width = 1;
    // The sides run top, left, bottom, right, so this draws a single line along the top of an
    // otherwise empty container.
    top_rule.border_sides = {true, false, false, false};
    rows.add_child(
        pe::boxed(Container(parts::empty()).with_decoration(top_rule).with_margin({4, 0, 4, 0})));
    for (std::size_t i = 0; i < input.shells.size(); ++i) {
      const kelmora_pty::ShellEntry& shell = input.shells[i];
      // Shell ids have their own prefix and so cannot collide with the fixed rows. The command
      // carries the shell's path, while the row shows its name; the tab id is 0 because no
      // existing tab is meant.
      add_row(rows, {shell.name, "", false, IconKind::Terminal},
              "ntpicker_shell_" + std::to_string(i),
              {Kind::NewTabWithShell, 0, shell.path, std::nullopt});
    }
  }

  const pe::Decoration box = parts::outlined(mix(p.background, p.foreground, 0.1f), line, 8);
  auto popup_box = pe::boxed(Container(pe::boxed(std::move(rows)))
                                 .with_decoration(box)
                                 .with_padding(pe::EdgeInsets::uniform(6)));
  // Equal minimum and maximum widths pin the popup at 220 px, while the infinite maximum lets its
  // height follow the number of rows.
  constexpr float kUnbounded = std::numeric_limits<float>::infinity();
  // A press that lands on the popup's own padding is reported as handled here, whereas a press on
  // the backdrop sends CloseNewTabPicker.
  auto popup = parts::swallowing_press(
      pe::boxed(pe::ConstrainedBox(std::move(popup_box), {220, 0}, {220, kUnbounded})));

  auto backdrop = parts::backdrop(sink, {Kind::CloseNewTabPicker});

  pe::ChildPositioning position;
  if (input.from_sidebar) {
    // Its top left 2 px below the button's bottom left, kept inside the window.
    position = anchored_position("new_session_btn", {0, 2}, 2, Anchor::BottomLeft, Anchor::TopLeft);
  } else {
    // The popup's right edge is aligned with the right end of its anchor and moved 6 px inwards,
    // with its top offset by 43 px. The vertical alignments keep their defaults.
    position.x.anchor_alignment = pe::AnchorPoint::End;
    position.x.child_alignment = pe::AnchorPoint::End;
    position.x.offset = -6;
    position.y.offset = 43;
  }
  return {std::move(backdrop), std::move(popup), std::move(position)};
}

}  // namespace kelmora::workspace::window
