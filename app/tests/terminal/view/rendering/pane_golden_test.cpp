// Golden images of what a pane draws around its input, by the real renderer on the GPU
// layer (the CPU's Vulkan driver, offscreen): the chips of a real git repository in shell
// and agent mode, the git changes panel with staged and unstaged files, the slash palette,
// the command-history pop-up, the pickers and menus over the chips and toolbar, and the
// pane's confirmation dialog. Each image is the pane below its block list, where the
// shell's own prompt (which names the machine) does not reach. PEMBRAUI_UPDATE_GOLDEN=1
// writes new images.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "golden.hpp"
#include "kelmora/terminal/view/agent/conversation_loads.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/side_shell/side_shell.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pane_fixture.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "stored_conversations.hpp"

namespace kelmora::terminal::view {
namespace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
using pembraui::rendering::CapturedFrame;
using pembraui::rendering::testing::GoldenRenderer;
using testing::git;
using namespace std::chrono_literals;

constexpr core::Vector2F kSize{800, 600};

class PaneGoldenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto store = pembraui_core::fonts::FontStore::create();
    if (!store) return;
    store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store));
    renderer_ = GoldenRenderer::create(*store_, kSize.x, kSize.y);
  }
  static void TearDownTestSuite() {
    renderer_.reset();
    store_.reset();
  }

  void SetUp() override {
    if (!renderer_) GTEST_SKIP() << "no GPU device";
    ASSERT_NO_FATAL_FAILURE(testing::start_pane_app(loop_, store_, home_.home()));
    // A repository with one staged and one changed file, on a branch of its own.
    repo_ = home_.home() / "shop";
    std::filesystem::create_directories(repo_);
    git(repo_, {"init", "-q", "-b", "trunk"});
    std::ofstream(repo_ / "cart.py") << "total = 0\n";
    std::ofstream(repo_ / "README.md") << "# Shop\n";
    git(repo_, {"add", "."});
    git(repo_, {"commit", "-q", "-m", "start"});
    std::ofstream(repo_ / "cart.py") << "total = 0\ntax = 0.2\nshipping = 4\n";
    std::ofstream(repo_ / "README.md") << "# Shop\n\nA small shop.\n";
    git(repo_, {"add", "README.md"});
    git(repo_, {"branch", "feature/tax"});
    git(repo_, {"branch", "fix-shipping"});
  }

  void TearDown() override {
    view_.reset();
    if (loop_) loop_->shut_down();
  }

  // A pane whose shell starts in `dir` (the repository unless given), once the shell is at
  // its prompt and, in the repository, its status is loaded.
  void open_pane(std::optional<std::filesystem::path> dir = std::nullopt) {
    const std::filesystem::path start = dir.value_or(repo_);
    auto editor = std::make_unique<PlainInputEditor>();
    editor_ = editor.get();
    TerminalViewParts parts;
    parts.input_editor = std::move(editor);
    parts.rich_input_editor = std::make_unique<PlainInputEditor>();
    parts.project = ProjectServices{};
    parts.fonts = std::make_shared<TerminalFonts>(store_);
    parts.context_windows = [](std::string_view) -> std::uint64_t { return 200'000; };
    auto opened = testing::open_pane_window(*loop_, kSize, start, "/bin/bash", std::move(parts));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    window_ = opened->first;
    view_.emplace(std::move(opened->second));
    ASSERT_TRUE(loop_->run_until(
        [&] {
          const auto* status = view().git_status();
          const auto snapshot = status ? status->git_status_snapshot() : std::nullopt;
          if (start == repo_ && (!snapshot || snapshot->files.size() != 2)) return false;
          std::lock_guard lock(view().session()->mutex);
          return view().session()->state.first_prompt_seen;
        },
        30s));
  }

  template <typename F>
  void with_view(F&& f) {
    testing::update_pane(*loop_, *view_, std::forward<F>(f));
  }
  const TerminalView& view() { return testing::read_pane(*loop_, *view_); }

  // The pane below its block list in the last settled frame (and `above` px more, for what
  // opens over the list; from `left` px, to leave out the shell's prompt there), compared
  // with `name`.png.
  void expect_golden(const std::string& name, float above = 0, std::uint32_t left = 0) {
    with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
    ASSERT_TRUE(loop_->run_until(
        [&] {
          loop_->run_until_idle();
          return loop_->app().update([](core::AppContext& cx) {
            return testing::icons_loaded(cx);
          }) && !loop_->windowing().window(window_)->needs_redraw();
        },
        30s));
    std::optional<core::RectF> list;
    with_view([&](TerminalView&, TerminalView::Context& cx) {
      list = cx.element_position("terminal_output_viewport_" + std::to_string(cx.view_id()));
    });
    ASSERT_TRUE(list.has_value());
    auto scene = loop_->windowing().window(window_)->scene();
    ASSERT_TRUE(scene);
    auto captured = renderer_->draw(*scene, kSize.x, kSize.y);
    ASSERT_TRUE(captured) << captured.error();
    const auto top =
        static_cast<std::uint32_t>(std::max(0.0f, list->origin.y + list->size.y - above));
    ASSERT_LT(top, captured->height);
    ASSERT_LT(left, captured->width);
    CapturedFrame below = *captured;
    below.width = captured->width - left;
    below.height = captured->height - top;
    below.pixels.clear();
    for (std::uint32_t row = top; row < captured->height; ++row) {
      const auto start =
          captured->pixels.begin() +
          static_cast<std::ptrdiff_t>(4 * (std::size_t{row} * captured->width + left));
      below.pixels.insert(below.pixels.end(), start, start + std::ptrdiff_t{4} * below.width);
    }
    // A few pixels may differ from run to run (one pixel by 12 in the command history
    // pop-up has been seen); a change of what is drawn moves far more.
    EXPECT_EQ(pembraui::rendering::testing::compare_with_golden(
                  below,
                  kelmora_common::testing::source_dir() / "app" / "tests" / "terminal" / "view" /
                      "golden",
                  name, 8, 4),
              "");
  }

  kelmora_common::testing::TempHome home_;
  std::filesystem::path repo_;
  std::optional<core::HeadlessLoop> loop_;
  core::WindowId window_{};
  std::optional<core::ViewHandle<TerminalView>> view_;
  PlainInputEditor* editor_ = nullptr;
  static inline std::shared_ptr<pembraui_core::fonts::FontStore> store_;
  static inline std::unique_ptr<GoldenRenderer> renderer_;
};

