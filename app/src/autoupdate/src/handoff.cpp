/*
 * Runs at program start and turns the marker left by an earlier run into a started installer. The
 * marker is consumed first, then the version, the file's presence and its signature are checked in
 * turn, and only then is the installer made executable and launched. Every failure returns to the
 * caller, so the program starts as usual. Launching and exiting go through HandoffHooks, which
 * lets a caller replace both.
 */
#include "kelmora/autoupdate/handoff.hpp"

#include <cstdlib>
#include <optional>
#include <system_error>

#include "kelmora/autoupdate/records.hpp"
#include "kelmora/autoupdate/signature.hpp"
#include "kelmora/autoupdate/version.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"

namespace kelmora::autoupdate {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {

constexpr std::string_view kHandoffLog = "kelmora::autoupdate::linux";

// An absolute `version` would replace updates_dir in this join, so callers run is_plain_version on
// it first.
void remove_version_folder(const std::filesystem::path& updates_dir, const std::string& version) {
  std::error_code ec;
  std::filesystem::remove_all(updates_dir / version, ec);
}

// Success means only that the child was spawned; how the installer ends is not seen here.
Result<void> launch_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args) {
  kelmora_common::SpawnOptions options;
  options.argv = {program.string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.in = options.out = options.err = kelmora_common::Stdio::Null;
  auto child = kelmora_common::spawn_process(options);
  if (!child) return std::unexpected(child.error());
  // The process exits right after this without running destructors, so the
  // installer is never stopped along with its owner.
  static std::optional<kelmora_common::Child> installer;
  installer = std::move(*child);
  return {};
}

}  // namespace

HandoffHooks default_handoff_hooks() {
  // _Exit runs no atexit handlers or static destructors, so log lines still held back have to be
  // flushed before it.
  return {launch_detached, [] {
            kelmora_common::flush_log();
            std::_Exit(0);
          }};
}

std::vector<std::string> installer_arguments(const std::filesystem::path& updates_dir) {
  return {"/SP-",       "/SILENT",   "/NOCANCEL",
          "/NORESTART", "/update=1", "/LOG=" + (updates_dir / "install.log").string()};
}

void apply_pending_update(const UpdateSettings& settings, const HandoffHooks& hooks) {
  const auto marker = settings.updates_dir / "pending.json";
  auto text = kelmora_common::read_file(marker);
  if (!text) return;
  std::error_code ec;
  // Removed before it is even parsed, so an installer that fails or crashes isn't tried again at
  // each start.
  std::filesystem::remove(marker, ec);

  auto pending = parse_pending(*text);
  // The version names a folder below the updates folder; anything but a plain
  // version could name one elsewhere.
  if (!pending || !is_plain_version(pending->version)) return;

  auto staged = parse_version(pending->version);
  auto current = parse_version(settings.current_version);
  // Numbers are compared, not text: with 0.1.9 running, 0.1.10 goes on, while 0.1.9 or 0.1.8 has
  // its folder removed. An equal version is what a start after a finished update would find.
  if (!staged || !current || !(*staged > *current)) {
    remove_version_folder(settings.updates_dir, pending->version);
    return;
  }

  const std::filesystem::path installer = pending->installer;
  if (!std::filesystem::exists(installer, ec)) return;
  // Checked again although the download was verified, because the file has been lying on disk
  // since then.
  if (auto verified = verify_signed_file(installer, settings.public_key); !verified) {
    kelmora_common::log_warn(kHandoffLog,
                             "[autoupdate] staged installer {} failed verification: {}",
                             installer.string(), verified.error().message());
    remove_version_folder(settings.updates_dir, pending->version);
    return;
  }

  // The download was created by fopen, which sets no execute bit. `add` keeps the other permission
  // bits as they are.
  std::filesystem::permissions(installer, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add, ec);
  auto launched = ec ? Result<void>(std::unexpected(Error("make executable", ec.message())))
                     : hooks.launch(installer, installer_arguments(settings.updates_dir));
  // The folder stays but the marker is gone, so this start goes on with the running version.
  if (!launched) {
    kelmora_common::log_warn(kHandoffLog, "[autoupdate] failed to launch staged installer: {}",
                             launched.error().message());
    return;
  }
  kelmora_common::log_info(
      kHandoffLog, "[autoupdate] handing off to installer for {} \u2014 exiting", pending->version);
  // The default hook doesn't return; one that merely records the call does, and nothing may follow
  // it here.
  hooks.exit_process();
}

}  // namespace kelmora::autoupdate
