#pragma once

namespace kelmora_common {

// Hands the heap pages the allocator holds free back to the system. glibc keeps what a
// thread frees in that thread's arena for reuse, so the tens of megabytes a long output's
// rows took stay resident after they are freed unless they are given back.
void release_free_memory();

}  // namespace kelmora_common
