// Routes every C++ allocation of the program through the big-allocation tracer.
#include <cstddef>
#include <new>

#include "workspace/big_alloc_trace.hpp"

namespace {

using kelmora::workspace::big_alloc;
using kelmora::workspace::big_dealloc;

// Keeps asking until memory is found, the new-handler throws, or no handler is installed and
// bad_alloc goes out.
void* allocate_or_throw(std::size_t size, std::size_t align) {
  // A request for zero bytes still has to give a non-null pointer, so one byte is asked for.
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = big_alloc(size, align)) return p;
    // Fetched anew on each round, because a handler may install another one or remove itself.
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

// The new-handler still runs in this form; whatever leaves the loop as an exception becomes a null
// result.
void* allocate_nothrow(std::size_t size, std::size_t align) noexcept {
  try {
    return allocate_or_throw(size, align);
  } catch (...) {
    return nullptr;
  }
}

// Shared by new and delete, so that the forms without an align_val_t hand the tracer the same
// alignment on both sides. It is 16 on common 64-bit targets.
constexpr std::size_t kDefault = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

}  // namespace

void* operator new(std::size_t n) {
  return allocate_or_throw(n, kDefault);
}
void* operator new[](std::size_t n) {
  return allocate_or_throw(n, kDefault);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, kDefault);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, kDefault);
}
// The compiler picks the align_val_t forms for types whose alignment exceeds kDefault.
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept {
  big_dealloc(p, kDefault);
}
void operator delete[](void* p) noexcept {
  big_dealloc(p, kDefault);
}
// The size is dropped, since big_dealloc takes just the pointer and the alignment.
void operator delete(void* p, std::size_t) noexcept {
  big_dealloc(p, kDefault);
}
void operator delete[](void* p, std::size_t) noexcept {
  big_dealloc(p, kDefault);
}
// Runs when a constructor throws after a nothrow new, so it must release the same way as the plain
// form.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  big_dealloc(p, kDefault);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  big_dealloc(p, kDefault);
}
// The language passes the alignment used at allocation, so big_dealloc gets the value that
// big_alloc got.
void operator delete(void* p, std::align_val_t a) noexcept {
  big_dealloc(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
  big_dealloc(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept {
  big_dealloc(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept {
  big_dealloc(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  big_dealloc(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  big_dealloc(p, static_cast<std::size_t>(a));
}
