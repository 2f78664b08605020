// HTTP servers that misbehave on purpose (cpp-httplib on loopback): bodies without end or
// past the message cap, an event stream without line ends, a reply trickled past its
// call's time-out, a notification flood. The client reads no more than a message may hold,
// stops reading when the call gives up, and says why.
#include <condition_variable>
#include <future>
#include <regex>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/testing/hooks.hpp"
#include "test_support.hpp"

namespace kelmora::agent::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr int kFloodSize = 20'000;

// A Streamable HTTP server whose answer to tools/call misbehaves as `mode` says. It records
// when the client stopped taking that answer.
class HostileHttpServer {
 public:
  explicit HostileHttpServer(std::string mode) : mode_(std::move(mode)) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      auto message = json::parse(req.body, nullptr, false);
      if (!message.is_object() || !message.contains("id")) {
        res.status = 202;
        return;
      }
      if (!message.contains("method")) {
        // Our answer to the server's ping: held until the test lets it go, so that the
        // client is busy while the flood comes.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 60s, [this] { return ping_answer_released_ || stopping_; });
        res.status = 202;
        return;
      }
      const std::string method = message["method"];
      if (method == "tools/call") {
        answer_call(message["id"], res);
        return;
      }
      json result;
      if (method == "initialize") {
        result = {{"protocolVersion", "2025-11-25"},
                  {"capabilities", {{"tools", json::object()}}},
                  {"serverInfo", {{"name", "hostile"}, {"version", "1"}}}};
      } else if (method == "tools/list") {
        result = {{"tools", {{{"name", "probe"}, {"inputSchema", {{"type", "object"}}}}}}};
      }
      res.set_content(json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump(),
                      "application/json");
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HostileHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

  void release_ping_answer() {
    {
      std::lock_guard lock(mutex_);
      ping_answer_released_ = true;
    }
    changed_.notify_all();
  }

  // Whether the client stopped taking the answer (its connection failed a write) within a
  // minute, and how many bytes it was sent until then.
  std::optional<std::size_t> wait_until_dropped() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 60s, [this] { return dropped_; })) return std::nullopt;
    return sent_;
  }

 private:
  // Writes `piece` again and again (with `pause` between) until `total` bytes are out, or
  // without end when `total` is 0; then ends the body with `tail`.
  void repeat(httplib::Response& res, const char* type, std::string piece, std::size_t total,
              std::chrono::milliseconds pause, std::string tail = "") {
    res.set_chunked_content_provider(
        type, [this, piece, total, pause, tail](size_t, httplib::DataSink& sink) {
          if (total == 0 || sent_bytes() < total) {
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
            if (!sink.write(piece.data(), piece.size())) {
              note_dropped();
              return false;
            }
            add_sent(piece.size());
            return true;
          }
          if (!tail.empty() && !sink.write(tail.data(), tail.size())) {
            note_dropped();
            return false;
          }
          sink.done();
          return true;
        });
  }

  void answer_call(const json& id, httplib::Response& res) {
    const std::string head = R"({"jsonrpc":"2.0","id":)" + id.dump() +
                             R"(,"result":{"content":[{"type":"text","text":")";
    if (mode_ == "endless-body") {
      repeat(res, "application/json", std::string(kMiB, ' '), 0, 0ms);
    } else if (mode_ == "huge-message") {
      res.set_content(head + std::string(20 * kMiB, 'x') + "\"}]}}", "application/json");
    } else if (mode_ == "event-without-line-end") {
      repeat(res, "text/event-stream", "data: " + std::string(kMiB, 'x'), 20 * kMiB, 0ms);
    } else if (mode_ == "trickle") {
      // Blanks before a JSON value are allowed: every byte is a valid start, none an end.
      repeat(res, "application/json", " ", 0, 20ms);
    } else if (mode_ == "flood") {
      auto events = std::make_shared<std::string>(
          "data: {\"jsonrpc\":\"2.0\",\"id\":\"ping-1\",\"method\":\"ping\"}\n\n");
      for (int i = 0; i < kFloodSize; ++i) {
        *events += R"(data: {"jsonrpc":"2.0","method":"notifications/message","params":{"n":)" +
                   std::to_string(i) + "}}\n\n";
      }
      *events += "data: " + head + "after the flood\"}]}}\n\n";
      res.set_chunked_content_provider("text/event-stream",
                                       [events](size_t, httplib::DataSink& sink) {
                                         if (!sink.write(events->data(), events->size()))
                                           return false;
                                         sink.done();
                                         return true;
                                       });
    }
  }

  std::size_t sent_bytes() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void add_sent(std::size_t n) {
    std::lock_guard lock(mutex_);
    sent_ += n;
  }
  void note_dropped() {
    {
      std::lock_guard lock(mutex_);
      dropped_ = true;
    }
    changed_.notify_all();
  }

  std::string mode_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t sent_ = 0;
  bool dropped_ = false;
  bool ping_answer_released_ = false;
  bool stopping_ = false;
};

void connect(const std::string& name, const std::string& url) {
  ASSERT_TRUE(save_mcp_servers_file({testing::url_entry(name, url)}).has_value());
  ASSERT_NO_FATAL_FAILURE(testing::reinit_and_wait(name));
  ASSERT_EQ(testing::connected_servers(), std::vector<std::string>{name});
}

