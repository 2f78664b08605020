#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kelmora/autoupdate/settings.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/error.hpp"

namespace kelmora::autoupdate {

inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kCheckInterval{6 * 60 * 60};

// False when KELMORA_NO_AUTOUPDATE is present (whatever its value).
bool update_check_enabled();
// KELMORA_UPDATE_MANIFEST_URL when it holds non-blank UTF-8 text, else the built-in URL.
std::string manifest_url_from_environment();

// Compares the manifest's stable release with the running version and stages a
// newer installer for the next start. Remembers what it staged, so later passes
// that see the same version do nothing.
class UpdateChecker {
 public:
  UpdateChecker(UpdateSettings settings, std::string manifest_url);

  // One pass; every failure comes back as its message.
  kelmora_common::Result<void> run_pass();

 private:
  UpdateSettings settings_;
  std::string manifest_url_;
  std::optional<std::string> staged_version_;
};

// The update thread's loop: a pass 30 s after start, then one 6 h after the end of
// each pass, until `keep_running` says no (it is asked after every wait).
void run_update_loop(UpdateChecker& checker, kelmora_common::Clock& clock,
                     const std::function<bool()>& keep_running);

// The body of the update thread: honours the environment switches and loops for the
// life of the process.
void check_for_update();

}  // namespace kelmora::autoupdate
