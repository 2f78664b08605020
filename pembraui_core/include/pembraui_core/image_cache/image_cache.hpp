#pragma once

// The bitmaps made from decoded assets at the sizes elements ask for. The decoded
// images themselves live in the asset cache; this cache keeps what needed work
// (resized bitmaps, rasterised SVG), bounded by a byte budget with the least recently
// used entries going first. Entries are keyed by the full source text, never only by
// a hash of it.

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "pembraui_core/assets/asset_cache.hpp"
#include "pembraui_core/image_cache/image_decode.hpp"

namespace pembraui_core::image_cache {

enum class CacheOption : std::uint8_t {
  BySize = 0,
  // Keep the intrinsic size; the element scales it when drawing.
  Original = 1,
};
// "BySize" or "Original".
constexpr const char* cache_option_debug_text(CacheOption option) {
  return option == CacheOption::Original ? "Original" : "BySize";
}

struct ImageRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FitType fit = FitType::Contain;
  bool first_frame_only = false;
  CacheOption cache_option = CacheOption::BySize;
  std::optional<std::uint32_t> max_texture_dimension;
};

struct CachedImage {
  ImageHandle image;  // a still image or the first frame
  std::shared_ptr<const AnimatedImage> animation;
};

class ImageCache {
 public:
  explicit ImageCache(std::size_t byte_budget = 256u * 1024 * 1024) : budget_(byte_budget) {}

  // The bitmap for the request once the asset cache has the decoded image; until
  // then its Loading, Evicted or Failed answer.
  assets::AssetAnswer<CachedImage> image(const assets::AssetSource& source,
                                         const ImageRequest& request, assets::AssetCache& assets);
  // The intrinsic size of a loaded source (asking for it starts its load).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size(
      const assets::AssetSource& source, assets::AssetCache& assets);
  // The bitmap for the request made from a decoded image; `source_key` names it.
  kelmora_common::Result<CachedImage> image_from(const std::string& source_key,
                                                 const ImageType& type,
                                                 const ImageRequest& request);

  std::size_t bytes_used() const;
  std::size_t entries() const;

 private:
  struct Entry {
    std::string key;
    CachedImage value;
    std::size_t bytes = 0;
  };
  const Entry* find(const std::string& key);
  void insert(std::string key, CachedImage value, std::size_t bytes);

  mutable std::mutex mutex_;
  std::size_t budget_;
  std::size_t used_ = 0;
  std::list<Entry> lru_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace pembraui_core::image_cache
