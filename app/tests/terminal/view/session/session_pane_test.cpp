// Panes with a real bash: commands become blocks, sizes reach the shell, the shell's end,
// and the background follow-up of the session (analyses, corrections, the directory).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "drawn_glyphs.hpp"
#include "kelmora/git_status/git.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/session/running_commands.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "settings/app_settings.hpp"
#include "terminal_view_fixture.hpp"

namespace kelmora::terminal::view {
namespace {

// A command sent before the shell is ready (an agent's, or one typed at once) runs once the
// shell has started, in the block it opened, and its result is its own.
TEST_F(TerminalViewTest, ACommandSentBeforeTheShellIsReadyGetsItsOwnResult) {
  // The shell's start-up goes on once the test lets it.
  {
    std::ofstream profile(home_.home() / ".bash_profile");
    profile << "while [ ! -e \"$HOME/go\" ]; do sleep 0.02; done\n";
  }
  open_pane();
  const std::string command = "echo about-to-fail; false";
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.run_agent_command("task-early", "call-early", command, cx);
  });
  ASSERT_FALSE(
      with_state([](const model::TerminalSessionState& s) { return s.first_prompt_seen; }));
  std::ofstream(home_.home() / "go").close();

  ASSERT_TRUE(wait_for([&] { return !agent_->tool_results.empty(); }));
  const FakeAgent::ToolResult result = agent_->tool_results.front();
  EXPECT_EQ(result.task_id, "task-early");
  EXPECT_EQ(result.tool_call_id, "call-early");
  EXPECT_EQ(result.command, command);
  EXPECT_TRUE(result.failed);
  EXPECT_NE(result.output.find("about-to-fail"), std::string::npos) << result.output;
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  EXPECT_EQ(agent_->tool_results.size(), 1u);
  EXPECT_EQ(finished_count(command), 1u);
  EXPECT_EQ(with_state([](const model::TerminalSessionState& s) { return s.blocks.size(); }), 1u);
}

// A command run from outside the pane (a project script) runs trimmed of white space of
// any kind, as if typed; a blank one changes nothing, the input's text included.
TEST_F(TerminalViewTest, ACommandFromOutsideThePaneRunsTrimmedAndABlankOneDoesNothing) {
  ASSERT_TRUE(open_pane_at_prompt());
  editor_->set_text("typed");
  for (const char* blank : {"", "   ", " \t\r\n ", "\u00a0\u3000\u2029"}) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.run_command_text(blank, cx); });
    loop_->run_until_idle();
    EXPECT_EQ(editor_->text(), "typed");
    EXPECT_TRUE(view().session_history.empty());
    EXPECT_FALSE(running_commands().contains(view().pane_id));
    EXPECT_FALSE(view().command_active());
  }
  // The command waits for a line, so the registry is read while it runs: between the submit
  // and the shell's report that it started, the registry follows the session, which has no
  // running block yet.
  const std::string trimmed = "read -r word; echo from-$word";
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.run_command_text("\u3000 read -r word; echo from-$word\u00a0\n", cx);
  });
  EXPECT_EQ(editor_->text(), "");
  std::optional<std::string> registered;
  ASSERT_TRUE(wait_for([&] {
    const auto commands = running_commands();
    const auto it = commands.find(view().pane_id);
    registered = it == commands.end() ? std::nullopt : std::optional(it->second);
    return view().command_active() && registered == trimmed;
  })) << "registered: "
      << registered.value_or("(none)");
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("panel\n"); });
  ASSERT_TRUE(wait_for([&] { return finished_block(trimmed).has_value(); }));
  EXPECT_NE(finished_block(trimmed)->output_text.find("from-panel"), std::string::npos);
  EXPECT_EQ(view().session_history, std::vector<std::string>{trimmed});
  EXPECT_EQ(view().last_shell_command, trimmed);
}

