#include "kelmora/auth/url.hpp"

#include <algorithm>
#include <cctype>

#include "kelmora/api/text.hpp"
#include "kelmora_common/url_coding.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::auth::url {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::string> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return std::nullopt;
}

bool is_single_dot(std::string_view s) {
  return s == "." || api::text::ascii_lower(s) == "%2e";
}
bool is_double_dot(std::string_view s) {
  auto l = api::text::ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Splits `raw` (beginning after the authority) into segments and resolves dot segments.
std::string normalise_path(std::string_view raw, bool special) {
  std::vector<std::string> segments;
  std::string current;
  auto flush = [&](bool last) {
    if (is_double_dot(current)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(current)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(current);
    }
    current.clear();
  };
  std::size_t start = (!raw.empty() && (raw[0] == '/' || (special && raw[0] == '\\'))) ? 1 : 0;
  for (std::size_t i = start; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '/' || (special && c == '\\')) {
      flush(false);
    } else {
      current += c;
    }
  }
  flush(true);
  if (segments.empty()) return std::string(1, '/');
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

}  // namespace

std::optional<Url> parse(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  }

  Url url;
  std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  url.scheme = api::text::ascii_lower(std::string_view(s).substr(0, colon));
  const bool special = is_special(url.scheme);
  std::string_view rest = std::string_view(s).substr(colon + 1);

  // Fragment and query come off the end first.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::size_t port_at = std::string_view::npos;
    if (authority.starts_with('[')) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != ':') return std::nullopt;
        port_at = close + 1;
      }
    } else {
      port_at = authority.rfind(':');
    }
    if (port_at != std::string_view::npos) {
      auto port = authority.substr(port_at + 1);
      host = authority.substr(0, port_at);
      if (!std::all_of(port.begin(), port.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
      }
      if (!port.empty()) {
        auto digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
        if (digits.size() > 5 || (digits.empty() ? 0 : std::stoul(std::string(digits))) > 65535) {
          return std::nullopt;
        }
        std::string normal = digits.empty() ? "0" : std::string(digits);
        if (normal != default_port(url.scheme)) url.port = normal;
      }
    }
    if (special) {
      std::string decoded = api::text::ascii_lower(kelmora_common::percent_decode(host));
      if (decoded.empty()) return std::nullopt;
      for (unsigned char c : decoded) {
        if (c <= 0x20 || c == 0x7F ||
            std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) !=
                std::string_view::npos) {
          if (!(host.starts_with('[') && (c == '[' || c == ']' || c == ':'))) return std::nullopt;
        }
      }
      url.host = decoded;
    } else {
      for (unsigned char c : host) {
        if (c <= 0x20 ||
            std::string_view("#/<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos) {
          if (!(host.starts_with('[') && (c == '[' || c == ']' || c == ':'))) return std::nullopt;
        }
      }
      url.host = std::string(host);
    }
  }

  if (special || rest.starts_with('/')) {
    url.path = normalise_path(rest, special);
  } else {
    url.path = std::string(rest);
  }
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string piece(query.substr(start, amp - start));
    start = amp + 1;
    if (piece.empty()) {
      if (amp == query.size()) break;
      continue;
    }
    std::replace(piece.begin(), piece.end(), '+', ' ');
    std::string_view p(piece);
    auto eq = p.find('=');
    std::string name = kelmora_common::utf8_lossy(kelmora_common::percent_decode(p.substr(0, eq)));
    std::string value =
        eq == std::string_view::npos
            ? std::string()
            : kelmora_common::utf8_lossy(kelmora_common::percent_decode(p.substr(eq + 1)));
    out.emplace_back(std::move(name), std::move(value));
    if (amp == query.size()) break;
  }
  return out;
}

}  // namespace kelmora::auth::url
