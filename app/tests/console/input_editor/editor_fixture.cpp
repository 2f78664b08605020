/*
 * Builds a headless application for each test and drives input editors inside it. SetUpTestSuite
 * loads the font store, SetUp creates the loop, registers the services and opens a window holding
 * a Host, and make adds editors under that host and subscribes it to their events. Input takes two
 * roads: act, key and type call the editor's action handler directly, while send delivers an event
 * to the window. paint chooses which editor the host shows and returns the drawn scene, so it must
 * come before a send meant to hit that editor.
 */
#include "editor_fixture.hpp"

#include <unordered_map>

#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/fonts/font_cache.hpp"

#include "chars.hpp"

namespace kelmora::console::input_editor::testing {

std::shared_ptr<pembraui_core::fonts::FontStore> EditorTest::store_;
pembraui_core::fonts::FamilyId EditorTest::family_ = 0;

void EditorTest::SetUpTestSuite() {
  // gtest calls this once per suite, and the store is static, so a later suite in the same process
  // reuses the fonts already loaded.
  if (store_) return;
  auto created = pembraui_core::fonts::FontStore::create();
  ASSERT_TRUE(created) << created.error().message();
  store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*created));
  auto family = store_->load_system_family("JetBrains Mono");
  ASSERT_TRUE(family) << family.error().message();
  family_ = *family;
}

void EditorTest::set_cursor_settings(kelmora::settings::CursorStyle style, bool blink) {
  // Starts from a default object rather than the saved settings, so the two cursor fields are the
  // only ones a test can vary here.
  kelmora::settings::EditorSettings settings;
  settings.terminal.cursor_style = style;
  settings.terminal.cursor_blink = blink;
  ASSERT_TRUE(kelmora::settings::EditorSettings::save(settings));
}

void EditorTest::SetUp() {
  set_cursor_settings(kelmora::settings::CursorStyle::Bar, false);
  auto created = core::HeadlessLoop::create(clock, 1);
  ASSERT_TRUE(created) << created.error().message();
  loop = std::make_unique<core::HeadlessLoop>(std::move(*created));
  app().update([&](core::AppContext& cx) {
    // The services are registered before the window opens and before make builds an editor. The
    // clipboard is shared with the fixture, which lets a test read what an editor wrote.
    cx.register_singleton(pembraui_core::fonts::FontCache{store_});
    pembraui_core::elements::register_image_caches(cx);
    cx.register_singleton(InputEditorServices{nullptr, clipboard});
    auto opened = cx.add_window<Host>(core::AddWindowOptions{},
                                      [](core::ViewContext<Host>&) { return Host(); });
    ASSERT_TRUE(opened);
    window = opened->first;
    host_ = std::move(opened->second);
  });
}

void EditorTest::TearDown() {
  // The view handle is let go while the application it belongs to is still alive. The null check
  // matters because gtest runs TearDown even when SetUp stopped before creating the loop.
  host_.reset();
  if (loop) loop->shut_down();
}

void EditorTest::wait_for_icon(pembraui_core::elements::IconKind kind) {
  const auto source =
      pembraui_core::assets::AssetSource::bundled(pembraui_core::elements::icon_path(kind));
  ASSERT_TRUE(loop->run_until([&] {
    auto wait = app().borrow_mut([&](core::AppContext& cx) {
      return cx.singleton<pembraui_core::assets::AssetCache>()
          .get_loaded<pembraui_core::image_cache::ImageType>(source);
    });
    // A null or unfinished entry keeps the loop turning, so the background decode can deliver its
    // result.
    return wait && wait->ready();
  }));
}

Host& EditorTest::host() {
  Host* h = nullptr;
  // read_view gives a const view; the cast lets tests change the host as well as read its events.
  // The reference outlives the callback because host_ keeps the view alive until TearDown.
  app().update([&](core::AppContext& cx) { h = const_cast<Host*>(cx.read_view(*host_)); });
  return *h;
}

core::ViewHandle<InputEditor> EditorTest::make(InputEditorKind kind, std::string text, bool masked,
                                               std::string placeholder) {
  auto params = InputEditorParams::themed(std::move(placeholder), family_, 14,
                                          kelmora::theme::kDarkThemeColors, std::move(kind), masked,
                                          std::move(text));
  // Creating and subscribing are two updates because the subscription needs the handle that the
  // first one returns. Focus comes last, when the host is already listening.
  auto editor = app().update([&](core::AppContext& cx) {
    return cx.add_view<InputEditor>(window, host_->id(), [&](core::ViewContext<InputEditor>& vcx) {
      return InputEditor(vcx, params);
    });
  });
  app().update([&](core::AppContext& cx) {
    cx.update_view(*host_, [&](Host&, core::ViewContext<Host>& hcx) {
      hcx.subscribe_to_view(
          editor, [](Host& h, const core::ViewHandle<InputEditor>&, const InputEditorEvent& e,
                     core::ViewContext<Host>&) { h.events.push_back(e); });
    });
  });
  focus(editor);
  return editor;
}

