/*
 * Starts a pane's shell and joins three parties: output goes from the session thread into the
 * shared session state, a flag-guarded channel wakes the UI thread, and commands go back through
 * the sender. The hooks are prepared before the spawn, because their environment goes into it, and
 * installed after it, through the new shell's sender.
 */
#include "kelmora/terminal/manager/pane_shell.hpp"

#include "kelmora_pty/shell_env.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"

namespace kelmora::terminal::manager {

WakeSignal::WakeSignal() : pending_(std::make_shared<std::atomic<bool>>(false)) {
  auto [tx, rx] = kelmora_common::make_channel<WakeNotice>();
  tx_ = std::move(tx);
  rx_.emplace(std::move(rx));
}

void WakeSignal::raise() {
  // The exchange returns the old flag, so three raises before one lower send a single notice.
  if (!pending_->exchange(true)) (void)tx_.send(WakeNotice{});
}

// Call this once at most: the receiver is moved out and rx_ is left empty.
kelmora_common::Receiver<WakeNotice> WakeSignal::take_receiver() {
  auto rx = std::move(*rx_);
  rx_.reset();
  return rx;
}

kelmora_common::Result<std::unique_ptr<PaneShell>> PaneShell::spawn(
    PaneShellConfig config, model::SessionHandle session, model::ColorTable colors,
    std::shared_ptr<WakeSignal> wake) {
  std::string program = kelmora_pty::resolve_shell(config.program);
  auto spawn = kelmora_pty::PtySpawnConfig::make_default();
  spawn.shell = program;
  spawn.cwd = std::move(config.cwd);
  spawn.rows = config.rows;
  spawn.cols = config.cols;
  std::optional<kelmora_shell_hooks::ShellHookStart> hooks;
  if (!config.hook_token.empty()) {
    hooks = kelmora_shell_hooks::prepare_shell_hooks(program, config.hook_token);
  }
  spawn.extra_env = hooks ? hooks->env : kelmora_shell_hooks::hook_environment();
  // The output handler keeps its own copy of the palette, so it feeds every chunk with the colours
  // given at spawn.
  auto pty = kelmora_pty::PtySession::spawn(
      std::move(spawn),
      [session = std::move(session), colors](std::span<const std::uint8_t> chunk) {
        return session->feed_output(chunk, colors);
      },
      [] { return std::optional<std::size_t>(0); },
      [wake = std::move(wake)] {
        if (wake) wake->raise();
      });
  if (!pty) return std::unexpected(pty.error());
  auto [commands, events] = std::move(*pty).into_parts();
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<PaneShell> shell(
      new PaneShell(std::move(commands), std::move(events), std::move(program)));
  if (hooks)
    shell->hooks_ = kelmora_shell_hooks::install_shell_hooks(shell->commands_, std::move(*hooks));
  return shell;
}

PaneShell::~PaneShell() {
  (void)commands_.shutdown();
}

}  // namespace kelmora::terminal::manager
