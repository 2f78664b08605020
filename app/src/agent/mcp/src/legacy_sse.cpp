/*
 * Connects to an MCP server over the older SSE transport, where replies arrive on one long GET
 * stream and requests go out as separate POSTs to a URL the server names in an endpoint event.
 * connect_legacy_sse opens the stream, waits for that event, then starts two detached tasks that
 * share a LegacyState: one pumps messages in and reopens a lost stream, the other posts messages
 * out. A reopened stream brings a new endpoint, which the reader hands to the poster through a
 * mailbox. Closing the state closes the stream and that mailbox, so neither task goes on waiting
 * for them.
 */
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>

#include "connection.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_common/utf8.hpp"
#include "sse.hpp"
#include "transports.hpp"
#include "url.hpp"

namespace kelmora::agent::mcp {

// Declared ahead because the anonymous namespace below calls it; the definition follows that
// namespace and has external linkage.
std::string resolve_endpoint_url(std::string_view base_url, std::string_view endpoint);

namespace {

using kelmora_common::Error;
using kelmora_common::Result;
using nlohmann::json;

constexpr std::string_view kLegacySseLog = "kelmora::agent::mcp::legacy_sse";
constexpr std::string_view kSseManagerLog = "kelmora::agent::mcp::manager";
constexpr int kReconnectAttempts = 5;

// What the read task, the POST task and the transport share.
struct LegacyState {
  std::string name;
  std::string url;
  std::shared_ptr<TransportFailure> failure = std::make_shared<TransportFailure>();
  std::shared_ptr<Mailbox<json>> incoming;
  std::shared_ptr<Mailbox<json>> outgoing;
  std::shared_ptr<Mailbox<std::string>> endpoints;  // each endpoint after a reconnect
  std::shared_ptr<DroppedNotifications> dropped;
  // Set by the read task when the stream is lost; cleared by whichever task first takes note of
  // the new endpoint.
  std::atomic<bool> reconnecting{false};
  // Goes from false to true once and is never reset.
  std::atomic<bool> closed{false};
  // Guards stream only; the flags are atomic.
  std::mutex mutex;
  std::shared_ptr<HttpStream> stream;

