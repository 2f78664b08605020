# Helpers every library folder uses, so all targets get the same flags and test set-up.
#
#   kelmora_add_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
#     A static library with include/ public and src/ private.
#   kelmora_add_test(<name> SOURCES ... [DEPS ...] [GPU] [ENV k=v ...] [TIMEOUT s])
#     A GoogleTest program registered with ctest. GPU marks programs that create a
#     GPU device or a window: Mesa's JIT code leaks in ways LeakSanitizer cannot
#     suppress by name, so leak detection is off for them (every other check stays).
#   kelmora_add_bench(<name> SOURCES ... [DEPS ...])
#   kelmora_add_fuzz(<name> SOURCES ... LIBRARY <library>)
#     A libFuzzer program over <library> (make fuzz builds with clang).

function(kelmora_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  kelmora_set_warnings(${name})
endfunction()

# For a test's ENV: the test reaches no real credential store (the session bus the keychain
# would use) and none of the machine's proxies.
set(KELMORA_OFFLINE_TEST_ENV
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kelmora-test-bus"
    "http_proxy=" "https_proxy=" "HTTP_PROXY=" "HTTPS_PROXY=" "ALL_PROXY=" "all_proxy=")

set(KELMORA_SOFTWARE_VULKAN_ICD "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
    CACHE FILEPATH "The software Vulkan driver's manifest that GPU tests draw with")

function(kelmora_add_test name)
  if(NOT KELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GPU" "TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kelmora_testing GTest::gtest GTest::gmock
                        GTest::gtest_main)
  kelmora_set_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set(env ${KELMORA_TEST_ENV} ${ARG_ENV})
  if(ARG_GPU)
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0")
    # They draw on the CPU's Vulkan driver, which their golden images were made with. Left
    # to choose, the loader also starts the hardware drivers, and one of those can hang in
    # its configuration parsing under the sanitizers on a machine without its GPU.
    if(EXISTS "${KELMORA_SOFTWARE_VULKAN_ICD}")
      list(APPEND env "VK_ICD_FILENAMES=${KELMORA_SOFTWARE_VULKAN_ICD}")
    endif()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ARG_TIMEOUT})
  # Programs that run the real application each draw on the CPU's Vulkan driver under a
  # private X server; side by side on a small machine they starve each other's windows
  # past every time-out, so they take turns (the other tests still run beside them).
  if("${ARG_ENV}" MATCHES "KELMORA_BIN=")
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK kelmora_program)
  endif()
endfunction()

function(kelmora_add_bench name)
  if(NOT KELMORA_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  kelmora_set_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY KELMORA_BENCHES ${name})
endfunction()

function(kelmora_add_fuzz name)
  if(NOT KELMORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LIBRARY" "SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARY})
  target_compile_options(${name} PRIVATE -O1 -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  # The library is what the fuzzer explores: it carries the coverage hooks and the
  # sanitizers too.
  target_compile_options(${ARG_LIBRARY} PRIVATE -O1 -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(${ARG_LIBRARY} PUBLIC -fsanitize=address,undefined)
  kelmora_set_warnings(${name})
endfunction()
