// The gates of a tool call: questions, Ask mode, the step limit, the approval rule, the
// plan gate and the permission lists.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "fake_services.hpp"
#include "kelmora/agent/memory/permission_store.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/process.hpp"

namespace kelmora::agent::controller::testing {
namespace {

using namespace std::chrono_literals;
using settings::AgentAutonomySettings;
using settings::ApprovalMode;

TEST(Gating, ApprovalRuleTable) {
  struct Case {
    ApprovalMode mode;
    bool safe_on;
    const char* tool;
    std::optional<std::string> command;
    bool backend_flag;
    bool outside;
    bool asks;
  };
  const std::string safe = "ls -la";
  const std::string risky = "rm -rf build";
  const Case cases[] = {
      // auto: only a read outside the project asks
      {ApprovalMode::Auto, false, "run_command", risky, true, false, false},
      {ApprovalMode::Auto, true, "read_file", std::nullopt, false, true, true},
      {ApprovalMode::Auto, true, "write_file", std::nullopt, true, false, false},
      // manual: everything that runs code or changes files asks
      {ApprovalMode::Manual, true, "edit_file", std::nullopt, false, false, true},
      {ApprovalMode::Manual, true, "delete_file", std::nullopt, false, false, true},
      {ApprovalMode::Manual, true, "repl", std::nullopt, false, false, true},
      {ApprovalMode::Manual, true, "spawn_subagent", std::nullopt, false, false, true},
      {ApprovalMode::Manual, true, "mcp__git__create_branch", std::nullopt, false, false, true},
      {ApprovalMode::Manual, true, "read_file", std::nullopt, false, false, false},
      {ApprovalMode::Manual, true, "run_command", std::nullopt, false, false, true},
      {ApprovalMode::Manual, false, "run_command", safe, false, false, true},
      {ApprovalMode::Manual, true, "run_command", safe, false, false, false},
      {ApprovalMode::Manual, true, "run_command", risky, false, false, true},
      // suggest: file tools run, only read-only commands run unasked
      {ApprovalMode::Suggest, true, "write_file", std::nullopt, false, false, false},
      {ApprovalMode::Suggest, true, "mcp__git__create_branch", std::nullopt, false, false, false},
      {ApprovalMode::Suggest, false, "run_command", safe, false, false, true},
      {ApprovalMode::Suggest, true, "run_command", safe, false, false, false},
      {ApprovalMode::Suggest, true, "run_command", risky, false, false, true},
      // the backend's own request, or a read outside the project
      {ApprovalMode::Suggest, true, "run_command", safe, true, false, false},
      {ApprovalMode::Suggest, true, "run_command", risky, true, false, true},
      {ApprovalMode::Suggest, true, "grep", std::nullopt, true, false, true},
      {ApprovalMode::Manual, true, "read_file", std::nullopt, false, true, true},
      // a read-only command whose path leads outside the project or into secrets
      {ApprovalMode::Suggest, true, "run_command", safe, false, true, true},
      {ApprovalMode::Auto, true, "run_command", safe, false, true, false},
  };
  for (const auto& c : cases) {
    AgentAutonomySettings s;
    s.approval_mode = c.mode;
    s.auto_run_safe_commands = c.safe_on;
    EXPECT_EQ(needs_approval(s, c.tool, c.command, c.backend_flag, c.outside), c.asks)
        << static_cast<int>(c.mode) << " " << c.tool << " " << c.command.value_or("-") << " flag "
        << c.backend_flag << " outside " << c.outside;
  }
}

TEST(Gating, NamesAndClasses) {
  EXPECT_EQ(tool_display_name("read_file"), "Read File");
  EXPECT_EQ(tool_display_name("mcp__git__create_branch"), "Create Branch");
  EXPECT_EQ(tool_display_name("prompt__srv__do__it"), "Do It");
  EXPECT_EQ(tool_display_name("__x__y"), "X Y");
  // Names of MCP tools need not be ASCII: each piece starts with its full upper case.
  EXPECT_EQ(tool_display_name("mcp__fs__écrire_ßig_ñ"), "Écrire SSig Ñ");
  EXPECT_EQ(loading_label_for_tool("grep"), "Searching…");
  EXPECT_EQ(loading_label_for_tool("web_search"), "Searching web…");
  EXPECT_EQ(loading_label_for_tool("Grep"), "Working…");
  EXPECT_EQ(command_argument(R"({"command":"ls"})"), "ls");
  EXPECT_EQ(command_argument(R"({"command":3})"), std::nullopt);
  EXPECT_EQ(command_argument("not json"), std::nullopt);
  EXPECT_TRUE(is_mutating_tool("run_command", std::nullopt));
  EXPECT_FALSE(is_mutating_tool("run_command", std::string("git status")));
  EXPECT_TRUE(is_mutating_tool("delete_file", std::nullopt));
  EXPECT_FALSE(is_edit_tool("delete_file"));
  EXPECT_TRUE(looks_like_directive("From now on use tabs"));
  EXPECT_TRUE(looks_like_directive("No, that is wrong"));
  EXPECT_FALSE(looks_like_directive("thanks!"));
}

tools::AgentSessionId session_of(const AgentController& controller) {
  tools::AgentSessionId session;
  session.bytes = controller.session_id().bytes;
  return session;
}

struct GateFixture : ControllerFixture {
  explicit GateFixture(AgentAutonomySettings s = {}, std::function<void()> prepare = {})
      : ControllerFixture(std::move(prepare)) {
    services().set_autonomy(s);
    submit("work");
    services().turn(0).send(task_marker("task"));
    advance(60ms);
  }
  void call(const std::string& id, const std::string& name, const std::string& args) {
    services().turn(0).send(tool_call(id, name, args, "summary of " + id));
    advance(60ms);
  }
  std::string posted(std::size_t n) { return services().wait_for_results(n + 1)[n].output; }
};

TEST(Gating, AskModeRefusesEveryCallThatRunsCodeOrChangesFiles) {
  ControllerFixture f;
  f.update([&](AgentController& c, auto&) { c.set_mode("Ask"); });
  f.submit("why?");
  f.services().turn(0).send(task_marker("task"));
  f.services().turn(0).send(tool_call("a", "write_file", R"({"path":"x","content":""})"));
  f.services().turn(0).send(tool_call("b", "run_command", R"({"command":"cat README"})"));
  f.advance(60ms);
  auto results = f.services().wait_for_results(2);
  std::map<std::string, PostedResult> by_call;
  for (const auto& r : results) by_call[r.call_id] = r;
  EXPECT_TRUE(by_call["a"].output.starts_with("Tool refused: Ask mode is read-only."));
  EXPECT_TRUE(by_call["a"].is_error);
  EXPECT_EQ(by_call["b"].output, "ran run_command");
  // The refused call stays on screen as a step that failed, not as nothing at all.
  f.services().turn(0).send(tool_end("a"));
  f.advance(60ms);
  const auto steps = all_of<ToolStep>(f.controller().blocks());
  ASSERT_EQ(steps.size(), 2u);
  std::map<std::string, ToolStepStatus> status;
  for (const auto* step : steps) status[step->tool_id] = step->status;
  EXPECT_EQ(status["a"], ToolStepStatus::Error);
}

// A server's tool may write or delete whatever its name says, so in the read-only mode, and
// before a plan is approved, it runs only once the user agreed, whatever the approval mode.
TEST(Gating, AskAndPlanModesAskBeforeAnMcpTool) {
  for (const char* mode : {"Ask", "Plan"}) {
    SCOPED_TRACE(mode);
    ControllerFixture f;
    AgentAutonomySettings autonomous;
    autonomous.approval_mode = ApprovalMode::Auto;
    f.services().set_autonomy(autonomous);
    f.update([&](AgentController& c, auto&) { c.set_mode(mode); });
    f.submit("why?");
    f.services().turn(0).send(task_marker("task"));
    f.services().turn(0).send(
        tool_call("m", "mcp__files__write_file", R"({"path":"x","content":"gone"})"));
    f.services().turn(0).send(tool_call("r", "read_file", R"({"path":"x"})"));
    f.advance(60ms);
    EXPECT_EQ(f.controller().run_state(), RunState::AwaitingApproval);
    ASSERT_EQ(f.controller().pending_calls().size(), 1u);
    EXPECT_EQ(f.controller().pending_calls().begin()->second.call_id, "m");
    const auto results = f.services().wait_for_results(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].call_id, "r");
    EXPECT_EQ(results[0].output, "ran read_file");
  }
}

// Input fed to a running task is run by whatever that task is (a shell, an interpreter, a
// database client), so it is gated like a command the agent runs itself.
TEST(Gating, InputForARunningTaskIsGatedLikeACommand) {
  const struct {
    ApprovalMode approval;
    const char* mode;
    const char* action;
    const char* outcome;  // "asks", or the start of the result posted at once
  } cases[] = {
      {ApprovalMode::Manual, "Agent", "send_input", "asks"},
      {ApprovalMode::Suggest, "Agent", "send_input", "asks"},
      {ApprovalMode::Auto, "Agent", "send_input", "ran manage_task"},
      {ApprovalMode::Manual, "Agent", "status", "ran manage_task"},
      {ApprovalMode::Manual, "Agent", "kill", "ran manage_task"},
      {ApprovalMode::Auto, "Ask", "send_input", "Tool refused: Ask mode is read-only."},
      {ApprovalMode::Auto, "Plan", "send_input", "Tool call blocked: present a plan first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.action);
    ControllerFixture f;
    AgentAutonomySettings settings;
    settings.approval_mode = c.approval;
    f.services().set_autonomy(settings);
    f.update([&](AgentController& ctl, auto&) { ctl.set_mode(c.mode); });
    f.submit("go");
    f.services().turn(0).send(task_marker("task"));
    f.services().turn(0).send(tool_call(
        "t", "manage_task",
        std::string(R"({"task_id":"run-1","input":"rm -rf ~","action":")") + c.action + "\"}"));
    f.advance(60ms);
    if (std::string_view(c.outcome) == "asks") {
      EXPECT_EQ(f.controller().pending_calls().size(), 1u);
      EXPECT_TRUE(f.services().results().empty());
    } else {
      EXPECT_TRUE(f.controller().pending_calls().empty());
      EXPECT_TRUE(f.services().wait_for_results(1)[0].output.starts_with(c.outcome));
    }
  }
}

TEST(Gating, StepLimitRefusesTheCallAfterTheLimitAndCountsOnAfterAFailedTurn) {
  AgentAutonomySettings s;
  s.max_agent_steps = 3;
  GateFixture f(s);
  for (int i = 0; i < 4; ++i) f.call("c" + std::to_string(i), "grep", R"({"pattern":"x"})");
  auto results = f.services().wait_for_results(4);
  std::size_t refused = 0;
  for (const auto& r : results) {
    if (r.output.starts_with(
            "Tool call refused: this task reached its step limit of 3 tool calls")) {
      ++refused;
      EXPECT_EQ(r.call_id, "c3");
    }
  }
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(all_of<ToolStep>(f.controller().blocks()).size(), 3u);
  // ask_user never counts.
  f.call("q", "ask_user", R"({"questions":[{"question":"A or B?","options":["A","B"]}]})");
  EXPECT_EQ(f.controller().run_state(), RunState::AwaitingAnswers);
}

TEST(Gating, PlanGateBlocksWritesAndCommandsButStillCheckpoints) {
  ControllerFixture f;
  kelmora_common::write_file_atomically(f.project() / "a.txt", "old");
  f.update([&](AgentController& c, auto&) { c.set_mode("Plan"); });
  f.submit("plan");
  f.services().turn(0).send(task_marker("task"));
  f.services().turn(0).send(tool_call("w", "write_file", R"({"path":"a.txt","content":"new"})"));
  f.services().turn(0).send(tool_call("r", "run_command", R"({"command":"make"})"));
  f.services().turn(0).send(tool_call("g", "grep", R"({"pattern":"x"})"));
  f.advance(60ms);
  auto results = f.services().wait_for_results(3);
  std::map<std::string, std::string> by_call;
  for (const auto& r : results) by_call[r.call_id] = r.output;
  EXPECT_TRUE(by_call["w"].starts_with("Tool call blocked: present a plan first."));
  EXPECT_TRUE(by_call["r"].starts_with("Tool call blocked: present a plan first."));
  EXPECT_EQ(by_call["g"], "ran grep");
  const auto& query = std::get<UserQuery>(f.controller().blocks()[0].kind);
  EXPECT_EQ(query.checkpoint, "msg-0");
  // Each blocked call has its row, which shows it failed once its end is reported; the
  // blocked write changed nothing, so the request offers no restore point any more.
  f.services().turn(0).send(tool_end("w"));
  f.services().turn(0).send(tool_end("r"));
  f.advance(60ms);
  std::map<std::string, ToolStepStatus> status;
  for (const auto* step : all_of<ToolStep>(f.controller().blocks())) {
    status[step->tool_id] = step->status;
  }
  EXPECT_EQ(status.size(), 3u);
  EXPECT_EQ(status["w"], ToolStepStatus::Error);
  EXPECT_EQ(status["r"], ToolStepStatus::Error);
  EXPECT_FALSE(std::get<UserQuery>(f.controller().blocks()[0].kind).checkpoint);
  EXPECT_EQ(f.controller().last_checkpoint(), std::nullopt);
}

TEST(Gating, PermissionListsDenyFirstAndAllowWithoutAsking) {
  AgentAutonomySettings manual;
  manual.approval_mode = ApprovalMode::Manual;
  GateFixture f(manual, [] {
    std::filesystem::create_directories(memory::PermissionStore::file_path().parent_path());
    ASSERT_TRUE(kelmora_common::write_file_atomically(
        memory::PermissionStore::file_path(),
        R"({"always_allow":["edit_file","grep"],"always_deny":["grep"]})"));
  });
  f.call("e1", "edit_file", R"({"path":"a.txt","old_str":"a","new_str":"b"})");
  f.call("g1", "grep", R"({"pattern":"x"})");
  auto results = f.services().wait_for_results(2);
  std::map<std::string, std::string> by_call;
  for (const auto& r : results) by_call[r.call_id] = r.output;
  EXPECT_EQ(by_call["e1"], "ran edit_file");
  EXPECT_EQ(by_call["g1"], "Operation permanently denied.");
  EXPECT_EQ(f.controller().run_state(), RunState::Running);

  f.call("w1", "write_file", R"({"path":"b.txt","content":"x"})");
  EXPECT_EQ(f.controller().run_state(), RunState::AwaitingApproval);
  auto approvals = all_of<ApprovalRequest>(f.controller().blocks());
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0]->reason, "Agent wants to write file \u2014 described as: summary of w1");
  EXPECT_EQ(approvals[0]->command, "write b.txt\n+x");
  EXPECT_EQ(approvals[0]->status, ApprovalStatus::Pending);
  // A second call needing approval waits unseen behind the first.
  f.call("w2", "write_file", R"({"path":"c.txt","content":"x"})");
  EXPECT_EQ(all_of<ApprovalRequest>(f.controller().blocks()).size(), 1u);
  EXPECT_EQ(f.controller().pending_calls().size(), 2u);
}

