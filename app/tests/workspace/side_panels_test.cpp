// The workspace's side panels in the runtime's headless mode with real bash panes: the
// left panel's search filter and row texts, its rename field and menus driven through
// the workspace, and a project's quick actions typed into the active bash pane.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "headless_fonts.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "workspace/left_panel.hpp"
#include "workspace/panel_palette.hpp"
#include "workspace/panel_text.hpp"
#include "workspace/project_sidebar/shell_quote.hpp"
#include "workspace/project_sidebar/view.hpp"
#include "workspace/workspace_view.hpp"

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;
namespace fs = std::filesystem;
namespace ac = action;
namespace ie = console::input_editor;
using left_panel::LeftPanelEntry;
using left_panel::LeftPanelView;
using namespace std::chrono_literals;

LeftPanelEntry entry(std::uint64_t id, std::string title, std::string tab_title, std::string cwd,
                     std::optional<std::string> last_command = std::nullopt) {
  LeftPanelEntry e;
  e.tab_id = id;
  e.title = std::move(title);
  e.tab_title = std::move(tab_title);
  e.cwd = std::move(cwd);
  e.last_command = std::move(last_command);
  return e;
}

TEST(LeftPanelFilter, QueriesMatchTitleDefaultTitleOrFolderInAnyCase) {
  const std::vector<LeftPanelEntry> entries{
      entry(1, "Claude Code", "zsh", "/home/u/src", "ls -la"),
      entry(2, "api", "bash", "/home/u/caf\u00e9s"),
      entry(3, "two  spaces", "bash", "/tmp"),
      entry(4, "build", "make", "/srv/app", "deploy --prod"),
      entry(5, "\u03bf\u03b4\u03bf\u03c2", "bash", "/srv/i\u0307zmir"),
  };
  struct Case {
    const char* query;
    std::vector<std::uint64_t> kept;
  };
  const Case cases[] = {
      {"", {1, 2, 3, 4, 5}},
      {"CAF\u00c9", {2}},  // upper-case accented query, lower-case folder
      {"  ", {3}},         // not trimmed: two spaces in a row
      {"deploy", {}},      // the last command is not searched
      {"MAKE", {4}},
      {"u/", {1, 2}},
      // Full lower-casing: a word-final capital sigma is the final small sigma, and the
      // capital I with a dot keeps its dot as a combining mark.
      {"\u039f\u0394\u039f\u03a3", {5}},
      {"\u0130ZMIR", {5}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> kept;
    for (const auto* e : left_panel::filter_entries(entries, c.query)) kept.push_back(e->tab_id);
    EXPECT_EQ(kept, c.kept) << "query '" << c.query << "'";
  }
}

TEST(LeftPanelText, TextsAreShortenedByEstimatedWidth) {
  struct Case {
    const char* text;
    float width;
    float size;
    const char* shown;
  };
  const Case cases[] = {
      {"abcdefghi", 28, 15.5f, "abc\u2026"},    // 3 estimated, raised to 4
      {"abcdefghijk", 28, 11.5f, "abc\u2026"},  // 4 estimated
      {"abcdefghijklmnopqrstuvw", 196, 15.5f, "abcdefghijklmnopqrstu\u2026"},  // 22 kept
      {"abcdefghijklmnopqrstuv", 196, 15.5f, "abcdefghijklmnopqrstuv"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 0, 15.5f, "\u00e9\u00e9\u00e9\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(left_panel::truncate_to_width(c.text, c.width, c.size), c.shown) << c.text;
  }
  EXPECT_EQ(left_panel::folder_title("/home/u", "/home/u"), "~");
  EXPECT_EQ(left_panel::folder_title("", "/home/u"), "~");
  EXPECT_EQ(left_panel::folder_title("/home/u/src/api", "/home/u"), "api");
  EXPECT_EQ(left_panel::folder_title("/", "/home/u"), "/");
  EXPECT_EQ(left_panel::folder_title("/home/u/..", "/home/u"), "/home/u/..");
  EXPECT_EQ(left_panel::folder_title("/home/u/src/api/", "/home/u"), "api");
  EXPECT_EQ(left_panel::folder_title("/home/u/src/api/.", "/home/u"), "api");
}

TEST(ProjectAvatar, TheLetterIsTheNamesFirstCharacterInFullUpperCase) {
  struct Case {
    const char* name;
    const char* letter;
  };
  const Case cases[] = {
      {"api", "A"},
      {"Zed", "Z"},
      {"", "?"},
      {"\u00dfeta", "SS"},                // sharp s
      {"\ufb01les", "FI"},                // the fi ligature
      {"\u0149ame", "\u02bcN"},           // n preceded by an apostrophe
      {"\u0390x", "\u0399\u0308\u0301"},  // iota with two marks
      {"\u01c6ungla", "\u01c4"},          // the upper case, not the title case
      {"\u00e9clair", "\u00c9"},
      {"1st", "1"},
      {"\xff-abc", "\ufffd"},  // an ill-formed first byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project_sidebar::avatar_letter(c.name), c.letter) << c.name;
  }
}

TEST(ProjectSidebarText, AgesCountWholeSecondsAndTextsAreCutToTheirCharacters) {
  struct Age {
    std::chrono::milliseconds elapsed;
    const char* shown;
  };
  const Age ages[] = {
      {-3s, "0s ago"},  // recorded ahead of the render's clock
      {59999ms, "59s ago"}, {60s, "1m ago"},   {3599s, "59m ago"},
      {3600s, "1h ago"},    {7199s, "1h ago"}, {7200s, "2h ago"},
  };
  for (const auto& a : ages) {
    EXPECT_EQ(project_sidebar::issue_age(a.elapsed), a.shown) << a.elapsed.count() << " ms";
  }
  const std::string name22 = "abcdefghijklmnopqrstuv";
  EXPECT_EQ(truncate_with_ellipsis(name22, 22), name22);
  EXPECT_EQ(truncate_with_ellipsis(name22 + "w", 22), "abcdefghijklmnopqrstu\u2026");
  // Characters, not bytes.
  EXPECT_EQ(truncate_with_ellipsis("\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9");
  EXPECT_EQ(truncate_with_ellipsis("\u00e9\u00e9\u00e9", 2), "\u00e9\u2026");
}

class SidePanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SHELL", "/bin/bash", 1);
    std::ofstream(home_.home() / ".gitconfig")
        << "[user]\n\tname = Test\n\temail = test@example.invalid\n[init]\n\tdefaultBranch = "
           "main\n";
    ASSERT_NO_FATAL_FAILURE(testing::start_headless_with_fonts(loop_));
    loop_->app().update([&](core::AppContext& cx) {
      cx.register_singleton(ie::InputEditorServices{nullptr, nullptr});
    });
    auto writer = kelmora_persistence::start_writer(home_.root() / "session.db");
    ASSERT_TRUE(writer.has_value()) << writer.error().message();
    writer_.emplace(std::move(*writer));
    ws_ = open_window(std::nullopt);
    loop_->run_until_idle();
  }
  // A workspace window rebuilt from `restored` (none: a fresh one).
  core::ViewHandle<WorkspaceView> open_window(
      std::optional<kelmora_persistence::RestoredSession> restored) {
    auto seed = std::make_shared<WorkspaceView::Seed>(
        WorkspaceView::Seed{std::move(restored), writer_->clone()});
    return loop_->app().update([&](core::AppContext& cx) {
      core::AddWindowOptions options;
      options.bounds = core::WindowBounds::exact_size({1200, 800});
      auto opened =
          cx.add_window<WorkspaceView>(std::move(options), [seed](WorkspaceView::Context& vcx) {
            return std::make_unique<WorkspaceView>(std::move(*seed), std::make_shared<ActivePane>(),
                                                   vcx);
          });
      EXPECT_TRUE(opened.has_value());
      return opened->second;
    });
  }
  void TearDown() override {
    ws_.reset();
    if (loop_) loop_->shut_down();
    if (writer_) writer_->shutdown();
  }

  void act(WorkspaceAction action) {
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_view(*ws_, [&](WorkspaceView& v, WorkspaceView::Context& vcx) {
        v.handle_action(action, vcx);
      });
    });
    loop_->run_until_idle();
  }
  template <typename F>
  auto with_panel(F&& f) {
    return loop_->app().update([&](core::AppContext& cx) {
      const WorkspaceView* ws = cx.read_view(*ws_);
      const auto id = *ws->side_panels().left_view();
      const auto* panel =
          dynamic_cast<const LeftPanelView*>(cx.window(ws_->window_id())->views.at(id).get());
      return f(*panel, cx);
    });
  }
  std::string editor_text(bool rename) {
    return with_panel([&](const LeftPanelView& panel, core::AppContext& cx) {
      return cx.read_view(rename ? panel.rename_editor() : panel.search_editor())->text();
    });
  }
  // Keys typed into one of the panel's editors, as the window delivers them.
  void type(bool rename, const std::vector<std::string>& keys) {
    auto editor = with_panel([&](const LeftPanelView& panel, core::AppContext&) {
      return rename ? panel.rename_editor() : panel.search_editor();
    });
    for (const auto& key : keys) {
      loop_->app().update([&](core::AppContext& cx) {
        cx.update_view(editor, [&](ie::InputEditor& view, ie::InputEditor::Cx& ecx) {
          view.handle_action({ie::action::KeyDown{core::Keystroke{.key = key}}}, ecx);
        });
      });
      loop_->run_until_idle();
    }
  }
  const WorkspaceModel& model() {
    return loop_->app().read([&](const core::AppContext& cx) -> const WorkspaceModel& {
      return cx.read_view(*ws_)->model();
    });
  }
  // Where a frame last drew the element saved under `name` (it outlives the element).
  std::optional<core::RectF> saved_position(const std::string& name) {
    return loop_->app().update([&](core::AppContext& cx) {
      auto presenter = cx.presenter(ws_->window_id());
      return presenter->read([&](const core::Presenter& p) { return p.element_position(name); });
    });
  }
  // Where a frame last drew the menu button of `tab`.
  std::optional<core::RectF> menu_button(std::uint64_t tab) {
    return saved_position("tab_menu_btn_" + std::to_string(tab));
  }
  // Pointer events as the window delivers them.
  void pointer(core::Event event) {
    loop_->send_event(ws_->window_id(), event);
    loop_->run_until_idle();
  }
  void drag(core::Vector2F from, core::Vector2F to) {
    core::LeftMouseDown down;
    down.position = from;
    pointer(down);
    for (const core::Vector2F at : {core::Vector2F{from.x, from.y + 8}, to}) {
      core::LeftMouseDragged moved;
      moved.position = at;
      pointer(moved);
    }
    EXPECT_TRUE(model().tab_drag_active);
    core::LeftMouseUp up;
    up.position = to;
    pointer(up);
  }
  void click(core::Vector2F at) {
    core::LeftMouseDown down;
    down.position = at;
    pointer(down);
    core::LeftMouseUp up;
    up.position = at;
    pointer(up);
  }
  // A point of `tab`'s row left of its buttons, where a click selects the tab.
  core::Vector2F row_point(std::uint64_t tab) {
    const auto button = menu_button(tab);
    EXPECT_TRUE(button);
    if (!button) return {};
    return {button->origin.x - 60, button->origin.y + button->size.y / 2};
  }
  template <typename F>
  auto read_session(F&& f) {
    return loop_->app().update([&](core::AppContext& cx) {
      const WorkspaceView* v = cx.read_view(*ws_);
      auto pane = v->pane(v->model().active_tab()->view);
      return cx.read_model(cx.read_view(*pane)->session_model())
          .read([&](const terminal::model::TerminalSessionState& s) { return f(s); });
    });
  }
  // Waits for a finished block of exactly `command` with its output sealed; answers it.
  std::optional<std::vector<std::string>> finished(const std::string& command) {
    std::optional<std::vector<std::string>> lines;
    loop_->run_until(
        [&] {
          lines = read_session([&](const terminal::model::TerminalSessionState& s)
                                   -> std::optional<std::vector<std::string>> {
            for (const auto& block : s.blocks) {
              // A finished block keeps its live grid until its output is sealed: only then
              // is the output whole.
              if (block.command != command || !block.status.is_finished() || block.terminal ||
                  !block.output)
                continue;
              std::vector<std::string> out;
              for (std::size_t i = 0; i < block.output->size(); ++i) {
                out.emplace_back(block.output->line_text(i));
              }
              return out;
            }
            return std::nullopt;
          });
          return lines.has_value();
        },
        60s);
    return lines;
  }
  bool wait_for_prompt() {
    return loop_->run_until(
        [&] {
          return read_session(
              [](const terminal::model::TerminalSessionState& s) { return s.first_prompt_seen; });
        },
        30s);
  }
  // A git repository under the test's folder, with the active pane's shell moved into it.
  fs::path enter_repository(const std::string& name) {
    const fs::path project = home_.root() / name;
    fs::create_directories(project);
    kelmora_common::SpawnOptions init;
    init.argv = {"git", "init", "-q", project.string()};
    EXPECT_TRUE(kelmora_common::run_process(init));
    EXPECT_TRUE(wait_for_prompt());
    const std::string cd = "cd '" + fs::canonical(project).string() + "'";
    act(ac::RunActivePaneCommand{cd});
    EXPECT_TRUE(finished(cd));
    EXPECT_TRUE(loop_->run_until([&] { return project_model().active_dir.has_value(); }, 10s));
    return project;
  }
  // The layers of the window's last frame, once everything pending has run.
  std::vector<const pembraui_core::scene::Layer*> last_frame_layers() {
    loop_->run_until_idle();
    // A frame drawn while a face is still loading has no text yet; the window's title bar
    // always has some once it has loaded.
    loop_->run_until([&] { return !title_bar_fonts(false).empty(); }, 10s);
    return drawn_layers();
  }
  // The layers of the frame drawn last, without running the loop first.
  std::vector<const pembraui_core::scene::Layer*> drawn_layers() {
    auto window = loop_->windowing().window(ws_->window_id());
    if (!window || !window->scene()) return {};
    frame_ = window->scene();
    return frame_->layers();
  }
  // The fills of the last frame's rects that start at `x` and are `width` wide.
  std::vector<pembraui_core::scene::ColorU> fills_of_column(float x, float width) {
    last_frame_layers();
    return drawn_fills_of_column(x, width);
  }
  // The fills of the frame drawn last, without running the loop first.
  std::vector<pembraui_core::scene::ColorU> drawn_fills_of_column(float x, float width) {
    std::vector<pembraui_core::scene::ColorU> fills;
    for (const auto* layer : drawn_layers()) {
      for (const auto& rect : layer->rects) {
        if (rect.background.kind == pembraui_core::scene::Fill::Kind::Solid &&
            std::abs(rect.bounds.min.x - x) < 0.5f && std::abs(rect.bounds.size().x - width) < 0.5f)
          fills.push_back(rect.background.start_color);
      }
    }
    return fills;
  }
  // Changes a setting in the settings tab as a click there would.
  void in_settings(settings_window::SettingsAction action) {
    act(ac::OpenSettings{});
    const auto settings = model().active_tab()->view;
    loop_->app().update([&](core::AppContext& cx) {
      cx.dispatch_queued_action(ws_->window_id(), settings, core::AnyAction::of(action));
    });
    loop_->run_until_idle();
    act(ac::CloseSettings{});
  }
  void select_theme(const std::string& id) {
    in_settings({settings_window::settings_action::SelectTheme{id}});
  }
  // The fonts of the glyphs the last frame drew in the title bar.
  std::set<pembraui_core::scene::FontId> title_bar_fonts(bool run_loop = true) {
    if (run_loop) last_frame_layers();
    std::set<pembraui_core::scene::FontId> fonts;
    for (const auto* layer : drawn_layers()) {
      for (const auto& glyph : layer->glyphs) {
        if (glyph.position.y < 38) fonts.insert(glyph.glyph_key.font_id);
      }
    }
    return fonts;
  }
  const project_sidebar::ProjectSidebarModel& project_model() {
    return loop_->app().update(
        [&](core::AppContext& cx) -> const project_sidebar::ProjectSidebarModel& {
          return cx.read_model(*cx.read_view(*ws_)->side_panels().project_model());
        });
  }

  kelmora_common::testing::TempHome home_;
  std::optional<core::HeadlessLoop> loop_;
  std::optional<kelmora_persistence::PersistenceWriter> writer_;
  std::optional<core::ViewHandle<WorkspaceView>> ws_;
  std::shared_ptr<pembraui_core::scene::Scene> frame_;  // keeps the layers read alive
};

