// The Code and index page with the services start-up hands the settings window: the
// program's own index manager and settings files. Its switches are clicked and saved to
// the settings file at once and reach the manager; typed ignore patterns are written to
// the user's ignore file by Save patterns.

#include <gtest/gtest.h>

#include "input_editor/input_editor.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_index/manager.hpp"
#include "kelmora_index/walk.hpp"
#include "settings_view_fixture.hpp"
#include "workspace/startup.hpp"

namespace kelmora::settings_window::testing {
namespace {

namespace sa = settings_action;
namespace ie = console::input_editor;

using CodeIndexProgramTest = SettingsViewTest;

TEST_F(CodeIndexProgramTest, SwitchesAreSavedAtOnceAndTypedPatternsReachTheIgnoreFile) {
  services = std::make_shared<SettingsServices>(workspace::program_settings_services());
  auto& manager = kelmora_index::index_manager();
  manager.set_auto_index(true);
  open();
  act(sa::SelectSection{SettingsSection::CodeIndex});
  ASSERT_TRUE(view().ignore_editor());

  click("idx_auto");
  EXPECT_FALSE(settings::AppSettings::load().index.auto_index);
  EXPECT_FALSE(manager.auto_index());
  EXPECT_FALSE(view().index_status());  // this switch says nothing

  click("idx_gitignore");
  EXPECT_FALSE(settings::AppSettings::load().index.respect_gitignore);
  EXPECT_EQ(view().index_status(), "Re-indexing with the new ignore rules…");

  const auto editor = *view().ignore_editor();
  app().update([&](core::AppContext& cx) {
    cx.update_view(editor, [](ie::InputEditor& e, ie::InputEditor::Cx& ecx) {
      e.set_text("build/\n*.min.js", ecx);
    });
  });
  click("idx_save_ignore");
  EXPECT_EQ(view().index_status(), "Ignore patterns saved — re-indexing…");
  const auto path = kelmora_index::user_index_ignore_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.config() / "kelmora" / "index.ignore");
  EXPECT_EQ(kelmora_common::read_file(*path).value_or("(unreadable)"), "build/\n*.min.js");

  click("idx_gitignore");
  EXPECT_TRUE(settings::AppSettings::load().index.respect_gitignore);
  click("idx_auto");
  EXPECT_TRUE(manager.auto_index());
}

}  // namespace
}  // namespace kelmora::settings_window::testing
