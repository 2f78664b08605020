/*
 * Turns a shell's program path into a kind, writes a hook script for it into a private folder, and
 * gets the shell to load it. prepare_shell_hooks runs first and returns environment entries, the
 * folder and perhaps a line to type; install_shell_hooks then types that line into the terminal.
 * zsh normally needs no typed line, because ZDOTDIR points it at start files in the same folder. A
 * HookFolder owns the folder and deletes it when destroyed, so it must outlive the shell's reading
 * of the script. Folders left by dead processes are found by the pid in their name.
 */
#include "kelmora_shell_hooks/shell_hooks.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <utility>

#include "kelmora_common/ascii.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_pty/session.hpp"
#include "kelmora_shell_hooks/quoting.hpp"
#include "zsh_start.hpp"

namespace kelmora_shell_hooks {

namespace {

constexpr std::string_view kLog = "kelmora_shell_hooks::install";
// A shell's own folder: this prefix, the pid of the program that made it, "-XXXXXX".
constexpr std::string_view kOwnedFolderPrefix = "kelmora-hooks-";

// An unset, empty or relative TMPDIR falls back to /tmp, so the result is an absolute path.
std::filesystem::path temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

using kelmora_common::UniqueFd;

// A folder that only we can use: a real directory (not a symlink), owned by us, with no
// access for group or others.
kelmora_common::Result<void> check_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat reports a symlink as a link, so the directory test below rejects it; stat would follow
  // it and check the target instead.
  if (::lstat(dir.c_str(), &st) != 0) {
    return kelmora_common::fail_errno("check hook folder " + dir.string(), errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    return kelmora_common::fail("check hook folder " + dir.string(), "not a directory");
  }
  if (st.st_uid != ::geteuid()) {
    return kelmora_common::fail("check hook folder " + dir.string(), "owned by another user");
  }
  // The mask keeps the group and other bits: mode 0750 leaves 050 and is refused, 0700 leaves 0
  // and passes.
  if ((st.st_mode & 077) != 0) {
    return kelmora_common::fail("check hook folder " + dir.string(), "open to other users");
  }
  return {};
}

// The parent must exist, since mkdir makes one level only. A folder that is already there is
// accepted, then held to the same check as a new one; wrong permissions are reported, not
// repaired.
kelmora_common::Result<std::filesystem::path> make_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return kelmora_common::fail_errno("create hook folder " + dir.string(), errno);
  }
  if (auto ok = check_private_dir(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

}  // namespace

// The result depends on the name alone; the program is not opened. "C:\Tools\PWSH.EXE" becomes
// "PWSH", then "pwsh", and gives PowerShell. "bash-5.2" loses only ".2", so "bash-5" is Unknown.
ShellKind shell_kind_from_path(std::string_view program) {
  std::string_view name = program;
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name = name.substr(slash + 1);
  }
  // The file stem: the last extension goes ("bash.exe", "fish.real"); a name that only
  // starts with a dot keeps it.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    name = name.substr(0, dot);
  }
  std::string stem = kelmora_common::ascii_lower(name);
  // Matters when another extension followed ".exe": "bash.exe.old" is "bash.exe" at this point and
  // becomes "bash".
  if (stem.size() >= 4 && stem.ends_with(".exe")) stem.resize(stem.size() - 4);
  if (stem == "zsh") return ShellKind::Zsh;
  if (stem == "bash") return ShellKind::Bash;
  if (stem == "fish") return ShellKind::Fish;
  if (stem == "pwsh" || stem == "powershell") return ShellKind::PowerShell;
  if (stem == "nu") return ShellKind::Nushell;
  return ShellKind::Unknown;
}

bool takes_line_keys(ShellKind kind) {
  return kind == ShellKind::Bash || kind == ShellKind::Zsh || kind == ShellKind::Fish;
}

