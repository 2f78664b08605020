#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small orderings and key readers that other parts of the program use with their own
// records; each takes only the fields it reads.
namespace kelmora::agent::api {

enum class SkillSource : std::uint8_t { Project, Global, BuiltIn };

// Project skills first, then every other skill, each group by name in byte order.
bool skill_listing_order(std::string_view a_name, SkillSource a_source, std::string_view b_name,
                         SkillSource b_source);

// dev, start, serve, preview, watch, build, test, lint, check, format, then the rest by
// byte order.
bool package_script_order(std::string_view a, std::string_view b);

// Plain byte order of the file names.
bool dir_entry_name_order(std::string_view a, std::string_view b);

enum class ListingKind : std::uint8_t { Directory, Executable, File, Link };

struct ListingEntryView {
  ListingKind kind = ListingKind::File;
  std::optional<std::uint64_t> size;
  std::string_view name;
};

// Directories first; mode 1 orders by size (largest first), other modes by lower-cased
// name.
bool dir_listing_entry_order(std::uint8_t mode, const ListingEntryView& a,
                             const ListingEntryView& b);

// The member index (0 black … 7 white) a theme's ANSI key names, or nullopt to skip.
std::optional<std::size_t> raw_ansi_field_of_key(std::string_view key);

enum class GrepField : std::uint8_t { Query, FileGlob };
std::optional<GrepField> grep_field_of_key(std::string_view key);

}  // namespace kelmora::agent::api
