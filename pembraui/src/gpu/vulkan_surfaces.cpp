// Surfaces: offscreen textures for headless frames, and windows, which present through
// the driver's swap chain or, on a CPU adapter, put their pixels into the window themselves.

#include "gpu/vulkan_objects.hpp"

#include <algorithm>
#include <array>

#include "gpu/x11_image_present.hpp"

namespace pembraui::gpu::vk {

namespace {

// What a surface is configured with unless asked otherwise: vsync'd, alpha chosen by the
// platform.
SurfaceConfiguration fifo_configuration(TextureFormat format, std::uint32_t width,
                                        std::uint32_t height) {
  // Fields not set below, such as the usage and the frame latency, keep the defaults of
  // SurfaceConfiguration.
  SurfaceConfiguration config;
  config.format = format;
  config.width = width;
  config.height = height;
  config.present_mode = PresentMode::Fifo;
  config.alpha_mode = CompositeAlphaMode::Auto;
  return config;
}

// The part both surface kinds share: the texture last handed out and forced answers.
class SurfaceBase : public Surface {
 public:
  // Makes the next count calls of get_current_texture answer with this status. A new call replaces
  // whatever was left of the previous one.
  void force_status(SurfaceStatus status, int count) override {
    forced_status_ = status;
    forced_count_ = count;
  }
  int configure_count() const override { return configure_count_; }
  bool keeps_contents() const override { return false; }
  // The base has no way to present a part, so the areas are ignored and the whole frame goes out.
  void present_changed(std::span<const TextureArea>) override { present(); }
  void prepare_present(CommandEncoder&, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t) override {}
  void show_again() override {}
  // Answers from the forced status while the count lasts, otherwise from acquire. After
  // force_status(Timeout, 2), two calls return Timeout without touching the surface and the third
  // acquires normally.
  SurfaceTexture get_current_texture() override {
    if (forced_count_ <= 0) return acquire();
    --forced_count_;
    if (forced_status_ != SurfaceStatus::Suboptimal) return {forced_status_, nullptr};
    // Suboptimal still hands the texture out, as a swap chain that no longer fits does.
    auto texture = acquire();
    // Only a success is relabeled. A real failure passes through, so a caller never sees
    // Suboptimal without a texture because of forcing.
    if (texture.status == SurfaceStatus::Success) texture.status = SurfaceStatus::Suboptimal;
    return texture;
  }

 protected:
  // The next texture as the surface itself answers, forced answers aside.
  virtual SurfaceTexture acquire() = 0;
  SurfaceStatus forced_status_ = SurfaceStatus::Success;
  int forced_count_ = 0;
  int configure_count_ = 0;
};

// Accepts a size only if it is nonzero and within both the surface's range and the device's
// texture limit. On refusal it reports the upper bound that really applies, the smaller of the
// two.
bool validate_configuration(VkDeviceObj& device, const SurfaceConfiguration& config,
                            VkExtent2D min_extent, VkExtent2D max_extent) {
  if (config.width == 0 || config.height == 0 || config.width < min_extent.width ||
      config.height < min_extent.height || config.width > max_extent.width ||
      config.height > max_extent.height ||
      config.width > device.device_limits.max_texture_dimension_2d ||
      config.height > device.device_limits.max_texture_dimension_2d) {
    device.report(
        ErrorKind::Validation,
        "surface size " + std::to_string(config.width) + "x" + std::to_string(config.height) +
            " is outside the supported range " + std::to_string(min_extent.width) + "x" +
            std::to_string(min_extent.height) + " to " +
            std::to_string(
                std::min(max_extent.width, device.device_limits.max_texture_dimension_2d)) +
            "x" +
            std::to_string(
                std::min(max_extent.height, device.device_limits.max_texture_dimension_2d)));
    return false;
  }
  return true;
}

// A surface without a window, backed by two textures that take turns. Presenting just gives up the
// current one, so the next frame is drawn into the other and the last frame stays readable until
// its texture comes round again.
class OffscreenSurface final : public SurfaceBase {
 public:
  bool supports_adapter(const Adapter&) override { return true; }
  SurfaceCapabilities capabilities(const Adapter&) override {
    return {{TextureFormat::Bgra8UnormSrgb, TextureFormat::Bgra8Unorm, TextureFormat::Rgba8Unorm,
             TextureFormat::Rgba8UnormSrgb},
            {PresentMode::Fifo, PresentMode::Immediate},
            {CompositeAlphaMode::Opaque, CompositeAlphaMode::PreMultiplied},
            texture_usage::kRenderAttachment | texture_usage::kCopySrc | texture_usage::kCopyDst};
  }
  std::optional<SurfaceConfiguration> default_configuration(const Adapter&, std::uint32_t width,
                                                            std::uint32_t height) override {
    return fifo_configuration(TextureFormat::Bgra8UnormSrgb, width, height);
  }
  void configure(const std::shared_ptr<Device>& device_in,
                 const SurfaceConfiguration& config) override {
    auto device = std::static_pointer_cast<VkDeviceObj>(device_in);
    if (device->refuse_when_lost("configure surface")) return;
    if (!validate_configuration(*device, config, {1, 1}, {16384, 16384})) return;
    // The new textures are collected aside and swapped in once both are valid. If one fails, the
    // surface keeps its old textures and the configure count does not move.
    std::vector<std::shared_ptr<Texture>> textures;
    for (int i = 0; i < 2; ++i) {
      auto texture =
          device->create_texture({"Offscreen surface texture", config.width, config.height,
                                  config.format, config.usage | texture_usage::kRenderAttachment});
      if (!texture->valid()) return;
      textures.push_back(std::move(texture));
    }
    textures_ = std::move(textures);
    handed_out_.reset();
    ++configure_count_;
  }
  SurfaceTexture acquire() override {
    if (textures_.empty()) return {SurfaceStatus::Validation, nullptr};
    // Repeated calls before a present return the same texture; the turn passes on only after
    // present has cleared handed_out_. As next_ starts at 0 and is advanced first, the first frame
    // uses textures_[1], the second textures_[0].
    if (!handed_out_) {
      next_ = (next_ + 1) % textures_.size();
      handed_out_ = textures_[next_];
    }
    return {SurfaceStatus::Success, handed_out_};
  }
  void present() override { handed_out_.reset(); }

