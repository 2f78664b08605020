# Component library (slider, switch, tool tip, frames, small builders) and the shimmering
# text and drag geometry elements.
set(_ui_components_dir ${CMAKE_CURRENT_LIST_DIR}/..)
target_sources(pembraui_core PRIVATE
  ${_ui_components_dir}/src/ui_components/style.cpp
  ${_ui_components_dir}/src/ui_components/frames.cpp
  ${_ui_components_dir}/src/ui_components/builders.cpp
  ${_ui_components_dir}/src/ui_components/tool_tip.cpp
  ${_ui_components_dir}/src/ui_components/slider.cpp
  ${_ui_components_dir}/src/ui_components/switch.cpp
  ${_ui_components_dir}/src/elements/shimmer.cpp
  ${_ui_components_dir}/src/elements/drag_geometry.cpp)

if(KELMORA_TESTS)
  target_sources(pembraui_core_test PRIVATE
      ${_ui_components_dir}/tests/ui_components/style_test.cpp
      ${_ui_components_dir}/tests/ui_components/frames_test.cpp
      ${_ui_components_dir}/tests/ui_components/drag_geometry_test.cpp
      ${_ui_components_dir}/tests/ui_components/shimmer_test.cpp
      ${_ui_components_dir}/tests/ui_components/slider_test.cpp
      ${_ui_components_dir}/tests/ui_components/switch_test.cpp)
endif()
