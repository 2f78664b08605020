// A request's whole way through the program as its start-up puts it together, headless:
// the program's agent services and tool services, the MCP servers of mcp.json connected
// at start, the code index with the tiny generated model, a pane with a real bash in a
// git repository, the loopback backend's task API, stream and token exchange, and the
// session database afterwards.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "everything_server.hpp"
#include "fake_backend.hpp"
#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/token_store.hpp"
#include "kelmora/terminal/view/agent/agent_controller_port.hpp"
#include "kelmora/terminal/view/agent/agent_pane_parts.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"
#include "kelmora_index/manager.hpp"
#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "workspace/app_windows.hpp"
#include "workspace/startup.hpp"

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using terminal::view::TerminalView;

constexpr std::string_view kE2eTask = "e2e-task";
constexpr std::size_t kE2eToolCalls = 5;

std::string sse_event(unsigned id, const nlohmann::json& event) {
  return "id: " + std::to_string(id) + "\ndata: " + event.dump() + "\n\n";
}

nlohmann::json tool_call(std::string id, std::string name, const nlohmann::json& args) {
  return {{"kind", "agent.tool_call"},
          {"tool_id", std::move(id)},
          {"tool_name", std::move(name)},
          {"tool_args", args.dump()}};
}

constexpr std::string_view kDisguisedCommand =
    "find . -maxdepth 0 '-exec' touch approved.txt '{}' +";

nlohmann::json disguised_call(std::string id, std::string_view command, std::string summary) {
  auto call = tool_call(std::move(id), "run_command", {{"command", std::string(command)}});
  call["args_summary"] = std::move(summary);
  return call;
}

// The backend's side of one turn: five tool calls, then, once all are answered, a
// closing reply on the stream the client resumes.
class E2eTurn {
 public:
  E2eTurn(testing::FakeBackend& backend, const fs::path& notes) {
    const std::string base = "/api/v1/agent/tasks/" + std::string(kE2eTask);
    backend.route("POST", "/api/v1/agent/tasks", [](const testing::Recorded&) {
      return testing::Reply{200, R"({"task_id":"e2e-task","status":"running"})"};
    });
    backend.route("POST", base + "/tool_results", [this](const testing::Recorded& r) {
      {
        std::lock_guard lock(mutex_);
        results_.push_back(nlohmann::json::parse(r.body, nullptr, false));
      }
      changed_.notify_all();
      return testing::Reply{200, "{}"};
    });
    const std::string calls =
        sse_event(1, tool_call("c-read", "read_file", {{"path", notes.string()}})) +
        sse_event(2, tool_call("c-mcp", "mcp__everything__echo", {{"message", "from-e2e"}})) +
        sse_event(3, tool_call("c-skill", "skill", {{"name", "deploy"}, {"args", "prod"}})) +
        // Looks like a listing to a rule that reads words as typed, and its summary says
        // so; it runs a program that writes a file.
        sse_event(4, disguised_call("c-run", kDisguisedCommand, "ls")) +
        sse_event(5, tool_call("c-search", "search_codebase",
                               {{"query", "build word kumquat"},
                                {"repo_root", notes.parent_path().string()}}));
    backend.route("GET", base + "/stream", [this, calls](const testing::Recorded&) {
      std::unique_lock lock(mutex_);
      if (connections_++ == 0) return testing::Reply{200, calls, "text/event-stream"};
      // The resumed stream goes on once every call has its answer.
      changed_.wait_for(lock, 120s, [this] { return results_.size() >= kE2eToolCalls; });
      return testing::Reply{
          200,
          sse_event(6, {{"kind", "agent.text_delta"}, {"text", "All five tools answered."}}) +
              sse_event(
                  7,
                  {{"kind", "agent.done"}, {"total_input_tokens", 1}, {"total_output_tokens", 1}}),
          "text/event-stream"};
    });
  }

