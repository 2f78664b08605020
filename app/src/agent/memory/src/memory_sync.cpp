/*
 * Sends a conversation or the stored memories to the backend and writes the memories it returns
 * into the project's folder. extract_memories adds to what is there, while consolidate counts
 * conversations and, once enough of them and enough time have passed, replaces the set. Both read
 * the reply through parse_memories_reply and hold the project's lock while they change its
 * memories. A failed call or an unreadable reply is logged and leaves the stored memories as they
 * are.
 */
#include "kelmora/agent/memory/memory_sync.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kelmora/agent/memory/memory_store.hpp"
#include "kelmora/agent/memory/project_key.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/strict_json.hpp"

namespace kelmora::agent::memory {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kExtractLog = "kelmora::agent::memory_extractor";
constexpr std::string_view kDreamLog = "kelmora::agent::dream_consolidator";

// JSON quoting escapes control characters, so a folder name with a line break still takes one log
// line.
std::string quoted(const fs::path& path) {
  return nlohmann::json(path.string()).dump();
}

// Keeps extraction and consolidation of one project apart, across threads and
// processes: a consolidation must not delete what an extraction just saved.
class ProjectLock {
 public:
  // flock ties the lock to this one opening of the file, so two threads with a ProjectLock each
  // exclude one another just as two processes do. For the same reason a second ProjectLock for the
  // project inside a locked scope would wait for ever.
  explicit ProjectLock(const fs::path& project_dir) {
    const auto dir = project_data_dir(project_dir);
    (void)kelmora_common::create_dirs(dir);
    fd_ = ::open((dir / "memory.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      // A signal can interrupt the wait, which is then taken up again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~ProjectLock() {
    // Closing the descriptor releases the lock. A copy of the object would close it a second time,
    // hence the deleted copy operations.
    if (fd_ >= 0) ::close(fd_);
  }
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

// One bad item rejects the whole reply: consolidate deletes what the reply does not name, so a
// silently shortened list would cost memories. An empty array is a valid reply without items.
kelmora_common::Result<std::vector<MemItem>> parse_memories_reply(std::string_view text) {
  const auto value = kelmora_common::parse_json_limited(text).value_or(
      nlohmann::json(nlohmann::json::value_t::discarded));
  if (value.is_discarded()) return kelmora_common::fail("read reply", "not JSON");
  if (!value.is_object() || !value.contains("memories")) {
    return kelmora_common::fail("read reply", "missing field `memories`");
  }
  const auto& list = value["memories"];
  if (!list.is_array()) return kelmora_common::fail("read reply", "`memories` is not an array");
  std::vector<MemItem> items;
  for (const auto& item : list) {
    MemItem parsed;
    std::pair<const char*, std::string*> fields[] = {{"name", &parsed.name},
                                                     {"description", &parsed.description},
                                                     {"type", &parsed.type},
                                                     {"body", &parsed.body}};
    if (!item.is_object()) return kelmora_common::fail("read reply", "memory is not an object");
    for (auto& [key, out] : fields) {
      const auto it = item.find(key);
      // A field of the wrong type is reported as missing too.
      if (it == item.end() || !it->is_string()) {
        return kelmora_common::fail("read reply", std::string("missing field `") + key + "`");
      }
      *out = it->get<std::string>();
    }
    items.push_back(std::move(parsed));
  }
  return items;
}

namespace memory_extractor {

std::string request_body(std::string_view model_name, const std::vector<HistoryMessage>& messages) {
  Json body;
  body["messages"] = Json::array();
  for (const auto& message : messages) {
    body["messages"].push_back(Json{{"content", message.content}, {"role", message.role}});
  }
  body["model_name"] = std::string(model_name);
  // Invalid UTF-8 in a message is replaced by U+FFFD; the library's default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void extract_memories(MemoryBackend& backend, std::string_view model_name,
                      const std::vector<HistoryMessage>& messages, const fs::path& project_dir) {
  if (!backend.has_access_token()) return;
  auto reply = backend.post_json("/api/v1/agent/extract", request_body(model_name, messages),
                                 std::chrono::seconds(90));
  if (!reply) {
    kelmora_common::log_warn(kExtractLog, "[memory-extract] API call failed: {}",
                             reply.error().message());
    return;
  }
  auto items = parse_memories_reply(*reply);
  if (!items) {
    kelmora_common::log_warn(kExtractLog, "[memory-extract] parse response: {}",
                             items.error().message());
    return;
  }
  const auto folder = memory_store::memory_dir(project_dir);
  std::size_t saved = 0;
  {
    // Taken only after the reply is in, so waiting for the backend blocks nobody. One lock spans
    // all the saves, so a consolidation sees none or all of them.
    ProjectLock lock(project_dir);
    for (const auto& item : *items) {
      if (memory_store::save_memory(folder, item.name, item.description, item.type, item.body)) {
        ++saved;
      }
    }
  }
  kelmora_common::log_info(kExtractLog, "[memory-extract] saved {}/{} memories for {}", saved,
                           items->size(), quoted(project_dir));
}

}  // namespace memory_extractor

namespace dream_consolidator {
namespace {

fs::path state_path(const fs::path& project_dir) {
  return project_data_dir(project_dir) / "consolidation_state.json";
}

}  // namespace

// A missing or malformed file, or a count beyond 32 bits, reads as zeros. That stands for never
// consolidated: the time threshold is then met at once, and the fifth conversation can start the
// first run.
ConsolidationState load_state(const fs::path& project_dir) {
  auto text = kelmora_common::read_file(state_path(project_dir));
  if (!text) return {};
  const auto value = kelmora_common::parse_json_limited(*text).value_or(
      nlohmann::json(nlohmann::json::value_t::discarded));
  if (!value.is_object()) return {};
  const auto at = value.find("last_consolidated_at");
  const auto sessions = value.find("sessions_since_last");
  if (at == value.end() || sessions == value.end() || !at->is_number_unsigned() ||
      !sessions->is_number_unsigned() || sessions->get<std::uint64_t>() > UINT32_MAX) {
    return {};
  }
  return {at->get<std::uint64_t>(), sessions->get<std::uint32_t>()};
}

void save_state(const ConsolidationState& state, const fs::path& project_dir) {
  const auto path = state_path(project_dir);
  (void)kelmora_common::create_dirs(path.parent_path());
  (void)kelmora_common::write_file_atomically(
      path, "{\"last_consolidated_at\":" + std::to_string(state.last_consolidated_at) +
                ",\"sessions_since_last\":" + std::to_string(state.sessions_since_last) + "}");
}

void consolidate(MemoryBackend& backend, std::string_view model_name, const fs::path& project_dir,
                 std::uint64_t now) {
  if (!backend.has_access_token()) return;
  // Held from reading the state to the end, backend call included, so that no count is lost and no
  // extraction can save a memory between the listing and the removal.
  ProjectLock lock(project_dir);
  auto state = load_state(project_dir);
  state.sessions_since_last += 1;
  // A clock set back gives 0 here instead of a huge unsigned difference.
  const std::uint64_t elapsed =
      now > state.last_consolidated_at ? now - state.last_consolidated_at : 0;
  // Both thresholds must be met. With the last run at 1000000, a call at 1086399 only saves the
  // count, however high it is; from 1086400 on, a count of five is enough.
  if (elapsed < kMinSeconds || state.sessions_since_last < kMinSessions) {
    return save_state(state, project_dir);
  }
  const auto folder = memory_store::memory_dir(project_dir);
  const auto memories = memory_store::list_memories(folder);
  // The count is saved but not reset, so the next conversation checks again whether there are
  // enough memories.
  if (!memories || memories->size() < kMinMemories) return save_state(state, project_dir);
  kelmora_common::log_info(
      kDreamLog, "[dream] consolidating {} memories ({} sessions, {}h elapsed) for {}",
      memories->size(), state.sessions_since_last, elapsed / 3600, quoted(project_dir));
  Json body;
  body["memories"] = Json::array();
  for (const auto& m : *memories) {
    body["memories"].push_back(
        Json{{"body", m.body}, {"description", m.description}, {"name", m.name}, {"type", m.type}});
  }
  body["model_name"] = std::string(model_name);
  auto reply =
      backend.post_json("/api/v1/agent/consolidate",
                        body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                        std::chrono::seconds(120));
  if (!reply) {
    kelmora_common::log_warn(kDreamLog, "[dream] consolidation API failed: {}",
                             reply.error().message());
    // The old time and the raised count are kept, so the next conversation tries again.
    return save_state(state, project_dir);
  }
  auto items = parse_memories_reply(*reply);
  if (!items) {
    kelmora_common::log_warn(kDreamLog, "[dream] parse consolidation response: {}",
                             items.error().message());
    return save_state(state, project_dir);
  }
  // An empty set would wipe every memory; a consolidation never loses everything.
  if (items->empty()) {
    kelmora_common::log_warn(kDreamLog,
                             "[dream] consolidation returned no memories; keeping the {} we have",
                             memories->size());
    return save_state(state, project_dir);
  }
  // The new set is written first and only then are the old files it does not
  // replace removed, so a failed save never leaves the project with fewer memories.
  std::vector<std::string> kept;
  bool all_saved = true;
  for (const auto& item : *items) {
    if (auto saved =
            memory_store::save_memory(folder, item.name, item.description, item.type, item.body);
        !saved) {
      kelmora_common::log_warn(kDreamLog, "[dream] save {}: {}", item.name,
                               saved.error().message());
      all_saved = false;
      continue;
    }
    // This must be the slug save_memory names the file by, or the removal below would delete what
    // was just written.
    kept.push_back(memory_store::memory_file_slug(item.name));
  }
  // After any failed save the old files all stay, next to the new ones that were written.
  if (all_saved) memory_store::remove_memory_files_except(folder, kept);
  kelmora_common::log_info(kDreamLog, "[dream] consolidated {} → {} memories for {}",
                           memories->size(), items->size(), quoted(project_dir));
  // Time and count start afresh here, also when some saves failed.
  save_state({now, 0}, project_dir);
}

}  // namespace dream_consolidator
}  // namespace kelmora::agent::memory
