/*
 * Checks the editor settings as text, as a file and as the record shared by the running program.
 * parse_editor_settings refuses text with any invalid value, whereas EditorSettings::load lets a
 * bad value fall back alone and uses all defaults when the file as a whole cannot be read.
 * EditorSettings::save writes the file and replaces the shared record, and the record is replaced
 * even if the write fails. A file that could not be used is kept under a new name in the same
 * folder when a save takes its place. Tests that touch the disk create a TempHome first, so the
 * settings path leads into it.
 */
#include "settings/editor_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "settings/testing/hooks.hpp"

namespace kelmora::settings {
namespace {

using kelmora_common::testing::TempHome;

TEST(EditorSettings, MissingFileGivesDefaultsAndStaysMissing) {
  TempHome home;
  EXPECT_EQ(EditorSettings::load(), EditorSettings{});
  // Loading only reads: the defaults are not written out until something is saved.
  EXPECT_FALSE(std::filesystem::exists(editor_settings_path()));
  EXPECT_EQ(editor_settings_path(), home.config() / "kelmora" / "settings.json");
}

TEST(EditorSettings, ReadsValidFiles) {
  // The record differs from the defaults in font size alone, so each comparison checks the other
  // fields as well.
  auto with_size = [](float size) {
    EditorSettings s;
    s.terminal.font_size = size;
    return s;
  };
  // The parser applies no limits: a size of 50 and a line height of 10 come back exactly as
  // written.
  EditorSettings unclamped;
  unclamped.terminal.font_size = 50;
  unclamped.terminal.line_height_pct = 10;
  // Only fields that differ from the defaults are set. The array also gives true for input
  // detection, null for the font, 14.0 and 120, which are the defaults already, and it leaves out
  // the cursor blink.
  EditorSettings arrays;
  arrays.vim_mode_enabled = true;
  arrays.terminal.default_shell = "/bin/zsh";
  arrays.terminal.cursor_style = CursorStyle::Underline;

  struct Case {
    const char* text;
    EditorSettings expected;
  } cases[] = {
      {"{}", EditorSettings{}},
      {R"({"terminal": {}})", EditorSettings{}},
      {R"({"terminal": {"font_size": 16}})", with_size(16)},
      {R"({"terminal": {"font_size": 13.5}})", with_size(13.5f)},
      {R"({"terminal": {"font_size": 50, "line_height_pct": 10}})", unclamped},
      {R"({"unknown": [1, {"x": 2}], "terminal": {"default_shell": null}})", EditorSettings{}},
      // The record as an array of its field values; missing trailing ones default.
      {R"([true, true, [ "/bin/zsh", null, 14.0, 120, {"underline": null}]])", arrays},
  };
  for (const auto& c : cases) {
    auto r = parse_editor_settings(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(EditorSettings, StrictParseRejectsAnyInvalidValue) {
  // Numbers must have the right type and range: 4294967296 is 2^32, one more than 32 unsigned bits
  // hold. Names of choices are compared with their case. Null is refused where a value is
  // required, and so are repeated keys, text after the object, a byte order mark, and an array
  // with more elements than the record has fields.
  const char* cases[] = {
      R"({"terminal": {"font_size": "14"}})",
      R"({"terminal": {"cursor_style": "Block"}})",
      R"({"terminal": {"line_height_pct": 120.5}})",
      R"({"terminal": {"line_height_pct": -1}})",
      R"({"terminal": {"line_height_pct": 4294967296}})",
      R"({"terminal": null})",
      R"({"vim_mode_enabled": null})",
      R"({"vim_mode_enabled": true, "vim_mode_enabled": false})",
      R"({"vim_mode_enabled": true} trailing)",
      "\xEF\xBB\xBF{}",
      R"([true, true, {}, 4])",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_editor_settings(text)) << text;

  TempHome home;
  ASSERT_TRUE(kelmora_common::create_dirs(editor_settings_path().parent_path()));
  ASSERT_TRUE(kelmora_common::write_file_atomically(
      editor_settings_path(), R"({"vim_mode_enabled": true, "terminal": {"font_size": "14"}})"));
  // Loading the file lets only the bad value fall back.
  EditorSettings vim;
  // Only vim mode is set, so the expected font size is the default 14, while the valid value
  // beside the bad one survives.
  vim.vim_mode_enabled = true;
  EXPECT_EQ(EditorSettings::load(), vim);
}

TEST(EditorSettings, WritesEveryKeyInOrder) {
  EXPECT_EQ(serialize_editor_settings(EditorSettings{}),
            "{\n"
            "  \"vim_mode_enabled\": false,\n"
            "  \"input_autodetection_enabled\": true,\n"
            "  \"terminal\": {\n"
            "    \"default_shell\": null,\n"
            "    \"font_family\": null,\n"
            "    \"font_size\": 14.0,\n"
            "    \"line_height_pct\": 120,\n"
            "    \"cursor_style\": \"block\",\n"
            "    \"cursor_blink\": true\n"
            "  }\n"
            "}");
  EditorSettings s;
  // 14.1 has no exact float form; widened to double it is about 14.10000038. The writer must still
  // give the short text 14.1, which reads back to the same float.
  s.terminal.font_size = 14.1f;
  s.terminal.font_family = "Fira \"Code\"";
  auto back = parse_editor_settings(serialize_editor_settings(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  EXPECT_NE(serialize_editor_settings(s).find("\"font_size\": 14.1,"), std::string::npos);
}

TEST(EditorSettings, SaveCreatesFolderAndUpdatesSnapshotEvenWhenWriteFails) {
  TempHome home;
  auto before = EditorSettings::current();
  EditorSettings s;
  s.vim_mode_enabled = true;
  ASSERT_TRUE(EditorSettings::save(s));
  EXPECT_EQ(EditorSettings::load(), s);
  EXPECT_EQ(*EditorSettings::current(), s);
  // before keeps the old record alive, so the new one cannot have been given the same address.
  EXPECT_NE(before.get(), EditorSettings::current().get());  // the old reference lives on

  // Root may write in spite of the folder's mode, so the failing save can only be produced as
  // another user.
  if (::geteuid() != 0) {
    ::chmod(editor_settings_path().parent_path().c_str(), 0500);
    EditorSettings t = s;
    t.terminal.font_size = 18;
    // An EXPECT, so that the folder becomes writable again even if this check fails.
    EXPECT_FALSE(EditorSettings::save(t));
    ::chmod(editor_settings_path().parent_path().c_str(), 0700);
    // The file and the shared record now differ: the file still has size 14, the running program
    // uses 18.
    EXPECT_EQ(EditorSettings::load(), s);
    EXPECT_EQ(*EditorSettings::current(), t);
  }
}

TEST(EditorSettings, SavingOverAnInvalidFileKeepsItBeside) {
  TempHome home;
  auto path = editor_settings_path();
  ASSERT_TRUE(kelmora_common::create_dirs(path.parent_path()));
  ASSERT_TRUE(kelmora_common::write_file_atomically(path, "{ hand-edited, broken"));
  ASSERT_TRUE(EditorSettings::save(EditorSettings{}));
  int kept = 0;
  // The end of the kept file's name is not fixed, so the folder is searched by prefix.
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    if (e.path().filename().string().starts_with("settings.json.bad-")) {
      ++kept;
      EXPECT_EQ(kelmora_common::read_file(e.path()).value(), "{ hand-edited, broken");
    }
  }
  EXPECT_EQ(kept, 1);
}

// A settings file past 16 MiB is not read whole at every start: it counts as broken, the
// defaults apply, and the next save keeps it beside the new one like any broken file.
TEST(EditorSettings, AFileLargerThanTheLimitIsTakenAsBrokenAndKept) {
  TempHome home;
  auto path = editor_settings_path();
  ASSERT_TRUE(kelmora_common::create_dirs(path.parent_path()));
  // Vim mode is off by default, so reading it as off proves that the large file was not used. The
  // padding goes in after the opening brace, where JSON allows white space, which leaves the size
  // as the only reason to refuse it.
  EditorSettings vim;
  vim.vim_mode_enabled = true;
  std::string text = serialize_editor_settings(vim);
  // Valid settings, padded with white space to 17 MiB.
  text.insert(1, std::string(std::size_t{17} << 20, ' '));
  ASSERT_TRUE(kelmora_common::write_file_atomically(path, text));
  EXPECT_FALSE(EditorSettings::load().vim_mode_enabled);
  ASSERT_TRUE(EditorSettings::save(EditorSettings{}));
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    if (e.path().filename().string().starts_with("settings.json.bad-")) {
      ++kept;
      // The full 17 MiB are kept, not a shortened copy.
      EXPECT_EQ(std::filesystem::file_size(e.path()), text.size());
    }
  }
  EXPECT_EQ(kept, 1);
  // The new file is written from the record, so none of the padding is carried over.
  EXPECT_LT(std::filesystem::file_size(path), std::size_t{1} << 20);
}

}  // namespace
}  // namespace kelmora::settings
