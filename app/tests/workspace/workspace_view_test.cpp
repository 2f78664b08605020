// The workspace view in the runtime's headless mode with real bash panes and a real
// session database: what a session writes as commands run and tabs change, and what a
// second workspace built from that database shows.

#include "workspace/workspace_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "headless_fonts.hpp"
#include "kelmora/agent/controller/blocks.hpp"
#include "kelmora/agent/tools/background.hpp"
#include "kelmora/agent/tools/dispatcher.hpp"
#include "kelmora/terminal/view/agent/agent_controller_port.hpp"
#include "kelmora/terminal/view/popups/close_confirmation.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "workspace/close_guards.hpp"
#include "workspace/workspace_titles.hpp"

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;
namespace kp = kelmora_persistence;
namespace ac = action;
using namespace std::chrono_literals;

// Each test gets its own temporary home, headless loop and database writer. A workspace comes from
// open(), is driven with act(), and is checked through model(), read_active_session() or stored().
// Workspaces opened in one test share the loop and the writer, so opening a second one from
// stored() stands in for a restart without ending the first.
class WorkspaceViewTest : public ::testing::Test {
 protected:
  // The loop comes first and the writer last. If the loop fails to start, the assertion leaves
  // SetUp at once and writer_ stays empty, which TearDown allows for.
  void SetUp() override {
    ::setenv("SHELL", "/bin/bash", 1);
    ASSERT_NO_FATAL_FAILURE(testing::start_headless_with_fonts(loop_));
    db_path_ = home_.root() / "session.db";
    auto writer = kp::start_writer(db_path_);
    ASSERT_TRUE(writer.has_value()) << writer.error().message();
    writer_.emplace(std::move(*writer));
  }

  // Googletest runs this even after a fatal failure in SetUp, so either member may still be empty.
  // The loop goes down before the writer, so the writer is still running for whatever the views
  // send on their way out.
  void TearDown() override {
    if (loop_) loop_->shut_down();
    if (writer_) writer_->shutdown();
  }

  // A window whose root is a workspace built from `restored` (none: fresh).
  core::ViewHandle<WorkspaceView> open(std::optional<kp::RestoredSession> restored) {
    // The shared pointer keeps the builder closure copyable and lets it move the seed out without
    // being mutable. The builder can use the seed once, because afterwards it is moved from. The
    // workspace gets a clone of the writer, and the fixture keeps its own for flushing and
    // shutdown.
    auto seed = std::make_shared<WorkspaceView::Seed>(
        WorkspaceView::Seed{std::move(restored), writer_->clone()});
    auto handle = loop_->app().update([&](core::AppContext& cx) {
      auto opened = cx.add_window<WorkspaceView>(
          core::AddWindowOptions{}, [seed](WorkspaceView::Context& vcx) {
            return std::make_unique<WorkspaceView>(std::move(*seed), std::make_shared<ActivePane>(),
                                                   vcx);
          });
      EXPECT_TRUE(opened.has_value());
      return opened->second;
    });
    // The window's queued work runs before the caller sees the handle, but bash is a separate
    // process and may not have printed its prompt yet. Tests that run commands call
    // wait_for_prompt() first.
    loop_->run_until_idle();
    return handle;
  }

