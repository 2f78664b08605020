#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kelmora_common/error.hpp"

namespace kelmora::autoupdate {

struct PlatformAsset {
  std::string url;
};

struct Release {
  std::string version;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformAsset> platforms;
};

// The release manifest ("stable/latest.json").
struct Manifest {
  Release stable;
};

// The pending marker: which installer the next start runs.
struct Pending {
  std::string version;
  std::string installer;
};

// Unknown keys are ignored; a missing or mistyped required key, a key given twice in
// one record, or anything after the document fails with the reader's message.
kelmora_common::Result<Manifest> parse_manifest(std::string_view text);
kelmora_common::Result<Pending> parse_pending(std::string_view text);

// Compact JSON, "version" first; fails when a text is not valid UTF-8.
kelmora_common::Result<std::string> serialize_pending(const Pending& pending);

}  // namespace kelmora::autoupdate
