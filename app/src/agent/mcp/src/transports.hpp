#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelmora/agent/mcp/launch.hpp"
#include "rpc.hpp"

namespace kelmora::agent::mcp {

// Why a transport ended itself (a message it cannot read, one too long, a server that does
// not read), kept for the requests it leaves unanswered: the first reason wins. Shared by a
// transport and the tasks that feed it.
class TransportFailure {
 public:
  // False when a reason was kept already.
  bool set(std::string why) {
    std::lock_guard lock(mutex_);
    if (why_) return false;
    why_ = std::move(why);
    return true;
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return why_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> why_;
};

// How many server messages may wait for the client to take them.
inline constexpr std::size_t kIncomingCapacity = 256;

// Notifications a server sent while the client was behind, dropped rather than kept: a
// server's flood must not fill memory. The count is logged at once, then at most once a
// second while drops go on, and what is left when the connection ends.
class DroppedNotifications {
 public:
  explicit DroppedNotifications(std::string server_name) : server_(std::move(server_name)) {}
  ~DroppedNotifications();
  void dropped();
  void delivered();

 private:
  void report();  // with the lock held

  std::mutex mutex_;
  std::string server_;
  std::uint64_t unreported_ = 0;
  std::uint64_t total_ = 0;
  std::optional<Clock::time_point> reported_at_;
};

// Hands a server's message to the client: a notification that finds `incoming` full is
// dropped and counted; replies and requests wait for room. False once `incoming` is closed.
asio::awaitable<bool> deliver_incoming(Mailbox<nlohmann::json>& incoming, nlohmann::json message,
                                       DroppedNotifications& dropped);

// A transport whose server-to-client messages wait in a mailbox until the client takes
// them, closed at most once.
class MailboxFedTransport : public Transport {
 public:
  asio::awaitable<std::optional<nlohmann::json>> receive() final {
    co_return co_await incoming_->recv();
  }
  std::optional<std::string> failure() const final { return failure_->get(); }

 protected:
  explicit MailboxFedTransport(
      std::shared_ptr<Mailbox<nlohmann::json>> incoming,
      std::shared_ptr<TransportFailure> failure = std::make_shared<TransportFailure>())
      : incoming_(std::move(incoming)), failure_(std::move(failure)) {}

  // True for the first call only, which also ends what the client receives.
  bool begin_close() {
    if (closed_.exchange(true)) return false;
    incoming_->close();
    return true;
  }
  bool is_closed() const { return closed_; }
  // What a message refused after the end is told.
  std::string closed_reason() const { return failure_->get().value_or("connection closed"); }

  std::shared_ptr<Mailbox<nlohmann::json>> incoming_;
  std::shared_ptr<TransportFailure> failure_;

 private:
  std::atomic<bool> closed_{false};
};

// Starts the child of a stdio server; its standard input and output carry one JSON
// message per line, its standard error goes to ours. Fails with "program not found"
// when the command cannot be found.
kelmora_common::Result<std::shared_ptr<Transport>> start_stdio_transport(
    McpRuntime& runtime, const std::string& server_name, const StdioLaunch& launch,
    const std::vector<std::pair<std::string, std::string>>& env);

// Streamable HTTP: every message is POSTed; answers come back as JSON or as an event
// stream on the same response.
std::shared_ptr<Transport> make_streamable_http_transport(McpRuntime& runtime, std::string name,
                                                          std::string url,
                                                          std::optional<std::string> bearer);

// A transport over two mailboxes: what the client sends goes to `outgoing`, what it
// receives comes from `incoming`; `failure` is where the tasks feeding them say why they
// ended it.
std::shared_ptr<Transport> make_mailbox_transport(std::shared_ptr<Mailbox<nlohmann::json>> outgoing,
                                                  std::shared_ptr<Mailbox<nlohmann::json>> incoming,
                                                  std::shared_ptr<TransportFailure> failure,
                                                  std::function<void()> on_close);

}  // namespace kelmora::agent::mcp
