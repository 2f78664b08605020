// Panes with a real bash over a fake agent port: requests and their attachments, the
// agent toolbar, self-heal, checkpoints, and the cards and strips above the input.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include "drawn_text.hpp"
#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/view/agent/conversation_loads.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/processes.hpp"
#include "stored_conversations.hpp"
#include "terminal_view_fixture.hpp"

namespace kelmora::terminal::view {
namespace {

// The agent toolbar shows how full the model's context is once the controller has counted
// it for a model the account lists; nothing for an unknown model or before the first count.
TEST_F(TerminalViewTest, TheAgentToolbarMetersTheContextOfAModelTheAccountKnows) {
  context_windows_ = [](std::string_view model) -> std::uint64_t {
    return model == "m-200k" ? 200'000 : 0;
  };
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  submit("/agent");
  ASSERT_TRUE(view().agent_mode);
  const auto show = [&](std::uint64_t tokens, std::string model) {
    agent_->counts.context_tokens = tokens;
    agent_->counts.model = std::move(model);
    with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
    settle();
  };
  show(179'000, "m-200k");
  // (the test's lookup compares single-byte glyphs: the middle dot is left out)
  EXPECT_TRUE(drawn("90%"));
  EXPECT_TRUE(drawn("179.0K/200.0K"));
  show(45'200, "m-200k");
  EXPECT_TRUE(drawn("23%"));
  EXPECT_TRUE(drawn("45.2K/200.0K"));
  for (const auto& [tokens, model] : {std::pair<std::uint64_t, const char*>{0, "m-200k"},
                                      {45'200, "m-zero"},
                                      {45'200, "other"},
                                      {45'200, ""}}) {
    show(tokens, model);
    EXPECT_FALSE(drawn("/200.0K")) << tokens << " " << model;
  }
}

TEST_F(TerminalViewTest, AgentRequestsCarryAttachmentsAndNeverReachARunningProgram) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit("/agent");
  EXPECT_TRUE(view().agent_mode);
  EXPECT_TRUE(view().input_type_locked);
  EXPECT_EQ(editor_->placeholder(), "Ask Kelmora\u2026");
  EXPECT_TRUE(agent_->requests.empty());

  with_view([](TerminalView& v, TerminalView::Context&) { v.chat_mode = ChatMode::Plan; });
  editor_->set_mentions({"/p/notes.txt", "/p/shot.png", "/p/tool.bin"});
  submit("explain the failure");
  ASSERT_EQ(agent_->requests.size(), 1u);
  const AgentRequest& request = agent_->requests[0];
  EXPECT_EQ(request.query,
            "explain the failure\n\n[Attached file: notes.txt]\n```\ntext of notes.txt\n```");
  ASSERT_EQ(request.attachments.size(), 1u);
  EXPECT_EQ(request.attachments[0].media_type, "image/png");
  EXPECT_EQ(request.context.os, "linux");
  EXPECT_EQ(request.context.project_root, home_.home());
  EXPECT_TRUE(request.context.mode_preamble.starts_with("\n\n## Plan mode"));
  EXPECT_EQ(request.context.response_style, response_style_text(ResponseStyle::Concise));
  EXPECT_EQ(request.model, "claude-sonnet-4-6");
  EXPECT_EQ(agent_->flags, std::make_tuple(true, false, false));
  // The history keeps the attached file's path, not its text.
  EXPECT_EQ(agent_->history,
            std::vector<std::string>{"explain the failure\n\n[Attached file: /p/notes.txt]"});
  // The refused mention stays visible after the hand-over.
  EXPECT_EQ(view().input_notice, "tool.bin is not an image or text file.");
  EXPECT_TRUE(view().pending_attachments.empty());
  EXPECT_TRUE(editor_->text().empty());

  // A request typed while a program reads the terminal goes to the agent, not to it.
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.run_shell_input("cat", cx); });
  ASSERT_TRUE(wait_for(
      [&] { return view().command_active() && kelmora_common::testing::shell_child_runs("cat"); }));
  editor_->set_mentions({});
  submit("do not type me");
  ASSERT_EQ(agent_->requests.size(), 2u);
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\x04"); });
  ASSERT_TRUE(wait_for([&] { return finished_block("cat").has_value(); }));
  EXPECT_EQ(finished_block("cat")->output_text.find("do not type me"), std::string::npos);
}

TEST_F(TerminalViewTest, AttachmentLimitAndAgentCommandResultsByBlock) {
  ASSERT_TRUE(open_pane_at_prompt());
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 7; ++i) files.emplace_back("/p/f" + std::to_string(i) + ".txt");
  with_view([&](TerminalView& v, TerminalView::Context& cx) { v.attach_files(files, cx); });
  // The files are read off the main thread and join the request when read.
  ASSERT_TRUE(wait_for([&] { return !view().pending_attachments.empty(); }));
  EXPECT_EQ(view().pending_attachments.size(), 5u);
  EXPECT_EQ(view().input_notice, "Maximum 5 attachments per message.");
  EXPECT_TRUE(view().agent_mode);

  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.run_agent_command("task-1", "call-1", "echo first-agent-command", cx);
  });
  ASSERT_TRUE(wait_for([&] { return finished_block("echo first-agent-command").has_value(); }));
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.run_agent_command("task-1", "call-2", "echo second-agent-command", cx);
  });
  ASSERT_TRUE(wait_for([&] { return agent_->tool_results.size() == 2; }));
  EXPECT_EQ(agent_->tool_results[0].tool_call_id, "call-1");
  EXPECT_NE(agent_->tool_results[0].output.find("first-agent-command"), std::string::npos);
  EXPECT_EQ(agent_->tool_results[1].tool_call_id, "call-2");
  EXPECT_EQ(agent_->tool_results[1].command, "echo second-agent-command");
}

