/*
 * Moves JSON-RPC messages between this client and an MCP server, over streamable HTTP or through a
 * pair of mailboxes. Over HTTP each message is a POST of its own, and a detached coroutine reads
 * the response, one JSON body or a stream of events, into the incoming mailbox. The session id and
 * protocol version learned from the server are added to later requests. Replies wait for room in
 * the mailbox, while notifications are dropped and counted when it is full. An oversized message
 * ends the whole session; a reply that merely cannot be parsed fails its own request.
 */
#include <set>

#include "content_text.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/strict_json.hpp"
#include "sse.hpp"
#include "transports.hpp"

namespace kelmora::agent::mcp {
namespace {

using kelmora_common::Result;
using nlohmann::json;

constexpr std::string_view kHttpTransportLog = "kelmora::agent::mcp::manager";

// The request a message asks for, whose reply the response to its POST carries.
std::optional<json> request_id_of(const json& message) {
  // A "method" is what sets a request apart from an answer: {"id":7,"method":"tools/list"} gives
  // 7, {"id":7,"result":{}} gives nullopt.
  if (!message.is_object() || !message.contains("method")) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  return *id;
}

// No reply is expected to such a message, which is why deliver_incoming() may drop it.
bool is_notification(const json& message) {
  return message.is_object() && message.contains("method") && !message.contains("id");
}

// What is left of `deadline`, at least a millisecond: 0 would mean no limit to curl.
std::chrono::milliseconds time_left(Deadline deadline) {
  // Here zero is meant: no deadline, no limit.
  if (!deadline) return std::chrono::milliseconds(0);
  // Negative once the deadline has passed, and zero for a remainder under a millisecond; both
  // become 1 below.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

// Must be owned by a shared_ptr, because send() calls shared_from_this(). Every running response
// reader holds such a pointer, so the transport outlives its readers, and close() is what makes
// them finish early.
class StreamableHttpTransport : public MailboxFedTransport,
                                public std::enable_shared_from_this<StreamableHttpTransport> {
 public:
  StreamableHttpTransport(McpRuntime& runtime, std::string name, std::string url,
                          std::optional<std::string> bearer)
      : MailboxFedTransport(Mailbox<json>::create(runtime, kIncomingCapacity)),
        runtime_(runtime),
        name_(std::move(name)),
        url_(std::move(url)),
        bearer_(std::move(bearer)),
        dropped_(std::make_shared<DroppedNotifications>(name_)) {}

  ~StreamableHttpTransport() override { close(); }

  // Completes when the server has accepted or refused the message, not when the reply is there.
  // The reply comes later through the incoming mailbox.
  asio::awaitable<RpcResult<void>> send(json message, Deadline deadline) override {
    if (is_closed()) co_return std::unexpected(RpcError{"connection closed"});
    std::optional<json> request_id = request_id_of(message);
    HttpRequest request;
    request.method = "POST";
    request.url = url_;
    request.headers = {"Content-Type: application/json",
                       "Accept: application/json, text/event-stream"};
    if (bearer_) request.headers.push_back("Authorization: Bearer " + *bearer_);
    {
      // The lock covers just the copying of the two values and is released before the first
      // co_await, so it is not held while the coroutine is suspended.
      std::lock_guard lock(mutex_);
      if (session_) request.headers.push_back("Mcp-Session-Id: " + *session_);
      if (version_) request.headers.push_back("MCP-Protocol-Version: " + *version_);
    }
    // Invalid UTF-8 in a string is replaced in the output; the default handler would throw
    // instead.
    request.body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    // The reply is read for as long as its request waits and no longer.
    request.total_timeout = time_left(deadline);
    auto opened = co_await HttpStream::open(runtime_, std::move(request));
    if (!opened) {
      // The transfer's limit is the request's own: past it, the request timed out.
      if (deadline && is_timeout_error(opened.error())) {
        co_return std::unexpected(RpcError{"request timed out", 0, true});
      }
      co_return std::unexpected(RpcError{opened.error().message()});
    }
    auto stream = std::move(*opened);
    const HttpHead& head = stream->head();
    if (!head.ok()) {
      // The body of a refusal is read for its explanation alone, so it gets five seconds and not
      // the request's full time. If it cannot be read, the status stands by itself.
      auto body = co_await stream->read_all(deadline_after(std::chrono::seconds(5)));
      std::string text = "HTTP " + head.status_text();
      // Gives for example "HTTP 404 Not Found: unknown session", with at most 300 bytes of the
      // body.
      if (body && !body->empty()) text += ": " + utf8_prefix(*body, 300);
      co_return std::unexpected(RpcError{text, head.status});
    }
    // Taken from successful responses only, as refusals have returned above. A new id replaces the
    // old one for the requests that follow.
    if (auto session = head.header("mcp-session-id")) {
      std::lock_guard lock(mutex_);
      session_ = *session;
    }
    // These statuses announce no reply. Returning drops the last reference to the stream, which
    // closes the transfer.
    if (head.status == 202 || head.status == 204) co_return RpcResult<void>{};
    // Registered before its reader starts, so close() can find the stream and abort it.
    track(stream);
    auto self = shared_from_this();
    std::string type = head.header("content-type").value_or("");
    // Searched for rather than compared, since the header may carry parameters, as in
    // "text/event-stream; charset=utf-8".
    bool events = type.find("text/event-stream") != std::string::npos;
    asio::co_spawn(
        runtime_.executor(),
        [self, stream, events, request_id, deadline]() {
          // read_response() takes its arguments by value, so they live in its own frame and do not
          // depend on this lambda.
          return self->read_response(stream, events, request_id, deadline);
        },
        asio::detached);
    co_return RpcResult<void>{};
  }

  void on_initialized(const json& result) override {
    std::lock_guard lock(mutex_);
    // Keeps the version the server answered with; a missing or non-string value leaves the header
    // off later requests.
    if (auto it = result.find("protocolVersion"); it != result.end() && it->is_string()) {
      version_ = it->get<std::string>();
    }
  }

  void close() override {
    // False when the transport was closed before, so the work below runs once, whether close() or
    // the destructor comes first.
    if (!begin_close()) return;
    std::vector<std::shared_ptr<HttpStream>> streams;
    {
      std::lock_guard lock(mutex_);
      for (auto& weak : streams_) {
        // A stream whose reader has finished is gone already and is skipped. The others are held
        // here and closed after the lock is released.
        if (auto s = weak.lock()) streams.push_back(std::move(s));
      }
      streams_.clear();
    }
    for (auto& s : streams) s->close();
  }

 private:
  // The list holds weak references: the reader owns the stream, and being listed does not keep a
  // finished transfer alive. Expired entries are swept on each call, so they do not pile up over a
  // long session.
  void track(const std::shared_ptr<HttpStream>& stream) {
    std::lock_guard lock(mutex_);
    std::erase_if(streams_, [](const auto& w) { return w.expired(); });
    streams_.push_back(stream);
  }

  // A reply that cannot be read answers its request at once with why, rather than leaving
  // it to wait for its time-out; the server's other messages are only logged.
  asio::awaitable<void> fail_request(std::optional<json> request_id, std::string cause) {
    if (!request_id) {
      kelmora_common::log_debug(kHttpTransportLog,
                                "[mcp] server sent a message that cannot be read: {}", cause);
      co_return;
    }
    const std::string why = fmt::format("the server's reply cannot be read: {}", cause);
    kelmora_common::log_debug(kHttpTransportLog, "[mcp] {}", why);
    // Shaped like an error answer from the server, under the request's own id, so it reaches the
    // waiting request by the usual way.
    json answer = {{"jsonrpc", "2.0"}, {"id", *request_id}, {"error", {{"message", why}}}};
    co_await incoming_->push(std::move(answer));
  }

  // False means the incoming mailbox is closed and reading should stop. A text that cannot be
  // parsed still returns true, so one bad event does not end the stream.
  asio::awaitable<bool> deliver(std::string_view text, const std::optional<json>& request_id) {
    auto message = kelmora_common::parse_json_limited(text);
    if (!message) {
      co_await fail_request(request_id, message.error().message());
      co_return true;
    }
    co_return co_await deliver_incoming(*incoming_, std::move(*message), *dropped_);
  }

  // A server that sends more than any message may hold is not spoken to again: the session
  // ends with why, which every waiting request is told.
  void fail(const kelmora_common::Error& error) {
    const std::string why = "server '" + name_ + "' sent a message " + oversize_text();
    // The reason is set before close(), so that whoever is woken by the closing finds it. If a
    // reason was set already, nothing is logged again.
    if (failure_->set(why)) {
      kelmora_common::log_warn(kHttpTransportLog, "[mcp] {} ({}); closing it", why,
                               error.message());
    }
    close();
  }

  // Reads one response to its end. The stream's ownership passes to this coroutine, so every
  // co_return also ends the transfer if it is still running.
  asio::awaitable<void> read_response(std::shared_ptr<HttpStream> stream, bool events,
                                      std::optional<json> request_id, Deadline deadline) {
    // Without events the whole body is a single message, parsed once it is complete.
    if (!events) {
      auto body = co_await stream->read_all(deadline);
      if (!body) {
        // Being too long concerns the server as a whole and ends the session. Other failures
        // concern this one request, and are not reported if our own close() caused them.
        if (is_oversize_error(body.error())) {
          fail(body.error());
        } else if (!is_closed()) {
          co_await fail_request(request_id, body.error().message());
        }
      } else if (body->empty()) {
        std::string cause = "the response is empty";
        co_await fail_request(request_id, std::move(cause));
      } else {
        co_await deliver(*body, request_id);
      }
      co_return;
    }
    // Kept outside the loop because a piece of the body can end in the middle of a line or hold
    // several.
    LineBuffer buffer;
    SseParser parser;
    for (;;) {
      auto line = co_await read_line(*stream, buffer, deadline);
      if (!line) {
        if (is_oversize_error(line.error())) fail(line.error());
        co_return;
      }
      // The stream has ended; what the parser still holds of an unfinished event is discarded.
      if (!*line) co_return;
      auto event = parser.feed(**line);
      if (!event) {
        fail(event.error());
        co_return;
      }
      // Most often the line was one part of an event that is not complete yet.
      if (!*event) continue;
      const SseEvent& e = **event;
      // An event without a name counts as "message" in SSE. Events with other names, and those
      // without data, carry nothing for the client and are passed over.
      if ((!e.event || e.event->empty() || *e.event == "message") && !e.data.empty()) {
        bool open = co_await deliver(e.data, request_id);
        if (!open) co_return;
      }
    }
  }

  McpRuntime& runtime_;
  std::string name_;
  std::string url_;
  std::optional<std::string> bearer_;
  // Built from name_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::shared_ptr<DroppedNotifications> dropped_;
  // Guards session_, version_ and streams_. The members above it are set in the constructor and
  // not reassigned.
  std::mutex mutex_;
  std::optional<std::string> session_;
  std::optional<std::string> version_;
  std::vector<std::weak_ptr<HttpStream>> streams_;
};

// A transport without a connection of its own: send() fills one mailbox, and whoever holds the
// other ends does the real transfer. `on_close` lets that party clean up.
class MailboxTransport : public MailboxFedTransport {
 public:
  MailboxTransport(std::shared_ptr<Mailbox<json>> outgoing, std::shared_ptr<Mailbox<json>> incoming,
                   std::shared_ptr<TransportFailure> failure, std::function<void()> on_close)
      : MailboxFedTransport(std::move(incoming), std::move(failure)),
        outgoing_(std::move(outgoing)),
        on_close_(std::move(on_close)) {}
  ~MailboxTransport() override { close(); }

  asio::awaitable<RpcResult<void>> send(json message, Deadline) override {
    // g++ 12 miscompiles co_await inside a condition: the result is named first.
    bool pushed = co_await outgoing_->push(std::move(message));
    // The mailbox was closed, before the push or while it waited for room.
    if (!pushed) {
      co_return std::unexpected(RpcError{closed_reason()});
    }
    co_return RpcResult<void>{};
  }
  void close() override {
    if (!begin_close()) return;
    // Closed before on_close_ runs, so the callback finds no further messages being accepted.
    outgoing_->close();
    if (on_close_) on_close_();
  }

 private:
  std::shared_ptr<Mailbox<json>> outgoing_;
  std::function<void()> on_close_;
};

}  // namespace

DroppedNotifications::~DroppedNotifications() {
  std::lock_guard lock(mutex_);
  // Reports the drops that the once-a-second limit held back, which would otherwise go
  // unmentioned.
  if (unreported_ > 0) report();
}

// Takes no lock itself: its callers already hold mutex_.
void DroppedNotifications::report() {
  kelmora_common::log_warn(kHttpTransportLog,
                           "[mcp] '{}' sent notifications faster than they were read: dropped {} "
                           "({} in all)",
                           server_, unreported_, total_);
  unreported_ = 0;
  reported_at_ = Clock::now();
}

void DroppedNotifications::dropped() {
  std::lock_guard lock(mutex_);
  ++unreported_;
  ++total_;
  // The first drop is logged at once, later ones at most once a second. If 40 more follow within
  // half a second they are only counted, and a drop at 1.2 seconds logs 41, with 42 in all.
  if (!reported_at_ || Clock::now() - *reported_at_ >= std::chrono::seconds(1)) report();
}

void DroppedNotifications::delivered() {
  std::lock_guard lock(mutex_);
  // Reading reported_at_ needs no check: the first drop sets it, and unreported_ cannot be above
  // zero before that.
  if (unreported_ > 0 && Clock::now() - *reported_at_ >= std::chrono::seconds(1)) report();
}

asio::awaitable<bool> deliver_incoming(Mailbox<json>& incoming, json message,
                                       DroppedNotifications& dropped) {
  if (is_notification(message)) {
    // Every case returns, so the moved-from message is not used again below.
    switch (incoming.try_push(std::move(message))) {
      case Mailbox<json>::Push::Ok:
        dropped.delivered();
        co_return true;
      case Mailbox<json>::Push::Full:
        dropped.dropped();
        // A dropped notification still counts as success; false is kept for a closed mailbox.
        co_return true;
      case Mailbox<json>::Push::Closed:
        co_return false;
    }
  }
  // A reply or a server's request must not be lost, so this waits for room. Meanwhile the caller
  // reads nothing more from the server, which slows the transfer instead of filling memory.
  const bool pushed = co_await incoming.push(std::move(message));
  if (pushed) dropped.delivered();
  co_return pushed;
}

std::shared_ptr<Transport> make_streamable_http_transport(McpRuntime& runtime, std::string name,
                                                          std::string url,
                                                          std::optional<std::string> bearer) {
  return std::make_shared<StreamableHttpTransport>(runtime, std::move(name), std::move(url),
                                                   std::move(bearer));
}

std::shared_ptr<Transport> make_mailbox_transport(std::shared_ptr<Mailbox<json>> outgoing,
                                                  std::shared_ptr<Mailbox<json>> incoming,
                                                  std::shared_ptr<TransportFailure> failure,
                                                  std::function<void()> on_close) {
  return std::make_shared<MailboxTransport>(std::move(outgoing), std::move(incoming),
                                            std::move(failure), std::move(on_close));
}

}  // namespace kelmora::agent::mcp
