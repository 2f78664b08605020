#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A loopback stand-in for the hosted backend and web origin: the GraphQL token exchange,
// authenticated endpoints that check the bearer token, the desktop sign-in poll, and any
// route a test adds. Every request is recorded.
namespace kelmora::testing {

struct Recorded {
  std::string method;
  std::string path;
  std::string query_state;  // the "state" query parameter, if any
  std::string body;
  std::map<std::string, std::string> headers;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

using Handler = std::function<Reply(const Recorded&)>;

class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  std::string origin() const;

  // A route of its own; replaces the built-in one for the same method and path.
  void route(const std::string& method, const std::string& path, Handler handler);

  // Token service. A refresh token is accepted once added; an exchange answers a fresh
  // access token "access-N" (valid for the protected routes) and, when rotating, a new
  // refresh token "refresh-rotated-N" that replaces the old one.
  void add_refresh_token(const std::string& token);
  void revoke_refresh_token(const std::string& token);
  void set_expires_in(std::uint32_t seconds);
  void set_rotate(bool rotate);
  void set_user(const std::string& id, std::optional<std::string> first_name);
  // Access tokens issued so far stop being accepted (the next protected call gets 401).
  void reject_access_tokens();
  // Every exchange answers 401 / keeps answering 401 to protected routes.
  void set_always_reject(bool reject);
  // Exchanges wait until release_exchanges (or a generous deadline).
  void hold_exchanges();
  void release_exchanges();

  // The reply of GET /api/v1/account when the bearer token is valid.
  void set_account_reply(Reply reply);

  std::vector<Recorded> requests(const std::string& path) const;
  std::size_t count(const std::string& path) const;
  std::string last_issued_access_token() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A bare TCP listener for failures HTTP servers do not make: a connection dropped after
// the request arrived, or a reply that never comes.
class RawServer {
 public:
  enum class Mode { DropAfterRequest, NeverAnswer };
  explicit RawServer(Mode mode);
  ~RawServer();
  std::string origin() const;
  int connections() const { return connections_.load(); }

 private:
  void loop();
  Mode mode_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::thread thread_;
};

// An origin on which nothing listens: connecting fails before anything is sent.
std::string refused_origin();

}  // namespace kelmora::testing
