#pragma once

#include <string>

#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/oauth_callback.hpp"

// Hooks for tests: the program keeps the default time limits, and its pending sign-ins
// are made by the sign-in flow itself.
namespace kelmora::agent::mcp {

// Shorter limits, so a test of a server that never answers ends quickly.
void set_mcp_timeouts(const McpTimeouts& timeouts);

// Makes the system refuse (true) the thread a deep-link callback starts for its code
// exchange, as one out of threads would; false gives threads again.
void refuse_mcp_exchange_threads(bool refuse);

// A sign-in as if a browser flow had started it, for a deep-link callback to find.
void register_pending_oauth_session(std::string state, PendingOAuthSession session);

}  // namespace kelmora::agent::mcp
