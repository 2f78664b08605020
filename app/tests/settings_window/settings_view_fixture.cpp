/*
 * Builds a settings view in a headless window and drives it either directly or through mouse
 * events at drawn positions. The font store is loaded once and shared, while the loop, the fakes
 * and the window are made anew for each test. The services are prepared before open(), which hands
 * them to the view and connects the view's events to the host. Each later step runs the loop until
 * idle, so a test can then read the outcome from the recorded calls, the host's events or the view
 * itself.
 */
#include "settings_view_fixture.hpp"

#include <algorithm>

#include "input_editor/input_editor.hpp"
#include "pembraui_core/assets/asset_cache.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/image_cache/image_cache.hpp"

namespace kelmora::settings_window::testing {

namespace ie = console::input_editor;

std::shared_ptr<pembraui_core::fonts::FontStore> SettingsViewTest::store_;
pembraui_core::fonts::FamilyId SettingsViewTest::family_ = 0;

namespace {

// click() also measures against this height to decide whether a control must be scrolled up first.
constexpr core::Vector2F kWindowSize{1100, 760};

// Backs copy and paste inside the text fields only. Text the settings view copies to the desktop
// goes through the fake desktop service into `record->clipboard` instead.
class MemoryClipboard final : public ie::Clipboard {
 public:
  std::string read_text() override { return text; }
  void write_text(std::string t) override { text = std::move(t); }
  std::string text;
};

}  // namespace

// Matches a whole recorded line: after "disconnect alpha", has("disconnect") is false.
bool ServiceCalls::has(const std::string& call) const {
  return std::ranges::find(calls, call) != calls.end();
}

// Draws nothing until open() has stored the view's handle, since the window is added before the
// settings view exists.
core::ElementBox SettingsHost::render(core::ViewContextBase&) {
  if (!settings) return nullptr;
  return std::make_unique<pembraui_core::elements::ChildView>(settings->id());
}

// Runs again for each suite derived from this fixture, so a store that is already loaded is kept.
void SettingsViewTest::SetUpTestSuite() {
  if (store_) return;
  auto created = pembraui_core::fonts::FontStore::create();
  ASSERT_TRUE(created) << created.error().message();
  store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*created));
  auto family = store_->load_system_family("JetBrains Mono");
  ASSERT_TRUE(family) << family.error().message();
  family_ = *family;
}