// An empty name means there is no script for this kind, and write_hook_script tests for that. A
// new ShellKind needs a case here and in bootstrap_line.
std::string_view script_file_name(ShellKind kind) {
  switch (kind) {
    case ShellKind::Zsh:
      return "kelmora_hooks.zsh";
    case ShellKind::Bash:
      return "kelmora_hooks.bash";
    case ShellKind::Fish:
      return "kelmora_hooks.fish";
    case ShellKind::PowerShell:
      return "kelmora_hooks.ps1";
    case ShellKind::Nushell:
      return "kelmora_hooks.nu";
    case ShellKind::Unknown:
      break;
  }
  return {};
}

// Ownership moves with the path: the source's flag is cleared, so only one object deletes the
// folder.
HookFolder::HookFolder(HookFolder&& other) noexcept
    : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}

HookFolder& HookFolder::operator=(HookFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far is deleted before its path is overwritten; after that nothing would
    // know where it is.
    remove();
    path_ = std::move(other.path_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

HookFolder::~HookFolder() {
  remove();
}

void HookFolder::remove() {
  if (!owned_) return;
  // Cleared before the deletion, so a second call does nothing, even if the first one failed. A
  // failure is only logged, as the destructor has no caller to report to.
  owned_ = false;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) {
    kelmora_common::log_warn(kLog, "hook folder {} left behind: {}", path_.string(), ec.message());
  }
}

// An absolute XDG_RUNTIME_DIR takes priority over the temp root. If its "kelmora" folder cannot be
// made or fails the check, that is an error, with no fallback to the temp root.
kelmora_common::Result<HookFolder> hook_dir() {
  std::filesystem::path parent = temp_root();
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    auto dir = make_private_dir(std::filesystem::path(runtime) / "kelmora");
    if (!dir) return std::unexpected(dir.error());
    parent = std::move(*dir);
  }
  std::string pattern =
      (parent / fmt::format("{}{}-XXXXXX", kOwnedFolderPrefix, ::getpid())).string();
  // mkdtemp creates the folder with mode 0700 and replaces the X's in place, so afterwards
  // `pattern` holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return kelmora_common::fail_errno("create hook folder " + pattern, errno);
  }
  return HookFolder(std::move(pattern), true);
}

namespace {

std::size_t remove_stale_hook_folders_in(const std::filesystem::path& parent) {
  std::size_t removed = 0;
  std::error_code ec;
  // If the parent cannot be opened, the error_code overload yields an end iterator and the loop
  // does not run.
  for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kOwnedFolderPrefix)) continue;
    // "<pid>-XXXXXX" after the prefix.
    const std::string_view rest = std::string_view(name).substr(kOwnedFolderPrefix.size());
    const auto dash = rest.find('-');
    // For "4242-aB3xYz" the dash is at 4 and the size is 11, so 11 - 4 - 1 = 6 characters follow
    // it and the name passes.
    if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6) continue;
    pid_t pid = 0;
    const auto [end, err] = std::from_chars(rest.data(), rest.data() + dash, pid);
    // The number must fill everything up to the dash, so "12x4" is skipped, as is a value too
    // large for pid_t. Zero must not reach kill, where it means the caller's whole process group.
    if (err != std::errc() || end != rest.data() + dash || pid <= 0) continue;
    // Signal 0 delivers nothing and only tests that the process exists; EPERM means it exists
    // under another user. A reused pid therefore keeps an old folder until a later run.
    if (::kill(pid, 0) == 0 || errno == EPERM) continue;  // its process lives
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    std::error_code gone;
    // On failure remove_all returns the largest unsigned value, which is also above 0, so the
    // error code has to be checked too.
    if (std::filesystem::remove_all(entry.path(), gone) > 0 && !gone) ++removed;
  }
  return removed;
}

}  // namespace

// Looks in both places hook_dir can use, because an earlier process may have had a different
// environment. The shared folder is not created here; if it is missing or fails the check, it is
// passed over.
std::size_t remove_stale_hook_folders() {
  std::size_t removed = remove_stale_hook_folders_in(temp_root());
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    const std::filesystem::path shared = std::filesystem::path(runtime) / "kelmora";
    if (check_private_dir(shared)) removed += remove_stale_hook_folders_in(shared);
  }
  if (removed > 0) kelmora_common::log_debug(kLog, "removed {} stale hook folder(s)", removed);
  return removed;
}

