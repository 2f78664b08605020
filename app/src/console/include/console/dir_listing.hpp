#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Rich listings in place of the output of directory-listing commands: the names are the
// ones the command printed (the folder may have changed since); what each name is (a
// folder, a link, a file), its size and date come from the folder that was listed.
namespace kelmora::console {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
  Rgba with_alpha(std::uint8_t alpha) const { return {r, g, b, alpha}; }
};

// The four theme colours a listing uses.
struct ListingPalette {
  Rgba blue, green, foreground, accent;
};

struct StyledSpan {
  std::string text;
  std::optional<Rgba> foreground;
};
using StyledLine = std::vector<StyledSpan>;

enum class EntryKind : std::uint8_t { Directory = 0, Executable = 1, File = 2, Symlink = 3 };

struct ListingEntry {
  std::optional<std::uint64_t> size;
  std::string name;
  std::optional<std::string> modified;
  Rgba color;
  EntryKind kind = EntryKind::File;
};

bool is_executable_name(std::string_view name);

// Splits one line of GNU ls output into names, undoing its shell-escape quoting
// ('my file', "it's", 'a'$'\n''b'); control characters in a name show as "?".
std::vector<std::string> split_ls_names(std::string_view line);

// The folder a listing command listed: its one operand resolved against `cwd` (a leading
// "~" against `home`), or `cwd` without one. None for several operands, an operand that
// is not a directory (a file lists itself) or one the shell expanded: that output is no
// single folder's contents.
std::optional<std::filesystem::path> listing_folder(std::string_view command,
                                                    const std::filesystem::path& cwd,
                                                    const std::filesystem::path& home);

// None when the command is not a listing or its output cannot be read as one. A
// listing of flags only with no output is the empty listing of an empty directory.
// Printed names are looked up in `folder` (the listed folder) when it is given.
std::optional<std::vector<ListingEntry>> parse_dir_listing(
    std::string_view command, const std::vector<StyledLine>& lines,
    const std::optional<std::filesystem::path>& folder, const ListingPalette& palette);

bool listing_order(const ListingEntry& a, const ListingEntry& b);
bool listing_order_by(bool by_size, const ListingEntry& a, const ListingEntry& b);

}  // namespace kelmora::console
