// The side (scratch) shell's session: starting it, feeding its output to its emulator,
// the poll tick that tells the card of new output, and what the "!" commands and the
// card's actions do to it.

#include "kelmora/terminal/view/side_shell/side_shell.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_pty/session.hpp"

namespace kelmora::terminal::view {

namespace core = pembraui_core::core;

namespace {

kelmora_terminal::Terminal make_side_terminal() {
  return kelmora_terminal::Terminal::with_size(kSideShellRows, kSideShellCols,
                                               kSideShellScrollback);
}

// On the side session's thread. The chunk is counted after the lock is let go, so the
// poll tick never waits on the emulator to read the counter.
void side_shell_output_sink(SideTerminal& side, std::atomic<std::uint64_t>& output_count,
                            std::span<const std::uint8_t> chunk) {
  {
    std::lock_guard lock(side.mutex);
    side.terminal.process_bytes(chunk);
    // Nobody acts on the side shell's titles, marks or reports; kept, they would pile up
    // for as long as the shell lives.
    (void)side.terminal.take_events();
  }
  output_count.fetch_add(1);
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_ignoring_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::ranges::equal(text, lower, [](char a, char b) { return ascii_lower(a) == b; });
}

}  // namespace

bool is_side_clear_command(std::string_view text) {
  return equals_ascii_ignoring_case(text, "cls") || equals_ascii_ignoring_case(text, "clear");
}

void push_side_shell_history(std::vector<std::string>& history, std::string_view text) {
  if (text.empty() || (!history.empty() && history.back() == text)) return;
  history.emplace_back(text);
}

bool side_stop_chip_shown(core::Instant last_activity, core::Instant now) {
  return now <= last_activity || now - last_activity < kSideStopChipWindow;
}

std::optional<SideShell> TerminalView::spawn_side_shell(
    const std::filesystem::path& cwd, kelmora_common::Sender<std::monostate> printed) const {
  auto terminal = std::make_shared<SideTerminal>(make_side_terminal());
  terminal->terminal.set_beep_handler(ring_bell_);
  auto output_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto config = kelmora_pty::PtySpawnConfig::make_default();
  config.cwd = cwd;
  config.rows = kSideShellRows;
  config.cols = kSideShellCols;
  // The poll tick rests while the shell is quiet: its output wakes it.
  auto session = kelmora_pty::PtySession::spawn(
      std::move(config),
      [terminal, output_count](std::span<const std::uint8_t> chunk) {
        side_shell_output_sink(*terminal, *output_count, chunk);
        return chunk.size();
      },
      [] { return std::optional<std::size_t>(0); },
      [printed = std::move(printed)]() mutable {
        std::monostate wake;
        (void)printed.try_send(wake);
      });
  // A shell that cannot start is told by the caller (a command's notice), not logged.
  if (!session) return std::nullopt;
  return SideShell{std::move(terminal), std::move(output_count),
                   manager::SideShellPtyHandle(std::move(*session))};
}

std::filesystem::path TerminalView::side_shell_cwd(Context& cx) const {
  return cx.app().read_model(session_model()).read([](const auto& s) { return s.cwd; });
}

void TerminalView::run_in_side_shell(std::string_view text, Context& cx) {
  if (text.empty()) {
    if (!side_shell.shell) return;
  } else if (is_side_clear_command(text)) {
    if (side_shell.shell) {
      {
        std::lock_guard lock(side_shell.shell->terminal->mutex);
        side_shell.shell->terminal->terminal = make_side_terminal();
      }
      // A fresh prompt on the emptied card; "clear" itself would only repaint the screen
      // the card no longer shows.
      (void)side_shell.shell->session.commands().write("\r");
    }
    push_side_shell_history(side_shell_history, "clear");
  } else {
    if (!side_shell.shell) {
      side_shell.shell = spawn_side_shell(side_shell_cwd(cx), side_printed_tx_);
      if (!side_shell.shell) {
        input_notice = std::string(kSideShellStartFailed);
        cx.notify();
        return;
      }
    }
    std::string line(text);
    line += '\r';
    (void)side_shell.shell->session.commands().write(line);
    push_side_shell_history(side_shell_history, text);
    side_shell.follow_tail = true;
    side_shell.last_activity = cx.app().clock().now();
  }
  side_shell.visible = true;
  if (!side_shell.polling) {
    side_shell.polling = true;
    poll_side_shell(cx);
  }
  cx.notify();
}

void TerminalView::poll_side_shell(Context& cx) {
  if (!side_shell.visible || !side_shell.shell) {
    side_shell.polling = false;
    return;
  }
  const std::uint64_t count = side_shell.shell->output_count->load();
  if (count != side_shell.seen_output) {
    side_shell.seen_output = count;
    side_shell.last_activity = cx.app().clock().now();
  }
  if (side_shell.follow_tail) {
    side_shell.card_scroll.set_offset(std::numeric_limits<float>::max());
  }
  // Every tick redraws: the Stop chip goes away with time, not with an event.
  cx.notify();
  // Quiet for as long as the Stop chip shows, and the chip gone with this frame: nothing on
  // the card changes until the shell prints again, which wakes the tick.
  if (!side_stop_chip_shown(side_shell.last_activity, cx.app().clock().now())) {
    side_shell.polling = false;
    return;
  }
  cx.spawn_timer(kSideShellPollPeriod, [](TerminalView& view, std::optional<core::Instant>,
                                          Context& cx) { view.poll_side_shell(cx); });
}

void TerminalView::wake_side_shell_poll(Context& cx) {
  if (side_shell.polling || !side_shell.visible || !side_shell.shell) return;
  side_shell.polling = true;
  poll_side_shell(cx);
}

void TerminalView::reset_side_shell(Context& cx) {
  // The old shell is shut down before the new one starts.
  side_shell.shell.reset();
  side_shell.shell = spawn_side_shell(side_shell_cwd(cx), side_printed_tx_);
  if (!side_shell.polling) {
    side_shell.polling = true;
    poll_side_shell(cx);
  }
  cx.notify();
}

void TerminalView::cancel_side_command(Context& cx) {
  if (side_shell.shell) {
    const kelmora_pty::PtyCommandSender& commands = side_shell.shell->session.commands();
    (void)commands.write("\x03");
    (void)commands.notify_cancel();
  }
  cx.notify();
}

}  // namespace kelmora::terminal::view
