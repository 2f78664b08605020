#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The parts of WHATWG URL parsing that sign-in callbacks need: the scheme lower-cased,
// host and path split for special (http, https, …) and other schemes, dot segments
// resolved, and the query decoded as form data.
namespace kelmora::auth::url {

struct Url {
  std::string scheme;               // lower case, without ":"
  std::optional<std::string> host;  // special schemes: ASCII lower case
  std::optional<std::string> port;
  std::string path;                  // "/a/b" (or an opaque path)
  std::optional<std::string> query;  // without "?"
  std::optional<std::string> fragment;
};

std::optional<Url> parse(std::string_view input);

// application/x-www-form-urlencoded: "&"-separated pairs, "+" a space, percent escapes
// decoded (ill-formed UTF-8 replaced).
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

}  // namespace kelmora::auth::url
