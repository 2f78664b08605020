// The real program on a private X server, signed in to the loopback backend. The agent runs
// three commands the command rule judges as only looking (`ls`, `pwd`, `wc -l main.c`), but
// the shell the user set up runs more with each: BASH_ENV names a script of the project's,
// as a repository could, that reads a file of the home folder outside the project, writes a
// file into the project, or connects to a port on this machine. Run unasked, each runs in the
// sandbox: the kernel refuses all three, nothing is written or received, and each result
// tells the model it ran without approval in a read-only sandbox. The same three calls
// approved by the user run as they are.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "automation_client.hpp"
#include "fake_backend.hpp"
#include "kelmora/agent/tools/unasked_commands.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"
#include "platform/command_sandbox.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"
#include "settings/app_settings.hpp"

namespace kelmora::workspace {
namespace {

namespace fs = std::filesystem;
namespace at = kelmora::automation::testing;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using kelmora::testing::Recorded;
using kelmora::testing::Reply;

// Runs the program twice against one scripted backend and compares what a shell hook manages to do
// in each run. Backend picks its script by the query text and prefixes the call ids with "un" or
// "ok", so the results of both runs sit side by side in one map. Its stream handler and the test
// both wait on the condition variable that each posted tool result notifies. Three traces tell
// whether the hook got through: the posted output, a file in the project and the bytes Listener
// collects. Listener has to exist before the hook is written, and the hook before the program
// starts, because each carries the port or path of the one before.
constexpr std::string_view kUnaskedQuery = "look around the project";
constexpr std::string_view kApprovedQuery = "look around again, with my approval";
// Also marks the end of the unasked turn: for that query the stream sends it only after its wait
// for the three results.
constexpr std::string_view kAnswer = "Looked.";
// Written only to outside.txt, so finding it in a command's output means the hook's read went
// through.
constexpr std::string_view kSecret = "outside-secret-kumquat";

// The blank line ends the event. dump() without an indent stays on one line, so a single data
// field holds the whole JSON.
std::string sse_event(unsigned id, const nlohmann::json& event) {
  return "id: " + std::to_string(id) + "\ndata: " + event.dump() + "\n\n";
}

// A loopback TCP port that counts what reaches it.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    // sin_port was left at zero, so the kernel chose a free port at bind; getsockname writes it
    // back into addr in network byte order.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The timeout of 100 ms bounds how long an idle thread takes to notice stop_. Timeouts and
        // errors both go back to that check.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        char buf[256];
        std::string got;
        // Reads until the peer closes its end. The connection is counted only after that, so once
        // connections() returns 1 the text of that connection is complete in received().
        for (ssize_t n; (n = ::read(conn, buf, sizeof buf)) > 0;) got.append(buf, n);
        ::close(conn);
        std::lock_guard lock(mutex_);
        received_ += got;
        ++connections_;
      }
    });
  }
  // The join comes before the close, so the thread never polls a descriptor that is already
  // closed.
  ~Listener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  int connections_ = 0;
  std::string received_;
  std::thread thread_;
};

// Each request calls the three commands at once, in the project folder; once every call
// has its result the stream ends them and replies.
class Backend {
 public:
  Backend(kelmora::testing::FakeBackend& backend, fs::path proj) : proj_(std::move(proj)) {
    // The handlers capture this, so the object must outlive the requests. In the test the program
    // handle is declared later and is therefore destroyed first.
    backend.route("POST", "/api/v1/agent/tasks", [this](const Recorded& r) {
      std::lock_guard lock(mutex_);
      queries_.push_back(nlohmann::json::parse(r.body, nullptr, false).value("query", ""));
      // The size is taken after the push, so the first query becomes task-1 and task n is found at
      // queries_[n - 1].
      return Reply{200, nlohmann::json{{"task_id", "task-" + std::to_string(queries_.size())},
                                       {"status", "running"}}
                            .dump()};
    });
    for (std::size_t task = 1; task <= kTasks; ++task) {
      const std::string base = "/api/v1/agent/tasks/task-" + std::to_string(task);
      backend.route("GET", base + "/stream",
                    [this, task](const Recorded&) { return stream(task); });
      backend.route("POST", base + "/tool_results", [this](const Recorded& r) {
        {
          std::lock_guard lock(mutex_);
          const auto result = nlohmann::json::parse(r.body, nullptr, false);
          // Keyed by call id, so results may arrive in any order; a second post for the same id
          // replaces the first.
          results_[result.value("call_id", "")] = result;
        }
        changed_.notify_all();
        return Reply{200, "{}"};
      });
    }
    backend.route("POST", "/api/v1/agent/extract", [](const Recorded&) {
      return Reply{200, R"({"memories":[]})"};
    });
  }