// A command that ends in the pane while the user types in the panel's search field leaves
// the keyboard where the user put it.
TEST_F(SidePanelsTest, ACommandEndingInThePaneLeavesTheKeysWithTheSearchField) {
  act(ac::ToggleLeftPanel{});
  ASSERT_TRUE(wait_for_prompt());
  const std::string command = "sleep 1";
  act(ac::RunActivePaneCommand{command});
  act(ac::FocusSidebarSearch{});
  const auto search_has_the_keys = [&] {
    return with_panel([&](const LeftPanelView& panel, core::AppContext& cx) {
      return cx.focused_view(ws_->window_id()) == panel.search_editor().id();
    });
  };
  ASSERT_TRUE(search_has_the_keys());
  ASSERT_TRUE(finished(command));
  loop_->run_until([] { return false; }, 300ms);
  EXPECT_TRUE(search_has_the_keys());
}

TEST_F(SidePanelsTest, TheSearchFieldNarrowsTheDrawnRowsAndEscapeBringsThemBack) {
  act(ac::ToggleLeftPanel{});
  act(ac::NewTab{});
  ASSERT_EQ(model().tabs.size(), 2u);
  with_panel([](const LeftPanelView& panel, core::AppContext&) {
    EXPECT_EQ(panel.entries().size(), 2u);
    EXPECT_EQ(panel.active_tab_id(), 1u);
    return 0;
  });
  const core::Vector2F first_row = row_point(0);
  const core::Vector2F second_row = row_point(1);
  EXPECT_LT(first_row.y, second_row.y);

  // Keys reach the field once it has the keyboard focus, as a press on it gives.
  act(ac::FocusSidebarSearch{});
  with_panel([&](const LeftPanelView& panel, core::AppContext& cx) {
    EXPECT_EQ(panel.focus().tag, left_panel::LeftPanelFocus::Tag::Search);
    EXPECT_EQ(cx.focused_view(ws_->window_id()), panel.search_editor().id());
    return 0;
  });
  type(false, {"z", "q", "x"});
  EXPECT_EQ(editor_text(false), "zqx");
  // No row is drawn where the first tab's row was: a click there selects nothing.
  click(first_row);
  EXPECT_EQ(model().active_tab_id, 1u);

  // A query only the second tab's folder holds keeps its row alone, drawn first.
  act(ac::FocusSidebarSearch{});
  type(false, {"backspace", "backspace", "backspace"});
  EXPECT_EQ(editor_text(false), "");
  const fs::path folder = home_.root() / "zebra";  // its path holds no "home"
  fs::create_directories(folder);
  act(ac::SelectTab{0});
  ASSERT_TRUE(wait_for_prompt());
  const std::string cd = "cd '" + folder.string() + "'";
  act(ac::RunActivePaneCommand{cd});
  // A finished command gives its pane's input the keys again: the search is typed after.
  ASSERT_TRUE(finished(cd));
  ASSERT_TRUE(loop_->run_until(
      [&] {
        return with_panel([&](const LeftPanelView& panel, core::AppContext&) {
          return panel.entries()[0].cwd == folder.string();
        });
      },
      30s));
  act(ac::FocusSidebarSearch{});
  type(false, {"h", "o", "m", "e"});
  EXPECT_EQ(editor_text(false), "home");
  click(first_row);
  EXPECT_EQ(model().active_tab_id, 1u);

  // Escape empties the field and every row is back where it was.
  act(ac::FocusSidebarSearch{});
  type(false, {"escape"});
  EXPECT_EQ(editor_text(false), "");
  click(first_row);
  EXPECT_EQ(model().active_tab_id, 0u);
  click(second_row);
  EXPECT_EQ(model().active_tab_id, 1u);
}

