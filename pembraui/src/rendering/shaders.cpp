/*
 * Embeds the compiled shader stages in the program as constant arrays and hands each one out as a
 * read-only span, so no shader file is read at run time.
 */
#include "rendering/shaders.hpp"

namespace pembraui::rendering::shaders {

namespace {

// Each .inc file is glslc's comma-separated list of SPIR-V words.
constexpr std::uint32_t kRectVertex[] = {
#include "rect.vert.inc"
};
// The arrays state no length: it follows from the included word list, so a recompiled shader of
// another size needs no edit here.
constexpr std::uint32_t kRectFragment[] = {
#include "rect.frag.inc"
};
constexpr std::uint32_t kRectPlainVertex[] = {
#include "rect_plain.vert.inc"
};
constexpr std::uint32_t kRectPlainFragment[] = {
#include "rect_plain.frag.inc"
};
constexpr std::uint32_t kImageVertex[] = {
#include "image.vert.inc"
};
constexpr std::uint32_t kImageFragment[] = {
#include "image.frag.inc"
};
constexpr std::uint32_t kGlyphVertex[] = {
#include "glyph.vert.inc"
};
constexpr std::uint32_t kGlyphFragment[] = {
#include "glyph.frag.inc"
};
constexpr std::uint32_t kCellVertex[] = {
#include "cell.vert.inc"
};
constexpr std::uint32_t kCellFragment[] = {
#include "cell.frag.inc"
};
// This stage and the two after it have no vertex stage of the same name, so a pipeline using them
// pairs them with one named differently.
constexpr std::uint32_t kCellBackgroundFragment[] = {
#include "cell_background.frag.inc"
};
constexpr std::uint32_t kCellGlyphFragment[] = {
#include "cell_glyph.frag.inc"
};
constexpr std::uint32_t kCellOpaqueFragment[] = {
#include "cell_opaque.frag.inc"
};

}  // namespace

// The array converts to a span that carries its length. The storage is static, so callers may keep
// the span without copying the words.
std::span<const std::uint32_t> rect_vertex() {
  return kRectVertex;
}
std::span<const std::uint32_t> rect_fragment() {
  return kRectFragment;
}
std::span<const std::uint32_t> rect_plain_vertex() {
  return kRectPlainVertex;
}
std::span<const std::uint32_t> rect_plain_fragment() {
  return kRectPlainFragment;
}
std::span<const std::uint32_t> image_vertex() {
  return kImageVertex;
}
std::span<const std::uint32_t> image_fragment() {
  return kImageFragment;
}
std::span<const std::uint32_t> glyph_vertex() {
  return kGlyphVertex;
}
std::span<const std::uint32_t> glyph_fragment() {
  return kGlyphFragment;
}
std::span<const std::uint32_t> cell_vertex() {
  return kCellVertex;
}
std::span<const std::uint32_t> cell_fragment() {
  return kCellFragment;
}
std::span<const std::uint32_t> cell_background_fragment() {
  return kCellBackgroundFragment;
}
std::span<const std::uint32_t> cell_glyph_fragment() {
  return kCellGlyphFragment;
}
std::span<const std::uint32_t> cell_opaque_fragment() {
  return kCellOpaqueFragment;
}

}  // namespace pembraui::rendering::shaders