// A file that cannot be read is told and takes none of the five places: the files after
// it still fill them, and once they are full a later drop attaches nothing.
TEST_F(TerminalViewTest, AnUnreadableFileLeavesItsAttachmentPlaceToTheNextFile) {
  ASSERT_TRUE(open_pane_at_prompt());
  std::vector<std::filesystem::path> files{"/p/tool.bin"};
  for (int i = 0; i < 6; ++i) files.emplace_back("/p/g" + std::to_string(i) + ".txt");
  with_view([&](TerminalView& v, TerminalView::Context& cx) { v.attach_files(files, cx); });
  ASSERT_TRUE(wait_for([&] { return view().input_notice.has_value(); }));
  std::vector<std::string> names;
  for (const auto& attachment : view().pending_attachments) names.push_back(attachment.name);
  EXPECT_EQ(names, (std::vector<std::string>{"g0.txt", "g1.txt", "g2.txt", "g3.txt", "g4.txt"}));
  EXPECT_EQ(view().input_notice, "Maximum 5 attachments per message.");

  with_view([](TerminalView& v, TerminalView::Context&) { v.input_notice.reset(); });
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.attach_files({"/p/late.txt", "/p/later.txt"}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return view().input_notice.has_value(); }));
  EXPECT_EQ(view().input_notice, "Maximum 5 attachments per message.");
  EXPECT_EQ(view().pending_attachments.size(), 5u);
}

// Stop ends the agent's run and the command it has running in the pane.
TEST_F(TerminalViewTest, StoppingTheAgentEndsItsRunningCommand) {
  ASSERT_TRUE(open_pane_at_prompt());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.run_agent_command("task-9", "call-9", "sleep 30", cx);
  });
  ASSERT_TRUE(wait_for([&] {
    return view().command_active() && kelmora_common::testing::shell_child_runs("sleep");
  }));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::StopAgentStream{}, cx);
  });
  EXPECT_EQ(agent_->stops, 1);
  ASSERT_TRUE(wait_for([&] { return agent_->tool_results.size() == 1; }, 10s));
  EXPECT_EQ(agent_->tool_results[0].tool_call_id, "call-9");
  // Interrupted, not failed: the result's exit status tells the agent it was stopped.
  EXPECT_FALSE(agent_->tool_results[0].failed);
  EXPECT_EQ(agent_->tool_results[0].exit_code, 130);
}

// A reply's link chips opened with Ctrl+click: the model wrote the URLs, so only the web
// page reaches the browser, never the deep link or the local file.
TEST_F(TerminalViewTest, OnlyWebLinksOfAnAgentReplyOpenFromTheirChips) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  const std::string markdown =
      "Try [deeplink](kelmora://auth/callback?token=x), [localfile](file:///usr/bin/sh) or "
      "[webpage](https://example.test/guide).";
  agent_->heights = {{true, 120, 9001, std::chrono::steady_clock::now()}};
  AgentBlockText::Line line{markdown};
  line.card = [markdown](AgentCardContext& cards) {
    return rich_output::render_markdown_message(markdown, 9001, cards.rich, true);
  };
  agent_->texts = {AgentBlockText{9001, {line}}};
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.rebuild_block_heights(cx);
    cx.notify();
  });
  ASSERT_TRUE(wait_for([&] { return drawn("webpage").has_value(); }));
  const core::ModifiersState ctrl{false, false, false, true, false};
  for (const char* label : {"deeplink", "localfile", "webpage"}) {
    const auto at = drawn(label);
    ASSERT_TRUE(at) << label;
    core::LeftMouseDown down;
    down.position = {at->x + 4, at->y - 4};
    down.modifiers = ctrl;
    loop_->send_event(window_, down);
    core::LeftMouseUp up;
    up.position = down.position;
    loop_->send_event(window_, up);
    settle();
  }
  EXPECT_EQ(loop_->platform().opened_urls,
            (std::vector<std::string>{"https://example.test/guide"}));
}

