#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kelmora::agent::tools::detail {

// How long the sign-in waits for the browser's redirect (120 s; tests shorten it).
void set_mcp_auth_wait_for_testing(std::chrono::milliseconds wait);

std::string percent_encode(std::string_view text);
std::string decode_query_value(std::string_view raw);

}  // namespace kelmora::agent::tools::detail
