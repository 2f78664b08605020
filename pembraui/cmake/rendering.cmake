# The GPU layer (Vulkan back end) and the renderer over it, with their shaders,
# tests and benchmark.
find_package(Vulkan REQUIRED)
find_package(X11 REQUIRED)
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PEMBRAUI_RENDERING_FONTS REQUIRED IMPORTED_TARGET freetype2 harfbuzz)
find_program(GLSLC glslc REQUIRED)

set(_rendering_dir ${CMAKE_CURRENT_LIST_DIR}/..)

# GLSL to SPIR-V at build time; each shader becomes a list of words the renderer
# includes into an array.
set(_shader_out ${CMAKE_CURRENT_BINARY_DIR}/shaders)
file(MAKE_DIRECTORY ${_shader_out})
set(_shader_outputs)
foreach(_shader rect.vert rect.frag rect_plain.vert rect_plain.frag image.vert image.frag glyph.vert glyph.frag
        cell.vert cell.frag cell_background.frag cell_glyph.frag cell_opaque.frag)
  add_custom_command(
    OUTPUT ${_shader_out}/${_shader}.inc
    COMMAND ${GLSLC} --target-env=vulkan1.3 -O -mfmt=num -o ${_shader_out}/${_shader}.inc
            ${_rendering_dir}/shaders/${_shader}
    DEPENDS ${_rendering_dir}/shaders/${_shader} ${_rendering_dir}/shaders/common.glsl
            ${_rendering_dir}/shaders/cells.glsl ${_rendering_dir}/shaders/cell_glyph.glsl
    COMMENT "Compiling shader ${_shader}")
  list(APPEND _shader_outputs ${_shader_out}/${_shader}.inc)
endforeach()

kelmora_add_library(pembraui_gpu
  SOURCES
    src/gpu/gpu_names.cpp
    src/gpu/vulkan_commands.cpp
    src/gpu/vulkan_device.cpp
    src/gpu/vulkan_formats.cpp
    src/gpu/vulkan_instance.cpp
    src/gpu/vulkan_pipelines.cpp
    src/gpu/vulkan_resources.cpp
    src/gpu/vulkan_surfaces.cpp
    src/gpu/x11_surface.cpp
    src/gpu/x11_image_present.cpp
  PUBLIC_DEPS kelmora_common
  PRIVATE_DEPS Vulkan::Vulkan X11::X11 X11::Xext)
# Xlib's macros must not reach the rest of the back end, even in a unity build.
set_source_files_properties(src/gpu/x11_surface.cpp src/gpu/x11_image_present.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

kelmora_add_library(pembraui_rendering
  SOURCES
    src/rendering/adapter_selection.cpp
    src/rendering/instances.cpp
    src/rendering/resources.cpp
    src/rendering/renderer.cpp
    src/rendering/renderer_text.cpp
    src/rendering/renderer_images.cpp
    src/rendering/renderer_frame.cpp
    src/rendering/renderer_pipelines.cpp
    src/rendering/shaders.cpp
    src/rendering/glyph_rasterizer.cpp
    src/rendering/font_store_sources.cpp
    src/rendering/window_renderer.cpp
    src/rendering/damage.cpp
    ${_shader_outputs}
  PUBLIC_DEPS pembraui_gpu pembraui_core kelmora_common
  PRIVATE_DEPS PkgConfig::PEMBRAUI_RENDERING_FONTS)
target_include_directories(pembraui_rendering PRIVATE ${_shader_out})

if(KELMORA_TESTS)
  # Ranking, instance building, packing: no GPU.
  kelmora_add_test(pembraui_rendering_test
    SOURCES
      ${_rendering_dir}/tests/rendering/adapter_selection_test.cpp
      ${_rendering_dir}/tests/rendering/instances_test.cpp
      ${_rendering_dir}/tests/rendering/damage_test.cpp
      ${_rendering_dir}/tests/rendering/vulkan_formats_test.cpp
    DEPS pembraui_rendering Vulkan::Vulkan)
  # The conversions are the back end's own: the test reads its private header.
  target_include_directories(pembraui_rendering_test PRIVATE ${_rendering_dir}/src)
  # Frames on lavapipe, offscreen and in windows of a private X server, with the
  # validation layers on.
  kelmora_add_test(pembraui_rendering_gpu_test GPU
    SOURCES
      ${_rendering_dir}/tests/rendering/cell_run_test.cpp
      ${_rendering_dir}/tests/rendering/covered_rects_test.cpp
      ${_rendering_dir}/tests/rendering/golden.cpp
      ${_rendering_dir}/tests/rendering/renderer_test.cpp
      ${_rendering_dir}/tests/rendering/window_surface_test.cpp
    DEPS pembraui_rendering PNG::PNG PkgConfig::SDL2 X11::X11
    ENV "PEMBRAUI_GPU_VALIDATION=1")
  # The presenter's waits are tested through its private header.
  target_include_directories(pembraui_rendering_gpu_test PRIVATE ${_rendering_dir}/src)
  # The windows again on a server without the shared-memory extension, whose pixels go
  # through the connection.
  add_test(NAME pembraui_rendering_gpu_test_unshared
           COMMAND pembraui_rendering_gpu_test --gtest_filter=WindowSurfaceTest.*)
  get_test_property(pembraui_rendering_gpu_test ENVIRONMENT _window_test_env)
  set_tests_properties(pembraui_rendering_gpu_test_unshared PROPERTIES
    ENVIRONMENT "${_window_test_env};PEMBRAUI_TEST_XVFB_ARGS=-extension MIT-SHM" TIMEOUT 300)
endif()

kelmora_add_bench(pembraui_rendering_bench
  SOURCES ${_rendering_dir}/bench/renderer_bench.cpp
  DEPS pembraui_rendering)