namespace {

// Writes `text` as `name` in the folder `dir_fd` names: a temporary file created
// exclusively with mode 0600, then renamed into place, so a planted symlink is never
// followed.
kelmora_common::Result<void> write_private_file(int dir_fd, const std::filesystem::path& target,
                                                std::string_view text) {
  const std::string name = target.filename().string();
  // A random temporary name, created exclusively: nothing planted under it can be
  // followed or overwritten.
  const std::string temp = fmt::format(".{}.{}", name, make_session_token().substr(0, 12));
  {
    // The inner scope closes the file before the rename. O_EXCL makes the open fail if the name
    // already exists in any form.
    const UniqueFd file(
        ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      return kelmora_common::fail_errno("failed to create shell bootstrap file " + target.string(),
                                        errno);
    }
    std::size_t done = 0;
    while (done < text.size()) {
      // write may accept only part: if 4096 of 5000 bytes go out, the next round sends the
      // remaining 904 from offset 4096.
      const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A return of 0 sets no errno, so EIO stands in for it. The value is saved first because
        // unlinkat may change errno.
        const int err = n < 0 ? errno : EIO;
        ::unlinkat(dir_fd, temp.c_str(), 0);
        return kelmora_common::fail_errno("failed to write shell bootstrap file " + target.string(),
                                          err);
      }
      done += static_cast<std::size_t>(n);
    }
  }
  // Both names are relative to the same open folder, so the rename is atomic and replaces an
  // earlier file of that name; a reader sees the old text or the full new text.
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return kelmora_common::fail_errno("failed to write shell bootstrap file " + target.string(),
                                      err);
  }
  return {};
}

kelmora_common::Result<UniqueFd> open_hook_dir(const std::filesystem::path& dir,
                                               const std::filesystem::path& target) {
  // Later calls work through this descriptor, so they stay in the folder opened here even if its
  // path is renamed or replaced. `target` serves only the error message.
  UniqueFd dir_fd(::open(dir.c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_RDONLY));
  if (dir_fd.get() < 0) {
    return kelmora_common::fail_errno("failed to create shell bootstrap file " + target.string(),
                                      errno);
  }
  return dir_fd;
}

kelmora_common::Result<void> write_zsh_start_files(const std::filesystem::path& dir) {
  auto dir_fd = open_hook_dir(dir, dir / ".zshenv");
  if (!dir_fd) return std::unexpected(dir_fd.error());
  for (const auto& [name, text] : zsh_start_files()) {
    // Stops at the first failure and leaves the files already written; they go when the folder is
    // deleted.
    if (auto ok = write_private_file(dir_fd->get(), dir / name, text); !ok) return ok;
  }
  return {};
}

}  // namespace

kelmora_common::Result<std::optional<std::filesystem::path>> write_hook_script(
    ShellKind kind, const std::filesystem::path& dir, std::string_view token) {
  const std::string_view name = script_file_name(kind);
  // An unknown shell is a success without a path, which callers must tell apart from an error.
  if (name.empty()) return std::optional<std::filesystem::path>();
  const std::filesystem::path target = dir / name;
  // The token is written into shell code: only characters no shell gives a meaning to.
  if (token.empty() || token.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return kelmora_common::fail("failed to write shell bootstrap file " + target.string(),
                                "the session token is not lower-case hexadecimal");
  }
  auto dir_fd = open_hook_dir(dir, target);
  if (!dir_fd) return std::unexpected(dir_fd.error());
  if (auto ok = write_private_file(dir_fd->get(), target, script_text(kind, token, target)); !ok) {
    return std::unexpected(ok.error());
  }
  return std::optional<std::filesystem::path>(target);
}

kelmora_common::Result<std::optional<HookScript>> write_hook_script(ShellKind kind,
                                                                    std::string_view token) {
  // Returns before hook_dir, so no folder is made for an unknown shell. It also ensures `**path`
  // below holds a value, as the other kinds all have a file name.
  if (kind == ShellKind::Unknown) return std::optional<HookScript>();
  auto dir = hook_dir();
  if (!dir) return std::unexpected(dir.error().context("failed to create shell bootstrap file"));
  auto path = write_hook_script(kind, dir->path(), token);
  // Returning here destroys `dir`, which deletes the new folder.
  if (!path) return std::unexpected(path.error());
  return std::optional<HookScript>(HookScript{std::move(**path), std::move(*dir)});
}

