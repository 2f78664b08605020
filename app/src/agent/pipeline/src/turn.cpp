/*
 * Runs one chat turn on its own thread: it builds the system prompt, has the backend compact a
 * history that nears the context window, creates the task and streams its events. start_turn
 * returns at once with the receiving end of the channel, where a create_task failure also arrives.
 * A failed compaction is only logged, and the turn goes on with the uncompacted history. The
 * failure counter and the prompt cache are reached through the request and may be absent; the
 * cache is written under its mutex.
 */
#include "kelmora/agent/pipeline/turn.hpp"

#include <nlohmann/json.hpp>

#include "kelmora/agent/pipeline/stream.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"

namespace kelmora::agent::pipeline {

namespace {

constexpr std::string_view kTurnLog = "kelmora::agent::controller";
constexpr std::uint64_t kCompactTimeoutSecs = 60;

using Json = nlohmann::json;

long long ms_since(kelmora_common::Clock& clock, kelmora_common::Clock::Instant since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since).count();
}

// Reads the whole reply or nothing: a single message without a string role and content rejects it,
// so a partly read history never replaces the real one.
std::expected<std::vector<ChatMessage>, PipelineError> read_compact_reply(const Json& reply) {
  if (!reply.is_object())
    return std::unexpected(PipelineError::parse("invalid type: expected struct CompactResp"));
  auto messages = reply.find("messages");
  if (messages == reply.end())
    return std::unexpected(PipelineError::parse("missing field `messages`"));
  if (!messages->is_array())
    return std::unexpected(
        PipelineError::parse("invalid type for `messages`: expected a sequence"));
  std::vector<ChatMessage> out;
  for (const auto& m : *messages) {
    // For a non-object, end() is just a placeholder; the is_object test comes first in the
    // condition below, so the iterators are not used.
    auto role = m.is_object() ? m.find("role") : m.end();
    auto content = m.is_object() ? m.find("content") : m.end();
    if (!m.is_object() || role == m.end() || content == m.end() || !role->is_string() ||
        !content->is_string()) {
      return std::unexpected(PipelineError::parse("invalid type: expected struct CompactMsg"));
    }
    out.push_back({role->get<std::string>(), content->get<std::string>(), {}});
  }
  return out;
}

std::expected<std::vector<ChatMessage>, PipelineError> compact(
    const BackendServices& services, const std::vector<ChatMessage>& history,
    const std::string& model, const std::string& system) {
  Json messages = Json::array();
  for (const auto& m : history) messages.push_back(Json{{"content", m.content}, {"role", m.role}});
  const Json body{{"messages", std::move(messages)}, {"model_name", model}, {"system", system}};
  auto reply = services.api().post_json("POST", "/api/v1/agent/compact", body, kCompactTimeoutSecs);
  if (!reply) return std::unexpected(PipelineError::network(reply.error().message()));
  return read_compact_reply(*reply);
}

// The summary carries no images, so the current request's images are put back on it.
void keep_current_attachments(const std::vector<ChatMessage>& original,
                              std::vector<ChatMessage>& compacted) {
  if (original.empty() || original.back().role != "user" || original.back().attachments.empty()) {
    return;
  }
  const ChatMessage& current = original.back();
  // create_task takes images from the last message only, so they must end up there. If the summary
  // still ends with the same user text, the images go onto that message; if it ends with an
  // assistant message, the whole request is appended.
  if (!compacted.empty() && compacted.back().role == "user" &&
      compacted.back().content == current.content) {
    compacted.back().attachments = current.attachments;
  } else {
    compacted.push_back(current);
  }
}

}  // namespace

// A rough count of three bytes per token over the text alone; images do not count. 540,000 bytes
// give 180,000 tokens.
std::uint64_t estimate_tokens(const std::vector<ChatMessage>& history) {
  std::uint64_t bytes = 0;
  for (const auto& m : history) bytes += m.content.size();
  return bytes / 3;
}

std::uint64_t context_window(std::string_view model) {
  return model.empty() || model.find("claude") != std::string_view::npos ? 200000 : 100000;
}

// Leaves a tenth of the window free: 200,000 gives 180,000 and 100,000 gives 90,000. An estimate
// equal to the threshold already compacts.
std::uint64_t compaction_threshold(std::uint64_t window) {
  return static_cast<std::uint64_t>(static_cast<double>(window) * 0.9);
}