TEST_F(SidePanelsTest, RenamingInPlaceStoresTheTrimmedTitleAndAnEmptyOneRestoresTheDefault) {
  act(ac::ToggleLeftPanel{});
  const std::uint64_t tab = model().active_tab_id;
  const std::string default_title = model().tabs[0].title;
  act(ac::StartRenameTab{tab});
  EXPECT_EQ(editor_text(true), default_title);
  with_panel([&](const LeftPanelView& panel, core::AppContext& cx) {
    EXPECT_EQ(panel.focus().tag, left_panel::LeftPanelFocus::Tag::Renaming);
    EXPECT_EQ(cx.focused_view(ws_->window_id()), panel.rename_editor().id());
    return 0;
  });

  act(ac::CancelRenameTab{});
  act(ac::StartRenameTab{tab});
  // Select everything, type a name between blanks, Enter.
  std::vector<std::string> keys{"backspace"};
  for (std::size_t i = 0; i < default_title.size(); ++i) keys.push_back("backspace");
  for (char c : std::string("  Build box  "))
    keys.emplace_back(c == ' ' ? "space" : std::string(1, c));
  keys.push_back("enter");
  type(true, keys);
  EXPECT_EQ(model().tabs[0].custom_label, "Build box");
  EXPECT_EQ(editor_text(true), "");
  with_panel([&](const LeftPanelView& panel, core::AppContext&) {
    EXPECT_EQ(panel.focus().tag, left_panel::LeftPanelFocus::Tag::Idle);
    EXPECT_EQ(panel.entries()[0].title, "Build box");
    return 0;
  });

  act(ac::StartRenameTab{tab});
  EXPECT_EQ(editor_text(true), "Build box");
  std::vector<std::string> blanks(std::string("Build box").size(), "backspace");
  blanks.insert(blanks.end(), {"space", "space", "enter"});
  type(true, blanks);
  EXPECT_EQ(model().tabs[0].custom_label, std::nullopt);
}

