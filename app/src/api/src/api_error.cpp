/*
 * Turns an ApiError into one line of text by its kind; the status number appears only for server
 * errors.
 */
#include "kelmora/api/api_error.hpp"

namespace kelmora::api {

std::string ApiError::message() const {
  switch (kind) {
    case Kind::SignInRequired:
      return "sign in required";
    case Kind::Network:
      return "network error: " + text;
    case Kind::Server:
      return "server error " + std::to_string(status) + ": " + text;
    case Kind::Parse:
      return "parse error: " + text;
  }
  return {};
}

}  // namespace kelmora::api