TEST_F(TerminalViewTest, FilesChosenInThePickerBecomeAttachments) {
  struct Case {
    const char* name;
    kelmora_common::Result<std::vector<std::filesystem::path>> chosen;
    std::vector<std::string> attached;
    bool logged = false;
  };
  const std::vector<std::filesystem::path> two{"/p/notes.txt", "/p/shot.png"};
  const Case cases[] = {
      {"chosen", two, {"notes.txt", "shot.png"}},
      {"cancelled", std::vector<std::filesystem::path>{}, {}},
      {"no dialog",
       std::unexpected(kelmora_common::Error("pick files: no file chooser")),
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    dialog_ = [chosen = c.chosen, answered] {
      answered->store(true);
      return chosen;
    };
    ASSERT_TRUE(open_pane_at_prompt());
    loop_->run_until_idle();
    kelmora_common::testing::LogCapture log;
    with_view([](TerminalView& v, TerminalView::Context& cx) { v.open_attachment_picker(cx); });
    // The dialog runs off the main thread; its answer comes back right after it returns.
    ASSERT_TRUE(wait_for([&] { return answered->load(); }));
    for (int i = 0; i < 20; ++i) {
      loop_->run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> names;
    for (const auto& a : view().pending_attachments) names.push_back(a.name);
    EXPECT_EQ(names, c.attached);
    EXPECT_EQ(view().agent_mode, !c.attached.empty());
    // Without a dialog the reason shows by the input, where the user asked for it.
    EXPECT_EQ(view().input_notice,
              c.logged ? std::optional<std::string>("pick files: no file chooser") : std::nullopt);
    EXPECT_EQ(log.contains("[attach] file dialog failed: pick files: no file chooser"), c.logged);
    view_.reset();
  }
}

TEST_F(TerminalViewTest, SelfHealAnnouncementsRedrawThePaneWithNewHeights) {
  auto [events_tx, events_rx] = kelmora_common::make_channel<SelfHealNotice>();
  self_heal_events_.emplace(std::move(events_rx));
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> rotated;
  rotation_hook_ = [&](std::string refresh, std::string access, std::uint64_t expires_in) {
    rotated.emplace_back(std::move(refresh), std::move(access), expires_in);
  };
  ASSERT_TRUE(open_pane_at_prompt());
  loop_->run_until_idle();
  const auto window = loop_->windowing().window(window_);
  ASSERT_NE(window, nullptr);
  struct Case {
    const char* name;
    SelfHealNotice notice;
    bool redrawn;
  };
  const Case cases[] = {
      {"changed", self_heal_event::Changed{}, true},
      {"analysis ready", self_heal_event::AnalysisReady{7}, true},
      {"tokens rotated", self_heal_event::TokensRotated{"refresh", "access", 3600}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a busy machine the shell's start can still redraw the pane after it settled: a
    // notice that must not redraw is sent again until one round saw no redraw at all.
    bool heights_changed = false;
    bool invalidated = false;
    for (int round = 0; round < (c.redrawn ? 1 : 5); ++round) {
      settle();
      const auto heights = view().block_heights;
      const int redraws = window->invalidation_count();
      ASSERT_TRUE(events_tx.send(c.notice));
      loop_->run_until_idle();
      heights_changed = view().block_heights != heights;
      invalidated = window->invalidation_count() > redraws;
      if (!invalidated) break;
    }
    EXPECT_EQ(heights_changed, c.redrawn);
    EXPECT_EQ(invalidated, c.redrawn);
  }
  // The rotated tokens went to the sign-in manager, as they came, once for each notice sent.
  using Rotation = std::tuple<std::string, std::string, std::uint64_t>;
  ASSERT_FALSE(rotated.empty());
  for (const Rotation& r : rotated) EXPECT_EQ(r, (Rotation{"refresh", "access", 3600}));
}

TEST_F(TerminalViewTest, TheSelfHealStripShowsTheOldestFourRunningEntriesAndDismissesOne) {
  using K = SelfHealKind;
  self_heal_->stored = {{12, SelfHealState{.kind = K::Analyzing}},
                        {9, SelfHealState{.kind = K::AgentRunning, .round = 0}},
                        {4, SelfHealState{.kind = K::Ready}},
                        {7, SelfHealState{.kind = K::AgentRunning, .round = 9}},
                        {2, SelfHealState{.kind = K::Analyzing}},
                        {1, SelfHealState{.kind = K::Analyzing}}};
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  settle();
  // (the test's lookup compares single-byte glyphs: the dash is left out)
  EXPECT_TRUE(drawn("analyzing failed command"));
  EXPECT_TRUE(drawn("step 1 (diagnosing, editing, verifying)"));
  EXPECT_TRUE(drawn("step 10 (diagnosing, editing, verifying)"));
  EXPECT_TRUE(drawn("Self-heal "));
  EXPECT_TRUE(drawn(" #7"));
  EXPECT_FALSE(drawn(" #12"));  // the fifth running entry waits for room
  EXPECT_TRUE(drawn(" and 1 more"));
  std::optional<core::RectF> dismiss_seven;
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    const auto dismiss = [&](model::BlockId block) {
      return cx.element_position("self_heal_dismiss_" + std::to_string(block) + "_" + v.pane_id);
    };
    for (const model::BlockId block : {1, 2, 7, 9}) EXPECT_TRUE(dismiss(block)) << block;
    // The fifth running entry, the newest block, waits for room; a finished one has none.
    EXPECT_FALSE(dismiss(12));
    EXPECT_FALSE(dismiss(4));
    dismiss_seven = dismiss(7);
  });
  ASSERT_TRUE(dismiss_seven);
  const core::Vector2F middle{dismiss_seven->origin.x + dismiss_seven->size.x / 2,
                              dismiss_seven->origin.y + dismiss_seven->size.y / 2};
  // A press is not yet a click: a press dragged off the button and released there is none.
  core::LeftMouseDown down;
  down.position = middle;
  loop_->send_event(window_, down);
  loop_->run_until_idle();
  EXPECT_TRUE(self_heal_->dismissed.empty());
  core::LeftMouseUp away;
  away.position = {middle.x - 200, middle.y};
  loop_->send_event(window_, away);
  loop_->run_until_idle();
  EXPECT_TRUE(self_heal_->dismissed.empty());
  click_at(*loop_, window_, middle);
  loop_->run_until_idle();
  EXPECT_EQ(self_heal_->dismissed, std::vector<model::BlockId>{7});
}

// In agent mode the input gets the agent's toolbar: its mode trigger opens the menu of the
// five modes above it, and a row picked there becomes the mode, pinned to the agent.
TEST_F(TerminalViewTest, TheAgentToolbarsModeMenuSetsTheModeAndPinsTheAgent) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  const auto font =
      store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal,
                          pembraui_core::fonts::kWeightNormal);
  const auto heavier =
      store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal, 4);
  const auto drawn = [&](std::string_view text) {
    auto at = drawn_text_at(*loop_, window_, *store_, font, text);
    return at ? at : drawn_text_at(*loop_, window_, *store_, heavier, text);
  };
  settle();
  EXPECT_FALSE(drawn("Agent").has_value());  // a shell input has no toolbar
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.agent_mode = true;
    cx.notify();
  });
  settle();
  const auto trigger = drawn("Agent");
  ASSERT_TRUE(trigger.has_value());
  EXPECT_FALSE(drawn("Read-only questions and answers").has_value());

  // The trigger and the rows act on the press; the release after it changes nothing.
  const auto press_and_release = [&](core::Vector2F at, const std::function<bool()>& pressed) {
    core::LeftMouseDown down;
    down.position = at;
    loop_->send_event(window_, down);
    const bool seen = wait_for(pressed);
    core::LeftMouseUp up;
    up.position = at;
    loop_->send_event(window_, up);
    return seen;
  };
  ASSERT_TRUE(press_and_release({trigger->x + 4, trigger->y - 4},
                                [&] { return view().popups.mode_menu_open; }));
  settle();
  const auto ask = drawn("Read-only questions and answers");
  ASSERT_TRUE(ask.has_value());
  EXPECT_LT(ask->y, trigger->y);  // the menu opens upwards
  const auto plan = drawn("Research and");
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(press_and_release({plan->x + 4, plan->y - 4},
                                [&] { return view().chat_mode == ChatMode::Plan; }));
  settle();
  EXPECT_FALSE(view().popups.mode_menu_open);
  EXPECT_TRUE(view().input_type_locked);
  settle();
  EXPECT_FALSE(drawn("Read-only questions and answers").has_value());
  ASSERT_TRUE(drawn("Plan").has_value());
  EXPECT_NEAR(drawn("Plan")->y, trigger->y, 4.0f);

  // The history button's panel opens above the toolbar; with nothing stored it says so.
  EXPECT_FALSE(drawn("No past conversations yet").has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleHistoryPanel{}, cx);
  });
  settle();
  const auto empty = drawn("No past conversations yet");
  ASSERT_TRUE(empty.has_value());
  EXPECT_LT(empty->y, trigger->y);
}

