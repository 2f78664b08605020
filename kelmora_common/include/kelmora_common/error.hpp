#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kelmora_common {

// A failure described as "step: cause", outermost step first
// ("connect to sqlite at /x: unable to open").
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string_view step, std::string_view cause);

  // The cause of the last failed system call in `step`.
  static Error from_errno(std::string_view step, int errnum);

  // Prefixes the message with one more outer step.
  Error context(std::string_view step) const&;
  Error context(std::string_view step) &&;

  const std::string& message() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for `return fail("step", "cause");` in functions returning Result<T>.
inline std::unexpected<Error> fail(std::string_view step, std::string_view cause) {
  return std::unexpected(Error(step, cause));
}
inline std::unexpected<Error> fail_errno(std::string_view step, int errnum) {
  return std::unexpected(Error::from_errno(step, errnum));
}

// Logs `message` at error level and aborts: for broken invariants only.
[[noreturn]] void fatal(std::string_view message);

}  // namespace kelmora_common
