/*
 * Connects the controller's AgentServices interface to the real backend client, the local tools,
 * the settings and the system clock. Turns, tool results and tool calls are passed straight on,
 * while the two memory jobs each run on a detached thread with a ClientMemoryBackend of their own.
 * What those jobs return is not reported to the controller.
 */
#include <nlohmann/json.hpp>

#include "kelmora/agent/controller/services.hpp"
#include "kelmora/agent/memory/backend.hpp"
#include "kelmora/agent/memory/memory_sync.hpp"
#include "kelmora/agent/tools/services.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_common/thread.hpp"
#include "platform/command_sandbox.hpp"

namespace kelmora::agent::controller {

namespace {

// The memory endpoints through the signed-in backend client.
class ClientMemoryBackend final : public memory::MemoryBackend {
 public:
  explicit ClientMemoryBackend(pipeline::Services backend) : backend_(std::move(backend)) {}
  bool has_access_token() override { return backend_->api().access_token().has_value(); }
  kelmora_common::Result<std::string> post_json(std::string_view path, const std::string& body,
                                                std::chrono::seconds timeout) override {
    // The client takes a JSON value, not text, so the body is parsed first. A parse error and a
    // discarded value end in the same check, and then no request is sent.
    auto value = kelmora_common::parse_json_limited(body).value_or(
        nlohmann::json(nlohmann::json::value_t::discarded));
    if (value.is_discarded()) return kelmora_common::fail("memory request", "body is not JSON");
    auto reply =
        backend_->api().post_json("POST", path, value, static_cast<std::uint64_t>(timeout.count()));
    if (!reply) return kelmora_common::fail("memory request", reply.error().message());
    // The reply is written out again from its parsed form, so its spacing may differ from what the
    // server sent.
    return reply->dump();
  }

 private:
  pipeline::Services backend_;
};

// The tool runners call this from their own threads. Both members are set in the constructor and
// not reassigned afterwards.
class DefaultServices final : public AgentServices {
 public:
  DefaultServices(pipeline::Services backend, tools::ToolServices tools)
      : backend_(std::move(backend)), tools_(std::move(tools)) {}

  kelmora_common::Receiver<pipeline::PipelineMsg> start_turn(
      pipeline::TurnRequest request) override {
    return pipeline::start_turn(backend_, std::move(request));
  }
  std::expected<void, pipeline::PipelineError> post_tool_result(const std::string& task_id,
                                                                const std::string& call_id,
                                                                const std::string& output,
                                                                bool is_error) override {
    return pipeline::post_tool_result(*backend_, task_id, call_id, output, is_error);
  }
  // Runs the tool on the calling thread and blocks until it ends; time-outs are the runner's
  // concern.
  tools::ToolOutcome execute_tool(const std::string& name, const std::string& arguments,
                                  const tools::AgentSessionId& session) override {
    return tools::execute_local_tool(name, arguments, session, tools_);
  }
  // Read anew on each call, so changed settings count from the next question on.
  settings::AgentAutonomySettings autonomy() override {
    return settings::AppSettings::current()->agent;
  }
  // Having no sandbox at all counts as not confined.
  bool confines_commands() override { return tools_.sandbox && tools_.sandbox->available(); }
  void consolidate_memories(std::string model, std::filesystem::path project_dir) override {
    // The thread captures copies and not `this`, so it may outlive this object.
    kelmora_common::spawn_thread("agent-dream", [backend = backend_, model = std::move(model),
                                                 dir = std::move(project_dir)] {
      ClientMemoryBackend memory(backend);
      auto now = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
      // A system clock set before 1970 gives a negative count, which the cast would turn into a
      // huge time; it becomes 0 instead.
      memory::dream_consolidator::consolidate(memory, model, dir,
                                              now < 0 ? 0 : static_cast<std::uint64_t>(now));
    }).detach();
  }
  void extract_memories(std::string model, std::vector<pipeline::ChatMessage> history,
                        std::filesystem::path project_dir) override {
    // Only role and content are carried over. The history was passed by value, so its strings can
    // be moved out.
    std::vector<memory::HistoryMessage> messages;
    for (auto& m : history) messages.push_back({std::move(m.role), std::move(m.content)});
    kelmora_common::spawn_thread("agent-memories", [backend = backend_, model = std::move(model),
                                                    messages = std::move(messages),
                                                    dir = std::move(project_dir)] {
      ClientMemoryBackend memory(backend);
      memory::memory_extractor::extract_memories(memory, model, messages, dir);
    }).detach();
  }
  // The runners measure their deadlines on this clock, so another AgentServices can supply one
  // that is moved by hand.
  kelmora_common::Clock& clock() override { return kelmora_common::real_clock(); }

 private:
  pipeline::Services backend_;
  tools::ToolServices tools_;
};

}  // namespace

// Shared ownership lets detached runner threads hold the services until their last call has been
// posted.
std::shared_ptr<AgentServices> make_default_services(pipeline::Services backend,
                                                     tools::ToolServices tools) {
  return std::make_shared<DefaultServices>(std::move(backend), std::move(tools));
}

}  // namespace kelmora::agent::controller
