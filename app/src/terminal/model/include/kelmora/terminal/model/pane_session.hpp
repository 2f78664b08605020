#pragma once

// One terminal pane's shell: its session state, the shell running in a pseudo-terminal
// with the integration hooks installed, and the main-thread pump that writes the
// emulator's replies back and hands the session events to the TerminalModel.
//
// Threads: the shell's output is fed into the state on the session's event-loop thread;
// `wake` runs there after each chunk so the owner can schedule pump() on its own thread.
// Every other member is called from the owner's (main) thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelmora/terminal/model/terminal_model.hpp"
#include "kelmora/terminal/model/terminal_session_core.hpp"
#include "kelmora_common/error.hpp"
#include "kelmora_pty/session.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"

namespace kelmora::terminal::model {

struct PaneConfig {
  std::optional<std::string> shell;  // absent: the default shell
  std::filesystem::path cwd;
  float cell_width = 8;
  float cell_height = 16;
  ColorTable colors = ColorTable::default_dark();
  kelmora_common::Clock* clock = nullptr;
  // Runs on the session's thread after each output chunk; never after the pane is gone
  // (destroying the pane waits for the session's thread to end).
  std::function<void()> wake;
};

class PaneSession {
 public:
  static kelmora_common::Result<std::unique_ptr<PaneSession>> open(PaneConfig config,
                                                                   TerminalModel& model);
  ~PaneSession();
  PaneSession(const PaneSession&) = delete;
  PaneSession& operator=(const PaneSession&) = delete;

  const SessionHandle& session() const { return session_; }
  const std::string& program() const { return program_; }

  // Writes the replies the emulator queued to the shell, then emits every pending event
  // (replies included) through the model.
  void pump();
  // The hook fall-back timer; returns when to call it again, if ever.
  std::optional<Instant> tick();

  // Submits a command line as the input editor does: the model opens its block, then the
  // text and a carriage return go to the shell.
  void run_command(std::string_view text);
  // Raw input to the shell (keys, Ctrl-C).
  void write(std::string_view bytes);
  void resize(const PaneSize& size);
  void set_palette(const ColorTable& colors);

  // The shell's exit status once it ended.
  std::optional<std::uint32_t> exit_code();

 private:
  struct Shared;
  PaneSession(SessionHandle session, std::shared_ptr<Shared> shared, TerminalModel& model);

  SessionHandle session_;
  std::shared_ptr<Shared> shared_;
  TerminalModel& model_;
  std::optional<kelmora_pty::PtySession> pty_;
  std::string program_;
  kelmora_shell_hooks::HookFolder hooks_;  // goes with the pane
  std::optional<std::uint32_t> exit_code_;
};

}  // namespace kelmora::terminal::model