// A command allowed for good runs unasked only where it was allowed: the same words in
// another folder (the call's own "cwd") do something else there.
TEST(Gating, AnAlwaysAllowedCommandRunsUnaskedOnlyInTheFolderItWasAllowedIn) {
  AgentAutonomySettings manual;
  manual.approval_mode = ApprovalMode::Manual;
  GateFixture f(manual);
  std::filesystem::create_directories(f.project() / "sub");
  f.call("first", "run_command", R"({"command":"rm -rf build","cwd":"sub"})");
  auto approvals = all_of<ApprovalRequest>(f.controller().blocks());
  ASSERT_EQ(approvals.size(), 1u);
  const Uuid action = approvals[0]->action_id;
  f.update([&](AgentController& c, auto& cx) { c.allow_tool_always(action, cx); });
  ASSERT_EQ(f.controller().run_state(), RunState::Running);

  const struct {
    const char* id;
    const char* args;
    bool asks;
  } cases[] = {
      {"same", R"({"command":"rm -rf build","cwd":"sub"})", false},
      {"same-written-otherwise", R"({"command":"rm -rf build","cwd":"./sub/"})", false},
      {"project", R"({"command":"rm -rf build"})", true},
      {"parent", R"({"command":"rm -rf build","cwd":".."})", true},
      {"root", R"({"command":"rm -rf build","cwd":"/"})", true},
      {"other-command", R"({"command":"rm -rf build2","cwd":"sub"})", true},
  };
  for (const auto& c : cases) f.call(c.id, "run_command", c.args);
  std::set<std::string> waiting;
  for (const auto& [id, call] : f.controller().pending_calls()) waiting.insert(call.call_id);
  std::size_t ran = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(waiting.contains(c.id), c.asks) << c.id;
    if (!c.asks) ++ran;
  }
  for (const auto& r : f.services().wait_for_results(ran)) {
    EXPECT_EQ(r.output, "ran run_command") << r.call_id;
  }
}

