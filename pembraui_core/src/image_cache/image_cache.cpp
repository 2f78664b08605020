/*
 * Serves decoded images at the size and fit a request asks for, and keeps resized or rasterized
 * results in a least-recently-used cache with a byte budget. image gets the decoded source from
 * the asset cache; image_from then settles the target size, looks for a stored result and
 * otherwise makes one. lru_ owns the entries, newest first, index_ holds iterators into it and
 * used_ sums their bytes, so the three must change together under mutex_. Bitmaps served at their
 * own size are not stored.
 */
#include "pembraui_core/image_cache/image_cache.hpp"

#include <fmt/format.h>

#include <cmath>

namespace pembraui_core::image_cache {

namespace {

using kelmora_common::Error;

std::size_t image_bytes(const ImageHandle& image) {
  return image ? image->rgba.size() : 0;
}

// Animations take the size of their first frame. Unrecognized data and an animation without frames
// have no size, so a request for the original size fails for them.
std::optional<std::pair<std::uint32_t, std::uint32_t>> intrinsic(const ImageType& type) {
  if (auto* image = std::get_if<ImageHandle>(&type))
    return std::pair{(*image)->width, (*image)->height};
  if (auto* animation = std::get_if<std::shared_ptr<const AnimatedImage>>(&type)) {
    if ((*animation)->frames.empty()) return std::nullopt;
    const auto& first = (*animation)->frames.front().image;
    return std::pair{first->width, first->height};
  }
  if (auto* svg = std::get_if<SvgDocument>(&type)) {
    // SVG sides are floats: 24.5 becomes 25, while NaN, zero and negative values become 0. The cap
    // keeps the cast in range.
    auto side = [](float v) -> std::uint32_t {
      if (std::isnan(v) || v <= 0) return 0;
      return static_cast<std::uint32_t>(std::min<double>(std::round(v), 2147483647.0));
    };
    return std::pair{side(svg->width), side(svg->height)};
  }
  return std::nullopt;
}

// The requested size fitted into a square of the texture limit.
// Every side ends within the limit. A stretched image only loses what is past the
// limit; its short side never grows to the square: an image made at its box's size is
// drawn at its bitmap's size, so a square bitmap would spill far above and below a wide
// box (8192 x 1024 would be drawn 4096 x 4096), and a 20000 x 40 image would take a
// 16384 x 16384 bitmap of a gigabyte. A covering image covers the square, so it is cut
// to the square.
std::pair<std::uint32_t, std::uint32_t> fit_to_limit(std::uint32_t w, std::uint32_t h,
                                                     std::uint32_t limit, FitType fit) {
  if (fit == FitType::Stretch) return {std::min(w, limit), std::min(h, limit)};
  // For 8192 x 1024 with a limit of 4096, rw is 0.5 and rh is 4. Contain takes 0.5 and gives 4096
  // x 512; Cover takes 4, and the clamp cuts 32768 to 4096, giving 4096 x 4096.
  const double rw = static_cast<double>(limit) / w, rh = static_cast<double>(limit) / h;
  double ratio = fit == FitType::Contain ? std::min(rw, rh) : std::max(rw, rh);
  if (std::isnan(ratio)) ratio = rh;
  auto side = [&](double v) {
    return static_cast<std::uint32_t>(std::clamp(std::round(v * ratio), 1.0, double(limit)));
  };
  return {side(w), side(h)};
}

}  // namespace

const ImageCache::Entry* ImageCache::find(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // splice moves the node to the front without invalidating iterators, so index_ needs no update.
  // The returned pointer lasts until the entry is evicted or replaced, so image_from copies the
  // value while it still holds mutex_.
  lru_.splice(lru_.begin(), lru_, it->second);
  return &*it->second;
}

void ImageCache::insert(std::string key, CachedImage value, std::size_t bytes) {
  // An entry under the same key is taken out first, or its bytes would stay counted in used_ and
  // its node would remain in lru_ with no index to it.
  if (auto it = index_.find(key); it != index_.end()) {
    used_ -= it->second->bytes;
    lru_.erase(it->second);
    index_.erase(it);
  }
  lru_.push_front(Entry{key, std::move(value), bytes});
  index_[std::move(key)] = lru_.begin();
  used_ += bytes;
  // The entry just added stays even when it alone exceeds the budget.
  while (used_ > budget_ && lru_.size() > 1) {
    used_ -= lru_.back().bytes;
    index_.erase(lru_.back().key);
    lru_.pop_back();
  }
}

std::size_t ImageCache::bytes_used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::size_t ImageCache::entries() const {
  std::lock_guard lock(mutex_);
  return lru_.size();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ImageCache::image_size(
    const assets::AssetSource& source, assets::AssetCache& assets) {
  auto decoded = assets.load_asset<ImageType>(source);
  if (!decoded.loaded()) return std::nullopt;
  return intrinsic(*decoded.value);
}

assets::AssetAnswer<CachedImage> ImageCache::image(const assets::AssetSource& source,
                                                   const ImageRequest& request,
                                                   assets::AssetCache& assets) {
  auto decoded = assets.load_asset<ImageType>(source);
  assets::AssetAnswer<CachedImage> answer;
  answer.kind = static_cast<assets::AssetAnswer<CachedImage>::Kind>(decoded.kind);
  answer.error = decoded.error;
  if (!decoded.loaded()) return answer;
  auto made = image_from(source.key(), *decoded.value, request);
  if (!made) {
    answer.kind = assets::AssetAnswer<CachedImage>::Kind::Failed;
    answer.error = std::make_shared<const Error>(std::move(made.error()));
    return answer;
  }
  answer.value = std::make_shared<const CachedImage>(std::move(*made));
  return answer;
}

kelmora_common::Result<CachedImage> ImageCache::image_from(const std::string& source,
                                                           const ImageType& type,
                                                           const ImageRequest& request) {
  // Held through resizing and rasterizing, so two threads that want the same result do not both
  // make it; the second finds the first one's entry.
  std::lock_guard lock(mutex_);
  const bool unrecognized = std::holds_alternative<Unrecognized>(type);
  auto size = intrinsic(type);
  std::uint32_t w = request.width, h = request.height;
  if (request.cache_option == CacheOption::Original) {
    if (!size) {
      return std::unexpected(Error(fmt::format(
          "Requested CacheOption::Original for ImageType::{}, which has no inherent size",
          unrecognized ? "Unrecognized" : "AnimatedBitmap")));
    }
    std::tie(w, h) = *size;
  }
  if (unrecognized) return std::unexpected(Error("image", "Unrecognized image format."));
  bool resize = !size || size->first != w || size->second != h;
  if (request.max_texture_dimension &&
      (w > *request.max_texture_dimension || h > *request.max_texture_dimension)) {
    std::tie(w, h) = fit_to_limit(w, h, *request.max_texture_dimension, request.fit);
    resize = true;
  }
  const bool is_svg = std::holds_alternative<SvgDocument>(type);
  // The key uses the size after the limit was applied, so requests reduced to the same size share
  // one entry. first_frame_only is part of it because the same animation otherwise yields all its
  // frames.
  const std::string key = "sized\n" + source + "\n" + std::to_string(w) + "x" + std::to_string(h) +
                          "/" + std::to_string(static_cast<int>(request.fit)) +
                          (request.first_frame_only ? "/first" : "");
  if ((resize || is_svg)) {
    if (const Entry* entry = find(key)) return entry->value;
  }
  CachedImage out;
  if (auto* image = std::get_if<ImageHandle>(&type)) {
    out.image = resize ? resize_with_fit(**image, w, h, request.fit) : *image;
  } else if (auto* animation = std::get_if<std::shared_ptr<const AnimatedImage>>(&type)) {
    if ((*animation)->frames.empty()) {
      return std::unexpected(Error("image", "Animated image contained no frames"));
    }
    const auto& first = (*animation)->frames.front().image;
    if (request.first_frame_only) {
      out.image = resize ? resize_with_fit(*first, w, h, request.fit) : first;
    } else if (resize) {
      // The copy keeps the durations and the total; only the frame images are replaced. The
      // decoded animation is shared and const, so it is not scaled in place.
      auto scaled = std::make_shared<AnimatedImage>(**animation);
      for (auto& frame : scaled->frames)
        frame.image = resize_with_fit(*frame.image, w, h, request.fit);
      out.animation = scaled;
      out.image = scaled->frames.front().image;
    } else {
      out.animation = *animation;
      out.image = first;
    }
  } else {
    auto raster = rasterize_svg(std::get<SvgDocument>(type), w, h, request.fit);
    if (!raster) return std::unexpected(raster.error());
    out.image = *raster;
  }
  if (resize || is_svg) {
    std::size_t used = image_bytes(out.image);
    // out.image is the animation's first frame, so counting the frames alone avoids counting it
    // twice. Ten frames of 100 x 100 pixels count as 400000 bytes.
    if (out.animation) {
      used = 0;
      for (const auto& f : out.animation->frames) used += image_bytes(f.image);
    }
    insert(key, out, used);
  }
  return out;
}

}  // namespace pembraui_core::image_cache
