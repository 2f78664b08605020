/*
 * Allocates, resizes and frees memory at a requested alignment and, while tracing is on, reports
 * requests of at least kBigAllocThreshold to standard error with a filtered backtrace. Alignments
 * up to kHeapAlign go straight to malloc, larger ones to a padded block that stores its real start
 * just below the pointer handed out. The two kinds are told apart by the align argument alone, so
 * a block must be resized and freed with the alignment it was allocated with. Tracing stays off
 * until init_big_alloc_trace or set_big_alloc_trace turns it on.
 */
#include "big_alloc_trace.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace kelmora::workspace {
namespace {

// 0 unknown (never traces), 1 on, 2 off.
std::atomic<std::uint8_t> g_trace{0};
// Building a report allocates memory itself. If that comes back through big_alloc on the same
// thread, this flag ends the nested call instead of letting it recurse; other threads can still
// report.
thread_local bool t_reporting = false;

constexpr std::size_t kHeapAlign = 16;
constexpr int kMaxFrames = 64;
constexpr std::size_t kMaxKeptLines = 30;

// "binary(mangled+0x1f) [0x...]" becomes "demangled+0x1f", and a frame without a
// symbol just its offset: the binary's own path would otherwise make every frame
// look like ours.
std::string render_frame(const char* symbol) {
  std::string_view s(symbol);
  auto open = s.find('(');
  auto close = s.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos) return "??";
  std::string_view inner = s.substr(open + 1, close - open - 1);
  auto plus = inner.find('+');
  std::string name(inner.substr(0, plus));
  std::string offset(plus == std::string_view::npos ? "" : inner.substr(plus));
  if (name.empty()) return "??" + offset;
  int status = 0;
  char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  // A name that does not demangle, such as that of a C function, is kept as it is.
  std::string out = status == 0 && demangled ? std::string(demangled) : name;
  std::free(demangled);
  return out + offset;
}

void trace_big_alloc(std::string_view operation, std::size_t size) {
  if (t_reporting) return;
  t_reporting = true;
  void* frames[kMaxFrames];
  int count = ::backtrace(frames, kMaxFrames);
  std::vector<std::string> lines;
  // backtrace_symbols returns a single allocation holding the array and its strings, so one free
  // releases both. If it fails, the report still goes out, without frames.
  if (char** symbols = ::backtrace_symbols(frames, count)) {
    for (int i = 0; i < count; ++i) {
      std::string line = render_frame(symbols[i]);
      auto first = line.find_first_not_of(" \t\r");
      auto last = line.find_last_not_of(" \t\r");
      line = first == std::string::npos ? "" : line.substr(first, last - first + 1);
      // The limit counts kept lines, not frames, so frames that are filtered out do not use up the
      // room.
      if (keep_backtrace_line(line) && lines.size() < kMaxKeptLines) lines.push_back(line);
    }
    std::free(symbols);
  }
  std::string report = format_big_alloc_report(operation, size, lines);
  // One write, so reports of two threads never interleave.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, report.data(), report.size());
  t_reporting = false;
}

inline bool tracing() {
  // Relaxed order is enough because the flag guards no other data; a thread may just notice a
  // switch slightly late.
  return g_trace.load(std::memory_order_relaxed) == 1;
}

// For alignments above kHeapAlign. With align 64, a block at 0x1010 is handed out as 0x1040, and
// one at 0x1000 also as 0x1040, never as 0x1000, because the word below must belong to the block.
// The pointer moves up by at most align bytes, which is the padding added to size.
void* aligned_block(std::size_t size, std::size_t align) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + align));
  if (!block) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(block);
  // The first multiple of align strictly above the block start; the word below it
  // remembers where the block began.
  std::uintptr_t handed = (start / align + 1) * align;
  reinterpret_cast<void**>(handed)[-1] = block;
  return reinterpret_cast<void*>(handed);
}

// Valid only for pointers from aligned_block; below a plain malloc pointer there is no stored
// start.
void* block_start(void* ptr) {
  return static_cast<void**>(ptr)[-1];
}

}  // namespace

void init_big_alloc_trace() {
  // The variable only has to exist; its value is not looked at.
  set_big_alloc_trace(std::getenv("KELMORA_TRACE_BIG_ALLOC") != nullptr);
}

void set_big_alloc_trace(bool on) {
  g_trace.store(on ? 1 : 2, std::memory_order_relaxed);
}

bool keep_backtrace_line(std::string_view line) {
  constexpr std::string_view keep[] = {"kelmora", "pembraui", "app/src/", "crates/kelmora"};
  // The C++ runtime's own headers and library, the tracer itself and the entry file.
  constexpr std::string_view drop[] = {"/usr/include/c++/", "libstdc++", "big_alloc", "main.cpp"};
  // A line needs at least one keep word, and a single drop word then overrules it.
  bool ours = false;
  for (auto k : keep) ours = ours || line.find(k) != std::string_view::npos;
  if (!ours) return false;
  for (auto d : drop) {
    if (line.find(d) != std::string_view::npos) return false;
  }
  return true;
}

std::string format_big_alloc_report(std::string_view operation, std::size_t size,
                                    std::span<const std::string> backtrace_lines) {
  std::string out = "\n[BIG_ALLOC] ";
  out += operation;
  out += ' ';
  // Shifting by 20 bits divides by 1,048,576 and rounds down, so 5,767,168 bytes are shown as 5
  // MB.
  out += std::to_string(size >> 20);
  out += " MB\n  ";
  for (std::size_t i = 0; i < backtrace_lines.size(); ++i) {
    if (i) out += "\n  ";
    out += backtrace_lines[i];
  }
  out += "\n\n";
  return out;
}

void* big_alloc(std::size_t size, std::size_t align) {
  if (tracing() && size >= kBigAllocThreshold) trace_big_alloc("alloc", size);
  if (align <= kHeapAlign) return std::malloc(size);
  return aligned_block(size, align);
}

void* big_alloc_zeroed(std::size_t size, std::size_t align) {
  // Going through big_alloc means a large zeroed request is traced too, under the name "alloc".
  void* p = big_alloc(size, align);
  if (p) std::memset(p, 0, size);
  return p;
}

void* big_realloc(void* ptr, std::size_t old_size, std::size_t align, std::size_t new_size) {
  if (tracing() && new_size >= kBigAllocThreshold) trace_big_alloc("realloc", new_size);
  if (align <= kHeapAlign) return std::realloc(ptr, new_size);
  // Calls aligned_block directly, so a resize is not reported a second time as "alloc". On failure
  // the old block is left untouched and still belongs to the caller.
  void* fresh = aligned_block(new_size, align);
  if (!fresh) return nullptr;
  // Copies the smaller of the two sizes: growing from 100 to 200 bytes copies 100 and leaves the
  // rest uninitialised.
  std::memcpy(fresh, ptr, old_size < new_size ? old_size : new_size);
  big_dealloc(ptr, align);
  return fresh;
}

void big_dealloc(void* ptr, std::size_t align) {
  // Null must return here, because block_start would read the word below it.
  if (!ptr) return;
  std::free(align <= kHeapAlign ? ptr : block_start(ptr));
}

}  // namespace kelmora::workspace
