#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelmora/agent/pipeline/tasks.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "settings/app_settings.hpp"

// A loopback stand-in for the backend's task API, scripted per test: task creation,
// event streams with drops and resumes, tool-result posts and compaction.
namespace kelmora::agent::pipeline::testing {

struct Request {
  std::string path;
  std::string body;
  std::map<std::string, std::string> headers;
};

struct Reply {
  int status = 200;
  std::string body;
};

// One connection to a task's stream: a status, then pieces of body written in order.
// A piece that names a call id waits until that call's result has been posted. The
// connection drops after the last piece unless it ends the stream itself.
struct Connection {
  int status = 200;
  std::vector<std::string> pieces;
  std::vector<std::string> wait_for_results;  // per piece; empty entries don't wait
};

class TaskBackend {
 public:
  TaskBackend();
  ~TaskBackend();

  std::string origin() const;

  void on_create(std::function<Reply(const Request&)> handler);
  void on_compact(std::function<Reply(const Request&)> handler);
  void on_tool_result(std::function<Reply(const Request&)> handler);
  // Connections to the stream, answered in order; later ones close at once.
  void add_connection(Connection connection);

  std::vector<Request> requests(const std::string& path_prefix) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A reply of task creation.
Reply created(const std::string& task_id);

// "id: N\ndata: {json}\n" for one event.
std::string sse(unsigned id, const std::string& json);

// An ApiClient signed in against the backend, with a token exchange that never fails.
std::shared_ptr<kelmora::api::ApiClient> signed_in_client(const std::string& origin);

// Services over that client: the given settings, no catalogue, immediate back-off waits
// (their lengths are recorded).
struct TestServices {
  explicit TestServices(const TaskBackend& backend);
  // A sign-out never touches the stored credentials of the machine's user.
  kelmora_common::testing::TempHome home;
  std::shared_ptr<kelmora::api::ApiClient> client;
  settings::AppSettings settings;
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits;
  std::shared_ptr<kelmora_common::Clock> clock_holder;
  Services services;
};

}  // namespace kelmora::agent::pipeline::testing
