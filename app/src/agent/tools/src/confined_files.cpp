/*
 * Turns a path into an open descriptor that lies inside one of the given roots, and builds
 * reading, atomic replacement and folder creation on such descriptors. A call first goes through
 * locate, which picks the root and the remainder of the path, then through open_beneath, which
 * lets the kernel resolve that remainder without leaving the root. Where a sensitive path must be
 * refused, the test uses the path the kernel reports for the opened descriptor, so the open has to
 * come first. A read outside the roots has a separate branch that accepts only the approved path.
 */
#include "confined_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/core.h>

#include "kelmora/agent/tools/paths.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::tools::detail {

namespace fs = std::filesystem;
using kelmora_common::Error;
using kelmora_common::Result;
using kelmora_common::UniqueFd;

namespace {

constexpr const char* kOutsideRoots = "path is outside allowed roots";
constexpr const char* kSensitive = "sensitive path denied";

Error system_error(int err) {
  return Error(std::strerror(err));
}

// The path's components after `root`, or nullopt when it does not lie in it.
std::optional<fs::path> below(const fs::path& path, const fs::path& root) {
  // Compares whole components, so /ab does not lie in /a. With root /a, the path /a/b/./c gives
  // b/c and /a itself gives ".", so the result is never empty. A ".." is kept for the open to
  // judge.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    // A root written with a trailing slash ends in an empty component, which must not count as a
    // mismatch.
    if (r->empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *r) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty() && *p != ".") rest /= *p;
  }
  return rest.empty() ? fs::path(".") : rest;
}

