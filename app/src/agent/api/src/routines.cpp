/*
 * Orders directory listings with folders ahead of everything else, and maps two grep argument keys
 * to their fields, giving none for other keys.
 */
#include "kelmora/agent/api/routines.hpp"

#include "kelmora/agent/api/error_display.hpp"

namespace kelmora::agent::api {

bool dir_listing_entry_order(std::uint8_t mode, const ListingEntryView& a,
                             const ListingEntryView& b) {
  const bool a_dir = a.kind == ListingKind::Directory;
  const bool b_dir = b.kind == ListingKind::Directory;
  if (a_dir != b_dir) return a_dir;
  // A missing size counts as 0, so it ties with an empty file.
  if (mode == 1) return a.size && *a.size > b.size.value_or(0);
  return lower_unicode(a.name) < lower_unicode(b.name);
}

std::optional<GrepField> grep_field_of_key(std::string_view key) {
  if (key == "query") return GrepField::Query;
  if (key == "file_glob") return GrepField::FileGlob;
  return std::nullopt;
}

}  // namespace kelmora::agent::api
