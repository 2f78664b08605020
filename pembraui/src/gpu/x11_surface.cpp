// Kept apart: Xlib's headers define macros (Success, None, Bool, Status) that clash
// with ordinary names in the rest of the back end.

#include <X11/Xlib.h>
#define VK_USE_PLATFORM_XLIB_KHR
#include <vulkan/vulkan.h>

#include "gpu/x11_surface.hpp"

namespace pembraui::gpu::x11 {

void* open_display() {
  return XOpenDisplay(nullptr);
}

void close_display(void* display) {
  if (display) XCloseDisplay(static_cast<Display*>(display));
}

VkResult create_surface(VkInstance instance, void* display, std::uint64_t window,
                        VkSurfaceKHR* surface) {
  VkXlibSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
  info.dpy = static_cast<Display*>(display);
  info.window = static_cast<Window>(window);
  return vkCreateXlibSurfaceKHR(instance, &info, nullptr, surface);
}

const char* surface_extension_name() {
  return VK_KHR_XLIB_SURFACE_EXTENSION_NAME;
}

}  // namespace pembraui::gpu::x11
