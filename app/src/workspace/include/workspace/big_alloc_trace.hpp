#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kelmora::workspace {

// Requests of this many bytes or more are reported when tracing is on.
inline constexpr std::size_t kBigAllocThreshold = 134'217'728;

// Reads KELMORA_TRACE_BIG_ALLOC once: present (any value, empty included) turns the
// report on. Until this runs, nothing is ever reported.
void init_big_alloc_trace();
void set_big_alloc_trace(bool on);

// Whether a rendered backtrace line names a frame of the program's own code.
bool keep_backtrace_line(std::string_view line);

// The report text for one big request, given the rendered backtrace lines.
std::string format_big_alloc_report(std::string_view operation, std::size_t size,
                                    std::span<const std::string> backtrace_lines);

// The allocator's four operations; every operator new/delete of the program goes
// through them.
void* big_alloc(std::size_t size, std::size_t align);
void* big_alloc_zeroed(std::size_t size, std::size_t align);
void* big_realloc(void* ptr, std::size_t old_size, std::size_t align, std::size_t new_size);
void big_dealloc(void* ptr, std::size_t align);

}  // namespace kelmora::workspace
