#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kelmora_common/error.hpp"

// What a browser sign-in hands back: a bare refresh token (pasted) or a callback with
// the token, the sign-in state and maybe the user id (deep link, pasted URL, poll).
namespace kelmora::auth {

struct RefreshTokenData {
  std::string token;
  friend bool operator==(const RefreshTokenData&, const RefreshTokenData&) = default;
};

struct CallbackData {
  std::string refresh_token;
  std::string state;
  std::optional<std::string> user_id;
  friend bool operator==(const CallbackData&, const CallbackData&) = default;
};

using SignInData = std::variant<RefreshTokenData, CallbackData>;

// Fails with "empty sign-in data", "unrecognized sign-in URL" or "paste a refresh token
// or full callback URL". Checks form only; the state is compared by the auth manager.
kelmora_common::Result<SignInData> parse_sign_in_data(std::string_view text);

// The clipboard as the platform gives it.
struct ClipboardContent {
  std::string plain_text;
  std::optional<std::string> html;
};

// The sign-in text inside `text` (a link, or something shaped like a token).
std::optional<std::string> extract_sign_in_text(std::string_view text);
std::optional<std::string> clipboard_sign_in_text(const ClipboardContent& content);

// The text content of an HTML fragment: tags become spaces, the common entities are
// decoded and white space runs collapse.
std::string clipboard_html_to_text(std::string_view html);

}  // namespace kelmora::auth
