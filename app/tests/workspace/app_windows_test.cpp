// The application's windows in the runtime's headless mode: what the launch opens, the
// identities of the root views, further windows from instance lines, and the end after
// the last window. Panes run a real bash.

#include "workspace/app_windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "headless_fonts.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora/setup/onboarding_state.hpp"
#include "kelmora/terminal/view/actions/actions.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/processes.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/assets/asset_cache.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/keymap/keymap.hpp"
#include "settings/ui_settings.hpp"
#include "settings_window/settings_action.hpp"
#include "workspace/root_views.hpp"
#include "workspace/tab_summaries.hpp"
#include "workspace/workspace_bindings.hpp"
#if KELMORA_PANE_AGENTS
#include "kelmora/terminal/view/agent/agent_controller_port.hpp"
#endif

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;
using terminal::view::TerminalView;
using namespace std::chrono_literals;

constexpr std::string_view kLastWindowLine = "[main] last window closed — session saved";

class MemoryClipboard final : public console::input_editor::Clipboard {
 public:
  std::string read_text() override { return text; }
  void write_text(std::string t) override { text = std::move(t); }
  std::string text;
};

class AppWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SHELL", "/bin/bash", 1);
    // The launch window opens straight into the workspace, as after a finished onboarding.
    settings::UiSettings ui;
    ui.onboarding_completed = true;
    ASSERT_TRUE(settings::UiSettings::save(ui).has_value());
    ASSERT_NO_FATAL_FAILURE(testing::start_headless_with_fonts(loop_));
    auto [expired_tx, expired_rx] = kelmora_common::make_channel<api::Unit>();
    expired_tx_ = expired_tx;
    expired_rx_.emplace(std::move(expired_rx));
    api_ = std::make_shared<api::ApiClient>(api::ApiClient::Options{
        "http://127.0.0.1:9", &kelmora_common::real_clock(), expired_tx, {}});
    core::AppCallbacks callbacks;
    callbacks.on_window_closed = [this](std::optional<core::ClosedWindow>, core::AppContext& cx) {
      on_last_window_closed(cx, [this] { ++flushed_; });
    };
    loop_->app().set_callbacks(std::move(callbacks));
  }

  void TearDown() override {
    if (loop_) loop_->shut_down();
  }

  void launch(bool dev_terminal, std::optional<SessionStore> session = std::nullopt) {
    LaunchOptions options;
    options.dev_terminal = dev_terminal;
    if (session) options.session = std::move(*session);
    options.routes.is_mcp_callback = [](std::string_view url) {
      return url.starts_with("kelmora://mcp/");
    };
    options.routes.handle_mcp_callback = [this](std::string_view url) {
      mcp_links_.emplace_back(url);
    };
    options.clipboard = clipboard_;
    options.agent_backend = agent_backend_;
    options.configure_auth = [this](auth::AuthManager::Options& o) {
      o.api = api_;
      o.session_expired = std::move(*expired_rx_);
      o.instance_lines = std::move(lines_rx_);
      o.web_origin = "http://127.0.0.1:9";
    };
    loop_->app().update([&](core::AppContext& cx) { on_app_launched(cx, std::move(options)); });
    loop_->run_until_idle();
  }

  std::vector<core::WindowId> windows() {
    return loop_->app().read([](const core::AppContext& cx) {
      auto ids = cx.window_ids();
      std::ranges::sort(ids);
      return ids;
    });
  }

  // The root view of `window` as `V`, null when it is something else.
  template <typename V>
  const V* root_of(core::WindowId window) {
    return loop_->app().update([&](core::AppContext& cx) -> const V* {
      const auto* w = cx.window(window);
      if (!w || !w->root_view) return nullptr;
      auto handle = w->root_view->template downcast<V>();
      return handle ? cx.read_view(*handle) : nullptr;
    });
  }

  // The focused chain (the root first, the focused view last) with its keymap contexts.
  std::pair<std::vector<core::EntityId>, std::vector<core::KeymapContext>> focus_chain(
      core::WindowId window) {
    return loop_->app().update([&](core::AppContext& cx) {
      auto chain = cx.collect_responder_chain(window);
      auto contexts = cx.keymap_contexts(window, chain);
      EXPECT_TRUE(contexts.has_value());
      return std::pair{chain, contexts ? *contexts : std::vector<core::KeymapContext>{}};
    });
  }

  // The action type of each binding of the keymap, in the order they were added.
  std::vector<std::string> binding_action_types() {
    return loop_->app().update([](core::AppContext& cx) {
      std::vector<std::string> types;
      auto* keymap = dynamic_cast<pembraui_core::keymap::Keymap*>(&cx.keymap());
      if (keymap == nullptr) return types;
      for (const auto& binding : keymap->bindings()) {
        types.emplace_back(binding.action->type_name_text());
      }
      return types;
    });
  }

  // The root holds one child: the pane itself (the development terminal) or the
  // workspace around it.
  template <typename Root>
  void expect_single_focused_terminal(core::WindowId window, std::string_view root_name,
                                      core::EntityId child,
                                      const core::ViewHandle<TerminalView>& terminal) {
    const Root* root = root_of<Root>(window);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ui_name(), root_name);
    loop_->app().update([&](core::AppContext& cx) {
      const auto root_id = *cx.root_view_id(window);
      const auto* children = cx.children_of(root_id);
      ASSERT_NE(children, nullptr);
      ASSERT_EQ(children->size(), 1u);
      EXPECT_EQ(*children->begin(), child);
      const auto* pane = cx.read_view(terminal);
      ASSERT_NE(pane, nullptr);
      EXPECT_EQ(pane->ui_name(), "TerminalView");
    });
    // The pane's editor has the focus; the root opens the chain with its one name.
    const auto [chain, contexts] = focus_chain(window);
    ASSERT_GE(chain.size(), 3u);
    EXPECT_NE(std::ranges::find(chain, terminal.id()), chain.end());
    ASSERT_EQ(contexts.size(), chain.size());
    EXPECT_EQ(contexts.front().identifiers, (std::set<std::string>{std::string(root_name)}));
    EXPECT_TRUE(contexts.front().values.empty());
    EXPECT_EQ(contexts.back().identifiers, (std::set<std::string>{"InputEditor"}));
  }

  // An ordinary window: the root, its workspace, and the workspace's one pane focused.
  void expect_workspace_window(core::WindowId window) {
    const RootView* root = root_of<RootView>(window);
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->terminal().has_value());
    expect_single_focused_terminal<RootView>(window, "RootView", root->workspace_view().id(),
                                             *root->terminal());
  }

  kelmora_common::testing::TempHome home_;
  std::optional<core::HeadlessLoop> loop_;
  kelmora_common::Sender<api::Unit> expired_tx_;
  std::optional<kelmora_common::Receiver<api::Unit>> expired_rx_;
  std::shared_ptr<api::ApiClient> api_;
  std::pair<kelmora_common::Sender<std::string>, kelmora_common::Receiver<std::string>> lines_ =
      kelmora_common::make_channel<std::string>();
  kelmora_common::Sender<std::string> lines_tx_ = lines_.first;
  kelmora_common::Receiver<std::string> lines_rx_ = std::move(lines_.second);
  std::shared_ptr<console::input_editor::Clipboard> clipboard_;
  std::shared_ptr<const agent::pipeline::BackendServices> agent_backend_;
  int flushed_ = 0;
  std::vector<std::string> mcp_links_;
};

