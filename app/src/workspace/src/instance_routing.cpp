/*
 * Sorts what later starts send: a new-window request opens a window, a link goes to the MCP
 * callback handler or to the sign-in manager, and other text is ignored. Actions left empty in the
 * routes are skipped.
 */
#include "workspace/instance_routing.hpp"

#include "kelmora/agent/mcp/oauth_callback.hpp"
#include "workspace/single_instance.hpp"

namespace kelmora::workspace {
namespace {

void route_one_link(auth::AuthManager& manager, std::string_view url,
                    const DeepLinkRoutes& routes) {
  if (routes.is_mcp_callback && routes.is_mcp_callback(url)) {
    // With no handler set, a recognised callback is dropped here rather than passed on to sign-in.
    if (routes.handle_mcp_callback) routes.handle_mcp_callback(url);
    return;
  }
  manager.handle_auth_deep_link(url);
}

void redraw(const DeepLinkRoutes& routes) {
  if (routes.request_redraw_all) routes.request_redraw_all();
}

}  // namespace

DeepLinkRoutes DeepLinkRoutes::standard() {
  DeepLinkRoutes routes;
  routes.is_mcp_callback = [](std::string_view url) {
    return agent::mcp::is_mcp_oauth_callback(url);
  };
  routes.handle_mcp_callback = [](std::string_view url) {
    agent::mcp::handle_mcp_oauth_callback(url);
  };
  return routes;
}

void handle_instance_message(auth::AuthManager& manager, std::string_view message,
                             const DeepLinkRoutes& routes) {
  if (message == kNewWindowMessage) {
    if (routes.open_workspace_window) routes.open_workspace_window();
    redraw(routes);
    return;
  }
  if (!is_deep_link(message)) return;
  // When open_urls is set, it takes the link in place of the direct route.
  if (routes.open_urls) {
    routes.open_urls({std::string(message)});
  } else {
    route_one_link(manager, message, routes);
  }
  redraw(routes);
}

void route_deep_links(auth::AuthManager& manager, std::vector<std::string> urls,
                      const DeepLinkRoutes& routes) {
  // open_urls is not consulted here, so it can pass its links to this function without their
  // coming back to it.
  for (const auto& url : urls) route_one_link(manager, url, routes);
}

auth::AuthManager::LineHandler instance_line_handler(DeepLinkRoutes routes) {
  return [routes = std::move(routes)](auth::AuthManager& manager, const std::string& line) {
    handle_instance_message(manager, line, routes);
  };
}

}  // namespace kelmora::workspace