  // Sends the action through the view's own handler, then drains the loop, so changes to the model
  // can be checked as soon as this returns. The output or end of a shell command is not covered by
  // that and needs run_until.
  void act(const core::ViewHandle<WorkspaceView>& ws, WorkspaceAction action) {
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_view(
          ws, [&](WorkspaceView& v, WorkspaceView::Context& vcx) { v.handle_action(action, vcx); });
    });
    loop_->run_until_idle();
  }

  const WorkspaceModel& model(const core::ViewHandle<WorkspaceView>& ws) {
    // The explicit return type stops the lambda from copying the model. Callers hold a reference
    // to the live model, so what they read through it can change with the next action.
    return loop_->app().read([&](const core::AppContext& cx) -> const WorkspaceModel& {
      return cx.read_view(ws)->model();
    });
  }

  // A read of the active tab's pane session.
  template <typename F>
  auto read_active_session(const core::ViewHandle<WorkspaceView>& ws, F&& f) {
    // Goes from the active tab to its view id, then to the pane and to that pane's session model.
    // The active tab must therefore have a pane. The lambdas return by value, so a result such as
    // a vector is a copy that outlives the update.
    return loop_->app().update([&](core::AppContext& cx) {
      const WorkspaceView* v = cx.read_view(ws);
      auto pane = v->pane(v->model().active_tab()->view);
      return cx.read_model(cx.read_view(*pane)->session_model())
          .read([&](const terminal::model::TerminalSessionState& s) { return f(s); });
    });
  }

  // Looks at whichever tab is active at each poll, so a test that opens a new tab has to wait
  // again for that tab's shell. The 30 seconds are a limit and not a delay: the wait ends once the
  // prompt is seen.
  bool wait_for_prompt(const core::ViewHandle<WorkspaceView>& ws) {
    return loop_->run_until(
        [&] {
          return read_active_session(ws, [](const terminal::model::TerminalSessionState& s) {
            return s.first_prompt_seen;
          });
        },
        30s);
  }

  // Flushes the writer first, so that everything sent so far is in the file before a separate
  // connection reads it. An empty result means either that no session is stored or that a step
  // failed; a failure is also reported by the expectations here.
  std::optional<kp::RestoredSession> stored() {
    EXPECT_TRUE(writer_->flush());
    auto db = kp::open_db(db_path_);
    EXPECT_TRUE(db.has_value());
    if (!db) return std::nullopt;
    auto session = kp::load_session(*db);
    EXPECT_TRUE(session.has_value());
    return session ? *session : std::nullopt;
  }

  // Counts the blocks of all panes together, and gives 0 when there is no stored session. Each
  // call flushes and reads the database anew, which is what lets it serve as a run_until
  // condition.
  std::size_t stored_block_count() {
    auto s = stored();
    std::size_t n = 0;
    if (s) {
      for (const auto& [uuid, blocks] : s->blocks) n += blocks.size();
    }
    return n;
  }

  // Members are destroyed in reverse order, so the temporary folder, declared first, outlives the
  // writer and the loop that use files in it.
  kelmora_common::testing::TempHome home_;
  std::optional<core::HeadlessLoop> loop_;
  std::filesystem::path db_path_;
  std::optional<kp::PersistenceWriter> writer_;
};

// A new agent tab starts in agent input the way a block sent to the agent does: with input
// detection on (the default), the mode is not held, so a typed command still switches it.
TEST_F(WorkspaceViewTest, ANewAgentTabStartsInAgentInputThatDetectionMayStillSwitch) {
  auto ws = open(std::nullopt);
  act(ws, ac::NewAgentTab{});
  // Both flags are copied out in one update, so they describe the pane at the same moment.
  const auto [agent, held] = loop_->app().update([&](core::AppContext& cx) {
    const WorkspaceView* v = cx.read_view(ws);
    const auto* pane = cx.read_view(*v->pane(v->model().active_tab()->view));
    return std::pair{pane->agent_mode, pane->input_type_locked};
  });
  EXPECT_TRUE(agent);
  EXPECT_FALSE(held);
}

