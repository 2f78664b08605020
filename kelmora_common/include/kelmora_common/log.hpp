#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace kelmora_common {

enum class LogLevel { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Parses "error", "WARN", ...; nullopt for anything else.
std::optional<LogLevel> parse_log_level(std::string_view text);
std::string_view log_level_name(LogLevel level);  // "ERROR", "WARN", ...

// A filter of comma-separated directives: a bare level sets the default level,
// "target=level" sets the level of every target that begins with `target`
// ("pembraui" also covers "pembraui_core::…"), and a bare target means trace.
// The longest matching target wins; a later directive for the same target (or a
// later bare level) replaces the earlier one.
class LogFilter {
 public:
  LogFilter() = default;

  // Adds the directives of `spec` after those already present. Directives that do
  // not parse are skipped and returned so the caller can report them.
  std::vector<std::string> add_directives(std::string_view spec);

  bool enabled(LogLevel level, std::string_view target) const;
  LogLevel level_for(std::string_view target) const;

 private:
  LogLevel default_level_ = LogLevel::Error;
  std::vector<std::pair<std::string, LogLevel>> rules_;
};

inline constexpr std::string_view kDefaultLogFilter =
    "warn,kelmora=info,kelmora_persistence=info,pembraui=info";
inline constexpr std::string_view kLogFilterVariable = "KELMORA_LOG";

// One formatted record: "[2026-12-16T10:00:00Z INFO  target] message", continuation
// lines indented by four blanks, the level coloured when `colour` is set.
std::string format_log_record(LogLevel level, std::string_view target, std::string_view message,
                              std::chrono::system_clock::time_point time, bool colour);

// Installs the process-wide logger writing to standard error with the default filter
// plus the directives of KELMORA_LOG. Returns false when a logger was already
// installed (the first one stays).
bool init_logging();

// Replaces the filter and the output, for tests. `sink` receives each formatted
// record (no colour) without the trailing line feed; an empty sink restores stderr.
void set_log_filter(LogFilter filter);
void set_log_sink_for_testing(std::function<void(std::string_view)> sink);

bool log_enabled(LogLevel level, std::string_view target);
void log_write(LogLevel level, std::string_view target, std::string_view message);
void flush_log();

template <typename... Args>
void log_at(LogLevel level, std::string_view target, fmt::format_string<Args...> format,
            Args&&... args) {
  if (log_enabled(level, target)) {
    log_write(level, target, fmt::format(format, std::forward<Args>(args)...));
  }
}

template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Debug, target, format, std::forward<Args>(args)...);
}

}  // namespace kelmora_common