// Must not be called with Unknown, which ends in fatal. The path is quoted by each shell's own
// rules. "builtin" bypasses a user's alias or function called source, and fish, or bash and zsh
// when so configured, keep lines with a leading space out of the history.
std::string bootstrap_line(ShellKind kind, const std::filesystem::path& path) {
  const std::string text = path.string();
  switch (kind) {
    case ShellKind::Zsh:
    case ShellKind::Bash:
      return " builtin source " + quote_posix(text);
    case ShellKind::Fish:
      return " source " + quote_fish(text);
    case ShellKind::Nushell:
      return "source " + quote_nushell(text);
    case ShellKind::PowerShell:
      // -Raw yields the script as one string; without it Invoke-Expression would get the lines one
      // by one and multi-line blocks would break.
      return " Get-Content -Raw " + quote_powershell(text) + " | Invoke-Expression";
    case ShellKind::Unknown:
      break;
  }
  kelmora_common::fatal("internal error: entered unreachable code");
}

// Sixteen random bytes become 32 lower-case hex digits, such as 0x3F to "3f", which is the
// alphabet write_hook_script demands of a token.
std::string make_session_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) kelmora_common::fatal("read random bytes for a shell session token");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> hook_environment() {
  return {{std::string(kTokenVariable), ""}, {std::string(kGuardVariable), ""}};
}

// Failures are logged, not returned: the result then has only the basic environment, no line and
// no folder, so the shell can start without hooks.
ShellHookStart prepare_shell_hooks(std::string_view program, std::string_view token) {
  ShellHookStart start;
  start.env = hook_environment();
  const ShellKind kind = shell_kind_from_path(program);
  auto script = write_hook_script(kind, token);
  if (!script) {
    kelmora_common::log_warn(kLog, "Failed to install shell hooks: {}", script.error().message());
    return start;
  }
  if (!*script) {
    kelmora_common::log_info(kLog, "Shell {} has no terminal block integration", program);
    return start;
  }
  HookScript& written = **script;
  if (kind == ShellKind::Zsh) {
    if (auto ok = write_zsh_start_files(written.folder.path()); ok) {
      // ZDOTDIR is about to be replaced, so the user's value travels under a second name; an unset
      // one is passed as an empty string.
      const char* user_zdotdir = std::getenv("ZDOTDIR");
      start.env.emplace_back("ZDOTDIR", written.folder.path().string());
      start.env.emplace_back(std::string(kZdotdirVariable), user_zdotdir ? user_zdotdir : "");
      start.folder = std::move(written.folder);
      return start;
    } else {
      // The typed line still loads the hooks, at the cost of a line in the history.
      kelmora_common::log_warn(kLog, "zsh start files not written, typing the hook line: {}",
                               ok.error().message());
    }
  }
  start.typed_line = bootstrap_line(kind, written.path);
  start.folder = std::move(written.folder);
  return start;
}

// The caller must keep the returned folder while the shell may still read from it, since
// destroying it deletes the script.
HookFolder install_shell_hooks(const kelmora_pty::PtyCommandSender& commands,
                               ShellHookStart start) {
  if (start.typed_line.empty()) return std::move(start.folder);
  // On failure `start` is destroyed on return, and the script folder with it.
  if (auto ok = commands.write(start.typed_line); !ok) {
    kelmora_common::log_warn(kLog, "Failed to write shell hook bootstrap: {}",
                             ok.error().message());
    return {};
  }
  // The carriage return acts as the Enter key. If it fails, the line may already be at the prompt
  // and could still be run, so the folder is kept.
  if (auto ok = commands.write("\r"); !ok) {
    kelmora_common::log_warn(kLog, "Failed to submit shell hook bootstrap: {}",
                             ok.error().message());
  }
  // The shell reads the script when it runs the line: the folder stays as long as it.
  return std::move(start.folder);
}

}  // namespace kelmora_shell_hooks
