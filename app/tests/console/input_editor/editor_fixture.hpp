#pragma once

// A headless application with real fonts and an in-memory clipboard, a host view
// that records what its editors tell it, and a small presenter of our own: it renders
// an editor, lays it out, paints it into a scene and records the saved positions, so
// hit tests and wrap widths see a real frame.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "input_editor/input_editor.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "keystroke_spec.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::console::input_editor::testing {

namespace core = pembraui_core::core;

class FakeClipboard final : public Clipboard {
 public:
  std::string read_text() override { return text; }
  void write_text(std::string t) override {
    text = std::move(t);
    ++writes;
  }
  void write_selection_text(std::string t) override {
    selection = std::move(t);
    ++selection_writes;
  }
  std::string text;
  int writes = 0;
  std::string selection;  // the desktop's second selection (X11's PRIMARY)
  int selection_writes = 0;
};

// The owner of the editors: records notices and editor events, and shows one of
// them at a chosen place and size in the window.
class Host final : public core::View {
 public:
  using Action = EditorNotice;
  std::string_view ui_name() const override { return "Host"; }
  core::ElementBox render(core::ViewContextBase&) override;
  std::optional<core::EntityId> shown;
  core::Vector2F origin{10, 20};
  core::Vector2F max{400, 600};
  void handle_action(const EditorNotice& notice, core::ViewContext<Host>&) {
    notices.push_back(notice);
  }
  std::vector<EditorNotice> notices;
  std::vector<InputEditorEvent> events;
};

struct Painted {
  std::shared_ptr<const pembraui_core::scene::Scene> scene;
};

class EditorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Settings are process-wide; each test starts from a steady cursor.
  void set_cursor_settings(kelmora::settings::CursorStyle style, bool blink);

  core::ViewHandle<InputEditor> make(InputEditorKind kind, std::string text = {},
                                     bool masked = false, std::string placeholder = {});
  void focus(const core::ViewHandle<InputEditor>& editor);
  void act(const core::ViewHandle<InputEditor>& editor, InputEditorAction action);
  void key(const core::ViewHandle<InputEditor>& editor, std::string_view spec) {
    act(editor, {action::KeyDown{keystroke(spec)}});
  }
  // Each element of `keys` is one key spec.
  void keys(const core::ViewHandle<InputEditor>& editor, const std::vector<std::string>& specs) {
    for (const auto& s : specs) key(editor, s);
  }
  void type(const core::ViewHandle<InputEditor>& editor, std::string_view text);
  template <typename F>
  void update(const core::ViewHandle<InputEditor>& editor, F&& f) {
    app().update([&](core::AppContext& cx) { cx.update_view(editor, std::forward<F>(f)); });
  }
  const InputEditor& ed(const core::ViewHandle<InputEditor>& editor);
  Host& host();

  // Shows the editor in the host at `origin` under (0,0)..max and draws the window
  // through its presenter.
  Painted paint(const core::ViewHandle<InputEditor>& editor, core::Vector2F origin = {10, 20},
                core::Vector2F max = {400, 600});
  // Delivers an event to the window as the platform would and runs what it caused;
  // answers whether an element handled it.
  bool send(const core::ViewHandle<InputEditor>& editor, Painted& frame, const core::Event& event);
  // Runs the loop until the built-in icon has been decoded in the background (a paint
  // asked for it).
  void wait_for_icon(pembraui_core::elements::IconKind kind);

  TextMeasure measure(const InputEditor& e) {
    if (!layout_) layout_ = std::make_shared<pembraui_core::text_layout::TextLayout>(*store_);
    return TextMeasure{*layout_, e.font_family(), e.font_size()};
  }

  core::App& app() { return loop->app(); }

  static std::shared_ptr<pembraui_core::fonts::FontStore> store_;
  static pembraui_core::fonts::FamilyId family_;
  std::shared_ptr<pembraui_core::text_layout::TextLayout> layout_;
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  kelmora_common::testing::TempHome home;
  kelmora_common::ManualClock clock;
  std::unique_ptr<core::HeadlessLoop> loop;
  core::WindowId window{};
  std::optional<core::ViewHandle<Host>> host_;
};

}  // namespace kelmora::console::input_editor::testing
