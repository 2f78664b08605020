/*
 * Tests the import of the old session.json into the database. Valid files are imported and then
 * checked twice, as raw column values and as the layout that a restore gives back. Invalid files
 * are imported over a layout saved beforehand, which must come back unchanged, whether the failure
 * lies in parsing or in the save that follows.
 */
#include <gtest/gtest.h>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "test_support.hpp"

namespace kelmora_persistence {
namespace {

using namespace testing;

class LegacyImportTest : public DatabaseTest {
 protected:
  SessionLayout imported() { return restore().layout; }
};

// Unknown keys are ignored at the levels tried here, and a colour that names nothing is stored as
// it stands.
TEST_F(LegacyImportTest, WritesTabsAndPaneTreesAsALayoutSave) {
  const char* file = R"({
    "tabs": [
      {"id": 3, "title": "api", "root_layout": {"Single": {"cwd": "/srv/api"}}, "extra": [1]},
      {"id": 4, "title": "web", "custom_label": "front", "color": "not-a-colour",
       "root_layout": {"Split": {"direction": "Vertical", "size": 0.3,
         "left_or_top": {"Single": {"cwd": "/a", "ignored": {"deep": true}}},
         "right_or_bottom": {"Single": {"cwd": "/b"}}}}}
    ],
    "active_tab_id": 4
  })";
  auto r = import_legacy_session(*db_, file);
  ASSERT_TRUE(r) << r.error().message();

  EXPECT_EQ(text("SELECT group_concat(logical_id || ':' || sort_index || ':' || title || ':' || "
                 "ifnull(custom_label, 'NULL') || ':' || ifnull(color, 'NULL'), ',') FROM "
                 "(SELECT * FROM tabs ORDER BY id)"),
            "3:0:api:NULL:NULL,4:1:web:front:not-a-colour");
  // A split's size is kept on its first child: the split row has a direction but no size, the left
  // leaf has the size and the right leaf has none.
  EXPECT_EQ(text("SELECT group_concat(is_leaf || ':' || ifnull(split_direction, '-') || ':' || "
                 "(flex_size IS NOT NULL), ',') FROM (SELECT * FROM pane_nodes ORDER "
                 "BY id)"),
            "1:-:0,0:vertical:0,1:-:1,1:-:0");
  // The size passes through a float on its way in, so the stored value is 0.3f widened to double,
  // not the double 0.3.
  auto conn = raw(path_);
  EXPECT_EQ(
      conn.execAndGet("SELECT flex_size FROM pane_nodes WHERE flex_size IS NOT NULL").getDouble(),
      static_cast<double>(0.3f));
  // The old format carries only the directory, so the rest takes neutral values. Read "-00.0-0" as
  // no shell title, not active, gap height 0.0, no block for the gap, and no gap after all.
  EXPECT_EQ(text("SELECT group_concat(cwd || ':' || length(uuid) || ':' || ifnull(shell_title, "
                 "'-') || is_active || clear_gap_height_px || ifnull(clear_gap_before_block_id, "
                 "'-') || clear_gap_after_all, ',') FROM (SELECT * FROM terminal_panes ORDER BY "
                 "pane_node_id)"),
            "/srv/api:16:-00.0-0,/a:16:-00.0-0,/b:16:-00.0-0");
  EXPECT_EQ(text("SELECT COUNT(DISTINCT uuid) FROM terminal_panes"), "3");
  // The import also sets the panel state: both panels end up closed and without a width, while a
  // fresh database has them open.
  EXPECT_EQ(text("SELECT active_tab_id || ':' || ifnull(active_pane_uuid, '-') || ':' || "
                 "left_panel_open || right_panel_open || ':' || ifnull(left_panel_width, '-') || "
                 "ifnull(right_panel_width, '-') FROM app"),
            "4:-:00:--");

  SessionLayout layout = imported();
  ASSERT_EQ(layout.tabs.size(), 2u);
  EXPECT_EQ(layout.active_tab_id, 4u);
  const auto& pane = std::get<TerminalPaneLayout>(layout.tabs[0].root.node);
  // The version of a uuid is the high half of its byte 6.
  EXPECT_EQ(pane.uuid.bytes[6] >> 4, 4) << "a version-4 uuid";
  EXPECT_EQ(pane.cwd, "/srv/api");
}

// Arrays stand for objects by position: a session is tabs then active id, a tab is id, title,
// label, colour and root, and a split is direction, left, right and size. A unit name may also be
// written as an object holding null.
TEST_F(LegacyImportTest, AcceptsTheListFormsAndWideIds) {
  const char* file = R"(
    [[[4294967301, "t", null, "blue",
       {"Split": [{"Horizontal": null}, {"Single": ["/x"]}, {"Single": {"cwd": "/y"}}, 1]}]],
     4294967301] )";
  auto r = import_legacy_session(*db_, file);
  ASSERT_TRUE(r) << r.error().message();
  SessionLayout layout = imported();
  ASSERT_EQ(layout.tabs.size(), 1u);
  // Ids keep their 64 bits instead of being cut to their low half.
  EXPECT_EQ(layout.tabs[0].logical_id, 4294967301u);
  EXPECT_EQ(layout.active_tab_id, 4294967301u);
  EXPECT_EQ(layout.tabs[0].color, "blue");
  const auto& split_node = std::get<SplitLayout>(layout.tabs[0].root.node);
  EXPECT_EQ(split_node.direction, SplitDirection::Horizontal);
  // A size may be written as an integer, whereas an id written as 1.0 is refused.
  EXPECT_EQ(split_node.size, 1.0f);
}

