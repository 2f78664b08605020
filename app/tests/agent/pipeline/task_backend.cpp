/*
 * Runs a real HTTP server on a loopback port and answers the agent's calls as a test has scripted
 * them. Each route first records the request, then answers from a replaceable function or, for the
 * stream, from a queue of prepared connections. One mutex and one condition variable link the
 * routes: a posted tool result wakes a stream that holds back a piece for it, and the destructor
 * uses the same pair to free such a stream before joining the server thread. The rest builds a
 * client and services pointed at that server.
 */
#include "task_backend.hpp"

#include <chrono>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "kelmora_common/clock.hpp"

namespace kelmora::agent::pipeline::testing {

namespace {

constexpr auto kGenerous = std::chrono::seconds(20);

// Waits are recorded and skipped, so back-off needs no real time in tests.
class SkippingClock final : public kelmora_common::Clock {
 public:
  explicit SkippingClock(std::shared_ptr<std::vector<std::chrono::milliseconds>> waits)
      : waits_(std::move(waits)) {}
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_until(Instant deadline) override {
    std::lock_guard lock(mutex_);
    // Some time passes between the caller working out the deadline and this line, so a 1000 ms
    // wait may arrive as 999.98 ms; a truncating cast would record 999.
    waits_->push_back(std::chrono::round<std::chrono::milliseconds>(deadline - now()));
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits_;
};

}  // namespace

struct TaskBackend::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards requests, connections, posted_calls and stopping, but not the three handler functions
  // below.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Request> requests;
  std::deque<Connection> connections;
  std::vector<std::string> posted_calls;
  bool stopping = false;
  std::function<Reply(const Request&)> create = [](const Request&) { return created("task-1"); };
  std::function<Reply(const Request&)> compact = [](const Request&) { return Reply{500, "{}"}; };
  std::function<Reply(const Request&)> tool_result = [](const Request&) {
    return Reply{200, "{}"};
  };

  // Returns a copy so that the scripted handler runs without the mutex and may itself call
  // requests() without a deadlock.
  Request record(const httplib::Request& req) {
    Request r{req.path, req.body, {}};
    for (const auto& [k, v] : req.headers) r.headers[k] = v;
    std::lock_guard lock(mutex);
    requests.push_back(r);
    return r;
  }

