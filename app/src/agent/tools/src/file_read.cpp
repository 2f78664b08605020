/*
 * Answers read requests on files: a numbered window of lines, several files at once, one entry's
 * metadata, and a bulk read against roots the caller supplies. The tool handlers resolve a path
 * against the current session and ask the path guard before they touch the disk, and they turn a
 * refusal or failure into text. The windowed read streams slices through LineWindow, whose totals
 * count only after finish. Successful reads by the two text tools are noted in the session facts,
 * which tool_write_file consults before it overwrites an existing file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include <fmt/core.h>

#include "confined_files.hpp"
#include "handlers.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/agent/tools/search.hpp"
#include "kelmora/agent/tools/session_state.hpp"
#include "kelmora_common/utf8.hpp"
#include "util.hpp"

namespace kelmora::agent::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace detail {

namespace {

// Shows local time in whole seconds. An absent time, or one localtime_r cannot convert, becomes
// "-".
std::string format_file_time(const std::optional<struct timespec>& time) {
  if (!time) return "-";
  std::tm tm{};
  time_t secs = time->tv_sec;
  if (!localtime_r(&secs, &tm)) return "-";
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::size_t digits(std::size_t n) {
  std::size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

namespace {

// What read_file keeps of a file it reads in slices: the lines of the window (each
// and all together bounded), the number of lines, and whether the end was reached.
class LineWindow {
 public:
  LineWindow(std::uint64_t start, std::uint64_t limit) : start_(start), limit_(limit) {}

  // Takes the next bytes; false once nothing more is needed.
  bool feed(std::string_view bytes) {
    scanned_ += bytes.size();
    if (!check_utf8(bytes)) return false;
    while (!bytes.empty()) {
      auto lf = bytes.find('\n');
      keep(bytes.substr(0, lf));
      if (lf == std::string_view::npos) break;
      end_line();
      bytes.remove_prefix(lf + 1);
    }
    // Past the window the lines are only counted, and only up to a point.
    return !(window_done() && scanned_ > kMaxScannedBytes);
  }

  // Counts a last line that has no line feed, so "a\nb" and "a\nb\n" both total two lines. With
  // at_end false the total covers just the lines seen so far.
  void finish(bool at_end) {
    at_end_ = at_end;
    if (open_line_) end_line();
  }

  // Carried bytes are an error only at the real end of the file; after an early stop the rest of
  // their character was simply not read.
  bool valid_utf8() const { return valid_ && (!at_end_ || carry_.empty()); }
  bool counted_all() const { return at_end_; }
  std::uint64_t total() const { return lines_; }
  std::uint64_t first() const { return start_; }
  const std::vector<std::string>& kept() const { return kept_; }

 private:
  // Applies once the window is complete, so a window that starts further into the file is still
  // reached.
  static constexpr std::uint64_t kMaxScannedBytes = std::uint64_t{256} << 20;
  static constexpr std::size_t kMaxShownBytes = std::size_t{4} << 20;

  bool in_window() const { return lines_ >= start_ && lines_ - start_ < limit_ && !window_full_; }
  // ~start_ is the most that can be added to start_ without wrapping, so a huge limit ends at
  // UINT64_MAX. With start 8 and limit 3 the window is done after 11 lines.
  bool window_done() const { return window_full_ || lines_ >= start_ + std::min(limit_, ~start_); }

  // A line may arrive in several pieces. open_line_ and last_ are kept up outside the window too,
  // since finish must count an unended last line wherever it is.
  void keep(std::string_view part) {
    if (part.empty()) return;
    open_line_ = true;
    last_ = part.back();
    if (!in_window()) return;
    if (!line_started_) {
      kept_.emplace_back();
      line_started_ = true;
    }
    auto& line = kept_.back();
    std::size_t room = kMaxShownBytes - std::min(kMaxShownBytes, shown_);
    if (part.size() > room) {
      line.append(utf8_prefix(part, room));
      line += " [line cut: the output limit was reached]";
      window_full_ = true;
      cut_ = true;
    } else {
      line.append(part);
    }
    shown_ += std::min(part.size(), room);
  }

  void end_line() {
    // The carriage return may have come in an earlier slice than the line feed, hence last_. A cut
    // line is left alone because it now ends in the notice.
    if (line_started_ && !cut_ && last_ == '\r' && !kept_.empty()) kept_.back().pop_back();
    // keep returns early on empty pieces, so an empty line gets its entry here; without it the
    // numbers of later lines would be off.
    if (!line_started_ && in_window()) kept_.emplace_back();
    ++lines_;
    open_line_ = line_started_ = cut_ = false;
    last_ = 0;
  }

  // Validates as it goes; a character split between two slices waits for the next.
  bool check_utf8(std::string_view bytes) {
    carry_.append(bytes);
    std::size_t cut = carry_.size();
    // Looks back for the lead byte of the last character. If a slice ends in E2 82, E2 calls for
    // three bytes and two are there, so both stay in carry_ and are checked with the next slice.
    for (std::size_t back = 1; back <= 3 && back <= carry_.size(); ++back) {
      auto c = static_cast<unsigned char>(carry_[carry_.size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (need > back) cut = carry_.size() - back;
      break;
    }
    valid_ = valid_ && kelmora_common::is_valid_utf8(std::string_view(carry_).substr(0, cut));
    carry_.erase(0, cut);
    return valid_;
  }

  std::uint64_t start_;
  std::uint64_t limit_;
  std::uint64_t lines_ = 0;
  std::uint64_t scanned_ = 0;
  std::size_t shown_ = 0;
  std::vector<std::string> kept_;
  std::string carry_;
  char last_ = 0;
  bool open_line_ = false;
  bool line_started_ = false;
  bool cut_ = false;
  bool window_full_ = false;
  bool valid_ = true;
  bool at_end_ = false;
};

}  // namespace

ToolOutcome tool_read_file(const json& args) {
  auto path_arg = arg_string(args, "path");
  if (!path_arg) return missing_argument("path");
  std::uint64_t offset = arg_uint(args, "offset").value_or(1);
  std::uint64_t limit = arg_uint(args, "limit").value_or(2000);
  auto path = resolve_tool_path(*path_arg, current_session());
  if (auto refusal = guard_session_path(path, PathUse::Read)) return ToolOutcome::error(*refusal);
  auto cannot_open = [&](const std::string& why) {
    return ToolOutcome::error(fmt::format("Cannot open {}: {}", path_text(path), why));
  };
  auto fd = open_confined(session_roots(current_session()), path, O_RDONLY);
  if (!fd) return cannot_open(fd.error().message());
  LineWindow window(offset == 0 ? 0 : offset - 1, limit);
  // Holds the last answer of feed. It is still true if the slices simply ran out, which is how
  // finish learns that the end was reached.
  bool more = true;
  auto read = read_slices(fd->get(), 1 << 20, [&](std::string_view bytes) {
    more = window.feed(bytes);
    return more;
  });
  if (!read) return cannot_open(read.error().message());
  window.finish(more);
  if (!window.valid_utf8()) return cannot_open("stream did not contain valid UTF-8");
  const std::uint64_t total = window.total();
  // An offset past the last line is pulled back to the total, so nothing is listed and no note
  // about more lines appears.
  const std::uint64_t start = std::min(window.first(), total);
  const std::uint64_t end = start + window.kept().size();
  std::size_t width = digits(window.counted_all() ? total : end);
  std::string out;
  for (std::size_t i = 0; i < window.kept().size(); ++i) {
    out += fmt::format("{:>{}}\t", start + i + 1, width);
    out.append(window.kept()[i]);
    out.push_back('\n');
  }
  if (!window.counted_all()) {
    out += fmt::format(
        "\n... (more lines follow; the file is too large to count them. Use offset={} to read "
        "more.)",
        end + 1);
  } else if (end < total) {
    out += fmt::format("\n... ({} more lines, {} total. Use offset={} to read more.)", total - end,
                       total, end + 1);
  }
  // Comes after the checks because tool_write_file relies on this note. Reading one window of the
  // file is enough to set it.
  session_facts::note_file_read(current_session(), path);
  return ToolOutcome::ok(std::move(out));
}

// A file that fails gets its error under its own heading and the loop goes on, so the outcome is
// ok even if no file could be read. Elements that are not strings are passed over.
ToolOutcome tool_read_multiple_files(const json& args) {
  auto it = args.is_object() ? args.find("paths") : args.end();
  if (!args.is_object() || it == args.end() || !it->is_array() || it->empty()) {
    return ToolOutcome::error("read_multiple_files: 'paths' must be a non-empty array");
  }
  std::string out;
  for (const auto& element : *it) {
    if (!element.is_string()) continue;
    auto path = resolve_tool_path(element.get<std::string>(), current_session());
    out += fmt::format("==> {} <==\n", path_text(path));
    if (auto refusal = guard_session_path(path)) {
      out += fmt::format("[error: {}]\n\n", *refusal);
      continue;
    }
    auto text = read_utf8_file(path);
    if (text) {
      out += *text;
      if (text->empty() || text->back() != '\n') out.push_back('\n');
      session_facts::note_file_read(current_session(), path);
    } else {
      out += fmt::format("[error: {}]\n", text.error().message());
    }
    out.push_back('\n');
  }
  return ToolOutcome::ok(std::move(out));
}

ToolOutcome tool_get_file_info(const json& args) {
  auto path_arg = arg_string(args, "path");
  if (!path_arg) return missing_argument("path");
  auto path = resolve_tool_path(*path_arg, current_session());
  if (auto refusal = guard_session_path(path)) return ToolOutcome::error(*refusal);
  // Looked at through its folder opened beneath the root: a component swapped for a link
  // since the check above cannot lead outside.
  auto entry = open_entry_confined(session_roots(current_session()), path, EntryUse::Inspect);
  if (!entry) {
    return ToolOutcome::error(
        fmt::format("Cannot stat {}: {}", path_text(path), entry.error().message()));
  }
  struct statx stx {};
  // A link is described as itself, not as its target. An empty name means the opened folder is the
  // entry, and AT_EMPTY_PATH makes statx report on that descriptor.
  const int flags = AT_SYMLINK_NOFOLLOW | (entry->name.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(entry->folder.get(), entry->name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME,
              &stx) != 0) {
    return ToolOutcome::error(
        fmt::format("Cannot stat {}: {}", path_text(path), errno_text(errno)));
  }
  auto ts = [](const struct statx_timestamp& t) {
    return std::optional<struct timespec>(timespec{static_cast<time_t>(t.tv_sec), t.tv_nsec});
  };
  std::string type = S_ISLNK(stx.stx_mode)   ? "symlink"
                     : S_ISDIR(stx.stx_mode) ? "directory"
                                             : "file";
  // True when no write bit is set for owner, group or others; it does not tell whether this
  // process may write.
  bool readonly = (stx.stx_mode & 0222) == 0;
  std::string out;
  out += "path:      " + path_text(path) + "\n";
  out += "type:      " + type + "\n";
  out += fmt::format("size:      {} bytes\n", stx.stx_size);
  out += "modified:  " + format_file_time(ts(stx.stx_mtime)) + "\n";
  // Not every file system records a birth time; stx_mask tells, and "-" is shown in place of a
  // zero time.
  out += "created:   " +
         format_file_time((stx.stx_mask & STATX_BTIME) ? ts(stx.stx_btime) : std::nullopt) + "\n";
  out += "accessed:  " + format_file_time(ts(stx.stx_atime)) + "\n";
  out += std::string("readonly:  ") + (readonly ? "true" : "false") + "\n";
  return ToolOutcome::ok(std::move(out));
}

}  // namespace detail

// Returns one entry per path, in the same order, with either text or a skip reason. Unlike
// tool_read_file it leaves no note in the session facts.
std::vector<FileContent> read_files_guarded(const std::vector<fs::path>& roots,
                                            const std::vector<fs::path>& paths) {
  // A longer file yields its first 262,144 bytes.
  constexpr std::size_t kMaxBytes = 262'144;
  std::vector<FileContent> out;
  for (const auto& path : paths) {
    FileContent entry{path, std::nullopt, std::nullopt};
    if (auto refusal = check_guarded_path(roots, path.native())) {
      entry.skip_reason = "access denied: " + std::string(path_guard_text(*refusal));
      out.push_back(std::move(entry));
      continue;
    }
    auto opened = detail::open_confined(roots, path, O_RDONLY);
    if (!opened) {
      entry.skip_reason = "read error: " + opened.error().message();
      out.push_back(std::move(entry));
      continue;
    }
    const int fd = opened->get();
    std::string bytes;
    bytes.reserve(65'536);
    char buf[65'536];
    bool failed = false;
    while (bytes.size() < kMaxBytes) {
      auto n = ::read(fd, buf, std::min(sizeof buf, kMaxBytes - bytes.size()));
      if (n < 0) {
        if (errno == EINTR) continue;
        entry.skip_reason = "read error: " + detail::errno_text(errno);
        failed = true;
        break;
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    if (!failed) {
      // A zero byte within the first 8192 bytes marks a file as binary; one further on does not.
      std::string_view head(bytes.data(), std::min<std::size_t>(bytes.size(), 8192));
      if (head.find('\0') != std::string_view::npos) {
        entry.skip_reason = "binary file skipped";
      } else {
        // The byte limit can fall inside a character, so a strict conversion could reject text
        // that is otherwise valid.
        entry.content = kelmora_common::utf8_lossy(bytes);
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace kelmora::agent::tools
