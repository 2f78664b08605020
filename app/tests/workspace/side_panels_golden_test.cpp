// Golden images of the two side panels drawn by the real renderer on the GPU layer
// (lavapipe offscreen): the left panel with an active busy row, an agent row, the
// settings row and a coloured inactive row; the project sidebar with runtimes, branch,
// upstream status, monorepo, quick actions and recent errors. PEMBRAUI_UPDATE_GOLDEN=1
// writes new images.

#include <gtest/gtest.h>

#include <filesystem>

#include "golden.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui/rendering/glyph_rasterizer.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "window_host.hpp"
#include "workspace/left_panel.hpp"
#include "workspace/project_sidebar/view.hpp"

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace fs = std::filesystem;
using pembraui::rendering::CapturedFrame;
using pembraui::rendering::testing::GoldenRenderer;

// Draws one view per test in a headless window and compares the captured pixels with a stored
// image. One renderer is shared by the whole suite, while the temporary home belongs to each test.
// A test opens the window, builds and fills its view inside app updates, then calls show_view and
// last expect_golden; all of them must use the same size, or the image would be cut off or padded.
class SidePanelsGoldenTest : public window::testing::WindowTest {
 protected:
  static void SetUpTestSuite() {
    WindowTest::SetUpTestSuite();
    if (renderer_) return;
    // The base class's suite setup has to run first, because store_ is dereferenced here. A null
    // result is not an error at this point: SetUp turns it into a skip of each test.
    renderer_ = GoldenRenderer::create(*store_, 1000, 640);
  }
  static void TearDownTestSuite() { renderer_.reset(); }
  void SetUp() override {
    WindowTest::SetUp();
    // The skip returns from SetUp at once, so the registration below is not reached and the test
    // body does not run.
    if (!renderer_) GTEST_SKIP() << "no GPU device";
    // Registered before a test body adds its views; the left panel owns two input editors, one for
    // search and one for renaming.
    loop_->app().update([](core::AppContext& cx) {
      cx.register_singleton(console::input_editor::InputEditorServices{nullptr, nullptr});
    });
  }

  // Shows the view `id` in a box of `size` at the window's top left.
  void show_view(core::EntityId id, core::Vector2F size) {
    // The lambda captures by value, so it does not depend on this call's arguments still existing
    // when a frame is built. Equal minimum and maximum sizes pin the view to exactly `size`.
    show([id, size](window::CommandSink) {
      return el::boxed(el::ConstrainedBox(std::make_unique<el::ChildView>(id), {size.x, size.y},
                                          {size.x, size.y}));
    });
  }

  // The ASSERTs here leave only this helper, not the calling test, so it should stay the last step
  // of a test. The comparison answers with a message, and an empty one means the images match.
  void expect_golden(const std::string& name, core::Vector2F size) {
    auto scene = frame();
    ASSERT_TRUE(scene);
    auto captured = renderer_->draw(*scene, size.x, size.y);
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_EQ(
        pembraui::rendering::testing::compare_with_golden(
            *captured,
            kelmora_common::testing::source_dir() / "app" / "tests" / "workspace" / "golden", name),
        "");
  }

  kelmora_common::testing::TempHome home_;
  static inline std::unique_ptr<GoldenRenderer> renderer_;
};

TEST_F(SidePanelsGoldenTest, LeftPanelWithBusyAgentSettingsAndColouredRows) {
  open({260, 330});
  std::optional<core::ViewHandle<left_panel::LeftPanelView>> panel;
  loop_->app().update([&](core::AppContext& cx) {
    panel = cx.add_view<left_panel::LeftPanelView>(
        window_, host_->id(), [&](left_panel::LeftPanelView::Context& pcx) {
          // The starting width of 260 equals the window's width, so the panel fills the whole
          // image.
          return std::make_unique<left_panel::LeftPanelView>(
              host_->id(), family_, theme::kDarkThemeColors, el::ResizeStateHandle(260), pcx);
        });
    std::vector<left_panel::LeftPanelEntry> entries(4);
    entries[0] = {"kelmora",
                  "bash",
                  "/srv/src/kelmora",
                  "cargo test",
                  1,
                  std::nullopt,
                  true,
                  terminal::model::AiCliKind::None};
    entries[1] = {"Claude Code",
                  "zsh",
                  "/srv/src/kelmora",
                  "claude",
                  2,
                  std::nullopt,
                  false,
                  terminal::model::AiCliKind::Claude};
    entries[2] = {"Settings", "Settings",   "",    "settings",
                  3,          std::nullopt, false, terminal::model::AiCliKind::None};
    // This row has no last command, a 28-character folder name and a tab colour of its own, so it
    // covers the shortened and tinted cases.
    entries[3] = {"api",
                  "bash",
                  "/srv/api-gateway-with-a-long-name",
                  std::nullopt,
                  4,
                  theme::Rgba{0x1c, 0xa0, 0x5a, 255},
                  false,
                  terminal::model::AiCliKind::None};
    cx.update_view(*panel,
                   [&](left_panel::LeftPanelView& view, left_panel::LeftPanelView::Context& pcx) {
                     // The 1 is a tab id, not an index: it makes the "kelmora" row active, which
                     // is entries[0].
                     view.set_entries(std::move(entries), 1, theme::kDarkThemeColors, pcx);
                   });
  });
  show_view(panel->id(), {260, 330});
  expect_golden("left_panel", {260, 330});
}