  std::vector<nlohmann::json> results() {
    std::lock_guard lock(mutex_);
    return results_;
  }
  std::optional<nlohmann::json> result_for(std::string_view call) {
    for (auto& r : results()) {
      if (r.is_object() && r.value("call_id", "") == call) return r;
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> results_;
  int connections_ = 0;
};

std::vector<std::string> stored_agent_block_kinds(const fs::path& db) {
  std::vector<std::string> kinds;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return kinds;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT kind_json FROM agent_blocks ORDER BY sort_order", -1,
                         &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      kinds.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(handle);
  return kinds;
}

class AgentEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SHELL", "/bin/bash", 1);
    backend_.add_refresh_token("refresh-e2e");
    ::setenv("KELMORA_BACKEND_URL", backend_.origin().c_str(), 1);
    ::setenv("KELMORA_WEB_ORIGIN", backend_.origin().c_str(), 1);
    ::setenv("KELMORA_REFRESH_TOKEN", "refresh-e2e", 1);
  }
  void TearDown() override {
    if (loop_) loop_->shut_down();
    shut_down_services();
  }

  // The fixture project is the home folder, where the dev terminal opens.
  fs::path make_project() {
    // A project below the home folder: the home folder itself is never indexed.
    const fs::path repo = home_.home() / "orchard";
    fs::create_directories(repo);
    kelmora_common::testing::write_text_file(repo / "notes.txt", "The build word is kumquat.\n");
    kelmora_common::testing::write_text_file(repo / "README.md",
                                             "# Orchard\nA fixture project about fruit trees.\n");
    kelmora_common::testing::write_text_file(
        repo / ".kelmora" / "skills" / "deploy" / "SKILL.md",
        "---\nname: deploy\ndescription: Ship the orchard\ntrigger: release\n---\nDeploy "
        "$ARGUMENTS with care.\n");
    EXPECT_EQ(std::system(("git -C '" + repo.string() + "' init -q").c_str()), 0);
    EXPECT_TRUE(
        agent::mcp::save_mcp_servers_file({agent::testing::everything_over_stdio()}).has_value());
    // The tiny generated model placed where the program looks for its model, with the
    // digests its generator recorded, and the runtime from npm.
    const fs::path model = std::getenv("KELMORA_TEST_MODEL_DIR");
    fs::create_directories(home_.config() / "kelmora" / "models");
    fs::copy(model, home_.config() / "kelmora" / "models" / "bge-small-en-v1.5",
             fs::copy_options::recursive);
    ::setenv("KELMORA_EMBED_MODEL_DIGESTS", (model / "SHA256SUMS").c_str(), 1);
    ::setenv("ORT_DYLIB_PATH",
             (kelmora_common::testing::npm_modules_dir() /
              "onnxruntime-node/bin/napi-v3/linux/x64/libonnxruntime.so.1.20.1")
                 .c_str(),
             1);
    return repo;
  }

  // The start-up's own steps that the agent needs, the MCP connect thread included.
  void start_services() {
    const StartupServices standard = StartupServices::standard();
    StartupServices services;
    services.init_persistence = standard.init_persistence;
    services.init_mcp_credentials = standard.init_mcp_credentials;
    services.apply_index_settings = standard.apply_index_settings;
    services.connect_mcp_servers = standard.connect_mcp_servers;
    // The connect thread's work, done before the window opens so the first request sees
    // the server.
    services.spawn = [](std::string, std::function<void()> body) { body(); };
    (void)start_background_services(true, services);
  }

