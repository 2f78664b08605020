// The HTTP client against a loopback server: what reaches the server of the headers it
// is given.

#include "kelmora/api/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "kelmora_common/testing/log_capture.hpp"

namespace kelmora::api::http {
namespace {

// Gives each test its own server with two routes: /echo stores the headers it received, and /to
// redirects to the address in its url parameter. Handlers run on server threads, so seen_ is read
// and written under the mutex.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Each call overwrites the last, so seen() describes the latest request to reach /echo.
      seen_ = req.headers;
      res.set_content("ok", "text/plain");
    });
    server_.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("url"), 302);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  httplib::Headers seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  httplib::Headers seen_;
};

TEST_F(HttpTest, AHeaderWithALineBreakIsDroppedAndLoggedWithoutItsValue) {
  kelmora_common::testing::LogCapture logs;
  Request request;
  request.url = url("/echo");
  // Three headers are broken in different ways: a line break followed by what would read as
  // another header, a trailing newline, and a break inside the name. The fourth is well formed and
  // shows that the request still goes out with the rest.
  request.headers = {{"X-Custom-Base-Url", "https://llm.example/v1\r\nX-Injected: yes"},
                     {"X-User-Api-Key", "sk-secret\n"},
                     {"X-Bad\r\nName", "v"},
                     {"X-Fallback-Allowed", "true"}};
  auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  const auto headers = seen();
  EXPECT_EQ(headers.count("X-Injected"), 0u);
  EXPECT_EQ(headers.count("X-Custom-Base-Url"), 0u);
  EXPECT_EQ(headers.count("X-User-Api-Key"), 0u);
  // A name written out raw would be cut at its line break and arrive as X-Bad.
  EXPECT_EQ(headers.count("X-Bad"), 0u);
  ASSERT_EQ(headers.count("X-Fallback-Allowed"), 1u);
  EXPECT_EQ(headers.find("X-Fallback-Allowed")->second, "true");
  EXPECT_EQ(logs.count("dropped the header X-Custom-Base-Url", "WARN"), 1);
  EXPECT_EQ(logs.count("dropped the header X-User-Api-Key", "WARN"), 1);
  EXPECT_EQ(logs.count("dropped the header with a broken name", "WARN"), 1);
  // The warnings may name the header, but no part of either value may reach the log.
  EXPECT_FALSE(logs.contains("sk-secret"));
  EXPECT_FALSE(logs.contains("llm.example"));
}

TEST_F(HttpTest, CredentialsFollowARedirectOnlyWithinTheirOrigin) {
  struct RedirectCase {
    std::string target;
    bool keeps_credentials;
  };
  const RedirectCase cases[] = {
      {url("/echo"), true},
      // The same server under another name is another origin to the client.
      {"http://localhost:" + std::to_string(port_) + "/echo", false},
  };
  for (const RedirectCase& c : cases) {
    Request request;
    // The target goes into the query unescaped, which works because it contains no "&" that would
    // end the parameter early.
    request.url = url("/to?url=" + c.target);
    request.carries_credentials = true;
    request.headers = {{"Authorization", "Bearer tok-1"},
                       {"X-User-Api-Key", "sk-user"},
                       {"Cookie", "session=s1"},
                       {"Content-Type", "application/json"}};
    auto response = send(request);
    ASSERT_TRUE(response) << response.error().message;
    // /to itself answers 302, so a 200 shows that the redirect was followed and that seen() holds
    // the headers of the second request.
    EXPECT_EQ(response->status, 200) << c.target;
    const auto headers = seen();
    for (const char* name : {"Authorization", "X-User-Api-Key", "Cookie"}) {
      EXPECT_EQ(headers.count(name), c.keeps_credentials ? 1u : 0u) << name << " to " << c.target;
    }
    // Not a credential, so it must arrive in both cases; this also shows that a change of origin
    // does not strip every header.
    EXPECT_EQ(headers.count("Content-Type"), 1u) << c.target;
  }
}

}  // namespace
}  // namespace kelmora::api::http
