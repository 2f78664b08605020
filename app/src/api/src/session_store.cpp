/*
 * Loads, saves and clears the refresh token, which may come from an environment variable, a
 * credentials file, the OS keychain or an older token file. Loading tries them in that order and
 * moves a token found in the older file to the credentials file. Saving writes the file first and
 * then the keychain, whose failure is only logged. A load can be started early:
 * prefetch_refresh_token parks a future in shared state, the next load takes it, and a save or a
 * clear discards it.
 */
#include "kelmora/api/session_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "kelmora/api/keychain.hpp"
#include "kelmora/api/text.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/thread.hpp"

namespace kelmora::api {
namespace {

using kelmora_common::Error;
using kelmora_common::Result;

constexpr std::string_view kLog = "kelmora::api::session_store";

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership and leaves -1 behind, so the destructor does not close the descriptor
  // again.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The temporary file has one fixed name, so a write and its rename must never interleave
// with another save's, from any thread of the process.
std::mutex& save_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The answer of a read started ahead of its first use; taken once, dropped by a save or a
// clear so that no older token outlives a newer one.
struct Prefetch {
  std::mutex mutex;
  // Empty when no read was started or its answer has been taken or dropped. Guarded by `mutex`.
  std::optional<std::future<std::optional<LoadedRefreshToken>>> answer;
};

Prefetch& prefetch() {
  static Prefetch state;
  return state;
}

void drop_prefetch() {
  std::lock_guard lock(prefetch().mutex);
  // The future comes from a std::promise, not std::async, so destroying it does not wait for the
  // thread; a late answer is simply lost.
  prefetch().answer.reset();
}

// A missing path, an unreadable file, invalid UTF-8 and a blank file all count as no token.
// Trimming lets a file end in a newline.
std::optional<std::string> read_token_file(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  auto bytes = kelmora_common::read_file(*path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  auto token = text::trim(*bytes);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

Result<void> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked for. If 60 of 100 go through, the next round starts at
    // offset 60 with 40 left; a call interrupted by a signal is repeated from the same offset.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kelmora_common::fail_errno("write temp credentials file", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the caller renames the file, so that a crash cannot leave the final name
  // pointing at data that never reached the disk.
  if (::fsync(fd) != 0) return kelmora_common::fail_errno("write temp credentials file", errno);
  return {};
}

// The caller must hold save_mutex. The token goes to a temporary file that is then renamed over
// `path`, so a reader finds either the old content or the whole new one, and a failed write leaves
// the old file as it was.
Result<void> write_credentials_locked(const std::filesystem::path& path, std::string_view token) {
  const auto dir = path.parent_path();
  if (auto made = kelmora_common::create_dirs(dir, 0700); !made) {
    return std::unexpected(Error("create credentials dir", made.error().message()));
  }
  if (std::error_code ec; !std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(Error("create credentials dir", std::strerror(ENOTDIR)));
  }
  // The folder may predate us with a looser mode; it holds a secret now.
  ::chmod(dir.c_str(), 0700);

  auto tmp = path;
  // "credentials" becomes "credentials.tmp" in the same folder, and so normally on the same file
  // system, which rename needs.
  tmp.replace_extension("tmp");
  // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link; O_CLOEXEC keeps the
  // descriptor from programs started meanwhile.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return kelmora_common::fail_errno("write temp credentials file", errno);
  // An existing temporary file keeps its old mode through O_TRUNC.
  auto written = ::fchmod(fd.get(), 0600) == 0
                     ? write_all(fd.get(), token)
                     : kelmora_common::fail_errno("write temp credentials file", errno);
  // Closed by hand because close can report a late write error, which the destructor would ignore.
  // release comes first so that the descriptor is not closed twice.
  if (written && ::close(fd.release()) != 0) {
    written = kelmora_common::fail_errno("write temp credentials file", errno);
  }
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Kept aside because unlink may overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    return kelmora_common::fail_errno("rename credentials into place", err);
  }
  return {};
}

}  // namespace

std::optional<std::filesystem::path> credentials_path() {
  auto dir = kelmora_common::paths::roaming_dir();
  if (dir.empty()) return std::nullopt;
  return dir / "credentials";
}

std::optional<std::filesystem::path> legacy_token_path() {
  auto home = kelmora_common::paths::home_dir();
  if (home.empty()) return std::nullopt;
  return home / ".kelmora" / "token";
}

// save_mutex is not recursive, so this must not be called by a thread that already holds it.
Result<void> write_credentials_file(const std::filesystem::path& path, std::string_view token) {
  std::lock_guard lock(save_mutex());
  return write_credentials_locked(path, token);
}

namespace {

std::optional<LoadedRefreshToken> read_refresh_token() {
  if (auto env = text::env_utf8(kRefreshTokenVariable)) {
    auto token = text::trim(*env);
    // A variable that is set but blank does not count, and the search goes on with the file.
    if (!token.empty()) return LoadedRefreshToken{std::string(token), TokenSource::Environment};
  }
  const auto primary = credentials_path();
  if (auto token = read_token_file(primary)) {
    return LoadedRefreshToken{std::move(*token), TokenSource::CredentialsFile};
  }

  // A keychain error is treated like a missing entry, so a desktop without a secret service still
  // reaches the legacy file.
  if (auto secret = keychain::read(kKeychainService, kKeychainAccount);
      secret && *secret && !(*secret)->empty()) {
    return LoadedRefreshToken{std::move(**secret), TokenSource::Keychain};
  }

  const auto legacy = legacy_token_path();
  auto token = read_token_file(legacy);
  if (!token) return std::nullopt;
  if (primary) {
    // The legacy file is removed only once the new one is in place, so a failed migration keeps
    // the token on disk. The token is returned in either case.
    if (auto written = write_credentials_file(*primary, *token); written) {
      std::error_code ec;
      std::filesystem::remove(*legacy, ec);
      kelmora_common::log_info(kLog, "[auth] migrated token from {} to {}",
                               text::quoted(legacy->string()), text::quoted(primary->string()));
    } else {
      kelmora_common::log_warn(kLog, "[auth] migration failed, keeping legacy file: {}",
                               written.error().message());
    }
  }
  // The source names where this load found the token; after a successful migration the next load
  // reports the credentials file.
  return LoadedRefreshToken{std::move(*token), TokenSource::LegacyFile};
}

}  // namespace

void prefetch_refresh_token() {
  auto promise = std::make_shared<std::promise<std::optional<LoadedRefreshToken>>>();
  {
    std::lock_guard lock(prefetch().mutex);
    // A read already under way, or finished and not yet taken, is enough.
    if (prefetch().answer) return;
    prefetch().answer = promise->get_future();
  }
  // The thread holds its own share of the promise, so it can still deliver after this function has
  // returned and even after the future was dropped.
  kelmora_common::spawn_thread("token-prefetch", [promise] {
    promise->set_value(read_refresh_token());
  }).detach();
}

std::string_view token_source_name(TokenSource source) {
  switch (source) {
    case TokenSource::Environment:
      return kRefreshTokenVariable;
    case TokenSource::CredentialsFile:
      return "credentials file";
    case TokenSource::Keychain:
      return "OS keychain";
    case TokenSource::LegacyFile:
      return "legacy token file";
  }
  return "credentials file";
}

std::optional<LoadedRefreshToken> load_refresh_token_with_source() {
  std::optional<std::future<std::optional<LoadedRefreshToken>>> answer;
  {
    std::lock_guard lock(prefetch().mutex);
    // Taken out under the lock but waited for after it is released; otherwise a slow keychain
    // would hold up a save or clear that wants to drop the answer.
    answer = std::exchange(prefetch().answer, std::nullopt);
  }
  if (answer) return answer->get();
  return read_refresh_token();
}

std::optional<std::string> load_refresh_token() {
  auto loaded = load_refresh_token_with_source();
  if (!loaded) return std::nullopt;
  return std::move(loaded->token);
}

Result<void> save_refresh_token(std::string_view token) {
  drop_prefetch();
  const auto path = credentials_path();
  // Without a config folder the save fails before the keychain is tried.
  if (!path) return std::unexpected(Error("could not determine config dir"));
  if (auto written = write_credentials_file(*path, token); !written) return written;
  if (auto stored = keychain::write(kKeychainService, kKeychainAccount, token); !stored) {
    kelmora_common::log_debug(kLog, "[auth] keychain save skipped: {}", stored.error().message());
  }
  return {};
}

// Removes the token from both files and the keychain, ignoring files that are already gone. The
// environment variable is left alone, so a later load can still return a token from there.
void clear_refresh_token() {
  drop_prefetch();
  std::error_code ec;
  {
    // Keeps the removal from falling between a save's write and its rename.
    std::lock_guard lock(save_mutex());
    if (auto path = credentials_path()) std::filesystem::remove(*path, ec);
  }
  if (auto legacy = legacy_token_path()) std::filesystem::remove(*legacy, ec);
  if (auto removed = keychain::remove(kKeychainService, kKeychainAccount); !removed) {
    kelmora_common::log_debug(kLog, "[auth] keychain delete skipped: {}",
                              removed.error().message());
  }
}

}  // namespace kelmora::api
