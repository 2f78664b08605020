#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "kelmora/auth/sign_in_data.hpp"

// One ask of the web origin whether the browser sign-in of a state value is ready.
namespace kelmora::auth {

inline constexpr const char* kAuthPollVariable = "KELMORA_AUTH_POLL";
inline constexpr std::chrono::seconds kPollRequestTimeout{8};

// False when KELMORA_AUTH_POLL is "0" or "false" in any letter case.
bool desktop_poll_enabled();

// The callback once the web origin has it; nullopt for "not yet" and for every failure
// (logged at debug level).
std::optional<CallbackData> poll_desktop_session(
    std::string_view web_origin, std::string_view state,
    std::chrono::milliseconds timeout = kPollRequestTimeout);
std::optional<CallbackData> poll_desktop_session(std::string_view state);

}  // namespace kelmora::auth
