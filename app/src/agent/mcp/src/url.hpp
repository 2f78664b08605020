#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelmora::agent::mcp {

struct ParsedUrl {
  std::string scheme;        // lower case
  std::string host;          // IPv6 addresses in brackets
  std::optional<long> port;  // only when written and not the scheme's default
  std::string path;
  std::optional<std::string> query;
};

// An absolute URL of any scheme; nullopt when it does not parse, with the parser's
// reason in `why` when given.
std::optional<ParsedUrl> parse_url(std::string_view url, std::string* why = nullptr);

// "scheme://host[:port]" of an absolute URL with a host, else the text unchanged.
std::string url_origin(std::string_view url);

// An https URL, or http on a loopback host (127.0.0.0/8, ::1, localhost).
bool is_secure_or_loopback(std::string_view url);

}  // namespace kelmora::agent::mcp