int raw_openat2(int dir, const fs::path& rel, int flags, mode_t mode, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // Unlike openat, openat2 rejects a nonzero mode when nothing is being created.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// Without openat2, each step is opened from the one before it and no link is
// followed at all.
int open_by_steps(int dir, const fs::path& rel, int flags, mode_t mode) {
  // Works on a duplicate, so replacing current during the walk leaves the caller's root descriptor
  // open.
  UniqueFd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return -1;
  std::vector<fs::path> parts(rel.begin(), rel.end());
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == "..") {
      // EXDEV is also what openat2 reports for an escape, so open_beneath gives both the same
      // message. This walk is stricter: it refuses even a/../b, which stays inside.
      errno = EXDEV;
      return -1;
    }
    UniqueFd next(
        ::openat(current.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return -1;
    current = std::move(next);
  }
  if (parts.back() == "..") {
    errno = EXDEV;
    return -1;
  }
  return ::openat(current.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

Result<UniqueFd> open_beneath(int root_fd, const fs::path& rel, int flags, mode_t mode) {
  int fd = raw_openat2(root_fd, rel, flags, mode, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  // Only a kernel lacking openat2 leads to the stepwise walk; any other failure is final, so a
  // refused escape is not tried again by other means.
  if (fd < 0 && errno == ENOSYS) fd = open_by_steps(root_fd, rel, flags, mode);
  if (fd < 0) {
    if (errno == EXDEV) return std::unexpected(Error(kOutsideRoots));
    return std::unexpected(system_error(errno));
  }
  return UniqueFd(fd);
}

// The path the kernel gives for an open descriptor.
std::optional<fs::path> descriptor_path(int fd) {
  std::error_code ec;
  auto real = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
  if (ec) return std::nullopt;
  return real;
}

// Judges the file actually opened, after links were resolved, rather than the path as requested.
// If the kernel's path can't be read, the descriptor is refused as well.
Result<UniqueFd> refuse_sensitive(UniqueFd fd) {
  auto real = descriptor_path(fd.get());
  if (!real || is_sensitive_path(*real)) return std::unexpected(Error(kSensitive));
  return fd;
}

struct RootAndRest {
  UniqueFd root;
  fs::path rest;
};

Result<RootAndRest> locate(const std::vector<fs::path>& roots, const fs::path& path) {
  for (const auto& root : roots) {
    if (root.empty()) continue;
    // Each root is tried as written and then in resolved form, so a path spelled either way
    // matches. The first match decides: if that root can't be opened, later roots are not tried.
    for (const auto& form : {root, canonical_or_ancestor(root)}) {
      auto rest = below(path, form);
      if (!rest) continue;
      UniqueFd fd(::open(form.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (fd.get() < 0) return std::unexpected(system_error(errno));
      return RootAndRest{std::move(fd), std::move(*rest)};
    }
  }
  return std::unexpected(Error(kOutsideRoots));
}

}  // namespace

Result<UniqueFd> open_confined(const std::vector<fs::path>& roots, const fs::path& path, int flags,
                               mode_t mode) {
  auto place = locate(roots, path);
  // Approval matters only once locate has failed, and only for opens that neither write nor
  // create. O_PATH opens qualify too, since their access mode bits equal O_RDONLY.
  if (!place && (flags & O_ACCMODE) == O_RDONLY && !(flags & O_CREAT)) {
    if (auto approved = approved_outside_read()) {
      // Exactly the approved file: whatever the path names now must be that file.
      int fd = raw_openat2(AT_FDCWD, path, flags, 0, RESOLVE_NO_MAGICLINKS);
      if (fd < 0) return std::unexpected(system_error(errno));
      UniqueFd opened(fd);
      auto real = descriptor_path(opened.get());
      if (!real || *real != *approved) return std::unexpected(Error(kOutsideRoots));
      return refuse_sensitive(std::move(opened));
    }
  }
  if (!place) return std::unexpected(place.error());
  auto fd = open_beneath(place->root.get(), place->rest, flags, mode);
  if (!fd) return fd;
  return refuse_sensitive(std::move(*fd));
}

Result<ConfinedEntry> open_entry_confined(const std::vector<fs::path>& roots, const fs::path& path,
                                          EntryUse use) {
  auto place = locate(roots, path);
  if (!place) {
    auto approved = approved_outside_read();
    // An approved entry may be inspected but not changed, and it needs a last component to look up
    // in its folder.
    if (use != EntryUse::Inspect || !approved || !path.has_filename()) {
      return std::unexpected(place.error());
    }
    // Exactly the approved entry: whatever the path names now must be that one.
    int fd =
        raw_openat2(AT_FDCWD, path.parent_path(), O_PATH | O_DIRECTORY, 0, RESOLVE_NO_MAGICLINKS);
    if (fd < 0) return std::unexpected(system_error(errno));
    UniqueFd folder(fd);
    auto real = descriptor_path(folder.get());
    // Only the folder is opened and the name is appended to its real path, so a link as the last
    // component is compared as itself, not as its target.
    if (!real || *real / path.filename() != *approved) {
      return std::unexpected(Error(kOutsideRoots));
    }
    if (is_sensitive_path(*approved)) return std::unexpected(Error(kSensitive));
    return ConfinedEntry{std::move(folder), path.filename().native()};
  }
  const fs::path& rest = place->rest;
  if (rest == ".") {
    if (use != EntryUse::Inspect) return std::unexpected(Error(kOutsideRoots));
    auto root = refuse_sensitive(std::move(place->root));
    if (!root) return std::unexpected(root.error());
    // The empty name tells the caller that the descriptor is the entry itself.
    return ConfinedEntry{std::move(*root), ""};
  }
  const std::string name = rest.filename().native();
  if (name == "..") return std::unexpected(Error(kOutsideRoots));
  // For a/b the folder is a and the name b; for a plain b the folder is the root, written as ".".
  const fs::path parent = rest.has_parent_path() ? rest.parent_path() : fs::path(".");
  auto folder = open_beneath(place->root.get(), parent, O_PATH | O_DIRECTORY, 0);
  if (!folder) return std::unexpected(folder.error());
  auto real = descriptor_path(folder->get());
  if (!real || is_sensitive_path(*real / name)) return std::unexpected(Error(kSensitive));
  return ConfinedEntry{std::move(*folder), name};
}

// A stop requested by on_bytes counts as success, so a caller that must tell it from end of file
// keeps its own flag. The buffer is reused, so a view is valid only during the callback.
Result<void> read_slices(int fd, std::size_t slice,
                         const std::function<bool(std::string_view)>& on_bytes) {
  std::string buffer(slice, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (n == 0) return {};
    if (!on_bytes(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return {};
  }
}

Result<std::string> read_confined_text(const std::vector<fs::path>& roots, const fs::path& path,
                                       std::uint64_t max_bytes) {
  auto fd = open_confined(roots, path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(system_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_error(EISDIR));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return std::unexpected(
        Error(fmt::format("file is larger than {} MiB ({} bytes)", max_bytes >> 20, st.st_size)));
  }
  std::string text;
  bool too_long = false;
  auto read = read_slices(fd->get(), 1 << 20, [&](std::string_view bytes) {
    // The size from fstat is only a snapshot; this bound holds even if the file grows while being
    // read.
    if (text.size() + bytes.size() > max_bytes) {
      too_long = true;
      return false;
    }
    text.append(bytes);
    return true;
  });
  if (!read) return std::unexpected(read.error());
  if (too_long)
    return std::unexpected(Error(fmt::format("file grew past {} MiB", max_bytes >> 20)));
  // Checked on the whole text, because a slice boundary can split a multibyte character.
  if (!kelmora_common::is_valid_utf8(text)) {
    return std::unexpected(Error("stream did not contain valid UTF-8"));
  }
  return text;
}

Result<void> make_dirs_confined(const std::vector<fs::path>& roots, const fs::path& dir) {
  auto place = locate(roots, dir);
  if (!place) return std::unexpected(place.error());
  fs::path done;
  for (const auto& part : place->rest) {
    if (part == ".") continue;
    fs::path next = done / part;
    auto opened = open_beneath(place->root.get(), next, O_PATH | O_DIRECTORY, 0);
    if (!opened) {
      auto parent = open_beneath(place->root.get(), done.empty() ? fs::path(".") : done,
                                 O_PATH | O_DIRECTORY, 0);
      if (!parent) return std::unexpected(parent.error());
      // EEXIST is accepted because another process may have created the folder meanwhile; the
      // reopen below still fails if the name is not a directory beneath the root.
      if (::mkdirat(parent->get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(system_error(errno));
      }
      opened = open_beneath(place->root.get(), next, O_PATH | O_DIRECTORY, 0);
      if (!opened) return std::unexpected(opened.error());
    }
    done = std::move(next);
  }
  return {};
}

Result<void> replace_confined(const std::vector<fs::path>& roots, const fs::path& path,
                              std::string_view bytes) {
  fs::path target = path;
  // Runs at most twice: once for the given path and, if that is a link, once for the file it
  // names.
  for (int hop = 0;; ++hop) {
    auto folder = open_confined(roots, target.parent_path(), O_PATH | O_DIRECTORY);
    if (!folder) return std::unexpected(folder.error());
    const std::string name = target.filename().native();
    struct stat st {};
    mode_t mode = 0644;
    if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        // Written through to the file the link names, which must lie in the roots too.
        auto linked = open_confined(roots, target, O_PATH);
        if (!linked) return std::unexpected(linked.error());
        auto real = descriptor_path(linked->get());
        // In the stepwise walk, O_PATH with O_NOFOLLOW opens the link itself, so the second round
        // meets the same link and ends here.
        if (!real || hop > 0) return std::unexpected(Error("too many levels of symbolic links"));
        target = *real;
        continue;
      }
      if (!S_ISREG(st.st_mode)) return std::unexpected(Error("not a regular file"));
      mode = st.st_mode & 07777;
    }
    std::random_device random;
    const std::string temp = fmt::format(".{}.{:08x}.tmp", name, random());
    // O_EXCL refuses a name already taken, and mode 0600 keeps others from reading the contents
    // until the final mode is set.
    UniqueFd out(::openat(folder->get(), temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return std::unexpected(system_error(errno));
    auto fail = [&](int err) -> Result<void> {
      ::unlinkat(folder->get(), temp.c_str(), 0);
      return std::unexpected(system_error(err));
    };
    // write may accept only part of the data, so the loop continues with what is left.
    for (std::string_view rest = bytes; !rest.empty();) {
      ssize_t n = ::write(out.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Mode and data are settled before the rename, so the final name never points at a
    // half-written file.
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) return fail(errno);
    if (::renameat(folder->get(), temp.c_str(), folder->get(), name.c_str()) != 0) {
      return fail(errno);
    }
    return {};
  }
}

}  // namespace kelmora::agent::tools::detail
