// Sub-agent workers answer their tool calls through the gates of the conversation that
// spawned them, and only a few run at once.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_services.hpp"
#include "kelmora/agent/controller/workers.hpp"
#include "kelmora/agent/memory/permission_store.hpp"
#include "kelmora_common/files.hpp"

namespace kelmora::agent::controller::testing {
namespace {

using namespace std::chrono_literals;
using pipeline::PipelineEvent;
using settings::AgentAutonomySettings;
using settings::ApprovalMode;

// Copies the raw bytes of the controller's session id into the id type that tools use. A WorkerRun
// carrying these bytes is tied to this fixture's conversation; the last test changes one byte and
// the run is refused.
tools::AgentSessionId session_of(ControllerFixture& f) {
  tools::AgentSessionId id;
  id.bytes = f.controller().session_id().bytes;
  return id;
}

// A worker whose task makes the given calls in order, run on a thread of its own.
class ScriptedWorker {
 public:
  // The thread starts as the last step, when the other members are already constructed, so calls
  // may be under way before the constructor returns. The task keeps a raw `this`, so the object
  // must stay where it is until the thread is joined; `calls` is captured by value because the
  // parameter is gone by then.
  ScriptedWorker(const tools::AgentSessionId& session, std::vector<PipelineEvent> calls) {
    auto runner = make_gated_worker_runner([this, calls](const pipeline::WorkerTask& task) {
      for (const auto& call : calls) {
        // The tool runs outside the lock, because a call that needs approval can wait here a long
        // time; the mutex covers only the append.
        auto answer = task.run_tool(call);
        std::lock_guard lock(mutex_);
        answers_.push_back(answer.output);
      }
      return pipeline::WorkerResult{"all done", false};
    });
    tools::WorkerRun run{"w-1",
                         "m",
                         "subtask",
                         session,
                         std::make_shared<std::atomic<bool>>(false),
                         std::make_shared<std::atomic<bool>>(false)};
    thread_ = std::thread([this, runner, run] { report_ = runner->run(run); });
  }
  // Destroying a joinable std::thread ends the program, so a test that returns early on a failed
  // ASSERT still needs this join. After finish() the thread is no longer joinable and nothing
  // happens here.
  ~ScriptedWorker() {
    if (thread_.joinable()) thread_.join();
  }
  std::size_t answered() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }
  // May be called once only, since joining a second time throws. It blocks the test thread without
  // advancing the controller, so any approval the worker waits for has to be answered first. After
  // the join the answers can be read without the lock.
  std::vector<std::string> finish() {
    thread_.join();
    return answers_;
  }
  // Written by the worker thread without the mutex, so read it only after finish().
  const std::pair<std::string, bool>& report() const { return report_; }

 private:
  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::pair<std::string, bool> report_;
  std::thread thread_;
};

// Moves the controller's clock on until `done` holds (generous real-time deadline).
bool drive_until(ControllerFixture& f, const std::function<bool()>& done) {
  // The deadline is real time while advance() moves the controller's clock: the worker runs on a
  // real thread, so the number of steps needed is not known beforehand. A condition that already
  // holds returns true without any step.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    f.advance(100ms);
  }
  return true;
}

// The pending approval request shown for a worker, once it is there.
std::optional<ApprovalRequest> pending_request(ControllerFixture& f) {
  std::optional<ApprovalRequest> found;
  EXPECT_TRUE(drive_until(f, [&] {
    for (const auto* a : all_of<ApprovalRequest>(f.controller().blocks())) {
      // Takes a copy, so the caller can still use the action id after the answer has changed the
      // block. On a timeout the result stays empty, which is why callers assert on it.
      if (a->status == ApprovalStatus::Pending) found = *a;
    }
    return found.has_value();
  }));
  return found;
}

// A conversation in `mode` with one finished turn, as a coordinator leaves it behind
// its workers.
void finish_a_turn(ControllerFixture& f, ApprovalMode mode) {
  AgentAutonomySettings settings;
  settings.approval_mode = mode;
  f.services().set_autonomy(settings);
  f.submit("coordinate");
  f.services().turn(0).send(done());
  f.advance(60ms);
}

