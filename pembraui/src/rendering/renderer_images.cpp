// Image textures, kept while frames draw them, and the instances of a layer's images and icons.

#include "rendering/renderer_state.hpp"

namespace pembraui::rendering {

namespace {

// Frames an image may go undrawn before its texture is released.
constexpr std::uint64_t kTextureKeepFrames = 9;

// Compares owners, not pointers, so an entry whose image has expired can be tested without locking
// it. The weak_ptr keeps its control block allocated, so a new image cannot take the same one and
// match a dead entry.
bool same_allocation(const std::weak_ptr<const scene::ImageData>& a,
                     const std::shared_ptr<const scene::ImageData>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

// Returns an index into `texture_cache`, searching from the newest entry. New entries are only
// appended here, so indices handed out earlier in the frame stay good until `end_frame` erases
// some. The image must be non-null and hold width x height x 4 bytes, which `drawable` checks
// beforehand.
std::size_t Renderer::State::texture_for(Resources& resources, const scene::ImageHandle& image) {
  for (std::size_t i = texture_cache.size(); i-- > 0;) {
    if (same_allocation(texture_cache[i].image, image)) {
      texture_cache[i].last_used = frame;
      return i;
    }
  }
  auto texture = resources.device()->create_texture(
      {"Image texture", image->width, image->height, gpu::TextureFormat::Rgba8Unorm,
       gpu::texture_usage::kCopyDst | gpu::texture_usage::kTextureBinding});
  resources.queue()->write_texture(texture, 0, 0, image->width, image->height, image->rgba,
                                   image->width * 4);
  auto group = resources.device()->create_bind_group(
      image_texture_layout, {{0, nullptr, texture, nullptr}, {1, nullptr, nullptr, image_sampler}});
  texture_cache.push_back({std::move(group), image, frame});
  return texture_cache.size() - 1;
}

std::optional<ImageData> Renderer::State::build_image_instances(Resources& resources,
                                                                const scene::Layer& layer, float s,
                                                                std::vector<ImageInstance>& out) {
  if (layer.images.empty() && layer.icons.empty()) return std::nullopt;
  ImageData data;
  // Layers share `out`, so `first` marks where this one begins; instance `first + k` draws with
  // `texture_indices[k]`, and the two must be pushed together.
  data.first = static_cast<std::uint32_t>(out.size());
  // An image without pixels (zero-sized or short) is skipped: uploading it would be
  // a GPU error that fails every frame.
  auto drawable = [](const scene::ImageHandle& image) {
    return image && image->width > 0 && image->height > 0 &&
           image->rgba.size() >= std::size_t{image->width} * image->height * 4;
  };
  auto base = [&](const scene::RectF& bounds) {
    ImageInstance inst{};
    inst.bounds[0] = bounds.min.x * s;
    inst.bounds[1] = bounds.min.y * s;
    // Bounds become origin and size in scaled pixels: x from 10 to 30 at scale 2 gives 20 and 60 -
    // 20 = 40.
    inst.bounds[2] = bounds.max.x * s - inst.bounds[0];
    inst.bounds[3] = bounds.max.y * s - inst.bounds[1];
    return inst;
  };
  for (const auto& image : layer.images) {
    if (!drawable(image.image)) continue;
    ImageInstance inst = base(image.bounds);
    // Only alpha is set for an image; its other colour channels and `is_icon` stay zero from
    // `base`.
    inst.color[3] = quantize_opacity(image.opacity);
    for (std::size_t i = 0; i < 4; ++i) {
      inst.corner_radius[i] =
          resolve_radius(image.corner_radius[i], inst.bounds[2], inst.bounds[3], s);
    }
    out.push_back(inst);
    data.texture_indices.push_back(texture_for(resources, image.image));
  }
  for (const auto& icon : layer.icons) {
    if (!drawable(icon.image)) continue;
    ImageInstance inst = base(icon.bounds);
    constexpr float kInv255 = 1.0f / 255.0f;
    inst.color[0] = icon.color.r * kInv255;
    inst.color[1] = icon.color.g * kInv255;
    inst.color[2] = icon.color.b * kInv255;
    inst.color[3] = icon.color.a * kInv255;
    inst.is_icon = 1;
    out.push_back(inst);
    data.texture_indices.push_back(texture_for(resources, icon.image));
  }
  if (data.texture_indices.empty()) return std::nullopt;
  return data;
}

void Renderer::State::end_frame() {
  // Erasing shifts indices, so this must run once the frame's draws no longer need theirs. A
  // texture last used in frame 10 survives the end of frame 19 (9 is not over 9) and goes at the
  // end of frame 20.
  std::erase_if(texture_cache, [&](const TextureCacheEntry& e) {
    return e.image.expired() || frame - e.last_used > kTextureKeepFrames;
  });
  ++frame;
}

}  // namespace pembraui::rendering
