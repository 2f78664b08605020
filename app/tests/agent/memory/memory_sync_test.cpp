/*
 * Tests the two exchanges with the backend: extraction, which turns a conversation into saved
 * memories, and consolidation, which swaps the stored set for a merged one. Calls go through
 * HttpBackend over real HTTP to a FakeBackend running on its own thread, so request bodies, status
 * codes and reply parsing are all exercised. A test sets the reply, makes the call, then inspects
 * the recorded requests, the memory folder and the consolidation state. That state holds the time
 * of the last run and the sessions counted since, and together they decide whether a request is
 * sent at all.
 */
#include "kelmora/agent/memory/memory_sync.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "kelmora/agent/memory/memory_store.hpp"
#include "kelmora/agent/memory/project_key.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace mem = kelmora::agent::memory;
namespace ms = kelmora::agent::memory::memory_store;
namespace dc = kelmora::agent::memory::dream_consolidator;

// The backend's agent endpoints on loopback: records each request body and answers
// with the reply the test sets.
class FakeBackend {
 public:
  FakeBackend() {
    for (const char* path : {"/api/v1/agent/extract", "/api/v1/agent/consolidate"}) {
      server_.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
        // Handlers run on the server's threads, and two requests can overlap in the concurrency
        // test, so the shared vector needs the lock.
        std::lock_guard lock(mutex_);
        requests.emplace_back(req.path, req.body);
        res.status = status;
        const auto special = replies.find(req.path);
        res.set_content(special == replies.end() ? reply : special->second, "application/json");
      });
    }
    // Binding happens before the thread starts, so `port` is already set when the constructor
    // returns and a client can be built from it.
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeBackend() {
    // stop() is what makes listen_after_bind() return; joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> requests;
  std::string reply = R"({"memories":[]})";
  std::map<std::string, std::string> replies;  // by path, over `reply`
  int status = 200;
  int port = 0;

 private:
  httplib::Server server_;
  std::thread thread_;
};

// Carries the calls under test to the loopback server. A transport error and any status other than
// 200 both come back as a failed Result, so callers see one kind of failure.
class HttpBackend : public mem::MemoryBackend {
 public:
  explicit HttpBackend(int port) : port_(port) {}
  bool signed_in = true;
  bool has_access_token() override { return signed_in; }
  kelmora_common::Result<std::string> post_json(std::string_view path, const std::string& body,
                                                std::chrono::seconds timeout) override {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(timeout);
    auto res = client.Post(std::string(path), body, "application/json");
    if (!res) return kelmora_common::fail("post", httplib::to_string(res.error()));
    if (res->status != 200) return kelmora_common::fail("post", std::to_string(res->status));
    return res->body;
  }

 private:
  int port_;
};

// Builds one reply entry. The unusual type lets a test show that the value is stored as received.
std::string item(std::string_view name, std::string_view body) {
  return nlohmann::json{{"name", name}, {"description", "d"}, {"type", "odd-type"}, {"body", body}}
      .dump();
}

TEST(MemoryExtractionTest, SendsTheConversationAndSavesTheReply) {
  kelmora_common::testing::TempHome home;
  FakeBackend fake;
  HttpBackend backend(fake.port);
  const fs::path project = home.home() / "proj";
  // Both names have the slug Use-pnpm, so two saves succeed but one file remains, holding the
  // later body.
  fake.reply =
      "{\"memories\":[" + item("Use pnpm", "first") + "," + item("Use/pnpm", "second") + "]}";
  kelmora_common::testing::LogCapture logs;
  mem::memory_extractor::extract_memories(backend, "m1", {{"user", "hi"}, {"assistant", "yo"}},
                                          project);
  ASSERT_EQ(fake.requests.size(), 1u);
  // nlohmann::json keeps object keys sorted, which is why "content" precedes "role" whatever order
  // the code set them in.
  EXPECT_EQ(fake.requests[0].second,
            R"({"messages":[{"content":"hi","role":"user"},{"content":"yo","role":"assistant"}],)"
            R"("model_name":"m1"})");
  EXPECT_TRUE(logs.contains("[memory-extract] saved 2/2 memories for \"" + project.string()));
  const auto listed = ms::list_memories(ms::memory_dir(project));
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().body, "second");
  EXPECT_EQ(listed->front().type, "odd-type");
}

TEST(MemoryExtractionTest, FailuresTouchNothing) {
  kelmora_common::testing::TempHome home;
  FakeBackend fake;
  HttpBackend backend(fake.port);
  const fs::path project = home.home() / "proj";
  backend.signed_in = false;
  mem::memory_extractor::extract_memories(backend, "m", {}, project);
  EXPECT_TRUE(fake.requests.empty());
  backend.signed_in = true;
  kelmora_common::testing::LogCapture logs;
  // The entry has no "body", which makes the whole reply a parse failure.
  fake.reply = R"({"memories":[{"name":"a","description":"d","type":"t"}]})";
  mem::memory_extractor::extract_memories(backend, "m", {}, project);
  EXPECT_TRUE(logs.contains("[memory-extract] parse response: "));
  fake.status = 500;
  mem::memory_extractor::extract_memories(backend, "m", {}, project);
  EXPECT_TRUE(logs.contains("[memory-extract] API call failed: "));
  // No value, rather than an empty list, shows that the failed calls did not even create the
  // folder.
  EXPECT_FALSE(ms::list_memories(ms::memory_dir(project)));
}