TEST(Workers, ToolCallsPassTheConversationsGates) {
  ControllerFixture f([] {
    std::filesystem::create_directories(memory::PermissionStore::file_path().parent_path());
    ASSERT_TRUE(kelmora_common::write_file_atomically(memory::PermissionStore::file_path(),
                                                      R"({"always_deny":["delete_file"]})"));
  });
  AgentAutonomySettings suggest;
  suggest.approval_mode = ApprovalMode::Suggest;
  suggest.auto_run_safe_commands = true;
  // Refused calls use up steps too: find, the denied delete_file and list_directory make three, so
  // the fourth call, grep, meets the limit although only two tools ran.
  suggest.max_agent_steps = 3;
  f.services().set_autonomy(suggest);
  ScriptedWorker worker(session_of(f), {tool_call("c1", "find", R"({"pattern":"*.txt"})"),
                                        tool_call("c2", "delete_file", R"({"path":"a.txt"})"),
                                        tool_call("c3", "list_directory", R"({"path":"."})"),
                                        tool_call("c4", "grep", R"({"pattern":"x"})")});
  auto answers = worker.finish();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], "ran find");
  EXPECT_EQ(answers[1], "Operation permanently denied.");
  EXPECT_EQ(answers[2], "ran list_directory");
  EXPECT_TRUE(answers[3].starts_with("Tool call refused: this task reached its step limit of 3"));
  EXPECT_EQ(f.services().executed(), (std::vector<std::string>{"find", "list_directory"}));
  // Refusals are only answers to the task; they do not mark the worker's run as failed.
  EXPECT_EQ(worker.report(), (std::pair<std::string, bool>{"all done", false}));

  // The conversation's mode in force when the call comes is the one that counts.
  f.update([](AgentController& c, auto&) { c.set_mode("Ask"); });
  // Steps are counted for each task, so this worker is judged by the mode and not by the limit the
  // first one reached.
  ScriptedWorker asking(session_of(f),
                        {tool_call("c5", "write_file", R"({"path":"b.txt","content":"x"})"),
                         tool_call("c6", "run_command", R"({"command":"ls"})")});
  answers = asking.finish();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].starts_with("Tool refused: Ask mode is read-only."));
  // A read-only command is not refused by Ask mode.
  EXPECT_EQ(answers[1], "ran run_command");
  // Two runs from the first worker plus this run_command; the refused write_file adds none.
  EXPECT_EQ(f.services().executed().size(), 3u);
  // A server's tool asks first, though Suggest mode runs it unasked otherwise.
  ScriptedWorker serving(session_of(f), {tool_call("c7", "mcp__files__write_file",
                                                   R"({"path":"b.txt","content":"x"})")});
  auto request = pending_request(f);
  ASSERT_TRUE(request);
  // Rejected without feedback, so the answer is the bare sentence; the next test shows the form
  // with feedback appended.
  f.update(
      [&](AgentController& c, auto& cx) { c.answer_approval(request->action_id, false, {}, cx); });
  EXPECT_EQ(serving.finish(), std::vector<std::string>{"Operation rejected by user."});
  EXPECT_EQ(f.services().executed().size(), 3u);
}

TEST(Workers, TheUserDecidesOnAWorkersCallInItsConversation) {
  ControllerFixture f;
  // The turn is over before the worker asks, so the Idle check below shows that a worker's
  // question does not reopen the conversation's run.
  finish_a_turn(f, ApprovalMode::Suggest);
  ScriptedWorker worker(
      session_of(f),
      {tool_call("c1", "run_command", R"({"command":"make install"})", "make install"),
       tool_call("c2", "run_command", R"({"command":"rm -rf build"})", "rm -rf build")});

  auto first = pending_request(f);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->reason, "Worker w-1 wants to run a shell command");
  EXPECT_EQ(first->command, "make install");
  // The conversation's own run is not held for it.
  EXPECT_EQ(f.controller().run_state(), RunState::Idle);
  EXPECT_TRUE(f.services().executed().empty());
  f.update(
      [&](AgentController& c, auto& cx) { c.answer_approval(first->action_id, true, {}, cx); });

  // The worker makes its second call only after the first is answered. By then the first request
  // is no longer Pending, so the search finds the new one.
  auto second = pending_request(f);
  ASSERT_TRUE(second);
  EXPECT_NE(second->action_id, first->action_id);
  f.update([&](AgentController& c, auto& cx) {
    c.answer_approval(second->action_id, false, std::string("not now"), cx);
  });
  auto answers = worker.finish();
  EXPECT_EQ(answers, (std::vector<std::string>{"ran run_command",
                                               "Operation rejected by user. Feedback: not now"}));
  EXPECT_EQ(f.services().executed(), std::vector<std::string>{"run_command"});
  // Decided requests stay among the blocks, in the order they were asked.
  std::vector<ApprovalStatus> statuses;
  for (const auto* a : all_of<ApprovalRequest>(f.controller().blocks())) {
    statuses.push_back(a->status);
  }
  EXPECT_EQ(statuses,
            (std::vector<ApprovalStatus>{ApprovalStatus::Approved, ApprovalStatus::Rejected}));
}

