#include "settings/window/settings_services.hpp"

namespace kelmora::settings::window {

SettingsFiles program_settings_files() {
  SettingsFiles files;
  files.load_editor = [] { return EditorSettings::load(); };
  files.save_editor = [](const EditorSettings& s) { return EditorSettings::save(s); };
  files.load_app = [] { return AppSettings::load(); };
  files.save_app = [](const AppSettings& s) { return AppSettings::save(s); };
  files.load_ui = [] { return UiSettings::load(); };
  files.save_ui = [](const UiSettings& s) { return UiSettings::save(s); };
  files.delete_ui = [] { return UiSettings::delete_file(); };
  return files;
}

}  // namespace kelmora::settings::window
