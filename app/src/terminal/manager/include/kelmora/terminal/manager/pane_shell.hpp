#pragma once

// The shell of one terminal pane: started in a pseudo-terminal at the pane's grid size,
// its output fed into the pane's shared session state on the session's own thread, its
// integration hooks installed, and a coalesced wake-up towards the UI thread.
//
// Threads: the output handler and the wake-up run on the session's event-loop thread;
// everything else on the owner's thread. Both handlers own what they touch, so they may
// outlive the PaneShell; destroying it shuts the shell down.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kelmora/terminal/model/output_style.hpp"
#include "kelmora/terminal/model/terminal_session_core.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/error.hpp"
#include "kelmora_pty/session.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"

namespace kelmora::terminal::manager {

// One wake-up notice per burst of output: the reader raises the flag and sends only when
// it was clear; the UI thread lowers it before it handles the notice.
struct WakeNotice {};
class WakeSignal {
 public:
  WakeSignal();
  // On the session's thread.
  void raise();
  // On the UI thread, before it looks at the session.
  void lower() { pending_->store(false); }
  kelmora_common::Receiver<WakeNotice> take_receiver();

 private:
  std::shared_ptr<std::atomic<bool>> pending_;
  kelmora_common::Sender<WakeNotice> tx_;
  std::optional<kelmora_common::Receiver<WakeNotice>> rx_;
};

struct PaneShellConfig {
  // The program; none lets the pseudo-terminal layer choose the default shell.
  std::optional<std::string> program;
  std::optional<std::filesystem::path> cwd;
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  // The token the shell's hook reports carry (see SessionConfig::hook_token); empty: no
  // hooks are installed.
  std::string hook_token;
};

class PaneShell {
 public:
  // Fails when the pseudo-terminal or the shell cannot be started.
  static kelmora_common::Result<std::unique_ptr<PaneShell>> spawn(PaneShellConfig config,
                                                                  model::SessionHandle session,
                                                                  model::ColorTable colors,
                                                                  std::shared_ptr<WakeSignal> wake);
  ~PaneShell();
  PaneShell(const PaneShell&) = delete;
  PaneShell& operator=(const PaneShell&) = delete;

  const kelmora_pty::PtyCommandSender& commands() const { return commands_; }
  // The shell's end and the loop's failures, for one consumer; none once taken.
  std::optional<kelmora_common::Receiver<kelmora_pty::PtyEvent>> take_events() {
    return std::exchange(events_, std::nullopt);
  }
  // The program that runs (the resolved shell).
  const std::string& program() const { return program_; }

 private:
  PaneShell(kelmora_pty::PtyCommandSender commands,
            kelmora_common::Receiver<kelmora_pty::PtyEvent> events, std::string program)
      : commands_(std::move(commands)), events_(std::move(events)), program_(std::move(program)) {}

  kelmora_pty::PtyCommandSender commands_;
  std::optional<kelmora_common::Receiver<kelmora_pty::PtyEvent>> events_;
  std::string program_;
  kelmora_shell_hooks::HookFolder hooks_;  // goes with the pane
};

}  // namespace kelmora::terminal::manager