TEST_F(AppWindowsTest, LaunchRegistersSignInModelsAndOpensTheRootWindow) {
  clipboard_ = std::make_shared<MemoryClipboard>();
  launch(false);
  const auto ids = windows();
  ASSERT_EQ(ids.size(), 1u);
  expect_workspace_window(ids[0]);
  EXPECT_EQ(root_of<RootView>(ids[0])->workspace(), RootView::Workspace::Restored);
  // Every binding reaches a handler: the workspace's own table and nothing else.
  EXPECT_EQ(binding_action_types(),
            std::vector<std::string>(workspace_bindings().size(),
                                     "kelmora::workspace::action::WorkspaceAction"));
  loop_->app().update([this](core::AppContext& cx) {
    EXPECT_TRUE(cx.has_singleton<AuthManagerModel>());
    EXPECT_TRUE(cx.has_singleton<AccountStoreModel>());
    EXPECT_FALSE(cx.singleton<AuthManagerModel>().manager->signed_in());
    ASSERT_TRUE(cx.has_singleton<console::input_editor::InputEditorServices>());
    EXPECT_EQ(cx.singleton<console::input_editor::InputEditorServices>().clipboard, clipboard_);
  });
}

// The title bar offers the sign-in only while signed out; the window is drawn again when
// the sign-in state changes, not at the next input.
TEST_F(AppWindowsTest, TheTitleBarRedrawsWhenTheSignInStateChanges) {
  launch(false);
  const auto window = windows().at(0);
  // The glyphs the last frame drew in the title bar's right half, where the sign-in
  // button sits.
  const auto title_bar_glyphs = [&] {
    auto headless = loop_->windowing().window(window);
    std::size_t glyphs = 0;
    if (!headless || !headless->scene()) return glyphs;
    const float middle = headless->size().x / 2;
    for (const auto* layer : headless->scene()->layers()) {
      for (const auto& glyph : layer->glyphs) {
        if (glyph.position.y < 38 && glyph.position.x > middle) ++glyphs;
      }
    }
    return glyphs;
  };
  // The first frames come while the fonts load and the start-up's sign-in check runs on
  // its thread; what the bar shows signed out is what it shows once that has settled.
  ASSERT_TRUE(loop_->run_until([&] { return title_bar_glyphs() > 0; }, 20s));
  loop_->run_until([] { return false; }, 1s);
  const std::size_t signed_out = title_bar_glyphs();
  loop_->app().update([](core::AppContext& cx) {
    cx.singleton<AuthManagerModel>().manager->accept_refresh_token("refresh", "user-1");
  });
  EXPECT_TRUE(loop_->app().read([](const core::AppContext& cx) {
    return cx.singleton<AuthManagerModel>().manager->signed_in();
  }));
  // Redrawn without any input or timer: the sign-in button is gone. A frame invalidated
  // while it is drawn (by work that finishes on another thread) is dropped and drawn again
  // on a later turn of the loop, so the test lets the loop turn until the bar changes.
  loop_->run_until([&] { return title_bar_glyphs() < signed_out; }, 10s);
  EXPECT_LT(title_bar_glyphs(), signed_out);
  loop_->app().update(
      [](core::AppContext& cx) { cx.singleton<AuthManagerModel>().manager->sign_out(); });
  loop_->run_until([&] { return title_bar_glyphs() == signed_out; }, 10s);
  EXPECT_EQ(title_bar_glyphs(), signed_out);
}

