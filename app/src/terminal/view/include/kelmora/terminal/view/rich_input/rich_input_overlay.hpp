#pragma once

// The bar shown over an AI command-line agent that holds the terminal, and the colours it
// takes from what that program draws: the agent's badge, buttons to attach files, to open
// the rich input and to dictate, the branch; opened, the rich input's editor and a hint.

#include <array>
#include <optional>
#include <string>

#include "kelmora/terminal/model/ai_cli.hpp"
#include "kelmora/terminal/model/output_style.hpp"
#include "kelmora/terminal/view/pane/pane_record.hpp"
#include "kelmora/theme/colors.hpp"
#include "kelmora_terminal/terminal.hpp"
#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::view {

// The dominant background of the screen (transparent under a theme whose background is
// not opaque), two tints of it towards a contrasting grey (10 % and 18 %), and that grey
// at alpha 35.
using ScreenPalette = std::array<model::Rgba, 4>;

// Samples the emulator's active screen: rows near the cursor weigh more, a blank older row
// not at all; each span counts its printable characters (at least one) for its background.
ScreenPalette sample_screen_palette(const kelmora_terminal::Terminal& terminal,
                                    const model::ColorTable& table,
                                    const theme::ThemeColors& theme);

struct RichInputOverlayInputs {
  model::AiCliKind agent = model::AiCliKind::Claude;
  bool open = false;
  bool direct_typing = false;
  VoiceState voice = VoiceState::Idle;
  std::uint64_t spinner_frame = 0;  // the dictation's frame while its engine starts
  std::optional<std::string> branch;
  std::optional<std::string> notice;
  std::optional<pembraui_core::core::EntityId> editor;  // the rich input editor's view
  float font_size = 0;                                  // the terminal font size; 0 while unset
  std::uint64_t font = 0;
  std::string pane_id;  // names the buttons' saved positions: "rich_input_voice_" + pane_id
};

// Dispatches its buttons' actions to the pane's view `pane`.
pembraui_core::elements::ElementPtr render_rich_input_overlay(const RichInputOverlayInputs& inputs,
                                                              const theme::ThemeColors& theme,
                                                              const ScreenPalette& palette,
                                                              pembraui_core::core::EntityId pane);

}  // namespace kelmora::terminal::view
