// The features and theme pages of a build that carries no preview pictures: each draws its
// preview in the page's palette instead, compared with golden images drawn by the GPU
// renderer (lavapipe offscreen). PEMBRAUI_UPDATE_GOLDEN=1 writes new images.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "golden.hpp"
#include "kelmora/theme/colors.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/core/presenter.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "settings/font_families.hpp"
#include "setup/src/onboarding_pages.hpp"

namespace kelmora::setup {
namespace {

namespace core = pembraui_core::core;
using pembraui::rendering::testing::GoldenRenderer;

constexpr core::Vector2F kWindow{1280, 800};

bool no_pictures(std::string_view) {
  return false;
}

class PageHost final : public core::View {
 public:
  std::string_view ui_name() const override { return "OnboardingPageHost"; }
  core::ElementBox render(core::ViewContextBase&) override {
    return render_onboarding_page(
        look, state, [](std::string_view) { return pembraui_core::elements::MouseStateHandle(); });
  }
  OnboardingLook look;
  OnboardingState state;
};

class OnboardingDrawnPreviews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto created = pembraui_core::fonts::FontStore::create();
    if (!created) return;
    store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*created));
    // As the onboarding picks its font: an interface family, else the terminal's.
    family_ = settings::choose_ui_font_family(*store_);
    if (family_ == pembraui_core::fonts::kNoFamily) {
      family_ = settings::register_terminal_fonts(*store_);
    }
    renderer_ = GoldenRenderer::create(*store_, kWindow.x, kWindow.y);
  }
  static void TearDownTestSuite() {
    renderer_.reset();
    store_.reset();
  }

  void SetUp() override {
    if (!renderer_) GTEST_SKIP() << "no GPU device";
    ASSERT_NE(family_, pembraui_core::fonts::kNoFamily) << "no font could be loaded";
    auto created = core::HeadlessLoop::create(clock_, 1);
    ASSERT_TRUE(created) << created.error().message();
    loop_.emplace(std::move(*created));
    loop_->app().update([&](core::AppContext& cx) {
      cx.register_singleton(pembraui_core::fonts::FontCache{store_});
      pembraui_core::elements::register_image_caches(cx);
      core::AddWindowOptions options;
      options.bounds = core::WindowBounds::exact_size(kWindow);
      auto opened = cx.add_window<PageHost>(
          std::move(options), [](core::ViewContext<PageHost>&) { return PageHost{}; });
      ASSERT_TRUE(opened);
      window_ = opened->first;
      host_.emplace(std::move(opened->second));
    });
  }
  void TearDown() override {
    host_.reset();
    if (loop_) loop_->shut_down();
  }

  // Draws the page of `step` in the palette of `theme_id`, with no picture embedded unless
  // `pictures`.
  void expect_golden(OnboardingStep step, std::string_view theme_id, const std::string& name,
                     bool pictures = false) {
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_view(*host_, [&](PageHost& host, core::ViewContext<PageHost>& hcx) {
        host.look.colors = theme::theme_colors_for_id(theme_id);
        host.look.font = family_;
        host.look.picture_embedded = no_pictures;
        if (pictures) host.look.picture_embedded = [](std::string_view) { return true; };
        host.state.step = step;
        host.state.selected_theme = std::string(theme_id);
        hcx.notify();
      });
    });
    const bool settled = loop_->run_until(
        [&] {
          loop_->run_until_idle();
          auto record = loop_->windowing().window(window_);
          return record && record->scene() && !record->needs_redraw();
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(settled) << name << ": the window never drew a settled frame";
    auto scene = loop_->windowing().window(window_)->scene();
    auto captured = renderer_->draw(*scene, kWindow.x, kWindow.y);
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_EQ(
        pembraui::rendering::testing::compare_with_golden(
            *captured, kelmora_common::testing::source_dir() / "app/tests/setup/golden", name),
        "");
  }

  static inline std::shared_ptr<pembraui_core::fonts::FontStore> store_;
  static inline pembraui_core::fonts::FamilyId family_ = pembraui_core::fonts::kNoFamily;
  static inline std::unique_ptr<GoldenRenderer> renderer_;
  kelmora_common::testing::TempHome home_;
  kelmora_common::ManualClock clock_;
  std::optional<core::HeadlessLoop> loop_;
  core::WindowId window_{};
  std::optional<core::ViewHandle<PageHost>> host_;
};

TEST_F(OnboardingDrawnPreviews, EachPageDrawsItsPreviewInThePaletteBeingChosen) {
  const struct {
    OnboardingStep step;
    const char* theme_id;
    const char* golden;
  } cases[] = {
      {OnboardingStep::Features, "dark", "features_drawn"},
      {OnboardingStep::Theme, "dark", "theme_drawn"},
      // A light palette: every mixed colour moves toward the dark foreground.
      {OnboardingStep::Theme, "light", "theme_drawn_light"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    expect_golden(c.step, c.theme_id, c.golden);
  }
  // The embedded picture shows the dark theme: with the light one chosen, the preview is
  // drawn in the light palette all the same.
  expect_golden(OnboardingStep::Theme, "light", "theme_drawn_light", true);
}

}  // namespace
}  // namespace kelmora::setup