// A command run from outside the pane while the user browses the history ends the browsing:
// the pop-up closes, and the next Up starts again from the newest entry, that command.
TEST_F(TerminalViewTest, ACommandFromOutsideThePaneEndsTheHistoryBrowsing) {
  ASSERT_TRUE(open_pane_at_prompt());
  for (const char* command : {"echo older-run", "echo newer-run"}) run(command);
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  press("up");
  press("up");
  loop_->run_until_idle();
  ASSERT_TRUE(view().cmd_history_open);
  ASSERT_EQ(editor_->text(), "echo older-run");
  const std::string script = "echo from-the-sidebar";
  with_view([&](TerminalView& v, TerminalView::Context& cx) { v.run_command_text(script, cx); });
  loop_->run_until_idle();
  EXPECT_FALSE(view().cmd_history_open);
  EXPECT_EQ(editor_->text(), "");
  ASSERT_TRUE(wait_for([&] { return finished_block(script).has_value() && prompt_ready(); }));
  press("up");
  loop_->run_until_idle();
  EXPECT_TRUE(view().cmd_history_open);
  EXPECT_EQ(editor_->text(), script);
}

// The line that loads the hooks and each way a command reaches the shell press Enter once:
// at the pane's start and after each command the shell draws one prompt, not a second one
// for an empty line. Text typed after the command is echoed only once the shell has read
// everything sent before it, so when the echo shows, a second Enter would already have drawn
// its prompt.
TEST_F(TerminalViewTest, OnePromptFollowsThePaneStartAndACommandFromAnyEntry) {
  ASSERT_TRUE(open_pane_at_prompt());
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> entries = {
      {"typed", [&](const std::string& command) { submit(command); }},
      {"run by the automation port or for the agent",
       [&](const std::string& command) {
         with_view(
             [&](TerminalView& v, TerminalView::Context& cx) { v.run_shell_input(command, cx); });
       }},
      {"run for a project script",
       [&](const std::string& command) {
         with_view(
             [&](TerminalView& v, TerminalView::Context& cx) { v.run_command_text(command, cx); });
       }},
  };
  auto prompt_lines = [&] {
    return with_state([](const model::TerminalSessionState& s) {
      std::vector<std::string> texts;
      for (const auto& line :
           model::terminal_output_lines(s.terminal, model::ColorTable::default_dark())) {
        if (!line.text().empty()) texts.push_back(line.text());
      }
      return texts;
    });
  };
  // The prompt lines once text typed now is echoed.
  auto prompt_lines_after_typing = [&](const std::string& after) {
    view().write_to_shell("typed-after");
    std::vector<std::string> lines;
    const bool echoed = wait_for(
        [&] {
          lines = prompt_lines();
          return !lines.empty() && lines.back().ends_with("typed-after");
        },
        60s);
    EXPECT_TRUE(echoed) << after << ": the text typed then was not echoed";
    return lines;
  };
  EXPECT_EQ(prompt_lines_after_typing("the pane's start").size(), 1u)
      << ::testing::PrintToString(prompt_lines());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, enter] = entries[i];
    const std::string command = "echo entry-" + std::to_string(i);
    enter(command);
    ASSERT_TRUE(
        wait_for([&] { return finished_block(command).has_value() && prompt_ready(); }, 60s))
        << name << ": the command did not finish; the prompt lines are "
        << ::testing::PrintToString(prompt_lines());
    const auto lines = prompt_lines_after_typing(name);
    EXPECT_EQ(lines.size(), 1u) << name << ": " << ::testing::PrintToString(lines);
  }
  EXPECT_EQ(with_state([](const model::TerminalSessionState& s) { return s.blocks.size(); }),
            entries.size());
}

