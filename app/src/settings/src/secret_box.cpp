#include "settings/secret_box.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kelmora_common/files.hpp"
#include "kelmora_common/paths.hpp"
#include "settings/testing/hooks.hpp"

namespace kelmora::settings {
namespace {

using kelmora_common::Result;

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

std::mutex g_mutex;
std::function<Result<SecretKey>()>& source() {
  static std::function<Result<SecretKey>()> s = file_secret_key;
  return s;
}

Result<SecretKey> current_key() {
  std::function<Result<SecretKey>()> s;
  {
    std::lock_guard lock(g_mutex);
    s = source();
  }
  return s();
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::vector<std::uint8_t>> unbase64(std::string_view text) {
  if (text.size() % 4 != 0) return kelmora_common::fail("read protected secret", "bad encoding");
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return kelmora_common::fail("read protected secret", "bad encoding");
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

void set_secret_key_source(std::function<Result<SecretKey>()> s) {
  std::lock_guard lock(g_mutex);
  source() = std::move(s);
}

namespace {

class SecretBoxFd {
 public:
  explicit SecretBoxFd(int fd) : fd_(fd) {}
  ~SecretBoxFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  SecretBoxFd(const SecretBoxFd&) = delete;
  SecretBoxFd& operator=(const SecretBoxFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The key in `path`, none when there is no such file. A file that is there but cannot be
// read, or holds anything but 32 bytes, is an error: it may hold the key every saved secret
// needs, so it is never taken as missing.
Result<std::optional<SecretKey>> read_key_file(const std::filesystem::path& path) {
  const SecretBoxFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<SecretKey>();
    return kelmora_common::fail_errno("read secret key " + path.string(), errno);
  }
  SecretKey key{};
  std::size_t got = 0;
  std::uint8_t extra = 0;
  while (true) {
    const bool in_key = got < key.size();
    const ssize_t n =
        in_key ? ::read(fd.get(), key.data() + got, key.size() - got) : ::read(fd.get(), &extra, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kelmora_common::fail_errno("read secret key " + path.string(), errno);
    if (n == 0) break;
    if (!in_key) {
      return kelmora_common::fail("read secret key " + path.string(), "not a key of 32 bytes");
    }
    got += static_cast<std::size_t>(n);
  }
  if (got != key.size()) {
    return kelmora_common::fail("read secret key " + path.string(), "not a key of 32 bytes");
  }
  return std::optional<SecretKey>(key);
}

// Puts a new key at `path` unless a key is there already: the key is written whole to a
// temporary file which is then linked under the final name, which fails when the name
// exists. So a reader never sees half a key and no key is ever replaced.
Result<void> create_key_file(const std::filesystem::path& path) {
  SecretKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return kelmora_common::fail("create secret key", "no random bytes");
  }
  std::string temp = path.string() + ".new-XXXXXX";
  const SecretBoxFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return kelmora_common::fail_errno("create secret key " + temp, errno);
  auto fail_and_remove = [&](int err) {
    ::unlink(temp.c_str());
    return kelmora_common::fail_errno("create secret key " + path.string(), err);
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail_and_remove(errno);
  std::size_t done = 0;
  while (done < key.size()) {
    const ssize_t n = ::write(fd.get(), key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail_and_remove(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail_and_remove(errno);
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_error = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_error != EEXIST) {
    return kelmora_common::fail_errno("create secret key " + path.string(), link_error);
  }
  return {};
}

}  // namespace

Result<SecretKey> file_secret_key() {
  const auto dir = kelmora_common::paths::local_dir();
  const auto path = dir / "secret.key";
  if (auto existing = read_key_file(path); !existing || *existing) {
    if (!existing) return std::unexpected(existing.error());
    return **existing;
  }
  if (auto r = kelmora_common::create_dirs(dir, 0700); !r) return std::unexpected(r.error());
  // Threads of this process, and other processes, that find no key at once all get the
  // one that was linked first: each reads back what is there after its own attempt.
  static std::mutex create_mutex;
  std::lock_guard lock(create_mutex);
  if (auto made = create_key_file(path); !made) return std::unexpected(made.error());
  auto created = read_key_file(path);
  if (!created) return std::unexpected(created.error());
  if (!*created) return kelmora_common::fail("read secret key " + path.string(), "it vanished");
  return **created;
}

Result<std::string> protect_secret(std::string_view secret) {
  auto key = current_key();
  if (!key) return std::unexpected(key.error().context("protect secret"));
  std::vector<std::uint8_t> out(kNonce + secret.size() + kTag);
  if (RAND_bytes(out.data(), kNonce) != 1)
    return kelmora_common::fail("protect secret", "no random bytes");
  CipherCtx c;
  int len = 0;
  bool ok = c.ctx &&
            EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->data(), out.data()) == 1 &&
            EVP_EncryptUpdate(c.ctx, out.data() + kNonce, &len,
                              reinterpret_cast<const unsigned char*>(secret.data()),
                              static_cast<int>(secret.size())) == 1 &&
            EVP_EncryptFinal_ex(c.ctx, out.data() + kNonce + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTag,
                                out.data() + kNonce + secret.size()) == 1;
  if (!ok) return kelmora_common::fail("protect secret", "encryption failed");
  return std::string(kProtectedPrefix) + base64(out);
}

Result<std::string> unprotect_secret(std::string_view text) {
  if (!text.starts_with(kProtectedPrefix)) return std::string(text);
  auto bytes = unbase64(text.substr(kProtectedPrefix.size()));
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() < kNonce + kTag)
    return kelmora_common::fail("read protected secret", "too short");
  auto key = current_key();
  if (!key) return std::unexpected(key.error().context("read protected secret"));
  std::size_t n = bytes->size() - kNonce - kTag;
  std::string plain(n, '\0');
  CipherCtx c;
  int len = 0;
  bool ok =
      c.ctx &&
      EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->data(), bytes->data()) == 1 &&
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                        bytes->data() + kNonce, static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, bytes->data() + kNonce + n) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  if (!ok) return kelmora_common::fail("read protected secret", "it was protected for another key");
  return plain;
}

}  // namespace kelmora::settings