TEST_F(AppWindowsTest, DevTerminalOpensOnlyATerminalWithoutTheDefaultBindings) {
  launch(true);
  const auto ids = windows();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(root_of<RootView>(ids[0]), nullptr);
  const DevTerminalRoot* dev = root_of<DevTerminalRoot>(ids[0]);
  ASSERT_NE(dev, nullptr);
  expect_single_focused_terminal<DevTerminalRoot>(ids[0], "DevTerminalRoot", dev->terminal().id(),
                                                  dev->terminal());
  EXPECT_TRUE(binding_action_types().empty());
  loop_->app().update([](core::AppContext& cx) {
    EXPECT_TRUE(cx.has_singleton<AuthManagerModel>());
    EXPECT_TRUE(cx.has_singleton<AccountStoreModel>());
  });
}

// Dispatch logs name each action type of the application by its own path.
TEST(ActionTypeNames, EachActionTypeIsNamedByItsPath) {
  struct Case {
    core::AnyAction action;
    std::string_view name;
  };
  const Case cases[] = {
      {core::AnyAction::of(setup::OnboardingAction{}),
       "kelmora::setup::onboarding_flow::OnboardingAction"},
      {core::AnyAction::of(
           settings_window::SettingsAction(settings_window::settings_action::Close{})),
       "kelmora::settings::action::SettingsAction"},
      {core::AnyAction::of(left_panel::LeftPanelAction{}),
       "kelmora::workspace::left_panel::LeftPanelAction"},
      {core::AnyAction::of(console::input_editor::InputEditorAction{}),
       "kelmora::workspace::input_editor::InputEditorAction"},
      {core::AnyAction::of(WorkspaceAction(action::NewTab{})),
       "kelmora::workspace::action::WorkspaceAction"},
      {core::AnyAction::of(terminal::view::TerminalAction{}),
       "kelmora::terminal::view::actions::TerminalAction"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.action.type_name_text(), c.name);
}

// The application supplies no fallback font files: characters its fonts lack come from
// the system's faces as text is laid out, so a family that text layout asks for is not
// fetched, and the request stays where it was filed.
TEST_F(AppWindowsTest, LaunchRegistersNoFallbackFontSource) {
  loop_->app().update([](core::AppContext& cx) {
    cx.register_singleton(pembraui_core::assets::AssetCache::for_app(cx));
  });
  launch(true);
  const auto requests = loop_->app().read([](const core::AppContext& cx) {
    return cx.singleton<pembraui_core::fonts::FontCache>().fallback;
  });
  requests->set_family_for_char(
      [&](char32_t ch) -> std::optional<pembraui_core::fonts::FallbackFamily> {
        if (ch != U'\u2603') return std::nullopt;
        return pembraui_core::fonts::FallbackFamily{
            "Snow", {"/usr/share/fonts/truetype/hack/Hack-Regular.ttf"}};
      });
  using Kind = pembraui_core::fonts::LayoutInvalidation::Kind;
  ASSERT_TRUE(requests->request(U'\u2603', {Kind::GlyphFallback, 0, U'\u2603', {}}));
  const auto window = windows().front();
  loop_->app().update([&](core::AppContext& cx) {
    auto& assets = cx.singleton<pembraui_core::assets::AssetCache>();
    EXPECT_FALSE(assets.loads_fallback_fonts());
    assets.poll_pending_for_frame(cx, window);
  });
  loop_->run_until_idle();
  EXPECT_FALSE(requests->loaded_family("Snow").has_value());
  EXPECT_EQ(requests->pending_count(), 1u);
}

TEST_F(AppWindowsTest, NewWindowLineOpensAFreshWindowAndOtherLinesDoNot) {
  launch(false);
  lines_tx_.send("NEWWINDOW ");
  lines_tx_.send("newwindow");
  lines_tx_.send("NEWWINDOW");
  ASSERT_TRUE(loop_->run_until([&] { return windows().size() == 2; }, 20s));
  loop_->run_until_idle();
  const auto ids = windows();
  ASSERT_EQ(ids.size(), 2u);
  const RootView* second = root_of<RootView>(ids[1]);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->workspace(), RootView::Workspace::Fresh);
  expect_workspace_window(ids[1]);
}