TEST_F(PaneGoldenTest, ShellModeChipsOfARepositoryWithStagedAndChangedFiles) {
  open_pane();
  expect_golden("input_shell_repository");
}

TEST_F(PaneGoldenTest, AgentModeToolbar) {
  open_pane();
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::RunSlashCommand{"/agent"}, cx);
  });
  ASSERT_TRUE(view().agent_mode);
  expect_golden("input_agent_mode");
}

TEST_F(PaneGoldenTest, GitChangesPanelWithAStagedAndAnUnstagedFile) {
  open_pane();
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleBranchDiff{}, cx);
  });
  expect_golden("git_changes_panel");
}

TEST_F(PaneGoldenTest, SlashPaletteForAnA) {
  open_pane();
  editor_->set_text("/a");
  expect_golden("slash_palette", 32);
}

TEST_F(PaneGoldenTest, CommandHistoryPopupWithTheMiddleEntrySelected) {
  open_pane();
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.session_history = {"git status", "pytest -q tests/test_cart.py", "git diff --stat"};
    v.navigate_history(HistoryDirection::Up, cx);
    v.navigate_history(HistoryDirection::Up, cx);
  });
  ASSERT_TRUE(view().cmd_history_open);
  expect_golden("command_history_popup");
}

// The branch picker opens over the block list, above its chip, once the branches are loaded.
TEST_F(PaneGoldenTest, BranchPickerOfTheRepository) {
  open_pane();
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleBranchMenu{}, cx);
  });
  ASSERT_TRUE(loop_->run_until([&] { return view().git_panel.branch_list.has_value(); }, 30s));
  expect_golden("branch_picker", 160, 96);
}

// The folder picker of a folder whose four nearest ancestors lie below the temporary home
// (whose own name changes): those four to go up to, then the folder's own sub-folders.
TEST_F(PaneGoldenTest, FolderPickerOfAFolderDeepInTheHome) {
  const auto site = home_.home() / "work" / "clients" / "acme" / "apps" / "site";
  for (const char* name : {"assets", "Docs", "src"})
    std::filesystem::create_directories(site / name);
  std::ofstream(site / "index.html") << "<p>site</p>\n";
  open_pane(site);
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleFolderMenu{}, cx);
  });
  ASSERT_TRUE(loop_->run_until([&] { return view().git_panel.folder_list.has_value(); }, 30s));
  expect_golden("folder_picker", 230);
}

