/*
 * Runs the client side of a JSON-RPC 2.0 session over a Transport, matching answers to requests by
 * integer id. A request stores a one-slot mailbox in pending_, hands its message to the transport
 * and waits on the mailbox; read_loop receives messages, answers the server's own requests and
 * pushes each matched answer into its mailbox. Failures travel the same way, through fail_pending.
 * mutex_ guards pending_ and next_id_. The loop that start launches must be running before
 * initialize or list_all can get an answer.
 */
#include "rpc.hpp"

#include "kelmora_common/log.hpp"

namespace kelmora::agent::mcp {
namespace {

using nlohmann::json;
constexpr std::chrono::seconds kNotifyTimeout{30};

// Falls back to "server error" unless the error object has a string message, and adds the code
// only when it is an integer: message "no" with code -32601 gives "no (code -32601)".
std::string rpc_error_text(const json& error) {
  std::string message = "server error";
  if (error.is_object()) {
    if (auto it = error.find("message"); it != error.end() && it->is_string()) {
      message = it->get<std::string>();
    }
    if (auto it = error.find("code"); it != error.end() && it->is_number_integer()) {
      message = fmt::format("{} (code {})", message, it->get<std::int64_t>());
    }
  }
  return message;
}

}  // namespace

std::shared_ptr<McpClient> McpClient::start(McpRuntime& runtime,
                                            std::shared_ptr<Transport> transport,
                                            std::string server_name) {
  auto client = std::shared_ptr<McpClient>(
      new McpClient(runtime, std::move(transport), std::move(server_name)));
  runtime.track(client);
  asio::co_spawn(
      runtime.executor(), [client]() { return client->read_loop(); }, asio::detached);
  return client;
}

McpClient::~McpClient() {
  transport_->close();
}

// The exchange lets only the first caller go on. closed_ is set before fail_pending takes the
// lock, so a request that registers too late for the swap there is sure to see the flag and
// refuse.
void McpClient::close() {
  if (closed_.exchange(true)) return;
  transport_->close();
  fail_pending("connection closed");
}

void McpClient::fail_pending(const std::string& why) {
  std::map<std::int64_t, std::shared_ptr<Mailbox<RpcResult<json>>>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  for (auto& [id, box] : pending) box->try_push(std::unexpected(RpcError{why}));
}

asio::awaitable<void> McpClient::read_loop() {
  // Holds only a weak reference while waiting, so that dropping the client ends it.
  std::weak_ptr<McpClient> weak = weak_from_this();
  std::shared_ptr<Transport> transport = transport_;
  for (;;) {
    auto message = co_await transport->receive();
    auto self = weak.lock();
    if (!self) co_return;
    if (!message) {
      self->closed_ = true;
      auto why = transport->failure();
      self->fail_pending(why ? "connection closed: " + *why : "connection closed");
      co_return;
    }
    std::vector<json> batch;
    if (message->is_array()) {
      for (auto& m : *message) batch.push_back(std::move(m));
    } else {
      batch.push_back(std::move(*message));
    }
    for (auto& m : batch) {
      if (!m.is_object()) continue;
      auto method = m.find("method");
      auto id = m.find("id");
      // The method is tested before the id because the server numbers its own requests
      // independently: its request with id 3 must not complete our request 3.
      if (method != m.end() && method->is_string()) {
        if (id == m.end()) continue;  // a notification: nothing to answer
        json reply = {{"jsonrpc", "2.0"}, {"id", *id}};
        if (*method == "ping") {
          reply["result"] = json::object();
        } else {
          reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
        }
        co_await transport->send(std::move(reply), deadline_after(kNotifyTimeout));
        continue;
      }
      if (id == m.end() || !id->is_number_integer()) continue;
      std::shared_ptr<Mailbox<RpcResult<json>>> box;
      {
        std::lock_guard lock(self->mutex_);
        auto it = self->pending_.find(id->get<std::int64_t>());
        // An id missing from the map, such as one whose request timed out or was already answered,
        // is dropped.
        if (it == self->pending_.end()) continue;
        box = std::move(it->second);
        self->pending_.erase(it);
      }
      // An error wins over a result when both are present. An answer with neither still wakes the
      // caller, which would otherwise wait until its deadline, or on and on without one.
      if (auto err = m.find("error"); err != m.end()) {
        box->try_push(std::unexpected(RpcError{rpc_error_text(*err)}));
      } else if (auto result = m.find("result"); result != m.end()) {
        box->try_push(std::move(*result));
      } else {
        box->try_push(std::unexpected(RpcError{"answer without result"}));
      }
    }
  }
}

asio::awaitable<RpcResult<json>> McpClient::request(std::string method, json params,
                                                    std::chrono::milliseconds timeout) {
  // One deadline covers both the hand-over and the wait for the answer. A timeout of zero or less
  // gives none, so the request then waits until it is answered or the connection closes.
  auto deadline = deadline_after(timeout);
  auto box = Mailbox<RpcResult<json>>::create(runtime_, 1);
  std::int64_t id;
  {
    std::lock_guard lock(mutex_);
    if (closed_) co_return std::unexpected(RpcError{"connection closed"});
    id = next_id_++;
    // Registered before sending, as the answer can reach read_loop before send_until returns, and
    // an unknown id is dropped there.
    pending_[id] = box;
  }
  json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  auto forget = [this, id] {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
  };
  auto sent = co_await send_until(std::move(message), deadline);
  if (!sent) {
    forget();
    co_return std::unexpected(sent.error());
  }
  auto answer = co_await box->recv_until(deadline);
  if (answer) co_return std::move(*answer);
  forget();
  if (answer.error() == Mailbox<RpcResult<json>>::Wait::TimedOut) {
    // The id is forgotten first, so an answer that crosses this notice finds no entry. The outcome
    // of the notice is ignored: the caller gets the timeout either way.
    json cancel = {{"requestId", id}, {"reason", "timed out"}};
    co_await notify("notifications/cancelled", std::move(cancel));
    co_return std::unexpected(RpcError{"request timed out", 0, true});
  }
  co_return std::unexpected(RpcError{"connection closed"});
}

asio::awaitable<RpcResult<void>> McpClient::notify(std::string method, json params) {
  if (closed_) co_return std::unexpected(RpcError{"connection closed"});
  json message = {{"jsonrpc", "2.0"}, {"method", std::move(method)}};
  if (!params.is_null()) message["params"] = std::move(params);
  co_return co_await send_until(std::move(message), deadline_after(kNotifyTimeout));
}

asio::awaitable<RpcResult<void>> McpClient::send_until(json message, Deadline deadline) {
  // A server that takes the request but never answers its headers must not hold the
  // caller past its deadline: the hand-over runs apart and is waited for with it.
  auto box = Mailbox<RpcResult<void>>::create(runtime_, 1);
  // The closure owns the transport, the mailbox and the message, so it can outlive this call.
  // After a timeout the hand-over may still finish, so a timed-out send does not prove that the
  // server never got the message.
  auto hand_over = [transport = transport_, box, message = std::move(message),
                    deadline]() mutable -> asio::awaitable<void> {
    box->try_push(co_await transport->send(std::move(message), deadline));
  };
  asio::co_spawn(runtime_.executor(), std::move(hand_over), asio::detached);
  auto sent = co_await box->recv_until(deadline);
  if (sent) co_return std::move(*sent);
  if (sent.error() == Mailbox<RpcResult<void>>::Wait::TimedOut) {
    co_return std::unexpected(RpcError{"request timed out", 0, true});
  }
  co_return std::unexpected(RpcError{"connection closed"});
}

asio::awaitable<RpcResult<json>> McpClient::initialize(std::chrono::milliseconds timeout) {
  json params = {{"protocolVersion", kProtocolVersion},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", "kelmora"}, {"version", "0.1.0"}}}};
  auto result = co_await request("initialize", std::move(params), timeout);
  if (!result) co_return result;
  if (!result->is_object())
    co_return std::unexpected(RpcError{"initialize answer is not an object"});
  server_result_ = *result;
  // This runs before the notification below, so whatever the transport takes from the result can
  // already apply to that message.
  transport_->on_initialized(server_result_);
  auto sent = co_await notify("notifications/initialized", nullptr);
  if (!sent) co_return std::unexpected(sent.error());
  co_return result;
}

// Follows nextCursor from page to page, each page getting the full timeout: three pages at 10 s
// may take 30 s. An error on a later page discards the items gathered so far.
asio::awaitable<RpcResult<std::vector<json>>> McpClient::list_all(
    std::string method, std::string key, std::chrono::milliseconds timeout) {
  std::vector<json> items;
  std::optional<std::string> cursor;
  for (int page = 0; page < 10000; ++page) {
    json params = nullptr;
    if (cursor) params = {{"cursor", *cursor}};
    auto answer = co_await request(method, std::move(params), timeout);
    if (!answer) co_return std::unexpected(answer.error());
    if (!answer->is_object()) co_return std::unexpected(RpcError{"list answer is not an object"});
    if (auto it = answer->find(key); it != answer->end() && it->is_array()) {
      for (auto& item : *it) items.push_back(std::move(item));
    }
    auto next = answer->find("nextCursor");
    if (next == answer->end() || !next->is_string()) co_return items;
    std::string next_cursor = next->get<std::string>();
    // On the first page cursor is unset and equals no string. Only an immediate repeat is caught
    // here; a server cycling through A, B, A, B runs into the page limit instead.
    if (cursor == next_cursor)
      co_return std::unexpected(RpcError{"server repeated its page cursor"});
    cursor = std::move(next_cursor);
  }
  co_return std::unexpected(RpcError{"too many pages"});
}

}  // namespace kelmora::agent::mcp
