#include <signal.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include <fmt/core.h>
#include <openssl/evp.h>

#include "commands.hpp"
#include "handlers.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/utf8.hpp"
#include "util.hpp"

namespace kelmora::agent::tools::detail {

using nlohmann::json;
using Line = std::optional<std::string>;  // nullopt: the stream has ended

namespace {

constexpr std::string_view kSentinel = "__KELMORA_REPL_DONE_9f4b2c__";
constexpr auto kCallTimeout = std::chrono::seconds(30);
// How long the stderr sentinel may trail the stdout one.
constexpr auto kStderrGrace = std::chrono::seconds(2);
// An interpreter nobody used for this long is stopped at the next call.
constexpr auto kIdleLimit = std::chrono::minutes(30);
constexpr std::string_view kResetNote =
    "\nSession has been reset. The next call will start a fresh interpreter.";

struct ReplSession {
  std::mutex call_mutex;
  kelmora_common::Receiver<Line> out;
  kelmora_common::Receiver<Line> err;
  kelmora_common::UniqueFd in;
  pid_t pid = -1;
  std::shared_ptr<std::atomic<bool>> exited = std::make_shared<std::atomic<bool>>(false);
  std::chrono::steady_clock::time_point last_used = std::chrono::steady_clock::now();

  ~ReplSession() {
    in.reset();  // an idle interpreter ends when its input ends
    stop();
  }
  void stop() const {
    if (pid > 0 && !exited->load()) ::killpg(pid, SIGKILL);
  }
};

using Key = std::pair<AgentSessionId, std::string>;
struct KeyLess {
  bool operator()(const Key& a, const Key& b) const {
    return std::tie(a.first.bytes, a.second) < std::tie(b.first.bytes, b.second);
  }
};

struct Sessions {
  std::mutex mutex;
  std::map<Key, std::shared_ptr<ReplSession>, KeyLess> map;
};

Sessions& sessions() {
  static auto* s = new Sessions;
  return *s;
}

struct Interpreter {
  std::vector<std::string> argv;
  std::string setup;  // sent once after the start
};

std::optional<Interpreter> interpreter_for(const std::string& language) {
  if (language == "python") {
    // Empty prompts: python -i writes its prompts to stderr, where they would mix
    // into the call's results.
    return Interpreter{{"python3", "-u", "-i", "-q"},
                       "import sys as __s; __s.ps1 = __s.ps2 = ''\n"};
  }
  if (language == "node") {
    return Interpreter{{"node", "-e",
                        "require('repl').start({prompt:'',ignoreUndefined:true,terminal:false,"
                        "useGlobal:true})"},
                       ""};
  }
  if (language == "bash") return Interpreter{{"bash", "--noprofile", "--norc"}, ""};
  return std::nullopt;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string input_for(const std::string& language, const std::string& code) {
  std::string s(kSentinel);
  if (language == "python") {
    return fmt::format(
        "import base64 as __b64, sys as "
        "__sys\ntry:\n\texec(__b64.b64decode(b'{}').decode())\nexcept "
        "Exception as __e:\n\tprint(f'[repl error] {{__e}}', file=__sys.stderr)\n\nprint('{}')\n"
        "print('{}', file=__sys.stderr)\n",
        base64(code), s, s);
  }
  if (language == "node") {
    return fmt::format(
        "try{{eval(Buffer.from('{}','base64').toString())}}catch(e){{process.stderr.write('[repl "
        "error] "
        "'+String(e)+'\\n')}};process.stdout.write('{}\\n');process.stderr.write('{}\\n');void "
        "0\n",
        base64(code), s, s);
  }
  return code + "\necho '" + s + "'\necho '" + s + "' >&2\n";
}

void line_reader(int fd, kelmora_common::Sender<Line> sender) {
  kelmora_common::UniqueFd owned(fd);
  bool receiver_gone = false;
  read_fd_lines(owned.get(), [&](std::string_view line) {
    receiver_gone = !sender.send(std::string(line));
    return !receiver_gone;
  });
  if (!receiver_gone) sender.send(std::nullopt);
}

// Drops an interactive interpreter's primary prompts, then its continuation prompts, in
// front of a line; anything else the code printed stays as it was.
std::string_view strip_prompts(std::string_view line) {
  while (line.starts_with(">>> ")) line.remove_prefix(4);
  while (line.starts_with("... ")) line.remove_prefix(4);
  return line;
}

kelmora_common::Result<std::shared_ptr<ReplSession>> start(const Interpreter& interp) {
  kelmora_common::SpawnOptions options;
  options.argv = interp.argv;
  options.env = agent_command_env();
  options.in = kelmora_common::Stdio::Pipe;
  options.new_session = true;
  auto child = kelmora_common::spawn_process(options);
  if (!child) return std::unexpected(child.error());
  auto session = std::make_shared<ReplSession>();
  auto [out_tx, out_rx] = kelmora_common::make_channel<Line>();
  auto [err_tx, err_rx] = kelmora_common::make_channel<Line>();
  session->out = std::move(out_rx);
  session->err = std::move(err_rx);
  session->in = std::move(child->stdin_pipe());
  session->pid = child->pid();
  std::thread(line_reader, child->stdout_pipe().release(), std::move(out_tx)).detach();
  std::thread(line_reader, child->stderr_pipe().release(), std::move(err_tx)).detach();
  std::thread([owned = std::move(*child), exited = session->exited]() mutable {
    (void)owned.wait();
    exited->store(true);
  }).detach();
  return session;
}

bool write_all(int fd, std::string_view data, int& err) {
  while (!data.empty()) {
    auto n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

ToolOutcome evict(const Key& key, std::unique_lock<std::mutex>& call_lock,
                  const std::shared_ptr<ReplSession>& session, std::string message) {
  session->stop();
  call_lock.unlock();
  {
    auto& s = sessions();
    std::lock_guard lock(s.mutex);
    auto it = s.map.find(key);
    if (it != s.map.end() && it->second == session) s.map.erase(it);
  }
  return ToolOutcome::error(message + std::string(kResetNote));
}

}  // namespace

ToolOutcome tool_repl(const json& args) {
  auto code = arg_string(args, "code");
  if (!code) return missing_argument("code");
  std::string language = arg_string(args, "language").value_or("python");
  Key key{current_session(), language};
  std::shared_ptr<ReplSession> session;
  std::vector<std::shared_ptr<ReplSession>> reaped;  // released outside the map's lock
  {
    auto& s = sessions();
    std::lock_guard lock(s.mutex);
    auto now = std::chrono::steady_clock::now();
    for (auto it = s.map.begin(); it != s.map.end();) {
      std::unique_lock busy(it->second->call_mutex, std::try_to_lock);
      if (it->first != key && busy.owns_lock() && now - it->second->last_used > kIdleLimit) {
        busy.unlock();
        reaped.push_back(it->second);
        it = s.map.erase(it);
      } else {
        ++it;
      }
    }
    auto it = s.map.find(key);
    if (it != s.map.end()) {
      session = it->second;
    } else {
      auto interp = interpreter_for(language);
      if (!interp) {
        return ToolOutcome::error(fmt::format(
            "Unsupported REPL language: '{}'. Supported: python, node, bash", language));
      }
      auto started = start(*interp);
      if (!started) {
        return ToolOutcome::error(fmt::format("Failed to start {} interpreter ({}): {}", language,
                                              interp->argv[0], started.error().message()));
      }
      session = *started;
      int err = 0;
      if (!interp->setup.empty()) (void)write_all(session->in.get(), interp->setup, err);
      s.map[key] = session;
    }
  }
  reaped.clear();

  std::unique_lock call_lock(session->call_mutex);
  session->last_used = std::chrono::steady_clock::now();
  int err = 0;
  if (!write_all(session->in.get(), input_for(language, *code), err)) {
    return evict(key, call_lock, session,
                 fmt::format("Failed to write to {} REPL stdin: {}", language, errno_text(err)));
  }
  auto deadline = std::chrono::steady_clock::now() + kCallTimeout;
  std::vector<std::string> out_lines;
  auto cancel = current_cancel_token();
  while (true) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return evict(key, call_lock, session,
                   "REPL timed out after 30s. The code may be in an infinite loop.");
    }
    if (cancel.cancelled()) return evict(key, call_lock, session, "REPL call cancelled.");
    auto item = session->out.recv_for(std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(100)));
    if (!item) {
      if (session->out.is_closed()) {
        return evict(key, call_lock, session, "REPL stdout channel disconnected. Session evicted.");
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return evict(key, call_lock, session, "REPL timed out after 30s.");
      }
      continue;
    }
    if (!*item) {
      return evict(key, call_lock, session,
                   "REPL interpreter exited unexpectedly. Session evicted.");
    }
    auto line = strip_prompts(**item);
    if (line == kSentinel) break;
    out_lines.emplace_back(line);
  }
  // The input ends by printing the sentinel on both streams, so every error line of
  // this call is read now rather than surfacing in the next one.
  std::vector<std::string> err_lines;
  auto err_deadline = std::chrono::steady_clock::now() + kStderrGrace;
  while (true) {
    auto left = err_deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    auto item = session->err.recv_for(left);
    if (!item || !*item) break;
    auto line = strip_prompts(**item);
    if (line == kSentinel) break;
    err_lines.emplace_back(line);
  }
  while (!err_lines.empty() && trim(err_lines.back()).empty()) err_lines.pop_back();
  while (!out_lines.empty() && trim(out_lines.back()).empty()) out_lines.pop_back();
  std::string result;
  for (std::size_t i = 0; i < out_lines.size(); ++i) result += (i ? "\n" : "") + out_lines[i];
  if (!err_lines.empty()) {
    if (!result.empty()) result += "\n";
    result += "[stderr]\n";
    for (std::size_t i = 0; i < err_lines.size(); ++i) result += (i ? "\n" : "") + err_lines[i];
  }
  if (result.empty()) result = "(no output)";
  return ToolOutcome::ok(std::move(result));
}

}  // namespace kelmora::agent::tools::detail
