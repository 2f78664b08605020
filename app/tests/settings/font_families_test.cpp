#include "settings/font_families.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "kelmora_assets/assets.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::settings {
namespace {

using pembraui_core::fonts::FontStore;

class FontFamilies : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = FontStore::create();
    ASSERT_TRUE(store) << store.error().message();
    fonts = std::move(*store);
  }
  void configure(std::optional<std::string> family) {
    EditorSettings settings;
    settings.terminal.font_family = std::move(family);
    ASSERT_TRUE(EditorSettings::save(settings));
  }
  std::string name_of(pembraui_core::fonts::FamilyId id) {
    return fonts->family_name(id).value_or("<none>");
  }

  kelmora_common::testing::TempHome home;
  std::unique_ptr<FontStore> fonts;
};

TEST_F(FontFamilies, TerminalUsesTheBuiltInFiraCodeWhenNothingIsConfigured) {
  configure(std::nullopt);
  auto id = register_terminal_fonts(*fonts);
  EXPECT_EQ(name_of(id), "Fira Code");
  // Regular, bold, medium and light come from the program itself.
  ASSERT_NE(fonts->family_fonts(id), nullptr);
  EXPECT_EQ(fonts->family_fonts(id)->size(), 4u);
  // Each face reads the program's own copy of its file in place: no second copy of the
  // built-in fonts is kept in memory.
  const auto regular =
      kelmora_assets::find_asset(kelmora_assets::Store::Fonts, "FiraCode-Regular.ttf");
  ASSERT_TRUE(regular);
  const auto source = fonts->font_source(fonts->family_fonts(id)->front());
  const auto* bytes = std::get_if<pembraui_core::fonts::BytesSource>(&source);
  ASSERT_NE(bytes, nullptr);
  ASSERT_NE(bytes->bytes, nullptr);
  EXPECT_EQ(bytes->bytes->data(), regular->content.data());
  EXPECT_EQ(bytes->bytes->size(), regular->content.size());
  // Resolving again reuses the loaded family.
  EXPECT_EQ(register_terminal_fonts(*fonts), id);
}

TEST_F(FontFamilies, ConfiguredFamilyWinsAndAMissingOneFallsThrough) {
  struct Case {
    const char* configured;
    const char* terminal;
  } cases[] = {
      {"JetBrains Mono", "JetBrains Mono"},
      {"Hack", "Hack"},
      {"No Such Family Anywhere", "Fira Code"},
  };
  for (const auto& c : cases) {
    configure(c.configured);
    EXPECT_EQ(name_of(register_terminal_fonts(*fonts)), c.terminal) << c.configured;
  }
  configure("JetBrains Mono");
  EXPECT_EQ(name_of(register_ui_font_families(*fonts)), "JetBrains Mono");
  // The onboarding's chain passes the configured family over.
  const auto chosen = choose_ui_font_family(*fonts);
  EXPECT_NE(name_of(chosen), "JetBrains Mono");
  const std::string name = name_of(chosen);
  if (name != "Roboto" && name != "Helvetica Neue" && name != "Arial") {
    EXPECT_EQ(chosen, pembraui_core::fonts::kNoFamily);
  }
}

TEST_F(FontFamilies, UserInterfaceChainEndsInFamilyZero) {
  configure("No Such Family Anywhere");
  auto id = register_ui_font_families(*fonts);
  // Which of the chain's families a machine has varies; without any of them the
  // result is no family.
  const std::string name = name_of(id);
  if (name != "Roboto" && name != "Helvetica Neue" && name != "Arial") {
    EXPECT_EQ(id, pembraui_core::fonts::kNoFamily);
  }
}

}  // namespace
}  // namespace kelmora::settings