TEST_F(TerminalViewTest, TypedCommandsBecomeBlocks) {
  open_pane();
  const auto hello = run("echo hel''lo");
  EXPECT_EQ(hello.exit_code, 0);
  EXPECT_NE(hello.output_text.find("hello"), std::string::npos) << hello.output_text;
  const auto failed = run("ls /no/such/dir");
  EXPECT_TRUE(failed.failed);
  EXPECT_NE(failed.exit_code, 0);
  run("echo hel''lo");
  EXPECT_EQ(view().session_history,
            (std::vector<std::string>{"echo hel''lo", "ls /no/such/dir", "echo hel''lo"}));
  EXPECT_EQ(view().last_shell_command, "echo hel''lo");
  EXPECT_TRUE(editor_->text().empty());
  // The agent hears of a finished block once its output has drained, which may come after
  // the block shows as finished.
  ASSERT_TRUE(wait_for([&] { return agent_->finished.size() >= 3; }, 60s))
      << agent_->finished.size() << " finished block(s) reached the agent";
  EXPECT_EQ(agent_->finished[1].command, "ls /no/such/dir");
  // Up on an empty input previews the newest command, down empties the input.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.navigate_history(HistoryDirection::Up, cx);
  });
  EXPECT_EQ(editor_->text(), "echo hel''lo");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.navigate_history(HistoryDirection::Up, cx);
  });
  EXPECT_EQ(editor_->text(), "ls /no/such/dir");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.navigate_history(HistoryDirection::Down, cx);
    v.navigate_history(HistoryDirection::Down, cx);
  });
  EXPECT_TRUE(editor_->text().empty());
  EXPECT_FALSE(view().cmd_history_open);
  // With a typed prefix only the commands that begin with it come up, and down past the
  // newest of them gives the typed text back.
  editor_->set_text("ls ");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.navigate_history(HistoryDirection::Up, cx);
    v.navigate_history(HistoryDirection::Up, cx);
  });
  EXPECT_EQ(editor_->text(), "ls /no/such/dir");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.navigate_history(HistoryDirection::Down, cx);
  });
  EXPECT_EQ(editor_->text(), "ls ");
  EXPECT_FALSE(view().cmd_history_open);
  editor_->set_text("");
  // Alt+. gives back the last word without the dashes of an option.
  run("ls --all");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_input_editor_event(editor_event::LastArgumentRequested{}, cx);
  });
  EXPECT_EQ(editor_->text(), " all");
  editor_->set_text("");
  // The failed listing got a correction, which a later success took away again.
  EXPECT_FALSE(view().correction.has_value());
  run("ls /no/such/place");
  ASSERT_TRUE(wait_for([&] { return view().correction.has_value(); }));
  EXPECT_EQ(view().key_routing().correction_shown, true);
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ApplyCorrection{}, cx);
  });
  EXPECT_EQ(editor_->text(), "ls /");
  EXPECT_FALSE(view().correction.has_value());
  // A later failure that has no suggestion takes the earlier one away.
  editor_->set_text("");
  run("ls /no/such/place");
  ASSERT_TRUE(wait_for([&] { return view().correction.has_value(); }));
  run("false");
  EXPECT_TRUE(wait_for([&] { return !view().correction.has_value(); }));
}

TEST_F(TerminalViewTest, ClearLeavesAGapAndTheShellsEndIsRecorded) {
  open_pane();
  run("echo before-clear");
  submit("clear");
  ASSERT_TRUE(
      wait_for([&] { return with_state([](const auto& s) { return s.clear_gap.has_value(); }); }));
  const auto gap = with_state([](const auto& s) { return *s.clear_gap; });
  EXPECT_GT(gap.initial_height, 1.0f);
  EXPECT_LE(gap.initial_height, kWindowSize.y);
  // The list was taken to its end, where the fresh prompt is (the finished `clear` ends
  // the following itself).
  EXPECT_EQ(stored_offset(), std::nullopt);
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  submit("exit 3");
  ASSERT_TRUE(wait_for([&] {
    return process_state() == ProcessState{ProcessState::Status::Exited, 3};
  }));
}

TEST_F(TerminalViewTest, FullScreenProgramSwitchesToTheAlternateScreenAndBack) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit("vim -u NONE -N");
  ASSERT_TRUE(wait_for([&] { return view().full_screen_use(); }));
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const auto& s) {
      for (const auto& row : grid_render_snapshot(s).rows) {
        if (row.text().starts_with("~")) return true;
      }
      return false;
    });
  }));
  // Entering the full screen with an unchanged pane still resends the size once.
  lay_out({800, 600});
  EXPECT_TRUE(view().grid_fullscreen);
  EXPECT_TRUE(view().grid_size_valid);
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\x1b:q!\r"); });
  ASSERT_TRUE(wait_for([&] { return !view().full_screen_use(); }));
  ASSERT_TRUE(wait_for([&] { return finished_block("vim -u NONE -N").has_value(); }));
}