// The rename field names the tab it renames: Enter renames that tab, whichever tab was
// renamed before, and its element ids carry the tab.
TEST_F(SidePanelsTest, RenamingTheSecondTabCommitsToIt) {
  act(ac::ToggleLeftPanel{});
  act(ac::NewTab{});
  ASSERT_EQ(model().tabs.size(), 2u);
  const std::uint64_t first = model().tabs[0].id;
  const std::uint64_t second = model().tabs[1].id;
  ASSERT_NE(first, second);
  act(ac::StartRenameTab{first});
  act(ac::CancelRenameTab{});
  act(ac::StartRenameTab{second});
  with_panel([&](const LeftPanelView& panel, core::AppContext& cx) {
    const std::string id = cx.read_view(panel.rename_editor())->element_id();
    EXPECT_TRUE(id.starts_with("input_editor_rename_" + std::to_string(second) + "_")) << id;
    return 0;
  });
  std::vector<std::string> keys(model().tabs[1].title.size(), "backspace");
  keys.insert(keys.end(), {"o", "p", "s", "enter"});
  type(true, keys);
  EXPECT_EQ(model().tabs[1].custom_label, "ops");
  EXPECT_EQ(model().tabs[0].custom_label, std::nullopt);
}

// Every session event but new output brings the left panel up to date, a reply to the
// shell's query too: here the folder changed with no event of its own.
TEST_F(SidePanelsTest, AReplyToTheShellsQueryBringsTheLeftPanelsRowUpToDate) {
  act(ac::ToggleLeftPanel{});
  ASSERT_TRUE(wait_for_prompt());
  const fs::path folder = home_.root() / "replied";
  const auto row_folder = [&] {
    return with_panel(
        [](const LeftPanelView& panel, core::AppContext&) { return panel.entries().at(0).cwd; });
  };
  ASSERT_NE(row_folder(), folder.string());
  loop_->app().update([&](core::AppContext& cx) {
    const WorkspaceView* v = cx.read_view(*ws_);
    auto pane = *v->pane(v->model().active_tab()->view);
    cx.update_model(cx.read_view(pane)->session_model(),
                    [&](terminal::view::TerminalSessionModel& m,
                        terminal::view::TerminalSessionModel::Context& mcx) {
                      m.mutate(mcx, [&](terminal::model::TerminalSessionState& st) {
                        st.cwd = folder;
                        st.pending_events.emplace_back(terminal::model::session_event::PtyReply{});
                      });
                    });
  });
  loop_->run_until_idle();
  EXPECT_EQ(row_folder(), folder.string());
}

