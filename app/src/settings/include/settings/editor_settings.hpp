#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kelmora_common/error.hpp"

namespace kelmora::settings {

enum class CursorStyle : std::uint8_t { Block, Bar, Underline };

struct TerminalPrefs {
  std::optional<std::string> default_shell;
  std::optional<std::string> font_family;
  float font_size = 14.0f;
  std::uint32_t line_height_pct = 120;
  CursorStyle cursor_style = CursorStyle::Block;
  bool cursor_blink = true;
  friend bool operator==(const TerminalPrefs&, const TerminalPrefs&) = default;
};

// Terminal and editor preferences, the record of settings.json. Values are kept as
// stored; their users clamp them.
struct EditorSettings {
  bool vim_mode_enabled = false;
  bool input_autodetection_enabled = true;
  TerminalPrefs terminal;
  friend bool operator==(const EditorSettings&, const EditorSettings&) = default;

  // Reads the file afresh; any failure gives the defaults (logged when the file
  // exists but is not valid).
  static EditorSettings load();
  // Writes the whole record and makes it the process-wide snapshot, even when the
  // write fails.
  static kelmora_common::Result<void> save(const EditorSettings& settings);
  // The process-wide snapshot, loaded on first use.
  static std::shared_ptr<const EditorSettings> current();
};

std::filesystem::path editor_settings_path();
std::string serialize_editor_settings(const EditorSettings& settings);

}  // namespace kelmora::settings
