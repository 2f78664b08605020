/*
 * Keeps secrets unreadable in a settings file by sealing them with AES-256-GCM and turning them
 * back into clear text on reading. Both directions fetch the key through one replaceable source,
 * which starts out as the key file and is shared by the process under a mutex. The sealed bytes
 * are nonce, ciphertext and tag in that order, carried as base64 behind a fixed prefix. Text
 * without the prefix passes through reading unchanged and needs no key.
 */
#include "settings/secret_box.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <mutex>
#include <vector>

#include "kelmora_common/files.hpp"
#include "kelmora_common/paths.hpp"

namespace kelmora::settings {
namespace {

using kelmora_common::Result;

// 12 bytes is the IV length EVP uses for GCM by default, so neither direction sets it; another
// size would need an extra ctrl call in both.
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

// Guards the function held by source(), not the key file.
std::mutex g_mutex;
std::function<Result<SecretKey>()>& source() {
  static std::function<Result<SecretKey>()> s = file_secret_key;
  return s;
}

Result<SecretKey> current_key() {
  std::function<Result<SecretKey>()> s;
  {
    // The lock covers only the copy. Running the source outside it keeps file access from blocking
    // others and lets a source call set_secret_key_source without deadlock.
    std::lock_guard lock(g_mutex);
    s = source();
  }
  return s();
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a terminating NUL, which lands on the string's own terminator. 28
  // bytes give 4 * (30 / 3) = 40 characters.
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
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: 40 characters
  // ending in "==" decode to 30 bytes, of which 28 are real.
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

Result<SecretKey> file_secret_key() {
  auto dir = kelmora_common::paths::local_dir();
  auto path = dir / "secret.key";
  SecretKey key{};
  if (auto existing = kelmora_common::read_file(path)) {
    // A file of the wrong size is an error and is not replaced, since a new key could not open
    // what the old one sealed.
    if (existing->size() != key.size()) {
      return kelmora_common::fail("read " + path.string(), "not a key of 32 bytes");
    }
    std::copy(existing->begin(), existing->end(), key.begin());
    return key;
  }
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return kelmora_common::fail("create secret key", "no random bytes");
  }
  if (auto r = kelmora_common::create_dirs(dir, 0700); !r) return std::unexpected(r.error());
  std::string bytes(key.begin(), key.end());
  if (auto r = kelmora_common::write_file_atomically(path, bytes, 0600); !r) {
    return std::unexpected(r.error());
  }
  return key;
}

Result<std::string> protect_secret(std::string_view secret) {
  auto key = current_key();
  if (!key) return std::unexpected(key.error().context("protect secret"));
  // One buffer takes all three parts: a 5-byte secret needs 12 + 5 + 16 = 33 bytes.
  std::vector<std::uint8_t> out(kNonce + secret.size() + kTag);
  if (RAND_bytes(out.data(), kNonce) != 1)
    return kelmora_common::fail("protect secret", "no random bytes");
  CipherCtx c;
  int len = 0;
  // The order is fixed: the tag exists only after EncryptFinal.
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
  // An empty secret seals to exactly 28 bytes. Anything shorter would make the unsigned
  // subtraction below wrap around.
  if (bytes->size() < kNonce + kTag)
    return kelmora_common::fail("read protected secret", "too short");
  auto key = current_key();
  if (!key) return std::unexpected(key.error().context("read protected secret"));
  std::size_t n = bytes->size() - kNonce - kTag;
  std::string plain(n, '\0');
  CipherCtx c;
  int len = 0;
  // The tag must be set before DecryptFinal, which checks it; until that succeeds `plain` is
  // unverified and must not be returned.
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