  void set_stream(std::shared_ptr<HttpStream> s) {
    std::lock_guard lock(mutex);
    stream = std::move(s);
    // close() sets closed before it takes the mutex, so a stream stored at the same moment is
    // closed either here or there, whichever runs second.
    if (closed && stream) stream->close();
  }
  void close() {
    closed = true;
    // Wakes a POST task that is waiting for the endpoint of a new stream.
    endpoints->close();
    std::lock_guard lock(mutex);
    if (stream) stream->close();
  }
};

HttpRequest stream_request(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.headers = {"Accept: text/event-stream", "Cache-Control: no-cache"};
  // No total time limit: the stream stays open for as long as the server likes. Its head
  // is bounded, so a server that takes the GET and never answers cannot hold a connect or
  // a reconnect for ever.
  request.head_timeout = mcp_timeouts().http_request;
  return request;
}

// Reads until an endpoint event with data; the endpoint must be on the server's origin.
asio::awaitable<Result<std::string>> wait_for_endpoint_event(HttpStream& stream, LineBuffer& buffer,
                                                             const std::string& base_url,
                                                             Deadline deadline) {
  SseParser parser;
  for (;;) {
    auto line = co_await read_line(stream, buffer, deadline);
    if (!line) {
      // A time-out is passed on unwrapped so that connect_legacy_sse can still recognise it and
      // word its own message.
      if (is_timeout_error(line.error())) co_return std::unexpected(line.error());
      co_return std::unexpected(Error("SSE read", line.error().message()));
    }
    if (!*line) co_return std::unexpected(Error("SSE stream closed before endpoint event"));
    auto fed = parser.feed(**line);
    if (!fed) co_return std::unexpected(Error("SSE read", fed.error().message()));
    const auto& event = *fed;
    // Other events before the endpoint are skipped, but they do not extend the deadline, which is
    // fixed for the whole wait.
    if (!event || event->event != "endpoint" || event->data.empty()) continue;
    std::string endpoint =
        resolve_endpoint_url(base_url, kelmora_common::trim_unicode_white_space(event->data));
    // Compared after resolving, so a relative endpoint passes and an absolute one must match.
    // Every later POST, with its message body, goes to this URL.
    if (url_origin(endpoint) != url_origin(base_url)) {
      co_return std::unexpected(Error("endpoint " + endpoint + " is not on the server's origin"));
    }
    co_return endpoint;
  }
}

// Ends the session for good with why, which every waiting request is told.
void end_session(LegacyState& state, const std::string& why) {
  // The reason is stored before anything is closed, so that a request woken by the closing finds
  // it.
  if (state.failure->set(why))
    kelmora_common::log_warn(kLegacySseLog, "[mcp sse] {}; closing it", why);
  state.close();
  state.outgoing->close();
}

// Dispatches message events until the stream is lost; false when the client has gone.
asio::awaitable<bool> pump_messages(LegacyState& state, HttpStream& stream, LineBuffer& buffer) {
  SseParser parser;
  for (;;) {
    // No deadline here: a server with nothing to say may stay silent for as long as it likes.
    auto line = co_await read_line(stream, buffer);
    if (!line) {
      // More than a message may hold is not a lost stream: no reconnect asks for it again.
      if (is_oversize_error(line.error())) {
        end_session(state, "server '" + state.name + "' sent " + line.error().message());
        co_return false;
      }
      if (!state.closed)
        kelmora_common::log_warn(kLegacySseLog, "[mcp sse] read error: {}", line.error().message());
      co_return !state.closed;
    }
    // An empty line value is the end of the stream. It counts as a loss, and so leads to a
    // reconnect, unless the client itself closed the session.
    if (!*line) co_return !state.closed;
    auto fed = parser.feed(**line);
    if (!fed) {
      end_session(state, "server '" + state.name + "' sent " + fed.error().message());
      co_return false;
    }
    auto& event = *fed;
    if (!event || event->data.empty()) continue;
    // An event with no type or an empty one is a message, as the SSE standard has it; other named
    // events are ignored.
    if (event->event && !event->event->empty() && *event->event != "message") continue;
    auto parsed = kelmora_common::parse_json_limited(event->data);
    json message = parsed ? std::move(*parsed) : json();
    // Three cases meet here. Data such as {"id":1, looks like JSON but does not parse, and ends
    // the session; plain text such as ping is logged and skipped; so is a valid scalar such as 42,
    // since it is neither an object nor a batch.
    if (!(message.is_object() || message.is_array())) {
      const auto first = event->data.find_first_not_of(" \t\r\n");
      if (!parsed && first != std::string::npos &&
          (event->data[first] == '{' || event->data[first] == '[')) {
        // Replies share the one stream, so the request this one answered cannot be told:
        // the session ends with why, which fails every waiting request at once instead of
        // leaving one to its time-out.
        end_session(state, "server '" + state.name +
                               "' sent a message that cannot be read: " + parsed.error().message());
        co_return false;
      }
      kelmora_common::log_debug(kLegacySseLog, "[mcp sse] JSON parse error: {}: {}",
                                parsed ? "not a JSON-RPC message" : parsed.error().message(),
                                event->data);
      continue;
    }
    bool pushed = co_await deliver_incoming(*state.incoming, std::move(message), *state.dropped);
    if (!pushed) co_return false;
  }
}

// Owns the reading side for the whole session. It leaves the loop when the session is closed or
// ended, or when no reconnect attempt succeeds, and then closes the mailboxes it feeds.
asio::awaitable<void> sse_read_task(McpRuntime& runtime, std::shared_ptr<LegacyState> state,
                                    std::shared_ptr<HttpStream> stream, LineBuffer buffer) {
  // Read once, so a later set_mcp_timeouts does not change the reconnect waits of this session.
  const auto timeouts = mcp_timeouts();
  for (;;) {
    bool lost = co_await pump_messages(*state, *stream, buffer);
    if (!lost) break;
    // Set before the first wait, so that the POST task holds its messages back instead of sending
    // them to the old endpoint.
    state->reconnecting = true;
    stream.reset();
    bool reconnected = false;
    for (int attempt = 1; attempt <= kReconnectAttempts && !state->closed; ++attempt) {
      // The wait grows by one step per attempt: five attempts wait 1, 2, 3, 4 and 5 steps, 15 in
      // all, besides the time the attempts themselves take.
      asio::steady_timer timer(runtime.executor(), timeouts.sse_reconnect_step * attempt);
      std::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // The session may have been closed during the wait, and the loop condition was checked
      // before it.
      if (state->closed) break;
      kelmora_common::log_info(kLegacySseLog, "[mcp sse] reconnecting SSE stream (attempt {})",
                               attempt);
      auto opened = co_await HttpStream::open(runtime, stream_request(state->url));
      std::string error;
      if (!opened) {
        error = opened.error().message();
      } else if (!(*opened)->head().ok()) {
        error = "SSE reconnect returned " + (*opened)->head().status_text();
      } else {
        // Shared before the endpoint wait, so that close() can end that wait; if the session was
        // closed while the stream was opening, set_stream closes it at once.
        state->set_stream(*opened);
        // A new buffer, because a partial line left from the lost stream must not be joined to the
        // first line of this one.
        LineBuffer fresh;
        auto endpoint = co_await wait_for_endpoint_event(**opened, fresh, state->url,
                                                         deadline_after(timeouts.sse_endpoint));
        if (endpoint) {
          kelmora_common::log_info(kLegacySseLog, "[mcp sse] reconnected, endpoint: {}", *endpoint);
          stream = *opened;
          // The buffer moves along with its stream, since it may hold bytes read past the endpoint
          // event.
          buffer = std::move(fresh);
          // Pushed before the flag is cleared: a POST task that sees reconnecting as false then
          // finds the new endpoint already in the mailbox.
          state->endpoints->try_push(*endpoint);
          state->reconnecting = false;
          reconnected = true;
          break;
        }
        error = endpoint.error().message();
      }
      kelmora_common::log_warn(kLegacySseLog, "[mcp sse] reconnect attempt {} failed: {}", attempt,
                               error);
    }
    if (!reconnected) {
      if (!state->closed) {
        kelmora_common::log_warn(kLegacySseLog,
                                 "[mcp sse] SSE stream lost after {} reconnect attempts",
                                 kReconnectAttempts);
      }
      break;
    }
  }
  // Closing incoming tells the client that no reply will come any more, and closing endpoints
  // releases a POST task waiting for a stream that will not return.
  state->incoming->close();
  state->endpoints->close();
}

// Sends outgoing messages one at a time, in order, each POST finishing before the next begins.
// Replies are not read from the POST response; they come on the stream.
asio::awaitable<void> sse_post_task(McpRuntime& runtime, std::shared_ptr<LegacyState> state,
                                    std::string endpoint) {
  const auto timeouts = mcp_timeouts();
  // Brings endpoint up to date before a POST; false means the endpoints were closed during a
  // reconnect. It captures by reference, which holds because it is only awaited inside this
  // coroutine.
  auto latest = [&]() -> asio::awaitable<bool> {
    // While the stream reconnects, messages wait for the endpoint of the new stream.
    if (state->reconnecting) {
      auto next = co_await state->endpoints->recv();
      if (!next) co_return false;
      endpoint = std::move(*next);
    }
    // Takes whatever is queued without waiting, and the newest wins: with A and B queued after two
    // reconnects, endpoint ends as B.
    for (;;) {
      auto next = co_await state->endpoints->recv_until(Clock::now());
      if (!next) break;
      endpoint = std::move(*next);
    }
    co_return true;
  };
  for (;;) {
    auto message = co_await state->outgoing->recv();
    if (!message) break;
    // Invalid UTF-8 is replaced, because dump would otherwise throw and end this task.
    std::string body = message->dump(-1, ' ', false, json::error_handler_t::replace);
    for (int tries = 0; tries < 2; ++tries) {
      bool have_endpoint = co_await latest();
      if (!have_endpoint) co_return;
      HttpRequest request;
      request.method = "POST";
      request.url = endpoint;
      request.headers = {"Content-Type: application/json"};
      request.body = body;
      request.total_timeout = timeouts.http_request;
      auto response = co_await http_fetch(runtime, std::move(request));
      if (response && response->head.ok()) break;
      // No response, 404 and 410 are taken as a sign that the session behind this endpoint is
      // gone. Another status, such as 500, is logged and the message is not sent again.
      bool session_lost = !response || response->head.status == 404 || response->head.status == 410;
      if (!response) {
        kelmora_common::log_warn(kLegacySseLog, "[mcp sse] POST failed: {}",
                                 response.error().message());
      } else {
        kelmora_common::log_warn(kLegacySseLog, "[mcp sse] POST returned {}",
                                 response->head.status_text());
      }
      // A message refused because the stream is being lost goes again to the endpoint
      // of the next stream.
      if (!session_lost || tries > 0) break;
      auto next = co_await state->endpoints->recv_until(deadline_after(timeouts.sse_endpoint));
      if (!next) break;
      endpoint = std::move(*next);
      // The new endpoint has just been taken out of the mailbox. Were the flag still set, latest()
      // would wait for another one that may never come.
      state->reconnecting = false;
    }
  }
}

}  // namespace

std::string resolve_endpoint_url(std::string_view base_url, std::string_view endpoint) {
  if (endpoint.starts_with("http://") || endpoint.starts_with("https://"))
    return std::string(endpoint);
  auto base = parse_url(base_url);
  if (!base) return std::string(endpoint);
  std::string origin = base->scheme + "://" + base->host;
  if (base->port) origin += ":" + std::to_string(*base->port);
  if (endpoint.starts_with("/")) return origin + std::string(endpoint);
  auto slash = base->path.rfind('/');
  if (slash == std::string::npos) return origin + "/" + std::string(endpoint);
  return origin + base->path.substr(0, slash) + "/" + std::string(endpoint);
}

// Returns a connection only after the stream, the endpoint event and the MCP handshake have all
// succeeded. Errors before the handshake share the wording of wrapped, and no task has been
// started by then.
asio::awaitable<ConnectResult> connect_legacy_sse(McpRuntime& runtime, const std::string& name,
                                                  const std::string& url) {
  kelmora_common::log_info(kSseManagerLog, "[mcp] '{}' using legacy SSE transport", name);
  auto wrapped = [&](const std::string& message) {
    return std::unexpected(Error("legacy SSE connect to '" + name + "' failed: " + message));
  };
  auto opened = co_await HttpStream::open(runtime, stream_request(url));
  if (!opened) co_return wrapped("SSE connect: " + opened.error().message());
  auto stream = std::move(*opened);
  if (stream->head().status == 401) co_return wrapped("SSE endpoint requires authentication (401)");
  if (!stream->head().ok())
    co_return wrapped("SSE endpoint returned " + stream->head().status_text());
  LineBuffer buffer;
  const auto window = mcp_timeouts().sse_endpoint;
  auto endpoint = co_await wait_for_endpoint_event(*stream, buffer, url, deadline_after(window));
  if (!endpoint) {
    if (is_timeout_error(endpoint.error())) {
      co_return wrapped(fmt::format("timeout: no SSE endpoint event within {} s",
                                    std::chrono::duration<double>(window).count()));
    }
    co_return wrapped("SSE endpoint event error: " + endpoint.error().message());
  }
  kelmora_common::log_info(kLegacySseLog, "[mcp sse] endpoint: {}", *endpoint);

  auto state = std::make_shared<LegacyState>();
  state->name = name;
  state->url = url;
  state->incoming = Mailbox<json>::create(runtime, 64);
  state->outgoing = Mailbox<json>::create(runtime, 64);
  state->endpoints = Mailbox<std::string>::create(runtime);
  state->dropped = std::make_shared<DroppedNotifications>(name);
  // Done before the tasks start, so that a close from either side already reaches the stream.
  state->set_stream(stream);
  asio::co_spawn(runtime.executor(), sse_read_task(runtime, state, stream, std::move(buffer)),
                 asio::detached);
  asio::co_spawn(runtime.executor(), sse_post_task(runtime, state, *endpoint), asio::detached);
  // From here on the state and the read task hold the stream, not this coroutine.
  stream.reset();

  auto transport = make_mailbox_transport(state->outgoing, state->incoming, state->failure,
                                          [state] { state->close(); });
  auto client = McpClient::start(runtime, transport, name);
  auto init = co_await client->initialize(mcp_timeouts().handshake);
  if (!init) {
    // The tasks are detached and keep the state alive themselves, so returning the error alone
    // would not stop them.
    client->close();
    co_return std::unexpected(
        Error("legacy SSE serve '" + name + "' failed: " + init.error().message));
  }
  auto connection = std::make_unique<McpConnection>();
  connection->catalog = co_await list_catalog(*client, name, true);
  // Moved last, since list_catalog still needs the client.
  connection->client = std::move(client);
  co_return connection;
}

}  // namespace kelmora::agent::mcp
