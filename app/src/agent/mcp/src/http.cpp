/*
 * Performs HTTP requests through libcurl, either on the calling thread or on the runtime's
 * blocking pool while a coroutine reads the answer. Curl's callbacks turn the response into a head
 * and body pieces. In streaming mode these travel through a mailbox in a fixed order: the head,
 * the pieces, the final result, then the mailbox closes. The reader reports the bytes it has
 * taken, and curl's thread waits when too many are unread. Closing a stream marks the transfer
 * cancelled and shuts its sockets down, which makes the curl call return. Several error kinds are
 * recognised later by their wording, so those texts are part of the contract.
 */
#include "http.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/curl_library.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <variant>

#include <curl/curl.h>

using kelmora_common::curl_api;

namespace kelmora::agent::mcp {
namespace {

using kelmora_common::Error;
using kelmora_common::Result;

using Event = std::variant<HttpHead, std::string, Result<void>>;

// The step of every failure to build a transfer.
constexpr std::string_view kClientStep = "http client";

// How far the transfer may read ahead of its reader.
constexpr std::size_t kReadAheadBytes = std::size_t{1} << 20;

// Strips line endings only at the back, where curl's header lines carry them; the view still
// points into the caller's bytes.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Stands in when a response has no reason phrase, as in HTTP/2. An unlisted status gives the empty
// text, and status_text() then shows the number alone.
std::string_view standard_reason(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace

// One transfer, shared by the thread that runs it and the stream that reads it.
struct HttpStream::Transfer : Closable {
  // Guards `sockets`, `cancelled` and `unread`, which the reader's side also touches. The fields
  // from `collected` down belong to the thread inside perform() and need no lock.
  std::mutex mutex;
  std::condition_variable room;  // the reader took bytes, or the transfer was cancelled
  // The descriptors curl has open now, kept so that close() can reach them from another thread.
  std::vector<curl_socket_t> sockets;
  // Set once and not reset: a cancelled transfer stays cancelled.
  bool cancelled = false;
  std::size_t unread = 0;                  // body bytes handed over and not yet read
  // Also the switch between the two modes: when null, the response gathers in `collected`.
  std::shared_ptr<Mailbox<Event>> events;  // streaming mode
  HttpResponse collected;                  // blocking mode
  bool too_large = false;                  // blocking mode: the body passed the limit
  HttpHead building;
  bool head_sent = false;

  // May be called from any thread and more than once. It does not close the mailbox; the pool
  // thread does that after perform() has returned.
  void close() override {
    {
      std::lock_guard lock(mutex);
      cancelled = true;
      // Waking curl from its poll: a shut-down socket fails its next read at once.
      for (auto s : sockets) ::shutdown(s, SHUT_RDWR);
    }
    // Wakes curl's thread if it is held in wait_for_room() rather than in a poll, where the
    // shutdown would not reach it.
    room.notify_all();
  }
  bool is_cancelled() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
  void taken(std::size_t bytes) {
    {
      std::lock_guard lock(mutex);
      // The clamp keeps the unsigned counter from wrapping below zero.
      unread -= std::min(unread, bytes);
    }
    room.notify_all();
  }
  // Holds curl's thread while the reader is a window behind; false once cancelled.
  bool wait_for_room(std::size_t bytes) {
    std::unique_lock lock(mutex);
    // The test looks at what is already unread, not at the new piece, so a piece larger than the
    // window still gets through. With 1,048,575 bytes unread a piece of 16,384 is let in and the
    // count rises to 1,064,959; the next piece then waits.
    room.wait(lock, [&] { return cancelled || unread < kReadAheadBytes; });
    if (cancelled) return false;
    unread += bytes;
    return true;
  }

  // Hands over the head once, before any body byte. It is called from the end of the headers, from
  // each body piece and after a successful transfer, so whichever comes first sends it.
  void emit_head() {
    if (head_sent) return;
    head_sent = true;
    if (building.reason.empty()) building.reason = std::string(standard_reason(building.status));
    if (events) {
      events->try_push(building);
    } else {
      collected.head = building;
    }
  }
  // Returning false makes on_body report zero bytes taken, which curl treats as a write error and
  // ends the transfer.
  bool emit_chunk(std::string_view data) {
    if (is_cancelled()) return false;
    emit_head();
    // An empty piece is not passed on, because HttpStream::read() uses the empty text to mean the
    // end of the body.
    if (data.empty()) return true;
    if (events) {
      if (!wait_for_room(data.size())) return false;
      return events->try_push(std::string(data)) == Mailbox<Event>::Push::Ok;
    }
    // Checked before the append, so the collected body does not grow past the limit; a body of
    // exactly the limit is accepted.
    if (collected.body.size() + data.size() > kMaxMessageBytes) {
      too_large = true;
      return false;
    }
    collected.body.append(data);
    return true;
  }

  // Curl calls this once per header line, without a terminating zero, hence the explicit length.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // Each status line starts a fresh head, so the headers of an interim 1xx response do not
      // leak into the final one.
      self->building = HttpHead{};
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        auto rest = line.substr(sp + 1);
        auto sp2 = rest.find(' ');
        // From "HTTP/1.1 404 Not Found" `rest` is "404 Not Found", the status 404 and the reason
        // "Not Found". Without a second space, strtol stops at the line ending by itself and the
        // reason stays empty.
        self->building.status = std::strtol(std::string(rest.substr(0, sp2)).c_str(), nullptr, 10);
        if (sp2 != std::string_view::npos)
          self->building.reason = std::string(trim(rest.substr(sp2 + 1)));
      }
    } else if (trim(line).empty()) {
      // A blank line ends a header block. After a 1xx status such as 100 nothing is sent, since
      // the real head is still to come.
      if (self->building.status >= 200) self->emit_head();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Repeated headers are kept in order of arrival; HttpHead::header() gives the first.
      self->building.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                          std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
  }
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    return self->emit_chunk(std::string_view(data, size * count)) ? size * count : 0;
  }
  static curl_socket_t on_open(void* user, curlsocktype, curl_sockaddr* addr) {
    auto* self = static_cast<Transfer*>(user);
    // Close-on-exec keeps the connection from being inherited by programs this process starts.
    curl_socket_t s = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (s == CURL_SOCKET_BAD) return s;
    std::lock_guard lock(self->mutex);
    // Tested under the same lock that close() takes. Either close() finds the socket in the list,
    // or this sees the cancellation; no new connection slips between the two.
    if (self->cancelled) {
      ::close(s);
      return CURL_SOCKET_BAD;
    }
    self->sockets.push_back(s);
    return s;
  }
  static int on_close(void* user, curl_socket_t s) {
    auto* self = static_cast<Transfer*>(user);
    std::lock_guard lock(self->mutex);
    // Removed from the list before the descriptor is closed, and under the lock. Otherwise close()
    // could shut down an unrelated socket that had been given the same number.
    std::erase(self->sockets, s);
    return ::close(s);
  }

