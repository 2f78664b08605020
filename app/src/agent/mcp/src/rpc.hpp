#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime.hpp"

namespace kelmora::agent::mcp {

struct RpcError {
  std::string message;
  long http_status = 0;  // the HTTP status that refused the message, when there was one
  bool timed_out = false;
};

template <typename T>
using RpcResult = std::expected<T, RpcError>;

// Carries JSON-RPC messages to and from one server.
class Transport {
 public:
  virtual ~Transport() = default;
  // Hands one message over; errors that refuse this very message come back here. Nothing
  // of it (its reply included) is read past `deadline`.
  virtual asio::awaitable<RpcResult<void>> send(nlohmann::json message, Deadline deadline) = 0;
  // The next message from the server; nullopt once the transport has ended.
  virtual asio::awaitable<std::optional<nlohmann::json>> receive() = 0;
  // After the initialize handshake (the HTTP transport sends the protocol version).
  virtual void on_initialized(const nlohmann::json& /*result*/) {}
  // Idempotent, from any thread; does not wait.
  virtual void close() = 0;
  // Why the transport ended itself (a message too long, a server that does not read),
  // for the requests it leaves unanswered; nullopt when it simply closed.
  virtual std::optional<std::string> failure() const { return std::nullopt; }
};

inline constexpr const char* kProtocolVersion = "2025-11-25";

// The client side of one MCP session: requests with time-outs, answers to the
// server's own requests, and the initialize handshake.
class McpClient : public Closable, public std::enable_shared_from_this<McpClient> {
 public:
  static std::shared_ptr<McpClient> start(McpRuntime& runtime, std::shared_ptr<Transport> transport,
                                          std::string server_name);
  ~McpClient() override;

  asio::awaitable<RpcResult<nlohmann::json>> request(std::string method, nlohmann::json params,
                                                     std::chrono::milliseconds timeout);
  asio::awaitable<RpcResult<void>> notify(std::string method, nlohmann::json params);

  // "initialize", then "notifications/initialized"; the result is kept.
  asio::awaitable<RpcResult<nlohmann::json>> initialize(std::chrono::milliseconds timeout);
  // Every page of a "*/list" request; `key` is the list member ("tools", ...).
  asio::awaitable<RpcResult<std::vector<nlohmann::json>>> list_all(
      std::string method, std::string key, std::chrono::milliseconds timeout);

  const nlohmann::json& server_result() const { return server_result_; }
  bool is_closed() const { return closed_; }
  void close() override;

 private:
  McpClient(McpRuntime& runtime, std::shared_ptr<Transport> transport, std::string name)
      : runtime_(runtime), transport_(std::move(transport)), name_(std::move(name)) {}
  asio::awaitable<void> read_loop();
  asio::awaitable<RpcResult<void>> send_until(nlohmann::json message, Deadline deadline);
  void fail_pending(const std::string& why);

  McpRuntime& runtime_;
  std::shared_ptr<Transport> transport_;
  std::string name_;
  nlohmann::json server_result_;
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::int64_t next_id_ = 0;
  std::map<std::int64_t, std::shared_ptr<Mailbox<RpcResult<nlohmann::json>>>> pending_;
};

}  // namespace kelmora::agent::mcp