  static void answer(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  }
};

TaskBackend::TaskBackend() : impl_(std::make_unique<Impl>()) {
  // The routes keep this plain pointer; it stays valid because the destructor joins the server
  // thread before Impl is freed.
  auto* impl = impl_.get();
  impl->server.Post("/api/v1/agent/tasks",
                    [impl](const httplib::Request& req, httplib::Response& res) {
                      auto r = impl->record(req);
                      Impl::answer(res, impl->create(r));
                    });
  impl->server.Post("/api/v1/agent/compact",
                    [impl](const httplib::Request& req, httplib::Response& res) {
                      auto r = impl->record(req);
                      Impl::answer(res, impl->compact(r));
                    });
  impl->server.Post(R"(/api/v1/agent/tasks/([^/]+)/tool_results)",
                    [impl](const httplib::Request& req, httplib::Response& res) {
                      auto r = impl->record(req);
                      // With exceptions off, a malformed body becomes a discarded value, which is
                      // not an object: the post is still answered but releases no piece.
                      auto call = nlohmann::json::parse(req.body, nullptr, false);
                      Impl::answer(res, impl->tool_result(r));
                      // The id is noted whatever status the reply carries, so a scripted 500
                      // releases the stream too.
                      std::lock_guard lock(impl->mutex);
                      if (call.is_object() && call.contains("call_id")) {
                        impl->posted_calls.push_back(call["call_id"].get<std::string>());
                      }
                      impl->changed.notify_all();
                    });
  impl->server.Get(R"(/api/v1/agent/tasks/([^/]+)/stream)",
                   [impl](const httplib::Request& req, httplib::Response& res) {
                     impl->record(req);
                     Connection connection;
                     {
                       std::lock_guard lock(impl->mutex);
                       // An empty queue leaves the default connection, status 200 without pieces,
                       // which gets an empty body.
                       if (!impl->connections.empty()) {
                         connection = std::move(impl->connections.front());
                         impl->connections.pop_front();
                       }
                     }
                     res.status = connection.status;
                     if (connection.status != 200 || connection.pieces.empty()) return;
                     // The provider runs after this handler has returned, once per piece, so it
                     // must own the pieces; next is the index of the piece due.
                     auto shared = std::make_shared<Connection>(std::move(connection));
                     res.set_chunked_content_provider(
                         "text/event-stream", [impl, shared, next = std::size_t{0}](
                                                  std::size_t, httplib::DataSink& sink) mutable {
                           // Returning false breaks off without the closing chunk, so the client
                           // sees a cut connection rather than a normal end.
                           if (next >= shared->pieces.size()) return false;  // drop
                           const std::string wait = next < shared->wait_for_results.size()
                                                        ? shared->wait_for_results[next]
                                                        : std::string();
                           if (!wait.empty()) {
                             std::unique_lock lock(impl->mutex);
                             // All ids posted so far are scanned, so a result that arrived before
                             // this piece was due counts as well. The outcome is not looked at:
                             // after a timeout the piece is written all the same.
                             impl->changed.wait_for(lock, kGenerous, [&] {
                               if (impl->stopping) return true;
                               for (const auto& c : impl->posted_calls)
                                 if (c == wait) return true;
                               return false;
                             });
                           }
                           const std::string& piece = shared->pieces[next++];
                           return sink.write(piece.data(), piece.size());
                         });
                   });
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::yield();
}

TaskBackend::~TaskBackend() {
  {
    // Set under the mutex, the flag cannot slip in between a waiter's check and its sleep. Without
    // this wake-up, join() could last until kGenerous runs out.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;  // nothing waits past the end
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

std::string TaskBackend::origin() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// The assignment takes no lock, so set handlers between requests, not while one is being answered.
void TaskBackend::on_create(std::function<Reply(const Request&)> handler) {
  impl_->create = std::move(handler);
}
void TaskBackend::on_compact(std::function<Reply(const Request&)> handler) {
  impl_->compact = std::move(handler);
}
void TaskBackend::on_tool_result(std::function<Reply(const Request&)> handler) {
  impl_->tool_result = std::move(handler);
}

void TaskBackend::add_connection(Connection connection) {
  std::lock_guard lock(impl_->mutex);
  impl_->connections.push_back(std::move(connection));
}

// Matches by prefix, in order of arrival: "/api/v1/agent/tasks" also returns stream and
// tool-result requests, while a trailing slash leaves out the creations.
std::vector<Request> TaskBackend::requests(const std::string& path_prefix) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Request> out;
  for (const auto& r : impl_->requests) {
    if (r.path.starts_with(path_prefix)) out.push_back(r);
  }
  return out;
}

Reply created(const std::string& task_id) {
  return {200, nlohmann::json{{"status", "running"}, {"task_id", task_id}}.dump()};
}

std::string sse(unsigned id, const std::string& json) {
  return "id: " + std::to_string(id) + "\ndata: " + json + "\n\n";
}

std::shared_ptr<kelmora::api::ApiClient> signed_in_client(const std::string& origin) {
  kelmora::api::ApiClient::Options options;
  options.base_url = origin;
  options.exchange = [](std::string_view) -> std::expected<kelmora::api::Payload, std::string> {
    return kelmora::api::Payload{"access-1", "refresh-1", 3600, {"user-1", {}, {}, {}}};
  };
  auto client = std::make_shared<kelmora::api::ApiClient>(std::move(options));
  client->set_refresh_token("refresh-1");
  return client;
}

TestServices::TestServices(const TaskBackend& backend)
    : client(signed_in_client(backend.origin())),
      waits(std::make_shared<std::vector<std::chrono::milliseconds>>()) {
  auto s = std::make_shared<BackendServices>();
  s->client = client;
  // Reads the member at each call, so a test may change settings after construction. The captured
  // this means the object must not move while its services are in use.
  s->load_settings = [this] { return settings; };
  clock_holder = std::make_shared<SkippingClock>(waits);
  // A plain pointer; clock_holder is what keeps the clock alive.
  s->clock = clock_holder.get();
  s->stream_read_timeout = std::chrono::seconds(5);
  services = std::move(s);
}

}  // namespace kelmora::agent::pipeline::testing
