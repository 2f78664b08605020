/*
 * Supplies the server processes, configuration entries and time limits that the MCP tests run on.
 * McpEnvironment frames a test: its constructor removes the credential store and sets the limits,
 * and its destructor shuts the client down and restores the defaults. NodeServer runs a server, on
 * a port from free_port where it needs one, and its constructor blocks until the ready text
 * appears or the wait fails. The remaining helpers drive the client through its public calls and
 * read the outcome back from the tool catalogue.
 */
#include "test_support.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string_view>

#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/testing/hooks.hpp"
#include "kelmora/agent/mcp/token_store.hpp"
#include "kelmora_common/log.hpp"

namespace kelmora::agent::mcp::testing {

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(KELMORA_MCP_TEST_DIR) / "fixtures" / name;
}

std::filesystem::path everything_entry() {
  return kelmora_common::testing::npm_modules_dir() / "@modelcontextprotocol" /
         "server-everything" / "dist" / "index.js";
}

std::vector<std::string> connected_servers() {
  std::vector<std::string> servers;
  // Works from tool names alone, so a server without tools does not appear, and names come out in
  // catalogue form ("my_fs" for "my-fs"). From "mcp__a__tool_0" the rest is "a__tool_0", cut at
  // index 1 to give "a".
  for (const ToolSpec& tool : mcp_tool_catalog_snapshot()) {
    // "mcp__<server>__<tool>"
    const std::string_view name = tool.name;
    if (!name.starts_with("mcp__")) continue;
    const std::string_view rest = name.substr(5);
    const std::string server(rest.substr(0, rest.find("__")));
    if (std::find(servers.begin(), servers.end(), server) == servers.end()) {
      servers.push_back(server);
    }
  }
  return servers;
}

void reinit_and_wait(const std::string& name) {
  std::promise<void> done;
  // The result is ignored: the callback tells only that the attempt is over, and callers check the
  // outcome themselves.
  reinit_server(name, [&done](const McpReconnectResult&) { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays zero from the initialisation, which asks the system to pick one; getsockname
  // then reads the choice back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

NodeServer::NodeServer(std::vector<std::string> argv,
                       std::vector<std::pair<std::string, std::string>> env,
                       std::string ready_text) {
  kelmora_common::SpawnOptions options;
  options.argv = std::move(argv);
  for (auto& [k, v] : env) options.env.emplace_back(k, v);
  options.in = kelmora_common::Stdio::Null;
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Pipe;
  auto child = kelmora_common::spawn_process(options);
  // A failed launch leaves ready() false and no thread running, so callers must check ready()
  // before they connect.
  if (!child) return;
  child_.emplace(std::move(*child));
  int fd = child_->stderr_pipe().get();
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[4096];
  while (!ready_ && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waking at least once a second lets the loop check its 30 second deadline even if the server
    // prints nothing.
    if (::poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    // Searches all the text so far, since the ready line may be split between two reads.
    ready_ = seen.find(ready_text) != std::string::npos;
  }
  // The server keeps logging to standard error; a full pipe would stop it.
  drain_ = std::thread([fd] {
    char b[4096];
    while (::read(fd, b, sizeof b) > 0) {
    }
  });
}

void NodeServer::stop() {
  // The process is ended before the join, because the drain thread leaves its loop only when its
  // read stops returning data. A second call finds nothing left to do, so the destructor may
  // follow an explicit stop().
  if (child_) {
    (void)child_->kill_tree(std::chrono::milliseconds(200));
    child_.reset();
  }
  if (drain_.joinable()) drain_.join();
}

NodeServer::~NodeServer() {
  stop();
}

McpServerEntry stdio_entry(std::string name, std::vector<std::string> args) {
  McpServerEntry entry;
  entry.name = std::move(name);
  entry.command = "node";
  entry.args = std::move(args);
  return entry;
}

McpServerEntry url_entry(std::string name, std::string url) {
  McpServerEntry entry;
  entry.name = std::move(name);
  // For a remote server the command field carries the URL. The same transport value serves
  // streamable HTTP and legacy SSE; the client finds out which one applies when it connects.
  entry.command = std::move(url);
  entry.transport = McpTransport::Sse;
  return entry;
}

McpEnvironment::McpEnvironment() {
  set_mcp_credential_store(nullptr);
  McpTimeouts t;
  t.probe = std::chrono::seconds(5);
  t.handshake = std::chrono::seconds(20);
  t.listing = std::chrono::seconds(20);
  t.call = std::chrono::seconds(20);
  t.resource_read = std::chrono::seconds(20);
  t.http_request = std::chrono::seconds(10);
  t.discovery = std::chrono::seconds(10);
  t.browser_callback = std::chrono::seconds(30);
  t.sse_endpoint = std::chrono::seconds(10);
  t.sse_reconnect_step = std::chrono::milliseconds(50);
  set_mcp_timeouts(t);
}

McpEnvironment::~McpEnvironment() {
  shutdown_mcp();
  set_mcp_timeouts(McpTimeouts{});
}

}  // namespace kelmora::agent::mcp::testing
