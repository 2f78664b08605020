/*
 * Runs sub-agents on detached threads and expands skills into text for the model. A spawn
 * registers the worker in a process-wide table, starts its thread and waits a bounded time on a
 * channel. A result within that time is the tool's own answer; after it, the call returns a "still
 * running" text and the worker hands its summary to the session as a completion. Listing and
 * cancelling work on the same table under its mutex, and the flags are shared with the run.
 */
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/core.h>

#include "commands.hpp"
#include "handlers.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/agent/tools/services.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/log.hpp"
#include "util.hpp"

namespace kelmora::agent::tools::detail {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kDefaultWorkerModel = "claude-sonnet-4-6";
// Read once per spawn, so a change affects later spawns and not a wait already begun.
std::atomic<std::int64_t> g_worker_wait_ms{10'000};

struct WorkerEntry {
  std::string query;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<std::atomic<bool>> finished;
  // Shared with the run, so a cancel still reaches the worker after this entry is erased.
  std::shared_ptr<std::atomic<bool>> cancelled;
  AgentSessionId session;
};

struct Workers {
  std::mutex mutex;
  std::unordered_map<std::string, WorkerEntry> entries;
};

// Allocated once and not destroyed, because detached worker threads may still lock the table while
// the process shuts down.
Workers& workers() {
  static auto* w = new Workers;
  return *w;
}

// Erasing an absent id does nothing, which matters because the spawning call, the worker thread
// and a cancel may each remove the same entry.
void remove_worker(const std::string& id) {
  auto& w = workers();
  std::lock_guard lock(w.mutex);
  w.entries.erase(id);
}

void worker_body(std::shared_ptr<WorkerRunner> runner, WorkerRun run,
                 kelmora_common::Sender<std::pair<std::string, bool>> sender) {
  auto start = std::chrono::steady_clock::now();
  std::pair<std::string, bool> result;
  if (runner) {
    // The worker's own tool calls see its cancel flag, so a cancel stops its next one.
    ScopedToolCall scope(std::nullopt, CancelToken(run.cancelled));
    result = runner->run(run);
  } else {
    // A missing runner takes the same path as a failed run, so the caller still gets a summary and
    // the entry is still removed.
    result = {"Worker failed: sub-agents are not available", true};
  }
  // Set before the result is sent, so the worker is no longer listed as running once its result is
  // out.
  run.finished->store(true);
  // Whole seconds, cut off and not rounded: a run of 9,900 ms reports 9s.
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  std::string summary = fmt::format("[worker {} finished in {}s]\nTask: {}\nResult:\n{}",
                                    run.worker_id, secs, run.query, result.first);
  // A failed send means that the spawning call no longer takes the result, so it goes to the
  // session instead, with exit code 1 for a failed run and 0 otherwise. A cancel suppresses only
  // this later delivery; a call that is still waiting receives the summary.
  if (!sender.send({summary, result.second}) && !run.cancelled->load()) {
    deliver_completion(run.session,
                       {run.worker_id, "worker: " + run.query, summary, result.second ? 1 : 0});
  }
  remove_worker(run.worker_id);
}

}  // namespace

void set_worker_wait_for_testing(std::chrono::milliseconds wait) {
  g_worker_wait_ms = wait.count();
}

// Signals the worker without waiting for its thread, which ends when its runner returns. Returns
// false for an id not in the table, such as a worker that has already been removed.
bool cancel_worker(const std::string& id) {
  auto& w = workers();
  std::lock_guard lock(w.mutex);
  auto it = w.entries.find(id);
  if (it == w.entries.end()) return false;
  it->second.finished->store(true);
  it->second.cancelled->store(true);
  w.entries.erase(it);
  kelmora_common::log_info(kLogTarget, "[worker] {} cancelled by user", id);
  return true;
}

// Without a session, the running workers of all sessions are listed. The order is that of an
// unordered map, so callers can't rely on it.
std::vector<BackgroundItem> worker_items(const std::optional<AgentSessionId>& session) {
  std::vector<BackgroundItem> items;
  auto& w = workers();
  std::lock_guard lock(w.mutex);
  for (const auto& [id, entry] : w.entries) {
    if (entry.finished->load() || (session && entry.session != *session)) continue;
    std::string label = "worker: " + std::string(utf8_prefix(entry.query, 60));
    // Lengths are in bytes: a 61-byte query gets the ellipsis, a 60-byte one is shown whole.
    if (entry.query.size() > 60) label += "…";
    items.push_back(
        {id, label, std::nullopt,
         static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::steady_clock::now() - entry.started_at)
                                        .count()),
         true});
  }
  return items;
}

