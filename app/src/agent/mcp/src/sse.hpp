#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http.hpp"

namespace kelmora::agent::mcp {

struct SseEvent {
  std::optional<std::string> event;
  std::string data;
};

// The event-stream field rules: "event:" and "data:" lines build an event, an empty
// line dispatches it, everything else is ignored.
class SseParser {
 public:
  // `line` without its line end. Returns the event an empty line completes; fails when the
  // event's data grows past kMaxMessageBytes.
  kelmora_common::Result<std::optional<SseEvent>> feed(std::string_view line);

 private:
  std::optional<std::string> event_;
  std::string data_;
};

// Cuts a byte stream into lines ending in "\n". Each byte is looked at once, however the
// stream is cut into pieces.
class LineBuffer {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole line with trailing "\n" and then "\r" removed.
  std::optional<std::string> next_line();
  // What is left at the end of the stream (a last line without "\n"), if anything.
  std::optional<std::string> take_rest();
  // Bytes of a line whose end has not come yet.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;  // offset in buffer_ up to which no line feed is left
};

// Reads the next line of `stream`; nullopt at the end of the stream. A line that is not
// UTF-8, or one longer than kMaxMessageBytes, is a read error.
asio::awaitable<kelmora_common::Result<std::optional<std::string>>> read_line(
    HttpStream& stream, LineBuffer& buffer, Deadline deadline = std::nullopt);

}  // namespace kelmora::agent::mcp