// The windows rebuild and write the session start-up hands them: the first window the
// stored tabs, a later one a fresh tab; each takes a writer of its own.
TEST_F(AppWindowsTest, WindowsTakeTheSessionStoreStartUpHandsThem) {
  kelmora_persistence::RestoredSession stored;
  for (const auto& [id, title] : {std::pair{7u, "build"}, std::pair{3u, "logs"}}) {
    kelmora_persistence::TabLayout tab;
    tab.logical_id = id;
    tab.title = title;
    kelmora_persistence::TerminalPaneLayout pane;
    pane.cwd = home_.home();
    pane.uuid = kelmora_persistence::Uuid::new_v4();
    tab.root.node = pane;
    stored.layout.tabs.push_back(std::move(tab));
  }
  stored.layout.active_tab_id = 3;
  int restored_reads = 0;
  int writers = 0;
  SessionStore store;
  store.restored = [&] {
    ++restored_reads;
    return std::optional(stored);
  };
  store.writer = [&] {
    ++writers;
    return kelmora_persistence::PersistenceWriter();
  };
  launch(false, std::move(store));
  loop_->app().update([](core::AppContext& cx) { open_workspace_window(cx); });
  loop_->run_until_idle();
  const auto ids = windows();
  ASSERT_EQ(ids.size(), 2u);
  auto tab_ids = [&](core::WindowId window) {
    std::vector<std::uint64_t> out;
    const auto* root = root_of<RootView>(window);
    if (root == nullptr) return out;
    const auto workspace = root->workspace_view();
    loop_->app().update([&](core::AppContext& cx) {
      for (const auto& tab : cx.read_view(workspace)->model().tabs) out.push_back(tab.id);
    });
    return out;
  };
  EXPECT_EQ(tab_ids(ids[0]), (std::vector<std::uint64_t>{7, 3}));
  EXPECT_EQ(tab_ids(ids[1]), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(restored_reads, 1);
  EXPECT_EQ(writers, 2);
}

TEST_F(AppWindowsTest, ALaterWindowOpensIntoTheWorkspaceWhileOnboardingIsUnfinished) {
  settings::UiSettings ui;
  ui.onboarding_completed = false;
  ui.theme_id = "light";
  ASSERT_TRUE(settings::UiSettings::save(ui).has_value());
  launch(false);
  lines_tx_.send("NEWWINDOW");
  ASSERT_TRUE(loop_->run_until([&] { return windows().size() == 2; }, 20s));
  loop_->run_until_idle();
  const auto ids = windows();
  ASSERT_EQ(ids.size(), 2u);

  // The names of the views each window holds.
  auto view_names = [&](core::WindowId window) {
    return loop_->app().read([&](const core::AppContext& cx) {
      std::set<std::string> names;
      if (const auto* w = cx.window(window)) {
        for (const auto& [id, view] : w->views) names.emplace(view->ui_name());
      }
      return names;
    });
  };
  // The launch window still walks the onboarding; the later one has skipped it.
  loop_->app().update([&](core::AppContext& cx) {
    const auto* children = cx.children_of(*cx.root_view_id(ids[0]));
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->size(), 1u);
    EXPECT_EQ(cx.window(ids[0])->views.at(*children->begin())->ui_name(),
              setup::kOnboardingFlowName);
  });
  EXPECT_FALSE(view_names(ids[0]).contains(std::string(kWorkspaceViewName)));
  EXPECT_EQ(root_of<RootView>(ids[1])->workspace(), RootView::Workspace::Fresh);
  expect_workspace_window(ids[1]);
  EXPECT_FALSE(view_names(ids[1]).contains(std::string(setup::kOnboardingFlowName)));
  // Opening it finished nothing: the next launch still shows onboarding.
  EXPECT_FALSE(settings::UiSettings::load().onboarding_completed);
  EXPECT_EQ(settings::UiSettings::load().theme_id, "light");
}