// Focus that lands on the panel itself goes on to the rename field while a rename is
// under way, else to the search field; neither changes the panel's own focus state.
TEST_F(SidePanelsTest, FocusOnThePanelGoesToTheRenameFieldWhileRenamingElseToTheSearch) {
  act(ac::ToggleLeftPanel{});
  const std::uint64_t tab = model().active_tab_id;
  const auto focus_panel = [&] {
    loop_->app().update([&](core::AppContext& cx) {
      const auto panel = *cx.read_view(*ws_)->side_panels().left_view();
      cx.dispatch_queued_action(ws_->window_id(), panel,
                                core::AnyAction::of(left_panel::LeftPanelAction{}));
    });
    loop_->run_until_idle();
  };
  const auto keys_with = [&](bool rename) {
    return with_panel([&](const LeftPanelView& panel, core::AppContext& cx) {
      const auto& editor = rename ? panel.rename_editor() : panel.search_editor();
      return cx.focused_view(ws_->window_id()) == editor.id();
    });
  };
  const auto tag = [&] {
    return with_panel(
        [](const LeftPanelView& panel, core::AppContext&) { return panel.focus().tag; });
  };
  act(ac::StartRenameTab{tab});
  const std::string name = editor_text(true);
  ASSERT_FALSE(name.empty());
  focus_panel();
  EXPECT_TRUE(keys_with(true));
  EXPECT_EQ(tag(), left_panel::LeftPanelFocus::Tag::Renaming);

  // Blurring ends the rename without touching the title or emptying the field.
  act(ac::BlurAll{});
  EXPECT_EQ(tag(), left_panel::LeftPanelFocus::Tag::Idle);
  EXPECT_EQ(editor_text(true), name);
  EXPECT_EQ(model().tabs[0].custom_label, std::nullopt);
  focus_panel();
  EXPECT_TRUE(keys_with(false));
  EXPECT_EQ(tag(), left_panel::LeftPanelFocus::Tag::Idle);
}

TEST_F(SidePanelsTest, TheRowMenuTogglesPerTabAndSelectingATabClosesIt) {
  act(ac::NewTab{});
  act(ac::ToggleTabMenu{0});
  act(ac::ToggleTabMenu{0});
  with_panel([](const LeftPanelView& panel, core::AppContext&) {
    EXPECT_EQ(panel.tab_menu(), std::nullopt);
    return 0;
  });
  act(ac::ToggleTabMenu{0});
  act(ac::ToggleTabMenu{1});
  with_panel([](const LeftPanelView& panel, core::AppContext&) {
    EXPECT_EQ(panel.tab_menu(), 1u);
    return 0;
  });
  EXPECT_EQ(model().tab_menu_tab, 1u);
  act(ac::SelectTab{0});
  with_panel([](const LeftPanelView& panel, core::AppContext&) {
    EXPECT_EQ(panel.tab_menu(), std::nullopt);
    return 0;
  });
}

// The sliders button left of the new-session button switches the rows between the list
// layout and the compact one, 8 pixels shorter; a narrow panel has no such button.
TEST_F(SidePanelsTest, TheSlidersButtonSwitchesTheRowsBetweenListAndCompactLayouts) {
  const auto set_width = [&](float width) {
    with_panel([&](const LeftPanelView& panel, core::AppContext&) {
      panel.width_state().update([&](pembraui_core::elements::ResizeState& s) { s.size = width; });
      return 0;
    });
  };
  const auto mode = [&] {
    return with_panel(
        [](const LeftPanelView& panel, core::AppContext&) { return panel.list_mode(); });
  };
  const auto row_pitch = [&] { return row_point(1).y - row_point(0).y; };
  // The sliders icon (12 wide) sits 8 pixels left of the new-session button.
  const auto sliders = [&] {
    const auto plus = saved_position("new_session_btn");
    EXPECT_TRUE(plus);
    if (!plus) return core::Vector2F{};
    return core::Vector2F{plus->origin.x - 14, plus->origin.y + plus->size.y / 2};
  };
  set_width(300);
  act(ac::ToggleLeftPanel{});
  act(ac::NewTab{});
  const float list_pitch = row_pitch();
  ASSERT_EQ(mode(), left_panel::SidebarViewMode::List);

  click(sliders());
  EXPECT_EQ(mode(), left_panel::SidebarViewMode::Compact);
  EXPECT_EQ(model().sidebar_view_mode, left_panel::SidebarViewMode::Compact);
  EXPECT_NEAR(row_pitch(), list_pitch - 8, 0.01);
  // The press focused the panel, which hands the keys to the search field.
  with_panel([&](const LeftPanelView& panel, core::AppContext& cx) {
    EXPECT_EQ(cx.focused_view(ws_->window_id()), panel.search_editor().id());
    EXPECT_EQ(panel.focus().tag, left_panel::LeftPanelFocus::Tag::Idle);
    return 0;
  });

  click(sliders());
  EXPECT_EQ(mode(), left_panel::SidebarViewMode::List);
  EXPECT_NEAR(row_pitch(), list_pitch, 0.01);

  set_width(229.9f);
  act(ac::SidebarSearchInput{""});
  click(sliders());
  EXPECT_EQ(mode(), left_panel::SidebarViewMode::List);
}

