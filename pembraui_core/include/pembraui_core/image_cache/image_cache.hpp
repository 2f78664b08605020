#pragma once

// Decoded images by source, and the bitmaps made from them at the sizes elements
// ask for. Both are bounded: least recently used entries go once the byte budget is
// spent. Entries are keyed by the full source text, never only by a hash of it.

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "pembraui_core/image_cache/image_decode.hpp"

namespace pembraui_core::image_cache {

struct ImageRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FitType fit = FitType::Contain;
  bool first_frame_only = false;
  // Keep the intrinsic size; the element scales it when drawing.
  bool original = false;
  std::optional<std::uint32_t> max_texture_dimension;
};

struct CachedImage {
  ImageHandle image;  // a still image or the first frame
  std::shared_ptr<const AnimatedImage> animation;
};

class ImageCache {
 public:
  explicit ImageCache(std::size_t byte_budget = 256u * 1024 * 1024) : budget_(byte_budget) {}

  // Decodes `bytes` for `source` (once; later calls reuse the result) and produces
  // the bitmap for the request.
  kelmora_common::Result<CachedImage> image(const std::string& source,
                                            std::span<const std::uint8_t> bytes,
                                            const ImageRequest& request);
  // The intrinsic size of a decoded source.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size(const std::string& source);

  std::size_t bytes_used() const;
  std::size_t entries() const;

 private:
  struct Entry {
    std::string key;
    std::variant<ImageType, CachedImage> value;
    std::size_t bytes = 0;
  };
  const Entry* find(const std::string& key);
  void insert(std::string key, std::variant<ImageType, CachedImage> value, std::size_t bytes);

  mutable std::mutex mutex_;
  std::size_t budget_;
  std::size_t used_ = 0;
  std::list<Entry> lru_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace pembraui_core::image_cache