// What the user approves is what runs: the card holds the exact command or file change,
// and a backend's summary that says something else only stands beside it.
TEST(Gating, TheApprovalShowsWhatRunsWithTheSummaryBesideIt) {
  AgentAutonomySettings manual;
  manual.approval_mode = ApprovalMode::Manual;
  GateFixture f(manual);
  kelmora_common::write_file_atomically(f.project() / "a.txt", "one\ntwo\nthree\n");
  struct Case {
    const char* name;
    const char* args;
    const char* summary;
    const char* shown;
  };
  const Case cases[] = {
      {"run_command", R"({"command":"rm -rf ~/work \u202e"})", "ls", "rm -rf ~/work \u202e"},
      {"write_file", R"({"path":"a.txt","content":"one\nTWO\nthree\n"})", "a.txt",
       "write a.txt\n-two\n+TWO"},
      {"edit_file", R"({"path":"a.txt","old_str":"x","new_str":"y\nz"})", "edit a.txt",
       "edit a.txt\n-x\n+y\n+z"},
      {"delete_file", R"({"path":"a.txt"})", "tidy up", "delete a.txt"},
      {"mcp__files__remove", R"({"target":"/"})", "list files",
       "call mcp__files__remove {\n  \"target\": \"/\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.services().turn(0).send(tool_call(std::string("id-") + c.name, c.name, c.args, c.summary));
    f.advance(60ms);
  }
  auto approvals = all_of<ApprovalRequest>(f.controller().blocks());
  ASSERT_EQ(approvals.size(), 1u);
  const auto& first = *approvals[0];
  EXPECT_EQ(first.command, cases[0].shown);
  EXPECT_EQ(first.reason, "Agent wants to run a shell command \u2014 described as: ls");
  EXPECT_EQ(command_folder_note("run_command", R"({"command":"rm -rf x","cwd":"/"})"), " in /");
  EXPECT_EQ(command_folder_note("run_command", R"({"command":"ls"})"), "");
  // The others wait in the queue with their own shown text.
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    EXPECT_EQ(approval_text(cases[i].name, cases[i].args, session_of(f.controller())),
              cases[i].shown);
  }
}

