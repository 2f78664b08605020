/*
 * Creates folders, reads and replaces whole files, and renames files out of the way, reporting
 * failures as results with the path in the text. Descriptors are held in Fd so that early returns
 * close them.
 */
#include "kelmora_common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include <fmt/chrono.h>
#include <fmt/core.h>

namespace kelmora_common {
namespace {

// Closes the descriptor on every path out of a function.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Works from the top down by recursion: for "/a/b/c" with only "/a" present it makes "b", then
// "c". Folders that already exist keep their mode.
Result<void> create_dirs(const std::filesystem::path& dir, mode_t mode) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  // The root is its own parent, which would otherwise recurse without end.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = create_dirs(dir.parent_path(), mode); !r) return r;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile; a file of that name is an error.
    if (err != EEXIST || !std::filesystem::is_directory(dir, ec)) {
      // EEXIST here means that something other than a folder has the name, which ENOTDIR tells
      // better.
      return fail_errno("create folder " + dir.string(), err == EEXIST ? ENOTDIR : err);
    }
    return {};
  }
  // mkdir is subject to the umask; the caller asked for exactly this mode.
  ::chmod(dir.c_str(), mode);
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode) {
  const std::string step = "write " + path.string();
  std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  // Built by appending: g++ 12 misreads `"." + std::string` at -O3 (stringop-overflow).
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-XXXXXX";
  // The temporary file lies in the target's own folder because rename() cannot cross file systems.
  std::string tmpl = (dir / name).string();

  Fd file;
  file.fd = ::mkstemp(tmpl.data());
  if (file.fd < 0) return fail_errno(step + ": create temporary file", errno);

  // The caller's errno arrives as a value, so unlink() cannot overwrite it before it is reported.
  auto abandon = [&](std::string_view what, int err) -> Result<void> {
    ::unlink(tmpl.c_str());
    return fail_errno(step + ": " + std::string(what), err);
  };

  // mkstemp() creates the file for its owner only, so the requested mode is set explicitly.
  if (::fchmod(file.fd, mode) != 0) return abandon("set mode", errno);
  std::size_t done = 0;
  // write() may take fewer bytes than offered; the loop goes on from where it stopped.
  while (done < bytes.size()) {
    ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write temporary file", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name on incomplete
  // contents.
  if (::fsync(file.fd) != 0) return abandon("flush temporary file", errno);
  int fd = file.fd;
  // Given up before close(), so that the destructor does not close the same number twice.
  file.fd = -1;
  if (::close(fd) != 0) return abandon("close temporary file", errno);
  if (::rename(tmpl.c_str(), path.c_str()) != 0) return abandon("rename into place", errno);

  Fd folder;
  folder.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Makes the rename itself durable. A failure here is ignored, as the new file is already in
  // place.
  if (folder.fd >= 0) ::fsync(folder.fd);
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return fail_errno("read " + path.string(), errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno("read " + path.string(), errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::filesystem::path> move_aside(const std::filesystem::path& path, std::string_view tag) {
  const std::string stamp = fmt::format(
      "{:%Y%m%dT%H%M%SZ}",
      fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
  std::error_code ec;
  std::filesystem::path aside = path;
  aside += fmt::format(".{}-{}", tag, stamp);
  // A second move within the same second finds the name taken and gets "-1", then "-2", and so on.
  for (int n = 1; std::filesystem::exists(aside, ec); ++n) {
    aside = path;
    aside += fmt::format(".{}-{}-{}", tag, stamp, n);
  }
  std::filesystem::rename(path, aside, ec);
  if (ec) return std::unexpected(Error("move " + path.string() + " aside", ec.message()));
  return aside;
}

}  // namespace kelmora_common
