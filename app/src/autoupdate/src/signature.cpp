/*
 * Checks a file against a detached Ed25519 signature with OpenSSL. verify_signed_file reads the
 * raw signature stored beside the file and passes it to verify_signature, which decodes the base64
 * public key, maps the file into memory and verifies all of it in one call. Success is an empty
 * Result; a bad key, an unreadable file and a signature that does not match each come back as an
 * Error.
 */
#include "kelmora/autoupdate/signature.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "kelmora_common/files.hpp"
#include "kelmora_common/process.hpp"

namespace kelmora::autoupdate {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Decodes base64 text to the 32 raw key bytes. Trailing newlines and spaces are dropped first, so
// a key read from a text file works.
Result<std::vector<unsigned char>> decode_key(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.size() % 4 != 0 || text.empty()) return std::unexpected(Error("malformed public key"));
  std::vector<unsigned char> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::unexpected(Error("malformed public key"));
  // EVP_DecodeBlock counts padding as decoded zero bytes. A 32-byte key is 44 characters ending in
  // one "=": the call returns 33, and taking off the padding gives 32.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  if (out.size() != kKeySize) return std::unexpected(Error("public key is not 32 bytes"));
  return out;
}

// The file's bytes, mapped rather than read so a large installer is not copied.
class MappedFile {
 public:
  static Result<MappedFile> open(const std::filesystem::path& path) {
    kelmora_common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return kelmora_common::fail_errno("open " + path.string(), errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
      return kelmora_common::fail_errno("stat " + path.string(), errno);
    MappedFile m;
    m.size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file keeps a null data pointer with size 0.
    if (m.size_ > 0) {
      void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
      if (p == MAP_FAILED) return kelmora_common::fail_errno("map " + path.string(), errno);
      m.data_ = p;
    }
    // The mapping stays valid after the descriptor closes on return.
    return m;
  }
  // Clearing the source's pointer leaves one owner, so the region is unmapped once.
  MappedFile(MappedFile&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(o.size_) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  const unsigned char* data() const { return static_cast<const unsigned char*>(data_); }
  std::size_t size() const { return size_; }

 private:
  MappedFile() = default;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

std::filesystem::path signature_path(const std::filesystem::path& file) {
  auto sig = file;
  // Appended, not substituted for the extension: "app.tar.gz" gives "app.tar.gz.sig".
  sig += ".sig";
  return sig;
}

Result<void> verify_signature(const std::filesystem::path& file, std::string_view signature,
                              std::string_view public_key) {
  auto key = decode_key(public_key);
  if (!key) return std::unexpected(key.error());
  // The signature is 64 raw bytes, not text; even one trailing newline makes it 65 and is refused.
  if (signature.size() != kSignatureSize) {
    return std::unexpected(Error("signature is not " + std::to_string(kSignatureSize) + " bytes"));
  }
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
  if (!pkey) return std::unexpected(Error("unusable public key"));
  auto mapped = MappedFile::open(file);
  if (!mapped) return std::unexpected(mapped.error());
  std::unique_ptr<EVP_MD_CTX, PkeyDeleter> ctx(EVP_MD_CTX_new());
  // A non-null address to pass for an empty file, whose mapping has none.
  static const unsigned char kEmpty = 0;
  // Ed25519 takes no separate digest, hence the null digest type, and OpenSSL verifies it only in
  // one shot over the whole message. Only a result of 1 is success: 0 and negative values both end
  // in the error below.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), mapped->size() ? mapped->data() : &kEmpty,
                       mapped->size()) != 1) {
    return std::unexpected(Error("signature does not match the release key"));
  }
  return {};
}

Result<void> verify_signed_file(const std::filesystem::path& file, std::string_view public_key) {
  auto sig = kelmora_common::read_file(signature_path(file));
  if (!sig) return std::unexpected(sig.error());
  return verify_signature(file, *sig, public_key);
}

}  // namespace kelmora::autoupdate
