// Settings files with values their readers reject: each such value falls back alone, and
// a save writes it back as it was unless its setting has been changed since.
#include "settings/settings_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "settings/app_settings.hpp"
#include "settings/editor_settings.hpp"
#include "settings/secret_box.hpp"
#include "settings/testing/hooks.hpp"
#include "settings/ui_settings.hpp"

namespace kelmora::settings {
namespace {

using kelmora_common::testing::TempHome;

// The folder is made first, as a new TempHome need not have one for settings yet.
void write_settings_text(const std::filesystem::path& path, const std::string& text) {
  ASSERT_TRUE(kelmora_common::create_dirs(path.parent_path()));
  ASSERT_TRUE(kelmora_common::write_file_atomically(path, text));
}

// A missing file gives a marker text instead of an error, so a failed search prints what happened.
std::string settings_text(const std::filesystem::path& path) {
  return kelmora_common::read_file(path).value_or("<missing>");
}

// Counts the files a save has set aside, told by the settings file's own name followed by ".bad-".
// The folder must exist, or the iterator throws.
int kept_aside_count(const std::filesystem::path& path) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    n += e.path().filename().string().starts_with(path.filename().string() + ".bad-") ? 1 : 0;
  }
  return n;
}

// Protected text no key opens (as a key stored on another machine reads here).
const std::string kUnreadableSecret = std::string(kProtectedPrefix) + "c2hvcnQ=";

// One file with rejected values and what a save must do with them. The kept and gone texts are
// searched as plain pieces of the saved file, so they have to match its spacing, such as the ".0"
// after a whole font size.
struct MalformedValueCase {
  const char* name;
  // A function, not a path: the cases are built before any test runs, when the TempHome that
  // decides the path does not exist yet.
  std::filesystem::path (*path)();
  std::string text;
  // Loads the file, checks what was read, and saves it (with or without a change).
  std::function<void()> load_check_save;
  std::vector<std::string> kept;  // in the saved file
  std::vector<std::string> gone;  // not in the saved file
};

class MalformedValues : public ::testing::TestWithParam<MalformedValueCase> {};

// The order matters: the home must exist before the path is asked for, and the file must be in
// place before the case loads it. The saved text is read only after the case has done its own
// save.
TEST_P(MalformedValues, FallBackAloneAndSurviveASave) {
  TempHome home;
  const auto& c = GetParam();
  write_settings_text(c.path(), c.text);
  c.load_check_save();
  const std::string saved = settings_text(c.path());
  for (const auto& s : c.kept) EXPECT_NE(saved.find(s), std::string::npos) << s << "\n" << saved;
  for (const auto& s : c.gone) EXPECT_EQ(saved.find(s), std::string::npos) << s << "\n" << saved;
  // A file with some usable values is rewritten in place; setting it aside is for files of which
  // nothing can be used.
  EXPECT_EQ(kept_aside_count(c.path()), 0);
}