TEST_F(SidePanelsGoldenTest, ProjectSidebarWithRuntimesBranchQuickActionsAndErrors) {
  open({250, 600});
  const fs::path dir = home_.home() / "kelmora-app";
  // The folder must exist before the fs::canonical calls below, which throw for a missing path.
  fs::create_directories(dir / ".git");
  std::optional<core::ModelHandle<project_sidebar::ProjectSidebarModel>> model;
  std::optional<core::ViewHandle<project_sidebar::ProjectSidebarView>> sidebar;
  loop_->app().update([&](core::AppContext& cx) {
    // The model is added before the sidebar, whose builder dereferences it.
    model = cx.add_model<project_sidebar::ProjectSidebarModel>(
        [](project_sidebar::ProjectSidebarModel::Context&) {
          return project_sidebar::ProjectSidebarModel();
        });
    sidebar = cx.add_view<project_sidebar::ProjectSidebarView>(
        window_, host_->id(), [&](project_sidebar::ProjectSidebarView::Context& scx) {
          return std::make_unique<project_sidebar::ProjectSidebarView>(
              *model, host_->id(), theme::kDarkThemeColors, family_, family_, scx);
        });
    // The detection result is filled in by hand, so the image does not depend on the tools or the
    // repository state of the machine running the test.
    project_sidebar::DetectedProject project;
    project.name = "kelmora-app";
    project.dir = fs::canonical(dir);
    project.root = fs::canonical(dir);
    project.runtimes = {{"20.11.1", project_sidebar::RuntimeKind::Node},
                        {"1.75.0", project_sidebar::RuntimeKind::Rust}};
    // Each action holds its label, the command as shown, and the separate words that can be quoted
    // for a shell.
    project.quick_actions = {{"dev", "npm run dev", {"npm", "run", "dev"}},
                             {"build", "npm run build", {"npm", "run", "build"}},
                             {"cargo test", "cargo test", {"cargo", "test"}}};
    project.branch = "feature/side-panels";
    project.upstream_status = "\u21912 ahead, \u21931 behind";
    project.is_monorepo = true;
    cx.update_model(*model, [&](project_sidebar::ProjectSidebarModel& m,
                                project_sidebar::ProjectSidebarModel::Context& mcx) {
      // The active folder is the same canonical path as the project's, so the two still compare
      // equal if the temporary home is reached through a symlink.
      m.active_dir = fs::canonical(dir);
      m.apply_detection(std::move(project), {"state", 0}, mcx);
      m.record_output_issues(
          {{"error[E0308]: mismatched types", "warning: unused import: `std::fs`"}}, mcx);
    });
  });
  // Time moves only by these steps, which keeps the drawn ages stable. The first two issues are 75
  // + 5 = 80 seconds old when drawn, which issue_age shows as "1m ago"; the later one is 5 seconds
  // old, "5s ago".
  clock_.advance(std::chrono::seconds(75));
  loop_->app().update([&](core::AppContext& cx) {
    cx.update_model(*model, [&](project_sidebar::ProjectSidebarModel& m,
                                project_sidebar::ProjectSidebarModel::Context& mcx) {
      m.record_output_issues({{"Error: listen EADDRINUSE: address already in use :::3000"}}, mcx);
    });
  });
  clock_.advance(std::chrono::seconds(5));
  show_view(sidebar->id(), {250, 600});
  expect_golden("project_sidebar", {250, 600});
}

}  // namespace
}  // namespace kelmora::workspace
