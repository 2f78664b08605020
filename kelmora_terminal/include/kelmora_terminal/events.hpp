#pragma once

// What the emulator tells its owner. Events are queued in the order in which their
// sequences were parsed; the owner takes the queue after every Terminal::process_bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kelmora_terminal {

// Reports of the shell-integration hooks (OSC 7979) and the drain fence (SGR 48;2;1;2;3).
struct ShellHookPrecmd {
  std::int32_t exit_code = 0;
  std::string working_directory;
  friend bool operator==(const ShellHookPrecmd&, const ShellHookPrecmd&) = default;
};
struct ShellHookPreexec {
  std::string command;
  friend bool operator==(const ShellHookPreexec&, const ShellHookPreexec&) = default;
};
struct ShellHookClear {
  friend bool operator==(const ShellHookClear&, const ShellHookClear&) = default;
};
struct ShellHookDrainFence {
  friend bool operator==(const ShellHookDrainFence&, const ShellHookDrainFence&) = default;
};
// The line the shell's own editor held when asked for it (what was typed ahead while a
// command ran), which the shell has since emptied.
struct ShellHookTypeahead {
  std::string text;
  friend bool operator==(const ShellHookTypeahead&, const ShellHookTypeahead&) = default;
};
using ShellHookEvent = std::variant<ShellHookPrecmd, ShellHookPreexec, ShellHookClear,
                                    ShellHookDrainFence, ShellHookTypeahead>;

// Semantic prompt marks (OSC 133 A, B, C, D and P).
struct PromptStart {
  friend bool operator==(const PromptStart&, const PromptStart&) = default;
};
struct CommandStart {
  friend bool operator==(const CommandStart&, const CommandStart&) = default;
};
struct CommandExecuted {
  friend bool operator==(const CommandExecuted&, const CommandExecuted&) = default;
};
struct CommandFinished {
  std::optional<std::int32_t> exit_code;
  friend bool operator==(const CommandFinished&, const CommandFinished&) = default;
};
struct PromptProperty {
  std::string key;
  std::string value;
  friend bool operator==(const PromptProperty&, const PromptProperty&) = default;
};
using PromptMark =
    std::variant<PromptStart, CommandStart, CommandExecuted, CommandFinished, PromptProperty>;

namespace event {

struct ShellHook {
  ShellHookEvent hook;
  friend bool operator==(const ShellHook&, const ShellHook&) = default;
};
struct Title {
  std::string text;
  friend bool operator==(const Title&, const Title&) = default;
};
struct Bell {
  friend bool operator==(const Bell&, const Bell&) = default;
};
// CSI 2 J or 3 J on the primary screen.
struct ScreenCleared {
  friend bool operator==(const ScreenCleared&, const ScreenCleared&) = default;
};
struct FocusIn {
  friend bool operator==(const FocusIn&, const FocusIn&) = default;
};
struct FocusOut {
  friend bool operator==(const FocusOut&, const FocusOut&) = default;
};
struct BracketedPaste {
  bool enabled = false;
  friend bool operator==(const BracketedPaste&, const BracketedPaste&) = default;
};
struct PromptMark {
  kelmora_terminal::PromptMark mark;
  friend bool operator==(const PromptMark&, const PromptMark&) = default;
};
// OSC 8. Both fields empty: the open link ends. Otherwise a new link opens and its numeric
// id (stamped into cells) is the count of such events so far, starting at 1.
struct Hyperlink {
  std::string id;
  std::string uri;
  friend bool operator==(const Hyperlink&, const Hyperlink&) = default;
};
// A completed kitty graphics transmission; the image is in Terminal::kitty().
struct KittyImage {
  std::uint32_t image_id = 0;
  friend bool operator==(const KittyImage&, const KittyImage&) = default;
};
// A decoded sixel image; the image is in Terminal::sixel_images().
struct SixelImage {
  std::uint32_t image_id = 0;
  friend bool operator==(const SixelImage&, const SixelImage&) = default;
};
// Raw bytes the emulator does not interpret: OSC 1337 bodies, DCS strings that are not
// sixel images, and kitty graphics responses (which the owner writes back to the shell).
struct Passthrough {
  std::string bytes;
  friend bool operator==(const Passthrough&, const Passthrough&) = default;
};
// CSI Ps SP q: 0 to 6.
struct CursorShape {
  std::uint8_t style = 0;
  friend bool operator==(const CursorShape&, const CursorShape&) = default;
};
struct SynchronizedOutput {
  bool enabled = false;
  friend bool operator==(const SynchronizedOutput&, const SynchronizedOutput&) = default;
};
// Bytes to write back to the shell, in queue order (device attributes, status reports).
struct Reply {
  std::string bytes;
  friend bool operator==(const Reply&, const Reply&) = default;
};
// OSC 10;? (10, foreground) or OSC 11;? (11, background): the owner answers.
struct ColorQuery {
  std::uint8_t which = 0;
  friend bool operator==(const ColorQuery&, const ColorQuery&) = default;
};

}  // namespace event

using TerminalEvent =
    std::variant<event::ShellHook, event::Title, event::Bell, event::ScreenCleared, event::FocusIn,
                 event::FocusOut, event::BracketedPaste, event::PromptMark, event::Hyperlink,
                 event::KittyImage, event::SixelImage, event::Passthrough, event::CursorShape,
                 event::SynchronizedOutput, event::Reply, event::ColorQuery>;

}  // namespace kelmora_terminal
