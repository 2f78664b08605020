#include "commands.hpp"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/core.h>

#include "handlers.hpp"
#include "kelmora/agent/tools/command_policy.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/agent/tools/session_state.hpp"
#include "kelmora/agent/tools/unasked_commands.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/utf8.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "settings/editor_settings.hpp"
#include "util.hpp"

namespace kelmora::agent::tools {

namespace fs = std::filesystem;
using detail::kLogTarget;
using nlohmann::json;

namespace {

constexpr std::size_t kReturnedWhole = 100'000;
constexpr std::size_t kHeadTail = 50'000;
constexpr std::string_view kKilledMark = "\n[process killed]\n";
constexpr std::string_view kHardLimitNote =
    "\n[system] This command hung past the hard time limit and was killed. Do not simply retry "
    "it — briefly tell the user what happened and try a different approach.";

// The output of one command. Past 100000 bytes only the first and the last 50000
// are kept, while the pipes go on being drained, so a chatty command neither stalls
// nor grows without bound and the model still sees how it ended.
class CommandOutput {
 public:
  void append_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    total_ += line.size() + 1;
    if (!overflow_) {
      head_.append(line);
      head_.push_back('\n');
      if (head_.size() > kReturnedWhole) {
        overflow_ = true;
        tail_ = head_;
        head_ = std::string(detail::utf8_prefix(tail_, kHeadTail));
      }
    } else {
      tail_.append(line);
      tail_.push_back('\n');
    }
    if (overflow_ && tail_.size() > 4 * kHeadTail) {
      tail_ = std::string(detail::utf8_suffix(tail_, kHeadTail));
    }
  }
  void append_raw(std::string_view text) {
    std::lock_guard lock(mutex_);
    total_ += text.size();
    (overflow_ ? tail_ : head_).append(text);
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    if (!overflow_) return head_;
    auto tail = detail::utf8_suffix(tail_, kHeadTail);
    std::size_t dropped = total_ - head_.size() - tail.size();
    return fmt::format("{}\n... [{} bytes truncated] ...\n{}", head_, dropped, tail);
  }

 private:
  mutable std::mutex mutex_;
  std::string head_, tail_;
  std::size_t total_ = 0;
  bool overflow_ = false;
};

struct CommandState {
  CommandOutput output;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  int readers = 2;
  std::optional<std::int32_t> exit_code;
  int signal = 0;
  // Why the child's status could not be read; the end is then unknown, not a success.
  std::string wait_error;
  // Set when this program stopped the task, whose output already says so.
  bool kill_requested = false;
};

struct BackgroundTask {
  std::string command;
  // Started without the user's approval, in the sandbox.
  bool confined = false;
  std::optional<fs::path> cwd;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<CommandState> state;
  std::mutex stdin_mutex;
  kelmora_common::UniqueFd stdin_fd;
  AgentSessionId session;
  pid_t pid = -1;
  bool backgrounded = false;
};

struct TaskTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<BackgroundTask>> tasks;
};

TaskTable& tasks() {
  static auto* t = new TaskTable;
  return *t;
}

struct Listeners {
  std::mutex mutex;
  std::vector<std::pair<AgentSessionId, kelmora_common::Sender<BackgroundCompletion>>> list;
};

Listeners& listeners() {
  static auto* l = new Listeners;
  return *l;
}

bool is_done(const std::shared_ptr<CommandState>& state) {
  std::lock_guard lock(state->mutex);
  return state->done;
}

void reader_loop(int fd, std::shared_ptr<CommandState> state) {
  kelmora_common::UniqueFd owned(fd);
  detail::read_fd_lines(owned.get(), [&](std::string_view line) {
    state->output.append_line(line);
    return true;
  });
  {
    std::lock_guard lock(state->mutex);
    --state->readers;
  }
  state->changed.notify_all();
}

// Waits until the readers have taken the last lines, at most `limit`.
void wait_for_readers(const std::shared_ptr<CommandState>& state, std::chrono::milliseconds limit) {
  std::unique_lock lock(state->mutex);
  state->changed.wait_for(lock, limit, [&] { return state->readers == 0; });
}

