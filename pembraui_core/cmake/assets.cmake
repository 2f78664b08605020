# The asset cache (built-in, file and fetched assets, decoded off the main thread),
# the selectable area and text frame painting.
set(_assets_dir ${CMAKE_CURRENT_LIST_DIR}/..)
target_sources(pembraui_core PRIVATE
  ${_assets_dir}/src/assets/asset_cache.cpp
  ${_assets_dir}/src/elements/selectable.cpp
  ${_assets_dir}/src/text_layout/text_frame_paint.cpp)

if(KELMORA_TESTS)
  target_sources(pembraui_core_test PRIVATE
      ${_assets_dir}/tests/assets/asset_cache_test.cpp
      ${_assets_dir}/tests/assets/text_frame_paint_test.cpp)
endif()
