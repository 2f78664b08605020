#pragma once

// Fallback families the application fetches itself: text layout files a request for
// the family that covers a character no loaded font has, with the layouts to forget
// once that family is loaded; the asset cache's per-frame pass takes the requests,
// fetches the family's files and loads them. Nothing is requested until the
// application says which family covers which character.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pembraui_core/fonts/font_store.hpp"

namespace pembraui_core::fonts {

// A layout made without the family, to forget once it is loaded: a font's choice for
// a character, or a cached line or wrapped frame of the window's text layout.
struct LayoutInvalidation {
  enum class Kind : std::uint8_t { GlyphFallback = 0, Line = 1, WrappedLine = 2 };
  Kind kind = Kind::GlyphFallback;
  FontId font = 0;
  char32_t ch = 0;
  std::string key;
  friend bool operator==(const LayoutInvalidation&, const LayoutInvalidation&) = default;
};

// A family and the names of its font files, as the application's source knows them.
struct FallbackFamily {
  std::string name;
  std::vector<std::string> files;
};

struct PendingFallback {
  FallbackFamily family;
  std::vector<LayoutInvalidation> invalidations;
};

// Shared between text layout (which may run off the main thread) and the loader.
class FallbackRequests {
 public:
  using FamilyForChar = std::function<std::optional<FallbackFamily>(char32_t)>;

  void set_family_for_char(FamilyForChar family_for_char);
  // Adds the invalidation to the pending request of the character's family unless
  // that family is loaded already; false when nothing was queued.
  bool request(char32_t ch, LayoutInvalidation invalidation);
  // The pending requests in the order they were first made; the queue is left empty.
  std::vector<PendingFallback> take_pending();
  std::size_t pending_count() const;

  std::optional<FamilyId> loaded_family(const std::string& name) const;
  void record_loaded(const std::string& name, FamilyId family);
  // Loaded fallback families, oldest first: text layout tries them before the system.
  std::vector<FamilyId> loaded_families() const;

 private:
  mutable std::mutex mutex_;
  FamilyForChar family_for_char_;
  std::vector<PendingFallback> pending_;
  std::vector<std::pair<std::string, FamilyId>> loaded_;
};

}  // namespace pembraui_core::fonts