std::optional<std::chrono::seconds> command_time_limit() {
  const char* value = std::getenv("KELMORA_CMD_TIMEOUT_SECS");
  if (!value) return std::nullopt;
  std::string_view text(value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t secs = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || secs > (UINT64_MAX - (c - '0')) / 10) return std::nullopt;
    secs = secs * 10 + static_cast<std::uint64_t>(c - '0');
  }
  secs = std::clamp<std::uint64_t>(secs, 15, 100ull * 365 * 24 * 3600);
  return std::chrono::seconds(secs);
}

std::string last_line(const std::string& output) {
  auto lines = detail::split_lines_lf(output);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // A line of only no-break or ideographic spaces is as blank as one of ASCII spaces.
    auto trimmed = kelmora_common::trim_unicode_white_space(*it);
    if (trimmed.empty()) continue;
    if (trimmed.size() > 120) return std::string(detail::utf8_prefix(trimmed, 120)) + "…";
    return std::string(trimmed);
  }
  return {};
}

std::string signal_name(int sig);

// How an end that was not a plain exit reads, or empty for a plain exit.
std::string abnormal_end(int signal, const std::string& wait_error) {
  if (signal != 0) return fmt::format("[killed by {}]", signal_name(signal));
  if (!wait_error.empty()) return fmt::format("[exit status unknown: {}]", wait_error);
  return {};
}

void watch_background_task(std::string id, std::string command,
                           std::chrono::steady_clock::time_point since,
                           std::shared_ptr<CommandState> state, AgentSessionId session,
                           bool confined) {
  auto limit = command_time_limit();
  bool killed = false;
  while (true) {
    {
      std::unique_lock lock(state->mutex);
      if (state->done) break;
    }
    if (limit && !killed && std::chrono::steady_clock::now() - since > *limit) {
      kelmora_common::log_warn(kLogTarget,
                               "[run_command] task {} exceeded hard cap ({}s) — killing", id,
                               limit->count());
      kill_task(id);
      killed = true;
    }
    std::unique_lock lock(state->mutex);
    state->changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return state->done; });
  }
  wait_for_readers(state, std::chrono::milliseconds(100));
  std::string output = state->output.text();
  if (killed) output += kHardLimitNote;
  std::optional<std::int32_t> exit_code;
  {
    std::lock_guard lock(state->mutex);
    exit_code = state->exit_code;
    // A task ended by a signal or of unknown end failed, and the conversation is told why;
    // one this program stopped already carries the killed mark.
    if (state->signal != 0) exit_code = 128 + state->signal;
    if (std::string end = abnormal_end(state->signal, state->wait_error);
        !end.empty() && !state->kill_requested) {
      if (!output.empty() && !output.ends_with('\n')) output.push_back('\n');
      output += end;
    }
  }
  if (confined) {
    output = with_sandbox_note(std::move(output), !exit_code || *exit_code != 0);
  }
  {
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    auto it = t.tasks.find(id);
    if (it != t.tasks.end() && it->second->state == state) t.tasks.erase(it);
  }
  deliver_completion(session, {id, command, output, exit_code});
}

std::string background_notice(const std::string& command, std::uint64_t wait_ms,
                              const std::string& id, const std::string& output) {
  return fmt::format(
      "[system] `{}` is still running after {}s — it now continues in the background as task "
      "{}.\n\nOutput so far:\n{}\n\nWhat to do now:\n1. In one short sentence, tell the user what "
      "is running and what you are waiting for (they can see a live status bar, so keep it "
      "brief).\n2. If other useful work is possible in parallel, continue with it; otherwise end "
      "your turn.\n3. Do NOT poll with manage_task — the system resumes you automatically with "
      "the full output the moment the task finishes. manage_task is only for when the user "
      "explicitly asks to inspect, feed input to, or kill it.",
      command, wait_ms / 1000, id, output);
}

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? fmt::format("SIG{}", abbrev) : fmt::format("signal {}", sig);
}

}  // namespace

