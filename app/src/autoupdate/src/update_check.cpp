/*
 * Polls the release manifest and stages a newer version for the next launch. check_for_update
 * builds an UpdateChecker from the environment and hands it to run_update_loop, which calls
 * run_pass, logs a failure and sleeps before trying again. A pass fetches and parses the manifest,
 * compares versions, downloads this platform's installer and then records it as pending.
 * staged_version_ carries over between passes and keeps one release from being downloaded
 * repeatedly.
 */
#include "kelmora/autoupdate/update_check.hpp"

#include <cstdlib>

#include "http.hpp"
#include "kelmora/autoupdate/download.hpp"
#include "kelmora/autoupdate/records.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::autoupdate {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {

constexpr std::string_view kUpdateCheckLog = "kelmora::autoupdate";
constexpr std::chrono::seconds kManifestTimeout{30};

std::unexpected<Error> check_failure(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

bool is_blank(std::string_view text) {
  return kelmora_common::trim_unicode_white_space(text).empty();
}

}  // namespace

bool update_check_enabled() {
  // Being set is what counts: an empty KELMORA_NO_AUTOUPDATE also disables the check.
  return std::getenv("KELMORA_NO_AUTOUPDATE") == nullptr;
}

std::string manifest_url_from_environment() {
  const char* value = std::getenv("KELMORA_UPDATE_MANIFEST_URL");
  // Bytes that are not UTF-8 name no URL; the built-in one serves then.
  if (value && kelmora_common::is_valid_utf8(value) && !is_blank(value)) return value;
  return std::string(kDefaultManifestUrl);
}

UpdateChecker::UpdateChecker(UpdateSettings settings, std::string manifest_url)
    : settings_(std::move(settings)), manifest_url_(std::move(manifest_url)) {}

// One complete check. Success covers three cases: nothing newer, a version this checker has
// already staged, and a version staged just now.
Result<void> UpdateChecker::run_pass() {
  auto body = http_get_text({.url = manifest_url_,
                             .timeout = kManifestTimeout,
                             .headers = {"Cache-Control: no-cache"},
                             .ca_file = settings_.ca_file});
  if (!body) {
    // The stage tells a request that failed from a body that broke off or grew too large.
    const char* prefix =
        body.error().stage == HttpError::Stage::Body ? "read manifest: " : "fetch manifest: ";
    return check_failure(prefix + body.error().error.message());
  }
  auto manifest = parse_manifest(*body);
  if (!manifest) return check_failure("parse manifest: " + manifest.error().message());

  const std::string& latest_text = manifest->stable.version;
  const std::string& current_text = settings_.current_version;
  auto latest = parse_version(latest_text);
  auto current = parse_version(current_text);
  if (!latest || !current) {
    return check_failure("unparsable version: latest=" + latest_text + " current=" + current_text);
  }
  // An equal or older manifest version ends the pass here, so a manifest that goes back from 1.3.0
  // to 1.2.0 does not downgrade a 1.3.0 install.
  if (!(*latest > *current)) {
    kelmora_common::log_info(kUpdateCheckLog, "[autoupdate] up to date (current {}, latest {})",
                             current_text, latest_text);
    return {};
  }
  // The running version does not change until the next launch, so without this test each later
  // pass would download the same release again.
  if (staged_version_ == latest_text) return {};

  auto asset = manifest->stable.platforms.find(settings_.platform);
  if (asset == manifest->stable.platforms.end()) {
    return check_failure("manifest has no asset for platform '" + settings_.platform + "'");
  }
  const std::string& url = asset->second.url;
  // The manifest supplies this address, so its scheme is tested before the download begins.
  if (!url.starts_with("https://")) return check_failure("refusing non-https update url: " + url);

  kelmora_common::log_info(kUpdateCheckLog,
                           "[autoupdate] update available: {} \u2192 {} \u2014 downloading {}",
                           current_text, latest_text, url);
  auto installer = download_update(settings_, url, latest_text);
  if (!installer) return std::unexpected(installer.error());
  if (auto marked = write_pending_update(settings_.updates_dir, *installer, latest_text); !marked) {
    return std::unexpected(marked.error());
  }
  // Set only after the marker is written. If the download or the marker fails, the next pass tries
  // the same version again.
  staged_version_ = latest_text;
  kelmora_common::log_info(kUpdateCheckLog,
                           "[autoupdate] version {} ready \u2014 takes effect on next launch",
                           latest_text);
  return {};
}

// The first delay comes before the first check. keep_running is asked after each sleep, so a stop
// requested during a sleep prevents another pass.
void run_update_loop(UpdateChecker& checker, kelmora_common::Clock& clock,
                     const std::function<bool()>& keep_running) {
  clock.sleep_for(kFirstCheckDelay);
  while (keep_running()) {
    if (auto pass = checker.run_pass(); !pass) {
      kelmora_common::log_warn(kUpdateCheckLog, "[autoupdate] check failed: {}",
                               pass.error().message());
    }
    clock.sleep_for(kCheckInterval);
  }
}

void check_for_update() {
  if (!update_check_enabled()) {
    kelmora_common::log_info(kUpdateCheckLog, "[autoupdate] disabled via KELMORA_NO_AUTOUPDATE");
    return;
  }
  UpdateChecker checker(UpdateSettings{}, manifest_url_from_environment());
  // The condition is constantly true, so with updates enabled this call does not return and needs
  // a thread of its own.
  run_update_loop(checker, kelmora_common::real_clock(), [] { return true; });
}

}  // namespace kelmora::autoupdate
