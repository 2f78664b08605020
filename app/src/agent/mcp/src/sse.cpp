/*
 * Turns a byte stream into text lines and those lines into server-sent events. read_line pulls
 * chunks from an HttpStream into a LineBuffer until a whole line is there; SseParser::feed takes
 * lines one at a time and gives an event at each blank one.
 */
#include "sse.hpp"

#include <algorithm>

#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::mcp {
namespace {

// Leading White_Space only: what follows the value, a trailing space included, is kept.
std::string_view trim_leading_space(std::string_view s) {
  const std::string_view trimmed = kelmora_common::trim_unicode_white_space(s);
  if (trimmed.empty()) return s.substr(s.size());
  return s.substr(static_cast<std::size_t>(trimmed.data() - s.data()));
}

std::string strip_line_end(std::string line) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

kelmora_common::Result<std::optional<SseEvent>> SseParser::feed(std::string_view line) {
  if (line.empty()) {
    SseEvent event{std::move(event_), std::move(data_)};
    // A moved-from optional still holds a value, so without the reset the next event would count
    // as named.
    event_.reset();
    data_.clear();
    return event;
  }
  if (line.starts_with("event:")) {
    event_ = std::string(trim_leading_space(line.substr(6)));
  } else if (line.starts_with("data:")) {
    const auto value = trim_leading_space(line.substr(5));
    // The 1 stands for the joining newline and is counted even for the first data line, whose
    // value may thus have at most 16777215 bytes.
    if (data_.size() + 1 + value.size() > kMaxMessageBytes) {
      data_.clear();
      return std::unexpected(kelmora_common::Error("an event " + oversize_text()));
    }
    if (!data_.empty()) data_ += '\n';
    data_ += value;
  }
  return std::nullopt;
}

std::optional<std::string> LineBuffer::next_line() {
  // scanned_ marks what was already searched, so a long line arriving in pieces is not searched
  // anew: after "ab\ncd" has yielded "ab", the next call keeps "cd" and sets scanned_ to 2.
  auto pos = buffer_.find('\n', std::max(start_, scanned_));
  if (pos == std::string::npos) {
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    scanned_ = buffer_.size();
    return std::nullopt;
  }
  std::string line = buffer_.substr(start_, pos + 1 - start_);
  start_ = pos + 1;
  scanned_ = start_;
  if (start_ > 8192) {
    buffer_.erase(0, start_);
    start_ = 0;
    scanned_ = 0;
  }
  return strip_line_end(std::move(line));
}

std::optional<std::string> LineBuffer::take_rest() {
  if (start_ >= buffer_.size()) return std::nullopt;
  std::string rest = buffer_.substr(start_);
  buffer_.clear();
  start_ = 0;
  scanned_ = 0;
  return strip_line_end(std::move(rest));
}

asio::awaitable<kelmora_common::Result<std::optional<std::string>>> read_line(HttpStream& stream,
                                                                              LineBuffer& buffer,
                                                                              Deadline deadline) {
  for (;;) {
    if (auto line = buffer.next_line()) {
      // Checked per line, not per chunk, since a chunk may end inside a multi-byte character.
      if (!kelmora_common::is_valid_utf8(*line)) {
        co_return std::unexpected(kelmora_common::Error("stream did not contain valid UTF-8"));
      }
      co_return std::optional<std::string>(std::move(*line));
    }
    if (buffer.pending() > kMaxMessageBytes) {
      co_return std::unexpected(
          kelmora_common::Error("a line " + oversize_text() + " without a line end"));
    }
    auto chunk = co_await stream.read(deadline);
    if (!chunk) co_return std::unexpected(chunk.error());
    if (chunk->empty()) {
      auto rest = buffer.take_rest();
      if (rest && !kelmora_common::is_valid_utf8(*rest)) {
        co_return std::unexpected(kelmora_common::Error("stream did not contain valid UTF-8"));
      }
      // Gives a last line that lacked its line end, or nullopt, which tells the caller that the
      // stream is over; a blank line comes back as an empty string instead.
      co_return rest;
    }
    buffer.append(*chunk);
  }
}

}  // namespace kelmora::agent::mcp