// The history panel lists the pane's stored conversations, the latest first, each under
// its title with its age; a line parts each row from the next (none under the last), the
// hovered row is lit, and a click resumes that conversation and closes the panel.
TEST_F(TerminalViewTest, TheHistoryPanelListsThePanesConversationsAndAClickResumesOne) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  const auto pane = pane_uuid_of(view().pane_id);
  ASSERT_TRUE(pane.has_value());
  const auto older = kelmora_persistence::Uuid::new_v4();
  const auto newer = kelmora_persistence::Uuid::new_v4();
  // Three hours ago two blocks, five minutes ago one.
  ASSERT_NO_FATAL_FAILURE(testing::store_agent_blocks(
      *pane, {{older, "old", 3h + 30s}, {older, "old2", 3h}, {newer, "new", 5min + 10s}}));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.agent_mode = true;
    v.handle_action(actions::ToggleHistoryPanel{}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return view().conversation_summaries.size() == 2; }));
  settle();
  const auto first = drawn("Talk new");
  const auto second = drawn("Talk old");
  ASSERT_TRUE(first && second);
  EXPECT_LT(first->y, second->y);
  const auto first_age = drawn("5m ago");
  const auto second_age = drawn("3h ago");
  ASSERT_TRUE(first_age && second_age);
  EXPECT_NEAR(first_age->y, first->y, 2.0f);
  EXPECT_NEAR(second_age->y, second->y, 2.0f);

  // The innermost filled rect around a point of the last frame.
  const auto row_rect = [&](core::Vector2F point) {
    std::optional<pembraui_core::scene::Rect> found;
    const auto area = [](const pembraui_core::scene::Rect& r) {
      return r.bounds.size().x * r.bounds.size().y;
    };
    for (const auto* layer : loop_->windowing().window(window_)->scene()->layers()) {
      for (const auto& rect : layer->rects) {
        const auto& b = rect.bounds;
        if (rect.background.kind == pembraui_core::scene::Fill::Kind::None || point.x < b.min.x ||
            point.x > b.max.x || point.y < b.min.y || point.y > b.max.y)
          continue;
        if (!found || area(rect) < area(*found)) found = rect;
      }
    }
    return found;
  };
  const core::Vector2F on_first{first->x + 4, first->y - 4};
  const core::Vector2F on_second{second->x + 4, second->y - 4};
  const auto first_row = row_rect(on_first);
  const auto second_row = row_rect(on_second);
  ASSERT_TRUE(first_row && second_row);
  EXPECT_EQ(first_row->border.width, 1.0f);
  EXPECT_EQ(first_row->border.sides,
            (pembraui_core::scene::BorderSides{false, false, true, false}));
  EXPECT_EQ(second_row->border.side_width(2), 0.0f);
  EXPECT_EQ(first_row->background, second_row->background);

  core::MouseMoved moved;
  moved.position = on_second;
  loop_->send_event(window_, moved);
  settle();
  const auto lit = row_rect(on_second);
  ASSERT_TRUE(lit.has_value());
  EXPECT_NE(lit->background, first_row->background);
  EXPECT_EQ(row_rect(on_first)->background, first_row->background);

  click_at(*loop_, window_, on_second);
  ASSERT_TRUE(wait_for([&] { return !agent_->resumed.empty(); }));
  EXPECT_EQ(agent_->resumed.front(), std::make_pair(older, std::size_t{2}));
  EXPECT_FALSE(view().popups.history_panel_open);
}

