# Keystroke parsing and the keymap with its context predicates.
target_sources(pembraui_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../src/keymap/keystroke.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/keymap/keymap.cpp)

# Upper-casing of single-character keys in the display form.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KEYMAP_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
target_link_libraries(pembraui_core PRIVATE PkgConfig::KEYMAP_UTF8PROC)

if(KELMORA_TESTS)
  target_sources(pembraui_core_test PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/../tests/keymap/keystroke_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/keymap/keymap_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/keymap/polling_test.cpp)
endif()