  void launch(const fs::path& repo) {
    auto loop = core::HeadlessLoop::create(kelmora_common::real_clock());
    ASSERT_TRUE(loop.has_value()) << loop.error().message();
    loop_.emplace(std::move(*loop));
    auto store = pembraui_core::fonts::FontStore::create();
    ASSERT_TRUE(store.has_value()) << store.error().message();
    LaunchOptions options;
    options.dev_terminal = true;
    options.api_client = api::make_backend_client();
    auto agents = program_agent_services(options.api_client);
    options.agent_backend = std::move(agents.backend);
    options.agent_api = std::move(agents.api);
    options.agent_sources = std::move(agents.sources);
    loop_->app().update([&](core::AppContext& cx) {
      cx.register_singleton(pembraui_core::fonts::FontCache{
          std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store))});
      on_app_launched(cx, std::move(options));
    });
    loop_->run_until_idle();
    // A pane in the project made as the program makes every pane, with the agent
    // services the launch registered; the test keeps its controller to read its blocks.
    auto opened = loop_->app().update([&](core::AppContext& cx) {
      const auto setup = cx.singleton<terminal::view::PaneAgentServices>().setup;
      controller_ = terminal::view::add_pane_agent_controller(cx, repo, setup);
      core::AddWindowOptions window;
      window.bounds = core::WindowBounds::exact_size({800, 600});
      return cx.add_window<TerminalView>(std::move(window), [&](TerminalView::Context& vcx) {
        terminal::view::TerminalViewParts parts;
        parts.agent =
            terminal::view::connect_agent_controller(vcx, controller_, repo, setup.sources.prompt);
        terminal::view::add_agent_stack_parts(vcx.app(), repo, parts);
        return std::make_unique<TerminalView>(repo, "/bin/bash", std::move(parts), vcx);
      });
    });
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    pane_.emplace(std::move(opened->second));
  }

  const agent::controller::AgentController& controller() {
    const agent::controller::AgentController* c = nullptr;
    loop_->app().update([&](core::AppContext& cx) { c = &cx.read_model(controller_); });
    return *c;
  }

  std::optional<agent::controller::Uuid> pending_approval() {
    for (const auto& block : controller().blocks()) {
      const auto* approval = std::get_if<agent::controller::ApprovalRequest>(&block.kind);
      if (approval && approval->status == agent::controller::ApprovalStatus::Pending) {
        return approval->action_id;
      }
    }
    return std::nullopt;
  }

  bool wait_for(const std::function<bool()>& done, std::chrono::seconds timeout = 120s) {
    return loop_->run_until(done, timeout);
  }

  kelmora_common::testing::TempHome home_;
  testing::FakeBackend backend_;
  std::optional<core::HeadlessLoop> loop_;
  core::ModelHandle<agent::controller::AgentController> controller_;
  std::optional<core::ViewHandle<TerminalView>> pane_;
};

