# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build (the CI configuration).
if(KELMORA_SANITIZE)
  set(_kelmora_san -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${_kelmora_san})
  add_link_options(${_kelmora_san})
endif()

include(NpmModules)
set(KELMORA_LSAN_SUPPRESSIONS "${CMAKE_SOURCE_DIR}/cmake/lsan.supp")
set(KELMORA_TEST_ENV
    "LSAN_OPTIONS=suppressions=${KELMORA_LSAN_SUPPRESSIONS}:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "KELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "KELMORA_NPM_DIR=${KELMORA_NPM_DIR}")
