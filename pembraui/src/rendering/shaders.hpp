/*
 * Gives pipeline code access to the embedded SPIR-V modules, one function per shader stage.
 */
#pragma once

// The pipelines' SPIR-V, compiled from pembraui/shaders/ by glslc at build time.

#include <cstdint>
#include <span>

namespace pembraui::rendering::shaders {

// The spans count 32-bit words. Vulkan's codeSize is in bytes, so it corresponds to size_bytes()
// and not to size().
std::span<const std::uint32_t> rect_vertex();
std::span<const std::uint32_t> rect_fragment();
std::span<const std::uint32_t> rect_plain_vertex();
std::span<const std::uint32_t> rect_plain_fragment();
std::span<const std::uint32_t> image_vertex();
std::span<const std::uint32_t> image_fragment();
std::span<const std::uint32_t> glyph_vertex();
std::span<const std::uint32_t> glyph_fragment();
std::span<const std::uint32_t> cell_vertex();
std::span<const std::uint32_t> cell_fragment();
std::span<const std::uint32_t> cell_background_fragment();
std::span<const std::uint32_t> cell_glyph_fragment();
std::span<const std::uint32_t> cell_opaque_fragment();

}  // namespace pembraui::rendering::shaders
