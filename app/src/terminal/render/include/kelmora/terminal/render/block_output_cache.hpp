#pragma once

// What the block list shows of a stored block, made outside the session lock and kept
// between frames: the displayed lines (with a marker line when only the newest lines were
// kept, filtered while an output filter is open) and the directory listing read from the
// output. Entries are keyed by block, output, filter query and line count, and the cache
// is bounded.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "console/block_filter.hpp"
#include "console/dir_listing.hpp"
#include "kelmora/terminal/model/block.hpp"
#include "kelmora/terminal/render/block_list_element.hpp"

namespace kelmora::terminal::render {

// The text of the line that opens a block whose stored output was cut to its newest lines.
std::string truncation_marker_text();

// The listing a finished, successful directory-listing command printed, in display order
// (by name, or by size with `by_size`); none for any other block.
std::optional<DirListing> listing_of(std::string_view command, const std::filesystem::path& cwd,
                                     std::optional<std::int32_t> exit_code,
                                     const model::SealedOutput& output,
                                     const console::ListingPalette& palette, bool by_size);

// A listing's entries as the block's text lines, one per entry in display order ("name/" for
// a folder), so that selecting and copying in the card takes the entries' names.
SharedLines listing_lines(const DirListing& listing, const theme::ThemeColors& colors);

class BlockOutputCache {
 public:
  static constexpr std::size_t kCapacity = 512;

  // The lines shown for a block's stored output (`filter` null: no filter open).
  SharedLines shown_lines(model::BlockId id, const model::SharedOutput& output,
                          const console::BlockFilter* filter, const theme::ThemeColors& colors);
  // The widths of those lines, counted once for as long as the lines are kept.
  SharedLineWidths shown_widths(model::BlockId id, const model::SharedOutput& output,
                                const console::BlockFilter* filter,
                                const theme::ThemeColors& colors);
  // The stored lines the open filter matches, all of them, not only those shown.
  std::size_t filter_hits(model::BlockId id, const model::SharedOutput& output,
                          const console::BlockFilter& filter, const theme::ThemeColors& colors);
  // Every stored line, unfiltered and without the marker.
  SharedLines full_lines(model::BlockId id, const model::SharedOutput& output);
  const std::optional<DirListing>& listing(model::BlockId id, std::string_view command,
                                           const std::filesystem::path& cwd,
                                           std::optional<std::int32_t> exit_code,
                                           const model::SharedOutput& output,
                                           const console::ListingPalette& palette, bool by_size);
  std::size_t size() const { return lines_.size() + widths_.size() + listings_.size(); }

 private:
  // Block, output identity, line count, filter query and mode.
  using Key = std::tuple<model::BlockId, const void*, std::size_t, std::string, int>;
  static Key shown_key(model::BlockId id, const model::SharedOutput& output,
                       const console::BlockFilter* filter);
  std::map<Key, SharedLines> lines_;
  std::map<Key, SharedLineWidths> widths_;
  std::map<Key, std::optional<DirListing>> listings_;
};

}  // namespace kelmora::terminal::render
