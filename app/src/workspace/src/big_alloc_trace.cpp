#include "workspace/big_alloc_trace.hpp"

#include <cxxabi.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::workspace {
namespace {

// 0 unknown (never traces), 1 on, 2 off.
std::atomic<std::uint8_t> g_trace{0};
thread_local bool t_reporting = false;

constexpr std::size_t kHeapAlign = 16;
constexpr int kMaxFrames = 64;
constexpr std::size_t kMaxKeptLines = 30;

// The program exports none of its symbols (each export is a symbol lookup at load time and
// resident pages for the life of the process), so its own frames are named from its static
// symbol table, read when the first report is written.
struct ProgramFunction {
  std::uintptr_t start = 0;  // as linked; the load bias is added when looking up
  std::uintptr_t size = 0;
  const char* name = nullptr;
};

struct ProgramFunctions {
  std::uintptr_t bias = 0;
  std::vector<ProgramFunction> functions;  // by start
};

int main_program_bias(dl_phdr_info* info, std::size_t, void* out) {
  *static_cast<std::uintptr_t*>(out) = info->dlpi_addr;
  return 1;  // the main program comes first
}

// The table stays mapped once read: the names point into it.
ProgramFunctions read_program_functions() {
  ProgramFunctions out;
  dl_iterate_phdr(main_program_bias, &out.bias);
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  void* map = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) > sizeof(Elf64_Ehdr)) {
    map = ::mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (map == MAP_FAILED) return out;
  const auto* image = static_cast<const unsigned char*>(map);
  const auto size = static_cast<std::size_t>(st.st_size);
  auto fits = [size](std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
  };
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image);
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
      header->e_ident[EI_CLASS] != ELFCLASS64 ||
      !fits(header->e_shoff, std::uint64_t{header->e_shnum} * sizeof(Elf64_Shdr))) {
    return out;
  }
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image + header->e_shoff);
  for (unsigned i = 0; i < header->e_shnum; ++i) {
    const Elf64_Shdr& table = sections[i];
    if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum) continue;
    const Elf64_Shdr& names = sections[table.sh_link];
    if (!fits(table.sh_offset, table.sh_size) || !fits(names.sh_offset, names.sh_size)) continue;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image + table.sh_offset);
    const char* strings = reinterpret_cast<const char*>(image + names.sh_offset);
    for (std::size_t k = 0; k < table.sh_size / sizeof(Elf64_Sym); ++k) {
      const Elf64_Sym& symbol = symbols[k];
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 ||
          symbol.st_name >= names.sh_size ||
          !std::memchr(strings + symbol.st_name, '\0', names.sh_size - symbol.st_name)) {
        continue;
      }
      out.functions.push_back({symbol.st_value, symbol.st_size, strings + symbol.st_name});
    }
  }
  std::sort(out.functions.begin(), out.functions.end(),
            [](const auto& a, const auto& b) { return a.start < b.start; });
  return out;
}

// The program's function holding `address` with the offset into it, or none.
std::optional<std::pair<const char*, std::uintptr_t>> program_function(void* address) {
  static const ProgramFunctions program = read_program_functions();
  const auto at = reinterpret_cast<std::uintptr_t>(address) - program.bias;
  auto it = std::upper_bound(program.functions.begin(), program.functions.end(), at,
                             [](std::uintptr_t a, const auto& f) { return a < f.start; });
  if (it == program.functions.begin()) return std::nullopt;
  --it;
  if (at - it->start >= std::max<std::uintptr_t>(it->size, 1)) return std::nullopt;
  return std::pair{it->name, at - it->start};
}

std::string demangled(const std::string& name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string out = status == 0 && text ? std::string(text) : name;
  std::free(text);
  return out;
}

// "binary(mangled+0x1f) [0x...]" becomes "demangled+0x1f"; a frame of the program itself
// takes its name from the program's symbol table, and a frame without a symbol just its
// offset: the binary's own path would otherwise make every frame look like ours.
std::string render_frame(void* address, const char* symbol) {
  std::string_view s(symbol);
  auto open = s.find('(');
  auto close = s.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos) return "??";
  std::string_view inner = s.substr(open + 1, close - open - 1);
  auto plus = inner.find('+');
  std::string name(inner.substr(0, plus));
  std::string offset(plus == std::string_view::npos ? "" : inner.substr(plus));
  if (name.empty()) {
    if (auto function = program_function(address)) {
      char hex[2 * sizeof(std::uintptr_t)];
      auto end = std::to_chars(hex, hex + sizeof(hex), function->second, 16).ptr;
      return demangled(function->first) + "+0x" + std::string(hex, end);
    }
    return "??" + offset;
  }
  return demangled(name) + offset;
}

void trace_big_alloc(std::string_view operation, std::size_t size) {
  if (t_reporting) return;
  t_reporting = true;
  void* frames[kMaxFrames];
  int count = ::backtrace(frames, kMaxFrames);
  std::vector<std::string> lines;
  if (char** symbols = ::backtrace_symbols(frames, count)) {
    for (int i = 0; i < count; ++i) {
      std::string line = render_frame(frames[i], symbols[i]);
      auto first = line.find_first_not_of(" \t\r");
      auto last = line.find_last_not_of(" \t\r");
      line = first == std::string::npos ? "" : line.substr(first, last - first + 1);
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
  return g_trace.load(std::memory_order_relaxed) == 1;
}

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

void* block_start(void* ptr) {
  return static_cast<void**>(ptr)[-1];
}

}  // namespace

void init_big_alloc_trace() {
  set_big_alloc_trace(std::getenv("KELMORA_TRACE_BIG_ALLOC") != nullptr);
}

void set_big_alloc_trace(bool on) {
  g_trace.store(on ? 1 : 2, std::memory_order_relaxed);
}

bool keep_backtrace_line(std::string_view line) {
  constexpr std::string_view keep[] = {"kelmora", "pembraui", "app/src/", "crates/kelmora"};
  // The C++ runtime's own headers and library, the tracer itself and the entry file.
  constexpr std::string_view drop[] = {"/usr/include/c++/", "libstdc++", "big_alloc", "main.cpp"};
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
  void* p = big_alloc(size, align);
  if (p) std::memset(p, 0, size);
  return p;
}

void* big_realloc(void* ptr, std::size_t old_size, std::size_t align, std::size_t new_size) {
  if (tracing() && new_size >= kBigAllocThreshold) trace_big_alloc("realloc", new_size);
  if (align <= kHeapAlign) return std::realloc(ptr, new_size);
  void* fresh = aligned_block(new_size, align);
  if (!fresh) return nullptr;
  std::memcpy(fresh, ptr, old_size < new_size ? old_size : new_size);
  big_dealloc(ptr, align);
  return fresh;
}

void big_dealloc(void* ptr, std::size_t align) {
  if (!ptr) return;
  std::free(align <= kHeapAlign ? ptr : block_start(ptr));
}

}  // namespace kelmora::workspace