void run_turn_pipeline(const Services& services, PipelineJob job) {
  auto& clock = services->time();
  TurnRequest& turn = job.request;

  std::string system = turn.build_system_prompt ? turn.build_system_prompt() : std::string();
  // The builder is done after one call; clearing it lets go of whatever it captured before the
  // network calls start.
  turn.build_system_prompt = nullptr;
  kelmora_common::log_info(kTurnLog, "[agent] system prompt ready ({}ms since query, {} chars)",
                           ms_since(clock, turn.submitted_at), system.size());
  if (turn.system_prompt_cache) {
    std::lock_guard lock(turn.system_prompt_cache->mutex);
    turn.system_prompt_cache->text = system;
  }

  std::vector<ChatMessage> history = std::move(turn.history);
  const std::uint64_t estimate = estimate_tokens(history);
  const std::uint64_t window = context_window(turn.model);
  const std::uint64_t threshold = compaction_threshold(window);
  // Without a counter the breaker stays closed and each turn may try to compact.
  const std::uint32_t failures = turn.compaction_failures ? turn.compaction_failures->load() : 0;
  if (failures >= kCompactionBreaker) {
    kelmora_common::log_info(
        kTurnLog,
        "[compact] LLM compact disabled (circuit breaker) — using local history ({} msgs)",
        history.size());
  } else if (estimate < threshold) {
    kelmora_common::log_info(kTurnLog,
                             "[compact] ~{} tokens — no LLM compact needed (threshold ~{})",
                             estimate, threshold);
  } else {
    kelmora_common::log_info(
        kTurnLog, "[compact] LLM compact: ~{} tokens ≥ threshold ~{} (90% of {}k window)", estimate,
        threshold, window / 1000);
    const auto started = clock.now();
    auto compacted = compact(*services, history, turn.model, system);
    if (compacted) {
      // A success clears the count, so it takes failures in a row to open the breaker.
      if (turn.compaction_failures) turn.compaction_failures->store(0);
      kelmora_common::log_info(kTurnLog,
                               "[compact] LLM compact: {} → {} messages, ~{} → ~{} tokens in {}ms",
                               history.size(), compacted->size(), estimate,
                               estimate_tokens(*compacted), ms_since(clock, started));
      // Must come before history is overwritten, because the images are read from the old list.
      keep_current_attachments(history, *compacted);
      history = std::move(*compacted);
    } else {
      const std::uint32_t n =
          turn.compaction_failures ? turn.compaction_failures->fetch_add(1) + 1 : 1;
      if (n >= kCompactionBreaker) {
        kelmora_common::log_warn(
            kTurnLog, "[compact] LLM compact failed {}x — disabling for this session: {}", n,
            compacted.error().message());
      } else {
        kelmora_common::log_warn(kTurnLog, "[compact] LLM compact failed ({}/{}): {}", n,
                                 kCompactionBreaker, compacted.error().message());
      }
    }
  }

  const std::string agent_mode = turn.coordinator ? "coordinator" : "";
  kelmora_common::log_info(kTurnLog, "[agent] calling create_task ({}ms since query submitted)",
                           ms_since(clock, turn.submitted_at));
  const auto create_started = clock.now();
  auto task = create_task(*services, turn.model, system, turn.query, history, agent_mode);
  if (!task) {
    kelmora_common::log_warn(kTurnLog, "[agent] create_task failed: {}", task.error().message());
    job.sender.send(PipelineMsg{std::move(task.error())});
    return;
  }
  kelmora_common::log_info(kTurnLog, "[agent] task created in {}ms, task_id={}",
                           ms_since(clock, create_started), *task);
  // Sent before streaming starts, so the receiver learns the task id ahead of the events, and
  // while this function still owns the sender that the next call takes over.
  job.sender.send(PipelineMsg{task_id_marker(*task)});
  stream_task_events(services, std::move(*task), std::move(job.sender));
}

kelmora_common::Receiver<PipelineMsg> start_turn(Services services, TurnRequest request) {
  auto [sender, receiver] = kelmora_common::make_channel<PipelineMsg>();
  auto thread = kelmora_common::spawn_thread(
      "agent-pipeline", [services = std::move(services),
                         job = PipelineJob{std::move(sender), std::move(request)}]() mutable {
        run_turn_pipeline(services, std::move(job));
      });
  thread.detach();
  // The explicit move is needed: a structured binding is not moved implicitly on return.
  return std::move(receiver);
}

}  // namespace kelmora::agent::pipeline
