#pragma once

// A headless application with real fonts holding one settings view under a host view
// that records the view's events, the settings files in a temporary home, and fakes of
// the services beyond them that record every call.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/image.hpp"
#include "settings_window/settings_view.hpp"

namespace kelmora::settings_window::testing {

namespace core = pembraui_core::core;

// What the fakes were asked to do, one line per call ("disconnect alpha").
struct ServiceCalls {
  std::vector<std::string> calls;
  std::vector<McpServerEntry> servers;  // the MCP server file
  int server_saves = 0;
  std::string clipboard;
  bool has(const std::string& call) const;
};

class SettingsHost final : public core::View {
 public:
  std::string_view ui_name() const override { return "SettingsHost"; }
  core::ElementBox render(core::ViewContextBase&) override;
  std::optional<core::ViewHandle<SettingsView>> settings;
  std::vector<SettingsEvent> events;
};

class SettingsViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Services whose files are the real ones and whose MCP, index, account and desktop
  // parts are fakes recording into `calls`.
  std::shared_ptr<SettingsServices> fake_services();
  // Opens the window with the settings view (call once per test, after changing
  // `services` when a test needs to).
  void open();
  void act(SettingsAction action);
  // Focuses the text field and types `text` into it in place of what it held, as an
  // input method commits it: the field shows it and reports it to the view.
  void type_into(const EditorHandle& editor, const std::string& text);
  const SettingsView& view();
  SettingsHost& host();
  template <typename F>
  void update_view(F&& f) {
    // The handle is read in an update of its own: updates do not nest.
    const auto settings = *host().settings;
    app().update([&](core::AppContext& cx) { cx.update_view(settings, std::forward<F>(f)); });
  }
  // Renders the window's views and paints them: the layout runs, so probes report.
  std::shared_ptr<pembraui_core::scene::Scene> render_frame();
  // Where a fresh frame draws the control kept under the element id `id`; none when the
  // page does not draw it.
  std::optional<core::RectF> drawn(const std::string& id);
  // A press and release of the left button at the middle of that control.
  void click(const std::string& id);
  // Runs the loop until the built-in icons have been decoded (a paint asked for them).
  void wait_for_icons(std::initializer_list<pembraui_core::elements::IconKind> kinds);

  core::App& app() { return loop->app(); }

  static std::shared_ptr<pembraui_core::fonts::FontStore> store_;
  static pembraui_core::fonts::FamilyId family_;
  kelmora_common::testing::TempHome home;
  kelmora_common::ManualClock clock;
  std::unique_ptr<core::HeadlessLoop> loop;
  core::WindowId window{};
  std::optional<core::ViewHandle<SettingsHost>> host_;
  std::shared_ptr<ServiceCalls> record = std::make_shared<ServiceCalls>();
  std::shared_ptr<SettingsServices> services;
};

}  // namespace kelmora::settings_window::testing