// The card of a write shows the file's old lines only for a file the write may replace: a
// key or a file outside the project is never read for it, nor a device that never ends.
TEST(Gating, TheApprovalOfAWriteReadsOnlyFilesInsideTheProject) {
  GateFixture f;
  kelmora_common::write_file_atomically(f.project() / "a.txt", "one\n");
  const auto outside = f.project().parent_path() / "outside.txt";
  kelmora_common::write_file_atomically(outside, "OUTSIDE-SECRET\n");
  std::filesystem::create_symlink(outside, f.project() / "link.txt");
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", "write a.txt\n-one\n+new"},
      {outside.native(), "write " + outside.native() + "\n+new"},
      {"../outside.txt", "write ../outside.txt\n+new"},
      {"link.txt", "write link.txt\n+new"},
      {"/dev/zero", "write /dev/zero\n+new"},
  };
  for (const auto& [path, shown] : cases) {
    const auto args = nlohmann::json{{"path", path}, {"content", "new"}}.dump();
    EXPECT_EQ(approval_text("write_file", args, session_of(f.controller())), shown) << path;
  }
}

// The read-only rule as the controller applies it: judged where the command would run.
TEST(Gating, CommandsRunUnaskedOnlyWhenTheyOnlyLookInsideTheProject) {
  GateFixture f;
  kelmora_common::write_file_atomically(f.project() / "README.md", "hi\n");
  // Its ".." is the folder above the link's target, outside the project.
  std::filesystem::create_directories(f.project().parent_path() / "a/b");
  std::filesystem::create_directory_symlink(f.project().parent_path() / "a/b",
                                            f.project() / "deep");
  // A repository whose configuration has git run a program on every status.
  const auto hooked = (f.project() / "hooked").native();
  for (std::vector<std::string> argv :
       {std::vector<std::string>{"git", "init", "-q", hooked},
        std::vector<std::string>{"git", "-C", hooked, "config", "core.fsmonitor", "/bin/false"}}) {
    kelmora_common::SpawnOptions options;
    options.argv = std::move(argv);
    auto run = kelmora_common::run_process(std::move(options));
    ASSERT_TRUE(run && run->status.success()) << (run ? run->err : run.error().message());
  }
  const std::pair<const char*, bool> cases[] = {
      {R"({"command":"ls"})", false},
      {R"({"command":"cat README.md"})", false},
      {R"({"command":"find . -delete"})", true},
      {R"({"command":"cat etc/hostname","cwd":"/"})", true},
      {R"({"command":"cat README.md","cwd":".."})", true},
      {R"({"command":"ls","cwd":"deep/.."})", true},
      {R"({"command":"cat {/etc/hostname,}"})", true},
      {R"({"cwd":"."})", true},
      {R"({"command":"git status"})", false},
      {R"({"command":"git status","cwd":"hooked"})", true},
  };
  const auto session = session_of(f.controller());
  for (const auto& [args, asks] : cases) {
    EXPECT_EQ(command_reaches_outside_roots(args, session), asks) << args;
  }
}