// The cases follow one rule. If a setting still has the value that stood in for the rejected one,
// the save writes the original text back; if it has been changed since the load, the new value
// replaces that text.
std::vector<MalformedValueCase> malformed_value_cases() {
  return {
      {"EditorNestedValue",
       editor_settings_path,
       R"({"vim_mode_enabled": true, "terminal": {"font_size": "14", "cursor_style": "bar"}})",
       [] {
         auto s = EditorSettings::load();
         EXPECT_TRUE(s.vim_mode_enabled);
         EXPECT_EQ(s.terminal.font_size, 14.0f);
         EXPECT_EQ(s.terminal.cursor_style, CursorStyle::Bar);
         // Changing a neighbour in the same nested record must not disturb the font size: "14"
         // stays in the file as a string, and the second load falls back to 14.0 again.
         s.terminal.line_height_pct = 150;
         ASSERT_TRUE(EditorSettings::save(s));
         EXPECT_EQ(EditorSettings::load(), s);
       },
       {R"("font_size": "14")", R"("line_height_pct": 150)", R"("cursor_style": "bar")"},
       {}},
      {"EditorChangedSettingWins",
       editor_settings_path,
       R"({"terminal": {"font_size": "14"}})",
       [] {
         auto s = EditorSettings::load();
         s.terminal.font_size = 16;
         ASSERT_TRUE(EditorSettings::save(s));
         EXPECT_EQ(EditorSettings::load().terminal.font_size, 16.0f);
       },
       {R"("font_size": 16.0)"},
       {R"("14")"}},
      {"EditorWholeRecordNull",
       editor_settings_path,
       R"({"terminal": null, "vim_mode_enabled": true, "input_autodetection_enabled": 3})",
       [] {
         auto s = EditorSettings::load();
         EXPECT_TRUE(s.vim_mode_enabled);
         EXPECT_TRUE(s.input_autodetection_enabled);
         // Null in place of a nested record makes all of its fields fall back together, and the
         // save writes the null back, not a record of defaults.
         EXPECT_EQ(s.terminal, TerminalPrefs{});
         ASSERT_TRUE(EditorSettings::save(s));
       },
       {R"("terminal": null)", R"("input_autodetection_enabled": 3)",
        R"("vim_mode_enabled": true)"},
       {}},
      {"AppKeyOtherMachineAndBadSteps",
       app_settings_path,
       R"({"selected_model": "m1",
           "provider_keys": {"openai": ")" +
           kUnreadableSecret + R"("},
           "agent": {"max_agent_steps": -1, "approval_mode": "auto"}})",
       [] {
         auto s = AppSettings::load();
         EXPECT_EQ(s.selected_model, "m1");
         // A secret that cannot be opened reads as no key at all. Its protected text stays in the
         // file, so the key that made it can still open it.
         EXPECT_FALSE(s.provider_keys.openai);
         EXPECT_EQ(s.agent.max_agent_steps, 200u);
         EXPECT_EQ(s.agent.approval_mode, ApprovalMode::Auto);
         s.allow_kelmora_fallback = false;
         ASSERT_TRUE(AppSettings::save(s));
         EXPECT_EQ(AppSettings::load(), s);
       },
       {R"("openai": ")" + kUnreadableSecret + "\"", R"("max_agent_steps": -1)",
        R"("allow_kelmora_fallback": false)"},
       {}},
      {"AppNewKeyReplacesUnreadOne",
       app_settings_path,
       R"({"provider_keys": {"openai": ")" + kUnreadableSecret + R"("}})",
       [] {
         auto s = AppSettings::load();
         s.provider_keys.openai = "sk-new";
         ASSERT_TRUE(AppSettings::save(s));
         // The new key must read back, yet neither the old protected text nor "sk-new" in the
         // clear may be found in the file.
         EXPECT_EQ(AppSettings::load().provider_keys.openai, "sk-new");
       },
       {},
       {kUnreadableSecret, "sk-new"}},
      {"AppListKeepsItsUnreadElement",
       app_settings_path,
       R"({"custom_models": [{"name": "a", "base_url": "http://h", "model_id": "x"},
                             {"name": "b", "base_url": "http://h"}]})",
       [] {
         auto s = AppSettings::load();
         // The second model lacks model_id, so the record holds one element while the file goes on
         // holding two.
         ASSERT_EQ(s.custom_models.size(), 1u);
         EXPECT_EQ(s.custom_models[0].name, "a");
         // This change lies outside the list, so the list counts as unchanged and the unread
         // element is written back with it.
         s.telemetry_enabled = true;
         ASSERT_TRUE(AppSettings::save(s));
         EXPECT_EQ(AppSettings::load(), s);
       },
       {R"("name": "b")", R"("telemetry_enabled": true)"},
       {}},
      {"AppChangedListIsWrittenAsItIsNow",
       app_settings_path,
       R"({"custom_models": [{"name": "b", "base_url": "http://h"}]})",
       [] {
         auto s = AppSettings::load();
         EXPECT_TRUE(s.custom_models.empty());
         // Now the list itself changes, and it is written as a whole from the record. The unread
         // element "b" is not merged into it.
         s.custom_models.push_back({"c", "http://h", "y", std::nullopt});
         ASSERT_TRUE(AppSettings::save(s));
       },
       {R"("name": "c")"},
       {R"("name": "b")"}},
      {"UiRequiredFieldMissing",
       ui_settings_path,
       R"({"onboarding_completed": true})",
       [] {
         // A missing field is filled in on its own: the theme becomes "dark" while the completed
         // flag keeps the value from the file. There is no rejected text to keep, so the save
         // writes both fields.
         EXPECT_EQ(UiSettings::load(), (UiSettings{true, "dark"}));
         ASSERT_TRUE(UiSettings::save(UiSettings::load()));
       },
       {R"("onboarding_completed": true)", R"("theme_id": "dark")"},
       {}},
      {"UiBadThemeThenChosen",
       ui_settings_path,
       R"({"onboarding_completed": true, "theme_id": 7})",
       [] {
         auto s = UiSettings::load();
         EXPECT_EQ(s, (UiSettings{true, "dark"}));
         // Choosing a theme replaces the rejected number 7, because "light" is not the "dark" that
         // stood in for it.
         s.theme_id = "light";
         ASSERT_TRUE(UiSettings::save(s));
         EXPECT_EQ(UiSettings::load(), s);
       },
       {R"("theme_id": "light")"},
       {R"("theme_id": 7)"}},
  };
}

