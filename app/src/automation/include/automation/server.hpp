#pragma once

// The automation server: a local program drives the running instance over newline-
// delimited JSON on a loopback TCP port. It runs only when KELMORA_AUTOMATION_PORT names a
// port, listens on 127.0.0.1 alone, and serves only connections whose other end belongs
// to our own user and whose first line carries the token: KELMORA_AUTOMATION_TOKEN, or a
// random one written to a file only our user can read. A line that is not a JSON object
// (an HTTP request line, a header) ends its connection, so a web page that posts to the
// port never reaches a command. Every connection is a coroutine on the server's io_context (thread
// "kelmora-automation"), so one slow or silent client never holds up another; lines are
// capped and a connection that stays silent is closed. What concerns the pane crosses to
// the UI thread and its reply comes back to the waiting connection alone.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/commands.hpp"
#include "kelmora_common/error.hpp"
#include "pembraui_core/core/app.hpp"

namespace kelmora::automation {

inline constexpr const char* kPortVariable = "KELMORA_AUTOMATION_PORT";
inline constexpr const char* kTokenVariable = "KELMORA_AUTOMATION_TOKEN";
// Milliseconds a connection may stay silent; two minutes when unset.
inline constexpr const char* kReadTimeoutVariable = "KELMORA_AUTOMATION_READ_TIMEOUT_MS";
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// A decimal port: one optional '+', then digits only, at most 65535; 0 asks the system
// for a free port.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Runs a job on the UI thread inside an update; false when the UI thread takes no more work.
using UiPoster = std::function<bool(std::function<void(pembraui_core::core::AppContext&)>)>;

struct ServerOptions {
  std::uint16_t port = 0;
  std::optional<std::string> token;
  // A connection that sends nothing for this long is closed.
  std::chrono::milliseconds read_timeout{std::chrono::minutes(2)};
  // How long a pane command waits for the UI thread.
  std::chrono::milliseconds ui_timeout{std::chrono::seconds(20)};
};

class AutomationServer {
 public:
  // Binds before it returns, so the port is known; the serving runs on its own thread.
  static kelmora_common::Result<std::unique_ptr<AutomationServer>> start(ServerOptions options,
                                                                         UiPoster post_to_ui,
                                                                         PaneLocator locate);
  ~AutomationServer();
  AutomationServer(const AutomationServer&) = delete;
  AutomationServer& operator=(const AutomationServer&) = delete;

  // The bound port (the system's choice when 0 was asked for).
  std::uint16_t port() const;

  // A file that holds the token and goes with the server.
  void own_token_file(std::filesystem::path path);

  struct State;

 private:
  explicit AutomationServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// What the environment asked of the port.
struct AutomationEnvironment {
  std::optional<std::string> port;
  std::optional<std::string> token;
  std::optional<std::string> read_timeout;
};

// Reads the port's variables and removes them from the process environment, so that no
// child (a pane's shell, an MCP server, git) inherits the port or its token. Called first
// thing in main, before any thread runs.
AutomationEnvironment take_automation_environment();

// Where the token of the server on `port` is written when the environment gives none.
std::filesystem::path automation_token_path(std::uint16_t port);

// The server the environment asked for, posting to the application's UI thread; none when
// no port was asked for, the text is not a port, it cannot be bound, or the token it made
// cannot be written (logged).
std::unique_ptr<AutomationServer> start_automation_server(pembraui_core::core::AppContext& cx,
                                                          PaneLocator locate,
                                                          const AutomationEnvironment& environment);

}  // namespace kelmora::automation
