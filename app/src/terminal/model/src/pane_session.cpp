/*
 * Runs one shell on a pseudo-terminal and ties it to a session state shared with the thread that
 * reads the shell's output. open() builds the state first, since the callbacks given to the shell
 * feed that state. Parsed output leaves events in the state; pump() takes them, writes the replies
 * to the shell and hands the whole batch to the model's observers. tick() and resize() change the
 * state under the session's mutex and pump once it is released.
 */
#include "kelmora/terminal/model/pane_session.hpp"

#include <chrono>

#include "kelmora_pty/pty_writer.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"

namespace kelmora::terminal::model {

namespace {

// Lets the session state decide whether the shell hears of a new size. It borrows the command
// sender, so it must not outlive the pty; resize() keeps it on the stack for one call.
class SenderResizer final : public PtyResizer {
 public:
  explicit SenderResizer(const kelmora_pty::PtyCommandSender& commands) : commands_(commands) {}
  void resize(std::uint16_t rows, std::uint16_t cols) override {
    kelmora_pty::PtyWriter::resize(commands_, rows, cols);
  }

 private:
  const kelmora_pty::PtyCommandSender& commands_;
};

}  // namespace

// What the output callback shares with the main thread; guarded by the session's mutex.
struct PaneSession::Shared {
  ColorTable colors;
};

PaneSession::PaneSession(SessionHandle session, std::shared_ptr<Shared> shared,
                         TerminalModel& model)
    : session_(std::move(session)), shared_(std::move(shared)), model_(model) {}

PaneSession::~PaneSession() {
  if (!pty_) return;
  (void)pty_->shutdown();
  // The session's thread runs the owner's wake callback: wait until it let go of it (its
  // event channel closes when the thread ends), so the callback never outlives the pane.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pty_->events().is_closed() && std::chrono::steady_clock::now() < deadline) {
    (void)pty_->events().recv_for(std::chrono::milliseconds(100));
  }
}

kelmora_common::Result<std::unique_ptr<PaneSession>> PaneSession::open(PaneConfig config,
                                                                       TerminalModel& model) {
  std::string program = kelmora_pty::resolve_shell(config.shell);
  // One token goes to both the state and the hooks: the terminals reject shell reports that do not
  // carry it, so the two must match.
  const std::string token = kelmora_shell_hooks::make_session_token();
  SessionConfig state_config;
  state_config.cwd = config.cwd;
  state_config.cell_width = config.cell_width;
  state_config.cell_height = config.cell_height;
  state_config.shell_kind = kelmora_shell_hooks::shell_kind_from_path(program);
  state_config.hook_token = token;
  state_config.clock = config.clock;
  auto session = std::make_shared<SharedSession>(std::move(state_config));
  auto shared = std::make_shared<Shared>(Shared{config.colors});

  kelmora_pty::PtySpawnConfig spawn;
  spawn.shell = program;
  spawn.cwd = config.cwd;
  // The state has worked out its grid from the cell size, and the shell must start with the same
  // one: cells of 8 by 16 give floor(728/8) = 91 columns and floor(468/16) = 29 rows.
  spawn.rows = session->state.rows;
  spawn.cols = session->state.cols;
  kelmora_shell_hooks::ShellHookStart hooks =
      kelmora_shell_hooks::prepare_shell_hooks(program, token);
  spawn.extra_env = hooks.env;

  // The output callback holds its own shared pointers, so the state and palette stay alive for as
  // long as the callback does. They are copied here because the originals are moved into the pane
  // below.
  auto pty = kelmora_pty::PtySession::spawn(
      std::move(spawn),
      // The palette is read under the session's lock, which feed_output takes.
      [session, shared](std::span<const std::uint8_t> chunk) {
        return session->feed_output(chunk, shared->colors);
      },
      [] { return std::optional<std::size_t>(0); },
      [wake = std::move(config.wake)] {
        if (wake) wake();
      });
  if (!pty) return std::unexpected(pty.error().context("open terminal pane"));

  std::unique_ptr<PaneSession> pane(new PaneSession(std::move(session), std::move(shared), model));
  pane->pty_.emplace(std::move(*pty));
  pane->program_ = std::move(program);
  pane->hooks_ = kelmora_shell_hooks::install_shell_hooks(pane->pty_->commands(), std::move(hooks));
  return pane;
}

void PaneSession::pump() {
  std::vector<SessionEvent> events = model_.take_events(session_);
  for (const SessionEvent& event : events) {
    if (const auto* reply = std::get_if<session_event::PtyReply>(&event)) {
      kelmora_pty::PtyWriter::write(pty_->commands(), reply->bytes);
    }
  }
  model_.emit_session_events(session_, events);
}

std::optional<Instant> PaneSession::tick() {
  std::optional<Instant> next;
  {
    std::lock_guard lock(session_->mutex);
    next = session_->state.check_hook_fallback();
  }
  // pump() locks the same mutex, so the lock above ends first. It runs after the check because a
  // fallback queues a content change.
  pump();
  return next;
}

void PaneSession::run_command(std::string_view text) {
  // The block is opened before the shell sees the text, so the shell's own report of the command
  // finds it running and does not open a second one.
  model_.submit_command(session_, text);
  kelmora_pty::PtyWriter::write(pty_->commands(), std::string(text) + "\r");
}

void PaneSession::write(std::string_view bytes) {
  kelmora_pty::PtyWriter::write(pty_->commands(), bytes);
  // Byte 3 is Ctrl-C: besides being written like other input, it is announced to the pty as an
  // interrupt.
  if (bytes.find('\x03') != std::string_view::npos) (void)pty_->notify_interrupt();
}

void PaneSession::resize(const PaneSize& size) {
  SenderResizer resizer(pty_->commands());
  {
    std::lock_guard lock(session_->mutex);
    session_->state.resize(size, resizer);
  }
  pump();
}

void PaneSession::set_palette(const ColorTable& colors) {
  std::lock_guard lock(session_->mutex);
  shared_->colors = colors;
}

std::optional<std::uint32_t> PaneSession::exit_code() {
  if (!exit_code_) {
    // Draining discards events other than the exit; the code is remembered, so later calls return
    // it without reading the channel again.
    while (auto event = pty_->events().try_recv()) {
      if (const auto* exited = std::get_if<kelmora_pty::event::Exited>(&event.value())) {
        exit_code_ = exited->code;
      }
    }
  }
  return exit_code_;
}

}  // namespace kelmora::terminal::model