// The active id is stored although no tab has it.
TEST_F(LegacyImportTest, AnEmptyTabListStillSetsTheActiveTab) {
  ASSERT_TRUE(import_legacy_session(*db_, R"({"tabs": [], "active_tab_id": 9})"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM pane_nodes"), "0");
  EXPECT_EQ(text("SELECT active_tab_id FROM app"), "9");
}

TEST_F(LegacyImportTest, EveryInvalidFileFailsBeforeWritingAnything) {
  // Gives the failing imports something to destroy; the last check of the test compares against
  // it.
  ASSERT_TRUE(apply_write_request(*db_, SaveLayout{two_tab_layout()}));
  const std::string single = R"({"Single": {"cwd": "/x"}})";
  auto session = [&](const std::string& tab) {
    return R"({"tabs": [)" + tab + R"(], "active_tab_id": 1})";
  };
  auto with_root = [&](const std::string& root) {
    return session(R"({"id": 1, "title": "t", "root_layout": )" + root + "}");
  };
  // The ids must be plain integers that fit 64 bits: 18446744073709551616 is 2^64, one too many.
  // Names are case-sensitive, so "horizontal" fails, and a node must have exactly one kind.
  // session("") is valid by itself, so in the last two cases only the byte order mark or the
  // trailing text is at fault.
  const std::string cases[] = {
      "{",
      "",
      R"({"tabs": []})",
      R"({"tabs": [], "active_tab_id": 1, "active_tab_id": 2})",
      R"({"tabs": {}, "active_tab_id": 1})",
      R"({"tabs": [], "active_tab_id": -1})",
      R"({"tabs": [], "active_tab_id": 1.0})",
      R"({"tabs": [], "active_tab_id": 1e3})",
      R"({"tabs": [], "active_tab_id": 18446744073709551616})",
      R"({"tabs": [], "active_tab_id": "1"})",
      R"([[], 1, 2])",
      session(R"({"title": "t", "root_layout": )" + single + "}"),
      session(R"({"id": 1, "title": 5, "root_layout": )" + single + "}"),
      session(R"({"id": 1, "title": "t", "custom_label": 3, "root_layout": )" + single + "}"),
      session(R"([1, "t", null, )" + single + "]"),
      with_root(R"("Single")"),
      with_root(R"({"Single": {"cwd": "/x"}, "Split": {}})"),
      with_root(R"({"Leaf": {"cwd": "/x"}})"),
      with_root(R"({"Single": {}})"),
      with_root(R"({"Split": {"direction": "horizontal", "size": 0.5, "left_or_top": )" + single +
                R"(, "right_or_bottom": )" + single + "}}"),
      with_root(R"({"Split": {"direction": "Vertical", "size": "0.5", "left_or_top": )" + single +
                R"(, "right_or_bottom": )" + single + "}}"),
      with_root(R"({"Split": {"direction": {"Vertical": 1}, "size": 0.5, "left_or_top": )" +
                single + R"(, "right_or_bottom": )" + single + "}}"),
      with_root(R"({"Split": {"direction": "Vertical", "size": 0.5, "left_or_top": )" + single +
                "}}"),
      "\xEF\xBB\xBF" + session(""),
      session("") + " x",
  };
  for (const std::string& c : cases) {
    auto r = import_legacy_session(*db_, c);
    ASSERT_FALSE(r) << c;
    // The prefix shows that the file was turned down while parsing and not by a constraint in the
    // database.
    EXPECT_EQ(r.error().message().rfind("parse legacy session.json: ", 0), 0u)
        << c << " -> " << r.error().message();
  }
  EXPECT_EQ(imported(), two_tab_layout());
}

// This file parses, so the failure comes later: the second tab repeats the logical id of the
// first, which is already inserted by then. The message therefore lacks the parse prefix, and the
// rollback has to undo the first tab as well as bring back the old layout.
TEST_F(LegacyImportTest, AFailingSaveIsRolledBackWhole) {
  ASSERT_TRUE(apply_write_request(*db_, SaveLayout{two_tab_layout()}));
  const char* file = R"({"tabs": [
      {"id": 8, "title": "a", "root_layout": {"Single": {"cwd": "/a"}}},
      {"id": 8, "title": "b", "root_layout": {"Single": {"cwd": "/b"}}}], "active_tab_id": 8})";
  auto r = import_legacy_session(*db_, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "UNIQUE constraint failed: tabs.logical_id");
  EXPECT_EQ(imported(), two_tab_layout());
}

}  // namespace
}  // namespace kelmora_persistence