// A branch one commit ahead of its upstream and one behind it shows both counts.
TEST_F(PaneGoldenTest, AheadAndBehindChipsOfABranchWithAnUpstream) {
  const auto origin = home_.root() / "origin.git";
  git(home_.root(), {"init", "-q", "--bare", origin.string()});
  git(repo_, {"remote", "add", "origin", origin.string()});
  git(repo_, {"push", "-q", "-u", "origin", "trunk"});
  // Someone else pushes a commit ...
  const auto other = home_.root() / "other";
  git(home_.root(), {"clone", "-q", "-b", "trunk", origin.string(), other.string()});
  std::ofstream(other / "LICENSE") << "MIT\n";
  git(other, {"add", "LICENSE"});
  git(other, {"commit", "-q", "-m", "licence"});
  git(other, {"push", "-q", "origin", "trunk"});
  // ... while here one more is made (of a new file only; the staged README stays staged).
  std::ofstream(repo_ / "NOTES.md") << "notes\n";
  git(repo_, {"add", "NOTES.md"});
  git(repo_, {"commit", "-q", "-m", "notes", "--", "NOTES.md"});
  git(repo_, {"fetch", "-q", "origin"});
  open_pane();
  ASSERT_TRUE(loop_->run_until(
      [&] {
        const auto snapshot = view().git_status()->git_status_snapshot();
        return snapshot && snapshot->ahead == 1 && snapshot->behind == 1;
      },
      30s));
  expect_golden("ahead_behind_chips");
}

// The agent toolbar's mode menu, open above its trigger with the current mode lit (from
// 40 px, to the right of the shell's prompt, which does not always land on the same row).
TEST_F(PaneGoldenTest, OpenModeMenu) {
  open_pane();
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::RunSlashCommand{"/agent"}, cx);
    v.handle_action(actions::ToggleModeMenu{}, cx);
  });
  ASSERT_TRUE(view().popups.mode_menu_open);
  expect_golden("mode_menu", 330, 40);
}

// The history panel of a pane with two stored conversations, the latest first (from 40 px,
// as the mode menu).
TEST_F(PaneGoldenTest, HistoryPanelWithTwoConversations) {
  open_pane();
  const auto pane = pane_uuid_of(view().pane_id);
  ASSERT_TRUE(pane.has_value());
  ASSERT_NO_FATAL_FAILURE(testing::store_agent_blocks(
      *pane, {{kelmora_persistence::Uuid::new_v4(), "{}", 26h},
              {kelmora_persistence::Uuid::new_v4(), "{}", 12min + 20s}}));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::RunSlashCommand{"/agent"}, cx);
    v.handle_action(actions::ToggleHistoryPanel{}, cx);
  });
  ASSERT_TRUE(loop_->run_until([&] { return view().conversation_summaries.size() == 2; }, 30s));
  expect_golden("history_panel", 120, 40);
}

// The pane asks before it discards a file's changes, in a dialog over the whole pane (from
// 40 px, as the mode menu).
TEST_F(PaneGoldenTest, ConfirmationDialogOverThePane) {
  open_pane();
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::DiscardBranchFile{"cart.py"}, cx);
  });
  ASSERT_TRUE(view().popups.pending_confirm.has_value());
  expect_golden("confirm_dialog", 360, 40);
}

TEST_F(PaneGoldenTest, SideShellCardAfterACommand) {
  open_pane();
  const auto card = [&] {
    std::vector<std::string> lines;
    const TerminalView& v = view();
    if (!v.side_shell.shell) return lines;
    SideTerminal& side = *v.side_shell.shell->terminal;
    std::lock_guard lock(side.mutex);
    for (const SideCardLine& line : side_card_lines(side.terminal, v.colors, {})) {
      std::string text;
      for (const SideCardRun& run : line) text += run.text;
      lines.push_back(std::move(text));
    }
    return lines;
  };
  const auto side = [&](std::string command) {
    with_view(
        [&](TerminalView& v, TerminalView::Context& cx) { v.run_in_side_shell(command, cx); });
  };
  using Lines = std::vector<std::string>;
  // The first command starts the shell and goes in typed ahead; the card is steady once the
  // prompt after it is there (a second prompt line, the last one): the first prompt alone
  // comes while `true` is still to run.
  side("true");
  ASSERT_TRUE(loop_->run_until(
      [&] {
        const Lines lines = card();
        const auto prompts = std::ranges::count_if(
            lines, [](const std::string& line) { return line.starts_with("$"); });
        return prompts >= 2 && lines.back() == "$";
      },
      60s))
      << ::testing::PrintToString(card());
  side("clear");
  ASSERT_TRUE(loop_->run_until(
      [&] {
        return card() == Lines{"", "$"};
      },
      30s))
      << ::testing::PrintToString(card());
  side("echo from-the-side");
  ASSERT_TRUE(loop_->run_until(
      [&] {
        return card() == Lines{"", "$ echo from-the-side", "from-the-side", "$"};
      },
      30s));
  // Past the Stop chip's time after the last output.
  loop_->run_until([] { return false; }, 2s);
  expect_golden("side_shell_card");
}

}  // namespace
}  // namespace kelmora::terminal::view