TEST_F(TerminalViewTest, FirstLayoutSendsTheSizeAndResizesReachTheShell) {
  ASSERT_TRUE(open_pane_at_prompt());
  lay_out({800, 600});
  ASSERT_TRUE(wait_for([&] { return view().grid_size_valid; }));
  // The output viewport's laid-out height when the frame recorded it, else the pane less
  // the input area.
  EXPECT_LE(view().viewport_height, 600.0f);
  const GridSize expected = grid_size_for(view().cell_size, 800, view().viewport_height);
  EXPECT_EQ(view().grid_size, expected);
  const auto size = run("stty size");
  EXPECT_NE(
      size.output_text.find(std::to_string(expected.rows) + " " + std::to_string(expected.cols)),
      std::string::npos)
      << size.output_text;

  lay_out({500, 300});
  ASSERT_TRUE(wait_for([&] {
    return view().pane_width == 500.0f &&
           view().grid_size == grid_size_for(view().cell_size, 500, view().viewport_height);
  }));
  EXPECT_LE(view().viewport_height, 300.0f);
  const GridSize smaller = view().grid_size;
  const auto second = run("stty  size");
  EXPECT_NE(
      second.output_text.find(std::to_string(smaller.rows) + " " + std::to_string(smaller.cols)),
      std::string::npos)
      << second.output_text;
}

// A command that runs while the pane is resized is told every size at once: `stty size`
// prints the newest, and what it prints afterwards wraps at the pane's edge.
TEST_F(TerminalViewTest, ARunningCommandGetsEveryNewSizeAtOnce) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  ASSERT_TRUE(resize_to({800, 600}));
  const std::string command = "echo waiting; read -r; stty size; printf 'x%.0s' {1..300}; echo";
  submit(command);
  // The command runs (and the shell's line editor is done) once it printed.
  ASSERT_TRUE(wait_for([&] {
    const auto lines = running_output();
    return !lines.empty() && lines.front().text() == "waiting";
  }));
  const GridSize first = view().grid_size;
  for (const core::Vector2F size : {core::Vector2F{500, 300}, core::Vector2F{640, 420}}) {
    ASSERT_TRUE(resize_to(size)) << "the pane kept its old size at " << size.x;
  }
  settle();
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
  ASSERT_TRUE(wait_for([&] { return finished_block(command).has_value(); }));
  const auto finished = *finished_block(command);
  // The columns follow the width alone; the rows are the 420 px pane's, not the first's.
  unsigned rows = 0;
  unsigned cols = 0;
  const auto at = finished.output_text.find('\n');
  ASSERT_NE(at, std::string::npos) << finished.output_text;
  ASSERT_EQ(std::sscanf(finished.output_text.c_str() + at + 1, "%u %u", &rows, &cols), 2)
      << finished.output_text;
  EXPECT_EQ(cols, grid_size_for(view().cell_size, 640, view().viewport_height).cols);
  EXPECT_LT(rows, first.rows);
  // Every glyph's cell ends inside the pane: nothing is cut off at the edge.
  settle();
  const auto scene = loop_->windowing().window(window_)->scene();
  ASSERT_NE(scene, nullptr);
  std::size_t glyphs = 0;
  for (const auto* layer : scene->layers()) {
    for (const auto& glyph : testing::drawn_glyphs(*layer)) {
      ++glyphs;
      EXPECT_LE(glyph.position.x + view().cell_size.width, 640.0f + 0.01f);
    }
  }
  EXPECT_GT(glyphs, 0u);
}

// --- the background follow-up of the session

// Sets proactive_error_scanning for one test; the process-wide snapshot goes back after.
class ScanningSetting {
 public:
  explicit ScanningSetting(bool on) {
    settings::AppSettings changed = settings::AppSettings::load();
    changed.agent.proactive_error_scanning = on;
    EXPECT_TRUE(settings::AppSettings::save(changed).has_value());
  }
  ~ScanningSetting() { (void)settings::AppSettings::save(settings::AppSettings{}); }
};

