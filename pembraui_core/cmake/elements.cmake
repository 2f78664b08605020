# Scene, elements and layout, fonts and text layout.
find_package(Boost REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PEMBRAUI_FONTS REQUIRED IMPORTED_TARGET fontconfig freetype2 harfbuzz)

set(_elements_dir ${CMAKE_CURRENT_LIST_DIR}/..)
target_sources(pembraui_core PRIVATE
  ${_elements_dir}/src/scene/scene.cpp
  ${_elements_dir}/src/elements/element.cpp
  ${_elements_dir}/src/elements/flex.cpp
  ${_elements_dir}/src/elements/stack.cpp
  ${_elements_dir}/src/elements/container.cpp
  ${_elements_dir}/src/elements/text.cpp
  ${_elements_dir}/src/elements/hoverable.cpp
  ${_elements_dir}/src/elements/positions.cpp
  ${_elements_dir}/src/elements/scrollable.cpp
  ${_elements_dir}/src/fonts/font_store.cpp
  ${_elements_dir}/src/fonts/fallback_requests.cpp
  ${_elements_dir}/src/fonts/installed_families.cpp
  ${_elements_dir}/src/text_layout/text_layout.cpp)
target_link_libraries(pembraui_core PRIVATE Boost::boost PkgConfig::PEMBRAUI_FONTS)

if(KELMORA_TESTS)
  target_sources(pembraui_core_test PRIVATE
      ${_elements_dir}/tests/elements/scene_test.cpp
      ${_elements_dir}/tests/elements/layout_test.cpp
      ${_elements_dir}/tests/elements/text_test.cpp
      ${_elements_dir}/tests/elements/presenter_test.cpp
      ${_elements_dir}/tests/elements/selectable_test.cpp
      ${_elements_dir}/tests/elements/presenter_frames_test.cpp)
endif()

kelmora_add_bench(pembraui_elements_bench SOURCES ${_elements_dir}/bench/elements_bench.cpp
                  DEPS pembraui_core)
