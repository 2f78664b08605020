/*
 * Stores conversations as files of one JSON entry per line and rebuilds them as message history.
 * The path contains the project's key, so one conversation can have files under several keys.
 * Appending encodes a single entry and adds its line; loading decodes the files from every key and
 * merges their entries by timestamp. Rewriting replaces one file with the given messages and then
 * deletes the copies under other keys. Prompt history uses the same line writer on a file of its
 * own.
 */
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

// Accepts integers of zero or more, whether the library holds them as signed or unsigned: 5
// passes, while -1, 5.0 and "5" give nullopt.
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
    // A null pointer stands for a key missing from an object, an index past the end for an array
    // that is too short. Both read as absent, as does a value of the wrong type.
    if (i >= fields.size() || fields[i] == nullptr || !fields[i]->is_string()) return {};
    return fields[i]->get<std::string>();
  };
  auto count = [&](std::size_t i) -> std::optional<std::uint64_t> {
    if (i >= fields.size() || fields[i] == nullptr) return {};
    return count_field(*fields[i]);
  };
  // One absent field refuses the whole entry. Fields beyond those read are ignored.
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

// The order must match the indices entry_from() reads. An unknown tag gets the default pair here
// and is refused there.
std::vector<std::string_view> field_names(std::string_view tag) {
  if (tag == "compact_boundary") return {"summary", "messages_compacted", "timestamp"};
  return {"content", "timestamp"};
}

// Accepts the hyphenated form of 36 characters, the same in braces (38), 32 bare hex digits, and a
// "urn:uuid:" prefix of 9 characters before any of these. Loading depends on it before it looks
// for files, and rewriting before it deletes any.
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
  // A boundary is replayed as a user message: summary "x" becomes "[Session context: x]". Its
  // count and timestamp are not carried over.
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
        // The keys written here must stay equal to those in field_names(), or decode_entry() will
        // no longer find them.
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
  // The newline goes first, because a carriage return is at the end only once "\n" has been
  // removed.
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
      // A null keeps the position of a missing key, so later fields do not shift. The pointers
      // refer into value, which outlives the call to entry_from().
      fields.push_back(it == value->end() ? nullptr : &*it);
    }
    return entry_from(name, fields);
  }
  // The positional form of the same entry: ["user","hi",5] reads like an object with content "hi"
  // and timestamp 5.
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
  // Append mode places each write at the current end of the file, so writers do not overwrite each
  // other's lines. The close-on-exec flag keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write with O_APPEND: a reader never sees half of a line from a short buffer.
  std::size_t done = 0;
  while (done < line.size()) {
    // Continues after a short write: if 60 of 100 bytes went out, the next call starts at byte 60.
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

namespace transcript {

namespace {

std::uint64_t timestamp_of(const TranscriptEntry& entry) {
  return std::visit([](const auto& e) { return e.timestamp; }, entry);
}

// The entries of one transcript file; none when it cannot be read or holds none.
std::optional<std::vector<TranscriptEntry>> read_entries(const fs::path& path) {
  auto text = kelmora_common::read_file(path);
  // Ill-formed UTF-8 anywhere refuses the whole file, whereas a line that does not decode costs
  // just that line.
  if (!text || !kelmora_common::is_valid_utf8(*text)) return std::nullopt;
  std::vector<TranscriptEntry> entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    // A last line without a newline is still read; the remainder then becomes empty, which ends
    // the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (auto entry = decode_entry(line)) entries.push_back(std::move(*entry));
  }
  // load_conversation() takes the first and last entry of each file, so an empty list must not get
  // through.
  if (entries.empty()) return std::nullopt;
  return entries;
}

// The files of one conversation under every project's key, in the listing's order.
std::vector<fs::path> files_under_every_key(std::string_view session_id,
                                            std::string_view conversation_id) {
  const std::string name = std::string(conversation_id) + ".jsonl";
  std::vector<fs::path> files;
  std::error_code ec;
  // The error code overloads do not throw: a missing sessions directory sets ec and the loop body
  // never runs.
  for (fs::directory_iterator it(data_dir() / "sessions", ec), end; !ec && it != end;
       it.increment(ec)) {
    fs::path candidate = it->path() / std::string(session_id) / name;
    // Kept apart from ec, because a key without this conversation must not end the walk over the
    // others.
    std::error_code exists_ec;
    if (fs::is_regular_file(candidate, exists_ec)) files.push_back(std::move(candidate));
  }
  return files;
}

// The same with the one under the project's key first.
std::vector<fs::path> conversation_files(const fs::path& project_dir, std::string_view session_id,
                                         std::string_view conversation_id) {
  const fs::path own =
      session_dir(project_dir, session_id) / (std::string(conversation_id) + ".jsonl");
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_regular_file(own, ec)) files.push_back(own);
  for (auto& file : files_under_every_key(session_id, conversation_id)) {
    // The walk finds the project's own file again; keeping it twice would double its messages.
    if (file != own) files.push_back(std::move(file));
  }
  return files;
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

std::optional<StoredConversation> load_conversation(const fs::path& project_dir,
                                                    std::string_view session_id,
                                                    std::string_view conversation_id) {
  if (!is_uuid(conversation_id)) return std::nullopt;
  struct File {
    fs::path path;
    std::vector<TranscriptEntry> entries;
  };
  std::vector<File> files;
  for (auto& path : conversation_files(project_dir, session_id, conversation_id)) {
    // A file that cannot be read or holds no entry is left out, and the others still load.
    if (auto entries = read_entries(path)) files.push_back({std::move(path), std::move(*entries)});
  }
  if (files.empty()) return std::nullopt;
  // The next entries go where the pane is now when the conversation has a file there,
  // else after the newest entry.
  const fs::path own = session_dir(project_dir, session_id) / files.front().path.filename();
  StoredConversation stored;
  stored.transcript.path = files.front().path;
  // The project's own file is listed first, so the front differs from it just when that file is
  // absent or gave no entries. This choice has to come before the sort below, which changes what
  // is in front.
  if (files.front().path != own) {
    const auto newest =
        std::max_element(files.begin(), files.end(), [](const File& a, const File& b) {
          // The last entry of each file stands for its latest activity: of files ending at 100 and
          // 250, the second is continued.
          return timestamp_of(a.entries.back()) < timestamp_of(b.entries.back());
        });
    stored.transcript.path = newest->path;
  }
  // Files that begin earlier come first, so entries of one second keep their file's order.
  std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) {
    return timestamp_of(a.entries.front()) < timestamp_of(b.entries.front());
  });
  std::vector<TranscriptEntry> entries;
  for (auto& file : files) {
    for (auto& entry : file.entries) entries.push_back(std::move(entry));
  }
  // Stability settles equal seconds: with A holding 10 and 30 and B holding 20 and 30, the result
  // is A's 10, B's 20, A's 30, B's 30.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TranscriptEntry& a, const TranscriptEntry& b) {
                     return timestamp_of(a) < timestamp_of(b);
                   });
  for (const auto& entry : entries) stored.messages.push_back(to_message(entry));
  return stored;
}