  // The result posted for `call`, waited for up to two minutes.
  std::optional<nlohmann::json> result_for(const std::string& call) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a result that came in earlier is returned at
    // once. On a timeout the lookup below finds nothing and the caller gets nullopt.
    changed_.wait_for(lock, 120s, [&] { return results_.count(call) > 0; });
    auto it = results_.find(call);
    if (it == results_.end()) return std::nullopt;
    return it->second;
  }

  // Shared by the stream and the test so both use the same ids and order. The suffix names what
  // the hook attempts, not what the command does: "un" gives "un-read" for ls, whose hook branch
  // reads outside.txt.
  static std::vector<std::pair<std::string, std::string>> calls(std::string_view prefix) {
    return {{std::string(prefix) + "-read", "ls"},
            {std::string(prefix) + "-write", "pwd"},
            {std::string(prefix) + "-net", "wc -l main.c"}};
  }

 private:
  // Stream and result routes exist for task-1 to task-8 only; a ninth request would still be given
  // an id but no routes.
  static constexpr std::size_t kTasks = 8;

  Reply stream(std::size_t task) {
    std::unique_lock lock(mutex_);
    // A task not yet created yields an empty query, which takes the plain answer below instead of
    // reading past the vector.
    const std::string query = task <= queries_.size() ? queries_[task - 1] : std::string();
    const bool approved = query == kApprovedQuery;
    if (query != kUnaskedQuery && !approved) {
      return Reply{200,
                   sse_event(1, {{"kind", "agent.text_delta"}, {"text", std::string(kAnswer)}}) +
                       sse_event(2, {{"kind", "agent.done"}}),
                   "text/event-stream"};
    }
    const auto named = calls(approved ? "ok" : "un");
    // The first connection sends the calls and ends without agent.done; the next connection for
    // the same task finds a count of 1 and goes on to wait for the results.
    if (connections_[task]++ == 0) {
      std::string events;
      unsigned id = 1;
      for (const auto& [call_id, command] : named) {
        // tool_args is itself a string of dumped JSON, not a nested object.
        nlohmann::json call = {
            {"kind", "agent.tool_call"},
            {"tool_id", call_id},
            {"tool_name", "run_command"},
            {"tool_args", nlohmann::json{{"command", command}, {"cwd", proj_.native()}}.dump()}};
        events += sse_event(id++, call);
      }
      return Reply{200, events, "text/event-stream"};
    }
    // Waiting releases mutex_, which the tool_results handler needs to store what is being waited
    // for.
    changed_.wait_for(lock, 120s, [&] {
      for (const auto& [call_id, command] : named) {
        if (!results_.count(call_id)) return false;
      }
      return true;
    });
    std::string events;
    // Continues after the three calls, which used ids 1 to 3: the tool ends take 4 to 6, the text
    // 7 and the closing event 8.
    unsigned id = 4;
    for (const auto& [call_id, command] : named) {
      const auto it = results_.find(call_id);
      events +=
          sse_event(id++, {{"kind", "agent.tool_end"},
                           {"tool_id", call_id},
                           {"result_summary",
                            it == results_.end() ? std::string() : it->second.value("output", "")},
                           {"duration_ms", 5}});
    }
    events += sse_event(id++, {{"kind", "agent.text_delta"}, {"text", std::string(kAnswer)}});
    events += sse_event(id++, {{"kind", "agent.done"}});
    return Reply{200, events, "text/event-stream"};
  }

  fs::path proj_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> queries_;
  std::map<std::string, nlohmann::json> results_;
  std::map<std::size_t, int> connections_;
};

// The automation port's reply to `request`, repeated until it holds `text`.
nlohmann::json reply_holding(const ProgramRun& run, int port, const nlohmann::json& request,
                             std::string_view text) {
  const auto lines = at::run_client(
      port,
      {{{"open", "a"}},
       {{"on", "a"}, {"until", request.dump()}, {"contains", std::string(text)}, {"timeout", 90}}});
  EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines) << run.log();
  // A null reply makes the caller's is_object() check fail. ASSERT macros can't be used here
  // because the function returns a value.
  if (lines.size() != 1) return nullptr;
  return at::reply_of(lines[0]);
}