// Blocks attached for the agent show as chips over the input, a click on one detaches it;
// an open history search is told under the input until it closes.
TEST_F(TerminalViewTest, AttachedBlocksShowAsChipsAndTheHistorySearchHasItsBanner) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  const auto block = run("echo attach-me").block_id;
  const std::string label = "Block #" + std::to_string(block);
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.attached_blocks.push_back(block);
    cx.notify();
  });
  settle();
  const auto chip = drawn(label);
  ASSERT_TRUE(chip.has_value());
  click_at(*loop_, window_, {chip->x + 4, chip->y - 4});
  ASSERT_TRUE(wait_for([&] { return view().attached_blocks.empty(); }));
  settle();
  EXPECT_FALSE(drawn(label).has_value());

  const std::string banner = "history search active";
  EXPECT_FALSE(drawn(banner).has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::HistorySearchOpen{}, cx);
  });
  settle();
  EXPECT_TRUE(drawn(banner).has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::HistorySearchClose{}, cx);
  });
  settle();
  EXPECT_FALSE(drawn(banner).has_value());
}

// Undoing the agent's last turn asks first, with a text that says what the undo does;
// only the confirmation runs it.
TEST_F(TerminalViewTest, RevertingTheAgentsTurnAsksFirstAndSaysWhatItDoes) {
  kelmora_common::testing::LogCapture log;
  ASSERT_TRUE(open_pane_at_prompt());
  const auto act = [&](TerminalAction action) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(action, cx); });
  };
  act(actions::RevertLastAgentTurn{});
  ASSERT_TRUE(view().popups.pending_confirm.has_value());
  const PendingConfirm& confirm = *view().popups.pending_confirm;
  EXPECT_EQ(confirm.title, "Revert agent edits?");
  EXPECT_EQ(confirm.confirm_label, "Revert");
  EXPECT_TRUE(confirm.destructive);
  // It tells that created files are deleted, not left in place.
  EXPECT_NE(confirm.body.find("files it created are deleted"), std::string::npos);
  act(actions::DismissConfirm{});
  EXPECT_FALSE(view().popups.pending_confirm.has_value());
  EXPECT_EQ(agent_->reverts, 0);

  act(actions::RevertLastAgentTurn{});
  act(actions::ResolveConfirm{true, actions::box_action(actions::RevertLastAgentTurnConfirmed{})});
  EXPECT_FALSE(view().popups.pending_confirm.has_value());
  EXPECT_EQ(agent_->reverts, 1);
  EXPECT_TRUE(log.contains("[checkpoint] Restored 2 files."));
  // An answer with nothing waiting does nothing.
  act(actions::ResolveConfirm{true, actions::box_action(actions::RevertLastAgentTurnConfirmed{})});
  EXPECT_EQ(agent_->reverts, 1);
}

// The preview's Restore is the confirmation, but only for the request it previews: with
// no preview or another one open, the same action (a stale button, the automation
// bridge) restores nothing.
TEST_F(TerminalViewTest, ARestoreToAMessageRunsOnlyFromThatMessagesOpenPreview) {
  kelmora_common::testing::LogCapture log;
  ASSERT_TRUE(open_pane_at_prompt());
  const auto act = [&](TerminalAction action) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(action, cx); });
  };
  act(actions::RestoreToMessageConfirmed{5});
  act(actions::ToggleCheckpointPreview{6});
  act(actions::RestoreToMessageConfirmed{5});
  EXPECT_TRUE(agent_->restored.empty());
  EXPECT_EQ(view().popups.checkpoint_preview, std::optional<std::uint64_t>(6));

  act(actions::ToggleCheckpointPreview{5});
  act(actions::RestoreToMessageConfirmed{5});
  EXPECT_EQ(agent_->restored, std::vector<std::uint64_t>{5});
  EXPECT_FALSE(view().popups.checkpoint_preview.has_value());
  EXPECT_TRUE(
      log.contains("[checkpoint] restore-to-message: Restored checkpoint: 1 file restored."));
  // Once it ran the preview is gone: a second dispatch is stale.
  act(actions::RestoreToMessageConfirmed{5});
  EXPECT_EQ(agent_->restored, std::vector<std::uint64_t>{5});
}

