#pragma once

// A headless window whose one view draws the element a test builds, with the UI font
// loaded, and a text form of the frame's scene for snapshot comparisons.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "kelmora_common/clock.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace kelmora::terminal::rich_output::testing {

using Build = std::function<pembraui_core::elements::ElementPtr()>;

class SceneHost {
 public:
  // Loads the font once per process; none when it cannot be loaded.
  static std::optional<pembraui_core::fonts::FamilyId> font();
  static std::shared_ptr<pembraui_core::fonts::FontStore> store();

  explicit SceneHost(pembraui_core::core::Vector2F size);
  ~SceneHost();

  // Draws `build` from the next frame on, in a scrolling-free column as wide as the window.
  void show(Build build);
  // The frame after the loop settled.
  std::shared_ptr<const pembraui_core::scene::Scene> frame();
  // Events as the platform delivers them.
  void move_to(pembraui_core::core::Vector2F at);
  void press(pembraui_core::core::Vector2F at, bool ctrl = false);
  void release(pembraui_core::core::Vector2F at);
  pembraui_core::core::HeadlessLoop& loop() { return *loop_; }

 private:
  kelmora_common::ManualClock clock_;
  std::unique_ptr<pembraui_core::core::HeadlessLoop> loop_;
  pembraui_core::core::WindowId window_{};
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// Rects, images and glyph runs of every layer, one per line, in paint order: glyphs of one
// line and colour are one run (first and last x, count, font by order of appearance).
std::string scene_text(const pembraui_core::scene::Scene& scene);

// Compares `text` with fixtures/<name>.scene beside the tests; KELMORA_UPDATE_SNAPSHOTS=1 writes
// it. Returns an empty string when they match, else what differs.
std::string compare_snapshot(const std::string& text, const std::string& name);

}  // namespace kelmora::terminal::rich_output::testing