TEST_F(AppWindowsTest, OpenedUrlsReachTheLaunchedRoutesWithoutOpeningWindows) {
  loop_->app().update(
      [](core::AppContext& cx) { route_opened_urls(cx, {"kelmora://mcp/too-early"}); });
  launch(false);
  loop_->app().update([](core::AppContext& cx) {
    route_opened_urls(cx, {"kelmora://mcp/callback?code=1", "kelmora://mcp/callback?code=2"});
  });
  loop_->run_until_idle();
  EXPECT_EQ(mcp_links_, (std::vector<std::string>{"kelmora://mcp/callback?code=1",
                                                  "kelmora://mcp/callback?code=2"}));
  EXPECT_EQ(windows().size(), 1u);
}

TEST_F(AppWindowsTest, OnlyTheLastClosedWindowFlushesTheSessionAndQuits) {
  launch(false);
  loop_->app().update([](core::AppContext& cx) { open_workspace_window(cx); });
  loop_->run_until_idle();
  auto ids = windows();
  ASSERT_EQ(ids.size(), 2u);

  kelmora_common::testing::LogCapture log;
  loop_->close_window(ids[0]);
  loop_->run_until_idle();
  EXPECT_EQ(windows().size(), 1u);
  EXPECT_EQ(flushed_, 0);
  EXPECT_TRUE(loop_->platform().terminations.empty());
  EXPECT_FALSE(log.contains(kLastWindowLine));

  loop_->close_window(ids[1]);
  loop_->run_until_idle();
  EXPECT_TRUE(windows().empty());
  EXPECT_EQ(flushed_, 1);
  EXPECT_EQ(loop_->platform().terminations, (std::vector<std::uint8_t>{1}));
  const auto records = log.records();
  EXPECT_EQ(std::ranges::count_if(records,
                                  [](const std::string& r) {
                                    return r.find(" kelmora] " + std::string(kLastWindowLine)) !=
                                               std::string::npos &&
                                           r.find("INFO") != std::string::npos;
                                  }),
            1);
}

TEST_F(AppWindowsTest, RefusedWindowIsLoggedAndNothingIsKept) {
  kelmora_common::testing::LogCapture log;
  loop_->windowing().fail_next_open("no display");
  launch(false);
  EXPECT_TRUE(windows().empty());
  EXPECT_TRUE(log.contains("error opening window: no display"));
}