std::shared_ptr<SettingsServices> SettingsViewTest::fake_services() {
  auto s = std::make_shared<SettingsServices>();
  s->files = program_settings_files();
  // The lambdas hold their own reference to the record, so it lives as long as any of them does.
  auto r = record;
  auto& mcp = s->mcp;
  mcp.load_servers = [r] { return r->servers; };
  // The saved list replaces the stored one, so the next load_servers returns what was just saved.
  mcp.save_servers = [r](const std::vector<McpServerEntry>& list) -> kelmora_common::Result<void> {
    r->servers = list;
    ++r->server_saves;
    return {};
  };
  // The reconnection finishes within the call: `done`, if given, hears Connected before this
  // returns.
  mcp.reinit_server = [r](const std::string& name, McpServices::ReconnectDone done) {
    r->calls.push_back("reinit " + name);
    if (done) done({agent::mcp::McpReconnectResult::Kind::Connected, ""});
  };
  mcp.disconnect_server = [r](const std::string& name) {
    r->calls.push_back("disconnect " + name);
  };
  // Only "beta" has a token and, below, only "alpha" has tools, so tests pick a server name to get
  // either case.
  mcp.has_token = [](const std::string& name) { return name == "beta"; };
  mcp.delete_token = [r](const std::string& name) { r->calls.push_back("delete token " + name); };
  mcp.facts = [](const std::string& name) {
    McpServerFacts facts;
    if (name == "alpha") facts.tools = {"echo", "add", "sum"};
    return facts;
  };
  mcp.claude_desktop_config = claude_desktop_config_path;
  auto& index = s->index;
  index.set_enabled = [r](bool on) { r->calls.push_back(on ? "index on" : "index off"); };
  index.enable = [r] { r->calls.push_back("index start"); };
  index.set_auto_index = [r](bool on) {
    r->calls.push_back(on ? "auto index on" : "auto index off");
  };
  index.set_respect_gitignore = [r](bool on) {
    r->calls.push_back(on ? "gitignore on" : "gitignore off");
  };
  index.reindex_all = [r] { r->calls.push_back("reindex all"); };
  index.reindex_root = [r](const std::filesystem::path& p) {
    r->calls.push_back("reindex " + p.string());
  };
  index.remove_root = [r](const std::filesystem::path& p) {
    r->calls.push_back("remove " + p.string());
  };
  // Captures the fixture itself for its temporary home, so these services must not be called once
  // the fixture is gone.
  index.user_ignore_path = [this]() -> std::optional<std::filesystem::path> {
    return home.config() / "kelmora" / "index_ignore";
  };
  auto& account = s->account;
  // Stays true whatever was called before, even after a recorded sign-in.
  account.signed_out_or_pending = [] { return true; };
  account.refresh = [r] { r->calls.push_back("refresh account"); };
  account.start_browser_sign_in = [r] {
    r->calls.push_back("start sign-in");
    return std::string("https://kelmora.dev/login?state=abc");
  };
  account.sign_out = [r] { r->calls.push_back("sign out"); };
  s->desktop.open_url = [r](const std::string& url) { r->calls.push_back("open " + url); };
  s->desktop.write_clipboard = [r](const std::string& text) { r->clipboard = text; };
  return s;
}

void SettingsViewTest::SetUp() {
  auto created = core::HeadlessLoop::create(clock, 1);
  ASSERT_TRUE(created) << created.error().message();
  loop = std::make_unique<core::HeadlessLoop>(std::move(*created));
  services = fake_services();
}

void SettingsViewTest::open() {
  app().update([&](core::AppContext& cx) {
    cx.register_singleton(pembraui_core::fonts::FontCache{store_});
    pembraui_core::elements::register_image_caches(cx);
    cx.register_singleton(ie::InputEditorServices{nullptr, std::make_shared<MemoryClipboard>()});
    core::AddWindowOptions options;
    options.bounds = core::WindowBounds::exact_size(kWindowSize);
    auto opened = cx.add_window<SettingsHost>(
        std::move(options), [](core::ViewContext<SettingsHost>&) { return SettingsHost(); });
    ASSERT_TRUE(opened);
    window = opened->first;
    host_ = std::move(opened->second);
    // The view shares this object from here on; pointing `services` at another one after open()
    // does not reach it.
    std::shared_ptr<const SettingsServices> given = services;
    auto settings = cx.add_view<SettingsView>(window, host_->id(), [&](SettingsView::Context& scx) {
      return std::make_unique<SettingsView>(given, family_, scx);
    });
    cx.update_view(*host_, [&](SettingsHost& h, core::ViewContext<SettingsHost>& hcx) {
      h.settings = settings;
      hcx.subscribe_to_view(settings,
                            [](SettingsHost& me, const auto&, const SettingsEvent& e,
                               core::ViewContext<SettingsHost>&) { me.events.push_back(e); });
    });
  });
  loop->run_until_idle();
}

// The host's handle is released while the application still exists. The loop is null if SetUp
// failed to create it.
void SettingsViewTest::TearDown() {
  host_.reset();
  if (loop) loop->shut_down();
}

// Hands the action straight to the view, so no control has to be drawn for it.
void SettingsViewTest::act(SettingsAction action) {
  update_view([&](SettingsView& v, SettingsView::Context& cx) { v.handle_action(action, cx); });
  loop->run_until_idle();
}

