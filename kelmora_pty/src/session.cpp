/*
 * Starts a shell on a new pseudo-terminal and returns a command sender and an event receiver for
 * it. PtySession::spawn opens the terminal and launches the child first, then builds the poller,
 * gate and evented terminal and hands them to the event loop thread. Later commands travel to that
 * loop through a channel, with a poller wake after each one. Input tries the gate first and uses
 * the channel only for what the terminal did not take at once.
 */
#include "kelmora_pty/session.hpp"

#include <cerrno>
#include <system_error>

#include "child.hpp"
#include "event_loop.hpp"
#include "input_gate.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "poller.hpp"

namespace kelmora_pty {
namespace {

namespace fs = std::filesystem;
using kelmora_common::Error;
using kelmora_common::Result;

constexpr std::string_view kChannelClosed = "PTY session command channel closed";

// The error_code overload keeps a failed lookup from throwing; it counts as no directory.
bool is_existing_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

Result<detail::ChildCommand> build_command(const PtySpawnConfig& config) {
  const std::string program = resolve_shell(config.shell);
  detail::ChildCommand command;
  command.argv.push_back(program);
  add_login_flag(command.argv, program);
  command.argv.insert(command.argv.end(), config.extra_args.begin(), config.extra_args.end());

  Environment env = Environment::from_process();
  apply_shell_env(env);
  // Applied last, so the caller's entries win over TERM and the others set above, and a PATH given
  // here also decides the lookup below.
  for (const auto& [name, value] : config.extra_env) env.set(name, value);

  // A bare name is looked up in the child's PATH, as the shell itself would.
  auto executable = find_executable(program, env.get("PATH").value_or(""));
  if (!executable) {
    std::error_code ec;
    // Picks the error to report: a path with a slash that exists but cannot be run gives EACCES,
    // while a bare name such as zsh that PATH does not resolve gives ENOENT.
    const bool present = program.find('/') != std::string::npos && fs::exists(program, ec);
    return kelmora_common::fail_errno(program, present ? EACCES : ENOENT);
  }
  command.executable = std::move(*executable);

  // An unset or vanished directory falls back to the child's HOME, which extra_env may have
  // changed; if that is no directory either, command.cwd stays as constructed.
  if (config.cwd && is_existing_directory(*config.cwd)) {
    command.cwd = *config.cwd;
  } else if (auto home = env.get("HOME"); home && is_existing_directory(fs::path(*home))) {
    command.cwd = fs::path(*home);
  }
  command.envp = env.entries();
  return command;
}

}  // namespace

PtySpawnConfig PtySpawnConfig::make_default() {
  PtySpawnConfig config;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // When the current directory cannot be read, cwd is left alone and build_command can fall back
  // to HOME.
  if (!ec) config.cwd = std::move(cwd);
  return config;
}

PtyCommandSender::PtyCommandSender(kelmora_common::Sender<PtyCommand> sender,
                                   std::shared_ptr<detail::Poller> poller,
                                   std::shared_ptr<detail::InputGate> gate)
    : sender_(std::move(sender)), poller_(std::move(poller)), gate_(std::move(gate)) {}

Result<void> PtyCommandSender::send(PtyCommand command) const {
  // Input and resizes pass the gate, so that input written straight into the terminal
  // never overtakes what was sent before it.
  bool taken = std::visit(
      [&](auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, command::Write>) {
          return write(cmd.bytes).has_value();
        } else if constexpr (std::is_same_v<T, command::Resize>) {
          // The push runs under the gate's lock, so no other thread can write directly between
          // queueing the resize and counting it.
          return gate_ ? gate_->resize([&] { return push(cmd); }) : push(cmd);
        } else {
          // Input written after Shutdown must not reach the shell that is being stopped.
          if constexpr (std::is_same_v<T, command::Shutdown>) {
            if (gate_) gate_->close();
          }
          return push(cmd);
        }
      },
      command);
  if (!taken) return std::unexpected(Error(std::string(kChannelClosed)));
  return {};
}

bool PtyCommandSender::push(PtyCommand command) const {
  // Queue first, wake second: a loop woken before the command was in the channel could find
  // nothing and go back to sleep.
  if (!sender_.send(std::move(command))) return false;
  poller_->wake();
  return true;
}

