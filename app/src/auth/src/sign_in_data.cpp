#include "kelmora/auth/sign_in_data.hpp"

#include "kelmora/api/text.hpp"
#include "kelmora/auth/url.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::auth {
namespace {

using kelmora_common::Error;

std::optional<CallbackData> callback_from_query(const url::Url& u) {
  const auto pairs = url::parse_form(u.query.value_or(""));
  auto first = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& [name, value] : pairs) {
      if (name == key) return value;
    }
    return std::nullopt;
  };
  auto token = first("refresh_token");
  if (!token || token->empty()) return std::nullopt;
  auto state = first("state");
  if (!state || state->empty()) return std::nullopt;
  auto user = first("user_id");
  if (user && user->empty()) user.reset();
  return CallbackData{std::move(*token), std::move(*state), std::move(user)};
}

bool looks_like_token(std::string_view s) {
  return s.size() >= 16 && s.find_first_of(" \n\t") == std::string_view::npos;
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  return s;
}

// Where the link that starts at `begin` ends: white space or a quote or angle bracket.
std::size_t link_end(std::string_view text, std::size_t begin) {
  std::size_t pos = begin;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '"' || c == '\'' || c == '<' || c == '>') return pos;
    char32_t cp = 0;
    std::size_t n = api::text::decode_utf8(text, pos, cp);
    if (n == 0) {
      ++pos;
      continue;
    }
    if (kelmora_common::is_unicode_white_space(cp)) return pos;
    pos += n;
  }
  return pos;
}

}  // namespace

kelmora_common::Result<SignInData> parse_sign_in_data(std::string_view input) {
  const auto text = api::text::trim(input);
  if (text.empty()) return std::unexpected(Error("empty sign-in data"));
  if (text.find("://") != std::string_view::npos) {
    if (auto u = url::parse(text);
        u && u->scheme == "kelmora" &&
        (u->path == "/auth/callback" || (u->host == "auth" && u->path == "/callback"))) {
      if (auto cb = callback_from_query(*u)) return SignInData(std::move(*cb));
    }
    if (auto u = url::parse(text); u && u->scheme == "https" && u->path.ends_with("/callback")) {
      if (auto cb = callback_from_query(*u)) return SignInData(std::move(*cb));
    }
    return std::unexpected(Error("unrecognized sign-in URL"));
  }
  if (looks_like_token(text)) return SignInData(RefreshTokenData{std::string(text)});
  return std::unexpected(Error("paste a refresh token or full callback URL"));
}

std::optional<std::string> extract_sign_in_text(std::string_view input) {
  for (std::string_view prefix : {"kelmora://", "https://", "http://"}) {
    auto at = input.find(prefix);
    if (at == std::string_view::npos) continue;
    auto link = api::text::trim(input.substr(at, link_end(input, at) - at));
    if (!link.empty()) return std::string(link);
    break;
  }
  const auto whole = strip_quotes(api::text::trim(input));
  if (whole.empty()) return std::nullopt;
  if (whole.find("://") != std::string_view::npos) return std::string(whole);
  std::size_t start = 0;
  while (start <= whole.size()) {
    auto nl = whole.find('\n', start);
    if (nl == std::string_view::npos) nl = whole.size();
    auto line = strip_quotes(api::text::trim(whole.substr(start, nl - start)));
    start = nl + 1;
    if (!line.empty() && (line.find("://") != std::string_view::npos || looks_like_token(line))) {
      return std::string(line);
    }
    if (nl == whole.size()) break;
  }
  if (looks_like_token(whole)) return std::string(whole);
  return std::nullopt;
}

std::string clipboard_html_to_text(std::string_view html) {
  std::string raw;
  bool in_tag = false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    char c = html[i];
    if (in_tag) {
      if (c == '>') {
        in_tag = false;
        raw += ' ';
      }
      continue;
    }
    if (c == '<') {
      in_tag = true;
      continue;
    }
    if (c == '&') {
      static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
          {"&nbsp;", " "}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
          {"&amp;", "&"},  {"&lt;", "<"},    {"&gt;", ">"},
      };
      bool replaced = false;
      for (const auto& [entity, value] : kEntities) {
        if (html.substr(i).starts_with(entity)) {
          raw += value;
          i += entity.size() - 1;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    raw += c;
  }
  std::string out;
  bool in_space = false;
  for (char c : raw) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (space && in_space) continue;
    out += space ? ' ' : c;
    in_space = space;
  }
  return out;
}

std::optional<std::string> clipboard_sign_in_text(const ClipboardContent& content) {
  if (auto found = extract_sign_in_text(api::text::trim(content.plain_text))) return found;
  if (!content.html) return std::nullopt;
  const std::string_view html = *content.html;
  for (std::string_view opener : {"href=\"", "href='"}) {
    auto at = html.find(opener);
    if (at == std::string_view::npos) continue;
    const char quote = opener.back();
    auto begin = at + opener.size();
    auto close = html.find(quote, begin);
    // An unclosed double-quoted href skips the apostrophe form as well.
    if (close == std::string_view::npos) {
      if (quote == '"') break;
      continue;
    }
    auto value = api::text::trim(html.substr(begin, close - begin));
    if (value.find("://") != std::string_view::npos) {
      if (auto found = extract_sign_in_text(value)) return found;
    }
  }
  return extract_sign_in_text(api::text::trim(clipboard_html_to_text(html)));
}

}  // namespace kelmora::auth