// Widening the panel by dragging its edge shows the sliders at once: the panel draws from
// its width, which the drag changes without any event of the panel's own.
TEST_F(SidePanelsTest, DraggingThePanelsEdgeWideShowsTheSlidersWithoutAnotherEvent) {
  act(ac::ToggleLeftPanel{});
  act(ac::NewTab{});
  const auto width = [&] {
    return with_panel(
        [](const LeftPanelView& panel, core::AppContext&) { return panel.width_state().size(); });
  };
  const float opened = width();
  ASSERT_LT(opened, 230.f);
  core::LeftMouseDown down;
  down.position = {opened - 1, 400};
  pointer(down);
  core::LeftMouseDragged moved;
  moved.position = {opened + 82, 400};
  pointer(moved);
  core::LeftMouseUp up;
  up.position = moved.position;
  pointer(up);
  ASSERT_NEAR(width(), opened + 83, 1.0);

  const auto plus = saved_position("new_session_btn");
  ASSERT_TRUE(plus);
  click({plus->origin.x - 14, plus->origin.y + plus->size.y / 2});
  EXPECT_EQ(
      with_panel([](const LeftPanelView& panel, core::AppContext&) { return panel.list_mode(); }),
      left_panel::SidebarViewMode::Compact);
}

TEST_F(SidePanelsTest, ARowDroppedOnAPanesSideSplitsAndDroppedElsewhereOnlyEndsTheDrag) {
  act(ac::ToggleLeftPanel{});
  act(ac::NewTab{});
  const auto button = menu_button(0);
  ASSERT_TRUE(button);
  const core::Vector2F row{button->origin.x - 60, button->origin.y + button->size.y / 2};

  // Below the rows, in the panel: no drop target there.
  drag(row, {row.x, 700});
  EXPECT_FALSE(model().tab_drag_active);
  EXPECT_FALSE(model().split.has_value());
  EXPECT_EQ(model().active_tab_id, 1u);

  // The right side of the active tab's pane.
  drag(row, {1160, 400});
  EXPECT_FALSE(model().tab_drag_active);
  ASSERT_TRUE(model().split.has_value());
  EXPECT_EQ(model().split->tab_ids, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_TRUE(model().split->side_by_side);
}

TEST_F(SidePanelsTest, QuickActionsAreTypedIntoTheBashPaneWithHostileScriptNamesQuoted) {
  const fs::path project = home_.root() / "shop";
  fs::create_directories(project);
  kelmora_common::SpawnOptions init;
  init.argv = {"git", "init", "-q", project.string()};
  ASSERT_TRUE(kelmora_common::run_process(init));
  std::ofstream(project / "package.json") << R"({"name": "shop", "scripts": {
    "hello": "echo hi-from-script", "x; touch pwned #": "echo never"}})";
  ASSERT_TRUE(wait_for_prompt());
  const std::string cd = "cd '" + fs::canonical(project).string() + "'";
  act(ac::RunActivePaneCommand{cd});
  ASSERT_TRUE(finished(cd));
  ASSERT_TRUE(loop_->run_until([&] { return !project_model().projects.empty(); }, 30s));

  const auto actions = project_model().projects[0].quick_actions;
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].label, "hello");
  EXPECT_EQ(actions[1].command, "npm run x; touch pwned #");
  act(ac::RunActivePaneCommand{actions[1].command, actions[1].words});
  const std::string typed = "npm run 'x; touch pwned #'";
  ASSERT_TRUE(finished(typed));
  EXPECT_FALSE(fs::exists(project / "pwned"));

  act(ac::RunActivePaneCommand{actions[0].command, actions[0].words});
  auto output = finished("npm run hello");
  ASSERT_TRUE(output);
  EXPECT_NE(std::ranges::find(*output, "hi-from-script"), output->end());

  // Error lines of the pane's output reach the sidebar.
  act(ac::RunActivePaneCommand{"echo 'error: disk on fire'"});
  ASSERT_TRUE(finished("echo 'error: disk on fire'"));
  ASSERT_TRUE(loop_->run_until(
      [&] {
        const auto& issues = project_model().issue_log.issues;
        return std::ranges::any_of(issues,
                                   [](const auto& i) { return i.text == "error: disk on fire"; });
      },
      10s));
}

