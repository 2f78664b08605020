#include "kelmora/git_status/repo_status.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>

#include "kelmora/git_status/git.hpp"
#include "kelmora/git_status/text.hpp"

namespace kelmora::git_status {
namespace {

// By default git prints every byte above 0x7F of a path as an octal escape, so
// "café.txt" would show (and be staged again) as "caf\303\251.txt".
constexpr std::string_view kRawPaths = "core.quotePath=false";

// Lines between newlines, one carriage return before a newline dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    if (last) end = text.size();
    auto line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The digits right after `key` in `text`, when present and within 32 bits.
std::optional<std::uint32_t> count_after(std::string_view text, std::string_view key) {
  auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + key.size());
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(rest[i] - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string_view strip_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

// "…/" and the last two components for folders four or more deep.
std::string dir_label(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  auto parent = path.substr(0, slash);
  if (parent.empty()) return {};
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    auto end = parent.find('/', start);
    pieces.push_back(parent.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (pieces.size() < 4) return std::string(parent);
  return "\u2026/" + std::string(pieces[pieces.size() - 2]) + "/" + std::string(pieces.back());
}

// Only "/" separates: a backslash is an ordinary character in a Linux file name.
std::string last_component(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::string(path);
  return std::string(name);
}

}  // namespace

GitRepoStatus parse_porcelain_status(std::string_view text) {
  GitRepoStatus c;
  for (auto line : split_lines(text)) {
    if (line.size() < 2) continue;
    if (line.starts_with("##")) {
      auto bracket = line.find('[');
      if (bracket == std::string_view::npos) continue;
      auto info = line.substr(bracket);
      if (auto n = count_after(info, "ahead ")) c.ahead = *n;
      if (auto n = count_after(info, "behind ")) c.behind = *n;
      continue;
    }
    if (line.size() < 4) continue;
    if (line.starts_with("??")) {
      ++c.untracked;
      continue;
    }
    char x = line[0], y = line[1];
    if (x != ' ' && x != '?') {
      auto path = strip_quotes(trim(line.substr(3)));
      if (auto arrow = path.find(" -> "); arrow != std::string_view::npos) {
        path = strip_quotes(path.substr(arrow + 4));
      }
      c.staged_paths.emplace_back(path);
      ++c.staged;
    }
    ++c.changed;
    if (y != ' ' && y != '?') ++c.unstaged;
  }
  return c;
}

NumstatResult parse_numstat(std::string_view text) {
  NumstatResult r;
  for (auto line : split_lines(text)) {
    auto tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) continue;
    auto tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    auto added = parse_u32(trim(line.substr(0, tab1)));
    if (!added) continue;  // binary files show "-"
    auto removed = parse_u32(trim(line.substr(tab1 + 1, tab2 - tab1 - 1)));
    if (!removed) continue;
    auto path = trim(line.substr(tab2 + 1));
    GitFileStat stat{last_component(path), dir_label(path), std::string(path), *added, *removed};
    r.added += stat.added;
    r.removed += stat.removed;
    r.files.push_back(std::move(stat));
  }
  return r;
}

NumstatResult load_numstat(const std::filesystem::path& dir,
                           const std::array<std::string, 3>& args) {
  auto run = run_git_command(
      {kelmora_common::GitUse::Look, dir, {args.begin(), args.end()}, {std::string(kRawPaths)}});
  if (!run || !run->success()) return {};
  return parse_numstat(utf8_lossy(run->out));
}

namespace {

// The lines of a new file, read up to a bound: a file larger than that counts the lines
// of what was read.
std::uint32_t line_count(const std::filesystem::path& path) {
  constexpr std::size_t kCountedBytes = 1 << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  // Read a piece at a time: a status load may count many new files.
  char piece[65536];
  std::size_t read = 0;
  std::uint32_t lines = 0;
  char last = '\n';
  while (read < kCountedBytes && in) {
    in.read(piece, static_cast<std::streamsize>(std::min(sizeof piece, kCountedBytes - read)));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    lines += static_cast<std::uint32_t>(std::count(piece, piece + got, '\n'));
    last = piece[got - 1];
    read += got;
  }
  if (last != '\n') ++lines;
  return lines;
}

std::vector<GitFileStat> load_new_files(const std::filesystem::path& dir) {
  std::vector<GitFileStat> files;
  // Listed from the top of the work tree: from a subfolder git lists only what lies below.
  const auto root = repo_root(dir);
  if (!root) return files;
  auto run = run_git_command({kelmora_common::GitUse::Look,
                              *root,
                              {"ls-files", "--others", "--exclude-standard", "-z"},
                              {std::string(kRawPaths)}});
  if (!run || !run->success()) return files;
  std::string_view listed(run->out);
  while (!listed.empty() && files.size() < kNewFilesListed) {
    const auto end = listed.find('\0');
    const std::string_view raw = listed.substr(0, end);
    listed = end == std::string_view::npos ? std::string_view{} : listed.substr(end + 1);
    if (raw.empty()) continue;
    // The file is read under the name git printed, byte for byte; it is shown as text.
    const std::string path = utf8_lossy(raw);
    files.push_back({last_component(path), dir_label(path), path,
                     line_count(*root / std::filesystem::path(std::string(raw))), 0});
  }
  return files;
}

}  // namespace

std::optional<GitRepoStatus> load_repo_status(const std::filesystem::path& dir) {
  auto branch = run_git_process(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (branch && !branch->success()) {
    // Before the first commit HEAD names a branch that does not exist yet, which
    // rev-parse refuses; symbolic-ref still tells its name.
    branch = run_git_process(dir, {"symbolic-ref", "--short", "HEAD"});
  }
  if (!branch || !branch->success()) return std::nullopt;
  auto porcelain = run_git_command({kelmora_common::GitUse::Look,
                                    dir,
                                    {"status", "--porcelain", "--branch", "-unormal"},
                                    {std::string(kRawPaths)}});
  if (!porcelain || !porcelain->success()) return std::nullopt;

  GitRepoStatus s = parse_porcelain_status(utf8_lossy(porcelain->out));
  auto numstat = load_numstat(dir, {"diff", "--numstat", "HEAD"});
  if (numstat.added == 0 && numstat.removed == 0 && numstat.files.empty()) {
    // Without commits there is no HEAD to diff against; the index still has rows.
    numstat = load_numstat(dir, {"diff", "--numstat", "--cached"});
  }
  s.branch = trimmed_lossy(branch->out);
  s.files = std::move(numstat.files);
  s.added = numstat.added;
  s.removed = numstat.removed;
  if (s.untracked > 0) s.new_files = load_new_files(dir);
  return s;
}

}  // namespace kelmora::git_status
