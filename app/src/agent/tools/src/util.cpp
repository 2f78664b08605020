/*
 * Holds the helpers the tools share: reading JSON arguments, cutting and splitting text, file
 * access within the session's roots, random identifiers and a sleep that can be cancelled. The
 * file helpers and the sleep take no session or token; they ask for the current one, so they must
 * run where the calling tool's context is set. The splitting and cutting functions that return
 * views point into the caller's text, which must outlive them.
 */
#include "util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/core.h>
#include <utf8proc.h>

#include "confined_files.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::tools::detail {

namespace fs = std::filesystem;

// A member of the wrong type looks the same to the caller as a missing one.
std::optional<std::string> arg_string(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> arg_uint(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A JSON value built from a signed integer is not stored as unsigned, so a non-negative one is
  // accepted here. -1 and 5.0 both give nullopt.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

// The number 1 and the string "true" count as false.
bool arg_true(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

ToolOutcome missing_argument(std::string_view key) {
  return ToolOutcome::error(fmt::format("missing required argument: {}", key));
}

// Looks at the first byte to be dropped and steps back while it is a continuation byte. For "aé"
// (61 C3 A9) and a max of 2, the cut moves from A9 to C3, leaving "a".
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Moves forward past continuation bytes, so the result may be shorter than `max`: "éa" (C3 A9 61)
// with a max of 2 gives "a".
std::string_view utf8_suffix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t start = text.size() - max;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

std::string_view trim(std::string_view text) {
  return kelmora_common::ascii_trim(text);
}

// Lowers one code point at a time. A lowered character can take a different number of bytes, so
// offsets in the result do not carry over to `text`.
std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Invalid bytes are replaced first, since the decoder below reports an error on them and the
  // loop would stop there.
  std::string valid = kelmora_common::utf8_lossy(text);
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(valid.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) break;
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  // An empty `from` would match at every position without moving on, and the loop would not end.
  if (from.empty()) return std::string(text);
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // Goes on after the match and does not look at the replacement again: "aa" to "b" turns "aaa"
    // into "ba".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// A final line feed adds no empty last line: "a\r\nb\n" gives "a" and "b", and empty text gives no
// lines.
std::vector<std::string_view> split_lines_lf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line =
        nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

// Gives one piece more than there are line feeds, so empty text yields a single empty piece.
std::vector<std::string_view> split_pieces_lf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      return lines;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

// The view given to `on_line` points into a buffer that is changed afterwards, so a callback that
// wants to keep the line must copy it.
void read_fd_lines(int fd, const std::function<bool(std::string_view)>& on_line) {
  std::string pending;
  char buf[8192];
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Checked on the whole line, so a character split between two reads is not mistaken for
    // invalid text. A skipped line returns true, which keeps the reading going.
    return !kelmora_common::is_valid_utf8(line) || on_line(line);
  };
  while (true) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    while (true) {
      auto nl = pending.find('\n', start);
      if (nl == std::string::npos) break;
      if (!emit(std::string_view(pending).substr(start, nl - start))) return;
      start = nl + 1;
    }
    // Drops the finished lines and keeps the unfinished one, to be completed by the next read.
    pending.erase(0, start);
  }
  // The last line may lack a line feed.
  if (!pending.empty()) emit(pending);
}

std::string path_text(const fs::path& path) {
  return kelmora_common::utf8_lossy(path.native());
}

std::string errno_text(int err) {
  return std::strerror(err);
}

std::string error_code_text(const std::error_code& ec) {
  return ec.message();
}

std::string json_quoted(std::string_view text) {
  // dump throws on invalid UTF-8, so the bytes are repaired first.
  return nlohmann::json(kelmora_common::utf8_lossy(text)).dump();
}

kelmora_common::Result<std::string> read_utf8_file(const fs::path& path) {
  return read_confined_text(session_roots(current_session()), path, kMaxWholeFileBytes);
}

kelmora_common::Result<void> replace_file_contents(const fs::path& path, std::string_view bytes) {
  return replace_confined(session_roots(current_session()), path, bytes);
}

std::optional<std::string> guard_session_path(const fs::path& resolved, PathUse use) {
  auto refusal = check_guarded_path(session_roots(current_session()), resolved.native());
  if (!refusal) return std::nullopt;
  // The approval lifts the refusal for lying outside the roots and no other, and it is compared
  // with the resolved path, so a link to a different file does not match.
  if (use == PathUse::Read && *refusal == PathGuardError::OutsideRoots &&
      approved_outside_read() == canonical_or_ancestor(resolved)) {
    return std::nullopt;
  }
  return fmt::format("access denied: {} ({})", path_guard_text(*refusal), path_text(resolved));
}

namespace {
// One generator per thread, so drawing numbers needs no lock.
std::mt19937_64& rng() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}
}  // namespace

std::string uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  for (auto& x : b) x = static_cast<std::uint8_t>(rng()() & 0xFF);
  // Sets the version and variant bits that mark a random UUID: 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF in the next line.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::string short_uuid() {
  return uuid_v4().substr(0, 8);
}

bool sleep_cancellable(std::chrono::milliseconds duration) {
  auto token = current_cancel_token();
  auto deadline = std::chrono::steady_clock::now() + duration;
  while (true) {
    // Checked before the deadline, so a token that is already cancelled gives false even for a
    // zero duration.
    if (token.cancelled()) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    // Sleeps in slices of at most 20 ms, which bounds how long a cancellation waits to be noticed;
    // the last slice is cut to the time left.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(20)));
  }
}

}  // namespace kelmora::agent::tools::detail

namespace kelmora::agent::tools {

AgentSessionId AgentSessionId::random() {
  AgentSessionId id;
  for (auto& x : id.bytes) x = static_cast<std::uint8_t>(detail::rng()() & 0xFF);
  return id;
}

// Mixes in each byte by XOR and then multiplies, so the order of the bytes matters; the unsigned
// product wraps round by design.
std::size_t AgentSessionIdHash::operator()(const AgentSessionId& id) const noexcept {
  std::size_t h = 1469598103934665603ull;
  for (auto b : id.bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace kelmora::agent::tools