// Builds two finished commands, a coloured tab and a split, checks the stored form, then opens a
// second workspace from it and checks that the same state is shown.
TEST_F(WorkspaceViewTest, BlocksHistoryTabsSplitAndColoursComeBackFromTheDatabase) {
  auto first = open(std::nullopt);
  ASSERT_TRUE(wait_for_prompt(first));
  // The spaces around the command are there for the trimming: history and the restored block must
  // both hold "echo one".
  act(first, ac::RunActivePaneCommand{"  echo one  "});
  // Waiting for the first block before sending the next command fixes the order of the two blocks,
  // which the last check of this test compares.
  ASSERT_TRUE(loop_->run_until([&] { return stored_block_count() == 1; }, 30s));
  act(first, ac::RunActivePaneCommand{"false"});
  ASSERT_TRUE(loop_->run_until([&] { return stored_block_count() == 2; }, 30s));

  act(first, ac::NewTab{});
  // The 8 tests the padding of the stored colour: 255, 8, 0 must become "#ff0800", with two digits
  // for each part. The alpha value has no place in that text, and the tab comes back with a plain
  // Rgb.
  act(first, ac::SetTabColor{1, std::array<std::uint8_t, 4>{255, 8, 0, 255}});
  act(first, ac::SplitActiveTabVertical{});
  // The live model counts each member of the split as a tab: the first tab, the new one and its
  // split partner make 3. The stored layout folds the last two into one tab with two panes, so it
  // holds 2.
  ASSERT_EQ(model(first).tabs.size(), 3u);

  auto session = stored();
  ASSERT_TRUE(session.has_value());
  const auto& layout = session->layout;
  ASSERT_EQ(layout.tabs.size(), 2u) << "the split group is one stored tab";
  EXPECT_TRUE(layout.tabs[0].root.is_terminal());
  EXPECT_EQ(layout.tabs[1].logical_id, 1u);
  EXPECT_EQ(layout.tabs[1].color, "#ff0800");
  ASSERT_FALSE(layout.tabs[1].root.is_terminal());
  EXPECT_EQ(kp::pane_uuids(layout.tabs[1].root).size(), 2u);
  EXPECT_EQ(layout.active_tab_id, 1u) << "the active member is stored under the group's tab";

  // The history holds both commands, trimmed.
  auto db = kp::open_db(db_path_);
  ASSERT_TRUE(db.has_value());
  auto recent = kp::load_recent_commands(*db, 10);
  ASSERT_TRUE(recent.has_value());
  std::vector<std::string> commands;
  for (const auto& r : *recent) commands.push_back(r.command);
  EXPECT_NE(std::ranges::find(commands, "echo one"), commands.end());
  EXPECT_NE(std::ranges::find(commands, "false"), commands.end());

  // layout refers into session, so the checks on it have to come before this move.
  auto second = open(std::move(session));
  const auto& after = model(second);
  ASSERT_EQ(after.tabs.size(), 3u);
  EXPECT_EQ(after.tabs[0].id, 0u);
  EXPECT_EQ(after.tabs[1].id, 1u);
  EXPECT_EQ(after.tabs[1].color, (Rgb{255, 8, 0}));
  ASSERT_TRUE(after.split.has_value());
  // The first two tabs keep ids 0 and 1, but the id of the second split member is not fixed by the
  // stored layout, so the expected value is read from the tab itself.
  EXPECT_EQ(after.split->tab_ids, (std::vector<std::uint64_t>{1, after.tabs[2].id}));
  EXPECT_TRUE(after.split->side_by_side);
  EXPECT_EQ(after.active_tab_id, after.tabs[2].id) << "the stored active pane is active again";
  EXPECT_EQ(after.focused_pane, after.tabs[2].view);

  // The commands ran in the first tab, while the restored workspace has a split pane active.
  // read_active_session() looks at the active tab, so the first one must be selected before its
  // blocks are read.
  act(second, ac::SelectTab{0});
  auto blocks = read_active_session(second, [](const terminal::model::TerminalSessionState& s) {
    std::vector<std::pair<std::string, std::optional<std::int32_t>>> out;
    for (const auto& b : s.blocks) out.emplace_back(b.command, b.status.exit_code);
    return out;
  });
  // The whole list is compared, so an extra block from the newly started shell would fail here
  // too. Exit code 1 from "false" shows that the code is restored and not just filled in as 0.
  EXPECT_EQ(blocks, (std::vector<std::pair<std::string, std::optional<std::int32_t>>>{
                        {"echo one", 0}, {"false", 1}}));
}

