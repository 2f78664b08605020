#include "kelmora/agent/api/routines.hpp"

#include <array>

#include "kelmora/agent/api/error_display.hpp"

namespace kelmora::agent::api {

namespace {

constexpr std::array<std::string_view, 10> kScriptRanks{
    "dev", "start", "serve", "preview", "watch", "build", "test", "lint", "check", "format"};

std::optional<std::size_t> script_rank(std::string_view name) {
  for (std::size_t i = 0; i < kScriptRanks.size(); ++i) {
    if (kScriptRanks[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace

bool skill_listing_order(std::string_view a_name, SkillSource a_source, std::string_view b_name,
                         SkillSource b_source) {
  const bool a_project = a_source == SkillSource::Project;
  const bool b_project = b_source == SkillSource::Project;
  if (a_project != b_project) return a_project;
  return a_name < b_name;
}

bool package_script_order(std::string_view a, std::string_view b) {
  const auto ra = script_rank(a);
  const auto rb = script_rank(b);
  if (ra && rb) return *ra < *rb;
  if (ra || rb) return ra.has_value();
  return a < b;
}

bool dir_entry_name_order(std::string_view a, std::string_view b) {
  return a < b;
}

bool dir_listing_entry_order(std::uint8_t mode, const ListingEntryView& a,
                             const ListingEntryView& b) {
  const bool a_dir = a.kind == ListingKind::Directory;
  const bool b_dir = b.kind == ListingKind::Directory;
  if (a_dir != b_dir) return a_dir;
  if (mode == 1) return a.size && *a.size > b.size.value_or(0);
  return lower_unicode(a.name) < lower_unicode(b.name);
}

std::optional<std::size_t> raw_ansi_field_of_key(std::string_view key) {
  constexpr std::array<std::string_view, 8> kKeys{"black", "red",     "green", "yellow",
                                                  "blue",  "magenta", "cyan",  "white"};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return i;
  }
  return std::nullopt;
}

std::optional<GrepField> grep_field_of_key(std::string_view key) {
  if (key == "query") return GrepField::Query;
  if (key == "file_glob") return GrepField::FileGlob;
  return std::nullopt;
}

}  // namespace kelmora::agent::api