TEST_F(TerminalViewTest, FreshPaneHasItsBackgroundModels) {
  {
    std::ofstream rc(home_.home() / ".bashrc");
    rc << "alias ll='ls -l'\n";
  }
  open_pane();
  const TerminalView& v = view();
  ASSERT_NE(v.git_status(), nullptr);
  EXPECT_EQ(v.git_status()->git_repo_root(), home_.home());
  EXPECT_TRUE(v.path_picker().valid());
  EXPECT_TRUE(v.analyzing_blocks.empty());
  EXPECT_TRUE(v.revealed_fixes.empty());
  EXPECT_TRUE(v.staged_paths.empty());
  EXPECT_EQ(v.input_generation, 0u);
  EXPECT_FALSE(v.automation_port.has_value());
  // Both the agent and the fix agent may work in the starting directory.
  EXPECT_EQ(agent_->search_roots, std::vector<std::filesystem::path>{home_.home()});
  EXPECT_EQ(self_heal_->search_paths, std::vector<std::filesystem::path>{home_.home()});
  ASSERT_TRUE(wait_for([&] { return view().shell_aliases.contains("ll"); }));
  EXPECT_EQ(view().shell_aliases.at("ll"), "ls -l");
  // The first prompt reports the directory: the watcher follows it.
  ASSERT_TRUE(wait_for([&] { return view().watched_dir.has_value(); }));
  EXPECT_EQ(*view().watched_dir, home_.home());
}

TEST_F(TerminalViewTest, FailedCommandsStartOneProactiveAnalysisUnlessStoppedOnPurpose) {
  ScanningSetting scanning(true);
  open_pane();
  for (const char* stopped : {"(exit 130)", "(exit 141)", "(exit 143)"}) {
    EXPECT_FALSE(run(stopped).failed) << stopped;
  }
  const auto failed = run("(exit 3)");
  ASSERT_TRUE(wait_for([&] { return !self_heal_->requests.empty(); }));
  // The agent's own failing command goes back to it, and is not analysed.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.run_agent_command("task-1", "call-1", "(exit 4)", cx);
  });
  ASSERT_TRUE(wait_for([&] { return agent_->tool_results.size() == 1; }));
  ASSERT_EQ(self_heal_->requests.size(), 1u);
  const BlockAnalysisRequest& request = self_heal_->requests[0];
  EXPECT_EQ(request.block, failed.block_id);
  EXPECT_EQ(request.context.command, "(exit 3)");
  EXPECT_EQ(request.context.exit_code, 3);
  EXPECT_EQ(request.git_dir, home_.home());
  EXPECT_EQ(view().analyzing_blocks, std::set<model::BlockId>{failed.block_id});
  // Asking for a block the session does not know sends nothing.
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.request_block_analysis(9999, cx); });
  EXPECT_EQ(self_heal_->requests.size(), 1u);
}

TEST_F(TerminalViewTest, WithScanningOffAFailedCommandGetsACorrectionButNoAnalysis) {
  ScanningSetting scanning(false);
  open_pane();
  run("ls /no/such/folder");
  ASSERT_TRUE(wait_for([&] { return view().correction.has_value(); }));
  EXPECT_TRUE(self_heal_->requests.empty());
  EXPECT_TRUE(view().analyzing_blocks.empty());
}

TEST_F(TerminalViewTest, DirectoryFollowUpGivesTheAgentItsRootsAndIndexesTheRepository) {
  const auto repo = home_.home() / "repo";
  std::filesystem::create_directories(repo / "src");
  ASSERT_TRUE(git_status::run_git(repo, {"init", "-q"}).has_value());
  auto calls = std::make_shared<ProjectCalls>();
  ProjectServices services;
  services.find_git_root = [](const std::filesystem::path& dir) {
    return git_status::repo_root(dir);
  };
  services.ensure_index_root = [calls](const std::filesystem::path& root, std::uint64_t max) {
    EXPECT_EQ(max, 10000u);
    std::lock_guard lock(calls->mutex);
    calls->index_roots.push_back(root);
  };
  services.prebuild_static_context = [calls](const std::filesystem::path& dir) {
    std::lock_guard lock(calls->mutex);
    calls->prebuilt.push_back(dir);
  };
  project_ = services;
  open_pane();
  const auto indexed = [&](const std::filesystem::path& root) {
    std::lock_guard lock(calls->mutex);
    return std::ranges::any_of(calls->index_roots,
                               [&](const auto& p) { return std::filesystem::equivalent(p, root); });
  };
  run("cd repo/src");
  using Paths = std::vector<std::filesystem::path>;
  // The agent's tools reach the project; the fix agent searches from the directory too.
  ASSERT_TRUE(wait_for([&] { return self_heal_->search_paths == Paths{repo / "src", repo}; }));
  EXPECT_EQ(agent_->search_roots, Paths{repo});
  ASSERT_TRUE(wait_for([&] { return indexed(repo); }));
  {
    std::lock_guard lock(calls->mutex);
    EXPECT_NE(std::ranges::find(calls->prebuilt, repo / "src"), calls->prebuilt.end());
  }
  EXPECT_EQ(view().watched_dir, repo / "src");
  run("cd ..");
  ASSERT_TRUE(wait_for([&] { return self_heal_->search_paths == Paths{repo}; }));
  EXPECT_EQ(agent_->search_roots, Paths{repo});
  // Outside a repository the directory itself is indexed (never the home folder itself);
  // the agent stays in the project.
  std::filesystem::create_directories(home_.home() / "notes");
  run("cd ~/notes");
  ASSERT_TRUE(wait_for([&] { return indexed(home_.home() / "notes"); }));
  EXPECT_EQ(agent_->search_roots, Paths{repo});
}