TEST_F(TerminalViewTest, FilesDroppedOnThePaneGoWithTheNextRequest) {
  ASSERT_TRUE(open_pane_at_prompt());
  lay_out({800, 600});
  loop_->run_until_idle();
  core::DragAndDropFiles outside;
  outside.paths = {"/p/far.txt"};
  outside.location = {900, 700};
  loop_->send_event(window_, outside);
  loop_->run_until_idle();
  EXPECT_TRUE(view().pending_attachments.empty());
  core::DragAndDropFiles drop;
  drop.paths = {"/p/notes.txt", "/p/shot.png"};
  drop.location = {200, 100};
  EXPECT_TRUE(loop_->send_event(window_, drop));
  ASSERT_TRUE(wait_for([&] { return view().pending_attachments.size() == 2u; }))
      << view().pending_attachments.size();
  EXPECT_EQ(view().pending_attachments[1].kind, PromptAttachment::Kind::Image);
  EXPECT_TRUE(view().agent_mode);
}

// However long a file takes to read, the pane goes on drawing and taking input; the
// file joins the request once read.
TEST_F(TerminalViewTest, AFileIsReadWhileThePaneGoesOnDrawing) {
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;
  bool released = false;
  loader_ = [&](const std::filesystem::path& path) -> kelmora_common::Result<PromptAttachment> {
    std::unique_lock lock(mutex);
    reading = true;
    changed.notify_all();
    changed.wait_for(lock, 60s, [&] { return released; });
    PromptAttachment attachment;
    attachment.name = path.filename().string();
    attachment.content = "slow text";
    return attachment;
  };
  ASSERT_TRUE(open_pane_at_prompt());
  with_view(
      [](TerminalView& v, TerminalView::Context& cx) { v.attach_files({"/p/slow.txt"}, cx); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return reading; })) << "the read never began";
  }
  // The read is under way, and the pane lays out a frame and edits its input meanwhile.
  lay_out({800, 600});
  editor_->set_text("still typing");
  EXPECT_EQ(input_text(), "still typing");
  EXPECT_TRUE(view().pending_attachments.empty());
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(wait_for([&] { return !view().pending_attachments.empty(); }));
  EXPECT_EQ(view().pending_attachments[0].content, "slow text");
}

TEST_F(TerminalViewTest, ABlockGoesToTheAgentOnceAndEachTimeSwitchesToAgentInput) {
  open_pane();
  const auto block = run("echo context").block_id;
  for (int i = 0; i < 2; ++i) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      v.agent_mode = false;
      v.handle_action(actions::OpenInAgent{block}, cx);
    });
    EXPECT_TRUE(view().agent_mode);
  }
  EXPECT_EQ(view().attached_blocks, std::vector<model::BlockId>{block});
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::DetachBlock{block}, cx);
    v.handle_action(actions::OpenInAgent{block + 1000}, cx);
  });
  EXPECT_TRUE(view().attached_blocks.empty());
}

// A file the agent made is new to git, which its diff against HEAD leaves out: the card
// lists it all the same, every line of it added.
TEST_F(TerminalViewTest, TheAgentEditsCardListsTheFilesTheAgentMade) {
  const auto repo = home_.home() / "repo";
  ASSERT_NO_FATAL_FAILURE(commit_files(repo, {{"a.txt", "one\n"}}));
  std::ofstream(repo / "made.md") << "1\n2\n3\n";
  open_pane_in_repository("repo", [](const auto& status) { return status.new_files.size() == 1; });
  agent_->edited = {"made.md"};
  agent_->checkpoint = 3;
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  const std::uint8_t medium = rich_output::kWeightMedium;
  ASSERT_TRUE(drawn("1 file changed").has_value());
  EXPECT_TRUE(drawn("made.md", medium).has_value());
  EXPECT_TRUE(drawn("+3", medium).has_value());
}

TEST_F(TerminalViewTest, TheAgentEditsCardListsItsChangedFilesAndItsButtonsReachTheirHandlers) {
  const auto repo = home_.home() / "repo";
  ASSERT_NO_FATAL_FAILURE(commit_files(
      repo,
      {{"a.txt", "one\ntwo\n"}, {"tool.py", "x = 1\ny = 2\nz = 3\n"}, {"kept.txt", "same\n"}}));
  // a.txt: two lines added, one removed; tool.py: one added, two removed.
  std::ofstream(repo / "a.txt") << "one\nfour\nfive\n";
  std::ofstream(repo / "tool.py") << "x = 1\nw = 0\n";
  // The agent names tool.py by its whole path; kept.txt, which it left as it was, is not
  // among git's changes.
  std::string whole = (repo / "tool.py").string();
  whole.erase(0, 1);
  open_pane_in_repository("repo", [](const auto& status) { return status.files.size() == 2; });
  agent_->edited = {whole, "kept.txt"};
  agent_->checkpoint = 3;
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  const std::uint8_t medium = rich_output::kWeightMedium;
  ASSERT_TRUE(drawn("1 file changed").has_value());
  EXPECT_TRUE(drawn("tool.py", medium).has_value());
  EXPECT_FALSE(drawn("a.txt", medium).has_value());
  EXPECT_TRUE(drawn("+1", medium).has_value());
  EXPECT_TRUE(drawn("-2", medium).has_value());
  EXPECT_TRUE(drawn("Review").has_value());
  EXPECT_TRUE(drawn("Revert agent edits").has_value());
  EXPECT_TRUE(drawn("Accept All", rich_output::kWeightSemibold).has_value());
  // The card stands under the block list, above the input.
  const auto card_top = drawn("1 file changed");
  const auto input = viewport_rect_of("terminal_output_viewport_");
  ASSERT_TRUE(input.has_value());
  EXPECT_GT(card_top->y, input->origin.y + input->size.y - 1);

  const auto press = [&](const std::string& id) {
    const auto at = saved_rect_of(id);
    ASSERT_TRUE(at.has_value()) << id;
    click_at(*loop_, window_, {at->origin.x + at->size.x / 2, at->origin.y + at->size.y / 2});
    settle();
  };
  // Revert asks first.
  press("agent_edits_revert_");
  ASSERT_TRUE(view().popups.pending_confirm.has_value());
  EXPECT_EQ(view().popups.pending_confirm->title, "Revert agent edits?");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::DismissConfirm{}, cx);
  });
  settle();
  // Review asks the agent to go on.
  press("agent_edits_review_");
  ASSERT_FALSE(agent_->requests.empty());
  EXPECT_NE(agent_->requests.back().query.find("continue"), std::string::npos);

  // The header closes the card; a further edited file brings it back.
  press("agent_edits_header_");
  EXPECT_TRUE(view().git_panel.diff_open);
  EXPECT_FALSE(drawn("1 file changed").has_value());
  agent_->edited.push_back("a.txt");
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  EXPECT_TRUE(drawn("2 files changed").has_value());

  // Without a restore point there is nothing to revert.
  agent_->checkpoint.reset();
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  EXPECT_FALSE(drawn("Revert agent edits").has_value());
  EXPECT_TRUE(drawn("Review").has_value());

  press("agent_edits_accept_");
  EXPECT_EQ(agent_->accepts, 1);
  EXPECT_FALSE(view().git_panel.diff_open);
  EXPECT_FALSE(drawn("2 files changed").has_value());
  EXPECT_FALSE(drawn("Accept All", rich_output::kWeightSemibold).has_value());
}

