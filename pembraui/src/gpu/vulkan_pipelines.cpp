// Shader modules, bind groups and their layouts, pipeline layouts and render pipelines.

#include "gpu/vulkan_objects.hpp"

#include <algorithm>
#include <array>

namespace pembraui::gpu::vk {

// Builds the Vulkan objects a draw needs from API-neutral descriptions: shader modules, descriptor
// set layouts, descriptor sets and graphics pipelines. The create methods share one pattern: they
// make the wrapper object, stop early if refuse_when_lost says so, call Vulkan, and pass a failure
// to report_vk. The caller gets a non-null object even on failure, so a null pointer is not the
// sign to look for. Objects are built bottom up: bind group layouts feed both bind groups and
// pipeline layouts, and a pipeline needs a pipeline layout and two shader modules. Wrappers keep
// what later steps read back, such as the entries of a bind group layout.
std::shared_ptr<ShaderModule> VkDeviceObj::create_shader_module(
    std::string_view label, std::span<const std::uint32_t> spirv) {
  auto shader = std::make_shared<VkShaderObj>();
  shader->core = core;
  if (refuse_when_lost("create shader " + std::string(label))) return shader;
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan wants the code size in bytes while the span counts 32-bit words, so 300 words give
  // 1200.
  info.codeSize = spirv.size() * 4;
  info.pCode = spirv.data();
  if (auto r = vkCreateShaderModule(core->device, &info, nullptr, &shader->handle);
      r != VK_SUCCESS) {
    report_vk("create shader " + std::string(label), r);
  }
  return shader;
}

// Translates the entries one to one into descriptor set bindings. The order of the entries does
// not matter to Vulkan, since each carries its own binding number.
std::shared_ptr<BindGroupLayout> VkDeviceObj::create_bind_group_layout(
    std::string_view label, const std::vector<BindGroupLayoutEntry>& entries) {
  auto layout = std::make_shared<VkBindGroupLayoutObj>();
  layout->core = core;
  // The entries are stored before the device check, because create_bind_group reads them back
  // later to size its pool and to find out what kind of buffer a binding holds.
  layout->entries = entries;
  if (refuse_when_lost("create bind group layout " + std::string(label))) return layout;
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const auto& e : entries) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = e.binding;
    b.descriptorCount = 1;
    b.descriptorType = descriptor_type(e.type);
    // An entry is visible to exactly one stage here: anything that is not Vertex becomes
    // fragment-only.
    b.stageFlags = e.visibility == ShaderStage::Vertex ? VK_SHADER_STAGE_VERTEX_BIT
                                                       : VK_SHADER_STAGE_FRAGMENT_BIT;
    bindings.push_back(b);
  }
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  if (auto r = vkCreateDescriptorSetLayout(core->device, &info, nullptr, &layout->handle);
      r != VK_SUCCESS) {
    report_vk("create bind group layout " + std::string(label), r);
  }
  return layout;
}

// Maps a binding kind to its descriptor type. Layout creation, pool sizing and descriptor writes
// all go through this one mapping, which keeps them in agreement; Vulkan requires a written
// descriptor to have the type its layout declares.
VkDescriptorType VkDeviceObj::descriptor_type(BindingType type) {
  switch (type) {
    case BindingType::UniformBuffer:
      return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingType::Texture:
      return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingType::Sampler:
      return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingType::StorageBuffer:
      return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingType::TexelBuffer:
      return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
  }
  // Reached just for a value outside the enumerators, since the switch returns for those it lists.
  return VK_DESCRIPTOR_TYPE_SAMPLER;
}

