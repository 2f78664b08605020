#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small orderings and key readers that other parts of the program use with their own
// records; each takes only the fields it reads.
namespace kelmora::agent::api {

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

enum class GrepField : std::uint8_t { Query, FileGlob };
std::optional<GrepField> grep_field_of_key(std::string_view key);

}  // namespace kelmora::agent::api
