// The legacy HTTP+SSE transport against a scripted loopback server that can drop its
// event stream and hand out a new endpoint on the next one.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/testing/hooks.hpp"
#include "kelmora_common/strict_json.hpp"
#include "test_support.hpp"

namespace kelmora::agent::mcp {
namespace {

using nlohmann::json;

// Plays both halves of the legacy transport: a GET of /sse opens a numbered session and names its
// endpoint, and a POST to /messages is only acknowledged there, its reply being queued for that
// session's stream to write. The handlers and the test's thread share the session numbers, flags
// and queues under `mutex_`. The public strings are read without that lock, so a test sets them
// before it connects.
class LegacyServer {
 public:
  std::string endpoint_host;  // empty: the server's own origin
  std::string endpoint_tail;  // written after the endpoint, on the same data line
  std::string call_reply;     // sent as the data of tools/call's reply event when not empty
  std::string noise;          // sent as the data of a message event before each reply

  LegacyServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    // A refused POST is how a client learns that this address does not speak Streamable HTTP and
    // that it should open the event stream with a GET instead.
    server_.Post("/sse", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
    server_.Get("/sse", [this](const httplib::Request&, httplib::Response& res) {
      int session;
      {
        std::unique_lock lock(mutex_);
        if (hold_streams_) {
          // Only the destructor ends this wait. A held GET never becomes a session, so `sessions_`
          // keeps its value and no endpoint is handed out.
          changed_.wait(lock, [this] { return stopping_; });
          res.status = 500;
          return;
        }
        // Numbers start at 1, so the initial `drop_` of 0 matches no session. Raising the count
        // also retires the session before it: /messages takes posts for the newest one only.
        session = ++sessions_;
        queues_[session];
      }
      // With no host set this is a bare path such as "/messages?session=1", which the client has
      // to resolve against the address it connected to.
      std::string endpoint = (endpoint_host.empty() ? "" : endpoint_host) +
                             "/messages?session=" + std::to_string(session) + endpoint_tail;
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, session, endpoint, sent = false](size_t, httplib::DataSink& sink) mutable {
            // httplib calls the provider again and again for as long as it returns true. The first
            // call sends a comment line, which an event stream reader must skip, and the endpoint
            // event; the later ones deliver replies.
            if (!sent) {
              sent = true;
              std::string first = ": hello\n\nevent: endpoint\ndata: " + endpoint + "\n\n";
              return sink.write(first.data(), first.size());
            }
            std::unique_lock lock(mutex_);
            // There is no predicate because everything is looked at again below. A notification
            // that comes between two provider calls is missed, and the 200 ms limit then bounds
            // how long a queued reply or a drop goes unnoticed.
            changed_.wait_for(lock, std::chrono::milliseconds(200));
            // Returning false cuts the connection without a proper end of the body, which the
            // client sees as a lost stream. It comes before the queue is read, so a dropped
            // session's waiting replies are never written.
            if (drop_ == session || stopping_) return false;
            auto& queue = queues_[session];
            while (!queue.empty()) {
              std::string event = "event: message\ndata: " + queue.front() + "\n\n";
              queue.pop_front();
              if (!sink.write(event.data(), event.size())) return false;
            }
            return true;
          });
    });
    server_.Post("/messages", [this](const httplib::Request& req, httplib::Response& res) {
      int session = std::stoi(req.get_param_value("session"));
      std::lock_guard lock(mutex_);
      // After session 1 is dropped, a post to it gets 404 at first because `drop_` is 1, and still
      // does once session 2 is open because 1 is no longer the newest. A message sent to the old
      // endpoint can therefore never be answered.
      if (session != sessions_ || drop_ == session) {
        res.status = 404;
        return;
      }
      auto message = json::parse(req.body, nullptr, false);
      res.status = 202;
      // Notifications lack an id and the client's own answers lack a method, so neither gets a
      // reply. A body that is not JSON parses to a discarded value, which contains nothing and
      // leaves here too.
      if (!message.contains("id") || !message.contains("method")) return;
      std::string method = message["method"];
      json result;
      if (method == "initialize") {
        result = {{"protocolVersion", "2024-11-05"},
                  {"capabilities", {{"tools", json::object()}}},
                  {"serverInfo", {{"name", "legacy"}, {"version", "1"}}}};
      } else if (method == "tools/list") {
        result = {{"tools", {{{"name", "ping-back"}, {"inputSchema", {{"type", "object"}}}}}}};
      } else if (method == "tools/call") {
        // The text names the session the call was posted to, which lets a test tell which endpoint
        // the client used.
        result = {
            {"content", {{{"type", "text"}, {"text", "session " + std::to_string(session)}}}}};
      }
      // The noise goes ahead of the handshake's replies as well, so a client that stopped at it
      // would not even connect.
      if (!noise.empty()) queues_[session].push_back(noise);
      // `call_reply` goes out as it stands, without the request's id being filled in, so it can be
      // broken JSON.
      queues_[session].push_back(
          method == "tools/call" && !call_reply.empty()
              ? call_reply
              : json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump());
      changed_.notify_all();
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The flag must be set and the waiters woken before the server is stopped: a held GET waits for
  // nothing else, and the join would wait for its handler without end.
  ~LegacyServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }
  // Both changes are made under one lock, so a client that reconnects at once cannot open a new
  // session between the drop and the hold.
  void drop_current_stream(bool hold_the_next = false) {
    std::lock_guard lock(mutex_);
    drop_ = sessions_;
    hold_streams_ = hold_the_next;
    changed_.notify_all();
  }
  // Every GET of the stream from now on is taken and never answered.
  void hold_streams() {
    std::lock_guard lock(mutex_);
    hold_streams_ = true;
  }
  const std::string& base() const { return base_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int sessions_ = 0;
  // The session whose stream is to be cut and whose posts are refused; 0 means none.
  int drop_ = 0;
  bool stopping_ = false;
  bool hold_streams_ = false;
  std::map<int, std::deque<std::string>> queues_;
};

// Waits for the connection attempt to end, not for it to succeed: the result is ignored, so tests
// of refused servers use this too and check the log or the connected servers themselves. The entry
// is always named "old", hence the tools' "mcp__old__" prefix.
void connect(const std::string& url) {
  ASSERT_TRUE(save_mcp_servers_file({testing::url_entry("old", url)}).has_value());
  std::promise<void> done;
  reinit_server("old", [&done](const McpReconnectResult&) { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(McpLegacySse, MessagesSentWhileTheStreamReconnectsGoToTheNewEndpoint) {
  testing::McpEnvironment env;
  testing::LogCapture log;
  LegacyServer server;
  connect(server.base() + "/sse");
  EXPECT_EQ(call_mcp_tool("mcp__old__ping_back", ""), (McpCallResult{"session 1", false}));

  // The call follows without waiting for the reconnect. Session 1 can no longer answer, so the
  // reply "session 2" shows that the message went to the endpoint of the new stream.
  server.drop_current_stream();
  EXPECT_EQ(call_mcp_tool("mcp__old__ping_back", ""), (McpCallResult{"session 2", false}));
  EXPECT_TRUE(
      log.contains("[mcp sse] reconnected, endpoint: " + server.base() + "/messages?session=2"));
}

// The stream itself has no time limit, but its head has: a server that takes the GET and
// never answers fails the connect, and each reconnect attempt, within the request limit.
TEST(McpLegacySse, AStreamWhoseHeadNeverComesFailsWithinTheRequestLimit) {
  testing::McpEnvironment env;
  testing::LogCapture log;
  auto t = mcp_timeouts();
  t.http_request = std::chrono::milliseconds(300);
  set_mcp_timeouts(t);
  const std::string timed_out = "http request: timed out waiting for the response head";
  {
    LegacyServer server;
    // Set before the connect, so that the very first GET is the one left without a response head.
    server.hold_streams();
    connect(server.base() + "/sse");
    EXPECT_TRUE(
        log.contains("[mcp] reconnect 'old' failed: legacy SSE connect to 'old' failed: "
                     "SSE connect: " +
                     timed_out))
        << log.all();
  }
  LegacyServer server;
  connect(server.base() + "/sse");
  ASSERT_EQ(testing::connected_servers(), std::vector<std::string>{"old"});
  // This time the connect has succeeded and only the GETs after the drop are held, so each
  // reconnect attempt has to run into the 300 ms limit by itself.
  server.drop_current_stream(true);
  EXPECT_TRUE(log.wait_for("[mcp sse] SSE stream lost after 5 reconnect attempts")) << log.all();
  EXPECT_EQ(log.count("[mcp sse] reconnect attempt 5 failed: " + timed_out), 1) << log.all();
}

TEST(McpLegacySse, AnEndpointOnAnotherOriginIsRefused) {
  testing::McpEnvironment env;
  testing::LogCapture log;
  LegacyServer server;
  // This makes the endpoint event carry an absolute address whose host and port both differ from
  // the server's own.
  server.endpoint_host = "http://127.0.0.2:1";
  connect(server.base() + "/sse");
  EXPECT_TRUE(
      log.contains("legacy SSE connect to 'old' failed: SSE endpoint event error: endpoint "
                   "http://127.0.0.2:1/messages?session=1 is not on the server's origin"));
  EXPECT_TRUE(testing::connected_servers().empty());
}

TEST(McpLegacySse, WhiteSpaceAroundTheEndpointIsAnyUnicodeWhiteSpace) {
  testing::McpEnvironment env;
  testing::LogCapture log;
  LegacyServer server;
  server.endpoint_host = "\u3000";  // an ideographic space before the path
  server.endpoint_tail = "\u00A0";  // a no-break space after it
  connect(server.base() + "/sse");
  const std::string line = "[mcp sse] endpoint: " + server.base() + "/messages?session=1";
  const auto records = log.records();
  // The record must end with the address: a plain search would also match if the no-break space
  // were still attached to it.
  EXPECT_TRUE(std::ranges::any_of(records, [&](const std::string& r) { return r.ends_with(line); }))
      << log.all();
  EXPECT_EQ(call_mcp_tool("mcp__old__ping_back", ""), (McpCallResult{"session 1", false}));
}

// Replies share the legacy stream, so one that cannot be read ends the session at once
// with why; the waiting call fails with that, not with its time-out.
TEST(McpLegacySse, AReplyThatCannotBeReadFailsTheWaitingCallAtOnce) {
  testing::McpEnvironment env;
  LegacyServer server;
  // The JSON breaks off after "content":, yet the event around it is complete, so it is the
  // message that fails to parse and not the stream.
  server.call_reply = "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":";
  connect(server.base() + "/sse");
  ASSERT_EQ(testing::connected_servers(), std::vector<std::string>{"old"});
  auto call = call_mcp_tool("mcp__old__ping_back", "");
  EXPECT_TRUE(call.is_error);
  EXPECT_TRUE(
      call.text.starts_with("MCP tool error: connection closed: server 'old' sent a "
                            "message that cannot be read: "))
      << call.text;
}

TEST(McpLegacySse, AMessageEventThatIsNotJsonIsSkippedWithTheReadersReason) {
  testing::McpEnvironment env;
  testing::LogCapture log;
  LegacyServer server;
  // Unlike the cut-off reply in the test before, this text costs only its own event: the session
  // goes on and the real reply behind it is still delivered.
  server.noise = "hello there";
  connect(server.base() + "/sse");
  EXPECT_EQ(call_mcp_tool("mcp__old__ping_back", ""), (McpCallResult{"session 1", false}));
  // The expected reason is taken from the parser itself, so the test checks that it is passed on
  // without fixing its wording.
  const auto reason = kelmora_common::parse_json_limited("hello there");
  ASSERT_FALSE(reason.has_value());
  EXPECT_TRUE(
      log.contains("[mcp sse] JSON parse error: " + reason.error().message() + ": hello there"))
      << log.all();
}

// A Streamable HTTP server whose answers to tools/call are broken in the way `mode` says.
class StreamableServer {
 public:
  explicit StreamableServer(std::string mode) : mode_(std::move(mode)) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      auto message = json::parse(req.body, nullptr, false);
      if (!message.is_object() || !message.contains("id")) {
        res.status = 202;
        return;
      }
      const std::string method = message.value("method", "");
      json result;
      if (method == "initialize") {
        result = {{"protocolVersion", "2025-11-25"},
                  {"capabilities", {{"tools", json::object()}}},
                  {"serverInfo", {{"name", "broken"}, {"version", "1"}}}};
      } else if (method == "tools/list") {
        result = {{"tools", {{{"name", "probe"}, {"inputSchema", {{"type", "object"}}}}}}};
      } else if (method == "tools/call") {
        const std::string id = message["id"].dump();
        if (mode_ == "cut-json") {
          res.set_content("{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":{",
                          "application/json");
        } else if (mode_ == "deep-json") {
          res.set_content(std::string(100'000, '[') + std::string(100'000, ']'),
                          "application/json");
        } else if (mode_ == "empty-json") {
          res.set_content("", "application/json");
        } else {
          // Any other mode, here "cut-event", ends up in this branch. The blank line completes the
          // event, while the JSON inside stops in the middle of a key.
          res.set_content("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"res\n\n",
                          "text/event-stream");
        }
        return;
      }
      // The handshake and the tool list are answered properly in every mode, so the client
      // connects and only its tool calls meet a broken reply.
      res.set_content(json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump(),
                      "application/json");
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StreamableServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

 private:
  std::string mode_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// The response to a request's POST carries its reply: one that cannot be read fails that
// call at once with why (not at its time-out), and the session goes on.
TEST(McpHttpServers, AReplyThatCannotBeReadFailsItsCallAtOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"cut-json", "parse JSON"},
      {"deep-json", "nested deeper than 256 levels"},
      {"empty-json", "the response is empty"},
      {"cut-event", "parse JSON"},
  };
  for (const auto& [mode, cause] : cases) {
    SCOPED_TRACE(mode);
    testing::McpEnvironment env;
    StreamableServer server(mode);
    connect(server.url());
    ASSERT_EQ(testing::connected_servers(), std::vector<std::string>{"old"});
    // The second round shows that the session outlived the first failure: a closed connection
    // would give a different message from the one expected here.
    for (int i = 0; i < 2; ++i) {
      auto call = call_mcp_tool("mcp__old__probe", "{}");
      EXPECT_TRUE(call.is_error);
      EXPECT_TRUE(call.text.starts_with("MCP tool error: the server's reply cannot be read: "))
          << call.text;
      EXPECT_NE(call.text.find(cause), std::string::npos) << call.text;
    }
  }
}

TEST(McpHttpServers, AServerThatNeverAnswersTimesOutItsProbeAndHandshake) {
  testing::McpEnvironment env;
  testing::LogCapture log;
  auto t = mcp_timeouts();
  t.probe = std::chrono::milliseconds(300);
  t.handshake = std::chrono::milliseconds(300);
  set_mcp_timeouts(t);
  std::mutex mutex;
  std::condition_variable release;
  bool done = false;
  httplib::Server server;
  server.Post("/mcp", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    // Holds every POST, the probe's as well as the handshake's, until the test is over, so the
    // client can only get on by its own two limits.
    release.wait(lock, [&] { return done; });
    res.status = 500;
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });

  connect("http://127.0.0.1:" + std::to_string(port) + "/mcp");
  // A failed probe is only a warning. The client goes on to the Streamable HTTP handshake, and it
  // is that one's time-out which fails the connection, so both lines must be there.
  EXPECT_TRUE(
      log.contains("[mcp] 'old' probe failed (MCP endpoint probe failed), trying Streamable HTTP"));
  EXPECT_TRUE(
      log.contains("[mcp] reconnect 'old' failed: connection to 'old' failed: request timed out"));

  // The client is shut down first, while its requests are still held. Then the handlers are
  // released, since stopping and joining the server needs them to return, and they use this
  // function's locals by reference, so the join must come before those go away.
  shutdown_mcp();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  release.notify_all();
  server.stop();
  thread.join();
}

// Without libcurl no request can be made at all: the probe's warning says so instead of
// calling it a failed probe. The death test's child is started afresh, with a libcurl that
// cannot be loaded first on its library path.
TEST(McpHttpServersDeathTest, AProbeThatCannotBeMadeSaysWhy) {
  // The "threadsafe" style runs the test program anew for the child. That matters because the
  // dynamic loader reads LD_LIBRARY_PATH when a process starts; a merely forked child would keep
  // the parent's search path.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::McpEnvironment env;
  const auto hidden = env.home.root() / "no-libcurl";
  std::filesystem::create_directories(hidden);
  // A file with the library's name that holds just a line end: the loader finds it but cannot load
  // it as a library.
  std::ofstream(hidden / "libcurl.so.4").put('\n');
  ::setenv("LD_LIBRARY_PATH", hidden.c_str(), 1);
  // The child reports through its exit code, 0 only if the warning was logged, and leaves by _Exit
  // so that no destructors or exit handlers run. Nothing has to listen on port 1, as no request
  // gets that far.
  EXPECT_EXIT(
      {
        testing::LogCapture log;
        connect("http://127.0.0.1:1/mcp");
        const bool told = log.contains(
            "[mcp] 'old' probe failed (http client: cannot create a transfer: libcurl could not "
            "be loaded), trying Streamable HTTP");
        std::_Exit(told ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("LD_LIBRARY_PATH");
}

}  // namespace
}  // namespace kelmora::agent::mcp