// A theme picked in the settings repaints both side panels and the left panel's fields
// with the new palette, tinted by the active tab's colour.
TEST_F(SidePanelsTest, AThemeChangeRepaintsBothSidePanelsTintedByTheActiveTab) {
  act(ac::ToggleLeftPanel{});
  enter_repository("repo");
  act(ac::SetTabColor{0, std::array<std::uint8_t, 4>{200, 0, 0, 255}});
  const auto panel_fill = [](const theme::ThemeColors& palette) {
    return PanelPalette(tinted_palette(palette, Rgb{200, 0, 0})).tint_keeping_alpha(2);
  };
  const auto sidebar_fill = [](const theme::ThemeColors& palette) {
    return PanelPalette(tinted_palette(palette, Rgb{200, 0, 0})).tint_keeping_alpha(4);
  };
  // Inside the window's 1 px frame.
  const float sidebar_x = 1200 - 1 - 210;
  const auto has = [](const std::vector<pembraui_core::scene::ColorU>& fills, auto color) {
    return std::ranges::find(fills, color) != fills.end();
  };
  ASSERT_TRUE(has(fills_of_column(1, 218), panel_fill(theme::kDarkThemeColors)));
  ASSERT_TRUE(has(fills_of_column(sidebar_x, 210), sidebar_fill(theme::kDarkThemeColors)));

  select_theme("light");
  // The panels hear of the theme through the settings' events; the frame after comes then.
  EXPECT_TRUE(loop_->run_until(
      [&] { return has(drawn_fills_of_column(1, 218), panel_fill(theme::kLightThemeColors)); },
      10s));
  const auto left = fills_of_column(1, 218);
  const auto right = fills_of_column(sidebar_x, 210);
  EXPECT_TRUE(has(left, panel_fill(theme::kLightThemeColors)));
  EXPECT_FALSE(has(left, panel_fill(theme::kDarkThemeColors)));
  EXPECT_TRUE(has(right, sidebar_fill(theme::kLightThemeColors)));
  EXPECT_FALSE(has(right, sidebar_fill(theme::kDarkThemeColors)));
  with_panel([](const LeftPanelView& panel, core::AppContext& cx) {
    for (const auto& editor : {panel.search_editor(), panel.rename_editor()}) {
      EXPECT_EQ(cx.read_view(editor)->palette().id, "light");
    }
    return 0;
  });
}

// A theme picked in the settings repaints every tab's terminal pane, the members of a split
// among them, each with the new palette tinted by its own tab's colour.
TEST_F(SidePanelsTest, AThemeChangeRepaintsEveryTabsPaneTintedByItsOwnColour) {
  ASSERT_TRUE(wait_for_prompt());
  act(ac::NewTab{});
  act(ac::SplitActiveTabVertical{});
  ASSERT_TRUE(model().split);
  act(ac::SetTabColor{0, std::array<std::uint8_t, 4>{200, 0, 0, 255}});
  // Each pane's palette background and the background entry its cells are drawn with.
  const auto backgrounds = [&] {
    return loop_->app().read([&](const core::AppContext& cx) {
      std::vector<std::pair<theme::Rgba, terminal::model::Rgba>> all;
      for (const auto& tab : cx.read_view(*ws_)->model().tabs) {
        auto pane = cx.read_view(*ws_)->pane(tab.view);
        if (!pane) continue;
        const auto* view = cx.read_view(*pane);
        all.emplace_back(view->theme.background,
                         view->colors.colors[terminal::model::ColorTable::kBackground]);
      }
      return all;
    });
  };
  const auto expected = [](const theme::ThemeColors& palette) {
    const auto red = tinted_palette(palette, Rgb{200, 0, 0}).background;
    const auto plain = palette.background;
    return std::vector<theme::Rgba>{red, plain, plain};
  };
  const auto check = [&](const theme::ThemeColors& palette) {
    const auto drawn = backgrounds();
    ASSERT_EQ(drawn.size(), 3u);
    const auto want = expected(palette);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      const auto& [theme_background, cell_background] = drawn[i];
      EXPECT_EQ(theme_background, want[i]) << "tab " << i;
      EXPECT_EQ((std::array{cell_background.r, cell_background.g, cell_background.b}),
                (std::array{want[i].r, want[i].g, want[i].b}))
          << "tab " << i;
    }
  };
  check(theme::kDarkThemeColors);
  ASSERT_NE(expected(theme::kDarkThemeColors), expected(theme::kLightThemeColors));
  select_theme("light");
  check(theme::kLightThemeColors);
}

// What a finished block hands to the sidebar's error list: its last 40 rows, newest first,
// without the blank ones among them.
TEST_F(SidePanelsTest, ABlocksOutputLinesAreItsLast40RowsNewestFirstWithoutBlankOnes) {
  ASSERT_TRUE(wait_for_prompt());
  const std::string command = "for i in $(seq 1 45); do echo line$i; echo '   '; done";
  act(ac::RunActivePaneCommand{command});
  ASSERT_TRUE(finished(command));
  const auto lines = loop_->app().update([&](core::AppContext& cx) {
    const WorkspaceView* v = cx.read_view(*ws_);
    auto pane = v->pane(v->model().active_tab()->view);
    const auto& session = cx.read_model(cx.read_view(*pane)->session_model());
    const auto block = session.read([&](const terminal::model::TerminalSessionState& s) {
      return std::ranges::find(s.blocks, command, &terminal::model::Block::command)->id;
    });
    return block_output_lines(session, block);
  });
  std::vector<std::string> expected;
  for (int i = 45; i >= 26; --i) expected.push_back("line" + std::to_string(i));
  EXPECT_EQ(lines, expected);
}

// The project sidebar shows exactly while the active folder lies in a repository, whatever
// was stored or toggled: at the start, and again when a tab takes the focus.
TEST_F(SidePanelsTest, TheProjectSidebarFollowsWhetherTheActiveFolderIsInARepository) {
  // A fresh window in the home folder, which is no repository.
  EXPECT_FALSE(model().right_panel_open);

  const fs::path repo = enter_repository("repo");
  ASSERT_TRUE(loop_->run_until([&] { return model().right_panel_open; }, 10s));
  // The settings tab has no folder; leaving it brings the sidebar back, and the saved layout
  // says so.
  act(ac::OpenSettings{});
  EXPECT_FALSE(model().right_panel_open);
  act(ac::CloseSettings{});
  EXPECT_TRUE(model().right_panel_open);
  EXPECT_TRUE(loop_->app().read([&](const core::AppContext& cx) {
    return cx.read_view(*ws_)->side_panels().project_view().has_value();
  }));

  // A window rebuilt from a layout stored with the sidebar off, its pane in the repository.
  kelmora_persistence::TerminalPaneLayout pane;
  pane.cwd = fs::canonical(repo);
  pane.uuid = kelmora_persistence::Uuid::new_v4();
  kelmora_persistence::RestoredSession restored;
  restored.layout.tabs.push_back({"bash", std::nullopt, std::nullopt, {pane}, 3});
  restored.layout.active_tab_id = 3;
  restored.layout.right_panel_open = false;
  auto second = open_window(std::move(restored));
  loop_->run_until_idle();
  EXPECT_TRUE(loop_->app().read(
      [&](const core::AppContext& cx) { return cx.read_view(second)->model().right_panel_open; }));
}

