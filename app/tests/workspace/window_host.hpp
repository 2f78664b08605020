#pragma once

// A headless window whose one view draws what a test builds from the workspace
// window's pieces and records the commands they send, with the UI font loaded and
// every icon decoded before a frame is looked at.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kelmora_common/clock.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "workspace/window/window_style.hpp"

namespace kelmora::workspace::window::testing {

using Build = std::function<pembraui_core::elements::ElementPtr(CommandSink)>;

class WindowHost final : public pembraui_core::core::View {
 public:
  using Action = WindowCommand;
  std::string_view ui_name() const override { return "WindowHost"; }
  pembraui_core::core::ElementBox render(pembraui_core::core::ViewContextBase&) override;
  void handle_action(const WindowCommand& command, pembraui_core::core::ViewContext<WindowHost>&) {
    commands.push_back(command);
  }

  Build build;
  std::vector<WindowCommand> commands;
};

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Opens the window at `size` (once per test).
  void open(pembraui_core::core::Vector2F size);
  // Draws `build` from the next frame on.
  void show(Build build);
  // The frame after every icon it asked for was decoded.
  std::shared_ptr<const pembraui_core::scene::Scene> frame();

  void move_to(pembraui_core::core::Vector2F at);
  void press(pembraui_core::core::Vector2F at);
  void release(pembraui_core::core::Vector2F at);
  void click(pembraui_core::core::Vector2F at);
  // The commands sent since the last call.
  std::vector<WindowCommand> take_commands();

  WindowFont font() const { return {family_, 0}; }

  static inline std::shared_ptr<pembraui_core::fonts::FontStore> store_;
  static inline pembraui_core::fonts::FamilyId family_ = 0;
  kelmora_common::ManualClock clock_;
  std::unique_ptr<pembraui_core::core::HeadlessLoop> loop_;
  pembraui_core::core::WindowId window_{};
  std::optional<pembraui_core::core::ViewHandle<WindowHost>> host_;

 private:
  void send(const pembraui_core::core::Event& event);
};

}  // namespace kelmora::workspace::window::testing
