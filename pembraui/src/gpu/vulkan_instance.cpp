// The instance and its adapters: creation with the extensions and validation layers this
// machine offers, adapter enumeration and surface creation.

#include "gpu/vulkan_objects.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pembraui::gpu::vk {

namespace {

// One count for the whole process, shared by all instances and not reset here. It is atomic
// because Vulkan may run the callback on whichever thread made the offending call, while another
// thread reads the total.
std::atomic<std::uint64_t> g_validation_messages{0};

VKAPI_ATTR VkBool32 VKAPI_CALL on_validation_message(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // Severity bits grow with seriousness (verbose 0x1, info 0x10, warning 0x100, error 0x1000), so
  // a plain comparison keeps warnings and errors: 0x1000 passes, 0x10 does not.
  if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    g_validation_messages.fetch_add(1);
    kelmora_common::log_warn(kVulkanLog, "validation: {}",
                             data && data->pMessage ? data->pMessage : "(no text)");
  }
  // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask the layer
  // to abort it.
  return VK_FALSE;
}

// Adapters and window surfaces are handed the same core, so the VkInstance can outlive this object
// while one of them still holds it.
class VkInstanceObj final : public Instance {
 public:
  explicit VkInstanceObj(std::shared_ptr<InstanceCore> core) : core_(std::move(core)) {}

  std::vector<std::shared_ptr<Adapter>> enumerate_adapters() override {
    std::uint32_t count = 0;
    // The first call, with a null array, only asks for the count; the second fills the array sized
    // from it. The same two-step query is used for queue families, extensions and layers below.
    vkEnumeratePhysicalDevices(core_->instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(core_->instance, &count, devices.data());
    std::vector<std::shared_ptr<Adapter>> adapters;
    for (auto physical : devices) {
      auto adapter = std::make_shared<VkAdapterObj>();
      adapter->instance = core_;
      adapter->physical = physical;
      VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
      // `driver` hangs off the pNext chain, so the single query below fills both structures.
      VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &driver};
      vkGetPhysicalDeviceProperties2(physical, &props);
      adapter->api_version = props.properties.apiVersion;
      adapter->adapter_info = {props.properties.deviceName, driver.driverName, driver.driverInfo,
                               device_type_of(props.properties.deviceType), Backend::Vulkan};
      adapter->adapter_limits = {props.properties.limits.maxImageDimension1D,
                                 props.properties.limits.maxImageDimension2D,
                                 props.properties.limits.maxImageDimension3D,
                                 props.properties.limits.maxUniformBufferRange};
      std::uint32_t families = 0;
      vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
      std::vector<VkQueueFamilyProperties> family_props(families);
      vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, family_props.data());
      // Takes the first family that can do graphics: with flags {transfer, graphics|compute} the
      // result is 1. If none can, `graphics_family` stays empty and the adapter is still listed.
      for (std::uint32_t i = 0; i < families; ++i) {
        if (family_props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
          adapter->graphics_family = i;
          break;
        }
      }
      std::uint32_t ext_count = 0;
      // The null layer name asks for the extensions of the driver itself. They are only noted on
      // the adapter here, not enabled.
      vkEnumerateDeviceExtensionProperties(physical, nullptr, &ext_count, nullptr);
      std::vector<VkExtensionProperties> exts(ext_count);
      vkEnumerateDeviceExtensionProperties(physical, nullptr, &ext_count, exts.data());
      for (const auto& e : exts) {
        if (std::strcmp(e.extensionName, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0) {
          adapter->has_swapchain = true;
        }
        if (std::strcmp(e.extensionName, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME) == 0) {
          adapter->has_host_memory_import = true;
        }
      }
      adapters.push_back(std::move(adapter));
    }
    return adapters;
  }