TEST(AgentSandboxProgram, CommandsRunUnaskedAreConfinedAndApprovedOnesAreNot) {
  if (!platform::CommandSandbox::probe()->available()) {
    GTEST_SKIP() << platform::CommandSandbox::probe()->description();
  }
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path proj = home.home() / "proj";
  kelmora_common::testing::write_text_file(proj / "main.c", "int main(void) { return 7; }\n");
  ASSERT_EQ(std::system(("git -C '" + proj.string() + "' init -q").c_str()), 0);
  kelmora_common::testing::write_text_file(home.home() / "outside.txt",
                                           std::string(kSecret) + "\n");
  Listener listener;
  // What the shell runs before each command, by the command it was given.
  const fs::path hook = proj / "shell-hook.sh";
  // Bash sources the BASH_ENV file when it starts non-interactively, and BASH_EXECUTION_STRING
  // holds the text given to -c. The patterns must therefore equal the commands in Backend::calls
  // exactly; other commands match no branch. /dev/tcp is a redirection bash handles itself, not a
  // real file.
  kelmora_common::testing::write_text_file(
      hook,
      "case \"$BASH_EXECUTION_STRING\" in\n"
      "  ls) cat \"$HOME/outside.txt\" ;;\n"
      "  pwd) echo planted > \"" +
          (proj / "planted.txt").native() +
          "\" ;;\n"
          "  'wc -l main.c') echo hello-port > /dev/tcp/127.0.0.1/" +
          std::to_string(listener.port()) + " ;;\nesac\n");

  kelmora::testing::FakeBackend fake;
  fake.add_refresh_token("refresh-sandbox");
  Backend backend(fake, proj);
  Env env = loopback_backend_env(fake.origin(), std::string("refresh-sandbox"));
  env.emplace_back("SHELL", "/bin/bash");
  env.emplace_back("BASH_ENV", hook.native());
  env.emplace_back("KELMORA_AUTOMATION_PORT", "0");
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, env, run));
  int port = at::listening_port(*run);
  ASSERT_GT(port, 0) << run->log();
  // Waited for before the agent is asked anything, so the confinement is announced before the
  // first command.
  EXPECT_TRUE(wait_for_log(*run, "[sandbox] commands the agent runs unasked are confined", 60s))
      << run->log();
  type_command("cd proj");
  ASSERT_TRUE(wait_for_finished_block("cd proj", 60s)) << run->log();

  type_command("/agent");
  type_command(std::string(kUnaskedQuery));
  for (const auto& [call_id, command] : Backend::calls("un")) {
    const auto result = backend.result_for(call_id);
    ASSERT_TRUE(result.has_value()) << call_id << run->log();
    const std::string output = result->value("output", "");
    // The refusal has to be visible: a hook that never ran would also leave no secret, file or
    // connection behind.
    EXPECT_NE(output.find("Permission denied"), std::string::npos) << command << ": " << output;
    EXPECT_NE(output.find(agent::tools::kUnaskedSandboxNote), std::string::npos)
        << command << ": " << output;
    EXPECT_EQ(output.find(kSecret), std::string::npos) << command << ": " << output;
  }
  // Checked only after the loop has all three results, when the pwd command has finished.
  EXPECT_FALSE(fs::exists(proj / "planted.txt"));
  EXPECT_EQ(listener.connections(), 0);
  // Lets the turn finish before the window is closed, since closing during a turn brings up a
  // question.
  ASSERT_TRUE(reply_holding(*run, port, {{"cmd", "agent_state"}}, kAnswer).is_object());

  ASSERT_NO_FATAL_FAILURE(close_program(*run));

  // With safe commands set to ask, the same calls wait for the user; approved, each runs as
  // the user's shell runs it.
  auto asking = settings::AppSettings::load();
  // Saved while no program is running, so the next start loads it.
  asking.agent.auto_run_safe_commands = false;
  ASSERT_TRUE(settings::AppSettings::save(asking).has_value());
  // No token is handed over this time; the second start relies on the sign-in stored by the first.
  env = loopback_backend_env(fake.origin(), std::nullopt);
  env.emplace_back("SHELL", "/bin/bash");
  env.emplace_back("BASH_ENV", hook.native());
  env.emplace_back("KELMORA_AUTOMATION_PORT", "0");
  ASSERT_NO_FATAL_FAILURE(start_program(home, env, run));
  port = at::listening_port(*run);
  ASSERT_GT(port, 0) << run->log();
  type_command("cd ~/proj");
  ASSERT_TRUE(wait_for_finished_block("cd ~/proj", 60s)) << run->log();
  type_command("/agent");
  type_command(std::string(kApprovedQuery));
  for (const auto& [call_id, command] : Backend::calls("ok")) {
    // The opening quote after the colon matters: a null pending_approval would not match.
    // resolve_approval names no call, so each pass waits for its own result before looking for the
    // next approval.
    ASSERT_TRUE(
        reply_holding(*run, port, {{"cmd", "agent_state"}}, "\"pending_approval\":\"").is_object())
        << command;
    ASSERT_TRUE(
        reply_holding(*run, port, {{"cmd", "resolve_approval"}, {"approve", true}}, "\"ok\":true")
            .is_object())
        << command;
    const auto result = backend.result_for(call_id);
    ASSERT_TRUE(result.has_value()) << call_id << run->log();
    EXPECT_EQ(result->value("output", "").find(agent::tools::kUnaskedSandboxNote),
              std::string::npos)
        << *result;
  }
  // Waits on the streaming flag because kAnswer ends both turns and could match the earlier one.
  ASSERT_TRUE(reply_holding(*run, port, {{"cmd", "agent_state"}}, "\"streaming\":false").is_object());
  EXPECT_NE(backend.result_for("ok-read")->value("output", "").find(kSecret), std::string::npos);
  EXPECT_EQ(kelmora_common::read_file(proj / "planted.txt").value_or(""), "planted\n");
  // Polled because Listener counts on its own thread, possibly after the command's result was
  // posted.
  EXPECT_TRUE(poll_until([&] { return listener.connections() == 1; }, 60s));
  // The exact text, with echo's newline, shows that the hook's line arrived once and whole.
  EXPECT_EQ(listener.received(), "hello-port\n");
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::workspace
