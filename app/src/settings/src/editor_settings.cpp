#include "settings/editor_settings.hpp"

#include <mutex>
#include <shared_mutex>

#include "kelmora_common/paths.hpp"
#include "kelmora_common/strict_json.hpp"
#include "record_json.hpp"
#include "settings/settings_file.hpp"
#include "settings/testing/hooks.hpp"
#include "snapshot.hpp"

namespace kelmora::settings {
namespace {

using kelmora_common::Result;

constexpr std::string_view kCursorStyles[] = {"block", "bar", "underline"};
constexpr std::string_view kEditorFields[] = {"vim_mode_enabled", "input_autodetection_enabled",
                                              "terminal"};
constexpr std::string_view kTerminalFields[] = {"default_shell",   "font_family",  "font_size",
                                                "line_height_pct", "cursor_style", "cursor_blink"};

Result<TerminalPrefs> read_terminal(const nlohmann::json& value) {
  auto r = RecordReader::open(value, kTerminalFields, "terminal");
  if (!r) return std::unexpected(r.error());
  TerminalPrefs t;
  auto shell = r->optional_string(0);
  auto font = r->optional_string(1);
  auto size = r->f32(2, t.font_size);
  auto height = r->u32(3, t.line_height_pct);
  auto cursor = r->enumeration(4, kCursorStyles, 0);
  auto blink = r->boolean(5, t.cursor_blink);
  for (const kelmora_common::Error* e :
       {shell ? nullptr : &shell.error(), font ? nullptr : &font.error(),
        size ? nullptr : &size.error(), height ? nullptr : &height.error(),
        cursor ? nullptr : &cursor.error(), blink ? nullptr : &blink.error()}) {
    if (e) return std::unexpected(*e);
  }
  t.default_shell = *shell;
  t.font_family = *font;
  t.font_size = *size;
  t.line_height_pct = *height;
  t.cursor_style = static_cast<CursorStyle>(*cursor);
  t.cursor_blink = *blink;
  return t;
}

Result<EditorSettings> read_editor(const nlohmann::json& value) {
  auto r = RecordReader::open(value, kEditorFields, "settings");
  if (!r) return std::unexpected(r.error());
  EditorSettings s;
  auto vim = r->boolean(0, s.vim_mode_enabled);
  if (!vim) return std::unexpected(vim.error());
  auto detect = r->boolean(1, s.input_autodetection_enabled);
  if (!detect) return std::unexpected(detect.error());
  auto terminal = r->nested(2);
  if (!terminal) return std::unexpected(terminal.error());
  s.vim_mode_enabled = *vim;
  s.input_autodetection_enabled = *detect;
  if (*terminal) {
    auto t = read_terminal(**terminal);
    if (!t) return std::unexpected(t.error());
    s.terminal = *t;
  }
  return s;
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

Snapshot<EditorSettings>& snapshot() {
  static Snapshot<EditorSettings> s([] { return EditorSettings::load(); });
  return s;
}

nlohmann::json editor_defaults_json();

}  // namespace

std::filesystem::path editor_settings_path() {
  return kelmora_common::paths::roaming_dir() / "settings.json";
}

Result<EditorSettings> parse_editor_settings(std::string_view text) {
  auto json = kelmora_common::parse_strict_json(text);
  if (!json) return std::unexpected(json.error());
  return read_editor(*json);
}

namespace {
nlohmann::json editor_defaults_json() {
  return nlohmann::json::parse(serialize_editor_settings(EditorSettings{}));
}
}  // namespace

std::string serialize_editor_settings(const EditorSettings& s) {
  nlohmann::ordered_json t;
  t["default_shell"] = optional_json(s.terminal.default_shell);
  t["font_family"] = optional_json(s.terminal.font_family);
  // Shortest text that reads back as the same float: 14.0, not 14.000000381.
  t["font_size"] = std::stod(kelmora_common::format_float32(s.terminal.font_size));
  t["line_height_pct"] = s.terminal.line_height_pct;
  t["cursor_style"] = kCursorStyles[static_cast<std::size_t>(s.terminal.cursor_style)];
  t["cursor_blink"] = s.terminal.cursor_blink;
  nlohmann::ordered_json root;
  root["vim_mode_enabled"] = s.vim_mode_enabled;
  root["input_autodetection_enabled"] = s.input_autodetection_enabled;
  root["terminal"] = std::move(t);
  return kelmora_common::dump_pretty_json(root);
}

EditorSettings EditorSettings::load() {
  EditorSettings out;
  read_settings_file(editor_settings_path(), editor_defaults_json(),
                     [&](const nlohmann::json& json) -> Result<void> {
                       auto s = read_editor(json);
                       if (!s) return std::unexpected(s.error());
                       out = *s;
                       return {};
                     });
  return out;
}

Result<void> EditorSettings::save(const EditorSettings& settings) {
  auto written = write_settings_file(
      editor_settings_path(), serialize_editor_settings(settings), editor_defaults_json(),
      [](const nlohmann::json& json) -> Result<nlohmann::json> {
        auto s = read_editor(json);
        if (!s) return std::unexpected(s.error());
        return nlohmann::json::parse(serialize_editor_settings(*s));
      },
      0644);
  snapshot().replace(settings);
  return written;
}

std::shared_ptr<const EditorSettings> EditorSettings::current() {
  return snapshot().get();
}

}  // namespace kelmora::settings