namespace detail {

ShellChoice choose_shell() {
  std::optional<std::string> preferred =
      settings::EditorSettings::current()->terminal.default_shell;
  if (!preferred) {
    if (const char* shell = std::getenv("SHELL")) preferred = std::string(shell);
  }
  // The terminal's own resolution, so a bare name such as "zsh" is looked up on PATH.
  ShellChoice choice{kelmora_pty::resolve_shell(preferred), {}};
  // The program's own name decides, so a folder called "cmd-tools" changes nothing.
  auto name = ascii_lower(fs::path(choice.program).filename().native());
  if (name.find("powershell") != std::string::npos || name.find("pwsh") != std::string::npos) {
    choice.flags = {"-NoProfile", "-NonInteractive", "-Command"};
  } else if (name == "cmd" || name == "cmd.exe") {
    choice.flags = {"/c"};
  } else {
    choice.flags = {"-c"};
  }
  return choice;
}

std::vector<std::pair<std::string, std::optional<std::string>>> agent_command_env() {
  // What a shell of the program sees (TERM_PROGRAM, KELMORA_CONPTY, HOME), then a terminal
  // type and pagers for output that nobody reads live.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  for (const std::string& entry : kelmora_pty::build_shell_env().entries()) {
    const std::size_t equals = entry.find('=');
    env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  env.emplace_back("TERM", "dumb");
  env.emplace_back("PAGER", "cat");
  env.emplace_back("GIT_PAGER", "cat");
  return env;
}

ToolOutcome tool_run_command(const json& args, const ToolServices& services) {
  auto command = arg_string(args, "command");
  if (!command) return missing_argument("command");
  std::uint64_t wait_ms = arg_uint(args, "wait_ms_before_async").value_or(90'000);
  if (wait_ms == 0 || wait_ms > 90'000) wait_ms = 90'000;
  auto session = current_session();

  const auto cwd_argument = arg_string(args, "cwd");
  // The same folder the approval rule judged the command in.
  std::optional<fs::path> cwd = command_run_dir(
      cwd_argument ? std::optional<std::string_view>(*cwd_argument) : std::nullopt, session);

  std::vector<std::string> duplicates;
  {
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    for (const auto& [id, task] : t.tasks) {
      // The same folder written with a trailing separator is the same folder.
      const bool same_dir = task->cwd && cwd ? kelmora_common::paths::same_path(*task->cwd, *cwd)
                                             : task->cwd.has_value() == cwd.has_value();
      if (task->command == *command && same_dir && !is_done(task->state)) {
        duplicates.push_back(id);
      }
    }
  }
  for (const auto& id : duplicates) {
    kelmora_common::log_debug(
        kLogTarget, "[run_command] stopping duplicate of `{}` (task {}) before re-running",
        *command, id);
    kill_task(id);
  }
  // The stopped runs' last output and exit reach their records before the new run starts.
  if (!duplicates.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(150));

  auto shell = choose_shell();
  const bool confined = running_unasked();
  kelmora_common::SpawnOptions options;
  options.argv.push_back(shell.program);
  // fish saves its history and variables in the home folder at every start, which the
  // sandbox refuses and fish would print; a command the rule judged needs no configuration.
  if (confined && ascii_lower(fs::path(shell.program).filename().native()) == "fish") {
    options.argv.emplace_back("--no-config");
  }
  options.argv.insert(options.argv.end(), shell.flags.begin(), shell.flags.end());
  options.argv.push_back(*command);
  options.env = agent_command_env();
  options.cwd = cwd;
  options.in = kelmora_common::Stdio::Pipe;
  options.out = kelmora_common::Stdio::Pipe;
  options.err = kelmora_common::Stdio::Pipe;
  options.new_session = true;
  // What the command rule let run without asking runs in the sandbox, or not at all.
  std::optional<ConfinedCommand> sandbox;
  if (confined) {
    if (!services.sandbox || !services.sandbox->available()) {
      return ToolOutcome::error(fmt::format(
          "`{}` was not approved, and commands cannot run confined here ({}): ask the user to "
          "approve it.",
          *command, services.sandbox ? services.sandbox->description() : "no sandbox"));
    }
    auto prepared = ConfinedCommand::prepare(*services.sandbox, session_roots(session), options);
    if (!prepared) {
      return ToolOutcome::error(
          fmt::format("Failed to spawn '{}': {}", *command, prepared.error().message()));
    }
    sandbox.emplace(std::move(*prepared));
  }
  auto child = kelmora_common::spawn_process(options);
  if (!child) {
    return ToolOutcome::error(
        fmt::format("Failed to spawn '{}': {}", *command, child.error().message()));
  }
  auto state = std::make_shared<CommandState>();
  auto task = std::make_shared<BackgroundTask>();
  task->command = *command;
  task->confined = confined;
  task->cwd = cwd;
  task->started_at = std::chrono::steady_clock::now();
  task->state = state;
  task->stdin_fd = std::move(child->stdin_pipe());
  task->session = session;
  task->pid = child->pid();

  std::thread(reader_loop, child->stdout_pipe().release(), state).detach();
  std::thread(reader_loop, child->stderr_pipe().release(), state).detach();
  // The scratch folder goes when the command has ended.
  std::thread([owned = std::move(*child), state, sandbox = std::move(sandbox)]() mutable {
    auto status = owned.wait();
    {
      std::lock_guard lock(state->mutex);
      if (status) {
        state->signal = status->signal;
        if (status->signal == 0) state->exit_code = status->code;
      } else {
        kelmora_common::log_warn(kLogTarget, "[run_command] wait error: {}",
                                 status.error().message());
        state->wait_error = status.error().message();
      }
      state->done = true;
    }
    state->changed.notify_all();
  }).detach();

  auto id_slot = current_tool_call_id();
  std::string task_id = id_slot ? *id_slot : short_uuid();
  {
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    t.tasks[task_id] = task;
  }

  auto cancel = current_cancel_token();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  bool finished = false;
  {
    std::unique_lock lock(state->mutex);
    while (!state->done && !cancel.cancelled() && std::chrono::steady_clock::now() < deadline) {
      state->changed.wait_for(
          lock, std::min<std::chrono::steady_clock::duration>(
                    deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
    }
    finished = state->done;
  }
  if (!finished && cancel.cancelled()) {
    kill_task(task_id);
    return ToolOutcome::error(fmt::format("Command cancelled: {}", *command));
  }

  if (finished) {
    wait_for_readers(state, std::chrono::milliseconds(50));
    {
      auto& t = tasks();
      std::lock_guard lock(t.mutex);
      auto it = t.tasks.find(task_id);
      if (it != t.tasks.end() && it->second == task) t.tasks.erase(it);
    }
    std::string output = state->output.text();
    std::optional<std::int32_t> exit_code;
    int signal = 0;
    std::string wait_error;
    {
      std::lock_guard lock(state->mutex);
      exit_code = state->exit_code;
      signal = state->signal;
      wait_error = state->wait_error;
    }
    if (cwd) set_session_command_cwd(session, *cwd);
    std::string text;
    const std::string end = abnormal_end(signal, wait_error);
    if (!trim(output).empty()) {
      text = output;
    } else if (end.empty()) {
      text = fmt::format("[exit {}]", exit_code.value_or(0));
    }
    // A command ended by a signal, or whose end is unknown, did not succeed, and the model
    // must be told why.
    if (!end.empty()) {
      if (!text.empty() && text.back() != '\n') text.push_back('\n');
      text += end;
    }
    int verdict = session_facts::note_command(
        session, *command, signal != 0 ? std::optional<int>(128 + signal) : exit_code);
    if (verdict >= 2) {
      text += session_facts::kVerificationFailedNote;
    }
    bool failed = !end.empty() || (exit_code && *exit_code != 0);
    if (confined) text = with_sandbox_note(std::move(text), failed);
    return {std::move(text), failed};
  }

  {
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    if (auto it = t.tasks.find(task_id); it != t.tasks.end()) it->second->backgrounded = true;
  }
  std::string so_far = state->output.text();
  if (trim(so_far).empty()) so_far = "(no output yet)";
  std::thread(watch_background_task, task_id, *command, std::chrono::steady_clock::now(), state,
              session, confined)
      .detach();
  return ToolOutcome::ok(background_notice(*command, wait_ms, task_id, so_far));
}

ToolOutcome tool_manage_task(const json& args) {
  auto task_id = arg_string(args, "task_id");
  if (!task_id) return ToolOutcome::error("manage_task requires task_id");
  std::string action = arg_string(args, "action").value_or("status");
  std::shared_ptr<BackgroundTask> task;
  {
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    auto it = t.tasks.find(*task_id);
    if (it != t.tasks.end()) task = it->second;
  }
  if (!task) return ToolOutcome::error(fmt::format("No background task '{}' found.", *task_id));

  if (action == "send_input") {
    std::string input = arg_string(args, "input").value_or("");
    std::string data = input;
    if (!data.ends_with('\n')) data.push_back('\n');
    std::lock_guard lock(task->stdin_mutex);
    if (!task->stdin_fd) {
      return ToolOutcome::error(fmt::format("Task {} stdin is not available.", *task_id));
    }
    std::size_t sent = 0;
    while (sent < data.size()) {
      // A child that does not read must not hold this call for ever.
      pollfd pfd{task->stdin_fd.get(), POLLOUT, 0};
      int ready = ::poll(&pfd, 1, 5000);
      if (ready == 0) {
        return ToolOutcome::error(
            fmt::format("Failed to write to task {}: the task does not read its input", *task_id));
      }
      ssize_t n =
          ready < 0 ? -1 : ::write(task->stdin_fd.get(), data.data() + sent, data.size() - sent);
      if (n < 0) {
        if (errno == EINTR) continue;
        return ToolOutcome::error(
            fmt::format("Failed to write to task {}: {}", *task_id, errno_text(errno)));
      }
      sent += static_cast<std::size_t>(n);
    }
    return ToolOutcome::ok(fmt::format("Sent to task {}: {}", *task_id, input));
  }
  if (action == "status") {
    std::string output = task->state->output.text();
    bool done;
    std::optional<std::int32_t> exit_code;
    std::string ending;
    {
      std::lock_guard lock(task->state->mutex);
      done = task->state->done;
      exit_code = task->state->exit_code;
      // A signal or an unreadable status is named, and is a failure, never "exit -1".
      if (task->state->signal != 0) {
        ending = "killed by " + signal_name(task->state->signal);
      } else if (!task->state->wait_error.empty()) {
        ending = "exit status unknown: " + task->state->wait_error;
      }
    }
    double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - task->started_at).count();
    std::string shown = trim(output).empty() ? "(no output yet)" : output;
    if (done) {
      {
        auto& t = tasks();
        std::lock_guard lock(t.mutex);
        auto it = t.tasks.find(*task_id);
        if (it != t.tasks.end() && it->second == task) t.tasks.erase(it);
      }
      if (ending.empty()) ending = fmt::format("exit {}", exit_code.value_or(-1));
      return {fmt::format("Task {} finished ({}, {:.1f}s).\nOutput:\n{}", *task_id, ending, secs,
                          shown),
              !exit_code || *exit_code != 0};
    }
    return ToolOutcome::ok(fmt::format("Task {} is running ({:.0f}s elapsed).\nOutput so far:\n{}",
                                       *task_id, secs, shown));
  }
  if (action == "kill") {
    switch (kill_task(*task_id)) {
      case KillResult::Killed:
        return ToolOutcome::ok(
            fmt::format("Task {} ({}) has been killed.", *task_id, task->command));
      case KillResult::NotFound:
        return ToolOutcome::ok(fmt::format("Task {} already finished.", *task_id));
      case KillResult::Failed:
        return ToolOutcome::error(fmt::format(
            "Task {} ({}) could not be killed; it may still be running.", *task_id, task->command));
    }
  }
  return ToolOutcome::error(
      fmt::format("Unknown action '{}'. Use: status, send_input, kill", action));
}

}  // namespace detail

KillResult kill_task(const std::string& id) {
  if (detail::cancel_worker(id)) return KillResult::Killed;
  std::shared_ptr<BackgroundTask> task;
  {
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    auto it = t.tasks.find(id);
    if (it == t.tasks.end() || is_done(it->second->state)) return KillResult::NotFound;
    task = it->second;
  }
  task->state->output.append_raw(kKilledMark);
  auto state = task->state;
  {
    std::lock_guard lock(state->mutex);
    state->kill_requested = true;
  }
  auto wait_done = [&](std::chrono::milliseconds limit) {
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, limit, [&] { return state->done; });
  };
  // The child leads its own process group, so the group's id is its pid.
  bool failed = false;
  for (int sig : {SIGHUP, SIGTERM}) {
    if (::killpg(task->pid, sig) != 0 && errno != ESRCH) failed = true;
  }
  if (!wait_done(std::chrono::milliseconds(1500))) {
    if (::killpg(task->pid, SIGKILL) != 0 && errno != ESRCH) failed = true;
    if (!wait_done(std::chrono::milliseconds(3000))) failed = true;
  }
  if (failed) {
    kelmora_common::log_warn(kLogTarget, "[run_command] task {} (pid {}) could not be killed", id,
                             task->pid);
    return KillResult::Failed;
  }
  kelmora_common::log_info(kLogTarget, "[run_command] task {} (pid {}) killed", id, task->pid);
  return KillResult::Killed;
}

kelmora_common::Receiver<BackgroundCompletion> register_completion_listener(
    const AgentSessionId& session) {
  auto [sender, receiver] = kelmora_common::make_channel<BackgroundCompletion>(32);
  auto& l = listeners();
  std::lock_guard lock(l.mutex);
  std::erase_if(l.list, [](auto& entry) {
    BackgroundCompletion empty;
    auto failed = entry.second.try_send(empty);
    return failed && *failed == kelmora_common::TrySendError::Closed;
  });
  l.list.emplace_back(session, std::move(sender));
  return std::move(receiver);
}

void rekey_completion_listener(const AgentSessionId& old_id, const AgentSessionId& new_id) {
  if (old_id == new_id) return;
  auto& l = listeners();
  std::lock_guard lock(l.mutex);
  for (auto& entry : l.list) {
    if (entry.first == old_id) {
      entry.first = new_id;
      return;
    }
  }
}

void deliver_completion(const AgentSessionId& session, const BackgroundCompletion& completion) {
  std::vector<kelmora_common::Sender<BackgroundCompletion>> targets;
  {
    auto& l = listeners();
    std::lock_guard lock(l.mutex);
    for (const auto& entry : l.list) {
      if (entry.first == session) targets.push_back(entry.second);
    }
  }
  for (auto& sender : targets) sender.send(completion);
}

std::vector<BackgroundItem> background_items(const std::optional<AgentSessionId>& session) {
  std::vector<BackgroundItem> items;
  {
    auto& t = tasks();
    std::lock_guard lock(t.mutex);
    for (const auto& [id, task] : t.tasks) {
      if (is_done(task->state) || (session && task->session != *session)) continue;
      auto line = last_line(task->state->output.text());
      items.push_back(
          {id, task->command, line.empty() ? std::nullopt : std::optional<std::string>(line),
           static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::steady_clock::now() - task->started_at)
                                          .count()),
           task->backgrounded});
    }
  }
  auto workers = detail::worker_items(session);
  items.insert(items.end(), workers.begin(), workers.end());
  // The longest-running first; on equal seconds commands stay ahead of workers.
  std::ranges::stable_sort(items, std::ranges::greater{}, &BackgroundItem::elapsed_secs);
  return items;
}

}  // namespace kelmora::agent::tools
