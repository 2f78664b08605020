// The program as main builds it (the windowed application with the composition root's
// launch, the development terminal) on a private X server, fed the events an input method
// sends through SDL: a composition that starts asks the loop where the candidate window
// goes, and the window records the area it handed to SDL. The area sits one line under the
// caret of the pane's input, and after the input method commits text and starts again it
// has moved with the caret.

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "kelmora_assets/assets.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui/app/windowed_app.hpp"
#include "pembraui/windowing/sdl_platform.hpp"
#include "private_display.hpp"
#include "settings/app_settings.hpp"
#include "settings/ui_settings.hpp"
#include "workspace/app_windows.hpp"
#include "workspace/text_cursor.hpp"

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;
using namespace std::chrono_literals;
using console::input_editor::CaretPlace;

constexpr auto kPatience = 60s;

class ImeCaretProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto& error = pembraui::testing::PrivateDisplay::get().error()) {
      GTEST_SKIP() << "no X server (Xvfb): " << *error;
    }
    ::setenv("SHELL", "/bin/bash", 1);
    settings::AppSettings settings;
    settings.index.enabled = false;
    ASSERT_TRUE(settings::AppSettings::save(settings).has_value());
    settings::UiSettings ui;
    ui.onboarding_completed = true;
    ASSERT_TRUE(settings::UiSettings::save(ui).has_value());
    auto made = pembraui::app::WindowedApp::create(
        pembraui::app::build_windowed_app({}, kelmora_assets::load_embedded_asset));
    ASSERT_TRUE(made) << made.error().message();
    app = std::move(*made);
    // As main does before the launch.
    place_input_method_at_caret(app->loop());
    app->launch([](core::AppContext& cx) {
      LaunchOptions options;
      options.dev_terminal = true;
      on_app_launched(cx, std::move(options));
    });
  }

  std::optional<core::WindowId> window_id() {
    return app->app().update([](core::AppContext& cx) -> std::optional<core::WindowId> {
      const auto ids = cx.window_ids();
      if (ids.empty()) return std::nullopt;
      return ids.front();
    });
  }

  pembraui::windowing::SdlWindow* window() {
    const auto id = window_id();
    return id ? app->loop().windowing().window(*id).get() : nullptr;
  }

  std::optional<CaretPlace> caret() {
    const auto id = window_id();
    if (!id) return std::nullopt;
    return app->app().update([&](core::AppContext& cx) { return focused_caret(*id, cx); });
  }

  void push_composition(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = window()->native_id();
    std::snprintf(e.edit.text, sizeof(e.edit.text), "%s", text);
    e.edit.length = 1;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }

  void push_commit(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window()->native_id();
    std::snprintf(e.text.text, sizeof(e.text.text), "%s", text);
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }

  // Runs the loop until the window records an input-method area one line under `at`.
  std::optional<core::RectF> area_under(const CaretPlace& at) {
    std::optional<core::RectF> last;
    app->loop().run_until(
        [&] {
          last = window()->ime_cursor_area();
          return last && std::abs(last->origin.x - at.position.x) < 0.01f &&
                 std::abs(last->origin.y - (at.position.y + 1.2f * at.font_size)) < 0.01f;
        },
        kPatience);
    return last;
  }

  kelmora_common::testing::TempHome home;
  std::unique_ptr<pembraui::app::WindowedApp> app;
};

std::string describe(const std::optional<core::RectF>& area) {
  if (!area) return "no area";
  return "(" + std::to_string(area->origin.x) + ", " + std::to_string(area->origin.y) + ") size " +
         std::to_string(area->size.x) + " x " + std::to_string(area->size.y);
}

TEST_F(ImeCaretProgramTest, TheCandidateWindowOpensUnderTheInputsCaretAndFollowsIt) {
  ASSERT_TRUE(app->loop().run_until(
      [&] {
        const auto id = window_id();
        return id && app->loop().windowing().key_window() == id && caret().has_value();
      },
      kPatience))
      << "the pane's input never had the focus in a drawn window";
  const CaretPlace first = *caret();
  // The input is the pane's bottom row.
  const auto size = window()->size();
  EXPECT_TRUE(first.position.x >= 0 && first.position.x < size.x && first.position.y > size.y / 2 &&
              first.position.y < size.y)
      << "the caret is at (" << first.position.x << ", " << first.position.y << ") in a window of "
      << size.x << " x " << size.y;
  EXPECT_FALSE(window()->ime_cursor_area()) << "placed before any input method composed";

  ASSERT_NO_FATAL_FAILURE(push_composition("に"));
  const auto placed = area_under(first);
  ASSERT_TRUE(placed) << "never placed; the caret is at (" << first.position.x << ", "
                      << first.position.y << ")";
  EXPECT_NEAR(placed->origin.x, first.position.x, 0.01f) << describe(placed);
  EXPECT_NEAR(placed->origin.y, first.position.y + 1.2f * first.font_size, 0.01f)
      << describe(placed);
  EXPECT_EQ(placed->size, (core::Vector2F{first.font_size, first.font_size}));

  // The input method commits; the caret moves past the text, and the next composition
  // opens there.
  ASSERT_NO_FATAL_FAILURE(push_commit("にほん"));
  std::optional<CaretPlace> moved;
  ASSERT_TRUE(app->loop().run_until(
      [&] {
        moved = caret();
        return moved && moved->position.x > first.position.x + first.font_size;
      },
      kPatience))
      << "the caret never moved past the committed text";
  ASSERT_NO_FATAL_FAILURE(push_composition("ご"));
  const auto followed = area_under(*moved);
  EXPECT_TRUE(followed && std::abs(followed->origin.x - moved->position.x) < 0.01f)
      << "the area stayed at " << describe(followed) << "; the caret is at (" << moved->position.x
      << ", " << moved->position.y << ")";
}

}  // namespace
}  // namespace kelmora::workspace