void rewrite(const Transcript& transcript, std::string_view session_id,
             std::string_view conversation_id, const std::vector<HistoryMessage>& messages) {
  std::string text;
  for (const auto& m : messages) {
    // Every message gets the current time, not its original one, and any role other than
    // "assistant" is stored as a user entry. A replayed boundary therefore becomes plain user
    // text.
    text +=
        encode_entry(m.role == "assistant" ? assistant_entry(m.content) : user_entry(m.content));
  }
  std::error_code ec;
  fs::create_directories(transcript.path.parent_path(), ec);
  // The new file must be in place before anything is deleted; if writing fails, the other copies
  // stay untouched.
  if (!kelmora_common::write_file_atomically(transcript.path, text)) return;
  if (!is_uuid(conversation_id)) return;
  for (const auto& other : files_under_every_key(session_id, conversation_id)) {
    // Loading merges the files of every key, so a copy left behind would bring the replaced
    // messages back.
    if (other != transcript.path) fs::remove(other, ec);
  }
}

}  // namespace transcript

namespace prompt_history {

fs::path file_path() {
  return data_dir() / "history.jsonl";
}

void append(std::string_view query, const fs::path& cwd) {
  Json out;
  // One file serves all directories, so each line records its own. The conversion is needed
  // because a path may hold bytes that are not valid UTF-8.
  out["cwd"] = kelmora_common::utf8_lossy(cwd.native());
  out["query"] = std::string(query);
  out["timestamp"] = unix_seconds_now();
  append_line(file_path(), dump_line(out));
}

}  // namespace prompt_history
}  // namespace kelmora::agent::memory
