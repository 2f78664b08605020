#pragma once

#include <cstdint>
#include <string>

namespace kelmora::api {

// The error of every backend call.
struct ApiError {
  enum class Kind { SignInRequired, Network, Server, Parse };

  Kind kind = Kind::Network;
  std::uint16_t status = 0;  // Server only
  std::string text;          // Network and Parse: the cause; Server: the reply body

  static ApiError sign_in_required() { return {Kind::SignInRequired, 0, {}}; }
  static ApiError network(std::string text) { return {Kind::Network, 0, std::move(text)}; }
  static ApiError server(std::uint16_t status, std::string body) {
    return {Kind::Server, status, std::move(body)};
  }
  static ApiError parse(std::string text) { return {Kind::Parse, 0, std::move(text)}; }

  // "sign in required", "network error: …", "server error <status>: <body>",
  // "parse error: …".
  std::string message() const;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

}  // namespace kelmora::api
