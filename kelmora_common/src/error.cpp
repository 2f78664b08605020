/*
 * Builds error texts as "step: cause", where each context() puts a further step in front, and ends
 * the process on fatal errors.
 */
#include "kelmora_common/error.hpp"

#include <cstdlib>
#include <cstring>

#include "kelmora_common/log.hpp"

namespace kelmora_common {

Error::Error(std::string_view step, std::string_view cause) {
  message_.reserve(step.size() + cause.size() + 2);
  message_.append(step);
  // "open" and "denied" give "open: denied"; if either is empty, the other stands without a colon.
  if (!step.empty() && !cause.empty()) message_.append(": ");
  message_.append(cause);
}

Error Error::from_errno(std::string_view step, int errnum) {
  char buf[256];
  // GNU strerror_r returns the message pointer, which may or may not be buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return Error(step, text);
}

Error Error::context(std::string_view step) const& {
  return Error(step, message_);
}
Error Error::context(std::string_view step) && {
  return Error(step, message_);
}

void fatal(std::string_view message) {
  log_error("kelmora_common::fatal", "{}", message);
  // abort() runs no destructors, so buffered records must go out first.
  flush_log();
  std::abort();
}

}  // namespace kelmora_common