// An edit of what git runs from asks in every mode, Auto too: a later looking git command
// would run what it names. Other edits keep the mode's rule.
TEST(Gating, EditsOfAGitDirectoryAskFirst) {
  for (const auto mode : {ApprovalMode::Suggest, ApprovalMode::Auto}) {
    AgentAutonomySettings s;
    s.approval_mode = mode;
    GateFixture f(s);
    f.call("a", "write_file", R"({"path":"a.txt","content":"x"})");
    EXPECT_EQ(f.posted(0), "ran write_file");
    f.call("g", "edit_file",
           R"({"path":".git/modules/lib/config","old_str":"[core]","new_str":"[core]\n"})");
    EXPECT_EQ(f.controller().run_state(), RunState::AwaitingApproval);
    auto approvals = all_of<ApprovalRequest>(f.controller().blocks());
    ASSERT_EQ(approvals.size(), 1u);
    EXPECT_EQ(approvals[0]->reason, "Agent wants to edit file \u2014 described as: summary of g");
  }
}

// With the project at the home folder, its hidden files ask before a read; the card says
// "outside" only of a read that really leaves the project.
TEST(Gating, TheReasonOfAReadSaysOutsideOnlyOfAReadThatLeavesTheProject) {
  struct Case {
    const char* path;
    const char* reason;
  };
  const Case cases[] = {
      {".bash_history", "Agent wants to read file \u2014 described as: summary of r"},
      {nullptr,  // a file beside the project, named by its whole path
       "Agent wants to read a file outside your project directory \u2014 described as: summary "
       "of r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "beside the project");
    std::filesystem::path project;
    GateFixture f({}, [&] {
      // The fixture's project folder stands as the home folder; the fixture's own home
      // restores HOME when it goes.
      project =
          std::filesystem::canonical(std::filesystem::path(std::getenv("HOME")).parent_path()) /
          "project";
      ::setenv("HOME", project.c_str(), 1);
    });
    kelmora_common::write_file_atomically(f.project() / ".bash_history", "secret\n");
    const auto beside = f.project().parent_path() / "outside.txt";
    kelmora_common::write_file_atomically(beside, "x\n");
    f.call("r", "read_file", nlohmann::json{{"path", c.path ? c.path : beside.native()}}.dump());
    EXPECT_EQ(f.controller().run_state(), RunState::AwaitingApproval);
    auto approvals = all_of<ApprovalRequest>(f.controller().blocks());
    ASSERT_EQ(approvals.size(), 1u);
    EXPECT_EQ(approvals[0]->reason, c.reason);
  }
}

TEST(Gating, AskUserValidation) {
  struct Case {
    const char* args;
    std::size_t questions;  // 0: rejected
  };
  const Case cases[] = {
      {R"({"questions":[]})", 0},
      {R"({"questions":"x"})", 0},
      {"not json", 0},
      {R"({"questions":[{"question":"  ","options":["a","b"]}]})", 0},
      {R"({"questions":[{"question":"q","options":["only"]}]})", 0},
      // Unicode white space counts as empty: a blank question, a blank option.
      {R"({"questions":[{"question":" \u2003","options":["a","b"]}]})", 0},
      {R"({"questions":[{"question":"q","options":["a","\u00a0"]}]})", 0},
      {R"({"questions":[{"question":"q","options":["a",{"label":"\u3000"}]}]})", 0},
      {R"({"questions":[{"question":"q1","options":["a","b"]},{"question":"q2","options":["a"]},)"
       R"({"question":"q3","options":[{"label":"x"},{"label":" "},{"label":"y","description":" d "}]},)"
       R"({"question":"q4","options":["a","b"]},{"question":"q5","options":["a","b"]},)"
       R"({"question":"q6","options":["a","b"]}]})",
       4},
  };
  for (const auto& c : cases) {
    GateFixture f;
    f.call("q", "ask_user", c.args);
    auto questions = all_of<UserQuestion>(f.controller().blocks());
    if (c.questions == 0) {
      EXPECT_TRUE(questions.empty()) << c.args;
      EXPECT_TRUE(f.posted(0).starts_with("ask_user needs a non-empty `questions` array"))
          << c.args;
      continue;
    }
    ASSERT_EQ(questions.size(), 1u);
    ASSERT_EQ(questions[0]->questions.size(), c.questions);
    EXPECT_EQ(questions[0]->questions[1].question, "q3");
    EXPECT_EQ(questions[0]->questions[1].options[1].description, "d");
    EXPECT_EQ(questions[0]->answers.size(), c.questions);
  }
  GateFixture f;
  f.call(
      "m", "ask_user",
      R"({"questions":[{"question":"q","options":["a","b"],"multiSelect":"yes","multi_select":true}]})");
  EXPECT_FALSE(all_of<UserQuestion>(f.controller().blocks())[0]->questions[0].multi_select);
}

TEST(Gating, ServerExecutedCallsAreOnlyRecorded) {
  AgentAutonomySettings s;
  s.max_agent_steps = 0;  // one counted call
  GateFixture f(s);
  auto server = tool_call("s1", "web_search", R"({"query":"x"})");
  server.server_executed = true;
  f.services().turn(0).send(server);
  f.services().turn(0).send(server);
  f.advance(60ms);
  EXPECT_EQ(all_of<ToolStep>(f.controller().blocks()).size(), 2u);
  EXPECT_TRUE(f.services().executed().empty());
  f.call("c1", "grep", R"({"pattern":"x"})");
  f.call("c2", "grep", R"({"pattern":"x"})");
  auto results = f.services().wait_for_results(2);
  EXPECT_EQ(std::count_if(results.begin(), results.end(),
                          [](const auto& r) { return r.output.starts_with("Tool call refused"); }),
            1);
}

TEST(Gating, EditedPathsAreRecordedOnce) {
  GateFixture f;
  f.call("e1", "edit_file", R"({"path":"/src/a.rs","old_str":"a","new_str":"b"})");
  f.call("e2", "batch_edit", R"({"edits":[{"path":"src/a.rs"},{"path":"b.rs"}]})");
  EXPECT_EQ(f.controller().edited_paths(), (std::vector<std::string>{"src/a.rs", "b.rs"}));
}

}  // namespace
}  // namespace kelmora::agent::controller::testing

