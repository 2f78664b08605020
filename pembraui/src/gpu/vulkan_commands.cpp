// Command recording: encoders, render passes and the layout changes they record.

#include "gpu/vulkan_objects.hpp"

#include <algorithm>

namespace pembraui::gpu::vk {

// Records a barrier from the tracked layout to the wanted one, and nothing when they already
// match. The tracked layout changes at recording time, not when the GPU runs, so it is right only
// if command buffers execute in the order they were recorded. A caller that first sets the tracked
// layout to UNDEFINED gives up the old pixels.
void transition(VkCommandBuffer cb, VkTextureObj& texture, VkImageLayout to) {
  if (texture.layout == to) return;
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  // Paired with ALL_COMMANDS on both sides, this makes earlier writes visible to whatever reads or
  // writes the image later, so callers need not name stages or accesses.
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.oldLayout = texture.layout;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = texture.image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       0, 0, nullptr, 0, nullptr, 1, &barrier);
  // The next transition takes this as its old layout, so it has to change together with the
  // recorded barrier.
  texture.layout = to;
}

// On a lost device, or when allocation fails, the encoder gets a null command buffer. Its methods
// test that handle before they record, so callers still receive an object they can call.
std::unique_ptr<CommandEncoder> VkDeviceObj::create_command_encoder(std::string_view) {
  return std::make_unique<VkEncoderObj>(*this, lost_.load() ? VK_NULL_HANDLE : allocate_cb());
}

void VkRenderPassObj::set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) {
  if (!recorded_.cb) return;
  // Stored before the handle test, so a pipeline without a handle still replaces the earlier one.
  // Later draws are then skipped instead of running with the previous pipeline.
  pipeline_ = std::static_pointer_cast<VkPipelineObj>(pipeline);
  if (!pipeline_->handle) return;
  vkCmdBindPipeline(recorded_.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_->handle);
  // The keep list shares ownership of what the commands use. submit() moves it into the in-flight
  // entry, and it is let go once the fence has signalled; without it, a caller dropping the last
  // reference could destroy a handle the GPU is still reading.
  recorded_.keep.push_back(pipeline);
}

// Call set_pipeline() first: the descriptor set is bound through the current pipeline's layout. A
// group set with no usable pipeline is dropped without a report and is not remembered for later.
void VkRenderPassObj::set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group) {
  if (!recorded_.cb || !pipeline_ || !pipeline_->handle) return;
  auto* g = static_cast<VkBindGroupObj*>(group.get());
  if (!g->set) return;
  vkCmdBindDescriptorSets(recorded_.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_->layout->handle,
                          index, 1, &g->set, 0, nullptr);
  recorded_.keep.push_back(group);
}

void VkRenderPassObj::set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer) {
  auto* b = static_cast<VkBufferObj*>(buffer.get());
  if (!recorded_.cb || !b->buffer) return;
  VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(recorded_.cb, slot, 1, &b->buffer, &offset);
  recorded_.keep.push_back(buffer);
}

void VkRenderPassObj::set_index_buffer_u16(const std::shared_ptr<Buffer>& buffer) {
  auto* b = static_cast<VkBufferObj*>(buffer.get());
  if (!recorded_.cb || !b->buffer) return;
  vkCmdBindIndexBuffer(recorded_.cb, b->buffer, 0, VK_INDEX_TYPE_UINT16);
  recorded_.keep.push_back(buffer);
}