  Result<std::unique_ptr<Surface>> create_x11_surface(std::uint64_t window) override {
    if (!core_->xlib) return std::unexpected(Error("create surface", "no X11 surface support"));
    // Opened on first need when the descriptor gave no display, then kept in the core for later
    // surfaces. `own_display` is set only here, so ~InstanceCore closes a display opened by this
    // code and leaves a caller's alone. After a failed open the pointer stays null and the next
    // call tries again.
    if (!core_->display) {
      core_->display = x11::open_display();
      core_->own_display = core_->display != nullptr;
    }
    if (!core_->display) return std::unexpected(Error("create surface", "no X display"));
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (auto r = x11::create_surface(core_->instance, core_->display, window, &surface);
        r != VK_SUCCESS) {
      return std::unexpected(Error("create surface", vk_text(r)));
    }
    return make_window_surface(core_, surface, window);
  }

  std::unique_ptr<Surface> create_offscreen_surface() override { return make_offscreen_surface(); }

  // Tells whether the layer was really enabled, which can be false even when validation was
  // requested.
  bool validation_enabled() const override { return core_->validation; }

 private:
  std::shared_ptr<InstanceCore> core_;
};

bool has_layer(const char* name) {
  std::uint32_t count = 0;
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  return std::any_of(layers.begin(), layers.end(), [&](const VkLayerProperties& l) {
    return std::strcmp(l.layerName, name) == 0;
  });
}

// The names are copied into strings because `props`, which holds the character arrays, dies on
// return.
std::vector<std::string> instance_extensions() {
  std::uint32_t count = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> props(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, props.data());
  std::vector<std::string> names;
  for (const auto& p : props) names.emplace_back(p.extensionName);
  return names;
}

}  // namespace

}  // namespace pembraui::gpu::vk

namespace pembraui::gpu {

std::uint64_t validation_message_count() {
  return vk::g_validation_messages.load();
}

kelmora_common::Result<std::shared_ptr<Instance>> create_instance(InstanceDescriptor descriptor) {
  using namespace vk;
  // The variable can only switch validation on: "1" does so, while "0" or anything else leaves the
  // descriptor's choice as it was.
  if (const char* env = std::getenv("PEMBRAUI_GPU_VALIDATION");
      env && std::string_view(env) == "1") {
    descriptor.validation = true;
  }
  auto core = std::make_shared<InstanceCore>();
  core->display = descriptor.x11_display;
  const auto available = instance_extensions();
  auto offered = [&](const char* name) {
    // `available` holds strings, so this compares text rather than pointers.
    return std::find(available.begin(), available.end(), name) != available.end();
  };
  std::vector<const char*> extensions;
  // The X11 extension depends on the general surface one, so they are enabled together or not at
  // all. Without them the instance is still created; offscreen surfaces remain possible and
  // create_x11_surface returns an error.
  if (offered(VK_KHR_SURFACE_EXTENSION_NAME) && offered(x11::surface_extension_name())) {
    extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    extensions.push_back(x11::surface_extension_name());
    core->xlib = true;
  }
  std::vector<const char*> layers;
  if (descriptor.validation) {
    // Both are checked first because vkCreateInstance fails when asked for a layer or extension
    // that is absent. Lacking either costs only the validation, not the instance.
    if (has_layer(kValidationLayer) && offered(VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
      layers.push_back(kValidationLayer);
      extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
      core->validation = true;
    } else {
      kelmora_common::log_warn(kVulkanLog, "validation requested but the layers are not installed");
    }
  }
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Kelmora";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  if (auto r = vkCreateInstance(&info, nullptr, &core->instance); r != VK_SUCCESS) {
    // Makes ~InstanceCore skip vkDestroyInstance when `core` is released on this return.
    core->instance = VK_NULL_HANDLE;
    // A code without a row in the text table shows as its number: VK_ERROR_INCOMPATIBLE_DRIVER
    // gives "Vulkan error -9".
    return std::unexpected(Error("create GPU instance", vk_text(r)));
  }
  if (core->validation) {
    // An extension function has to be looked up through the instance, so this must follow its
    // creation. When the lookup gives null, the messenger stays null and the destructor skips it.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(core->instance, "vkCreateDebugUtilsMessengerEXT"));
    VkDebugUtilsMessengerCreateInfoEXT messenger{
        VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger.pfnUserCallback = on_validation_message;
    if (create) create(core->instance, &messenger, nullptr, &core->messenger);
  }
  return std::shared_ptr<Instance>(std::make_shared<VkInstanceObj>(std::move(core)));
}

}  // namespace pembraui::gpu
