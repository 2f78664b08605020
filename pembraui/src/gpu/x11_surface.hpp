#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

namespace pembraui::gpu::x11 {

// A connection to the display named by DISPLAY; null when there is none.
void* open_display();
void close_display(void* display);
VkResult create_surface(VkInstance instance, void* display, std::uint64_t window,
                        VkSurfaceKHR* surface);
const char* surface_extension_name();

}  // namespace pembraui::gpu::x11