// A failed command's correction shows under the input: the corrected line, and Tab to
// apply it; once applied it is gone.
TEST_F(TerminalViewTest, AnOfferedCorrectionShowsUnderTheInputUntilApplied) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  run("ls /no/such/place");
  ASSERT_TRUE(wait_for([&] { return view().correction.has_value(); }));
  settle();
  const auto hint = drawn("apply correction");
  ASSERT_TRUE(hint.has_value());
  const auto tab = drawn("Tab");
  ASSERT_TRUE(tab.has_value());
  EXPECT_LT(tab->x, hint->x);
  // Under the input row, whose chevron row holds the folder chip above it.
  const auto folder = drawn("~");
  ASSERT_TRUE(folder.has_value());
  EXPECT_GT(hint->y, folder->y);
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ApplyCorrection{}, cx);
  });
  settle();
  EXPECT_FALSE(drawn("apply correction").has_value());
}

TEST_F(TerminalViewTest, InputDetectionFollowsTheNewestEditUnlessLocked) {
  ASSERT_TRUE(open_pane_at_prompt());
  const auto edit = [&](std::vector<std::string> texts) {
    auto fired = std::make_shared<bool>(false);
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      for (auto& text : texts) v.on_input_editor_event(editor_event::Edited{text}, cx);
      // Fires after every classification the edits scheduled.
      cx.spawn_timer(100ms, [fired](TerminalView&, std::optional<core::Instant>,
                                    TerminalView::Context&) { *fired = true; });
    });
    ASSERT_TRUE(wait_for([&] { return *fired; }));
  };
  edit({"could you explain why my build keeps failing"});
  EXPECT_TRUE(view().agent_mode);
  EXPECT_EQ(editor_->placeholder(), "Ask Kelmora\u2026");
  // Only the newest of two quick edits counts.
  edit({"git status", "what does this error mean for my project"});
  EXPECT_TRUE(view().agent_mode);
  edit({"git status"});
  EXPECT_FALSE(view().agent_mode);
  EXPECT_EQ(editor_->placeholder(), "Ask AI or run a command");
  EXPECT_EQ(view().input_generation, 4u);
  // Blank text schedules nothing.
  edit({"   "});
  EXPECT_EQ(view().input_generation, 4u);
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.toggle_input_type_lock(cx); });
  ASSERT_TRUE(view().input_type_locked);
  edit({"could you explain why my build keeps failing"});
  EXPECT_FALSE(view().agent_mode);
}

TEST_F(TerminalViewTest, TextTypedWhileACommandRanIsClassifiedWhenItEnds) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit("sleep 0.5");
  ASSERT_TRUE(wait_for([&] { return view().command_active(); }));
  // The activity ticker redraws the pane while the command runs, and ends after it.
  EXPECT_TRUE(view().tick_timer_started);
  editor_->set_text("could you explain why my build keeps failing");
  ASSERT_TRUE(wait_for([&] { return finished_block("sleep 0.5").has_value(); }));
  ASSERT_TRUE(wait_for([&] { return view().agent_mode; }));
  EXPECT_FALSE(view().foreground_command.has_value());
  ASSERT_TRUE(wait_for([&] { return !view().tick_timer_started; }));
}