TEST_F(TerminalViewTest, TheBackgroundTaskStripShowsFourTasksAndCancelsTheOnePressed) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  agent_->tasks = {{"t1", "npm run dev", 5, false},
                   {"t2", "./build.sh --fast", 65, false},
                   {"w-3", "worker: refactor the parser", 3725, true},
                   {"t4", "python -m venv", 1, false},
                   {"t5", "sleep 30", 2, false},
                   {"t6", "make all", 3, false}};
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  // (the test's lookup compares single-byte glyphs: the label and time go apart)
  EXPECT_TRUE(drawn(" agent running `npm run` ").has_value());
  EXPECT_TRUE(drawn("`build.sh`").has_value());
  EXPECT_TRUE(drawn("1m 05s").has_value());
  EXPECT_TRUE(drawn("62m 05s").has_value());
  EXPECT_TRUE(drawn("`python`").has_value());
  EXPECT_FALSE(drawn("`sleep 30`").has_value());
  EXPECT_TRUE(drawn(" and 2 more running").has_value());
  for (const char* id : {"t1", "t2", "w-3", "t4"}) {
    EXPECT_TRUE(saved_rect_of(std::string("strip-cancel-") + id + "_")) << id;
  }
  EXPECT_FALSE(saved_rect_of("strip-cancel-t5_"));

  const auto cancel = saved_rect_of("strip-cancel-t2_");
  ASSERT_TRUE(cancel.has_value());
  EXPECT_NEAR(cancel->size.x, 18, 0.5);
  const core::Vector2F middle{cancel->origin.x + cancel->size.x / 2,
                              cancel->origin.y + cancel->size.y / 2};
  // The press alone cancels nothing; the click, press and release on the button, does.
  core::LeftMouseDown down;
  down.position = middle;
  loop_->send_event(window_, down);
  settle();
  EXPECT_TRUE(agent_->cancelled.empty());
  core::LeftMouseUp up;
  up.position = middle;
  loop_->send_event(window_, up);
  settle();
  EXPECT_EQ(agent_->cancelled, std::vector<std::string>{"t2"});
  // The fifth task moves up into the room the cancelled one left.
  EXPECT_TRUE(drawn("`sleep 30`").has_value());
  EXPECT_TRUE(drawn(" and 1 more running").has_value());

  agent_->tasks.clear();
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  EXPECT_FALSE(drawn("`npm run`").has_value());
}

// The strips' small close buttons turn red under the pointer and ask for no cursor of
// their own: the pointer keeps the arrow over them.
TEST_F(TerminalViewTest, TheStripsCloseButtonsKeepTheArrowCursor) {
  self_heal_->stored = {{5, SelfHealState{.kind = SelfHealKind::Analyzing}}};
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  agent_->tasks = {{"t1", "npm run dev", 5, false}};
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  auto& styles = loop_->platform().cursor_styles;
  constexpr int kArrow = static_cast<int>(pembraui_core::elements::Cursor::Arrow);
  // Each button by its saved place and the key of its hover state.
  for (const auto& [place, hover] : {std::pair{"strip-cancel-t1_", "strip-cancel-t1"},
                                     std::pair{"self_heal_dismiss_5_", "heal-strip-dismiss-5"}}) {
    const auto button = saved_rect_of(place);
    ASSERT_TRUE(button.has_value()) << place;
    styles.clear();
    loop_->send_event(window_, core::MouseMoved{{button->origin.x + button->size.x / 2,
                                                 button->origin.y + button->size.y / 2}});
    loop_->run_until_idle();
    bool hovered = false;
    with_view([&, key = hover](TerminalView& v, TerminalView::Context&) {
      hovered = v.element_states.mouse_state_for(key).get().is_hovered;
    });
    EXPECT_TRUE(hovered) << "the pointer is not over " << place;
    // The window shows the arrow already: nothing set, or the arrow set again.
    for (const int style : styles) EXPECT_EQ(style, kArrow) << place;
  }
}

