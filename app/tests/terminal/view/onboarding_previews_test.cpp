// The onboarding's preview pictures are the program's own pane, drawn by the real renderer
// on the GPU layer (the CPU's Vulkan driver, offscreen) as the golden images are: a real
// bash in a small git repository under a fresh HOME runs real commands, and the pane with
// its blocks, chips and input is drawn at twice its size into the pictures the onboarding
// embeds. Each test compares the picture it draws with the embedded one, which must show
// the same screen (a command's duration or a text edge may land apart; a stand-in or a
// changed look differs in far more). KELMORA_WRITE_ONBOARDING_PREVIEWS=1 writes the
// pictures instead: scripts/render-onboarding-previews.sh runs it that way.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "golden.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pane_fixture.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/fonts/font_cache.hpp"

namespace kelmora::terminal::view {
namespace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace fs = std::filesystem;
using pembraui::rendering::testing::GoldenRenderer;
using pembraui::rendering::testing::Image;
using testing::git;
using namespace std::chrono_literals;

// The pane's size; the pictures are this drawn at `kLarge` (the features and theme pages
// show them at 420 px wide, where this scale keeps the text sharp) and at `kSmall`.
constexpr core::Vector2F kPane{640, 400};
constexpr core::Vector2F kLarge{1200, 750};
constexpr core::Vector2F kSmall{600, 375};

fs::path assets_dir() {
  return kelmora_common::testing::source_dir() / "kelmora_assets" / "assets";
}

bool writing() {
  const char* write = std::getenv("KELMORA_WRITE_ONBOARDING_PREVIEWS");
  return write != nullptr && write[0] == '1';
}

// How many pixels of `a` and `b` differ by more than 24 in some channel.
std::optional<std::size_t> differing(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) {
    return std::nullopt;
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(int{a.rgba[i + c]} - int{b.rgba[i + c]}) > 24) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// The pane leaves its background to the window it sits in: the frame's pixels (with
// premultiplied alpha) are laid over the theme's background, as the window shows them.
void flatten(Image& image, const theme::Rgba& background) {
  const int under[3] = {background.r, background.g, background.b};
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const int clear = 255 - image.rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      image.rgba[i + c] =
          static_cast<std::uint8_t>(std::min(255, image.rgba[i + c] + under[c] * clear / 255));
    }
    image.rgba[i + 3] = 255;
  }
}

class OnboardingPreviewsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto store = pembraui_core::fonts::FontStore::create();
    if (!store) return;
    store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store));
    large_ = GoldenRenderer::create(*store_, kLarge.x, kLarge.y);
    small_ = GoldenRenderer::create(*store_, kSmall.x, kSmall.y);
  }
  static void TearDownTestSuite() {
    large_.reset();
    small_.reset();
    store_.reset();
  }

  void SetUp() override {
    if (!large_ || !small_) GTEST_SKIP() << "no GPU device";
    // Run under `make test`, the pane's shell would inherit make's level, and the pictures'
    // `make build` would print make[1]'s entering and leaving lines.
    for (const char* name : {"MAKELEVEL", "MAKEFLAGS", "MFLAGS", "MAKEOVERRIDES"}) {
      ::unsetenv(name);
    }
    ASSERT_NO_FATAL_FAILURE(testing::start_pane_app(loop_, store_, home_.home()));
    // A small project on a branch of its own with one change staged, one not and one new
    // file.
    repo_ = home_.home() / "projects" / "my-app";
    fs::create_directories(repo_ / "src");
    git(repo_, {"init", "-q", "-b", "main"});
    std::ofstream(repo_ / "src" / "main.py") << "from app.server import serve\n\nserve()\n";
    std::ofstream(repo_ / "README.md") << "# my-app\n";
    std::ofstream(repo_ / "requirements.txt") << "flask\n";
    // A build that fails the same way everywhere: its module is nowhere to be found.
    std::ofstream(repo_ / "Makefile")
        << "build:\n\t@echo \"checking src/main.py\"\n\t@python3 -c \"import app.heal\"\n";
    git(repo_, {"add", "."});
    git(repo_, {"commit", "-q", "-m", "First version"});
    git(repo_, {"checkout", "-q", "-b", "feat/ai-heal"});
    std::ofstream(repo_ / "src" / "main.py")
        << "from app.server import serve\nfrom app.heal import suggest\n\nserve(suggest)\n";
    std::ofstream(repo_ / "README.md") << "# my-app\n\nA small web app.\n";
    git(repo_, {"add", "README.md"});
    std::ofstream(repo_ / "notes.md") << "- ask the agent about the import\n";
  }

  void TearDown() override {
    view_.reset();
    if (loop_) loop_->shut_down();
  }

  // The pane in the project once its shell is at its prompt and the project's status is
  // loaded.
  void open_pane() {
    TerminalViewParts parts;
    parts.project = ProjectServices{};
    parts.fonts = std::make_shared<TerminalFonts>(store_);
    parts.context_windows = [](std::string_view) -> std::uint64_t { return 200'000; };
    auto opened = testing::open_pane_window(*loop_, kPane, repo_, "/bin/bash", std::move(parts));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    window_ = opened->first;
    view_.emplace(std::move(opened->second));
    std::size_t files = 0;
    bool prompt = false;
    ASSERT_TRUE(loop_->run_until(
        [&] {
          const auto* status = view().git_status();
          const auto snapshot = status ? status->git_status_snapshot() : std::nullopt;
          files = snapshot ? snapshot->files.size() : 0;
          std::lock_guard lock(view().session()->mutex);
          prompt = view().session()->state.first_prompt_seen;
          return files > 0 && prompt;
        },
        60s))
        << "changed files " << files << ", prompt " << prompt;
  }

  template <typename F>
  void with_view(F&& f) {
    testing::update_pane(*loop_, *view_, std::forward<F>(f));
  }
  const TerminalView& view() { return testing::read_pane(*loop_, *view_); }

  // Runs `command` as typed into the input and waits until its block has finished.
  void run(const std::string& command) {
    std::size_t before = 0;
    {
      std::lock_guard lock(view().session()->mutex);
      before = view().session()->state.blocks.size();
    }
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.run_shell_input(command, cx); });
    ASSERT_TRUE(loop_->run_until(
        [&] {
          std::lock_guard lock(view().session()->mutex);
          const auto& state = view().session()->state;
          return state.blocks.size() > before && state.blocks.back().command == command &&
                 state.blocks.back().status.kind == model::BlockStatus::Kind::Finished &&
                 state.first_prompt_seen;
        },
        60s))
        << command;
  }

  // The pane drawn, once its frame has settled, as `name` in both sizes: written into the
  // embedded assets, or compared with them.
  void expect_preview(const std::string& name) {
    // Past the moment a finished command's chips and timers still change.
    loop_->run_until([] { return false; }, 2s);
    with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
    ASSERT_TRUE(loop_->run_until(
        [&] {
          loop_->run_until_idle();
          return loop_->app().update([](core::AppContext& cx) {
            return testing::icons_loaded(cx);
          }) && !loop_->windowing().window(window_)->needs_redraw();
        },
        30s));
    const auto& scene = loop_->windowing().window(window_)->scene();
    ASSERT_TRUE(scene);
    const struct {
      GoldenRenderer* renderer;
      core::Vector2F size;
      std::string file;
    } pictures[] = {{large_.get(), kLarge, name + ".png"},
                    {small_.get(), kSmall,
                     name == "feature-workspace" ? "feature-workspa.png" : std::string()}};
    for (const auto& picture : pictures) {
      if (picture.file.empty()) continue;
      // The scene was laid out at the pane's size; drawing it at a larger scale draws every
      // glyph at that size, as a screen with more pixels per point would.
      scene->scale_factor = picture.size.x / kPane.x;
      auto captured = picture.renderer->draw(*scene, picture.size.x, picture.size.y);
      scene->scale_factor = 1.0f;
      ASSERT_TRUE(captured) << captured.error();
      Image drawn{captured->width, captured->height, captured->pixels};
      flatten(drawn, view().theme.background);
      const fs::path path = assets_dir() / picture.file;
      if (writing()) {
        EXPECT_TRUE(pembraui::rendering::testing::write_png(path, drawn)) << path;
        continue;
      }
      const auto embedded = pembraui::rendering::testing::read_png(path);
      ASSERT_TRUE(embedded.has_value()) << "cannot read " << path;
      const auto apart = differing(drawn, *embedded);
      ASSERT_TRUE(apart.has_value()) << path << " is " << embedded->width << "x" << embedded->height
                                     << ", the pane drawn " << drawn.width << "x" << drawn.height;
      // Two per cent of the picture: a duration's digits and the cursor's blink phase.
      EXPECT_LE(*apart, drawn.rgba.size() / 4 / 50)
          << path << " is not the pane as the program draws it now; run "
          << "scripts/render-onboarding-previews.sh";
      if (::testing::Test::HasFailure()) {
        pembraui::rendering::testing::write_png(fs::current_path() / picture.file, drawn);
      }
    }
  }

  kelmora_common::testing::TempHome home_;
  fs::path repo_;
  std::optional<core::HeadlessLoop> loop_;
  core::WindowId window_{};
  std::optional<core::ViewHandle<TerminalView>> view_;
  static inline std::shared_ptr<pembraui_core::fonts::FontStore> store_;
  static inline std::unique_ptr<GoldenRenderer> large_;
  static inline std::unique_ptr<GoldenRenderer> small_;
};

// The features page: the agent beside the terminal, after a command that failed, in a
// project whose branch and changes the chips show.
TEST_F(OnboardingPreviewsTest, FeaturesPreviewIsAnAgentPaneAfterAFailedCommand) {
  ASSERT_NO_FATAL_FAILURE(open_pane());
  ASSERT_NO_FATAL_FAILURE(run("git status --short"));
  ASSERT_NO_FATAL_FAILURE(run("make build"));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::RunSlashCommand{"/agent"}, cx);
  });
  ASSERT_NO_FATAL_FAILURE(expect_preview("feature-workspace"));
}

// The theme page: a shell pane with a repository's changes and status, in the colours of
// the theme the program starts with.
TEST_F(OnboardingPreviewsTest, ThemePreviewIsAShellPaneWithTheRepositorysStatus) {
  ASSERT_NO_FATAL_FAILURE(open_pane());
  ASSERT_NO_FATAL_FAILURE(run("git diff --stat"));
  ASSERT_NO_FATAL_FAILURE(run("git status"));
  ASSERT_NO_FATAL_FAILURE(expect_preview("theme-workspace"));
}

}  // namespace
}  // namespace kelmora::terminal::view
