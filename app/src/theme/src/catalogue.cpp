/*
 * Builds the catalogue of themes and hands it out as one process-wide list. build_theme_list adds
 * the two built-in palettes, then the embedded files, then the user's folder, and sorts the result
 * by display name. The order of those passes decides who keeps an id: an embedded file yields to
 * an id already in `taken`, while a user file replaces the built-in holder. theme_list runs this
 * once, on first use, and sets a flag that theme_list_is_built can read without starting a build.
 * A theme file that cannot be read is left out silently.
 */
#include "kelmora/theme/catalogue.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <unordered_set>

#include "embedded_theme_files.hpp"
#include "kelmora/theme/picker.hpp"
#include "kelmora/theme/unicode_case.hpp"
#include "kelmora_assets/assets.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/utf8.hpp"
#include "never_destroyed.hpp"
#include "theme_list_state.hpp"

namespace kelmora::theme {
namespace {

namespace fs = std::filesystem;

// The release store in theme_list pairs with the acquire load in theme_list_is_built. Nothing here
// sets it back to false.
std::atomic<bool> g_theme_list_built{false};

ThemeEntry builtin_entry(const ThemeColors& colors) {
  return ThemeEntry{theme_display_name(colors.id), std::nullopt, colors, colors.id};
}

// "base16/base16_3024.yaml" -> "base16_3024". The view points into the table's static
// text, so it lives as long as the process.
std::string_view embedded_id(std::string_view path) {
  // Without a slash the whole path is the name. Repeated endings all go, so "a/b.yaml.yaml" gives
  // "b", and a bare ".yaml" gives an empty id, which add_embedded_files skips.
  auto slash = path.rfind('/');
  std::string_view id = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (id.ends_with(".yaml")) id.remove_suffix(5);
  return id;
}

// `taken` stores views, so ids put in it must outlive it; those from embedded_id do, as they point
// into the static table.
void add_embedded_files(std::vector<ThemeEntry>& list,
                        std::unordered_set<std::string_view>& taken) {
  for (std::string_view path : detail::kEmbeddedThemeFiles) {
    std::string_view id = embedded_id(path);
    if (id.empty() || taken.contains(id)) continue;
    auto text = detail::embedded_theme_text(path);
    if (!text || !kelmora_common::is_valid_utf8(*text)) continue;
    // A file that does not load leaves its id free for a later file.
    auto entry = theme_from_yaml(id, theme_display_name(id), path, *text);
    if (!entry) continue;
    taken.insert(id);
    list.push_back(std::move(*entry));
  }
}

std::optional<ThemeEntry> load_user_file(const fs::path& folder, const fs::path& file) {
  if (file.extension() != ".yaml") return std::nullopt;
  std::string stem = file.stem().string();
  if (stem.empty() || !kelmora_common::is_valid_utf8(stem)) return std::nullopt;
  auto text = kelmora_common::read_file(file);
  if (!text || !kelmora_common::is_valid_utf8(*text)) return std::nullopt;
  auto entry = theme_from_yaml(stem, theme_display_name(stem), "", *text);
  if (!entry) return std::nullopt;
  // Until here both ids view the local `stem`, which dies on return, so they must be pointed at
  // the interned copy. Interning after the load keeps rejected files out of the permanent table.
  entry->id = entry->colors.id = intern_static_str(stem);
  if (auto& image = entry->background_image) {
    // A user theme's picture is a file on disk, by default beside the theme file.
    image->is_embedded = false;
    // An absolute path is kept as written; "sea.jpg" becomes the theme folder's path followed by
    // "/sea.jpg".
    if (!image->path.starts_with('/')) {
      image->path = kelmora_common::utf8_lossy((folder / image->path).string());
    }
  }
  return entry;
}

// A folder that cannot be opened, such as one that does not exist, adds nothing and leaves the
// built-in themes in place.
void add_user_files(std::vector<ThemeEntry>& list,
                    const std::unordered_set<std::string_view>& taken, const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    auto entry = load_user_file(folder, it->path());
    if (!entry) continue;
    // The user's file replaces a built-in theme of the same id.
    if (taken.contains(entry->id)) {
      std::erase_if(list, [&](const ThemeEntry& e) { return e.id == entry->id; });
    }
    list.push_back(std::move(*entry));
  }
}

void sort_by_display_name(std::vector<ThemeEntry>& list) {
  // Stable: names equal but for case keep the order they were added in.
  std::ranges::stable_sort(list, lowercase_less, &ThemeEntry::name);
}

}  // namespace

namespace detail {

std::optional<std::string_view> embedded_theme_text(std::string_view path) {
  auto asset = kelmora_assets::find_asset(kelmora_assets::Store::Themes, path);
  if (!asset) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(asset->content.data()),
                          asset->content.size());
}

bool theme_list_is_built() {
  return g_theme_list_built.load(std::memory_order_acquire);
}

}  // namespace detail

fs::path user_theme_folder() {
  return kelmora_common::paths::roaming_dir() / "themes";
}

std::vector<ThemeEntry> build_theme_list(const std::optional<fs::path>& user_folder) {
  std::vector<ThemeEntry> list;
  std::unordered_set<std::string_view> taken;
  for (const ThemeColors* builtin : {&kDarkThemeColors, &kLightThemeColors}) {
    taken.insert(builtin->id);
    list.push_back(builtin_entry(*builtin));
  }
  add_embedded_files(list, taken);
  if (user_folder) add_user_files(list, taken, *user_folder);
  sort_by_display_name(list);
  return list;
}

// The static's initialiser runs once even when threads race to it, so files added to the user's
// folder later do not appear until the next start.
std::span<const ThemeEntry> theme_list() {
  static detail::NeverDestroyed<std::vector<ThemeEntry>> list([] {
    auto built = build_theme_list(user_theme_folder());
    g_theme_list_built.store(true, std::memory_order_release);
    return built;
  }());
  return list.get();
}

// Splits at "_" and "-" and capitalises each piece: "cyberpunk-night_city" gives "Cyberpunk Night
// City". Empty pieces are dropped, so doubled or leading separators add no extra blanks.
std::string theme_display_name(std::string_view id) {
  std::string name;
  std::size_t start = 0;
  while (start <= id.size()) {
    std::size_t end = id.find_first_of("_-", start);
    if (end == std::string_view::npos) end = id.size();
    if (end > start) {
      if (!name.empty()) name += ' ';
      name += upper_first(id.substr(start, end - start));
    }
    start = end + 1;
  }
  return name;
}

// Compares the lower-cased UTF-8 byte by byte, not by any language's collation. "Nord" and "nord"
// are equal here, as neither is less.
bool lowercase_less(std::string_view a, std::string_view b) {
  return to_lower(a) < to_lower(b);
}

}  // namespace kelmora::theme