// A conversation stored under a pane's uuid comes back in that pane's agent.
TEST_F(WorkspaceViewTest, APaneComesBackWithTheAgentConversationStoredUnderIt) {
  // Registered before the first workspace opens, so the service is in place when the panes of both
  // workspaces are made. The callback hands out a fresh clone of the fixture's writer on each
  // call.
  loop_->app().update([&](core::AppContext& cx) {
    terminal::view::register_pane_agent_services(
        cx, nullptr, nullptr,
        {{}, [this] { return std::optional<kp::PersistenceWriter>(writer_->clone()); }});
  });
  auto first = open(std::nullopt);
  auto session = stored();
  ASSERT_TRUE(session.has_value());
  ASSERT_EQ(session->layout.tabs.size(), 1u);
  // The fresh workspace has one tab with one pane, so the first uuid is that pane's. The blocks
  // below are stored under it.
  const auto pane = kp::pane_uuids(session->layout.tabs[0].root).front();
  const auto conversation = kp::Uuid::new_v4();
  // No agent runs in this test. The conversation is written straight to the database as a query
  // and an answer, in the JSON text form that kind_to_json_text() gives.
  const std::vector<agent::controller::AgentBlockKind> kinds = {
      agent::controller::UserQuery{"where do the quinces grow", {}, {}, std::nullopt},
      agent::controller::AgentMessage{"By the south wall.", false}};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    auto text = agent::controller::kind_to_json_text(kinds[i]);
    ASSERT_TRUE(text.has_value());
    writer_->send(kp::SaveAgentBlock{kp::PersistedAgentBlock{*text, conversation, 1}, pane,
                                     static_cast<std::int64_t>(i + 4)});
  }
  session = stored();
  ASSERT_TRUE(session.has_value());
  // The index operator adds an empty list for an unknown pane, so blocks stored under the wrong
  // uuid show up as a size of 0 and not as an exception.
  ASSERT_EQ(session->agent_blocks[pane].size(), 2u);

  auto second = open(std::move(session));
  const auto texts = loop_->app().update([&](core::AppContext& cx) {
    const WorkspaceView* v = cx.read_view(second);
    auto view = v->pane(v->model().active_tab()->view);
    // The pane must keep its uuid across the restore, since that is the key the conversation is
    // stored under.
    EXPECT_EQ(v->pane_uuid(v->model().active_tab()->view), pane);
    std::string joined;
    // The lines of all blocks are joined and then searched, so other text the agent view may show
    // around the messages does not matter. A failure prints the whole text.
    for (const auto& block : cx.read_view(*view)->agent_port()->block_texts()) {
      for (const auto& line : block.lines) joined += line.text + "\n";
    }
    return joined;
  });
  EXPECT_NE(texts.find("where do the quinces grow"), std::string::npos) << texts;
  EXPECT_NE(texts.find("By the south wall."), std::string::npos) << texts;
}

// With the settings tab focused there is no active pane to store, so the saved uuid is the default
// one and matches no pane. The restore must still activate the remaining tab and focus its pane.
TEST_F(WorkspaceViewTest, SettingsTabFocusedAtTheSaveStillRestoresAPane) {
  auto first = open(std::nullopt);
  act(first, ac::OpenSettings{});
  auto session = stored();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->layout.tabs.size(), 1u) << "the settings tab is not stored";
  EXPECT_EQ(session->layout.active_pane_uuid, kp::Uuid{});

  auto second = open(std::move(session));
  const auto& after = model(second);
  ASSERT_EQ(after.tabs.size(), 1u);
  ASSERT_NE(after.active_tab(), nullptr);
  EXPECT_EQ(after.focused_pane, after.active_tab()->view);
}

