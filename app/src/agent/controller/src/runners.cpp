#include <condition_variable>
#include <mutex>

#include "kelmora/agent/tools/unasked_commands.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "state.hpp"

namespace kelmora::agent::controller {

namespace {

using namespace std::chrono_literals;

constexpr auto kCancelPoll = 1s;
// How long a stopped call gets to end before it is reported as still running.
constexpr auto kStopGrace = 2s;
// How often a waiting runner looks at its clock (manual clocks move without a wake-up).
constexpr auto kClockPoll = 50ms;

std::atomic<unsigned> g_thread_serial{0};

// Distinct names within the 15 bytes Linux keeps.
std::string thread_name(std::string_view prefix) {
  return std::string(prefix) + std::to_string(g_thread_serial.fetch_add(1) % 10000);
}

void post_and_log(AgentServices& services, const std::string& task_id, const std::string& call_id,
                  const std::string& output, bool is_error, const std::string& label,
                  FailedCalls* failures) {
  // Noted before the post: the stream reports the call's end only after it has the result.
  if (is_error && failures != nullptr) failures->note(call_id);
  auto posted = services.post_tool_result(task_id, call_id, output, is_error);
  if (!posted) {
    kelmora_common::log_warn(kLog, "{}{}: {}", label, call_id, posted.error().message());
  }
}

struct Outcome {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<tools::ToolOutcome> value;
  bool ended = false;
};

// True once the worker has ended; false when `until` passed on `clock` first.
bool wait_until(Outcome& outcome, kelmora_common::Clock& clock, Instant until) {
  std::unique_lock lock(outcome.mutex);
  for (;;) {
    if (outcome.ended) return true;
    auto now = clock.now();
    if (now >= until) return false;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
    outcome.ready.wait_for(lock, std::min<std::chrono::nanoseconds>(left, kClockPoll));
  }
}

// One admitted call: a worker runs the tool while this thread waits for it, up to the
// tool's time-out and watching the run's cancel flag, then posts the one result.
void run_tool_call(std::shared_ptr<AgentServices> services, ToolJob job) {
  auto& clock = services->clock();
  const auto timeout = tool_timeout(job.name);
  // A call of its own: stopping it must not touch the runs of other calls.
  tools::CancelToken call_token;
  auto outcome = std::make_shared<Outcome>();
  kelmora_common::spawn_thread(thread_name("agent-work-"), [services, job, call_token, outcome] {
    std::optional<tools::ToolOutcome> value;
    {
      tools::ScopedToolCall scope(job.call_id, call_token);
      std::optional<tools::ScopedOutsideReadApproval> approved;
      if (job.approved_outside_read) approved.emplace(*job.approved_outside_read);
      std::optional<tools::ScopedUnaskedCall> unasked;
      if (job.unasked) unasked.emplace();
      value = services->execute_tool(job.name, job.arguments, job.session);
    }
    {
      std::lock_guard lock(outcome->mutex);
      outcome->value = std::move(value);
      outcome->ended = true;
    }
    outcome->ready.notify_all();
  }).detach();

  // The result says what became of the call, so the model knows whether it still acts.
  constexpr const char* kGoesOn =
      " The call is still running in the background; its output will not be reported.";
  auto stop_call = [&](std::string text) {
    call_token.cancel();
    bool stopped = wait_until(*outcome, clock, clock.now() + kStopGrace);
    return tools::ToolOutcome::error(text + (stopped ? " The call was stopped." : kGoesOn));
  };

  const Instant deadline = clock.now() + timeout;
  tools::ToolOutcome result;
  for (;;) {
    auto now = clock.now();
    if (now >= deadline) {
      // A call past its time-out is answered at once and left running; only a stop ends it.
      result = tools::ToolOutcome::error(
          "Tool timed out after " + std::to_string(timeout.count()) +
          "s. Try a narrower query, a more specific path, or a different approach." + kGoesOn);
      break;
    }
    if (wait_until(*outcome, clock, std::min<Instant>(deadline, now + kCancelPoll))) {
      std::lock_guard lock(outcome->mutex);
      result = outcome->value ? *outcome->value
                              : tools::ToolOutcome::error("Tool execution failed unexpectedly.");
      break;
    }
    if (job.cancel_flag->load()) {
      result = stop_call("Tool cancelled by user.");
      break;
    }
  }
  post_and_log(*services, job.task_id, job.call_id, result.output, result.is_error,
               "[agent-stream] post_tool_result ", job.failures.get());
}

}  // namespace

void FailedCalls::note(const std::string& call_id) {
  std::lock_guard lock(mutex);
  ids.insert(call_id);
}

bool FailedCalls::take(const std::string& call_id) {
  std::lock_guard lock(mutex);
  return ids.erase(call_id) > 0;
}

std::chrono::seconds tool_timeout(std::string_view name) {
  if (name == "grep" || name == "search_files" || name == "directory_tree" ||
      name == "search_codebase") {
    return 120s;
  }
  if (name == "fetch_url" || name == "web_search") return 90s;
  if (name == "spawn_subagent") return 30s;
  return 60s;
}

void start_tool_runner(std::shared_ptr<AgentServices> services, ToolJob job) {
  kelmora_common::spawn_thread(thread_name("agent-tool-"), [services = std::move(services),
                                                            job = std::move(job)]() mutable {
    run_tool_call(std::move(services), std::move(job));
  }).detach();
}

void start_approved_runner(std::shared_ptr<AgentServices> services, ToolJob job) {
  // The user has looked at this call and let it run: it is waited for however long it
  // takes, with no time-out, but a stop of its run still ends it and what it started. It
  // runs as its call, so the edit it makes is recorded for its step and its turn's counts.
  kelmora_common::spawn_thread(thread_name("agent-appr-"), [services = std::move(services),
                                                            job = std::move(job)] {
    tools::ToolOutcome result;
    {
      tools::ScopedToolCall call(job.call_id, tools::CancelToken(job.cancel_flag));
      std::optional<tools::ScopedOutsideReadApproval> approved;
      if (job.approved_outside_read) approved.emplace(*job.approved_outside_read);
      result = services->execute_tool(job.name, job.arguments, job.session);
    }
    post_and_log(*services, job.task_id, job.call_id, result.output, result.is_error,
                 "[agent-stream] post_tool_result ", job.failures.get());
  }).detach();
}

void start_poster(std::shared_ptr<AgentServices> services, std::string task_id, std::string call_id,
                  std::string output, bool is_error, std::string log_label,
                  std::shared_ptr<FailedCalls> failures) {
  kelmora_common::spawn_thread(thread_name("agent-post-"), [services = std::move(services),
                                                            task_id = std::move(task_id),
                                                            call_id = std::move(call_id),
                                                            output = std::move(output), is_error,
                                                            log_label = std::move(log_label),
                                                            failures = std::move(failures)] {
    post_and_log(*services, task_id, call_id, output, is_error, log_label, failures.get());
  }).detach();
}

}  // namespace kelmora::agent::controller