Result<void> PtyCommandSender::write(std::string_view bytes) const {
  // The rest is copied into a string of its own, because the caller's view need not outlive this
  // call while the command does.
  auto queue = [&](std::string_view rest) { return push(command::Write{std::string(rest)}); };
  // A sender made without a session has no gate, and no loop takes what it sends.
  const bool taken = gate_ ? gate_->write(bytes, queue) : queue(bytes);
  if (!taken) return std::unexpected(Error(std::string(kChannelClosed)));
  return {};
}
Result<bool> PtyCommandSender::write_reply(std::string_view bytes) const {
  if (!gate_) return std::unexpected(Error(std::string(kChannelClosed)));
  // The gate returns false both for a full backlog and for a refused push; this flag tells them
  // apart, so a backlog becomes a plain false and a closed channel an error.
  bool closed = false;
  auto queue = [&](std::string_view rest) {
    closed = !push(command::Write{std::string(rest)});
    return !closed;
  };
  const bool taken = gate_->write_unless_backlogged(bytes, kReplyBacklog, queue);
  if (closed) return std::unexpected(Error(std::string(kChannelClosed)));
  return taken;
}

Result<void> PtyCommandSender::resize(std::uint16_t rows, std::uint16_t cols) const {
  return send(command::Resize{rows, cols});
}
Result<void> PtyCommandSender::notify_interrupt() const {
  return send(command::InterruptNotice{});
}
Result<void> PtyCommandSender::notify_cancel() const {
  return send(command::CancelNotice{});
}
Result<void> PtyCommandSender::shutdown() const {
  return send(command::Shutdown{});
}

Result<PtySession> PtySession::spawn(PtySpawnConfig config, OutputCallback on_output,
                                     NotifyThresholdCallback notify_threshold,
                                     NotifyCallback notify) {
  auto pair = detail::open_pty_pair(config.rows, config.cols);
  if (!pair) return std::unexpected(pair.error().context("failed to open PTY"));

  auto command = build_command(config);
  if (!command) return std::unexpected(command.error().context("failed to spawn shell in PTY"));
  auto child = detail::spawn_child(*command, pair->slave);
  if (!child) return std::unexpected(child.error().context("failed to spawn shell in PTY"));
  // Only the shell holds the terminal's slave side from here on, so its end is the
  // terminal's end (EIO on the master).
  pair->slave.reset();

  auto master = std::make_shared<detail::PtyMaster>(std::move(pair->master));
  // The shell is already running from here on, so each failure below has to call this before it
  // returns; the grace time is zero.
  auto release_child = [&] { (*child)->kill_tree(-1, std::chrono::milliseconds(0)); };

  auto [event_sender, event_receiver] = kelmora_common::make_channel<PtyEvent>(kPtyEventCapacity);

  auto poller = detail::Poller::create();
  if (!poller) {
    release_child();
    return std::unexpected(poller.error().context("failed to create PTY poller"));
  }
  auto [command_sender, command_receiver] = kelmora_common::make_channel<PtyCommand>();

  // The gate owns a duplicate, so closing it ends direct writes while the loop can still use the
  // master.
  auto gate_fd = master->duplicate();
  if (!gate_fd) {
    release_child();
    return std::unexpected(gate_fd.error().context("failed to create evented PTY"));
  }
  auto gate = std::make_shared<detail::InputGate>(std::move(*gate_fd));
  auto pty = detail::EventedPty::create(master, *child, gate);
  if (!pty) {
    release_child();
    return std::unexpected(pty.error().context("failed to create evented PTY"));
  }

  // The poller and the gate are copied as shared pointers here, since the command sender below
  // takes its own share of both.
  detail::spawn_event_loop(detail::EventLoopInputs{
      .pty = std::move(*pty),
      .commands = std::move(command_receiver),
      .poller = *poller,
      .events = std::move(event_sender),
      .gate = gate,
      .callbacks = {std::move(on_output), std::move(notify_threshold), std::move(notify)},
  });
  return PtySession(
      PtyCommandSender(std::move(command_sender), std::move(*poller), std::move(gate)),
      std::move(event_receiver));
}

}  // namespace kelmora_pty