// The case name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores, and it must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(SettingsFiles, MalformedValues,
                         ::testing::ValuesIn(malformed_value_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Files nothing can be kept of: defaults apply and the next save keeps the file beside.
TEST(SettingsFiles, UnusableFilesFallBackWholeAndAreKeptAside) {
  // Only the first text is broken JSON. The others parse, but an array of five is longer than the
  // record's three fields, and a number or a string cannot be a record at all.
  const char* cases[] = {"{ hand-edited, broken", "[1, 2, 3, 4, 5]", "42", "\"text\""};
  for (const char* text : cases) {
    // A new home for each text, so the count of kept files starts from zero every time.
    TempHome home;
    EditorSettings vim;
    vim.vim_mode_enabled = true;
    write_settings_text(editor_settings_path(), text);
    EXPECT_EQ(EditorSettings::load(), EditorSettings{}) << text;
    ASSERT_TRUE(EditorSettings::save(vim));
    EXPECT_EQ(kept_aside_count(editor_settings_path()), 1) << text;
    EXPECT_EQ(EditorSettings::load(), vim) << text;
  }
}

// A file broken right after a key typed in by hand: the warning says where, not what.
TEST(SettingsFiles, ABrokenFileIsReportedWithoutTheTextItHolds) {
  TempHome home;
  // The capture has to exist before the load, which is when the warning is written.
  kelmora_common::testing::LogCapture log;
  // The text stops inside the string, so the parser fails with the key as the last thing it read.
  // Parse errors of nlohmann::json quote that text, so the message cannot be logged as it comes.
  write_settings_text(app_settings_path(),
                      R"({"provider_keys": {"openai": "sk-live-0123456789abcdef)");
  EXPECT_EQ(AppSettings::load().provider_keys.openai, std::nullopt);
  ASSERT_TRUE(log.contains("is not valid: ")) << ::testing::PrintToString(log.records());
  // All records are searched, not just the warning, and for the middle of the key, so that a
  // shortened quote is found too.
  for (const auto& record : log.records())
    EXPECT_EQ(record.find("0123456789"), std::string::npos) << record;
}

// A read-only file is the user's way of pinning it: a save leaves it (and its mode) as it
// was, while the running program takes the new values.
TEST(SettingsFiles, ASaveLeavesAReadOnlyFileAsItWas) {
  TempHome home;
  EditorSettings vim;
  vim.vim_mode_enabled = true;
  AppSettings model;
  model.selected_model = "gpt-4o";
  // The lambdas refer to vim and model, which therefore have to outlive the table. The entry for
  // the UI settings makes no check of a shared record and answers true.
  const struct {
    std::filesystem::path path;
    std::function<kelmora_common::Result<void>()> save;
    std::function<bool()> current_is_new;
  } cases[] = {
      {editor_settings_path(), [&] { return EditorSettings::save(vim); },
       [&] { return *EditorSettings::current() == vim; }},
      {app_settings_path(), [&] { return AppSettings::save(model); },
       [&] { return AppSettings::current()->selected_model == "gpt-4o"; }},
      {ui_settings_path(),
       [] {
         return UiSettings::save(UiSettings{true, "light"});
       },
       [] { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    write_settings_text(c.path, "{}");
    // Replacing a file by renaming another over it needs write permission on the folder only, so
    // the file's own mode would not stop such a save. The save has to respect the mode itself.
    std::filesystem::permissions(c.path, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    // The refusal is reported to the caller, even though the new values are in use from here on.
    EXPECT_FALSE(c.save());
    EXPECT_EQ(settings_text(c.path), "{}");
    EXPECT_EQ(std::filesystem::status(c.path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                  std::filesystem::perms::others_read);
    EXPECT_TRUE(c.current_is_new());
  }
}

TEST(SettingsFiles, RepairNamesEachRejectedValue) {
  // The strict parser is the judge that repair_settings_json is given: it takes a whole document
  // and passes on the parser's error when a value is refused.
  const auto read = [](const nlohmann::json& j) -> kelmora_common::Result<void> {
    auto s = parse_editor_settings(j.dump());
    if (!s) return std::unexpected(s.error());
    return {};
  };
  // Written from a default record, so each setting has a valid value to fall back to.
  const auto defaults = nlohmann::json::parse(serialize_editor_settings(EditorSettings{}));
  auto mended = repair_settings_json(
      nlohmann::json::parse(
          R"({"vim_mode_enabled": 1, "terminal": {"font_size": 12, "line_height_pct": -4,
              "cursor_style": "Block"}, "unknown": [1]})"),
      defaults, read);
  ASSERT_TRUE(mended.usable);
  std::vector<std::string> at;
  for (const auto& f : mended.faults) {
    at.push_back(f.at.to_string());
    EXPECT_FALSE(f.reason.empty());
  }
  // Faults are named by JSON pointer and come in the sorted key order of nlohmann::json, not in
  // the order of the text, where vim_mode_enabled stands first. The unknown key is no fault.
  EXPECT_EQ(at, (std::vector<std::string>{"/terminal/cursor_style", "/terminal/line_height_pct",
                                          "/vim_mode_enabled"}));
  auto s = parse_editor_settings(mended.json.dump());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->terminal.font_size, 12.0f);
  // The rejected -4 and 1 have become the defaults 120 and false, while the valid size 12 beside
  // them is untouched.
  EXPECT_EQ(s->terminal.line_height_pct, 120u);
  EXPECT_FALSE(s->vim_mode_enabled);
}

}  // namespace
}  // namespace kelmora::settings
