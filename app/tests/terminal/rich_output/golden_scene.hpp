#pragma once

// Elements drawn by the real GPU renderer (lavapipe offscreen) at 560 × 420 and compared
// with the golden images beside the tests. PEMBRAUI_UPDATE_GOLDEN=1 writes new images.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "golden.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "scene_host.hpp"

namespace kelmora::terminal::rich_output::testing {

inline constexpr float kGoldenWidth = 560;
inline constexpr float kGoldenHeight = 420;

inline std::filesystem::path golden_folder() {
  return kelmora_common::testing::source_dir() / "app" / "tests" / "terminal" / "rich_output" /
         "golden";
}

class GoldenSceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (renderer_ || !SceneHost::font()) return;
    renderer_ = pembraui::rendering::testing::GoldenRenderer::create(*SceneHost::store(),
                                                                     kGoldenWidth, kGoldenHeight);
  }
  static void TearDownTestSuite() { renderer_.reset(); }
  void SetUp() override {
    if (!SceneHost::font()) GTEST_SKIP() << "JetBrains Mono is not installed";
    if (!renderer_) GTEST_SKIP() << "no GPU device";
    look_.font = *SceneHost::font();
    host_ = std::make_unique<SceneHost>(pembraui_core::core::Vector2F{kGoldenWidth, kGoldenHeight});
  }

  // `outliers` pixels may differ by more than the tolerance: a glyph's edge is sampled a
  // little differently depending on where the atlas put it, which the tests drawn before
  // decide.
  void expect_golden(const std::string& name, std::size_t outliers = 0) {
    auto scene = host_->frame();
    ASSERT_TRUE(scene);
    auto captured = renderer_->draw(*scene, kGoldenWidth, kGoldenHeight);
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_EQ(pembraui::rendering::testing::compare_with_golden(*captured, golden_folder(), name, 8,
                                                                outliers),
              "");
  }

  RichLook look_;
  std::unique_ptr<SceneHost> host_;
  static inline std::unique_ptr<pembraui::rendering::testing::GoldenRenderer> renderer_;
};

}  // namespace kelmora::terminal::rich_output::testing
