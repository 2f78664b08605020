/*
 * Checks the order of directory listings, by size or by name as a mode number selects, and the
 * mapping from a key's text to a grep field.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kelmora/agent/api/routines.hpp"

namespace kelmora::agent::api {
namespace {

TEST(RoutinesTest, ListingsBySizeOrByName) {
  // The sort is stable, so entries the comparator holds equal keep the order they were given in.
  auto names = [](std::uint8_t mode, std::vector<ListingEntryView> v) {
    std::stable_sort(v.begin(), v.end(), [mode](const auto& a, const auto& b) {
      return dir_listing_entry_order(mode, a, b);
    });
    std::string out;
    for (const auto& e : v) out += std::string(e.name) + " ";
    return out;
  };
  // Mode 1 puts the folder first, then larger files before smaller: b with 200 precedes a and c
  // with 10.
  EXPECT_EQ(names(1, {{ListingKind::Directory, std::nullopt, "src"},
                      {ListingKind::File, 10, "a"},
                      {ListingKind::File, 200, "b"},
                      {ListingKind::File, 10, "c"}}),
            "src b a c ");
  EXPECT_EQ(names(0, {{ListingKind::File, 1, "Zeta.txt"},
                      {ListingKind::File, 1, "alpha.txt"},
                      {ListingKind::Directory, std::nullopt, "Docs"}}),
            "Docs alpha.txt Zeta.txt ");
  // Folders without a size tie in mode 1, so z stays before a; their names are not consulted.
  EXPECT_EQ(names(1, {{ListingKind::Directory, std::nullopt, "z"},
                      {ListingKind::Directory, std::nullopt, "a"}}),
            "z a ");
}

TEST(RoutinesTest, KeyRecognisers) {
  EXPECT_EQ(grep_field_of_key("file_glob"), GrepField::FileGlob);
  EXPECT_FALSE(grep_field_of_key("Query"));
}

}  // namespace
}  // namespace kelmora::agent::api