void EditorTest::focus(const core::ViewHandle<InputEditor>& editor) {
  update(editor, [](InputEditor&, InputEditor::Cx& cx) { cx.focus_self(); });
}

void EditorTest::act(const core::ViewHandle<InputEditor>& editor, InputEditorAction a) {
  update(editor, [&](InputEditor& e, InputEditor::Cx& cx) { e.handle_action(a, cx); });
}

void EditorTest::type(const core::ViewHandle<InputEditor>& editor, std::string_view text) {
  // Sends one key press per code point, not per byte: "é" is two bytes but one press, and "a b"
  // becomes the specs "a", "space", "b".
  for (char32_t c : decode(text)) {
    std::string one;
    append_utf8(one, c);
    key(editor, c == ' ' ? "space" : one);
  }
}

const InputEditor& EditorTest::ed(const core::ViewHandle<InputEditor>& editor) {
  const InputEditor* e = nullptr;
  app().update([&](core::AppContext& cx) { e = cx.read_view(editor); });
  return *e;
}

Painted EditorTest::paint(const core::ViewHandle<InputEditor>& editor, core::Vector2F origin,
                          core::Vector2F max) {
  app().update([&](core::AppContext& cx) {
    cx.update_view(*host_, [&](Host& h, core::ViewContext<Host>& hcx) {
      // render copies these three values into a new presenter, so notify is needed for a change to
      // reach the next frame.
      h.shown = editor.id();
      h.origin = origin;
      h.max = max;
      hcx.notify();
    });
  });
  // A picture finished on another thread (an icon) may drop the frame as it asks for the
  // next one: wait for a frame to read.
  loop->run_until([&] {
    // Lets the requested redraw run before looking for a scene, so that one left by an earlier
    // paint is not taken too soon.
    loop->run_until_idle();
    auto record = loop->windowing().window(window);
    return record && record->scene();
  });
  auto window_record = loop->windowing().window(window);
  // EXPECT is used because gtest's ASSERT cannot return from a function with a result. After a
  // failure the caller gets a null scene.
  EXPECT_TRUE(window_record && window_record->scene());
  return Painted{window_record ? window_record->scene() : nullptr};
}

bool EditorTest::send(const core::ViewHandle<InputEditor>&, Painted&, const core::Event& event) {
  const bool handled = loop->send_event(window, event);
  // Runs the effects of the event to the end, so the caller can check state straight after the
  // call.
  loop->run_until_idle();
  return handled;
}

namespace {

// Places the shown editor: lays it out under the host's maximum and paints it at the
// host's origin.
class Placed final : public pembraui_core::elements::ElementBase {
 public:
  Placed(core::EntityId view, core::Vector2F origin, core::Vector2F max)
      : child_(view), at_(origin), max_(max) {}
  core::Vector2F layout(core::Vector2F, core::Vector2F max,
                        pembraui_core::elements::LayoutContext& ctx,
                        core::AppContext& app) override {
    // The editor is bounded by the chosen max_, not by the window's limit, and its resulting size
    // is dropped: the presenter itself fills the window.
    child_.layout({0, 0}, max_, ctx, app);
    size_ = max;
    return max;
  }
  void after_layout(pembraui_core::elements::AfterLayoutContext& ctx,
                    core::AppContext& app) override {
    child_.after_layout(ctx, app);
  }
  void paint(core::Vector2F origin, pembraui_core::elements::PaintContext& ctx,
             core::AppContext& app) override {
    record_origin(origin, ctx);
    // With the presenter at (0, 0) and the default at_ of (10, 20), the editor is painted at (10,
    // 20).
    child_.paint({origin.x + at_.x, origin.y + at_.y}, ctx, app);
  }
  bool dispatch_event(const core::Event& event, core::EventContext& cx,
                      core::AppContext& app) override {
    // The event is passed on without subtracting at_, since the editor was painted at the shifted
    // origin.
    return child_.dispatch_event(event, cx, app);
  }

 private:
  pembraui_core::elements::ChildView child_;
  core::Vector2F at_;
  core::Vector2F max_;
};

}  // namespace

core::ElementBox Host::render(core::ViewContextBase&) {
  // Until the first paint call the window has nothing to show.
  if (!shown) return nullptr;
  return std::make_unique<Placed>(*shown, origin, max);
}

}  // namespace kelmora::console::input_editor::testing
