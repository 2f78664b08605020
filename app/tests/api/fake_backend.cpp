/*
 * Runs two kinds of loopback server for client tests: one that speaks HTTP with a token exchange
 * and protected routes, and one that accepts TCP connections without ever replying. FakeBackend
 * keeps its state in Impl, which server threads and the test thread share under one mutex. A
 * request is logged first, then answered by a route the test added, by the token exchange, or,
 * after the bearer check, by a built-in reply. Access tokens issued by the exchange are the ones
 * the bearer check accepts.
 */
#include "fake_backend.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace kelmora::testing {

struct FakeBackend::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards the state below. The port needs no lock because it is set once, before the server
  // thread starts.
  mutable std::mutex mutex;
  std::condition_variable released_cv;
  std::vector<Recorded> log;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::set<std::string> refresh_tokens;
  std::set<std::string> revoked;
  std::set<std::string> access_tokens;
  std::uint32_t expires_in = 3630;
  bool rotate = true;
  bool always_reject = false;
  bool hold = false;
  std::string user_id = "user-1";
  std::optional<std::string> first_name = "Ada";
  int issued = 0;
  std::string last_access;
  Reply account{200, R"({"user":{"id":"user-1","email":"ada@example.com","first_name":"Ada",)"
                     R"("last_name":"Lovelace","display_name":"Ada","created_at":1},)"
                     R"("usage":{},"models":[]})"};

  Recorded record(const httplib::Request& req) {
    Recorded r;
    r.method = req.method;
    r.path = req.path;
    if (req.has_param("state")) r.query_state = req.get_param_value("state");
    r.body = req.body;
    // The copy is a plain std::map, so later lookups are case-sensitive and a header sent twice
    // keeps only one value.
    for (const auto& [k, v] : req.headers) r.headers[k] = v;
    return r;
  }

  Reply exchange(const Recorded& r) {
    std::unique_lock lock(mutex);
    // The wait gives up the mutex, so other requests and release_exchanges() can still take it.
    // After 30 seconds the exchange goes ahead even if the hold is still set.
    released_cv.wait_for(lock, std::chrono::seconds(30), [&] { return !hold; });
    // A malformed body yields a discarded value instead of an exception, so the token stays empty
    // and is looked up like any other.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    std::string token;
    if (body.is_object() && body.contains("variables") && body["variables"].contains("token")) {
      token = body["variables"]["token"].get<std::string>();
    }
    // Checked before the known tokens, so a token added again after its revocation is still
    // refused as revoked. Both refusals use status 200 and report the failure in the errors array.
    if (revoked.contains(token)) {
      return {200, R"({"data":null,"errors":[{"message":"refresh token revoked"}]})"};
    }
    if (!refresh_tokens.contains(token)) {
      return {200, R"({"data":null,"errors":[{"message":"Refresh Token is INVALID"}]})"};
    }
    // Counts successful exchanges only. With rotation on, a first exchange of "r1" returns
    // "access-1" and "refresh-rotated-1", and a second use of "r1" is then invalid. With rotation
    // off, "r1" itself comes back and stays usable.
    ++issued;
    std::string access = "access-" + std::to_string(issued);
    std::string next = token;
    if (rotate) {
      next = "refresh-rotated-" + std::to_string(issued);
      refresh_tokens.erase(token);
      refresh_tokens.insert(next);
    }
    access_tokens.insert(access);
    last_access = access;
    nlohmann::json user = {{"id", user_id}, {"lastName", nullptr}};
    // An unset first name leaves the key out altogether, while lastName is present as null.
    if (first_name) user["firstName"] = *first_name;
    nlohmann::json reply = {{"data",
                             {{"refreshToken",
                               {{"accessToken", access},
                                {"refreshToken", next},
                                {"expiresIn", expires_in},
                                {"user", user}}}}}};
    return {200, reply.dump()};
  }

  // Takes the mutex itself, so the caller must not hold it.
  bool authorised(const Recorded& r) {
    std::lock_guard lock(mutex);
    auto it = r.headers.find("Authorization");
    if (always_reject || it == r.headers.end() || !it->second.starts_with("Bearer ")) return false;
    // Seven is the length of "Bearer ", so "Bearer access-2" is looked up as "access-2".
    return access_tokens.contains(it->second.substr(7));
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Recorded r = record(req);
    Handler handler;
    {
      // Logging before answering makes a held exchange visible to count() while it waits. The
      // handler is copied out and run without the lock, so it may call FakeBackend methods that
      // lock the same mutex.
      std::lock_guard lock(mutex);
      log.push_back(r);
      auto it = routes.find({r.method, r.path});
      if (it != routes.end()) handler = it->second;
    }
    Reply reply;
    // Added routes come first and skip the bearer check. A POST to /query counts as an exchange
    // only without an Authorization header; with one it is a protected call.
    if (handler) {
      reply = handler(r);
    } else if (r.method == "POST" && r.path == "/query" &&
               r.headers.find("Authorization") == r.headers.end()) {
      reply = exchange(r);
    } else if (!authorised(r)) {
      reply = {401, R"({"error":"unauthorized"})"};
    } else if (r.method == "GET" && r.path == "/api/v1/account") {
      std::lock_guard lock(mutex);
      reply = account;
    } else {
      reply = {200, R"({"ok":true})"};
    }
    res.status = reply.status;
    if (!reply.body.empty() || reply.status != 204) res.set_content(reply.body, reply.content_type);
  }
};