// Creates a descriptor pool holding exactly one set, allocates that set and fills it in a single
// update. The pool belongs to this group, so no set shares its capacity and no pool has to grow.
// The group also collects references to the resources its descriptors name, because Vulkan
// descriptors do not keep buffers, views or samplers alive.
std::shared_ptr<BindGroup> VkDeviceObj::create_bind_group(
    const std::shared_ptr<BindGroupLayout>& layout_in, const std::vector<BindGroupEntry>& entries) {
  auto group = std::make_shared<VkBindGroupObj>();
  group->core = core;
  if (refuse_when_lost("create bind group")) return group;
  auto* layout = static_cast<VkBindGroupLayoutObj*>(layout_in.get());
  std::vector<VkDescriptorPoolSize> sizes;
  // One pool size per layout entry, each for one descriptor. Repeated types are allowed and add
  // up: two textures and a sampler give three records, and the pool then holds two sampled images
  // and one sampler.
  for (const auto& e : layout->entries) sizes.push_back({descriptor_type(e.type), 1});
  VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pool_info.pPoolSizes = sizes.data();
  // The group's handle is the pool, not the set; the set is stored separately in group->set.
  if (auto r = vkCreateDescriptorPool(core->device, &pool_info, nullptr, &group->handle);
      r != VK_SUCCESS) {
    report_vk("create bind group", r);
    return group;
  }
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = group->handle;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &layout->handle;
  if (auto r = vkAllocateDescriptorSets(core->device, &alloc, &group->set); r != VK_SUCCESS) {
    report_vk("allocate bind group", r);
    return group;
  }
  // Each write below stores a pointer to an element of these containers, and Vulkan reads through
  // it only at the final update. A deque leaves existing elements in place when it grows at the
  // end; a vector could reallocate and leave earlier writes pointing at freed memory.
  std::deque<VkDescriptorBufferInfo> buffers;
  std::deque<VkDescriptorImageInfo> images;
  std::deque<VkBufferView> views;
  std::vector<VkWriteDescriptorSet> writes;
  for (const auto& e : entries) {
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = group->set;
    w.dstBinding = e.binding;
    w.descriptorCount = 1;
    // The first resource that is set decides the branch, in the order buffer, texture, sampler. An
    // entry with none of them is skipped, leaving its binding unwritten.
    if (e.buffer) {
      auto* b = static_cast<VkBufferObj*>(e.buffer.get());
      // A buffer binding is the kind its layout entry declares.
      BindingType type = BindingType::UniformBuffer;
      // The entry itself does not say how its buffer is used, so the layout is searched by binding
      // number. With no match the type stays UniformBuffer.
      for (const auto& entry : layout->entries) {
        if (entry.binding == e.binding) type = entry.type;
      }
      w.descriptorType = descriptor_type(type);
      if (type == BindingType::TexelBuffer) {
        auto view = std::make_shared<VkBufferViewObj>();
        VkBufferViewCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
        info.buffer = b->buffer;
        info.format = to_vk(e.texel_format);
        info.offset = e.offset;
        // A size of zero means from the offset to the end of the buffer, here and in the plain
        // buffer case below.
        info.range = e.size != 0 ? e.size : VK_WHOLE_SIZE;
        if (auto r = vkCreateBufferView(core->device, &info, nullptr, &view->handle);
            r != VK_SUCCESS) {
          report_vk("create bind group: texel buffer view", r);
          // Without a view there is nothing to write, so this binding is left out and the
          // remaining entries are still processed.
          continue;
        }
        view->core = core;
        views.push_back(view->handle);
        w.pTexelBufferView = &views.back();
        // The view is a separate Vulkan object that the descriptor refers to, so the group holds
        // it as well as the buffer underneath.
        group->keep.push_back(std::move(view));
      } else {
        buffers.push_back({b->buffer, e.offset, e.size != 0 ? e.size : VK_WHOLE_SIZE});
        w.pBufferInfo = &buffers.back();
      }
      group->keep.push_back(e.buffer);
    } else if (e.texture) {
      auto* t = static_cast<VkTextureObj*>(e.texture.get());
      // The layout named here is the one the image must be in when a shader reads it, so a texture
      // has to be moved to shader-read-only before a draw uses the group.
      images.push_back({VK_NULL_HANDLE, t->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
      w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      w.pImageInfo = &images.back();
      group->keep.push_back(e.texture);
    } else if (e.sampler) {
      auto* s = static_cast<VkSamplerObj*>(e.sampler.get());
      // Images and samplers are separate descriptors, so a sampler's record has no view and its
      // layout field is ignored.
      images.push_back({s->handle, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
      w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
      w.pImageInfo = &images.back();
      group->keep.push_back(e.sampler);
    } else {
      continue;
    }
    writes.push_back(w);
  }
  // The set is written once, before anyone else has seen the group, so the update cannot collide
  // with GPU work that uses it.
  vkUpdateDescriptorSets(core->device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0,
                         nullptr);
  return group;
}

// Collects the set layouts in the order given. That order is the interface to the shaders:
// groups[0] becomes set 0, groups[1] becomes set 1, and so on.
std::shared_ptr<PipelineLayout> VkDeviceObj::create_pipeline_layout(
    std::string_view label, const std::vector<std::shared_ptr<BindGroupLayout>>& groups) {
  auto layout = std::make_shared<VkPipelineLayoutObj>();
  layout->core = core;
  // Keeps the bind group layouts referenced for as long as the pipeline layout lives.
  layout->groups = groups;
  if (refuse_when_lost("create pipeline layout " + std::string(label))) return layout;
  std::vector<VkDescriptorSetLayout> sets;
  for (const auto& g : groups) sets.push_back(static_cast<VkBindGroupLayoutObj*>(g.get())->handle);
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  info.pSetLayouts = sets.data();
  if (auto r = vkCreatePipelineLayout(core->device, &info, nullptr, &layout->handle);
      r != VK_SUCCESS) {
    report_vk("create pipeline layout " + std::string(label), r);
  }
  return layout;
}

// Fills the fixed-function state and creates the pipeline in one call. The create info is a web of
// pointers into locals of this method and strings of the descriptor, so they must stay in scope
// and unmoved until vkCreateGraphicsPipelines returns.
std::shared_ptr<RenderPipeline> VkDeviceObj::create_render_pipeline(
    const RenderPipelineDescriptor& d) {
  auto pipeline = std::make_shared<VkPipelineObj>();
  pipeline->core = core;
  pipeline->layout = std::static_pointer_cast<VkPipelineLayoutObj>(d.layout);
  if (refuse_when_lost("create render pipeline " + d.label)) return pipeline;
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = static_cast<VkShaderObj*>(d.vertex_module.get())->handle;
  stages[0].pName = d.vertex_entry.c_str();
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = static_cast<VkShaderObj*>(d.fragment_module.get())->handle;
  stages[1].pName = d.fragment_entry.c_str();
  std::vector<VkSpecializationMapEntry> constant_entries;
  std::vector<std::uint32_t> constant_values;
  // Packs the fragment constants into consecutive 32-bit words. The offset is taken before the
  // value is pushed, so it names the slot about to be filled: the first constant gets offset 0,
  // the second 4, the third 8.
  for (const auto& [id, value] : d.fragment_constants) {
    constant_entries.push_back(
        {id, static_cast<std::uint32_t>(constant_values.size() * sizeof(std::uint32_t)),
         sizeof(std::uint32_t)});
    constant_values.push_back(value);
  }
  // Built after the loop, because the vectors may have moved their storage while growing.
  const VkSpecializationInfo constants{
      static_cast<std::uint32_t>(constant_entries.size()), constant_entries.data(),
      constant_values.size() * sizeof(std::uint32_t), constant_values.data()};
  if (!constant_entries.empty()) stages[1].pSpecializationInfo = &constants;

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  // The index of a buffer in the descriptor is its binding slot, so draws must bind vertex buffers
  // in the same order. Attributes from different buffers end up in one flat list and refer back
  // through that slot.
  for (std::uint32_t slot = 0; slot < d.buffers.size(); ++slot) {
    const auto& b = d.buffers[slot];
    bindings.push_back({slot, b.stride,
                        b.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                : VK_VERTEX_INPUT_RATE_VERTEX});
    for (const auto& a : b.attributes) {
      attributes.push_back({a.location, slot, to_vk(a.format), a.offset});
    }
  }
  VkPipelineVertexInputStateCreateInfo vertex{
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertex.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
  vertex.pVertexBindingDescriptions = bindings.data();
  vertex.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vertex.pVertexAttributeDescriptions = attributes.data();
  VkPipelineInputAssemblyStateCreateInfo assembly{
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // The counts are required even though the rectangles themselves are dynamic. Viewport and
  // scissor must therefore be set in the command buffer before drawing.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Nothing is culled, so triangles may be wound either way.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1;
  VkPipelineMultisampleStateCreateInfo multisample{
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = d.blend ? VK_TRUE : VK_FALSE;
  // Color is weighted by source alpha, which expects colors not yet multiplied by alpha. Alpha
  // uses a factor of one so that coverage accumulates: a source alpha of 0.5 over 0.5 gives 0.5 +
  // 0.5 * 0.5 = 0.75. With blendEnable off these factors are ignored and the source replaces the
  // target.
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                         VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blending{
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blending.attachmentCount = 1;
  blending.pAttachments = &blend;
  VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  const VkFormat color_format = to_vk(d.target_format);
  // The pipeline is made for dynamic rendering: there is no render pass object, and the chained
  // structure gives the target format instead. The pass that uses the pipeline must have one color
  // attachment of this format.
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &color_format;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blending;
  info.pDynamicState = &dynamic;
  info.layout = pipeline->layout->handle;
  if (auto r = vkCreateGraphicsPipelines(core->device, VK_NULL_HANDLE, 1, &info, nullptr,
                                         &pipeline->handle);
      r != VK_SUCCESS) {
    report_vk("create render pipeline " + d.label, r);
  }
  return pipeline;
}

}  // namespace pembraui::gpu::vk