// More than a message may hold ends the session with why, at once: every waiting call is
// told, and the server is not read further.
TEST(McpHostileHttpServers, AnAnswerPastTheMessageCapClosesTheServerWithWhy) {
  for (const char* mode : {"endless-body", "huge-message", "event-without-line-end"}) {
    SCOPED_TRACE(mode);
    testing::McpEnvironment env;
    testing::LogCapture log;
    HostileHttpServer server(mode);
    ASSERT_NO_FATAL_FAILURE(connect("wide", server.url()));
    const auto call = call_mcp_tool("mcp__wide__probe", "{}");
    EXPECT_EQ(call, (McpCallResult{"MCP tool error: connection closed: server 'wide' sent a "
                                   "message longer than 16 MiB",
                                   true}));
    EXPECT_TRUE(log.contains("[mcp] server 'wide' sent a message longer than 16 MiB"))
        << ::testing::PrintToString(log.records());
    EXPECT_TRUE(call_mcp_tool("mcp__wide__probe", "{}").is_error);
    if (std::string_view(mode) == "endless-body") {
      const auto sent = server.wait_until_dropped();
      ASSERT_TRUE(sent.has_value()) << "the client went on reading an endless body";
      // What was read is the cap and what the kernel's buffers held, not the stream.
      EXPECT_LT(*sent, 200 * kMiB);
    }
  }
}

TEST(McpHostileHttpServers, AReplyTrickledPastTheCallsTimeOutIsNoLongerRead) {
  testing::McpEnvironment env;
  auto t = mcp_timeouts();
  t.call = 1s;
  set_mcp_timeouts(t);
  HostileHttpServer server("trickle");
  ASSERT_NO_FATAL_FAILURE(connect("slow", server.url()));
  const auto call = call_mcp_tool("mcp__slow__probe", "{}");
  EXPECT_TRUE(call.is_error);
  EXPECT_NE(call.text.find("timed out"), std::string::npos) << call.text;
  EXPECT_TRUE(server.wait_until_dropped().has_value())
      << "the reply was still being read a minute after its call gave up";
}

// A flood of notifications while the client is busy answering the server's own ping: what
// cannot wait is dropped and counted, and the reply after the flood still arrives.
TEST(McpHostileHttpServers, ANotificationFloodIsDroppedWithALoggedCount) {
  testing::McpEnvironment env;
  testing::LogCapture log;
  HostileHttpServer server("flood");
  ASSERT_NO_FATAL_FAILURE(connect("loud", server.url()));
  auto call =
      std::async(std::launch::async, [] { return call_mcp_tool("mcp__loud__probe", "{}"); });
  // The first notification that finds the mailbox full is dropped and told at once; only
  // then is the client's answer to the ping taken, so the flood came while it was busy.
  const bool told =
      log.wait_for("[mcp] 'loud' sent notifications faster than they were read: dropped", 1, 60s);
  server.release_ping_answer();
  EXPECT_EQ(call.get(), (McpCallResult{"after the flood", false}));
  ASSERT_TRUE(told) << ::testing::PrintToString(log.records());
  // The connection's end reports what was not reported yet.
  shutdown_mcp();
  std::vector<std::string> counts;
  long dropped = 0;
  const std::regex counted(
      R"(\[mcp\] 'loud' sent notifications faster than they were read: dropped \d+ \((\d+) in all\))");
  for (const auto& line : log.records()) {
    std::smatch m;
    if (!std::regex_search(line, m, counted)) continue;
    dropped = std::max(dropped, std::stol(m[1]));
    counts.push_back(m[0]);
  }
  // Logged at most once a second while the flood lasts, so a flood does not flood the log.
  EXPECT_LE(counts.size(), 62u) << ::testing::PrintToString(counts);
  // How much of the flood arrives while the client is busy depends on the machine's speed
  // (the rest is read once the client is free again), but what found the mailbox full was
  // dropped and counted rather than kept.
  EXPECT_GT(dropped, 0) << ::testing::PrintToString(counts);
  EXPECT_LE(dropped, kFloodSize);
}

// The legacy transport's event stream: a line that never ends is refused at the cap.
TEST(McpHostileHttpServers, ALegacyEventStreamWithoutLineEndsIsRefusedAtTheCap) {
  testing::McpEnvironment env;
  testing::LogCapture log;
  httplib::Server server;
  server.Post("/sse", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
  server.Get("/sse", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [sent = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
          if (sent >= 20 * kMiB) {
            sink.done();
            return true;
          }
          const std::string piece(kMiB, 'x');
          sent += piece.size();
          return sink.write(piece.data(), piece.size());
        });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  ASSERT_TRUE(save_mcp_servers_file(
                  {testing::url_entry("old", "http://127.0.0.1:" + std::to_string(port) + "/sse")})
                  .has_value());
  testing::reinit_and_wait("old");
  EXPECT_TRUE(
      log.contains("legacy SSE connect to 'old' failed: SSE endpoint event error: SSE "
                   "read: a line longer than 16 MiB without a line end"))
      << ::testing::PrintToString(log.records());
  EXPECT_TRUE(testing::connected_servers().empty());
  shutdown_mcp();
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace kelmora::agent::mcp
