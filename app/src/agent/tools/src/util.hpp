#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelmora/agent/tools/dispatcher.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/error.hpp"

namespace kelmora::agent::tools::detail {

inline constexpr std::string_view kLogTarget = "kelmora::agent::local_tools";

// A member that counts only with the expected JSON type.
std::optional<std::string> arg_string(const nlohmann::json& args, std::string_view key);
std::optional<std::uint64_t> arg_uint(const nlohmann::json& args, std::string_view key);
bool arg_true(const nlohmann::json& args, std::string_view key);
ToolOutcome missing_argument(std::string_view key);

// The longest prefix of at most `max` bytes that does not split a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max);
// The longest suffix of at most `max` bytes that starts on a character.
std::string_view utf8_suffix(std::string_view text, std::size_t max);
std::string_view trim(std::string_view text);
using kelmora_common::ascii_lower;
std::string unicode_lower(std::string_view text);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
std::vector<std::string_view> split_lines_lf(std::string_view text);
// The pieces between line feeds, "\r" kept; a final "\n" gives an empty last piece.
std::vector<std::string_view> split_pieces_lf(std::string_view text);
// Reads `fd` to its end line by line (a "\r" before the "\n" dropped, lines that are
// not UTF-8 skipped) until `on_line` returns false.
void read_fd_lines(int fd, const std::function<bool(std::string_view)>& on_line);
std::string path_text(const std::filesystem::path& path);
std::string errno_text(int err);
std::string error_code_text(const std::error_code& ec);
// JSON string literal of `text` (quotes, backslash escapes).
std::string json_quoted(std::string_view text);

// The largest file read whole (to edit it, say); read_file reads any size in slices.
inline constexpr std::uint64_t kMaxWholeFileBytes = std::uint64_t{64} << 20;

// A whole file read as UTF-8, opened beneath the calling session's roots; the error
// is the system's text, the size complaint or the UTF-8 complaint.
kelmora_common::Result<std::string> read_utf8_file(const std::filesystem::path& path);
// Writes through a temporary file renamed over the target, keeping the target's
// permission bits and writing through a symbolic link to the file it names; every
// folder is opened beneath the calling session's roots.
kelmora_common::Result<void> replace_file_contents(const std::filesystem::path& path,
                                                   std::string_view bytes);

// The guard over the calling session's roots: nullopt, or the refusal text. A read
// of the one file the user approved for this call passes.
enum class PathUse { Read, Write };
std::optional<std::string> guard_session_path(const std::filesystem::path& resolved,
                                              PathUse use = PathUse::Write);

std::string short_uuid();
std::string uuid_v4();

// Sleeps up to `duration`, waking early when the calling call's token is cancelled.
// Returns false when cancelled.
bool sleep_cancellable(std::chrono::milliseconds duration);

}  // namespace kelmora::agent::tools::detail
