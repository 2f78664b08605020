#pragma once

// The automation server: a local program drives the running instance over newline-
// delimited JSON on a loopback TCP port. It runs only when KELMORA_AUTOMATION_PORT names a
// port, listens on 127.0.0.1 alone, and serves only connections whose other end belongs
// to our own user; with KELMORA_AUTOMATION_TOKEN set the first line must also carry that
// token. Every connection is a coroutine on the server's io_context (thread
// "kelmora-automation"), so one slow or silent client never holds up another; lines are
// capped and a connection that stays silent is closed. What concerns the pane crosses to
// the UI thread and its reply comes back to the waiting connection alone.

#include <chrono>
#include <cstdint>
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

  struct State;

 private:
  explicit AutomationServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The server the environment asks for, posting to the application's UI thread; none when
// KELMORA_AUTOMATION_PORT is absent, not a port, or cannot be bound (logged).
std::unique_ptr<AutomationServer> start_automation_server(pembraui_core::core::AppContext& cx,
                                                          PaneLocator locate);

}  // namespace kelmora::automation