 private:
  std::vector<std::shared_ptr<Texture>> textures_;
  std::shared_ptr<Texture> handed_out_;
  std::size_t next_ = 0;
};

// Presents through a Vulkan swap chain. A frame runs from acquire, which picks an image and gives
// it a semaphore to wait for, through the caller's drawing, to present, which submits the final
// layout change and queues the image. held_ marks the span between the two. The object owns the
// window surface it was given and destroys it at the end.
class SwapchainSurface final : public SurfaceBase {
 public:
  SwapchainSurface(std::shared_ptr<InstanceCore> instance, VkSurfaceKHR surface)
      : instance_(std::move(instance)), surface_(surface) {}
  // The swap chain must go before the surface it was made for, and instance_ is still held at this
  // point, so the instance exists for the last call.
  ~SwapchainSurface() override {
    release_swapchain();
    vkDestroySurfaceKHR(instance_->instance, surface_, nullptr);
  }

  bool supports_adapter(const Adapter& adapter_in) override {
    const auto& adapter = static_cast<const VkAdapterObj&>(adapter_in);
    // The optionals are tested first because the family index is dereferenced in the query. The
    // graphics family is also asked to present, so one queue serves both.
    if (!adapter.graphics_family || !adapter.has_swapchain) return false;
    VkBool32 supported = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(adapter.physical, *adapter.graphics_family, surface_,
                                         &supported);
    return supported == VK_TRUE;
  }

