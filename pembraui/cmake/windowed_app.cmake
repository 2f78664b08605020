# The windowed application: the SDL loop with windows drawn by the GPU renderer.

set(_app_dir ${CMAKE_CURRENT_LIST_DIR}/..)

kelmora_add_library(pembraui_app
  SOURCES src/app/windowed_app.cpp
  PUBLIC_DEPS pembraui pembraui_core kelmora_common
  PRIVATE_DEPS pembraui_rendering PkgConfig::SDL2)

if(KELMORA_TESTS)
  # Windows of a private X server drawn on lavapipe and read back from the server.
  kelmora_add_test(pembraui_app_test GPU
    SOURCES ${_app_dir}/tests/windowed_app_test.cpp ${_app_dir}/tests/rendering/golden.cpp
    DEPS pembraui_app PkgConfig::SDL2 PNG::PNG)
endif()
