/*
 * Decides which themes the picker lists, derives the path of a theme's preview picture, and keeps
 * the process-wide table of interned strings. The table only grows, which is what lets embedded
 * image paths and user theme ids be passed around as plain views.
 */
#include "kelmora/theme/picker.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "kelmora/theme/unicode_case.hpp"
#include "never_destroyed.hpp"

namespace kelmora::theme {
namespace {

// `is_transparent` here and in std::equal_to<> lets find take a std::string_view without building
// a std::string first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

struct InternTable {
  std::mutex lock;
  // Node-based: a stored string never moves, so views of it stay valid.
  std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
};

InternTable& intern_table() {
  static detail::NeverDestroyed<InternTable> table;
  return table.get();
}

bool is_featured(std::string_view id) {
  return std::ranges::find(kFeaturedThemeIds, id) != kFeaturedThemeIds.end();
}

}  // namespace

bool theme_matches_filter(std::string_view search, std::string_view current_id,
                          const ThemeEntry& entry) {
  if (!search.empty()) {
    return to_lower(entry.name).find(search) != std::string::npos ||
           entry.id.find(search) != std::string_view::npos;
  }
  return entry.background_image.has_value() || is_featured(entry.id) || entry.id == current_id;
}

ImageSource theme_thumbnail_source(const ThemeBackgroundImage& image) {
  // The last dot of the whole path, even when it sits in a folder name.
  std::string thumbnail = image.path.substr(0, image.path.rfind('.')) + ".thumb.jpg";
  if (image.is_embedded) {
    // ImageSource holds an embedded path as a view, so the local string must be interned; a disk
    // path is owned and can be moved in.
    return ImageSource{ImageSource::Kind::Embedded, intern_static_str(thumbnail), {}};
  }
  return ImageSource{ImageSource::Kind::LocalFile, {}, std::move(thumbnail)};
}

std::string_view intern_static_str(std::string_view text) {
  InternTable& table = intern_table();
  // Held over both lookup and insert, so two threads asking for the same new text get one copy.
  std::lock_guard guard(table.lock);
  if (auto found = table.texts.find(text); found != table.texts.end()) return *found;
  return *table.texts.emplace(text).first;
}

}  // namespace kelmora::theme
