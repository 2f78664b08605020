/*
 * Opens the GPU side of a window: it ranks the adapters, takes the first one that yields a device
 * and accepts the surface's configuration, and builds the quad geometry and uniform objects on
 * that device. Later frames come from get_current_texture, which repairs the swap chain once when
 * it can. That repair, resize_surface and the first setup share configure_surface_checked, and the
 * first two reuse the stored surface_config_ and note the outcome in surface_configured_. Failures
 * travel upwards as nested error values, and RenderError::needs_rebuild tells the caller whether
 * the device itself has to be replaced.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kelmora_common/log.hpp"
#include "pembraui/rendering/renderer.hpp"

namespace pembraui::rendering {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {

constexpr const char* kResourcesLog = "pembraui::rendering::resources";

// The views point at string literals, so they stay valid however long a caller keeps them.
std::string_view kind_text(SurfaceTextureError::Kind kind) {
  switch (kind) {
    case SurfaceTextureError::Kind::ConfigureFailed:
      return "Failed to configure surface";
    case SurfaceTextureError::Kind::Timeout:
      return "Timeout while getting next surface texture";
    case SurfaceTextureError::Kind::Occluded:
      return "Window is occluded and cannot be presented to";
    case SurfaceTextureError::Kind::Outdated:
      return "Surface configuration outdated";
    case SurfaceTextureError::Kind::Lost:
      return "Device lost";
    case SurfaceTextureError::Kind::Validation:
      return "Validation error";
  }
  return "";
}

// Meant for a status that has_texture has already turned down: Success or Suboptimal would fall
// into the default and come out as Validation.
SurfaceTextureError::Kind kind_of(gpu::SurfaceStatus status) {
  switch (status) {
    case gpu::SurfaceStatus::Timeout:
      return SurfaceTextureError::Kind::Timeout;
    case gpu::SurfaceStatus::Occluded:
      return SurfaceTextureError::Kind::Occluded;
    case gpu::SurfaceStatus::Outdated:
      return SurfaceTextureError::Kind::Outdated;
    case gpu::SurfaceStatus::Lost:
      return SurfaceTextureError::Kind::Lost;
    default:
      return SurfaceTextureError::Kind::Validation;
  }
}

// A suboptimal frame still carries a texture that can be drawn to, so it counts as usable and
// doesn't trigger a reconfiguration.
bool has_texture(const gpu::SurfaceTexture& t) {
  return t.status == gpu::SurfaceStatus::Success || t.status == gpu::SurfaceStatus::Suboptimal;
}

// The contents are copied as raw bytes, so T has to be trivially copyable. Arrays arrive by
// reference and keep their length: the six 16-bit indices give a 12-byte buffer and the eight
// corner floats a 32-byte one.
template <typename T>
std::shared_ptr<gpu::Buffer> make_initialized(gpu::Device& device, const char* label,
                                              std::uint32_t usage, const T& contents) {
  auto buffer = device.create_buffer({label, sizeof(contents), usage, true});
  auto range = buffer->mapped_range();
  // The check keeps memcpy from writing past a mapped range that is shorter than the contents.
  if (range.size() >= sizeof(contents)) std::memcpy(range.data(), &contents, sizeof(contents));
  // The buffer has to be unmapped before the GPU may use it, so this comes before it is handed
  // out.
  buffer->unmap();
  return buffer;
}

}  // namespace

std::string SurfaceConfigureError::text() const {
  return "Failed to configure surface: " + error.text() +
         "\n\nDesired configuration: " + configuration.debug_string();
}

std::string SurfaceTextureError::text() const {
  // The nested configure error is optional; without it the plain text for the kind is returned.
  if (kind == Kind::ConfigureFailed && configure) {
    return std::string(kind_text(kind)) + ": " + configure->text();
  }
  return std::string(kind_text(kind));
}

std::string RenderError::text() const {
  switch (kind) {
    case Kind::DeviceLost:
      return "Device was lost";
    case Kind::SurfaceTexture:
      return "Failed to acquire surface texture: " + (surface ? surface->text() : std::string());
    case Kind::Gpu:
      return gpu ? gpu->text() : std::string("GPU error");
  }
  return "";
}

// Device loss and general GPU errors ask for a rebuild. Among surface errors only a lost surface,
// or a configure that failed because the device was lost, does so; a timeout or an occluded window
// costs one frame and keeps the device.
bool RenderError::needs_rebuild() const {
  if (kind != Kind::SurfaceTexture) return true;
  if (!surface) return false;
  // A surface whose repair was refused because its device is gone comes back only with a
  // new device: left alone, every later frame would fail the same way.
  const bool device_gone = surface->kind == SurfaceTextureError::Kind::ConfigureFailed &&
                           surface->configure &&
                           surface->configure->error.kind == gpu::ErrorKind::DeviceLost;
  return surface->kind == SurfaceTextureError::Kind::Lost || device_gone;
}

// A lost device is reported by its kind alone and the error's details are dropped; any other error
// is moved into the result so that text() can print it.
RenderError classify_gpu_error(gpu::GpuError error) {
  if (error.kind == gpu::ErrorKind::DeviceLost) return {RenderError::Kind::DeviceLost, {}, {}};
  return {RenderError::Kind::Gpu, {}, std::move(error)};
}

// Drops the fraction and clamps to what 32 bits hold: 800.7 gives 800, and zero, negative numbers
// and NaN give 0. The test is written as a negation because each comparison with NaN is false.
std::uint32_t saturating_pixels(float value) {
  if (!(value > 0)) return 0;
  // The limit is 2^32, which a float holds exactly, unlike 2^32 - 1. Casting a float at or above
  // it to a 32-bit integer would be undefined behaviour.
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Starts from the surface's default configuration for this adapter and adjusts it. Empty when the
// surface has no default for the adapter, which new_for_window takes as a reason to try the next
// one.
std::optional<gpu::SurfaceConfiguration> select_surface_configuration(gpu::Adapter& adapter,
                                                                      gpu::Surface& surface,
                                                                      float width, float height) {
  auto config =
      surface.default_configuration(adapter, saturating_pixels(width), saturating_pixels(height));
  if (!config) return std::nullopt;
  // An sRGB format would make the GPU encode colours again on every write; without the suffix the
  // shader's output is stored as it is.
  config->format = gpu::remove_srgb_suffix(config->format);
  config->present_mode = gpu::PresentMode::AutoNoVsync;
  const auto caps = surface.capabilities(adapter);
  // Copy usages are requested only where the surface reports them, because asking for an
  // unsupported usage would make the configuration invalid.
  if (caps.usages & gpu::texture_usage::kCopySrc) config->usage |= gpu::texture_usage::kCopySrc;
  // Frames drawn into a kept copy of the last one are copied in.
  if (caps.usages & gpu::texture_usage::kCopyDst) config->usage |= gpu::texture_usage::kCopyDst;
  // The pipelines blend straight colours into the target with source-over, which
  // leaves premultiplied colour there; the compositor has to read it that way.
  // Post-multiplied would darken every translucent edge.
  auto offered = [&](gpu::CompositeAlphaMode mode) {
    return std::find(caps.alpha_modes.begin(), caps.alpha_modes.end(), mode) !=
           caps.alpha_modes.end();
  };
  // The order is a preference: a surface that offers both PreMultiplied and Inherit gets
  // PreMultiplied, and one that offers neither gets Auto.
  if (offered(gpu::CompositeAlphaMode::PreMultiplied)) {
    config->alpha_mode = gpu::CompositeAlphaMode::PreMultiplied;
  } else if (offered(gpu::CompositeAlphaMode::Inherit)) {
    config->alpha_mode = gpu::CompositeAlphaMode::Inherit;
  } else {
    config->alpha_mode = gpu::CompositeAlphaMode::Auto;
  }
  return config;
}

// Turns a validation error raised while configuring into a return value. The push and the pop must
// stay paired around the call, or the scope would catch errors from other work. The configuration
// goes into the error so that its text can show what was asked for.
std::expected<void, SurfaceConfigureError> configure_surface_checked(
    gpu::Surface& surface, const std::shared_ptr<gpu::Device>& device,
    const gpu::SurfaceConfiguration& configuration) {
  device->push_error_scope(gpu::ErrorFilter::Validation);
  surface.configure(device, configuration);
  if (auto error = device->pop_error_scope()) {
    return std::unexpected(SurfaceConfigureError{std::move(*error), configuration});
  }
  return {};
}

// Takes ownership of the surface. It is only borrowed while adapters are tried and moves into the
// result once one has worked; on failure it is destroyed with the parameter.
Result<std::unique_ptr<Resources>> Resources::new_for_window(
    const std::shared_ptr<gpu::Instance>& instance, const WindowGpuOptions& options, float width,
    float height, std::unique_ptr<gpu::Surface> surface, const GpuInfoObserver& observer) {
  auto adapters = instance->enumerate_adapters();
  std::vector<gpu::AdapterInfo> infos;
  // Filled in the same order as adapters, because the indices in the ranking below are used to
  // look up both.
  for (const auto& a : adapters) infos.push_back(a->info());
  kelmora_common::log_info(kResourcesLog, "Enabled GPU backends: Vulkan");
  kelmora_common::log_info(kResourcesLog, "Available adapters, in priority order:");
  const auto order = order_adapters(infos, options.backend_preference, options.power_preference,
                                    options.platform, options.prime_profile_hint);

  std::vector<std::shared_ptr<gpu::Adapter>> usable;
  for (std::size_t index : order) {
    auto& adapter = adapters[index];
    const bool can_present = surface->supports_adapter(*adapter);
    // The 4 by 4 size is only a probe: it shows whether a default configuration exists and which
    // format it has. The real size is applied later by select_surface_configuration.
    const auto probe = surface->default_configuration(*adapter, 4, 4);
    const auto caps = surface->capabilities(*adapter);
    const auto& info = adapter->info();
    std::string alpha_modes;
    for (auto mode : caps.alpha_modes) {
      alpha_modes += (alpha_modes.empty() ? "" : ", ") + std::string(gpu::name_of(mode));
    }
    kelmora_common::log_info(
        kResourcesLog,
        "{}: {}\n\tBackend: {}\n\tDriver: {}{}\n\tCan present: {}\n\tSupported texture format: "
        "{}\n\tSupported alpha mode: [{}]",
        gpu::name_of(info.device_type), info.name, gpu::name_of(info.backend),
        info.driver.empty() ? "Unknown" : info.driver,
        info.driver_info.empty() ? "" : " (" + info.driver_info + ")", can_present,
        probe ? "Some(" + std::string(gpu::name_of(probe->format)) + ")" : "None", alpha_modes);
    if (can_present && probe) usable.push_back(adapter);
  }

  auto resources = std::unique_ptr<Resources>(new Resources());
  // Lists each backend once, in priority order, so two Vulkan adapters leave one entry. It covers
  // the adapters that can present, including those whose device creation fails afterwards.
  for (const auto& a : usable) {
    if (std::find(resources->usable_backends_.begin(), resources->usable_backends_.end(),
                  a->info().backend) == resources->usable_backends_.end()) {
      resources->usable_backends_.push_back(a->info().backend);
    }
  }

  // Any failed step moves on to the next adapter. The members are set only after the device, the
  // configuration and the configure call have all succeeded, so an empty device_ after the loop
  // means that no adapter worked.
  for (const auto& adapter : usable) {
    kelmora_common::log_info(kResourcesLog, "Verifying adapter \"{}\" is valid...",
                             adapter->info().name);
    auto device = adapter->request_device({});
    if (!device) {
      kelmora_common::log_warn(kResourcesLog, "Failed to create a logical device: {}",
                               device.error().message());
      continue;
    }
    auto config = select_surface_configuration(*adapter, *surface, width, height);
    if (!config) {
      kelmora_common::log_warn(kResourcesLog, "Failed to get default surface configuration");
      continue;
    }
    if (auto configured = configure_surface_checked(*surface, device->first, *config);
        !configured) {
      kelmora_common::log_warn(kResourcesLog, "Failed to create swapchain: {}",
                               configured.error().text());
      continue;
    }
    resources->device_ = device->first;
    resources->queue_ = device->second;
    resources->adapter_ = adapter;
    resources->surface_config_ = *config;
    break;
  }
  if (!resources->device_) {
    return std::unexpected(Error("create window GPU resources", "no usable GPU adapter was found"));
  }
  resources->surface_ = std::move(surface);
  const auto& info = resources->adapter_->info();
  kelmora_common::log_info(kResourcesLog, "Using {} {} ({}) for rendering new window.",
                           gpu::name_of(info.backend), gpu::name_of(info.device_type), info.name);
  resources->adapter_summary_ = {info.name, info.driver, info.driver_info, info.device_type,
                                 info.backend};
  // The observer is optional and hears only about the adapter finally chosen, not about those that
  // were tried and rejected.
  if (observer) observer(resources->adapter_summary_);

  auto& device = *resources->device_;
  // Binding 0 and the size of 16 bytes have to agree between this layout, the buffer and the bind
  // group made from them. The buffer is created without contents, and kCopyDst allows them to be
  // written later.
  resources->uniform_layout_ = device.create_bind_group_layout(
      "Quad Uniforms Bind Group Layout",
      {{0, gpu::BindingType::UniformBuffer, gpu::ShaderStage::Vertex, 16}});
  resources->uniform_buffer_ = device.create_buffer(
      {"Uniforms buffer", 16, gpu::buffer_usage::kUniform | gpu::buffer_usage::kCopyDst, false});
  resources->uniform_bind_group_ = device.create_bind_group(
      resources->uniform_layout_, {{0, resources->uniform_buffer_, nullptr, nullptr}});

  // Indexes the corners (0,0), (1,0), (0,1) and (1,1). The triangles 0-1-2 and 2-3-1 share the
  // diagonal from (1,0) to (0,1) and together cover the unit square. They wind in opposite
  // directions, so a pipeline that draws them must not cull by face.
  const std::uint16_t indices[6] = {0, 1, 2, 2, 3, 1};
  const float corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  resources->index_buffer_ =
      make_initialized(device, "Quad Index Buffer", gpu::buffer_usage::kIndex, indices);
  resources->vertex_buffer_ =
      make_initialized(device, "Quad Vertex Buffer", gpu::buffer_usage::kVertex, corners);

  resources->device_lost_ = std::make_shared<std::atomic<bool>>(false);
  // The callback holds its own reference to the flag and none to the Resources object, so it can
  // still run after that object is gone.
  device.set_device_lost_callback([flag = resources->device_lost_](gpu::DeviceLostReason reason,
                                                                   const std::string& message) {
    flag->store(true);
    kelmora_common::log_warn(kResourcesLog, "The current device is lost. Reason: {}. Message: {}",
                             gpu::name_of(reason), message);
  });
  return resources;
}

Resources::~Resources() {
  // The surface's swap chain must go before the device that made it.
  surface_.reset();
}

// Binds the two buffers every quad draw shares. The index format must stay 16-bit to match how the
// indices were written.
void Resources::bind_quad_buffers(gpu::RenderPass& pass) const {
  if (index_buffer_->size() == 0 || vertex_buffer_->size() == 0) {
    kelmora_common::fatal("buffer slices can not be empty");
  }
  pass.set_index_buffer_u16(index_buffer_);
  pass.set_vertex_buffer(0, vertex_buffer_);
}

// Tries to repair the swap chain at most once per call. Outdated and Lost lead to a new configure
// and a second attempt; the other kinds skip the frame. If the second attempt fails, its own kind
// is returned: Outdated followed by Lost reports Lost, which makes needs_rebuild ask for a new
// device.
std::expected<std::shared_ptr<gpu::Texture>, SurfaceTextureError> Resources::get_current_texture() {
  auto frame = surface_->get_current_texture();
  if (has_texture(frame)) return frame.texture;
  const auto kind = kind_of(frame.status);
  kelmora_common::log_warn(kResourcesLog,
                           "Encountered error while getting the next swap chain texture: {}",
                           kind_text(kind));
  if (kind != SurfaceTextureError::Kind::Outdated && kind != SurfaceTextureError::Kind::Lost) {
    kelmora_common::log_info(kResourcesLog, "Skipping rendering the current frame...");
    return std::unexpected(SurfaceTextureError{kind, std::nullopt});
  }
  auto configured = configure_surface_checked(*surface_, device_, surface_config_);
  // Remembered beyond this call: while it is false, WindowRenderer::draw configures the surface
  // again even if the size hasn't changed.
  surface_configured_ = configured.has_value();
  if (!configured) {
    return std::unexpected(
        SurfaceTextureError{SurfaceTextureError::Kind::ConfigureFailed, configured.error()});
  }
  auto again = surface_->get_current_texture();
  if (has_texture(again)) {
    kelmora_common::log_info(kResourcesLog, "Successfully recreated the swap chain");
    return again.texture;
  }
  const auto second = kind_of(again.status);
  kelmora_common::log_warn(kResourcesLog, "Failed to recreate the swap chain: {}",
                           kind_text(second));
  return std::unexpected(SurfaceTextureError{second, std::nullopt});
}

std::expected<void, SurfaceConfigureError> Resources::resize_surface(float width, float height) {
  // A zero, negative or NaN size leaves the present configuration alone and counts as success,
  // since a swap chain can't have an empty size.
  if (!(width > 0) || !(height > 0)) return {};
  // The new size is stored before it is tried and stays after a failure. A size comparison alone
  // would then find nothing to do on the next frame, so surface_configured_ has to carry the
  // failure.
  surface_config_.width = saturating_pixels(width);
  surface_config_.height = saturating_pixels(height);
  auto configured = configure_surface_checked(*surface_, device_, surface_config_);
  surface_configured_ = configured.has_value();
  return configured;
}

}  // namespace pembraui::rendering
