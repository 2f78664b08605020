#pragma once

// What the tests of a whole pane in a headless window share: the headless application with
// fonts and a quiet prompt, git run in a test repository as a user git knows, the wait for
// the bundled icons a frame draws, opening the pane's window, and updates and reads of the
// pane's view.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelmora/git_status/git.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/clock.hpp"
#include "pembraui_core/assets/asset_cache.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace kelmora::terminal::view::testing {

// Runs git in `repo` with a user name and e-mail address of its own.
inline void git(const std::filesystem::path& repo, std::vector<std::string> args) {
  ASSERT_TRUE(git_status::run_git_command({kelmora_common::GitUse::UserAction,
                                           repo,
                                           std::move(args),
                                           {"user.name=t", "user.email=t@example.com"}})
                  .has_value());
}

// Every bundled icon has been decoded (a frame drawn before would leave some out).
inline bool icons_loaded(pembraui_core::core::AppContext& app) {
  namespace assets = pembraui_core::assets;
  namespace el = pembraui_core::elements;
  const auto& cache = app.singleton<assets::AssetCache>();
  for (int k = 0; k <= static_cast<int>(el::IconKind::History); ++k) {
    const auto source = assets::AssetSource::bundled(el::icon_path(static_cast<el::IconKind>(k)));
    auto wait = cache.get_loaded<pembraui_core::image_cache::ImageType>(source);
    if (wait && !wait->ready()) return false;
  }
  return true;
}

// Starts `loop`: a headless application on the real clock that draws with `store`'s fonts
// and decodes images, for panes whose bash (HOME `home`) prompts with "$ " and so names no
// machine. Use inside ASSERT_NO_FATAL_FAILURE.
inline void start_pane_app(std::optional<pembraui_core::core::HeadlessLoop>& loop,
                           const std::shared_ptr<pembraui_core::fonts::FontStore>& store,
                           const std::filesystem::path& home) {
  auto created = pembraui_core::core::HeadlessLoop::create(kelmora_common::real_clock());
  ASSERT_TRUE(created.has_value()) << created.error().message();
  loop.emplace(std::move(*created));
  loop->app().update([&](pembraui_core::core::AppContext& cx) {
    cx.register_singleton(pembraui_core::fonts::FontCache{store});
    pembraui_core::elements::register_image_caches(cx);
  });
  std::ofstream(home / ".bashrc") << "PS1='$ '\n";
  std::ofstream(home / ".bash_profile") << "PS1='$ '\n";
}

// Opens a pane in `dir` running `shell`, alone in a headless window of exactly `size`;
// answers the window and the pane, or why the window could not be opened.
inline auto open_pane_window(pembraui_core::core::HeadlessLoop& loop,
                             pembraui_core::core::Vector2F size, std::filesystem::path dir,
                             std::optional<std::string> shell, TerminalViewParts parts) {
  return loop.app().update([&](pembraui_core::core::AppContext& cx) {
    pembraui_core::core::AddWindowOptions options;
    options.bounds = pembraui_core::core::WindowBounds::exact_size(size);
    return cx.add_window<TerminalView>(std::move(options), [&](TerminalView::Context& vcx) {
      return std::make_unique<TerminalView>(dir, std::move(shell), std::move(parts), vcx);
    });
  });
}

// Calls `f(view, context)` in an update of the pane; fails the test when the pane is gone.
template <typename F>
void update_pane(pembraui_core::core::HeadlessLoop& loop,
                 const pembraui_core::core::ViewHandle<TerminalView>& pane, F&& f) {
  loop.app().update([&](pembraui_core::core::AppContext& cx) {
    EXPECT_TRUE(cx.update_view(pane, [&](TerminalView& view, TerminalView::Context& vcx) {
      std::forward<F>(f)(view, vcx);
    }));
  });
}

inline const TerminalView& read_pane(pembraui_core::core::HeadlessLoop& loop,
                                     const pembraui_core::core::ViewHandle<TerminalView>& pane) {
  const TerminalView* view = nullptr;
  loop.app().read([&](const pembraui_core::core::AppContext& cx) { view = cx.read_view(pane); });
  return *view;
}

}  // namespace kelmora::terminal::view::testing
