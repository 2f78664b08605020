/*
 * Builds the dialog that asks before a tab with a running command is closed. The element tree is
 * nested from the inside out: text and buttons form a column, the column a card, and a dimming
 * layer around it takes the key presses. Clicks send commands to the sink, while keys go by name
 * to the caller's callback, so moving the focus and acting on it are left to the caller. The
 * focused button comes in with the input; nothing is remembered here but the mouse states the
 * caller owns.
 */
#include "workspace/window/close_confirmation.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>

#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/text.hpp"
#include "workspace/window/hover_buttons.hpp"
#include "workspace/window/window_parts.hpp"

namespace kelmora::workspace::window {

namespace pe = pembraui_core::elements;
using pe::Container;
using pe::Flex;
using Kind = WindowCommandKind;

namespace {

// Counted in UTF-8 code points, not bytes; the ellipsis comes on top.
constexpr std::size_t kShownCommandChars = 48;

bool utf8_continuation(unsigned char byte) {
  // Bytes after the first of a multi-byte sequence have the form 10xxxxxx.
  return (byte & 0xc0) == 0x80;
}

// The name of a key the dialog answers to; none for any other key. The space bar arrives
// as the text " ".
std::optional<std::string> dialog_key(const pembraui_core::core::Keystroke& key) {
  // Chords give no name, so Ctrl+Enter cannot pass for a plain Enter.
  if (key.ctrl || key.alt || key.cmd || key.meta) return std::nullopt;
  if (key.key == " ") return "space";
  static constexpr std::array<std::string_view, 5> kKeys{"escape", "tab", "left", "right", "enter"};
  if (std::ranges::find(kKeys, key.key) == kKeys.end()) return std::nullopt;
  return key.key;
}

}  // namespace

// Cuts only where a new code point starts, so no multi-byte sequence is split. A command of
// exactly 48 code points comes back whole; with 49, the loop meets the last one's first byte at
// chars == 48 and returns the 48 before it plus the ellipsis.
std::string shortened_command(std::string_view command) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (utf8_continuation(static_cast<unsigned char>(command[i]))) continue;
    if (chars == kShownCommandChars) return std::string(command.substr(0, i)) + "…";
    ++chars;
  }
  return std::string(command);
}

pe::ElementPtr render_close_confirmation(const CloseConfirmationInput& input, MouseStates& states,
                                         CommandSink sink, DialogKeyFn on_key) {
  const WindowPalette& p = input.palette;
  const ColorU border = mix(p.background, p.foreground, 0.16f);

  auto title = parts::text("Close this tab?", input.font, 15, p.text(0xe5));
  auto message = pe::boxed(
      pe::Text("“" + shortened_command(input.command) +
                   "” is still running in this tab. Closing it will stop the process.",
               parts::line_style(input.font.family, scaled_font_size(13, input.font.global_size)),
               p.text(0x99))
          .with_soft_wrap(true));

  // The two buttons pass opposite values, so exactly one of them shows the accent ring.
  const auto ring = [&](bool on) { return on ? std::optional(p.accent) : std::nullopt; };
  auto cancel = on_click_command(
      dialog_button("Keep running", input.font, p.text(0x99), border,
                    states.get("closetab_cancel"), ring(!input.stop_focused)),
      sink, {Kind::CancelCloseTab});
  // Carries the tab's id, so the confirmation names the tab it was asked for.
  auto confirm =
      on_click_command(dialog_button("Close & stop", input.font, p.red, p.red,
                                     states.get("closetab_confirm"), ring(input.stop_focused)),
                       sink, {Kind::CloseTabConfirmed, input.tab_id});
  auto buttons = Flex::row()
                     .with_spacing(10)
                     .with_main_axis_size_max(true)
                     .with_main_axis_alignment(pe::MainAxisAlignment::End)
                     .with_child(pe::boxed(std::move(cancel)))
                     .with_child(pe::boxed(std::move(confirm)));

  auto column = Flex::column()
                    .with_spacing(12)
                    .with_cross_axis_alignment(pe::CrossAxisAlignment::Stretch)
                    .with_child(std::move(title))
                    .with_child(std::move(message))
                    .with_child(pe::boxed(
                        Container(pe::boxed(std::move(buttons))).with_padding({4, 0, 0, 0})));
  const pe::Decoration card_look =
      parts::outlined(mix(p.background, p.foreground, 0.05f), border, 12);
  auto card = pe::boxed(Container(pe::boxed(std::move(column)))
                            .with_decoration(card_look)
                            .with_padding(pe::EdgeInsets::uniform(20)));
  // The card is at most 440 wide, but its height is left free so that a wrapped message can make
  // it taller.
  constexpr float kUnbounded = std::numeric_limits<float>::infinity();
  auto limited = pe::boxed(pe::ConstrainedBox(std::move(card), {0, 0}, {440, kUnbounded}));
  auto scrim = pe::boxed(Container(pe::boxed(pe::Align({0, 0}, std::move(limited))))
                             .with_decoration(parts::filled({0, 0, 0, 0x96})));
  return pe::boxed(
      pe::EventHandler(std::move(scrim))
          .on_key_down([on_key = std::move(on_key)](pembraui_core::core::EventContext& cx,
                                                    pembraui_core::core::AppContext&,
                                                    const pembraui_core::core::KeyDown& down) {
            if (auto key = dialog_key(down.keystroke)) on_key(cx, *key);
            // Reports every key as handled, including those dialog_key gives no name for.
            return true;
          }));
}

}  // namespace kelmora::workspace::window