class ConsolidationTest : public ::testing::Test {
 protected:
  void seed(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(ms::save_memory(folder, "old" + std::to_string(i), "d", "user", "b"));
    }
  }
  // A missing folder counts as zero memories.
  std::size_t memory_count() {
    return ms::list_memories(folder).value_or(std::vector<mem::MemoryFile>{}).size();
  }

  kelmora_common::testing::TempHome home;
  FakeBackend fake;
  // Members are initialised in declaration order: `fake` must come before `backend`, which reads
  // its port, and `home` before `project` and `folder`.
  HttpBackend backend{fake.port};
  fs::path project = home.home() / "proj";
  fs::path folder = ms::memory_dir(project);
  // A fixed time in seconds, passed in explicitly so the elapsed time does not depend on the real
  // clock.
  std::uint64_t now = 1'000'000'000;
};

TEST_F(ConsolidationTest, CountsSessionsUntilTheThresholds) {
  seed(3);
  dc::consolidate(backend, "m", project, now);
  // With no state saved yet, counting starts from zero, and this first session makes it 1.
  EXPECT_EQ(dc::load_state(project), (mem::ConsolidationState{0, 1}));
  EXPECT_EQ(*kelmora_common::read_file(mem::project_data_dir(project) / "consolidation_state.json"),
            R"({"last_consolidated_at":0,"sessions_since_last":1})");
  // This call is the fifth session, enough in the replacement test below, but 23 hours since the
  // last run is still too short.
  dc::save_state({now - 23 * 3600, 4}, project);
  dc::consolidate(backend, "m", project, now);
  EXPECT_EQ(dc::load_state(project).sessions_since_last, 5u);
  // A clock set back before the last run counts as no time elapsed.
  dc::save_state({now + 10, 9}, project);
  dc::consolidate(backend, "m", project, now);
  EXPECT_TRUE(fake.requests.empty());
}

TEST_F(ConsolidationTest, TwoMemoriesAreNeverSent) {
  seed(2);
  // The session count and elapsed time are both ample here, so the two memories alone hold the
  // request back. The session is still counted, giving 11.
  dc::save_state({0, 10}, project);
  dc::consolidate(backend, "m", project, now);
  EXPECT_TRUE(fake.requests.empty());
  EXPECT_EQ(dc::load_state(project).sessions_since_last, 11u);
}

TEST_F(ConsolidationTest, ReplacesTheSetWithTheReply) {
  seed(3);
  dc::save_state({0, 4}, project);
  // The reply reuses old1 and adds fresh. old1 is overwritten, while old0 and old2 are missing
  // from the reply and get deleted.
  fake.reply = "{\"memories\":[" + item("old1", "merged") + "," + item("fresh", "new") + "]}";
  kelmora_common::testing::LogCapture logs;
  dc::consolidate(backend, "m", project, now);
  ASSERT_EQ(fake.requests.size(), 1u);
  const auto sent = nlohmann::json::parse(fake.requests[0].second);
  EXPECT_EQ(sent["memories"].size(), 3u);
  EXPECT_EQ(sent["memories"][0].begin().key(), "body");
  EXPECT_TRUE(logs.contains("[dream] consolidated 3 → 2 memories for \""));
  auto listed = *ms::list_memories(folder);
  // Sorted so the checks below do not rely on the order of the listing.
  std::sort(listed.begin(), listed.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "fresh");
  EXPECT_EQ(listed[1].body, "merged");
  // Success stores the current time and restarts the session count.
  EXPECT_EQ(dc::load_state(project), (mem::ConsolidationState{now, 0}));
  EXPECT_NE(kelmora_common::read_file(folder / "MEMORY.md")->find("fresh"), std::string::npos);
}

TEST_F(ConsolidationTest, EmptyOrBrokenRepliesLoseNothing) {
  seed(4);
  dc::save_state({0, 4}, project);
  fake.reply = R"({"memories":[]})";
  dc::consolidate(backend, "m", project, now);
  EXPECT_EQ(memory_count(), 4u);
  fake.reply = "not json";
  dc::consolidate(backend, "m", project, now);
  EXPECT_EQ(memory_count(), 4u);
  fake.status = 503;
  dc::consolidate(backend, "m", project, now);
  EXPECT_EQ(memory_count(), 4u);
  EXPECT_EQ(fake.requests.size(), 3u);
  // Each of the three attempts adds a session (4 to 7) and leaves the time at 0, so the thresholds
  // stay met and the next call tries again.
  EXPECT_EQ(dc::load_state(project), (mem::ConsolidationState{0, 7}));
}

TEST_F(ConsolidationTest, ConcurrentExtractionIsNeverLostUnseen) {
  seed(3);
  dc::save_state({0, 4}, project);
  // Replies are set per path because both calls share the server and may arrive in either order.
  fake.replies["/api/v1/agent/consolidate"] = "{\"memories\":[" + item("kept", "k") + "]}";
  fake.replies["/api/v1/agent/extract"] = "{\"memories\":[" + item("extracted", "e") + "]}";
  std::thread consolidation([&] { dc::consolidate(backend, "m", project, now); });
  std::thread extraction([&] {
    mem::memory_extractor::extract_memories(backend, "m", {{"user", "x"}}, project);
  });
  // Both joins come before the folder and `requests` are read, so neither call is still changing
  // them.
  consolidation.join();
  extraction.join();
  // Either the extraction came second and its memory is still there, or it came first
  // and the consolidation saw (and merged) it.
  const auto listed = *ms::list_memories(folder);
  const bool survived = std::any_of(listed.begin(), listed.end(),
                                    [](const auto& m) { return m.name == "extracted"; });
  std::string sent;
  for (const auto& [path, body] : fake.requests) {
    if (path == "/api/v1/agent/consolidate") sent = body;
  }
  // If extraction ran first, its memory may have been replaced by "kept", but then its name
  // appears in the body sent for consolidation. Losing it without that trace fails the test.
  EXPECT_TRUE(survived || sent.find("extracted") != std::string::npos);
}

}  // namespace