TEST_F(AppWindowsTest, TabSummariesFollowTheAgentTheCommandAndTheSettingsTab) {
  launch(false);
  const auto pane = *root_of<RootView>(windows().at(0))->terminal();
  auto state = [&](auto&& f) {
    const auto* view =
        loop_->app().read([&](const core::AppContext& cx) { return cx.read_view(pane); });
    std::lock_guard lock(view->session()->mutex);
    return f(view->session()->state);
  };
  auto idle = [&] {
    return state([](const terminal::model::TerminalSessionState& s) {
      return s.first_prompt_seen && !s.running_block && !s.draining_block;
    });
  };
  const std::vector<SummaryTab> tabs = {
      {1, "bash", "build", theme::rgb(0x336699), pane},
      {2, "bash", std::nullopt, std::nullopt, pane},
      {3, "Settings", std::nullopt, std::nullopt, std::nullopt},
  };
  auto summaries = [&] {
    return loop_->app().read([&](const core::AppContext& cx) { return summarize_tabs(tabs, cx); });
  };
  auto with_pane = [&](auto&& f) {
    loop_->app().update([&](core::AppContext& cx) {
      EXPECT_TRUE(
          cx.update_view(pane, [&](TerminalView& v, TerminalView::Context& vcx) { f(v, vcx); }));
    });
  };

  ASSERT_TRUE(loop_->run_until(idle, 30s));
  auto fresh = summaries();
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ(fresh[0].label, "build");
  EXPECT_EQ(fresh[0].color, theme::rgb(0x336699));
  EXPECT_EQ(fresh[1].label, "bash");
  EXPECT_EQ(fresh[0].detail, std::nullopt);
  EXPECT_EQ(fresh[0].directory, home_.home().string());
  EXPECT_FALSE(fresh[0].running);
  EXPECT_EQ(fresh[2], (TabSummary{"Settings", "Settings", "", "settings", 3, std::nullopt, false,
                                  terminal::model::AiCliKind::None}));

  // A command that waits for input keeps its block running.
  with_pane([](TerminalView& v, TerminalView::Context& vcx) { v.run_shell_input("cat", vcx); });
  ASSERT_TRUE(loop_->run_until([&] { return summaries()[0].running; }, 30s));
  // The Ctrl-D below ends cat once cat has the terminal; before, bash's line editor would
  // read it as a plain byte.
  ASSERT_TRUE(
      loop_->run_until([] { return kelmora_common::testing::shell_child_runs("cat"); }, 30s));
  EXPECT_EQ(summaries()[1].detail, "cat");

  with_pane([](TerminalView& v, TerminalView::Context&) { v.foreground_command = "codex"; });
  auto agent = summaries();
  EXPECT_EQ(agent[0].label, "Codex");
  EXPECT_EQ(agent[1].label, "Codex");
  EXPECT_EQ(agent[0].ai_cli, terminal::model::AiCliKind::Codex);
  with_pane([](TerminalView& v, TerminalView::Context&) { v.foreground_command.reset(); });
  EXPECT_EQ(summaries()[0].label, "build");

  // Ctrl-D ends the cat; its finished block no longer counts as running.
  with_pane([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\x04"); });
  ASSERT_TRUE(loop_->run_until(idle, 30s));
  EXPECT_FALSE(summaries()[0].running);
  EXPECT_EQ(summaries()[0].detail, "cat");
}

#if KELMORA_PANE_AGENTS
TEST_F(AppWindowsTest, EachPaneHandsRequestsToAnAgentOfItsOwn) {
  // Never signed in, so no request leaves the process; the turn's own thread holds the
  // services, and with them the client.
  auto services = std::make_shared<agent::pipeline::BackendServices>();
  services->client =
      std::make_shared<api::ApiClient>(api::ApiClient::Options{"http://127.0.0.1:9"});
  services->load_settings = [] { return settings::AppSettings{}; };
  agent_backend_ = services;
  launch(false);
  loop_->app().update([](core::AppContext& cx) {
    open_workspace_window(cx);
    EXPECT_TRUE(cx.has_singleton<terminal::view::PaneAgentServices>());
  });
  loop_->run_until_idle();
  const auto ids = windows();
  ASSERT_EQ(ids.size(), 2u);
  const auto first = *root_of<RootView>(ids[0])->terminal();
  const auto second = *root_of<RootView>(ids[1])->terminal();
  // The pane's conversation as its agent stores it.
  auto conversation = [&](const core::ViewHandle<TerminalView>& pane) {
    return loop_->app().read([&](const core::AppContext& cx) {
      const auto* agent = cx.read_view(pane)->agent_port();
      return agent ? agent->state_summary().blocks_json.value_or("") : std::string();
    });
  };
  constexpr std::string_view kSignedOut = "You're not signed in. Please sign in and try again.";

  loop_->app().update([&](core::AppContext& cx) {
    EXPECT_TRUE(cx.update_view(first, [](TerminalView& v, TerminalView::Context& vcx) {
      v.submit_agent_query("why did the build fail?", vcx);
    }));
  });
  ASSERT_TRUE(loop_->run_until(
      [&] { return conversation(first).find(kSignedOut) != std::string::npos; }, 30s))
      << conversation(first);
  // The other window's pane has a conversation of its own, untouched.
  loop_->run_until_idle();
  EXPECT_EQ(conversation(second).find("why did the build fail?"), std::string::npos)
      << conversation(second);
  EXPECT_EQ(conversation(second).find(kSignedOut), std::string::npos) << conversation(second);
}
#endif

}  // namespace
}  // namespace kelmora::workspace
