#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime.hpp"

namespace kelmora::agent::mcp {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  std::chrono::milliseconds total_timeout{0};  // from sending to the last body byte; 0: none
  std::chrono::milliseconds head_timeout{0};   // from sending to the response head; 0: none
  std::chrono::milliseconds connect_timeout{10000};
};

struct HttpHead {
  long status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of a header, by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
  // "404 Not Found"
  std::string status_text() const;
  bool ok() const { return status >= 200 && status < 300; }
};

struct HttpResponse {
  HttpHead head;
  std::string body;
};

// A response read as it arrives. The transfer runs on the runtime's blocking pool and stays
// at most a window ahead of the reader: a server cannot make it hold more than that.
// close() (or dropping the stream) aborts it at once.
class HttpStream : public Closable, public std::enable_shared_from_this<HttpStream> {
 public:
  // Completes when the response head has arrived or the transfer failed; past the
  // request's head_timeout the transfer is aborted with "timed out".
  static asio::awaitable<kelmora_common::Result<std::shared_ptr<HttpStream>>> open(
      McpRuntime& runtime, HttpRequest request);
  ~HttpStream() override;

  const HttpHead& head() const { return head_; }
  // The next piece of the body, the empty text at its end. Error text "timed out" when
  // the deadline passes first.
  asio::awaitable<kelmora_common::Result<std::string>> read(Deadline deadline = std::nullopt);
  // The rest of the body, at most `limit` bytes. Past the deadline or the limit the
  // transfer is aborted and the error says which ("timed out", oversize_text()).
  asio::awaitable<kelmora_common::Result<std::string>> read_all(
      Deadline deadline = std::nullopt, std::size_t limit = kMaxMessageBytes);
  void close() override;

  struct Transfer;

 private:
  HttpStream() = default;
  std::shared_ptr<Transfer> transfer_;
  HttpHead head_;
};

asio::awaitable<kelmora_common::Result<HttpResponse>> http_fetch(McpRuntime& runtime,
                                                                 HttpRequest request);

// The same request on the calling thread.
kelmora_common::Result<HttpResponse> http_fetch_blocking(const HttpRequest& request);

bool is_timeout_error(const kelmora_common::Error& error);
// The request could not be made at all: no transfer could be created (libcurl missing,
// or no memory for it).
bool is_client_build_error(const kelmora_common::Error& error);

// "longer than 16 MiB": how every refusal of a message over kMaxMessageBytes reads.
std::string oversize_text();
bool is_oversize_error(const kelmora_common::Error& error);

}  // namespace kelmora::agent::mcp
