#include "kelmora/agent/memory/transcript.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kelmora/agent/memory/project_key.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::memory {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string dump_line(const Json& value) {
  // Replacing ill-formed bytes keeps a bad byte in one message from losing the line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::uint64_t> count_field(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// The fields of each variant in their order: tag, then texts and counts.
std::optional<TranscriptEntry> entry_from(std::string_view tag,
                                          const std::vector<const nlohmann::json*>& fields) {
  auto text = [&](std::size_t i) -> std::optional<std::string> {
    if (i >= fields.size() || fields[i] == nullptr || !fields[i]->is_string()) return {};
    return fields[i]->get<std::string>();
  };
  auto count = [&](std::size_t i) -> std::optional<std::uint64_t> {
    if (i >= fields.size() || fields[i] == nullptr) return {};
    return count_field(*fields[i]);
  };
  if (tag == "user" || tag == "assistant") {
    auto content = text(0);
    auto stamp = count(1);
    if (!content || !stamp) return std::nullopt;
    if (tag == "user") return UserEntry{*content, *stamp};
    return AssistantEntry{*content, *stamp};
  }
  if (tag == "compact_boundary") {
    auto summary = text(0);
    auto compacted = count(1);
    auto stamp = count(2);
    if (!summary || !compacted || !stamp) return std::nullopt;
    return CompactBoundaryEntry{*summary, *compacted, *stamp};
  }
  return std::nullopt;
}

std::vector<std::string_view> field_names(std::string_view tag) {
  if (tag == "compact_boundary") return {"summary", "messages_compacted", "timestamp"};
  return {"content", "timestamp"};
}

bool is_uuid(std::string_view stem) {
  std::string text(stem);
  if (text.starts_with("urn:uuid:")) text = text.substr(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() == 32) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c) != 0; });
  }
  uuid_t parsed;
  return text.size() == 36 && uuid_parse(text.c_str(), parsed) == 0;
}

HistoryMessage to_message(const TranscriptEntry& entry) {
  if (const auto* user = std::get_if<UserEntry>(&entry)) return {"user", user->content};
  if (const auto* reply = std::get_if<AssistantEntry>(&entry)) {
    return {"assistant", reply->content};
  }
  const auto& boundary = std::get<CompactBoundaryEntry>(entry);
  return {"user", "[Session context: " + boundary.summary + "]"};
}

}  // namespace

TranscriptEntry user_entry(std::string content) {
  return UserEntry{std::move(content), unix_seconds_now()};
}
TranscriptEntry assistant_entry(std::string content) {
  return AssistantEntry{std::move(content), unix_seconds_now()};
}
TranscriptEntry compact_boundary_entry(std::string summary, std::uint64_t messages_compacted) {
  return CompactBoundaryEntry{std::move(summary), messages_compacted, unix_seconds_now()};
}

std::string encode_entry(const TranscriptEntry& entry) {
  Json out;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, CompactBoundaryEntry>) {
          out["type"] = "compact_boundary";
          out["summary"] = e.summary;
          out["messages_compacted"] = e.messages_compacted;
        } else {
          out["type"] = std::is_same_v<T, UserEntry> ? "user" : "assistant";
          out["content"] = e.content;
        }
        out["timestamp"] = e.timestamp;
      },
      entry);
  return dump_line(out);
}

std::optional<TranscriptEntry> decode_entry(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto value = kelmora_common::parse_strict_json(line);
  if (!value) return std::nullopt;
  if (value->is_object()) {
    const auto tag = value->find("type");
    if (tag == value->end() || !tag->is_string()) return std::nullopt;
    const auto name = tag->get<std::string>();
    std::vector<const nlohmann::json*> fields;
    for (auto key : field_names(name)) {
      const auto it = value->find(std::string(key));
      fields.push_back(it == value->end() ? nullptr : &*it);
    }
    return entry_from(name, fields);
  }
  if (value->is_array() && !value->empty() && (*value)[0].is_string()) {
    std::vector<const nlohmann::json*> fields;
    for (std::size_t i = 1; i < value->size(); ++i) fields.push_back(&(*value)[i]);
    return entry_from((*value)[0].get<std::string>(), fields);
  }
  return std::nullopt;
}

void append_line(const fs::path& path, std::string_view line) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write with O_APPEND: a reader never sees half of a line from a short buffer.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

namespace transcript {

namespace {

// The messages of one transcript file; none when it cannot be read or holds none.
std::optional<std::vector<HistoryMessage>> read_messages(const fs::path& path) {
  auto text = kelmora_common::read_file(path);
  if (!text || !kelmora_common::is_valid_utf8(*text)) return std::nullopt;
  std::vector<HistoryMessage> messages;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (auto entry = decode_entry(line)) messages.push_back(to_message(*entry));
  }
  if (messages.empty()) return std::nullopt;
  return messages;
}

}  // namespace

fs::path session_dir(const fs::path& project_dir, std::string_view session_id) {
  return data_dir() / "sessions" / project_key(project_dir) / std::string(session_id);
}

Transcript create_for(const fs::path& project_dir, std::string_view session_id,
                      std::string_view conversation_id) {
  return {session_dir(project_dir, session_id) / (std::string(conversation_id) + ".jsonl")};
}

void append(const Transcript& transcript, const TranscriptEntry& entry) {
  append_line(transcript.path, encode_entry(entry));
}

std::optional<std::vector<HistoryMessage>> load_conversation_messages(
    const fs::path& project_dir, std::string_view session_id, std::string_view conversation_id) {
  if (!is_uuid(conversation_id)) return std::nullopt;
  const std::string name = std::string(conversation_id) + ".jsonl";
  if (auto messages = read_messages(session_dir(project_dir, session_id) / name)) return messages;
  // The pane may have moved since the conversation began: its transcript is then kept
  // under the key of the directory it was in.
  std::error_code ec;
  for (fs::directory_iterator it(data_dir() / "sessions", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (auto messages = read_messages(it->path() / std::string(session_id) / name)) {
      return messages;
    }
  }
  return std::nullopt;
}

}  // namespace transcript

namespace prompt_history {

fs::path file_path() {
  return data_dir() / "history.jsonl";
}

void append(std::string_view query, const fs::path& cwd) {
  Json out;
  out["cwd"] = kelmora_common::utf8_lossy(cwd.native());
  out["query"] = std::string(query);
  out["timestamp"] = unix_seconds_now();
  append_line(file_path(), dump_line(out));
}

}  // namespace prompt_history
}  // namespace kelmora::agent::memory