FakeBackend::FakeBackend() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle(req, res);
  };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  // Binding comes first so the port is known, and the wait below lets a test connect as soon as
  // the constructor returns.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::yield();
}

FakeBackend::~FakeBackend() {
  // Held exchanges must be let go first, or their worker threads could keep the join waiting until
  // the 30-second deadline.
  release_exchanges();
  impl_->server.stop();
  impl_->thread.join();
}

std::string FakeBackend::origin() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeBackend::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{method, path}] = std::move(handler);
}

void FakeBackend::add_refresh_token(const std::string& token) {
  std::lock_guard lock(impl_->mutex);
  impl_->refresh_tokens.insert(token);
}

void FakeBackend::revoke_refresh_token(const std::string& token) {
  std::lock_guard lock(impl_->mutex);
  impl_->refresh_tokens.erase(token);
  impl_->revoked.insert(token);
}

void FakeBackend::set_expires_in(std::uint32_t seconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->expires_in = seconds;
}

void FakeBackend::set_rotate(bool rotate) {
  std::lock_guard lock(impl_->mutex);
  impl_->rotate = rotate;
}

void FakeBackend::set_user(const std::string& id, std::optional<std::string> first_name) {
  std::lock_guard lock(impl_->mutex);
  impl_->user_id = id;
  impl_->first_name = std::move(first_name);
}

// Refresh tokens are left alone, so a client can recover through a new exchange.
void FakeBackend::reject_access_tokens() {
  std::lock_guard lock(impl_->mutex);
  impl_->access_tokens.clear();
}

// Issued tokens stay in the set, so switching this off makes them valid again.
void FakeBackend::set_always_reject(bool reject) {
  std::lock_guard lock(impl_->mutex);
  impl_->always_reject = reject;
}

void FakeBackend::hold_exchanges() {
  std::lock_guard lock(impl_->mutex);
  impl_->hold = true;
}

void FakeBackend::release_exchanges() {
  {
    // The flag changes under the mutex, so a waiter cannot miss it between testing the predicate
    // and going to sleep.
    std::lock_guard lock(impl_->mutex);
    impl_->hold = false;
  }
  impl_->released_cv.notify_all();
}

void FakeBackend::set_account_reply(Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->account = std::move(reply);
}

// Matches the path under any method and returns copies in the order the requests arrived.
std::vector<Recorded> FakeBackend::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Recorded> out;
  for (const auto& r : impl_->log) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t FakeBackend::count(const std::string& path) const {
  return requests(path).size();
}

std::string FakeBackend::last_issued_access_token() const {
  std::lock_guard lock(impl_->mutex);
  // Still the last token issued even after reject_access_tokens() has made it useless.
  return impl_->last_access;
}

namespace {

int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back below. The caller owns
  // the returned descriptor.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 16);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

RawServer::RawServer(Mode mode) : mode_(mode) {
  listen_fd_ = listen_loopback(port_);
  thread_ = std::thread([this] { loop(); });
}

RawServer::~RawServer() {
  // The loop thread must have ended before the descriptors are closed, since it polls listen_fd_
  // and appends to held_ without a lock.
  stop_ = true;
  thread_.join();
  for (int fd : held_) ::close(fd);
  ::close(listen_fd_);
}

std::string RawServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void RawServer::loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms timeout brings the loop back to check stop_ when nobody connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    if (mode_ == Mode::NeverAnswer) {
      // Kept open until the destructor, so the client sees neither a reply nor a close.
      held_.push_back(fd);
      continue;
    }
    std::string got;
    char buf[4096];
    // Searches all bytes so far, so a blank line split across two reads is still found. Only the
    // end of the headers is awaited, not a body; five seconds of silence or a closed peer also
    // ends the wait.
    while (got.find("\r\n\r\n") == std::string::npos) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 5000) <= 0) break;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
}

// Binding first finds a port that was free, and closing the socket leaves it without a listener.
std::string refused_origin() {
  int port = 0;
  int fd = listen_loopback(port);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace kelmora::testing