// The strip's times move on while the agent's background tasks outlive the command that
// started the pane's clock, and the strip goes with the last task; then the clock stops.
TEST_F(TerminalViewTest, TheBackgroundTaskStripIsRedrawnEachSecondWhileItsTasksRun) {
  register_fonts();
  open_pane();
  agent_->tasks = {{"t1", "npm run dev", 41, false}};
  run("true");
  ASSERT_TRUE(wait_for([&] { return drawn("41s").has_value(); }));
  // Nothing but the clock redraws the pane from here on: each new time shows.
  for (std::uint64_t secs : {42, 43, 44}) {
    agent_->tasks[0].elapsed_secs = secs;
    const std::string text = std::to_string(secs) + "s";
    ASSERT_TRUE(wait_for([&] { return drawn(text).has_value(); }, 10s)) << text;
  }
  agent_->tasks.clear();
  ASSERT_TRUE(wait_for([&] { return !drawn("`npm run`").has_value(); }, 10s));
  ASSERT_TRUE(wait_for([&] { return !view().tick_timer_started; }, 10s));
  EXPECT_FALSE(wait_for([&] { return view().tick_timer_started; }, 3s))
      << "the clock ticks on with nothing running";
}

TEST_F(TerminalViewTest, AttachmentsShowAboveTheInputAndImagesOpenInTheViewer) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  const auto dir = home_.home() / "drop";
  std::filesystem::create_directories(dir);
  for (const char* name : {"notes.txt", "a.png", "b.png"}) std::ofstream(dir / name) << "x";
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::AttachDroppedFiles{{dir / "notes.txt", dir / "a.png", dir / "b.png"}},
                    cx);
  });
  // The files are read on a worker: the pane takes them when that read is done.
  ASSERT_TRUE(wait_for([&] { return view().pending_attachments.size() == 3; }))
      << view().pending_attachments.size() << " attachments";
  settle();
  EXPECT_TRUE(drawn(" notes.txt ").has_value());
  EXPECT_TRUE(saved_rect_of("attachment_chip_0_"));
  const auto first = saved_rect_of("attachment_thumb_1_");
  const auto second = saved_rect_of("attachment_thumb_2_");
  ASSERT_TRUE(first && second);
  EXPECT_GE(second->size.x, 46 - 0.5);  // the 46 px image, in its 1 px frame
  EXPECT_LE(second->size.x, 48 + 0.5);
  const auto input = viewport_rect_of("terminal_output_viewport_");
  ASSERT_TRUE(input.has_value());
  EXPECT_GE(first->origin.y, input->origin.y + input->size.y - 1);

  const auto centre = [](const core::RectF& r) {
    return core::Vector2F{r.origin.x + r.size.x / 2, r.origin.y + r.size.y / 2};
  };
  click_at(*loop_, window_, centre(*second));
  settle();
  ASSERT_EQ(view().popups.image_viewer, std::optional<std::size_t>(1));
  EXPECT_TRUE(drawn("b.png").has_value());
  EXPECT_TRUE(drawn("2 / 2").has_value());
  // Stepping on wraps round; a press on the image keeps the viewer open.
  const auto next = saved_rect_of("image_viewer_next_");
  ASSERT_TRUE(next.has_value());
  click_at(*loop_, window_, centre(*next));
  settle();
  EXPECT_EQ(view().popups.image_viewer, std::optional<std::size_t>(0));
  EXPECT_TRUE(drawn("1 / 2").has_value());
  const auto image = saved_rect_of("image_viewer_image_");
  ASSERT_TRUE(image.has_value());
  click_at(*loop_, window_, centre(*image));
  settle();
  EXPECT_TRUE(view().popups.image_viewer.has_value());
  // A press on the dimmed rest closes it, and nothing under it is reached.
  click_at(*loop_, window_, {4, 4});
  settle();
  EXPECT_FALSE(view().popups.image_viewer.has_value());
  EXPECT_EQ(view().pending_attachments.size(), 3u);

  // The close button closes it too.
  click_at(*loop_, window_, centre(*first));
  settle();
  ASSERT_EQ(view().popups.image_viewer, std::optional<std::size_t>(0));
  const auto close = saved_rect_of("image_viewer_close_");
  ASSERT_TRUE(close.has_value());
  click_at(*loop_, window_, centre(*close));
  settle();
  EXPECT_FALSE(view().popups.image_viewer.has_value());

  // The badge of the second image removes attachment 2 only; the chip removes the text.
  const auto badge = saved_rect_of("attachment_badge_2_");
  ASSERT_TRUE(badge.has_value());
  click_at(*loop_, window_, centre(*badge));
  settle();
  ASSERT_EQ(view().pending_attachments.size(), 2u);
  EXPECT_EQ(view().pending_attachments[1].name, "a.png");
  EXPECT_FALSE(view().popups.image_viewer.has_value());
  const auto chip = saved_rect_of("attachment_chip_0_");
  ASSERT_TRUE(chip.has_value());
  click_at(*loop_, window_, centre(*chip));
  settle();
  ASSERT_EQ(view().pending_attachments.size(), 1u);
  EXPECT_EQ(view().pending_attachments[0].name, "a.png");
}

}  // namespace
}  // namespace kelmora::terminal::view
