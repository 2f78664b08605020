/*
 * Downloads an installer into a folder named after its version and leaves a marker that the next
 * start acts on. Bytes stream into a ".part" file, which takes its final name once the length
 * check is past; the detached signature is then fetched and checked against it. Marker and
 * signature file are what apply_pending_update later reads back from disk. Failures come back as
 * an Error whose message mostly starts with the failing step.
 */
#include "kelmora/autoupdate/download.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "http.hpp"
#include "kelmora/autoupdate/records.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"

namespace kelmora::autoupdate {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {

constexpr std::string_view kDownloadLog = "kelmora::autoupdate";
constexpr std::chrono::seconds kDownloadTimeout{600};
constexpr std::chrono::seconds kSignatureTimeout{30};
// A raw Ed25519 signature is 64 bytes, so this limit leaves ample room while keeping the in-memory
// response small.
constexpr std::size_t kSignatureLimit = 4096;

std::unexpected<Error> failure(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

// Drops the result of fclose, which suits the early returns; the success path closes the file by
// hand because it needs that result.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Fetches the detached signature next to the installer and checks the installer
// with it; on a mismatch both files go, so the next pass starts clean.
Result<void> fetch_and_verify_signature(const UpdateSettings& settings, const std::string& url,
                                        const std::filesystem::path& installer) {
  // For ".../setup.run" this asks for ".../setup.run.sig". If the fetch or the write below fails,
  // the installer stays, so a later call may reuse it and repeat only the signature step.
  auto sig = http_get_text(
      {.url = url + ".sig", .timeout = kSignatureTimeout, .ca_file = settings.ca_file},
      kSignatureLimit);
  if (!sig) return failure("download signature: " + sig.error().error.message());
  const auto sig_path = signature_path(installer);
  // The signature is stored because verify_signed_file reads it from this path at the next start;
  // the check below uses the copy in memory.
  if (auto w = kelmora_common::write_file_atomically(sig_path, *sig); !w) {
    return failure("write signature: " + w.error().message());
  }
  if (auto ok = verify_signature(installer, *sig, settings.public_key); !ok) {
    remove_quietly(installer);
    remove_quietly(sig_path);
    return failure("verify " + installer.string() + ": " + ok.error().message());
  }
  return {};
}

}  // namespace

std::filesystem::path updates_dir() {
  return kelmora_common::paths::local_dir() / "updates";
}

Result<std::filesystem::path> download_update(const UpdateSettings& settings,
                                              const std::string& url, const std::string& version) {
  // Both end up as path components: neither may climb out of the updates folder.
  if (!is_plain_version(version)) return failure("unsafe version text: " + version);
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole url becomes the name.
  // A url ending in a slash gives an empty name, which is refused.
  const std::string file_name = url.substr(url.rfind('/') + 1);
  if (file_name.empty() || file_name == "." || file_name == "..") {
    return failure("unsafe installer name in url: " + url);
  }

  const auto folder = settings.updates_dir / version;
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return failure("create " + folder.string() + ": " + made.message());
  const auto installer = folder / file_name;
  // "setup.run" becomes "setup.part" in the same folder, so the later rename stays within one file
  // system.
  auto partial = installer;
  partial.replace_extension("part");

  std::unique_ptr<std::FILE, FileCloser> out;
  std::optional<std::uint64_t> expected;
  // Carries an fopen failure out of on_head, whose return value can only say Stop or Continue.
  std::optional<Error> open_error;
  auto on_head = [&](const HttpHead& head) {
    expected = head.content_length;
    std::error_code ec;
    // Reuse needs an announced length equal to the size on disk; with no length the installer is
    // always fetched again. Size says nothing about content, so a reused file still goes through
    // the signature check.
    if (expected && std::filesystem::exists(installer, ec) &&
        std::filesystem::file_size(installer, ec) == *expected && !ec) {
      kelmora_common::log_info(kDownloadLog, "[autoupdate] reusing already-downloaded {}",
                               installer.string());
      return BodyAction::Stop;
    }
    // Mode "wb" empties a leftover partial file: downloads restart from the first byte and are not
    // resumed.
    out.reset(std::fopen(partial.c_str(), "wb"));
    if (!out) {
      open_error = Error::from_errno("create tmp", errno);
      return BodyAction::Stop;
    }
    return BodyAction::Continue;
  };
  auto on_chunk = [&](std::string_view chunk) -> Result<void> {
    if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size()) {
      return std::unexpected(Error(std::strerror(errno)));
    }
    return {};
  };
  auto outcome = http_stream({.url = url, .timeout = kDownloadTimeout, .ca_file = settings.ca_file},
                             on_head, on_chunk);
  // Must come before the `stopped` test: on_head also returns Stop when the file can't be opened,
  // and that would otherwise pass for a reused installer.
  if (open_error) return std::unexpected(*open_error);
  if (!outcome) {
    const char* prefix = outcome.error().stage == HttpError::Stage::Body ? "write: " : "download: ";
    return failure(prefix + outcome.error().error.message());
  }
  if (outcome->stopped) {
    if (auto ok = fetch_and_verify_signature(settings, url, installer); !ok) {
      return std::unexpected(ok.error());
    }
    return installer;
  }
  // Closing flushes buffered bytes, so a full disk may show up only here. release() gives up
  // ownership first, or the unique_ptr would close the file a second time.
  if (std::fclose(out.release()) != 0)
    return failure(std::string("write: ") + std::strerror(errno));

  std::error_code ec;
  auto size = std::filesystem::file_size(partial, ec);
  // With 1000 bytes announced and 900 on disk, the partial file is removed and the call fails. The
  // check is skipped when no length was announced.
  if (expected && !ec && size != *expected) {
    remove_quietly(partial);
    return failure("truncated download: " + std::to_string(size) + " of " +
                   std::to_string(*expected) + " bytes");
  }
  std::filesystem::rename(partial, installer, ec);
  if (ec) return failure("finalize download: " + ec.message());
  if (auto ok = fetch_and_verify_signature(settings, url, installer); !ok) {
    return std::unexpected(ok.error());
  }
  return installer;
}

Result<void> write_pending_update(const std::filesystem::path& updates_dir,
                                  const std::filesystem::path& installer,
                                  const std::string& version) {
  auto text = serialize_pending({version, installer.string()});
  if (!text) return std::unexpected(text.error());
  // The marker is written before any folder is removed, so a failed write returns with the older
  // downloads still there.
  if (auto w = kelmora_common::write_file_atomically(updates_dir / "pending.json", *text); !w) {
    return failure("write pending marker: " + w.error().message());
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(updates_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status doesn't follow links, so a link to a folder is passed over, as are plain
    // files such as pending.json.
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::directory) continue;
    // For version "0.1.6" the folder "0.1.5" goes and "0.1.6" stays. Errors in listing or removing
    // are ignored, since the marker is already in place.
    if (it->path().filename().string() == version) continue;
    std::error_code rm_ec;
    std::filesystem::remove_all(it->path(), rm_ec);
  }
  return {};
}

}  // namespace kelmora::autoupdate
