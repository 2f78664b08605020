#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The blocking HTTP client behind every backend call: a fresh libcurl handle per
// request, redirects followed (up to ten, to plain http only on this machine, and to
// another origin without the caller's headers but those describing the body), the
// proxy taken from the environment.
namespace kelmora::api::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{8000};
  // Refused unless the URL is https or plain http to this machine.
  bool carries_credentials = false;
  // A body longer than this is cut here, without an error.
  std::optional<std::size_t> body_limit;
};

struct Response {
  long status = 0;
  std::string body;
};

struct TransportError {
  std::string message;
  // False when the failure happened before any of the request reached the server, so
  // even a non-idempotent request may be sent again.
  bool request_sent = false;
  bool timed_out = false;
  // A failure that sending again cannot mend (a refused destination).
  bool permanent = false;
};

std::expected<Response, TransportError> send(const Request& request);

// The proxy of the first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy that is set and holds a valid proxy address.
std::optional<std::string> proxy_from_environment();

}  // namespace kelmora::api::http
