/*
 * Turns the stored output of a terminal block into the lines, line widths and folder listings a
 * renderer asks for, and remembers the results. Requests come in through BlockOutputCache, which
 * builds a key from the block id, the output's address and size, and what was asked. A hit returns
 * the stored result; a miss empties a full map and then builds and stores the value. Filtered
 * lines are built from the full lines, and widths and hit counts from the filtered ones. Folder
 * listings take a separate path: the command is recognised, its output parsed, and the entries
 * sorted.
 */
#include "kelmora/terminal/render/block_output_cache.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kelmora_common/ascii.hpp"
#include "kelmora_common/paths.hpp"

namespace kelmora::terminal::render {

namespace {

// Whether the command's first word is one of the programs that list a directory.
bool runs_listing_program(std::string_view command) {
  // A blank command has no first word and cannot be a listing.
  const auto begin = command.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return false;
  // When the word runs to the end of the command, the length is computed from npos and substr
  // clamps it. For "  LS -la" the word starts at 2, ends at 4, and becomes "ls".
  const std::string word = kelmora_common::ascii_lower(
      command.substr(begin, command.find_first_of(" \t", begin) - begin));
  // The whole word must match, so "lsof" or a program given with its path is not taken for a
  // listing.
  return word == "ls" || word == "dir" || word == "gci" || word == "get-childitem";
}

// Span ends are byte offsets into the whole text, not into the line. A span therefore begins where
// the previous one ended, and the first begins at the line's own start. Spans without a foreground
// pass an empty colour on to the parser.
std::vector<console::StyledLine> listing_input(const model::SealedOutput& output) {
  std::vector<console::StyledLine> lines(output.size());
  const std::string_view text = output.text();
  for (std::size_t i = 0; i < output.size(); ++i) {
    std::size_t from = output.line_start(i);
    for (const model::SealedSpan& span : output.line_spans(i)) {
      std::optional<console::Rgba> fg;
      if (span.has_fg) fg = console::Rgba{span.fg.r, span.fg.g, span.fg.b, span.fg.a};
      lines[i].push_back({std::string(text.substr(from, span.end - from)), fg});
      from = span.end;
    }
  }
  return lines;
}

// Call this before inserting: with room made first, the map does not grow past capacity. Clearing
// also ends the life of any reference into the map.
template <typename Map>
void trim_output_cache(Map& map, std::size_t capacity) {
  // Blocks come and go in order, so starting over is as good as a finer eviction here.
  if (map.size() >= capacity) map.clear();
}

}  // namespace

std::string truncation_marker_text() {
  return fmt::format("\u2026 earlier output not kept: showing the last {} lines",
                     model::kSealedLineLimit);
}

// Returns nothing as soon as one step cannot vouch for a listing, and the caller then has plain
// output to show. A missing exit code counts as 0, so it does not rule a listing out.
std::optional<DirListing> listing_of(std::string_view command, const std::filesystem::path& cwd,
                                     std::optional<std::int32_t> exit_code,
                                     const model::SealedOutput& output,
                                     const console::ListingPalette& palette, bool by_size) {
  // A failed listing keeps its plain output: its message says why.
  if (exit_code.value_or(0) != 0 || !runs_listing_program(command)) return std::nullopt;
  // The listing shows one folder, the one the command listed; output of several folders
  // or of files stays plain text.
  const auto folder = console::listing_folder(command, cwd, kelmora_common::paths::home_dir());
  if (!folder) return std::nullopt;
  auto entries = console::parse_dir_listing(command, listing_input(output), folder, palette);
  if (!entries) return std::nullopt;
  // The stable sort leaves entries that compare equal in the order the command printed them.
  std::ranges::stable_sort(
      *entries, [by_size](const console::ListingEntry& a, const console::ListingEntry& b) {
        return console::listing_order_by(by_size, a, b);
      });
  DirListing listing;
  listing.cwd = folder->string();
  // Any kind other than Directory is marked as a file here, which later decides its label, icon
  // and colour.
  for (const console::ListingEntry& entry : *entries) {
    listing.entries.push_back(
        {entry.name, entry.kind != console::EntryKind::Directory, entry.size, entry.modified});
  }
  return listing;
}

// Gives one line per entry in the same order. Painting a selection relies on this, because it uses
// the entry index as the line index.
SharedLines listing_lines(const DirListing& listing, const theme::ThemeColors& colors) {
  const theme::Rgba fg = colors.foreground;
  const theme::Rgba folder = colors.normal[4];
  auto lines = std::make_shared<Lines>();
  lines->reserve(listing.entries.size());
  for (const DirEntry& entry : listing.entries) {
    model::Rgba color{fg.r, fg.g, fg.b, 229};
    // The dot test comes first, so a folder such as ".git" gets the dimmed foreground and not the
    // folder colour.
    if (entry.name.starts_with('.')) {
      color.a = 0x66;
    } else if (!entry.is_file) {
      color = model::Rgba{folder.r, folder.g, folder.b, folder.a};
    }
    lines->push_back(model::OutputLine{{{listing_label(entry), color, std::nullopt, 0}}});
  }
  return lines;
}

SharedLines BlockOutputCache::full_lines(model::BlockId id, const model::SharedOutput& output) {
  if (!output) return std::make_shared<Lines>();
  // The -1 keeps full lines apart from shown lines in the same map, whose keys end in 0, 1 or 2.
  const Key key{id, output.get().get(), output->size(), std::string(), -1};
  if (auto it = lines_.find(key); it != lines_.end()) return it->second;
  trim_output_cache(lines_, kCapacity);
  auto lines = std::make_shared<const Lines>(output->logical_lines());
  lines_.emplace(key, lines);
  return lines;
}

BlockOutputCache::Key BlockOutputCache::shown_key(model::BlockId id,
                                                  const model::SharedOutput& output,
                                                  const console::BlockFilter* filter) {
  // The last field is 2 without a filter, 1 for a regex filter and 0 for a plain one, so the same
  // query in both modes has two entries.
  return Key{id, output.get().get(), output->size(), filter ? filter->query : std::string(),
             filter ? (filter->regex_mode ? 1 : 0) : 2};
}

SharedLines BlockOutputCache::shown_lines(model::BlockId id, const model::SharedOutput& output,
                                          const console::BlockFilter* filter,
                                          const theme::ThemeColors& colors) {
  if (!output) return std::make_shared<Lines>();
  const Key key = shown_key(id, output, filter);
  if (auto it = lines_.find(key); it != lines_.end()) return it->second;
  const SharedLines all = full_lines(id, output);
  // Trim after full_lines, since that call may itself have added the entry that fills the map. The
  // shared pointer in "all" keeps the full lines alive if this clears them.
  trim_output_cache(lines_, kCapacity);
  auto shown = std::make_shared<Lines>();
  // The list says so when the stored output lost its start.
  if (output->start_cut()) {
    const theme::Rgba fg = colors.foreground;
    shown->push_back(model::OutputLine{
        {{truncation_marker_text(), model::Rgba{fg.r, fg.g, fg.b, 153}, std::nullopt, 0}}});
  }
  // An empty query hides nothing. The marker above is added before filtering, so it stays whatever
  // the query is.
  const bool filtering = filter && !filter->query.empty();
  for (const model::OutputLine& line : *all) {
    if (filtering && !console::block_matches_filter(*filter, line.text())) continue;
    shown->push_back(line);
  }
  lines_.emplace(key, shown);
  return shown;
}

// Widths line up index for index with shown_lines, the marker included, because both use the same
// key and arguments.
SharedLineWidths BlockOutputCache::shown_widths(model::BlockId id,
                                                const model::SharedOutput& output,
                                                const console::BlockFilter* filter,
                                                const theme::ThemeColors& colors) {
  if (!output) return std::make_shared<LineWidths>();
  const Key key = shown_key(id, output, filter);
  if (auto it = widths_.find(key); it != widths_.end()) return it->second;
  trim_output_cache(widths_, kCapacity);
  auto widths =
      std::make_shared<const LineWidths>(line_widths(*shown_lines(id, output, filter, colors)));
  widths_.emplace(key, widths);
  return widths;
}

std::size_t BlockOutputCache::filter_hits(model::BlockId id, const model::SharedOutput& output,
                                          const console::BlockFilter& filter,
                                          const theme::ThemeColors& colors) {
  if (!output) return 0;
  const std::size_t shown = shown_lines(id, output, &filter, colors)->size();
  // The marker is not a match: 12 shown lines with a cut start give 11 hits.
  const std::size_t marker = output->start_cut() ? 1 : 0;
  return shown - std::min(shown, marker);
}

// Returns a reference into the map, so copy the listing if it must outlive the next call: a later
// miss may clear the map. Refusals are stored as well, which spares parsing the same output again.
const std::optional<DirListing>& BlockOutputCache::listing(
    model::BlockId id, std::string_view command, const std::filesystem::path& cwd,
    std::optional<std::int32_t> exit_code, const model::SharedOutput& output,
    const console::ListingPalette& palette, bool by_size) {
  // Static because the returned reference must outlive the call.
  static const std::optional<DirListing> kNone;
  if (!output) return kNone;
  const Key key{id, output.get().get(), output->size(), std::string(command), by_size ? 1 : 0};
  if (auto it = listings_.find(key); it != listings_.end()) return it->second;
  trim_output_cache(listings_, kCapacity);
  return listings_.emplace(key, listing_of(command, cwd, exit_code, *output, palette, by_size))
      .first->second;
}

}  // namespace kelmora::terminal::render
