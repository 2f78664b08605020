# Scene, elements and layout, fonts and text layout.
find_package(Boost REQUIRED)

set(_elements_dir ${CMAKE_CURRENT_LIST_DIR}/..)
target_sources(pembraui_core PRIVATE
  ${_elements_dir}/src/scene/scene.cpp
  ${_elements_dir}/src/elements/element.cpp
  ${_elements_dir}/src/elements/flex.cpp
  ${_elements_dir}/src/elements/stack.cpp
  ${_elements_dir}/src/elements/container.cpp)
target_link_libraries(pembraui_core PRIVATE Boost::boost)

kelmora_add_test(pembraui_elements_test
  SOURCES
    ${_elements_dir}/tests/elements/scene_test.cpp
    ${_elements_dir}/tests/elements/layout_test.cpp
  DEPS pembraui_core)