// Focus is given in an update of its own, which completes before the edit. A field holding "abc"
// given "xy" ends as "xy", because it is emptied before the commit.
void SettingsViewTest::type_into(const EditorHandle& editor, const std::string& text) {
  namespace ie = console::input_editor;
  app().update([&](core::AppContext& cx) { cx.focus_view(window, editor.id()); });
  app().update([&](core::AppContext& cx) {
    cx.update_view(editor, [&](ie::InputEditor& e, ie::InputEditor::Cx& ecx) {
      e.set_text("", ecx);
      e.handle_action(ie::InputEditorAction{ie::action::CommitText{text}}, ecx);
    });
  });
  loop->run_until_idle();
}

// Needs open() to have run, since the host's handle is empty before.
SettingsHost& SettingsViewTest::host() {
  SettingsHost* h = nullptr;
  app().update([&](core::AppContext& cx) { h = const_cast<SettingsHost*>(cx.read_view(*host_)); });
  return *h;
}

// The handle is copied out first because host() runs an update itself and updates do not nest.
const SettingsView& SettingsViewTest::view() {
  const auto settings = *host().settings;
  const SettingsView* v = nullptr;
  app().update([&](core::AppContext& cx) { v = cx.read_view(settings); });
  return *v;
}

// All the window's views are invalidated so that none is left out of the new frame. The result is
// null if the window has no platform surface.
std::shared_ptr<pembraui_core::scene::Scene> SettingsViewTest::render_frame() {
  std::shared_ptr<pembraui_core::scene::Scene> scene;
  app().update([&](core::AppContext& cx) {
    cx.invalidate_window_views(window);
    auto surface = loop->windowing().platform_window(window);
    if (surface) scene = cx.render_window(window, *surface);
  });
  loop->run_until_idle();
  return scene;
}

// Renders first, because positions come from the latest layout and would otherwise be stale or
// absent.
std::optional<core::RectF> SettingsViewTest::drawn(const std::string& id) {
  render_frame();
  std::optional<core::RectF> at;
  update_view([&](SettingsView&, SettingsView::Context& cx) { at = cx.element_position(id); });
  return at;
}

void SettingsViewTest::click(const std::string& id) {
  auto at = drawn(id);
  ASSERT_TRUE(at) << id << " is not drawn";
  // A control below the window's bottom is scrolled into view first, as a user would.
  if (at->origin.y + at->size.y > kWindowSize.y) {
    auto scroll = view().scroll_state();
    // Aims the control's bottom edge at mid-window: one at y 900 and 40 high ends at 940, so the
    // offset grows by 940 - 380 = 560. It must then be located again, as its old position no
    // longer holds.
    scroll.set_offset(scroll.offset() + at->origin.y + at->size.y - kWindowSize.y / 2);
    at = drawn(id);
    ASSERT_TRUE(at) << id << " is not drawn";
  }
  const core::Vector2F middle{at->origin.x + at->size.x / 2, at->origin.y + at->size.y / 2};
  core::LeftMouseDown down;
  down.position = middle;
  loop->send_event(window, down);
  core::LeftMouseUp up;
  up.position = middle;
  loop->send_event(window, up);
  loop->run_until_idle();
}

void SettingsViewTest::wait_for_icons(
    std::initializer_list<pembraui_core::elements::IconKind> kinds) {
  // Only the icons the painted page asked for are waited for: one it does not show is never
  // requested, and would be waited for in vain.
  for (auto kind : kinds) {
    const auto source =
        pembraui_core::assets::AssetSource::bundled(pembraui_core::elements::icon_path(kind));
    // Looks the icon up afresh at each call, so the wait below sees its current state; the result
    // is null for an icon that was never requested.
    const auto requested = [&] {
      return app().borrow_mut([&](core::AppContext& cx) {
        return cx.singleton<pembraui_core::assets::AssetCache>()
            .get_loaded<pembraui_core::image_cache::ImageType>(source);
      });
    };
    if (!requested()) continue;
    ASSERT_TRUE(loop->run_until([&] { return requested()->ready(); }))
        << pembraui_core::elements::icon_path(kind);
  }
}

}  // namespace kelmora::settings_window::testing
