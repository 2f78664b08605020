#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include <fmt/core.h>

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

std::string format_file_time(const std::optional<struct timespec>& time) {
  if (!time) return "-";
  std::tm tm{};
  time_t secs = time->tv_sec;
  if (!localtime_r(&secs, &tm)) return "-";
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Lines split at "\n" with one "\r" before it dropped; a final "\n" adds no line.
std::vector<std::string_view> numbered_lines(std::string_view text) {
  return split_lines_lf(text);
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

ToolOutcome tool_read_file(const json& args) {
  auto path_arg = arg_string(args, "path");
  if (!path_arg) return missing_argument("path");
  std::uint64_t offset = arg_uint(args, "offset").value_or(1);
  std::uint64_t limit = arg_uint(args, "limit").value_or(2000);
  auto path = resolve_tool_path(*path_arg, current_session());
  if (auto refusal = guard_session_path(path)) return ToolOutcome::error(*refusal);
  auto text = read_utf8_file(path);
  if (!text) {
    return ToolOutcome::error(
        fmt::format("Cannot open {}: {}", path_text(path), text.error().message()));
  }
  auto lines = numbered_lines(*text);
  std::size_t total = lines.size();
  std::size_t start = std::min<std::uint64_t>(offset == 0 ? 0 : offset - 1, total);
  std::size_t end = limit >= total - start ? total : start + static_cast<std::size_t>(limit);
  std::size_t width = digits(total);
  std::string out;
  for (std::size_t i = start; i < end; ++i) {
    out += fmt::format("{:>{}}\t", i + 1, width);
    out.append(lines[i]);
    out.push_back('\n');
  }
  if (end < total) {
    out += fmt::format("\n... ({} more lines, {} total. Use offset={} to read more.)", total - end,
                       total, end + 1);
  }
  session_facts::note_file_read(current_session(), path);
  return ToolOutcome::ok(std::move(out));
}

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
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) !=
      0) {
    return ToolOutcome::error(
        fmt::format("Cannot stat {}: {}", path_text(path), errno_text(errno)));
  }
  auto ts = [](const struct statx_timestamp& t) {
    return std::optional<struct timespec>(timespec{static_cast<time_t>(t.tv_sec), t.tv_nsec});
  };
  std::string type = S_ISLNK(stx.stx_mode)   ? "symlink"
                     : S_ISDIR(stx.stx_mode) ? "directory"
                                             : "file";
  bool readonly = (stx.stx_mode & 0222) == 0;
  std::string out;
  out += "path:      " + path_text(path) + "\n";
  out += "type:      " + type + "\n";
  out += fmt::format("size:      {} bytes\n", stx.stx_size);
  out += "modified:  " + format_file_time(ts(stx.stx_mtime)) + "\n";
  out += "created:   " +
         format_file_time((stx.stx_mask & STATX_BTIME) ? ts(stx.stx_btime) : std::nullopt) + "\n";
  out += "accessed:  " + format_file_time(ts(stx.stx_atime)) + "\n";
  out += std::string("readonly:  ") + (readonly ? "true" : "false") + "\n";
  return ToolOutcome::ok(std::move(out));
}

}  // namespace detail

std::vector<FileContent> read_files_guarded(const std::vector<fs::path>& roots,
                                            const std::vector<fs::path>& paths) {
  constexpr std::size_t kMaxBytes = 262'144;
  std::vector<FileContent> out;
  for (const auto& path : paths) {
    FileContent entry{path, std::nullopt, std::nullopt};
    if (auto refusal = check_guarded_path(roots, path.native())) {
      entry.skip_reason = "access denied: " + std::string(path_guard_text(*refusal));
      out.push_back(std::move(entry));
      continue;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      entry.skip_reason = "read error: " + detail::errno_text(errno);
      out.push_back(std::move(entry));
      continue;
    }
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
    ::close(fd);
    if (!failed) {
      std::string_view head(bytes.data(), std::min<std::size_t>(bytes.size(), 8192));
      if (head.find('\0') != std::string_view::npos) {
        entry.skip_reason = "binary file skipped";
      } else {
        entry.content = kelmora_common::utf8_lossy(bytes);
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace kelmora::agent::tools
