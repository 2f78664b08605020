/*
 * Filters, formats and writes log records to standard error, or to a sink set by tests. One leaked
 * Logger holds the filter, sink and output; writers take its mutex shared, while changes to filter
 * or sink take it exclusively. The filter starts from built-in directives, and init_logging() adds
 * those from the environment on top.
 */
#include "kelmora_common/log.hpp"
#include "kelmora_common/ascii.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace kelmora_common {
namespace {

std::string_view colour_of(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "\x1b[31m";
    case LogLevel::Warn:
      return "\x1b[33m";
    case LogLevel::Info:
      return "\x1b[32m";
    case LogLevel::Debug:
      return "\x1b[34m";
    case LogLevel::Trace:
      return "\x1b[36m";
    case LogLevel::Off:
      break;
  }
  return "";
}

// The process-wide logger. Records are formatted here; spdlog only serialises the
// writes to standard error so that lines from different threads never interleave.
struct Logger {
  std::shared_mutex mutex;
  LogFilter filter;
  std::function<void(std::string_view)> test_sink;
  std::shared_ptr<spdlog::logger> out;
  bool colour = false;
  // Set by the first init_logging() call and not cleared again.
  std::atomic<bool> installed{false};

  Logger() {
    filter.add_directives(kDefaultLogFilter);
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    out = std::make_shared<spdlog::logger>("kelmora", std::move(sink));
    // The text arrives complete with time and level, so spdlog must add nothing but the line end.
    out->set_pattern("%v");
    out->set_level(spdlog::level::trace);
    colour = isatty(STDERR_FILENO) == 1;
  }
};

Logger& logger() {
  // Leaked on purpose: records may be written by detached threads during exit.
  static Logger* instance = new Logger();
  return *instance;
}

}  // namespace

std::optional<LogLevel> parse_log_level(std::string_view text) {
  const std::string lower = ascii_lower(ascii_trim(text));
  if (lower == "off") return LogLevel::Off;
  if (lower == "error") return LogLevel::Error;
  if (lower == "warn") return LogLevel::Warn;
  if (lower == "info") return LogLevel::Info;
  if (lower == "debug") return LogLevel::Debug;
  if (lower == "trace") return LogLevel::Trace;
  return std::nullopt;
}

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Off:
      return "OFF";
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "?";
}

// Takes comma-separated directives and returns the ones it could not use. "info,net=debug,x=loud"
// sets the default to Info, adds a rule giving "net" Debug, and returns "x=loud". Earlier rules
// stay unless the same target is named again.
std::vector<std::string> LogFilter::add_directives(std::string_view spec) {
  std::vector<std::string> rejected;
  while (!spec.empty()) {
    auto comma = spec.find(',');
    std::string_view directive = ascii_trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (directive.empty()) continue;

    auto eq = directive.find('=');
    std::string_view target;
    LogLevel level = LogLevel::Trace;
    if (eq == std::string_view::npos) {
      // A lone word is first tried as a level; any other word is a target that gets everything,
      // down to Trace.
      if (auto bare = parse_log_level(directive)) {
        default_level_ = *bare;
        continue;
      }
      target = directive;
    } else {
      target = ascii_trim(directive.substr(0, eq));
      auto parsed = parse_log_level(directive.substr(eq + 1));
      // Unknown levels, an empty target and a second "=" are all refused; the remaining directives
      // still apply.
      if (!parsed || target.empty() || directive.find('=', eq + 1) != std::string_view::npos) {
        rejected.emplace_back(directive);
        continue;
      }
      level = *parsed;
    }
    auto same = std::find_if(rules_.begin(), rules_.end(),
                             [&](const auto& rule) { return rule.first == target; });
    // Replacing in place keeps targets unique, so the last directive for a target wins.
    if (same != rules_.end()) {
      same->second = level;
    } else {
      rules_.emplace_back(std::string(target), level);
    }
  }
  return rejected;
}

// The longest matching prefix wins, whatever the order of the rules. With "app" at Warn and
// "app::net" at Debug, target "app::net::dns" gets Debug and "app::ui" gets Warn. Prefixes are
// plain text, so "app" also matches "apple".
LogLevel LogFilter::level_for(std::string_view target) const {
  const std::pair<std::string, LogLevel>* best = nullptr;
  for (const auto& rule : rules_) {
    if (target.starts_with(rule.first) && (!best || rule.first.size() > best->first.size())) {
      best = &rule;
    }
  }
  return best ? best->second : default_level_;
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  // Relies on the levels being declared from Error down to Trace: under Info, Warn passes and
  // Debug does not. Off is a setting and not a level for records, hence the separate test.
  return level != LogLevel::Off && level <= level_for(target);
}

std::string format_log_record(LogLevel level, std::string_view target, std::string_view message,
                              std::chrono::system_clock::time_point time, bool colour) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);

  std::string out;
  out.reserve(message.size() + target.size() + 40);
  out += '[';
  out += stamp;
  out += ' ';
  // Padding to five characters lines the targets up: "INFO" gains one space, "ERROR" none. It is
  // done before colouring, as escape codes would count towards the width.
  std::string name = fmt::format("{:<5}", log_level_name(level));
  if (colour) {
    out += colour_of(level);
    out += name;
    out += "\x1b[0m";
  } else {
    out += name;
  }
  out += ' ';
  out += target;
  out += "] ";
  for (char c : message) {
    out += c;
    // Continuation lines are indented, so that they cannot be taken for new records.
    if (c == '\n') out += "    ";
  }
  return out;
}

bool init_logging() {
  Logger& l = logger();
  // exchange() lets just one caller through even when threads race; later calls return false and
  // change nothing.
  if (l.installed.exchange(true)) return false;
  std::vector<std::string> rejected;
  {
    std::unique_lock lock(l.mutex);
    if (const char* env = std::getenv(std::string(kLogFilterVariable).c_str()); env && *env) {
      rejected = l.filter.add_directives(env);
    }
  }
  // Reported after the exclusive lock is released, because log_write() locks the same mutex and
  // would wait on itself.
  for (const auto& bad : rejected) {
    log_warn("kelmora_common::log", "ignoring log directive \"{}\" in {}", bad, kLogFilterVariable);
  }
  return true;
}

void set_log_filter(LogFilter filter) {
  Logger& l = logger();
  std::unique_lock lock(l.mutex);
  l.filter = std::move(filter);
}

void set_log_sink_for_testing(std::function<void(std::string_view)> sink) {
  Logger& l = logger();
  std::unique_lock lock(l.mutex);
  l.test_sink = std::move(sink);
}

bool log_enabled(LogLevel level, std::string_view target) {
  Logger& l = logger();
  std::shared_lock lock(l.mutex);
  return l.filter.enabled(level, target);
}

// Does not consult the filter, so the check with log_enabled() belongs before the call.
void log_write(LogLevel level, std::string_view target, std::string_view message) {
  Logger& l = logger();
  auto now = std::chrono::system_clock::now();
  std::shared_lock lock(l.mutex);
  if (l.test_sink) {
    // The sink runs under the shared lock: it may be entered by several threads at once, and must
    // not replace the filter or sink from inside. It gets no colour codes, so its text does not
    // depend on a terminal.
    l.test_sink(format_log_record(level, target, message, now, false));
    return;
  }
  // The spdlog level is a constant, since the real one is already in the text.
  l.out->log(spdlog::level::info, format_log_record(level, target, message, now, l.colour));
}

void flush_log() {
  Logger& l = logger();
  std::shared_lock lock(l.mutex);
  l.out->flush();
}

}  // namespace kelmora_common
