#include "kelmora_common/memory.hpp"

#include <malloc.h>

namespace kelmora_common {

void release_free_memory() {
  // 0: keep no padding at the top of the heap; every arena's free pages are given back.
  ::malloc_trim(0);
}

}  // namespace kelmora_common