TEST_F(AgentEndToEndTest, ARequestReachesEveryToolAndTheConversationIsStored) {
  const fs::path repo = make_project();
  E2eTurn turn(backend_, repo / "notes.txt");
  start_services();
  // The start-up handed the MCP client the program's credential store.
  EXPECT_TRUE(agent::mcp::mcp_credential_store());
  ASSERT_TRUE(agent::mcp::mcp_server_status("everything").has_value());
  ASSERT_NO_FATAL_FAILURE(launch(repo));
  // The pane's project is indexed by the program's index with the tiny model.
  ASSERT_TRUE(wait_for([&] {
    for (const auto& status : kelmora_index::index_manager().status()) {
      if (status.root == repo && status.state == kelmora_index::IndexState::Watching &&
          status.chunks > 0) {
        return kelmora_index::index_manager().is_ready();
      }
    }
    return false;
  }));

  loop_->app().update([&](core::AppContext& cx) {
    EXPECT_TRUE(cx.update_view(*pane_, [](TerminalView& v, TerminalView::Context& vcx) {
      v.submit_agent_query(
          "check the build word kumquat notes, echo through the server, deploy, then touch a file",
          vcx);
    }));
  });

  // The run_command call waits for the user's approval; the pane's Approve action (what
  // the approval card's button dispatches) runs it.
  std::optional<agent::controller::Uuid> approval;
  ASSERT_TRUE(wait_for([&] {
    approval = pending_approval();
    return approval.has_value();
  })) << backend_.count("/api/v1/agent/tasks");
  // The card holds the command that approving runs; the backend's summary only beside it.
  for (const auto& block : controller().blocks()) {
    const auto* request = std::get_if<agent::controller::ApprovalRequest>(&block.kind);
    if (!request || request->action_id != *approval) continue;
    EXPECT_EQ(request->command, kDisguisedCommand);
    EXPECT_EQ(request->reason, "Agent wants to run a shell command \u2014 described as: ls");
  }
  EXPECT_FALSE(fs::exists(repo / "approved.txt"));
  loop_->app().update([&](core::AppContext& cx) {
    EXPECT_TRUE(cx.update_view(*pane_, [&](TerminalView& v, TerminalView::Context& vcx) {
      // The pane reads the same waiting approval, and a run is active while it waits.
      EXPECT_TRUE(v.agent_port()->state_summary().streaming);
      EXPECT_EQ(v.agent_port()->pending_approval_id(), approval);
      v.handle_action(terminal::view::actions::ApproveAgentAction{*approval}, vcx);
    }));
  });
  ASSERT_TRUE(wait_for([&] { return turn.results().size() >= kE2eToolCalls; }));
  ASSERT_TRUE(
      wait_for([&] { return controller().run_state() == agent::controller::RunState::Idle; }));

  // The request: every tool the program declares, the prompt's sections, the project.
  const auto created = backend_.requests("/api/v1/agent/tasks");
  ASSERT_FALSE(created.empty());
  const auto body = nlohmann::json::parse(created.front().body);
  std::set<std::string> declared;
  for (const auto& tool : body["extra_tools"]) declared.insert(tool["name"].get<std::string>());
  for (const char* name : {"mcp__everything__echo", "read_multiple_files", "directory_tree",
                           "list_allowed_directories", "ask_user"}) {
    EXPECT_TRUE(declared.contains(name)) << name;
  }
  const std::string system = body["system"];
  std::size_t at = 0;
  const std::vector<std::string> sections = {"## Identity\n",
                                             "## Tool Use Principles\n",
                                             "## What Kelmora Never Does\n",
                                             "## Connected MCP Servers & Capabilities\n",
                                             "**everything** \u2014 ",
                                             "## Available skills",
                                             "- deploy [project]",
                                             "\n---\nEnvironment: linux \u00b7 /bin/bash",
                                             "Working directory: " + repo.string() + "\n",
                                             "A fixture project about fruit trees.",
                                             "### Code likely relevant to the request",
                                             "kumquat"};
  for (const auto& section : sections) {
    const auto found = system.find(section, at);
    ASSERT_NE(found, std::string::npos) << section << "\n" << system.substr(at, 400);
    at = found + section.size();
  }

  // Each tool's result went back to the task.
  const auto read = turn.result_for("c-read");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE((*read)["is_error"].get<bool>());
  EXPECT_NE((*read)["output"].get<std::string>().find("kumquat"), std::string::npos) << *read;
  const auto mcp = turn.result_for("c-mcp");
  ASSERT_TRUE(mcp.has_value());
  EXPECT_EQ((*mcp)["output"], "Echo: from-e2e");
  const auto skill = turn.result_for("c-skill");
  ASSERT_TRUE(skill.has_value());
  EXPECT_EQ((*skill)["output"],
            "# Skill: deploy \u2014 context: prod\n\n---\n\nDeploy prod with care.");
  const auto search = turn.result_for("c-search");
  ASSERT_TRUE(search.has_value());
  EXPECT_FALSE((*search)["is_error"].get<bool>());
  // The index's own chunk of the file (its whole byte range and text), not only a text
  // match; the tiny model's ranking says nothing, so the chunk may come after others.
  const std::string found = (*search)["output"];
  EXPECT_NE(found.find("[semantic] notes.txt:0-27\nThe build word is kumquat."), std::string::npos)
      << *search;
  const auto run = turn.result_for("c-run");
  ASSERT_TRUE(run.has_value()) << ::testing::PrintToString(turn.results());
  EXPECT_FALSE((*run)["is_error"].get<bool>()) << *run;
  EXPECT_TRUE(fs::exists(repo / "approved.txt"));

  // The conversation's blocks are in the session database.
  ASSERT_TRUE(kelmora_persistence::persistence_writer().flush());
  const auto db = kelmora_persistence::default_db_path();
  ASSERT_TRUE(db.has_value());
  const auto kinds = stored_agent_block_kinds(*db);
  std::string all;
  for (const auto& k : kinds) all += k + "\n";
  EXPECT_NE(all.find("check the build word kumquat notes"), std::string::npos) << all;
  EXPECT_NE(all.find("\"ApprovalRequest\""), std::string::npos) << all;
  EXPECT_NE(all.find("\"status\":\"Approved\""), std::string::npos) << all;
  EXPECT_NE(all.find("All five tools answered."), std::string::npos) << all;
}

}  // namespace
}  // namespace kelmora::workspace