// A change in the repository reloads the focused pane's git status, and the finished load
// looks at the sidebar again: toggled off, it shows once more.
TEST_F(SidePanelsTest, AGitStatusLoadOfTheFocusedPaneLooksAtTheSidebarAgain) {
  const fs::path repo = enter_repository("repo");
  ASSERT_TRUE(loop_->run_until([&] { return model().right_panel_open; }, 10s));
  // The loads the move into the repository started end first.
  loop_->run_until([] { return false; }, 1500ms);
  act(ac::ToggleRightPanel{});
  ASSERT_FALSE(model().right_panel_open);
  std::ofstream(repo / "notes.txt") << "changed\n";
  EXPECT_TRUE(loop_->run_until([&] { return model().right_panel_open; }, 20s));
}

// A terminal font picked in the settings reaches the panes and the window's own text, which
// is set in the panes' family.
TEST_F(SidePanelsTest, ATerminalFontPickedInTheSettingsRedrawsTheWindowsTextInIt) {
  ASSERT_TRUE(wait_for_prompt());
  last_frame_layers();
  const auto before = title_bar_fonts(false);
  ASSERT_FALSE(before.empty());
  const auto family = [&] {
    return loop_->app().read([&](const core::AppContext& cx) {
      const WorkspaceView* v = cx.read_view(*ws_);
      return cx.read_view(*v->pane(v->model().active_tab()->view))->font_family_id;
    });
  };
  const auto first_family = family();
  in_settings({settings_window::settings_action::SelectTerminalFont{"Hack"}});
  ASSERT_NE(family(), first_family);
  // The frames after the change may come before the new face has loaded and draw no text.
  EXPECT_TRUE(loop_->run_until(
      [&] {
        const auto after = title_bar_fonts(false);
        return !after.empty() && after != before;
      },
      20s));
}

// Side by side, the divider sits where the left member ends: the panes' inputs, placeholder
// and mode chip included, stay within their member's width.
TEST_F(SidePanelsTest, ASideBySideSplitsDividerSitsAtTheEndOfTheLeftMember) {
  ASSERT_TRUE(wait_for_prompt());
  act(ac::SplitActiveTabVertical{});
  ASSERT_TRUE(model().split && model().split->side_by_side);
  loop_->run_until([] { return false; }, 500ms);
  const auto accent = color_of(theme::kDarkThemeColors.accent);
  std::optional<pembraui_core::scene::RectF> divider;
  float left_member_end = 0;
  for (const auto* layer : last_frame_layers()) {
    for (const auto& rect : layer->rects) {
      const auto& b = rect.bounds;
      if (rect.background == pembraui_core::scene::Fill::solid(accent) &&
          std::abs(b.size().x - 3) < 0.5f && b.size().y > 300)
        divider = b;
      // What the left member draws: everything that starts in it.
      if (b.min.x >= 1 && b.min.x < 1 + 350 && b.min.y > 40) {
        left_member_end = std::max(left_member_end, b.max.x);
      }
    }
  }
  ASSERT_TRUE(divider);
  EXPECT_NEAR(divider->min.x, 1 + 350, 0.5f);
  EXPECT_LE(left_member_end, divider->min.x + 0.5f);
}

// A terminal font size picked in the settings scales the window's own text and the left
// panel's second lines with it (14 is the size they are given for).
TEST_F(SidePanelsTest, ATerminalFontSizePickedInTheSettingsScalesTheWindowsText) {
  act(ac::ToggleLeftPanel{});
  ASSERT_TRUE(wait_for_prompt());
  // The sizes of the glyphs the last frame drew in the title bar, and in the left panel's
  // rows (below its header).
  const auto sizes = [&] {
    std::pair<std::set<float>, std::set<float>> out;
    for (const auto* layer : drawn_layers()) {
      for (const auto& glyph : layer->glyphs) {
        if (glyph.position.y < 38) out.first.insert(glyph.glyph_key.font_size);
        if (glyph.position.x < 218 && glyph.position.y > 90)
          out.second.insert(glyph.glyph_key.font_size);
      }
    }
    return out;
  };
  // The frames after a change may come before the text is laid out again and draw none.
  const auto drawn_sizes = [&](const auto& done) {
    EXPECT_TRUE(loop_->run_until([&] { return done(sizes()); }, 20s));
    return sizes();
  };
  in_settings({settings_window::settings_action::SetTerminalFontSize{14}});
  const auto [title_before, rows_before] = drawn_sizes(
      [](const auto& drawn) { return !drawn.first.empty() && drawn.second.contains(11.5f); });
  ASSERT_FALSE(title_before.empty());

  in_settings({settings_window::settings_action::SetTerminalFontSize{20}});
  std::set<float> scaled;
  for (float size : title_before) scaled.insert(size * (20.0f / 14.0f));
  const auto [title_after, rows_after] = drawn_sizes(
      [&](const auto& drawn) { return drawn.first == scaled && !drawn.second.empty(); });
  EXPECT_EQ(title_after, scaled);
  EXPECT_TRUE(rows_after.contains(11.5f * 20.0f / 14.0f));
  EXPECT_FALSE(rows_after.contains(11.5f));
}

}  // namespace
}  // namespace kelmora::workspace
