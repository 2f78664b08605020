#pragma once

// A headless window drawing one agent row at a time, with the look of the UI font and the
// row states that live across renders, and the reads of its last frame the row tests use.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "scene_host.hpp"

namespace kelmora::terminal::rich_output::testing {

class RowSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SceneHost::font()) GTEST_SKIP() << "JetBrains Mono is not installed";
    look_.font = *SceneHost::font();
    host_ = std::make_unique<SceneHost>(pembraui_core::core::Vector2F{520, 1200});
  }
  // The first glyph drawn at `size`; none when no text has that size.
  std::optional<pembraui_core::core::Vector2F> glyph_of_size(float size) {
    const auto scene = host_->frame();
    for (const pembraui_core::scene::Layer* layer : scene->layers()) {
      for (const pembraui_core::scene::Glyph& glyph : layer->glyphs) {
        if (std::abs(glyph.glyph_key.font_size - size) < 0.01f) return glyph.position;
      }
    }
    return std::nullopt;
  }
  // The first glyph of each line drawn at `size`, top to bottom.
  std::vector<pembraui_core::core::Vector2F> lines_of_size(float size) {
    std::map<float, pembraui_core::core::Vector2F> lines;
    for (const pembraui_core::scene::Layer* layer : host_->frame()->layers()) {
      for (const pembraui_core::scene::Glyph& g : layer->glyphs) {
        if (std::abs(g.glyph_key.font_size - size) > 0.01f) continue;
        auto [it, added] = lines.try_emplace(g.position.y, g.position);
        if (!added && g.position.x < it->second.x) it->second = g.position;
      }
    }
    std::vector<pembraui_core::core::Vector2F> firsts;
    for (const auto& [y, at] : lines) firsts.push_back(at);
    return firsts;
  }
  // The boxes of the framed buttons: a 1-px border around the accent fill or tint 15 %.
  std::vector<pembraui_core::scene::Rect> framed_buttons() {
    std::vector<pembraui_core::scene::Rect> buttons;
    for (const pembraui_core::scene::Layer* layer : host_->frame()->layers()) {
      for (const pembraui_core::scene::Rect& r : layer->rects) {
        const auto fill = r.background.start_color;
        if (r.border.width == 1 &&
            (fill == to_color(look_.colors.accent) || fill == tint(look_.colors, 15))) {
          buttons.push_back(r);
        }
      }
    }
    return buttons;
  }
  void click(pembraui_core::core::Vector2F at) {
    host_->move_to(at);
    host_->press(at);
    host_->release(at);
  }
  RichLook look_;
  RichRenderState state_;
  std::unique_ptr<SceneHost> host_;
};

}  // namespace kelmora::terminal::rich_output::testing