ToolOutcome tool_spawn_subagent(const json& args, const ToolServices& services) {
  auto query = arg_string(args, "query");
  if (!query) return missing_argument("query");
  std::string model = arg_string(args, "model_name").value_or(std::string(kDefaultWorkerModel));
  auto session = current_session();
  auto call_id = current_tool_call_id();
  // A call id "abc" gives "w-abc", which ties the worker to its tool call; without one, a random
  // id is used.
  std::string worker_id = "w-" + (call_id ? *call_id : short_uuid());
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    // Registered before the thread starts: a worker that finished at once would otherwise remove
    // nothing, and its entry would be added afterwards and stay.
    auto& w = workers();
    std::lock_guard lock(w.mutex);
    w.entries[worker_id] = {*query, std::chrono::steady_clock::now(), finished, cancelled, session};
  }
  auto [sender, receiver] = kelmora_common::make_channel<std::pair<std::string, bool>>();
  WorkerRun run{worker_id, model, *query, session, finished, cancelled};
  std::thread(worker_body, services.workers, run, std::move(sender)).detach();
  auto item = receiver.recv_for(std::chrono::milliseconds(g_worker_wait_ms.load()));
  if (item) {
    remove_worker(worker_id);
    return {item->first, item->second};
  }
  return ToolOutcome::ok(fmt::format(
      "[system] Worker {} is still running — it continues in the background. Tell the user in one "
      "short sentence what it is working on; you may spawn more workers or do other work in "
      "parallel. You will be resumed automatically with its result when it finishes. Do NOT poll.",
      worker_id));
}

ToolOutcome tool_skill(const json& args, const ToolServices& services) {
  auto name = arg_string(args, "name");
  if (!name) return missing_argument("name");
  std::string skill_args = arg_string(args, "args").value_or("");
  const auto& provider = services.skills;
  auto workdir = session_workdir(current_session());
  std::error_code ec;
  fs::path dir = workdir ? *workdir : fs::current_path(ec);
  // With neither a session folder nor a readable current directory, discovery gets an empty path.
  if (!workdir && ec) dir.clear();
  std::vector<SkillEntry> skills = provider ? provider->discover(dir) : std::vector<SkillEntry>{};
  // Handled before any lookup and in any letter case, so "List" gives the listing too.
  if (ascii_lower(*name) == "list") {
    return ToolOutcome::ok(provider ? provider->listing_text(skills) : "No skills found.");
  }
  const SkillEntry* found = nullptr;
  for (const auto& s : skills) {
    if (ascii_lower(s.name) == ascii_lower(*name)) {
      found = &s;
      break;
    }
  }
  // The second pass compares only the part after the last slash, with exact case: for
  // "team/Review", "Review" matches here and "TEAM/review" already matched above. In both passes
  // the first skill discovered wins.
  if (!found) {
    for (const auto& s : skills) {
      auto slash = s.name.rfind('/');
      if ((slash == std::string::npos ? s.name : s.name.substr(slash + 1)) == *name) {
        found = &s;
        break;
      }
    }
  }
  if (!found) {
    return ToolOutcome::error(fmt::format(
        "Skill '{}' not found. Use skill {{\"name\":\"list\"}} to see all available skills.",
        *name));
  }
  // The provider can't be null here: without one the skill list is empty and the call has already
  // returned "not found".
  auto body = provider->expand(*found, skill_args);
  if (!skill_args.empty()) {
    return ToolOutcome::ok(
        fmt::format("# Skill: {} — context: {}\n\n---\n\n{}", found->name, skill_args, body));
  }
  return ToolOutcome::ok(fmt::format(
      "# Skill: {} [{}]\n**Description:** {}\n**Trigger:** {}\n**Source:** {}\n\n---\n\n{}\n\n---\n"
      "Follow the above instructions for this task.",
      found->name, found->kind, found->description, found->trigger, path_text(found->file), body));
}

}  // namespace kelmora::agent::tools::detail