// When the shell ends the pane says so; keys typed then stay in the input (nothing is
// written to the ended shell), and Enter starts a new shell that runs the typed command.
// The correction offered for a failed command of the old shell ends with it.
TEST_F(TerminalViewTest, AnEndedShellIsToldAndEnterStartsANewOne) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  kelmora_common::testing::LogCapture lookups("kelmora=debug");
  type("ls /no/such/place");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return view().correction.has_value(); }));
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  // The failed command that ends the shell would have a correction too.
  type("ls /no/such/place; exit 3");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return view().shell_ended.has_value(); }));
  EXPECT_EQ(*view().shell_ended, "The shell exited with code 3. Press Enter to start a new one.");
  loop_->run_until_idle();
  EXPECT_EQ(lookups.count("[corrections] fetching suggestion for"), 1) << lookups.all();
  EXPECT_FALSE(view().correction.has_value());
  EXPECT_EQ(process_state(), (ProcessState{ProcessState::Status::Exited, 3}));
  // The `exit` ended with the shell: no command counts as running.
  ASSERT_TRUE(finished_block("ls /no/such/place; exit 3").has_value());
  EXPECT_EQ(finished_block("ls /no/such/place; exit 3")->exit_code, 3);
  EXPECT_FALSE(view().command_active());

  kelmora_common::testing::LogCapture log;
  ASSERT_TRUE(wait_for([&] { return input_has_focus(); }));
  type("echo second-shell");
  EXPECT_EQ(input_text(), "echo second-shell");
  EXPECT_FALSE(log.contains("PTY write failed"));

  press("enter");
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  EXPECT_FALSE(view().shell_ended.has_value());
  EXPECT_EQ(process_state(), (ProcessState{ProcessState::Status::Running, 0}));
  EXPECT_EQ(input_text(), "echo second-shell");
  EXPECT_FALSE(view().key_routing().correction_shown);
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block("echo second-shell").has_value(); }));
  EXPECT_NE(finished_block("echo second-shell")->output_text.find("second-shell"),
            std::string::npos);
  EXPECT_FALSE(log.contains("PTY write failed"));
}

// Commands with brackets and quotes typed key by key, closing characters included, hold
// and run exactly what was typed.
TEST_F(TerminalViewTest, CommandsWithBracketsAndQuotesRunAsTyped) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  const std::pair<std::string, std::string> commands[] = {
      // Bash reads the bare parentheses as a subshell where none may stand.
      {R"c(echo [a] 'b' (c) "d" {e})c", "unexpected token"},
      {R"c(printf '\e[1;31mred\e[0m [%s]\n' x; sleep 1)c", "red [x]"},
      {R"c(printf '%s\n' --format="%h %s")c", "--format=%h %s"},
  };
  for (const auto& [command, output] : commands) {
    SCOPED_TRACE(command);
    type(command);
    EXPECT_EQ(input_text(), command);
    press("enter");
    ASSERT_TRUE(wait_for([&] { return finished_block(command).has_value(); }));
    EXPECT_NE(finished_block(command)->output_text.find(output), std::string::npos);
    ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  }
}

// In fish, a command typed and submitted before detection had its pause runs in the
// shell, and a detection scheduled for the previous command changes nothing after it.
TEST_F(TerminalViewTest, CommandsSubmittedRightAfterTypingRunInTheShell) {
  open_rich_pane("/usr/bin/fish");
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  type("cd /tmp; and pwd");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block("cd /tmp; and pwd").has_value(); }));
  auto fired = std::make_shared<bool>(false);
  with_view([&](TerminalView&, TerminalView::Context& cx) {
    cx.spawn_timer(100ms, [fired](TerminalView&, std::optional<core::Instant>,
                                  TerminalView::Context&) { *fired = true; });
  });
  ASSERT_TRUE(wait_for([&] { return *fired; }));
  EXPECT_FALSE(view().agent_mode);
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  // Until the shell listed its words, the programs on PATH tell commands.
  with_view([](TerminalView& v, TerminalView::Context&) { v.shell_words.reset(); });
  const std::string ls = "ls --color=always -d /usr /bin /etc/hosts";
  type(ls);
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block(ls).has_value(); }));
  EXPECT_NE(finished_block(ls)->output_text.find("/etc/hosts"), std::string::npos);
  EXPECT_TRUE(agent_->requests.empty());
}

}  // namespace
}  // namespace kelmora::terminal::view
