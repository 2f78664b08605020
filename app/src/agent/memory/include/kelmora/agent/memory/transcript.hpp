#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelmora::agent::memory {

struct UserEntry {
  std::string content;
  std::uint64_t timestamp = 0;
  friend bool operator==(const UserEntry&, const UserEntry&) = default;
};
struct AssistantEntry {
  std::string content;
  std::uint64_t timestamp = 0;
  friend bool operator==(const AssistantEntry&, const AssistantEntry&) = default;
};
// The history was shortened: `summary` stands for the removed messages.
struct CompactBoundaryEntry {
  std::string summary;
  std::uint64_t messages_compacted = 0;
  std::uint64_t timestamp = 0;
  friend bool operator==(const CompactBoundaryEntry&, const CompactBoundaryEntry&) = default;
};
using TranscriptEntry = std::variant<UserEntry, AssistantEntry, CompactBoundaryEntry>;

// Entries stamped with the current time.
TranscriptEntry user_entry(std::string content);
TranscriptEntry assistant_entry(std::string content);
TranscriptEntry compact_boundary_entry(std::string summary, std::uint64_t messages_compacted);

// One compact JSON line, "\n" included.
std::string encode_entry(const TranscriptEntry& entry);
std::optional<TranscriptEntry> decode_entry(std::string_view line);

struct Transcript {
  std::filesystem::path path;
};

// A message of the conversation history rebuilt from a transcript.
struct HistoryMessage {
  std::string role;
  std::string content;
  friend bool operator==(const HistoryMessage&, const HistoryMessage&) = default;
};

namespace transcript {

std::filesystem::path session_dir(const std::filesystem::path& project_dir,
                                  std::string_view session_id);
// The transcript of one conversation in the session folder, its file named by the
// conversation's id so a resume reads that conversation and no other; nothing appears on
// disk before the first append.
Transcript create_for(const std::filesystem::path& project_dir, std::string_view session_id,
                      std::string_view conversation_id);
// Best effort: a failure leaves the file as it was.
void append(const Transcript& transcript, const TranscriptEntry& entry);
// A conversation's stored transcript: its messages, oldest first, and the file its next
// entries go to.
struct StoredConversation {
  Transcript transcript;
  std::vector<HistoryMessage> messages;
};
// The stored transcript of one conversation, absent when there is none. It is looked for
// under the project's key first, then under every project's: a conversation that moved
// with its pane keeps one file where it began, and the files earlier versions kept per
// folder are joined in the order their entries were made.
std::optional<StoredConversation> load_conversation(const std::filesystem::path& project_dir,
                                                    std::string_view session_id,
                                                    std::string_view conversation_id);
// Makes the conversation's transcript hold exactly `messages` (a restore cut the
// conversation back): the file of `transcript` is rewritten, and the conversation's files
// under other keys go, so a later resume reads these messages and no others.
void rewrite(const Transcript& transcript, std::string_view session_id,
             std::string_view conversation_id, const std::vector<HistoryMessage>& messages);

}  // namespace transcript

namespace prompt_history {

std::filesystem::path file_path();
void append(std::string_view query, const std::filesystem::path& cwd);

}  // namespace prompt_history

// Appends one line to `path` in a single write, creating its folders; best effort.
void append_line(const std::filesystem::path& path, std::string_view line);

}  // namespace kelmora::agent::memory