  // Runs the whole transfer on the calling thread and returns when it is over. `request` must
  // outlive the call, since curl reads the body from it in place.
  Result<void> perform(const HttpRequest& request) {
    CURL* easy = curl_api().easy_init();
    if (!easy) {
      return std::unexpected(Error(kClientStep, std::string("cannot create a transfer: ") +
                                                    curl_api().easy_strerror(CURLE_FAILED_INIT)));
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& h : request.headers) headers = curl_api().slist_append(headers, h.c_str());
    // An empty "Expect:" stops curl from adding "Expect: 100-continue" to larger uploads and
    // waiting for the server's go-ahead.
    headers = curl_api().slist_append(headers, "Expect:");
    curl_api().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Keeps curl from using signals for its time-outs, which a program with several threads cannot
    // have.
    curl_api().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_api().easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_api().easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // Other schemes libcurl may support, such as file, are refused.
    curl_api().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_api().easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_api().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(request.connect_timeout.count()));
    // Zero leaves the transfer without a total limit.
    curl_api().easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                           static_cast<long>(request.total_timeout.count()));
    curl_api().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_api().easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_api().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_api().easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_api().easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open);
    curl_api().easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_api().easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::on_close);
    curl_api().easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    if (request.body) {
      // The size is given explicitly, so a body containing zero bytes is sent whole.
      curl_api().easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->size()));
      curl_api().easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    }
    if (request.method != "GET" && request.method != "POST") {
      // Changes the method's name alone; a body set above is still sent.
      curl_api().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "POST" && !request.body) {
      // Makes a POST without a body a real POST of length zero; without these options curl would
      // send a GET.
      curl_api().easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
      curl_api().easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    }
    CURLcode code = curl_api().easy_perform(easy);
    curl_api().easy_cleanup(easy);
    curl_api().slist_free_all(headers);
    // Cancellation and the size limit are tested before curl's code, because both reach curl as an
    // ordinary read, write or connect failure whose text would hide the cause.
    if (is_cancelled()) return std::unexpected(Error("http request", "cancelled"));
    if (too_large) return std::unexpected(Error("read response", "body " + oversize_text()));
    if (code != CURLE_OK) {
      std::string message = errbuf[0] ? errbuf : curl_api().easy_strerror(code);
      // is_timeout_error() searches for "timed out", so a time-out worded differently gets it in
      // front: "Connection timeout after 10001 ms" becomes "timed out: Connection timeout after
      // 10001 ms".
      if (code == CURLE_OPERATION_TIMEDOUT && message.find("timed out") == std::string::npos) {
        message = "timed out: " + message;
      }
      return std::unexpected(Error(message));
    }
    // A successful transfer has reported a head by now in any case, so open() does not see the
    // final result first.
    emit_head();
    return {};
  }
};