TEST_F(WorkspaceViewTest, ClosingATabDeletesItsStoredBlocksOnly) {
  auto first = open(std::nullopt);
  ASSERT_TRUE(wait_for_prompt(first));
  act(first, ac::RunActivePaneCommand{"echo kept"});
  ASSERT_TRUE(loop_->run_until([&] { return stored_block_count() == 1; }, 30s));
  act(first, ac::NewTab{});
  // The new tab is active now, so this waits for the second shell and not again for the first.
  ASSERT_TRUE(wait_for_prompt(first));
  act(first, ac::RunActivePaneCommand{"echo gone"});
  // Both blocks must be in the database before the tab closes. Otherwise a count of one afterwards
  // could mean that the second block was never written, and not that it was deleted.
  ASSERT_TRUE(loop_->run_until([&] { return stored_block_count() == 2; }, 30s));
  act(first, ac::CloseActive{});
  auto session = stored();
  ASSERT_TRUE(session.has_value());
  ASSERT_EQ(session->layout.tabs.size(), 1u);
  const auto uuid = kp::pane_uuids(session->layout.tabs[0].root).front();
  ASSERT_EQ(session->blocks.size(), 1u);
  // Checked before at(), which throws for a missing key. It also shows that the remaining block
  // belongs to the pane that is still open.
  ASSERT_EQ(session->blocks.count(uuid), 1u);
  EXPECT_EQ(session->blocks.at(uuid).front().command, "echo kept");
}

TEST_F(WorkspaceViewTest, TitlesFollowTheShellTheDirectoryAndTheRunningCommand) {
  auto ws = open(std::nullopt);
  ASSERT_TRUE(wait_for_prompt(ws));
  // Works the title out anew on each call, so it can be polled while the shell's state changes.
  auto window_title = [&] {
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.read_view(ws)->window_title(cx); });
  };
  EXPECT_EQ(window_title(), "~");
  // The home folder's tab is "~" wherever it is named (bar, tab list, window title).
  EXPECT_EQ(model(ws).tabs[0].title, "~");

  act(ws, ac::RunActivePaneCommand{"sleep 30"});
  // The title names the program without its arguments: "sleep 30" shows as "sleep". Bash starts
  // the command after act() has returned, so the title has to be waited for.
  ASSERT_TRUE(loop_->run_until([&] { return window_title() == "~ \u2014 sleep"; }, 30s))
      << window_title();
  // A custom label wins over the directory and the command.
  act(ws, ac::NewAgentTab{});
  EXPECT_EQ(window_title(), "Agent");
  act(ws, ac::SelectTab{0});
  // The sleep is still running in the first tab, so going back to it brings the command's title
  // back.
  EXPECT_EQ(window_title(), "~ \u2014 sleep");

  // The shell's own title names the tab, whatever its directory.
  loop_->app().update([&](core::AppContext& cx) {
    const WorkspaceView* v = cx.read_view(ws);
    auto pane = *v->pane(v->model().tabs[0].view);
    cx.update_model(
        cx.read_view(pane)->session_model(),
        [](terminal::view::TerminalSessionModel& m,
           terminal::view::TerminalSessionModel::Context& mcx) {
          // Puts the title into the session state directly, with no program printing it. The
          // queued event tells listeners that the session's details changed, and the loop must run
          // before the tab's title is checked.
          m.mutate(mcx, [](terminal::model::TerminalSessionState& st) {
            st.set_title("vim notes.txt");
            st.pending_events.emplace_back(terminal::model::session_event::SessionInfoChanged{});
          });
        });
  });
  loop_->run_until_idle();
  EXPECT_EQ(model(ws).tabs[0].title, "vim notes.txt");

  // A label of Unicode white space only (ideographic and no-break spaces) is no label.
  WorkspaceTab blank_label;
  // This tab is never added to a workspace; the title function is called on it directly. With the
  // label counted as blank, the title falls back to the name of the content, "Settings".
  blank_label.content = TabContent::Settings;
  blank_label.custom_label = "\u3000\u00a0";
  EXPECT_EQ(loop_->app().update([&](core::AppContext& cx) {
    return workspace_window_title(cx, blank_label, std::nullopt);
  }),
            "Settings");
}

