#include "settings/font_families.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_assets/assets.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::settings {
namespace {

using pembraui_core::fonts::FamilyId;
using pembraui_core::fonts::FontStore;

constexpr std::string_view kBuiltInFamily = "Fira Code";
constexpr std::array<std::string_view, 4> kBuiltInFiles = {
    "FiraCode-Regular.ttf", "FiraCode-Bold.ttf", "FiraCode-Medium.ttf", "FiraCode-Light.ttf"};

// A candidate that is loaded already is reused, so resolving again after a settings
// change does not load the same faces twice.
std::optional<FamilyId> system_family(FontStore& fonts, const std::string& name) {
  if (auto loaded = fonts.family_id_by_name(name)) return loaded;
  auto family = fonts.load_system_family(name);
  if (!family) return std::nullopt;
  return *family;
}

std::optional<FamilyId> built_in_family(FontStore& fonts) {
  const std::string name(kBuiltInFamily);
  if (auto loaded = fonts.family_id_by_name(name)) return loaded;
  std::vector<pembraui_core::fonts::FontBytes> files;
  for (auto path : kBuiltInFiles) {
    auto asset = kelmora_assets::find_asset(kelmora_assets::Store::Fonts, path);
    if (!asset) return std::nullopt;
    files.push_back(asset->content);
  }
  auto family = fonts.load_built_in_family(name, std::move(files));
  if (!family) return std::nullopt;
  return *family;
}

std::optional<std::string> configured_family() {
  return EditorSettings::current()->terminal.font_family;
}

}  // namespace

FamilyId register_ui_font_families(FontStore& fonts) {
  if (auto configured = configured_family()) {
    if (auto family = system_family(fonts, *configured)) return *family;
  }
  return choose_ui_font_family(fonts);
}

FamilyId choose_ui_font_family(FontStore& fonts) {
  for (const char* name : {"Roboto", "Helvetica Neue", "Arial"}) {
    if (auto family = system_family(fonts, name)) return *family;
  }
  return pembraui_core::fonts::kNoFamily;
}

FamilyId register_terminal_fonts(FontStore& fonts) {
  if (auto configured = configured_family()) {
    if (auto family = system_family(fonts, *configured)) return *family;
  }
  if (auto family = built_in_family(fonts)) return *family;
  for (const char* name : {"Menlo", "Hack", "Consolas"}) {
    if (auto family = system_family(fonts, name)) return *family;
  }
  return pembraui_core::fonts::kNoFamily;
}

}  // namespace kelmora::settings
