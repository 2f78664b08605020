#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora::autoupdate {

struct HttpGet {
  std::string url;
  std::chrono::milliseconds timeout{30000};  // for the whole request
  std::vector<std::string> headers;          // "Name: value"
  std::optional<std::filesystem::path> ca_file;
};

// What the body handler is told before the first byte.
struct HttpHead {
  std::optional<std::uint64_t> content_length;
};

enum class BodyAction { Continue, Stop };

struct StreamOutcome {
  bool stopped = false;    // the head handler asked to stop before the body
  bool truncated = false;  // the connection ended before Content-Length bytes
};

// A failed request, and whether it failed before or while the body came.
struct HttpError {
  enum class Stage { Request, Body };
  Stage stage;
  kelmora_common::Error error;
};
template <typename T>
using HttpResult = std::expected<T, HttpError>;

// A blocking GET that follows redirects; a status of 400 or more fails. `on_head`
// runs once the final response's headers are in; `on_chunk` receives the body as it
// streams and fails the request by returning an error. Errors of the request are the
// transfer's readable text; a handler's error comes back unchanged.
HttpResult<StreamOutcome> http_stream(
    const HttpGet& request, const std::function<BodyAction(const HttpHead&)>& on_head,
    const std::function<kelmora_common::Result<void>(std::string_view)>& on_chunk);

// The whole body as text, refusing bodies above `limit` bytes.
HttpResult<std::string> http_get_text(const HttpGet& request, std::size_t limit = 16 << 20);

}  // namespace kelmora::autoupdate
