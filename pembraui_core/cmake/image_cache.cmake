# Image decoding (PNG, JPEG, GIF, WebP, SVG and the raw UI format) and the bounded
# image cache.
find_package(PkgConfig REQUIRED)
find_package(GIF REQUIRED)
find_package(JPEG REQUIRED)
pkg_check_modules(PEMBRAUI_IMAGES REQUIRED IMPORTED_TARGET libwebp libwebpdemux librsvg-2.0)

set(_image_dir ${CMAKE_CURRENT_LIST_DIR}/..)
target_sources(pembraui_core PRIVATE
  ${_image_dir}/src/image_cache/image_decode.cpp
  ${_image_dir}/src/image_cache/image_cache.cpp
  ${_image_dir}/src/elements/image.cpp)
target_link_libraries(pembraui_core PRIVATE GIF::GIF JPEG::JPEG PkgConfig::PEMBRAUI_IMAGES
                      kelmora_assets)

# Its tests run in the library's one test program.
if(TARGET pembraui_core_test)
  target_sources(pembraui_core_test PRIVATE ${_image_dir}/tests/elements/image_test.cpp)
endif()