void VkRenderPassObj::set_scissor(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                  std::uint32_t height) {
  if (!recorded_.cb) return;
  // A start on or past the edge is an error, but a size that runs over it is cut below. This test
  // also keeps width_ - x and height_ - y from wrapping under zero.
  if (x >= width_ || y >= height_ || width == 0 || height == 0) {
    device_.report(ErrorKind::Validation, "set scissor: the rectangle lies outside the target");
    return;
  }
  // Cut to the pass's area; what lies wholly outside it draws nothing.
  const auto ax = static_cast<std::uint32_t>(area_.offset.x);
  const auto ay = static_cast<std::uint32_t>(area_.offset.y);
  const std::uint32_t x0 = std::max(x, ax);
  const std::uint32_t y0 = std::max(y, ay);
  // With a target 800 wide and an area from 100 to 300, a request of x = 50, width = 100 gives x0
  // = 100 and x1 = 150, so 50 columns remain. Cutting the width to width_ - x first keeps the sum
  // from overflowing.
  const std::uint32_t x1 = std::min({x + std::min(width, width_ - x), ax + area_.extent.width});
  const std::uint32_t y1 = std::min({y + std::min(height, height_ - y), ay + area_.extent.height});
  // An end before the start becomes size 0. A request at 400 in an area that ends at 300 would
  // otherwise wrap to a huge unsigned width.
  VkRect2D rect{{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
                {x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0}};
  vkCmdSetScissor(recorded_.cb, 0, 1, &rect);
}

void VkRenderPassObj::draw_indexed(std::uint32_t index_count, std::uint32_t first_instance,
                                   std::uint32_t instance_count) {
  // The two zeros are the first index and the vertex offset, so a draw starts at the first index
  // of the bound buffer; only the instance range can be moved.
  if (!recorded_.cb || !pipeline_ || !pipeline_->handle || instance_count == 0) return;
  vkCmdDrawIndexed(recorded_.cb, index_count, instance_count, 0, 0, first_instance);
}

void VkRenderPassObj::draw(std::uint32_t vertex_count, std::uint32_t first_vertex) {
  if (!recorded_.cb || !pipeline_ || !pipeline_->handle || vertex_count == 0) return;
  vkCmdDraw(recorded_.cb, vertex_count, 1, first_vertex, 0);
}

void VkRenderPassObj::end() {
  // A render pass may be closed once for each time it is begun, so a repeated call must record
  // nothing.
  if (ended_) return;
  ended_ = true;
  if (recorded_.cb) vkCmdEndRendering(recorded_.cb);
}

// An encoder dropped before finish() still owns its command buffer. After finish() the handle here
// is null, so the buffer is not freed twice.
VkEncoderObj::~VkEncoderObj() {
  if (recorded_.cb) device_.free_cb(recorded_.cb);
}

// Moves the texture's semaphore into this recording, so the first use after it was set does the
// waiting. It is cleared because one signal of a binary semaphore satisfies one wait; a second
// wait would have no signal to match.
void VkEncoderObj::take_wait(VkTextureObj& texture) {
  if (texture.pending_wait) {
    recorded_.waits.push_back(std::static_pointer_cast<SemaphoreObj>(texture.pending_wait));
    texture.pending_wait.reset();
  }
}

std::unique_ptr<RenderPass> VkEncoderObj::begin_render_pass(const std::shared_ptr<Texture>& target,
                                                            Color clear) {
  return begin_pass(target, clear, {});
}

// An empty list of cleared areas means that nothing is cleared here and the drawn area keeps its
// pixels, unlike begin_render_pass(), which clears the whole target.
std::unique_ptr<RenderPass> VkEncoderObj::begin_render_pass_clearing(
    const std::shared_ptr<Texture>& target, TextureArea drawn, std::span<const TextureArea> cleared,
    Color clear) {
  return begin_pass(target, clear, cleared, drawn);
}

namespace {

bool area_within(const TextureArea& a, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                 std::uint32_t height) {
  // Compares by subtraction because a.x + a.width could wrap. In a width of 100 from 0, an area at
  // 90 with width 20 fails, as 20 is more than the 10 left. The tests of a.x >= x and a.x - x <
  // width come first so that neither subtraction goes below zero.
  return a.width != 0 && a.height != 0 && a.x >= x && a.y >= y && a.x - x < width &&
         a.y - y < height && a.width <= width - (a.x - x) && a.height <= height - (a.y - y);
}

}  // namespace

// Checks everything before touching the texture, so a refused pass leaves its pending wait and
// tracked layout as they were. The target must not be null, since its size is read before the
// first check.
std::unique_ptr<RenderPass> VkEncoderObj::begin_pass(const std::shared_ptr<Texture>& target,
                                                     Color clear,
                                                     std::span<const TextureArea> areas,
                                                     std::optional<TextureArea> drawn) {
  auto* texture = static_cast<VkTextureObj*>(target.get());
  auto pass = std::make_unique<VkRenderPassObj>(recorded_, device_, texture->w, texture->h);
  if (device_.refuse_when_lost("begin render pass")) return pass;
  if (!recorded_.cb || !texture->is_valid) {
    device_.report(ErrorKind::Validation, "begin render pass: the target is not valid");
    return pass;
  }
  if (drawn && !area_within(*drawn, 0, 0, texture->w, texture->h)) {
    device_.report(ErrorKind::Validation,
                   "begin render pass: the area drawn lies outside the target");
    return pass;
  }
  std::vector<VkClearRect> rects;
  // The box starts inside out, so the first area sets all four edges. Areas at (10, 20) sized
  // 100x50 and (200, 100) sized 50x50 give a box from (10, 20) to (250, 150), a render area of
  // 240x130.
  std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  for (const auto& a : areas) {
    if (!area_within(a, 0, 0, texture->w, texture->h)) {
      device_.report(ErrorKind::Validation, "begin render pass: an area lies outside the target");
      return pass;
    }
    // Clears recorded inside a pass must stay within its render area, which is the drawn area when
    // one is given.
    if (drawn && !area_within(a, drawn->x, drawn->y, drawn->width, drawn->height)) {
      device_.report(ErrorKind::Validation,
                     "begin render pass: an area cleared lies outside the area drawn");
      return pass;
    }
    rects.push_back(
        {{{static_cast<std::int32_t>(a.x), static_cast<std::int32_t>(a.y)}, {a.width, a.height}},
         0,
         1});
    x0 = std::min(x0, a.x);
    y0 = std::min(y0, a.y);
    x1 = std::max(x1, a.x + a.width);
    y1 = std::max(y1, a.y + a.height);
  }
  // The drawn area replaces the box around the cleared areas; the loop has already checked that
  // they lie inside it.
  if (drawn) {
    x0 = drawn->x;
    y0 = drawn->y;
    x1 = drawn->x + drawn->width;
    y1 = drawn->y + drawn->height;
  }
  const bool whole_target =
      (areas.empty() && !drawn) || (x0 == 0 && y0 == 0 && x1 == texture->w && y1 == texture->h);
  const VkRect2D area =
      areas.empty() && !drawn
          ? VkRect2D{{0, 0}, {texture->w, texture->h}}
          : VkRect2D{{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
                     {x1 - x0, y1 - y0}};
  // The pass clears all of what it draws when it clears one area that is all of it.
  const bool clear_all =
      (areas.empty() && !drawn) ||
      (rects.size() == 1 && rects[0].rect.offset.x == area.offset.x &&
       rects[0].rect.offset.y == area.offset.y && rects[0].rect.extent.width == area.extent.width &&
       rects[0].rect.extent.height == area.extent.height);
  take_wait(*texture);
  // A pass that clears the whole target leaves nothing of what was there before; clearing
  // only touches the render area, and the rest keeps its pixels.
  if (whole_target && clear_all) texture->layout = VK_IMAGE_LAYOUT_UNDEFINED;
  transition(recorded_.cb, *texture, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // Areas apart, or areas within a larger area drawn, keep what lies between them: the pass
  // loads what it draws and clears each area.
  const bool clear_each = !clear_all;
  VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  color.imageView = texture->view;
  color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // A CLEAR load would wipe the whole render area, so it is used only when that area is exactly
  // what should be cleared.
  color.loadOp = clear_each ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  color.clearValue.color = {{static_cast<float>(clear.r), static_cast<float>(clear.g),
                             static_cast<float>(clear.b), static_cast<float>(clear.a)}};
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = area;
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &color;
  vkCmdBeginRendering(recorded_.cb, &info);
  // This has to come after vkCmdBeginRendering, as attachments can only be cleared inside a pass.
  // With a drawn area and no cleared areas, the pass just loads.
  if (clear_each && !rects.empty()) {
    VkClearAttachment attachment{VK_IMAGE_ASPECT_COLOR_BIT, 0, color.clearValue};
    vkCmdClearAttachments(recorded_.cb, 1, &attachment, static_cast<std::uint32_t>(rects.size()),
                          rects.data());
  }
  // The viewport spans the whole target even when the render area is smaller, so positions map to
  // the same pixels either way. The scissor starts as the render area, for passes that never set
  // their own.
  VkViewport viewport{0, 0, static_cast<float>(texture->w), static_cast<float>(texture->h), 0, 1};
  vkCmdSetViewport(recorded_.cb, 0, 1, &viewport);
  vkCmdSetScissor(recorded_.cb, 0, 1, &area);
  pass->limit_to(area);
  recorded_.keep.push_back(target);
  return pass;
}

void VkEncoderObj::copy_texture_to_texture(const std::shared_ptr<Texture>& source,
                                           const std::shared_ptr<Texture>& destination) {
  auto* from = static_cast<VkTextureObj*>(source.get());
  auto* to = static_cast<VkTextureObj*>(destination.get());
  if (!recorded_.cb) return;
  // A plain image copy neither scales nor converts, and one extent serves both images, so size and
  // format must match.
  if (!from->is_valid || !to->is_valid || from->w != to->w || from->h != to->h ||
      from->fmt != to->fmt) {
    device_.report(ErrorKind::Validation,
                   "copy texture to texture: the textures differ in size or format");
    return;
  }
  take_wait(*from);
  take_wait(*to);
  transition(recorded_.cb, *from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // Every pixel is written, so what the destination held does not matter.
  to->layout = VK_IMAGE_LAYOUT_UNDEFINED;
  transition(recorded_.cb, *to, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkImageCopy copy{};
  copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.extent = {from->w, from->h, 1};
  vkCmdCopyImage(recorded_.cb, from->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to->image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  recorded_.keep.push_back(source);
  recorded_.keep.push_back(destination);
}

void VkEncoderObj::copy_texture_to_buffer(const std::shared_ptr<Texture>& source,
                                          const std::shared_ptr<Buffer>& destination,
                                          std::uint32_t bytes_per_row) {
  auto* texture = static_cast<VkTextureObj*>(source.get());
  auto* buffer = static_cast<VkBufferObj*>(destination.get());
  if (!recorded_.cb) return;
  // Rows must be a multiple of 256 bytes and hold 4 bytes a pixel. A texture 100 wide needs 400
  // bytes, so the smallest stride is 512, and 10 rows need a buffer of 5120. The product is taken
  // in 64 bits so that it cannot wrap.
  if (!texture->is_valid || !buffer->is_valid || bytes_per_row % 256 != 0 ||
      bytes_per_row < texture->w * 4 || std::uint64_t{bytes_per_row} * texture->h > buffer->bytes) {
    device_.report(ErrorKind::Validation, "copy texture to buffer: the buffer does not fit");
    return;
  }
  take_wait(*texture);
  transition(recorded_.cb, *texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy copy{};
  // Vulkan counts the row length in texels, not bytes: a stride of 512 becomes 128.
  copy.bufferRowLength = bytes_per_row / 4;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {texture->w, texture->h, 1};
  vkCmdCopyImageToBuffer(recorded_.cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         buffer->buffer, 1, &copy);
  recorded_.keep.push_back(source);
  recorded_.keep.push_back(destination);
}

// Hands over the command buffer with its waits and kept objects and leaves the encoder empty, so
// later recording calls on it return early. The buffer is still open here; submit() ends it.
std::unique_ptr<CommandBuffer> VkEncoderObj::finish() {
  auto out = std::make_unique<VkCommandBufferObj>();
  out->recorded = std::exchange(recorded_, {});
  // Holds a bare device pointer, so the device must still exist whenever this is called.
  out->free_unsubmitted = [this_device = &device_](VkCommandBuffer cb) {
    this_device->free_cb(cb);
  };
  return out;
}

}  // namespace pembraui::gpu::vk