  SurfaceCapabilities capabilities(const Adapter& adapter_in) override {
    const auto& adapter = static_cast<const VkAdapterObj&>(adapter_in);
    SurfaceCapabilities caps;
    VkSurfaceCapabilitiesKHR vk_caps;
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(adapter.physical, surface_, &vk_caps) !=
        VK_SUCCESS) {
      return caps;
    }
    std::uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(adapter.physical, surface_, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(adapter.physical, surface_, &count, formats.data());
    for (const auto& f : formats) {
      // configure creates swap chains in this color space only, so formats offered in another one
      // would be misleading.
      if (f.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
      // Formats with no counterpart in TextureFormat are dropped. The driver's order is kept, and
      // default_configuration takes the first.
      if (auto format = from_vk(f.format); format != TextureFormat::Undefined) {
        caps.formats.push_back(format);
      }
    }
    count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(adapter.physical, surface_, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(adapter.physical, surface_, &count, modes.data());
    for (auto m : modes) {
      if (m == VK_PRESENT_MODE_FIFO_KHR) caps.present_modes.push_back(PresentMode::Fifo);
      if (m == VK_PRESENT_MODE_IMMEDIATE_KHR) caps.present_modes.push_back(PresentMode::Immediate);
      if (m == VK_PRESENT_MODE_MAILBOX_KHR) caps.present_modes.push_back(PresentMode::Mailbox);
    }
    const auto alpha = vk_caps.supportedCompositeAlpha;
    if (alpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
      caps.alpha_modes.push_back(CompositeAlphaMode::Opaque);
    if (alpha & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR) {
      caps.alpha_modes.push_back(CompositeAlphaMode::PreMultiplied);
    }
    if (alpha & VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR) {
      caps.alpha_modes.push_back(CompositeAlphaMode::PostMultiplied);
    }
    if (alpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR)
      caps.alpha_modes.push_back(CompositeAlphaMode::Inherit);
    caps.usages = from_vk_image_usage(vk_caps.supportedUsageFlags);
    return caps;
  }

  std::optional<SurfaceConfiguration> default_configuration(const Adapter& adapter,
                                                            std::uint32_t width,
                                                            std::uint32_t height) override {
    if (!supports_adapter(adapter)) return std::nullopt;
    auto caps = capabilities(adapter);
    // Also covers a failed capabilities query, which returns empty lists.
    if (caps.formats.empty()) return std::nullopt;
    return fifo_configuration(caps.formats.front(), width, height);
  }

  // The window's current capabilities when the configuration fits them; else none, and
  // the reason is reported to the device.
  std::optional<VkSurfaceCapabilitiesKHR> check(VkDeviceObj& device,
                                                const SurfaceConfiguration& config) {
    if (device.refuse_when_lost("configure surface")) return std::nullopt;
    VkSurfaceCapabilitiesKHR caps;
    if (auto r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device.core->physical, surface_, &caps);
        r != VK_SUCCESS) {
      device.report_vk("configure surface", r);
      return std::nullopt;
    }
    // The window's limits are asked for afresh at each check, because they can change when the
    // window is resized.
    if (!validate_configuration(device, config, caps.minImageExtent, caps.maxImageExtent)) {
      return std::nullopt;
    }
    const VkImageUsageFlags usage = to_vk_image_usage(config.usage);
    // Every requested bit must be offered; comparing with usage itself rejects a partial match.
    if ((usage & caps.supportedUsageFlags) != usage) {
      device.report(ErrorKind::Validation, "configure surface: a requested usage is not offered");
      return std::nullopt;
    }
    if (!composite_alpha(config.alpha_mode, caps.supportedCompositeAlpha)) {
      device.report(ErrorKind::Validation, "configure surface: the alpha mode is not offered");
      return std::nullopt;
    }
    return caps;
  }

  void configure(const std::shared_ptr<Device>& device_in,
                 const SurfaceConfiguration& config) override {
    auto device = std::static_pointer_cast<VkDeviceObj>(device_in);
    const auto checked = check(*device, config);
    if (!checked) return;
    const VkSurfaceCapabilitiesKHR& caps = *checked;
    const VkImageUsageFlags usage = to_vk_image_usage(config.usage);
    const auto alpha = composite_alpha(config.alpha_mode, caps.supportedCompositeAlpha);
    std::uint32_t image_count =
        std::max(caps.minImageCount, config.desired_maximum_frame_latency + 1);
    // A maximum of zero means that the surface sets no upper limit.
    if (caps.maxImageCount != 0) image_count = std::min(image_count, caps.maxImageCount);

    // The old swap chain's images may still be in use.
    device->poll(true, 5000);
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface_;
    info.minImageCount = image_count;
    info.imageFormat = to_vk(config.format);
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = {config.width, config.height};
    info.imageArrayLayers = 1;
    info.imageUsage = usage;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    // The optional has a value here, because check made the same lookup with the same capabilities
    // and refused an empty result.
    info.compositeAlpha = *alpha;
    info.presentMode = present_mode(device->core->physical, config.present_mode);
    info.clipped = VK_TRUE;
    // Passing the old swap chain lets the driver reuse its resources. It retires the old one but
    // does not destroy it; release_swapchain does that below.
    info.oldSwapchain = swapchain_;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    if (auto r = vkCreateSwapchainKHR(device->core->device, &info, nullptr, &created);
        r != VK_SUCCESS) {
      device->report_vk("create swap chain", r);
      return;
    }
    // Must run before device_ and swapchain_ are replaced, since it destroys the old swap chain
    // through the device that made it.
    release_swapchain();
    device_ = device;
    swapchain_ = created;
    std::uint32_t count = 0;
    vkGetSwapchainImagesKHR(device->core->device, swapchain_, &count, nullptr);
    std::vector<VkImage> images(count);
    vkGetSwapchainImagesKHR(device->core->device, swapchain_, &count, images.data());
    for (auto image : images) {
      auto texture = std::make_shared<VkTextureObj>();
      texture->core = device->core;
      texture->image = image;
      // The image belongs to the swap chain and goes away with it; only the view made below is the
      // texture's own.
      texture->owned = false;
      texture->w = config.width;
      texture->h = config.height;
      texture->fmt = config.format;
      if (!device->make_view(*texture)) return;
      texture->is_valid = true;
      images_.push_back(texture);
      // One semaphore per image, at the same index. A present gives no fence to tell when its wait
      // is over, but getting the same image back from the swap chain shows that its semaphore can
      // be used again.
      present_semaphores_.push_back(make_semaphore(device->core));
    }
    ++configure_count_;
  }

  // Hands out the next swap chain image, or the one already held if the last has not been
  // presented.
  SurfaceTexture acquire() override {
    if (!swapchain_ || !device_) return {SurfaceStatus::Validation, nullptr};
    // Set by a present that found the swap chain stale. It stays so until a new configure replaces
    // the swap chain, which spares further acquires that could not succeed.
    if (out_of_date_) return {SurfaceStatus::Outdated, nullptr};
    if (held_) return {SurfaceStatus::Success, images_[*held_]};
    // A fresh semaphore for each acquire, since the image index is not known beforehand and a
    // semaphore with a wait outstanding must not be signaled again.
    auto semaphore = make_semaphore(device_->core);
    if (!semaphore) return {SurfaceStatus::Validation, nullptr};
    std::uint32_t index = 0;
    const VkResult r = vkAcquireNextImageKHR(device_->core->device, swapchain_, kAcquireTimeoutNs,
                                             semaphore->handle, VK_NULL_HANDLE, &index);
    switch (r) {
      case VK_SUCCESS:
      // Suboptimal is a success code: the image is acquired and its semaphore will be signaled, so
      // it has to be taken like any other and presented later.
      case VK_SUBOPTIMAL_KHR: {
        held_ = index;
        auto& texture = *images_[index];
        // The image may still be on screen when the acquire returns. The semaphore travels with
        // the texture, so that the first submission that uses the image can wait for it.
        texture.pending_wait = semaphore;
        // The previous contents are given up. The value also lets present see that nobody has
        // drawn into the image.
        texture.layout = VK_IMAGE_LAYOUT_UNDEFINED;
        return {r == VK_SUCCESS ? SurfaceStatus::Success : SurfaceStatus::Suboptimal,
                images_[index]};
      }
      case VK_TIMEOUT:
      case VK_NOT_READY:
        return {SurfaceStatus::Timeout, nullptr};
      case VK_ERROR_OUT_OF_DATE_KHR:
        return {SurfaceStatus::Outdated, nullptr};
      case VK_ERROR_SURFACE_LOST_KHR:
        return {SurfaceStatus::Lost, nullptr};
      case VK_ERROR_DEVICE_LOST:
        device_->mark_lost(DeviceLostReason::Unknown, "acquire: device lost");
        return {SurfaceStatus::Lost, nullptr};
      default:
        return {SurfaceStatus::Validation, nullptr};
    }
  }

  // Moves the held image to the layout for presenting, submits that, and queues the present behind
  // it. Without a held image it does nothing, so a second call is harmless.
  void present() override {
    if (!held_ || !device_) return;
    const std::uint32_t index = *held_;
    held_.reset();
    auto& texture = *images_[index];
    Recorded recorded;
    recorded.cb = device_->allocate_cb();
    if (!recorded.cb) return;
    // Still set if no earlier submission took the semaphore over. Then this one must wait for it,
    // or it would touch an image that the display has not released.
    if (texture.pending_wait) {
      recorded.waits.push_back(std::static_pointer_cast<SemaphoreObj>(texture.pending_wait));
      texture.pending_wait.reset();
    }
    if (texture.layout == VK_IMAGE_LAYOUT_UNDEFINED) {
      transition(recorded.cb, texture, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    }
    transition(recorded.cb, texture, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    // Signaled when the layout change is done, and waited on by the present below. The submission
    // must come first, because a present may only wait on a semaphore whose signal has already
    // been submitted.
    recorded.signals.push_back(present_semaphores_[index]);
    std::vector<Recorded> batch;
    batch.push_back(std::move(recorded));
    device_->submit(std::move(batch));
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &present_semaphores_[index]->handle;
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain_;
    info.pImageIndices = &index;
    const VkResult r = vkQueuePresentKHR(device_->queue, &info);
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
      out_of_date_ = true;
    } else if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
      device_->report_vk("present", r);
    }
  }

 private:
  // Translates the alpha mode to a Vulkan bit that the surface offers. An explicitly requested
  // mode gives none if it is missing, while Auto takes the first one available from the list
  // below.
  static std::optional<VkCompositeAlphaFlagBitsKHR> composite_alpha(
      CompositeAlphaMode mode, VkCompositeAlphaFlagsKHR offered) {
    auto offer =
        [&](VkCompositeAlphaFlagBitsKHR bit) -> std::optional<VkCompositeAlphaFlagBitsKHR> {
      if (offered & bit) return bit;
      return std::nullopt;
    };
    switch (mode) {
      case CompositeAlphaMode::Opaque:
        return offer(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
      case CompositeAlphaMode::PreMultiplied:
        return offer(VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR);
      case CompositeAlphaMode::PostMultiplied:
        return offer(VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR);
      case CompositeAlphaMode::Inherit:
        return offer(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);
      case CompositeAlphaMode::Auto:
        break;
    }
    // The order is the preference: opaque first, then whatever the window system itself applies,
    // then the two blended modes.
    for (auto bit :
         {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
          VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
      if (offered & bit) return bit;
    }
    return std::nullopt;
  }

  // Picks the closest mode on offer. A request to run without vsync tries immediate, then mailbox;
  // a request for mailbox tries just that.
  VkPresentModeKHR present_mode(VkPhysicalDevice physical, PresentMode mode) {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface_, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface_, &count, modes.data());
    auto has = [&](VkPresentModeKHR m) {
      return std::find(modes.begin(), modes.end(), m) != modes.end();
    };
    switch (mode) {
      case PresentMode::AutoNoVsync:
      case PresentMode::Immediate:
        if (has(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
        if (has(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
        break;
      case PresentMode::Mailbox:
        if (has(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
        break;
      case PresentMode::AutoVsync:
      case PresentMode::Fifo:
        break;
    }
    // FIFO is the one mode that Vulkan requires every surface to support, so it needs no check.
    return VK_PRESENT_MODE_FIFO_KHR;
  }

 public:
  // Gives the swap chain and its images back; the window surface stays.
  void release_swapchain() {
    if (!swapchain_ || !device_) return;
    // A held image has an acquire semaphore that may not have been waited on yet; presenting it
    // uses the semaphore up and returns the image.
    if (held_) present();
    device_->poll(true, 5000);
    // The queued presents must be finished too before their semaphores are destroyed, so the whole
    // device is drained.
    vkDeviceWaitIdle(device_->core->device);
    // The textures hold views of the swap chain's images and must be dropped before it is
    // destroyed.
    images_.clear();
    present_semaphores_.clear();
    vkDestroySwapchainKHR(device_->core->device, swapchain_, nullptr);
    swapchain_ = VK_NULL_HANDLE;
    // Cleared last, because the present above may have set it for the swap chain that is now gone.
    out_of_date_ = false;
  }

 private:
  std::shared_ptr<InstanceCore> instance_;
  VkSurfaceKHR surface_;
  std::shared_ptr<VkDeviceObj> device_;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<VkTextureObj>> images_;
  std::vector<std::shared_ptr<SemaphoreObj>> present_semaphores_;
  // Index of the image acquired but not yet presented; it also selects the matching entry of
  // present_semaphores_.
  std::optional<std::uint32_t> held_;
  bool out_of_date_ = false;
};

// A window's surface. On a CPU adapter, whose swap chain would copy every whole frame to
// the X server, a window that takes our pixels as they are gets them directly: one
// texture keeps the frame from present to present, and a present puts only what changed
// into the window, read from the texture itself where the device renders in rows the host
// can read, else from a mirror of the window in host memory that it first copies the
// change into. Anything else presents through the swap chain.
class WindowSurface final : public SurfaceBase {
 public:
  // instance_ is declared before swapchain_ and so is initialized first: the pointer is copied
  // there before it is moved into the swap chain surface.
  WindowSurface(std::shared_ptr<InstanceCore> instance, VkSurfaceKHR surface, std::uint64_t window)
      : instance_(instance), window_(window), swapchain_(std::move(instance), surface) {}
  ~WindowSurface() override { release_direct(); }

  bool supports_adapter(const Adapter& adapter) override {
    return swapchain_.supports_adapter(adapter);
  }
  SurfaceCapabilities capabilities(const Adapter& adapter) override {
    return swapchain_.capabilities(adapter);
  }
  std::optional<SurfaceConfiguration> default_configuration(const Adapter& adapter,
                                                            std::uint32_t width,
                                                            std::uint32_t height) override {
    return swapchain_.default_configuration(adapter, width, height);
  }

  // Chooses between the direct path and the swap chain for this configuration. The path not taken
  // is released first, so that the two do not both feed the window.
  void configure(const std::shared_ptr<Device>& device_in,
                 const SurfaceConfiguration& config) override {
    auto device = std::static_pointer_cast<VkDeviceObj>(device_in);
    if (presents_directly(*device, config)) {
      // The same checks as the swap chain's, so a size the window does not have yet is
      // refused alike.
      if (!swapchain_.check(*device, config)) return;
      swapchain_.release_swapchain();
      // Counts a configure that found the existing texture fitting as well, since configure_direct
      // returns true for it.
      if (configure_direct(device, config)) ++configure_count_;
      return;
    }
    release_direct();
    // The swap chain surface keeps its own count, which moves only on success; adding the
    // difference carries that over to this surface's count.
    const int before = swapchain_.configure_count();
    swapchain_.configure(device_in, config);
    configure_count_ += swapchain_.configure_count() - before;
  }

  SurfaceTexture get_current_texture() override {
    // A new frame begins, so a copy prepared for an earlier frame that was not presented must not
    // be taken for this one's.
    if (direct_) direct_->prepared.reset();
    return SurfaceBase::get_current_texture();
  }
  SurfaceTexture acquire() override {
    // Forced answers are kept in this object and have been dealt with before this call, so the
    // inner surface answers for itself.
    if (!direct_) return swapchain_.get_current_texture();
    if (direct_->device->is_lost()) return {SurfaceStatus::Lost, nullptr};
    // The server reads shared pixels after the put returned: the frame about to be drawn
    // must not write into them before it has.
    if (direct_->shared) direct_->presenter->wait_until_read(kPresentWaitMs);
    return {SurfaceStatus::Success, direct_->texture};
  }

  void present() override {
    if (!direct_) {
      swapchain_.present();
      return;
    }
    const TextureArea all{0, 0, direct_->texture->w, direct_->texture->h};
    present_changed(std::span(&all, 1));
  }

  // True on the direct path because the same texture is handed out for each frame. A caller may
  // then redraw just what changed, which would not work with rotating swap chain images.
  bool keeps_contents() const override { return direct_.has_value(); }

  void present_changed(std::span<const TextureArea> changed) override {
    if (!direct_) {
      swapchain_.present();
      return;
    }
    auto& d = *direct_;
    // The mirror takes the rectangles' bounds, as the frame's commands prepared them.
    std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    // Empty rectangles are left out of the bounds. Rectangles of 20x20 at (10,10) and 10x10 at
    // (50,40) give bounds from (10,10) to (60,50), a 50x40 area. If nothing remains, x1 stays
    // below x0 and the call returns.
    for (const auto& c : changed) {
      if (c.width == 0 || c.height == 0) continue;
      x0 = std::min(x0, c.x);
      y0 = std::min(y0, c.y);
      x1 = std::max(x1, c.x + c.width);
      y1 = std::max(y1, c.y + c.height);
    }
    if (x1 <= x0 || y1 <= y0) return;
    // Remembered before the copy updates the flag, because the choice of what to send depends on
    // whether the window had a full frame before this present.
    const bool filled_before = d.mirror_filled;
    const Area area = clamped(x0, y0, x1 - x0, y1 - y0);
    if (area.width == 0 || area.height == 0) return;
    // A copy that failed leaves the mirror behind the texture: the next present sends all.
    d.mirror_filled =
        std::exchange(d.prepared, std::nullopt) == area ? wait_for_mirror() : copy_to_mirror(area);
    // The frame's own commands carried the copy if the prepared rectangle equals this area, and
    // then waiting was enough; otherwise the copy was submitted separately. After a failure
    // nothing is sent, and the cleared flag makes clamped return the full texture next time.
    if (!d.mirror_filled) return;
    // Only the rectangles go to the window, not the pixels between them; all of the
    // window until it has been sent a whole frame.
    std::vector<x11::PutArea> parts;
    if (!filled_before) {
      parts.push_back({area.x, area.y, area.width, area.height});
    } else {
      // The rectangles are cut to the texture one by one, since the bounds say nothing about where
      // each of them ends.
      for (const auto& c : changed) {
        const Area part = clamped(c.x, c.y, c.width, c.height);
        parts.push_back({part.x, part.y, part.width, part.height});
      }
    }
    d.presenter->put(shown(), parts);
  }

  // Adds the copy for the coming present to the frame's own commands, which saves the separate
  // submission in copy_to_mirror. It helps only if present_changed later arrives at the same
  // rectangle, and the encoder has to be submitted before that call.
  void prepare_present(CommandEncoder& encoder_in, std::uint32_t x, std::uint32_t y,
                       std::uint32_t width, std::uint32_t height) override {
    if (!direct_) return;
    auto& d = *direct_;
    auto& recorded = static_cast<VkEncoderObj&>(encoder_in).recorded();
    const Area area = clamped(x, y, width, height);
    if (!recorded.cb || area.width == 0 || area.height == 0) return;
    record_copy(recorded, area);
    d.prepared = area;
  }

  void show_again() override {
    // Needs a complete frame on the host side. No GPU work is started: the pixels of the last
    // present are sent again, for example after the window was uncovered.
    if (!direct_ || !direct_->mirror_filled) return;
    const auto& d = *direct_;
    const x11::PutArea all{0, 0, d.texture->w, d.texture->h};
    d.presenter->put(shown(), std::span(&all, 1));
  }

 private:
  struct Area {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    // Lets present_changed compare the prepared rectangle with the one it needs.
    friend bool operator==(const Area&, const Area&) = default;
  };

  // The state of the direct path, present only while that path is configured. Members are
  // destroyed in reverse order, so this struct lets go of the device last.
  struct Direct {
    std::shared_ptr<VkDeviceObj> device;
    std::unique_ptr<x11::ImagePresenter> presenter;
    std::shared_ptr<VkTextureObj> texture;
    // The window's pixels as last presented, rows packed, mapped for good; none when the
    // texture's own rows are read.
    std::shared_ptr<VkBufferObj> mirror;
    // The texture's memory when the X server reads it itself.
    std::shared_ptr<x11::SharedPixels> shared;
    // True once a whole frame has been made readable for the host. It is used without a mirror as
    // well, and while it is false rectangles are widened to the full texture.
    bool mirror_filled = false;
    // The rectangle whose copy into the mirror the frame's own commands carry.
    std::optional<Area> prepared;
  };

  // Decides by format, then device type, then the window itself, so the X server is asked only
  // when the first two fit.
  bool presents_directly(const VkDeviceObj& device, const SurfaceConfiguration& config) {
    if (config.format != TextureFormat::Bgra8Unorm &&
        config.format != TextureFormat::Bgra8UnormSrgb) {
      return false;
    }
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(device.core->physical, &properties);
    if (properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) return false;
    // Whether the window's visual takes our pixels does not change: ask the server once.
    if (!visual_checked_) {
      // Set before asking, so a window that does not fit is remembered too and not asked about
      // again.
      visual_checked_ = true;
      presenter_ = x11::ImagePresenter::for_window(instance_->display, window_);
    }
    // The presenter sits in presenter_ or, while the direct path is active, in direct_; either
    // shows that the window was accepted.
    return presenter_ || (direct_ && direct_->presenter);
  }

  // A new texture and mirror, unless the ones there fit: a stale-surface repair then
  // keeps the last frame.
  bool configure_direct(const std::shared_ptr<VkDeviceObj>& device,
                        const SurfaceConfiguration& config) {
    // The texture is rendered to and, when there is a mirror, copied from, so both usages are
    // added to what the caller asked for.
    const std::uint32_t usage =
        config.usage | texture_usage::kRenderAttachment | texture_usage::kCopySrc;
    // Device, size, format and usage must all match. On a match mirror_filled survives too, so the
    // next present may still send just the changed parts.
    if (direct_ && direct_->device == device && direct_->texture->w == config.width &&
        direct_->texture->h == config.height && direct_->texture->fmt == config.format &&
        usage_ == usage) {
      return true;
    }
    const TextureDescriptor described{"Window surface texture", config.width, config.height,
                                      config.format, usage};
    // Relies on presents_directly having returned true, which guarantees that one of the two
    // pointers is set.
    x11::ImagePresenter& presenter = direct_ ? *direct_->presenter : *presenter_;
    // Rows read in place spare the window a second copy of its pixels and the copy into it
    // at every present; rows in memory the server reads itself spare it the pixels' trip
    // through the connection too.
    std::shared_ptr<x11::SharedPixels> shared;
    // The allocator may not be called at all, if the device cannot import host memory. It fills
    // shared as a side effect, so shared being set shows that memory was requested, not that the
    // texture uses it.
    std::shared_ptr<VkTextureObj> texture = device->create_host_readable_texture(
        described, [&](std::uint64_t bytes) -> std::optional<HostAllocation> {
          shared = presenter.share(bytes);
          if (!shared) return std::nullopt;
          return HostAllocation{shared->data(), shared};
        });
    if (texture && !texture->host_memory && shared) {
      // The import failed and the texture lives in memory of the driver's. The shared block does
      // not hold its pixels and must not be passed to the server as if it did.
      shared.reset();
      // The exchange logs this once per surface, not at every resize.
      if (!std::exchange(told_unshared_, true)) {
        kelmora_common::log_info(kVulkanLog,
                                 "window {:#x}: the device cannot render into memory shared "
                                 "with the X server; its pixels go through the connection",
                                 window_);
      }
    }
    if (shared) {
      kelmora_common::log_debug(kVulkanLog,
                                "window {:#x}: {}x{} pixels in memory shared with the X server",
                                window_, config.width, config.height);
    }
    std::shared_ptr<VkBufferObj> mirror;
    // Second choice: an ordinary texture and a mapped buffer of 4 bytes per pixel. For 800x600
    // that is 1,920,000 bytes; the product is formed in 64 bits so that large sizes do not wrap.
    if (!texture) {
      texture = std::static_pointer_cast<VkTextureObj>(device->create_texture(described));
      if (!texture->valid()) return false;
      mirror = std::static_pointer_cast<VkBufferObj>(device->create_buffer(
          {"Window mirror buffer", std::uint64_t{config.width} * config.height * 4,
           buffer_usage::kMapRead | buffer_usage::kCopyDst, true}));
      if (!mirror->valid() || !mirror->mapped) return false;
    }
    // Nothing has been changed up to here, so an earlier failure leaves the previous direct state
    // in place. The presenter moves to the new state, whose mirror_filled starts false, so the
    // first present sends the full window.
    auto taken = direct_ ? std::move(direct_->presenter) : std::move(presenter_);
    direct_ =
        Direct{device, std::move(taken), std::move(texture), std::move(mirror), std::move(shared)};
    usage_ = usage;
    return true;
  }

  void release_direct() {
    if (!direct_) return;
    // The GPU may still be copying into the mirror.
    direct_->device->poll(true, kPresentWaitMs);
    // Handed back so that a later return to the direct path finds it, as the visual is not checked
    // a second time.
    presenter_ = std::move(direct_->presenter);
    direct_.reset();
  }

  // The rectangle cut to the texture; all of it until a whole frame has gone out, since
  // the window and the mirror hold nothing of ours before that.
  Area clamped(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) const {
    const auto& d = *direct_;
    const std::uint32_t w = d.texture->w, h = d.texture->h;
    if (!d.mirror_filled) return {0, 0, w, h};
    // The origin is clamped first, which keeps w - x from wrapping. In an 800x600 texture, 50x20
    // at (790,10) becomes 10x20, and a rectangle starting at x = 900 ends up with width 0.
    x = std::min(x, w);
    y = std::min(y, h);
    return {x, y, std::min(width, w - x), std::min(height, h - y)};
  }

  // The window's pixels as last presented.
  x11::PutImage shown() const {
    const auto& d = *direct_;
    if (d.mirror) {
      // Mirror rows are packed, so the stride is width times 4. The texture's own rows use the
      // pitch that the driver reported.
      return {d.mirror->mapped, std::uint64_t{d.texture->w} * 4, d.texture->w, d.texture->h,
              nullptr};
    }
    return {d.texture->mapped, d.texture->row_pitch, d.texture->w, d.texture->h, d.shared.get()};
  }

  // Records the copy of the rectangle into the same place of the mirror, or, when the
  // texture's own rows are read, what makes the frame's writes there visible to the host.
  void record_copy(Recorded& recorded, const Area& area) {
    auto& d = *direct_;
    // No copy is needed here, but the GPU's writes must still be made available to the host before
    // it reads them. The barrier covers the whole image, so the rectangle plays no part.
    if (!d.mirror) {
      VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      barrier.oldLayout = d.texture->layout;
      // The host may read a linear image's texels reliably in the general layout, not in one meant
      // for attachments.
      barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
      barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      barrier.image = d.texture->image;
      barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      vkCmdPipelineBarrier(recorded.cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                           VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
      // The barrier is recorded by hand, so the tracked layout is updated by hand too; the next
      // transition starts from it.
      d.texture->layout = VK_IMAGE_LAYOUT_GENERAL;
      recorded.keep.push_back(d.texture);
      return;
    }
    transition(recorded.cb, *d.texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy copy{};
    // The copy lands at the same place as in the window. With a width of 800, an area at (10,2)
    // starts at byte (2 * 800 + 10) * 4 = 6440.
    copy.bufferOffset = (std::uint64_t{area.y} * d.texture->w + area.x) * 4;
    // Gives the mirror's full row width, so that the rows of a narrow rectangle keep their
    // distance instead of being packed together.
    copy.bufferRowLength = d.texture->w;
    copy.bufferImageHeight = d.texture->h;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageOffset = {static_cast<std::int32_t>(area.x), static_cast<std::int32_t>(area.y), 0};
    copy.imageExtent = {area.width, area.height, 1};
    vkCmdCopyImageToBuffer(recorded.cb, d.texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           d.mirror->buffer, 1, &copy);
    // Coherent memory alone does not cover this: the transfer's writes have to be made visible to
    // host reads by a barrier, and the wait on the submission then completes the order.
    VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = d.mirror->buffer;
    barrier.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(recorded.cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                         0, nullptr, 1, &barrier, 0, nullptr);
    recorded.keep.push_back(d.texture);
    recorded.keep.push_back(d.mirror);
  }

  // Copies the rectangle into the mirror in a submission of its own and waits for it.
  bool copy_to_mirror(const Area& area) {
    Recorded recorded;
    recorded.cb = direct_->device->allocate_cb();
    if (!recorded.cb) return false;
    record_copy(recorded, area);
    std::vector<Recorded> batch;
    batch.push_back(std::move(recorded));
    direct_->device->submit(std::move(batch));
    return wait_for_mirror();
  }

  // Waits until everything submitted, the copies into the mirror with it, has finished.
  bool wait_for_mirror() {
    auto& device = *direct_->device;
    if (device.is_lost()) return false;
    // Returns false on a timeout. The caller then sends nothing, since the pixels may be half
    // written.
    if (!device.poll(true, kPresentWaitMs)) {
      device.report(ErrorKind::Internal, "present: the frame did not finish in time");
      return false;
    }
    return true;
  }

  // A frame on a CPU adapter finishes in well under this, even on a busy machine.
  static constexpr std::uint32_t kPresentWaitMs = 10000;

  // Kept for its display connection, which the presenter is created from.
  std::shared_ptr<InstanceCore> instance_;
  std::uint64_t window_;
  SwapchainSurface swapchain_;
  bool visual_checked_ = false;
  bool told_unshared_ = false;
  // Made once the window's visual is known to fit, while no direct state holds it.
  std::unique_ptr<x11::ImagePresenter> presenter_;
  std::optional<Direct> direct_;
  // The usage the direct texture was made with, including the added bits, so that it compares
  // equal to a freshly computed one.
  std::uint32_t usage_ = 0;
};

}  // namespace

std::unique_ptr<Surface> make_offscreen_surface() {
  return std::make_unique<OffscreenSurface>();
}

// The returned surface takes over the Vulkan surface and destroys it in its destructor, so the
// caller must not. The window number serves the direct path.
std::unique_ptr<Surface> make_window_surface(std::shared_ptr<InstanceCore> instance,
                                             VkSurfaceKHR surface, std::uint64_t window) {
  return std::make_unique<WindowSurface>(std::move(instance), surface, window);
}

}  // namespace pembraui::gpu::vk
