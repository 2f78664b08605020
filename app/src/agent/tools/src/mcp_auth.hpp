#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kelmora::agent::tools::detail {

// How long the sign-in waits for the browser's redirect (120 s; tests shorten it).
void set_mcp_auth_wait_for_testing(std::chrono::milliseconds wait);

}  // namespace kelmora::agent::tools::detail