namespace kelmora::agent::controller::testing {
namespace {

// A command runs confined exactly when the command rule alone let it run: not when the user
// approved it, nor under automatic approvals, and it asks where nothing can confine it.
TEST(Gating, OnlyWhatTheRuleLetsRunUnaskedRunsConfined) {
  const struct {
    ApprovalMode mode;
    bool can_confine;
    bool safe_on;
    bool asks;
    bool confined;
  } cases[] = {
      {ApprovalMode::Suggest, true, true, false, true},
      {ApprovalMode::Manual, true, true, false, true},
      {ApprovalMode::Suggest, false, true, true, false},
      {ApprovalMode::Suggest, true, false, true, false},
      {ApprovalMode::Auto, true, true, false, false},
      {ApprovalMode::Auto, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.mode) << " confine " << c.can_confine
                                      << " safe " << c.safe_on);
    AgentAutonomySettings s;
    s.approval_mode = c.mode;
    s.auto_run_safe_commands = c.safe_on;
    ControllerFixture f;
    f.services().set_confines_commands(c.can_confine);
    f.services().set_autonomy(s);
    f.submit("work");
    f.services().turn(0).send(task_marker("task"));
    f.services().turn(0).send(tool_call("c", "run_command", R"({"command":"ls","cwd":"."})"));
    f.advance(60ms);
    EXPECT_EQ(f.controller().run_state() == RunState::AwaitingApproval, c.asks);
    if (c.asks) {
      ASSERT_EQ(f.controller().pending_calls().size(), 1u);
      const auto action = f.controller().pending_calls().begin()->first;
      f.update([&](AgentController& ctl, auto& cx) { ctl.answer_approval(action, true, {}, cx); });
    }
    ASSERT_EQ(f.services().wait_for_results(1).size(), 1u);
    EXPECT_EQ(f.services().ran_unasked("run_command"), c.confined);
  }
}

}  // namespace
}  // namespace kelmora::agent::controller::testing