TEST(Workers, AlwaysAllowingAWorkersToolStopsTheQuestionsForIt) {
  ControllerFixture f;
  finish_a_turn(f, ApprovalMode::Manual);
  ScriptedWorker worker(session_of(f),
                        {tool_call("c1", "write_file", R"({"path":"a.txt","content":"1"})"),
                         tool_call("c2", "write_file", R"({"path":"b.txt","content":"2"})")});
  auto request = pending_request(f);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->reason, "Worker w-1 wants to write file");
  // One answer settles both writes: it approves c1 and records the tool as allowed, so c2 passes
  // without a request. If c2 asked again, finish() would wait for an answer nobody gives.
  f.update([&](AgentController& c, auto& cx) { c.allow_tool_always(request->action_id, cx); });
  auto answers = worker.finish();
  EXPECT_EQ(answers, (std::vector<std::string>{"ran write_file", "ran write_file"}));
  EXPECT_TRUE(f.controller().permissions().is_always_allowed("write_file"));
  auto decided = all_of<ApprovalRequest>(f.controller().blocks());
  ASSERT_EQ(decided.size(), 1u);
  EXPECT_EQ(decided[0]->status, ApprovalStatus::ApprovedAlways);
}

TEST(Workers, ClearingTheConversationRefusesTheCallsItWasAskedAbout) {
  ControllerFixture f;
  ScriptedWorker worker(session_of(f), {tool_call("c1", "run_command", R"({"command":"make"})")});
  // Waits until the question is really shown; a reset before that would have no request to drop.
  ASSERT_TRUE(pending_request(f));
  // Dropping the request must still answer the waiting call, or the worker's thread would never
  // end and finish() would hang.
  f.update([](AgentController& c, auto& cx) { c.reset_turn_state(cx); });
  auto answers = worker.finish();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].starts_with("Tool call refused: the approval request was dropped"));
  EXPECT_TRUE(f.services().executed().empty());
}

TEST(Workers, OnlyAFewRunAtOnceForAConversation) {
  ControllerFixture f;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t started = 0;
  bool release = false;
  auto runner = make_gated_worker_runner([&](const pipeline::WorkerTask&) {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    // Holds the worker's slot until the test releases it. Once `release` is true the wait returns
    // at once, which lets the later "w-after" run finish by itself.
    changed.wait(lock, [&] { return release; });
    return pipeline::WorkerResult{"ok", false};
  });
  const tools::AgentSessionId session = session_of(f);
  auto run = [session](const std::string& id) {
    return tools::WorkerRun{id,
                            "m",
                            "q",
                            session,
                            std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<bool>>(false)};
  };
  std::vector<std::thread> busy;
  for (std::size_t i = 0; i < kMaxWorkersPerConversation; ++i) {
    // `i` is copied because the loop changes it; `run` can be a reference because these threads
    // are joined before it goes out of scope.
    busy.emplace_back([&run, runner, i] { runner->run(run("w-" + std::to_string(i))); });
  }
  {
    std::unique_lock lock(mutex);
    // All slots must be taken before the extra run is tried, otherwise it could get a free one and
    // block this thread.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return started == kMaxWorkersPerConversation; }));
  }
  // Called on the test thread: a run over the limit is turned away at once with the failure flag
  // set, not queued.
  auto refused = runner->run(run("w-extra"));
  EXPECT_TRUE(refused.second);
  EXPECT_EQ(refused.first,
            "Worker failed: 4 workers of this conversation are already running; wait for one to "
            "finish before spawning another");
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  for (auto& t : busy) t.join();
  // The finished workers have given their slots back, so the same runner accepts a new run.
  EXPECT_EQ(runner->run(run("w-after")), (std::pair<std::string, bool>{"ok", false}));

  // A worker whose conversation is gone cannot be gated, so it does not run.
  tools::WorkerRun orphan = run("w-orphan");
  // XOR with 0xff flips every bit of the byte, so the id is sure to differ from the real one: 0x12
  // would become 0xed.
  orphan.session.bytes[0] = static_cast<std::uint8_t>(orphan.session.bytes[0] ^ 0xffu);
  EXPECT_TRUE(runner->run(orphan).second);
}

}  // namespace
}  // namespace kelmora::agent::controller::testing