std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (kelmora_common::ascii_iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::string HttpHead::status_text() const {
  // An empty reason is filled in here too, for a head that did not pass through emit_head().
  std::string_view r = reason.empty() ? standard_reason(status) : std::string_view(reason);
  return r.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(r);
}

asio::awaitable<Result<std::shared_ptr<HttpStream>>> HttpStream::open(McpRuntime& runtime,
                                                                      HttpRequest request) {
  auto transfer = std::make_shared<Transfer>();
  transfer->events = Mailbox<Event>::create(runtime);
  runtime.track(transfer);
  // Taken before the request is moved into the job below, and before the job is queued: time spent
  // waiting for a pool thread counts against the head's limit.
  const Deadline head_deadline = deadline_after(request.head_timeout);
  runtime.post_blocking([transfer, request = std::move(request)] {
    auto result = transfer->perform(request);
    // The result goes in before the mailbox closes, so the reader learns of a failure instead of
    // seeing a plain end.
    transfer->events->try_push(std::move(result));
    transfer->events->close();
  });
  // The constructor is private, which std::make_shared could not reach.
  auto stream = std::shared_ptr<HttpStream>(new HttpStream());
  stream->transfer_ = transfer;
  auto first = co_await transfer->events->recv_until(head_deadline);
  if (!first && first.error() == Mailbox<Event>::Wait::TimedOut) {
    transfer->close();
    co_return std::unexpected(Error("http request", "timed out waiting for the response head"));
  }
  if (!first) co_return std::unexpected(Error("http request", "cancelled"));
  if (auto* head = std::get_if<HttpHead>(&*first)) {
    stream->head_ = std::move(*head);
    co_return stream;
  }
  // A transfer that fails before its head, on a refused connection for instance, has its result as
  // the first event.
  if (auto* end = std::get_if<Result<void>>(&*first); end && !*end) {
    co_return std::unexpected(end->error());
  }
  co_return std::unexpected(Error("http request", "no response"));
}

HttpStream::~HttpStream() {
  close();
}

void HttpStream::close() {
  if (transfer_) transfer_->close();
}

// A deadline that passes here leaves the transfer running; read_all() is the one that aborts it.
asio::awaitable<Result<std::string>> HttpStream::read(Deadline deadline) {
  auto next = co_await transfer_->events->recv_until(deadline);
  if (!next) {
    if (next.error() == Mailbox<Event>::Wait::TimedOut) {
      co_return std::unexpected(Error("read response", "timed out"));
    }
    co_return std::string();  // the transfer has ended and everything was read
  }
  if (auto* chunk = std::get_if<std::string>(&*next)) {
    // Frees room in the window, and so lets a waiting curl thread go on.
    transfer_->taken(chunk->size());
    co_return std::move(*chunk);
  }
  // A connection broken midway arrives as an error, which keeps a truncated body apart from a
  // complete one.
  if (auto* end = std::get_if<Result<void>>(&*next); end && !*end) {
    co_return std::unexpected(end->error());
  }
  co_return std::string();
}

asio::awaitable<Result<std::string>> HttpStream::read_all(Deadline deadline, std::size_t limit) {
  std::string body;
  for (;;) {
    auto chunk = co_await read(deadline);
    if (!chunk) {
      // Nobody reads the rest: the transfer ends here rather than whenever it likes.
      close();
      co_return std::unexpected(chunk.error());
    }
    if (chunk->empty()) co_return body;
    // With a limit of 10 and 8 bytes held, a piece of 2 still fits and a piece of 3 ends the
    // transfer.
    if (body.size() + chunk->size() > limit) {
      close();
      co_return std::unexpected(Error("read response", "body " + oversize_text()));
    }
    body += *chunk;
  }
}

asio::awaitable<Result<HttpResponse>> http_fetch(McpRuntime& runtime, HttpRequest request) {
  // One deadline for the head and the body together, taken before the request is moved away.
  const Deadline deadline = deadline_after(request.total_timeout);
  auto stream = co_await HttpStream::open(runtime, std::move(request));
  if (!stream) co_return std::unexpected(stream.error());
  auto body = co_await (*stream)->read_all(deadline);
  // A refusal keeps its status when its body cannot be read: the status says more than
  // the broken transfer does.
  if (!body && !(*stream)->head().ok()) co_return HttpResponse{(*stream)->head(), ""};
  if (!body) co_return std::unexpected(body.error());
  co_return HttpResponse{(*stream)->head(), std::move(*body)};
}

Result<HttpResponse> http_fetch_blocking(const HttpRequest& request) {
  HttpStream::Transfer transfer;
  auto result = transfer.perform(request);
  // As in http_fetch(), a refusal whose body broke off is returned with its status and an empty
  // body. `head_sent` proves that there is a status to return.
  if (!result && transfer.head_sent && !transfer.collected.head.ok()) {
    return HttpResponse{transfer.collected.head, ""};
  }
  if (!result) return std::unexpected(result.error());
  return std::move(transfer.collected);
}

bool is_timeout_error(const Error& error) {
  return error.message().find("timed out") != std::string::npos;
}

bool is_client_build_error(const Error& error) {
  // Matches the step and the separator together, so a message that merely begins with similar
  // words is not taken for a build failure.
  return error.message().starts_with(std::string(kClientStep) + ": ");
}

std::string oversize_text() {
  // The shift divides by 1,048,576 and drops any fraction: a limit of 16,777,216 bytes reads as
  // 16.
  return "longer than " + std::to_string(kMaxMessageBytes >> 20) + " MiB";
}

bool is_oversize_error(const Error& error) {
  return error.message().find(oversize_text()) != std::string::npos;
}

}  // namespace kelmora::agent::mcp
