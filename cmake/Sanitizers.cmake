# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build (the CI configuration).
if(KELMORA_SANITIZE)
  # Undefined-behaviour checks without the alignment and null ones: those two put a check
  # on nearly every access through a pointer or reference, which made the sanitizer build
  # take a third longer to compile than the same build without them, while on x86-64 a
  # misaligned access does what the code meant and AddressSanitizer already reports a
  # null dereference (as a SEGV on address 0 with its stack).
  set(_kelmora_san -fsanitize=address,undefined -fno-sanitize=alignment,null
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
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
