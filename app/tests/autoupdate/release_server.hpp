#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
}

namespace kelmora::autoupdate::testing {

// An Ed25519 key pair made for one test; its private half never leaves memory.
class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  std::string public_key() const;  // base64 of the raw key
  std::string sign(std::string_view data) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback HTTP server, or HTTPS with a self-signed certificate for 127.0.0.1
// (written to ca_file() so clients can trust it).
class ReleaseServer {
 public:
  enum class Body { Whole, Chunked, Truncated, Redirect };

  ReleaseServer(bool tls, const std::filesystem::path& dir);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string url(std::string_view path) const;
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // What GET `path` answers. Truncated claims twice the length it sends; Redirect
  // sends the client to the URL in `body`.
  void serve(const std::string& path, std::string body, Body how = Body::Whole);
  int hits(const std::string& path) const;
  // Blocks until `path` has been asked for `count` times (or 20 s pass).
  bool wait_for_hits(const std::string& path, int count) const;

 private:
  struct Route {
    std::string body;
    Body how;
  };
  std::unique_ptr<httplib::Server> server_;
  std::filesystem::path ca_file_;
  std::string base_;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable hit_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace kelmora::autoupdate::testing