TEST_F(WorkspaceViewTest, ClosingTheWindowWhileACommandRunsAsksFirst) {
  namespace confirmation = terminal::view::close_confirmation;
  loop_->app().update([&](core::AppContext& cx) {
    terminal::view::register_pane_agent_services(
        cx, nullptr, nullptr,
        {{}, [this] { return std::optional<kp::PersistenceWriter>(writer_->clone()); }});
  });
  // A background command of the pane's agent, which works in the pane's own session.
  const auto start_agent_task = [](const kp::Uuid& pane) {
    namespace tools = agent::tools;
    // The agent's session id is made from the pane's uuid bytes. That link is how running agent
    // work is matched to the pane, and so to the window being closed.
    tools::AgentSessionId session;
    session.bytes = pane.bytes;
    // The id given here names the background task, and the end of the test looks it up again under
    // the same id.
    tools::ScopedToolCall call(std::string("close-guard-task"), tools::CancelToken());
    // Waiting just 1 ms makes the tool return while the sleep still runs, so the command is left
    // in the background. The output is checked to be sure of that.
    const auto out = tools::execute_local_tool(
        "run_command", R"({"command":"sleep 30","wait_ms_before_async":1})", session, {});
    EXPECT_NE(out.output.find("continues in the background"), std::string::npos) << out.output;
  };
  struct Case {
    std::string name;
    bool agent_task;  // else a command in the pane
  };
  // The agent's task first: the command of the next row keeps running in its window.
  const Case cases[] = {
      {"an agent's background task only", true},
      {"a command", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ws = open(std::nullopt);
    ASSERT_TRUE(wait_for_prompt(ws));
    const core::WindowId window = ws.window_id();
    // True means that the close is held back for an answer, and false that it may go on. The guard
    // does not close the window itself, so the test can call it repeatedly.
    auto guard = [&] {
      return loop_->app().update(
          [&](core::AppContext& cx) { return guard_window_close(window, cx); });
    };
    auto quit_guard = [&] {
      return loop_->app().update([&](core::AppContext& cx) { return guard_app_quit(cx); });
    };
    // The question's buttons, in the pane that shows it.
    auto answer = [&](terminal::view::TerminalAction action) {
      loop_->app().update([&](core::AppContext& cx) {
        const WorkspaceView* v = cx.read_view(ws);
        auto pane = v->pane(v->model().active_tab()->view);
        ASSERT_TRUE(pane);
        cx.update_view(*pane, [&](terminal::view::TerminalView& view,
                                  terminal::view::TerminalView::Context& tcx) {
          view.handle_action(action, tcx);
        });
      });
    };
    EXPECT_FALSE(guard()) << "nothing runs: the window may close";
    // The quit guard covers the whole program, including the window left over from the row before.
    // This holds in the second row because the first row's confirmed close ended its task.
    EXPECT_FALSE(quit_guard()) << "nothing runs: the program may quit";

    if (c.agent_task) {
      start_agent_task(*loop_->app().read([&](const core::AppContext& cx) {
        const WorkspaceView* v = cx.read_view(ws);
        return v->pane_uuid(v->model().active_tab()->view);
      }));
    } else {
      act(ws, ac::RunActivePaneCommand{"sleep 30"});
    }
    // Closed from outside while another program has the keys: the question takes them.
    loop_->windowing().activate_window(std::nullopt);
    EXPECT_TRUE(guard()) << "running work keeps the window";
    EXPECT_EQ(loop_->windowing().key_window(), window) << "the window that asks has the focus";
    EXPECT_TRUE(confirmation::pending(window));
    // A question about one window and one about quitting are told apart: here the window's is
    // pending and the quit's is not. After the quit guard further down, the quit's is.
    EXPECT_FALSE(confirmation::pending_quit(window));
    EXPECT_EQ(model(ws).pending_close_command, std::nullopt) << "the pane asks, not the tab bar";
    EXPECT_EQ(model(ws).tabs.size(), 1u);
    EXPECT_TRUE(guard()) << "asked once; the close waits for the answer";

    answer(terminal::view::actions::CancelCloseWindow{});
    EXPECT_FALSE(confirmation::pending(window));
    EXPECT_EQ(model(ws).tabs.size(), 1u) << "cancelling the window's close closes no tab";
    // Put away by the user: the quit's question brings the program back to ask.
    loop_->windowing().hide_window(window);
    ASSERT_THAT(loop_->windowing().ordered_window_ids(),
                ::testing::Not(::testing::Contains(window)));
    EXPECT_TRUE(quit_guard()) << "running work keeps the program";
    EXPECT_TRUE(confirmation::pending_quit(window));
    EXPECT_THAT(loop_->windowing().ordered_window_ids(), ::testing::Contains(window))
        << "the window that asks is shown again";
    answer(terminal::view::actions::CancelCloseWindow{});
    EXPECT_TRUE(guard()) << "asked again after a cancel";
    answer(terminal::view::actions::ConfirmCloseWindow{});
    // The guard lets the close through because the question was confirmed, even where the command
    // in the pane is still running.
    EXPECT_FALSE(guard()) << "the confirmed close goes through";
    if (c.agent_task) {
      // The confirmed close reached the pane, which ended its agent's command.
      EXPECT_EQ(agent::tools::kill_task("close-guard-task"), agent::tools::KillResult::NotFound);
    }
  }
}

// The question and its answer belong to one window. Confirming in the first must reach all its
// panes, including one that is not showing the question, and must leave the second window's
// command guarded.
TEST_F(WorkspaceViewTest, ConfirmingOneWindowsCloseEndsItsPanesWorkAndTheOtherWindowStillAsks) {
  auto first = open(std::nullopt);
  auto second = open(std::nullopt);
  ASSERT_TRUE(wait_for_prompt(first));
  ASSERT_TRUE(wait_for_prompt(second));
  auto guard = [&](const core::ViewHandle<WorkspaceView>& ws) {
    return loop_->app().update(
        [&](core::AppContext& cx) { return guard_window_close(ws.window_id(), cx); });
  };
  // Each window's active pane, and a second pane in the first window.
  auto with_pane = [&](const core::ViewHandle<WorkspaceView>& ws, std::size_t tab, auto&& f) {
    // The tab is given by its position, so a pane in the background can be reached without
    // selecting it. The assertion inside leaves just the lambda, and the test itself goes on.
    loop_->app().update([&](core::AppContext& cx) {
      const WorkspaceView* v = cx.read_view(ws);
      auto pane = v->pane(v->model().tabs.at(tab).view);
      ASSERT_TRUE(pane);
      cx.update_view(*pane, [&](terminal::view::TerminalView& view,
                                terminal::view::TerminalView::Context& tcx) { f(view, tcx); });
    });
  };
  act(first, ac::RunActivePaneCommand{"sleep 30"});
  act(first, ac::NewTab{});
  ASSERT_EQ(model(first).tabs.size(), 2u);
  act(second, ac::RunActivePaneCommand{"sleep 30"});
  // The first window's other tab runs a scratch shell; the question is answered in the
  // active one.
  with_pane(first, 0, [](auto& view, auto& tcx) { view.run_in_side_shell("sleep 100", tcx); });
  // The scratch shell is first shown to exist, so that its absence after the close means it was
  // shut down and not that it never started.
  bool side_shell = false;
  with_pane(first, 0, [&](auto& view, auto&) { side_shell = view.side_shell.shell.has_value(); });
  ASSERT_TRUE(side_shell);
  ASSERT_TRUE(guard(first));
  // Position 1 is the tab opened last, so it is the active one and the one that shows the
  // question.
  with_pane(first, 1, [](auto& view, auto& tcx) {
    view.handle_action(terminal::view::actions::ConfirmCloseWindow{}, tcx);
  });
  EXPECT_FALSE(guard(first)) << "the confirmed close goes through";
  // As it went, the window's other pane shut its scratch shell down.
  with_pane(first, 0, [&](auto& view, auto&) { side_shell = view.side_shell.shell.has_value(); });
  EXPECT_FALSE(side_shell);
  EXPECT_TRUE(guard(second)) << "the other window's command still asks";
  // Answers the question that the guard call just above opened in the second window, so the test
  // does not end with it pending.
  with_pane(second, 0, [](auto& view, auto& tcx) {
    view.handle_action(terminal::view::actions::CancelCloseWindow{}, tcx);
  });
}

TEST_F(WorkspaceViewTest, CaptionCommandsMinimiseMaximiseAndRestoreTheWindow) {
  auto ws = open(std::nullopt);
  auto window = loop_->windowing().window(ws.window_id());
  ASSERT_TRUE(window);
  act(ws, ac::MinimizeWindow{});
  EXPECT_EQ(window->minimize_count(), 1);
  act(ws, ac::ToggleMaximizeWindow{});
  EXPECT_EQ(window->display_state(), core::WindowDisplayState::Maximized);
  act(ws, ac::ToggleMaximizeWindow{});
  EXPECT_EQ(window->display_state(), core::WindowDisplayState::Normal);
  // Maximising and restoring must not count as minimising, so the count stays at 1 from the first
  // action.
  EXPECT_EQ(window->minimize_count(), 1);
}

TEST_F(WorkspaceViewTest, TheWindowMovesFromAnywhereOnItsDrawnTitleBar) {
  auto ws = open(std::nullopt);
  auto window = loop_->windowing().window(ws.window_id());
  ASSERT_TRUE(window);
  // The bar is drawn 38 px high; the platform's strip would stop 3 px short of it.
  EXPECT_EQ(window->title_bar_height(), 38.0f);
}

TEST_F(WorkspaceViewTest, APanesAttachButtonAsksTheDesktopsPickerAndAttachesWhatItChose) {
  auto ws = open(std::nullopt);
  ASSERT_TRUE(wait_for_prompt(ws));
  const auto notes = home_.root() / "notes.txt";
  ASSERT_TRUE(kelmora_common::write_file_atomically(notes, "remember the milk"));
  auto& platform = loop_->platform();
  // Answers are queued before the picker opens, and each opening takes one. This one holds a
  // single path, although the picker allows several.
  platform.file_picker_answers.push_back(std::vector<std::string>{notes.string()});
  auto pick = [&] {
    loop_->app().update([&](core::AppContext& cx) {
      const WorkspaceView* v = cx.read_view(ws);
      auto pane = v->pane(v->model().active_tab()->view);
      ASSERT_TRUE(pane);
      cx.update_view(*pane, [](terminal::view::TerminalView& view,
                               terminal::view::TerminalView::Context& tcx) {
        view.handle_action(terminal::view::actions::OpenFilePicker{}, tcx);
      });
    });
    loop_->run_until_idle();
  };
  // Returns a copy of the pane's attachments, so it can be polled and compared after the update
  // has ended.
  auto attached = [&] {
    return loop_->app().update([&](core::AppContext& cx) {
      const WorkspaceView* v = cx.read_view(ws);
      return cx.read_view(*v->pane(v->model().active_tab()->view))->pending_attachments;
    });
  };

  pick();
  ASSERT_EQ(platform.file_pickers.size(), 1u);
  EXPECT_TRUE(platform.file_pickers[0].allow_several);
  // The file is read off the main thread; its card comes once the read is back.
  ASSERT_TRUE(loop_->run_until([&] { return !attached().empty(); }, 30s));
  auto files = attached();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, notes);
  EXPECT_EQ(files[0].content, "remember the milk");

  // A cancelled picker attaches nothing more.
  pick();
  EXPECT_EQ(platform.file_pickers.size(), 2u);
  EXPECT_EQ(attached().size(), 1u);

  // Without a dialog on the desktop the reason shows by the input the user clicked in.
  platform.file_picker_answers.push_back(
      kelmora_common::fail("choose a file", "no file dialog is available"));
  pick();
  EXPECT_EQ(platform.file_pickers.size(), 3u);
  const auto notice = loop_->app().update([&](core::AppContext& cx) {
    const WorkspaceView* v = cx.read_view(ws);
    return cx.read_view(*v->pane(v->model().active_tab()->view))->input_notice;
  });
  // The notice joins the two parts of the failure, what was tried and why it failed, with a colon.
  // The attachment from the first pick is kept here as well.
  EXPECT_EQ(notice, "choose a file: no file dialog is available");
  EXPECT_EQ(attached().size(), 1u);
}

}  // namespace
}  // namespace kelmora::workspace
