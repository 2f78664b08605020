#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/auth/manager.hpp"

namespace kelmora::workspace {

// Where instance messages and deep links go. The window actions stay empty until the
// program can open windows; the MCP pair defaults to the MCP manager's callback.
struct DeepLinkRoutes {
  std::function<bool(std::string_view)> is_mcp_callback;
  std::function<void(std::string_view)> handle_mcp_callback;
  std::function<void()> open_workspace_window;
  std::function<void()> request_redraw_all;
  // The windowed application's open-URLs hook: a link another start handed over reaches
  // the sign-in the way URLs the desktop delivers do. None routes the link at once.
  std::function<void(std::vector<std::string>)> open_urls;

  // The MCP OAuth callback wired, no window actions.
  static DeepLinkRoutes standard();
};

inline constexpr std::string_view kNewWindowMessage = "NEWWINDOW";

// One line from the single-instance channel, on the main thread: "NEWWINDOW" opens a
// workspace window; a kelmora:// link goes to the MCP OAuth callback or to the
// sign-in (through the open-URLs hook when there is one); both then bring the program's
// windows forward and redraw them.
// Anything else is dropped.
void handle_instance_message(auth::AuthManager& manager, std::string_view message,
                             const DeepLinkRoutes& routes);

// URLs the desktop hands to the running program: each goes to the MCP OAuth callback
// or to the sign-in, in order. No scheme check and no redraw.
void route_deep_links(auth::AuthManager& manager, std::vector<std::string> urls,
                      const DeepLinkRoutes& routes);

// The manager's handler of single-instance lines with these routes.
auth::AuthManager::LineHandler instance_line_handler(DeepLinkRoutes routes);

}  // namespace kelmora::workspace
