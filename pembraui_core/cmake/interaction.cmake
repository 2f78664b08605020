# Interaction and layout elements: resizing and dragging, wrapping rows and size
# constraints.
set(_interaction_dir ${CMAKE_CURRENT_LIST_DIR}/..)
target_sources(pembraui_core PRIVATE
  ${_interaction_dir}/src/elements/resizable.cpp
  ${_interaction_dir}/src/elements/draggable.cpp
  ${_interaction_dir}/src/elements/wrap.cpp
  ${_interaction_dir}/src/elements/constrained.cpp)

if(KELMORA_TESTS)
  target_sources(pembraui_core_test PRIVATE
      ${_interaction_dir}/tests/interaction/wrap_test.cpp
      ${_interaction_dir}/tests/interaction/resize_test.cpp
      ${_interaction_dir}/tests/interaction/draggable_test.cpp
      ${_interaction_dir}/tests/interaction/predicate_test.cpp)
  target_include_directories(pembraui_core_test PRIVATE ${_interaction_dir}/tests/elements)
endif()
