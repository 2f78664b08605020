/*
 * Tests how the session database file is created, upgraded, reopened and refused. Older files are
 * made by running just the first few migrations or by loading an SQL fixture; open_db() then has
 * to bring them up to the full six. Results are read over separate connections or the sqlite3
 * command line, so the checks see what really reached the file. The remaining tests cover error
 * messages, foreign keys and telling a corrupt file from one that cannot be opened.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "schema.hpp"
#include "sql.hpp"
#include "test_support.hpp"

namespace kelmora_persistence {
namespace {

using kelmora_common::testing::TempHome;
using namespace testing;

// The mask removes the file type bits, so a directory compares equal to plain 0700. The struct
// starts zeroed: if stat fails the result is 0, which matches none of the expected modes.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Every table's columns with declared type, not-null flag, default and key, and every
// index with its columns: what two databases must share to be the same schema.
std::string describe_schema(const std::filesystem::path& path) {
  auto db = raw(path);
  std::string out;
  // Sorting by name makes the order of creation irrelevant. SQLite's own objects, such as the
  // automatic index behind a UNIQUE column, are left out, and so is the table that records the
  // migrations.
  SQLite::Statement tables(db,
                           "SELECT name, type FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                           "AND name != '__kelmora_schema_migrations' ORDER BY name");
  while (tables.executeStep()) {
    std::string name = tables.getColumn(0).getString();
    std::string type = tables.getColumn(1).getString();
    out += type + " " + name + ":";
    // table_info starts with the column's position, so a column added in a different place shows
    // up as a difference. index_xinfo is used because it reports the sort direction, which
    // index_info does not.
    SQLite::Statement info(db, type == "table" ? "PRAGMA table_info(" + name + ")"
                                               : "PRAGMA index_xinfo(" + name + ")");
    while (info.executeStep()) {
      out += " [";
      for (int i = 0; i < info.getColumnCount(); ++i) out += info.getColumn(i).getString() + "|";
      out += "]";
    }
    out += "\n";
  }
  return out;
}

// Runs only the first `count` migrations and closes the connection on return, leaving a file as an
// older version would have it. The count is part of the file name, so files for different counts
// can share one home.
std::filesystem::path database_with_migrations(const TempHome& home, std::size_t count) {
  auto path = home.root() / ("v" + std::to_string(count) + ".sqlite");
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  EXPECT_TRUE(detail::run_migrations(db, count));
  return path;
}

TEST(SessionDatabase, FreshFileIsCreatedPrivateMigratedAndInWalMode) {
  TempHome home;
  auto path = default_db_path();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, home.config() / "kelmora" / "kelmora.sqlite");
  // Checked before open_db() runs: default_db_path() has already created the directory by then.
  EXPECT_EQ(mode_of(path->parent_path()), 0700u);

  auto db = open_db(*path);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(mode_of(*path), 0600u);
  EXPECT_EQ(count_rows(*path, "SELECT COUNT(*) FROM __kelmora_schema_migrations"), 6);
  {
    auto conn = raw(*path);
    SQLite::Statement app(conn,
                          "SELECT id, active_tab_id, active_pane_uuid IS NULL, left_panel_open, "
                          "left_panel_width IS NULL, right_panel_open, right_panel_width IS NULL, "
                          "length(updated_at) FROM app");
    ASSERT_TRUE(app.executeStep());
    // The IS NULL expressions yield 1 when true, so one loop covers the row id, the two open
    // panels and the three unset values.
    for (int i : {0, 2, 3, 4, 5, 6}) EXPECT_EQ(app.getColumn(i).getInt(), 1) << i;
    EXPECT_EQ(app.getColumn(1).getInt(), 0);
    EXPECT_GT(app.getColumn(7).getInt(), 0);
    // The app table holds exactly one row.
    EXPECT_FALSE(app.executeStep());
  }
  // WAL mode is stored in the file itself, so a separate process sees it too.
  EXPECT_EQ(sqlite3_cli(*path, "PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(sqlite3_cli(*path, "PRAGMA integrity_check;"), "ok\n");
  std::string schema = sqlite3_cli(*path, ".schema");
  for (const char* expected :
       {"CREATE TABLE app", "CHECK (id = 1)", "CREATE TABLE tabs",
        "logical_id INTEGER NOT NULL UNIQUE", "CREATE TABLE pane_nodes",
        "CREATE TABLE terminal_panes", "CREATE TABLE blocks", "CREATE TABLE agent_blocks",
        "CREATE TABLE command_history", "last_used_at_unix_ms BIGINT NOT NULL",
        "idx_blocks_pane_uuid", "idx_blocks_sort", "idx_agent_blocks_pane_uuid",
        "idx_agent_blocks_sort",
        "idx_command_history_last_used ON command_history (last_used_at_unix_ms DESC)",
        "clear_gap_after_all INTEGER NOT NULL DEFAULT 0",
        "created_at_unix_ms INTEGER NOT NULL DEFAULT 0"}) {
    EXPECT_NE(schema.find(expected), std::string::npos) << expected;
  }
}

TEST(SessionDatabase, UpgradingFromEveryOlderVersionGivesTheFreshSchema) {
  TempHome home;
  const std::string fresh = describe_schema(database_with_migrations(home, 6));
  for (std::size_t applied = 0; applied < 6; ++applied) {
    auto path = database_with_migrations(home, applied);
    // With no migration applied there is no blocks table yet. From the first on, an old row is
    // added to show that upgrading keeps it.
    if (applied >= 1) {
      auto conn = raw(path);
      conn.exec(
          "INSERT INTO blocks (pane_uuid, command, cwd, output_json, status, sort_order) "
          "VALUES (x'00', 'old', '/', '[]', 'success', 1)");
    }
    auto db = open_db(path);
    ASSERT_TRUE(db) << applied << ": " << db.error().message();
    EXPECT_EQ(describe_schema(path), fresh) << "from " << applied << " migrations";
    EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM __kelmora_schema_migrations"), 6);
    if (applied >= 1) {
      // The old row was written without a creation time, so it must end up with the column's
      // default of 0.
      EXPECT_EQ(count_rows(path, "SELECT created_at_unix_ms FROM blocks WHERE command = 'old'"), 0);
    }
  }
}

TEST(SessionDatabase, FixtureFromAnOlderBuildGetsOnlyTheMissingMigrations) {
  TempHome home;
  auto path = home.root() / "old.sqlite";
  auto fixture = kelmora_common::testing::source_dir() / "kelmora_persistence" / "tests" /
                 "fixtures" / "four_migrations.sql";
  ASSERT_EQ(sqlite3_cli(path, ".read " + fixture.string()), "");
  {
    auto conn = raw(path);
    // Marks the four migrations the fixture already has. If one of them ran again its row would
    // lose the mark; four marked rows out of six mean that just two were added.
    conn.exec("UPDATE __kelmora_schema_migrations SET run_on = 'then'");
  }
  auto db = open_db(path);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(
      count_rows(path, "SELECT COUNT(*) FROM __kelmora_schema_migrations WHERE run_on = 'then'"),
      4);
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM __kelmora_schema_migrations"), 6);
  EXPECT_EQ(count_rows(path, "SELECT created_at_unix_ms FROM blocks"), 0);
  EXPECT_EQ(count_rows(path, "SELECT created_at_unix_ms FROM agent_blocks"), 0);

  // The old rows must also load through the normal path, with tab, pane and both kinds of block
  // still tied together by the pane's uuid.
  auto session = load_session(*db);
  ASSERT_TRUE(session && *session);
  ASSERT_EQ((*session)->layout.tabs.size(), 1u);
  EXPECT_EQ((*session)->layout.tabs[0].title, "old tab");
  EXPECT_EQ((*session)->layout.active_tab_id, 7u);
  Uuid pane = std::get<TerminalPaneLayout>((*session)->layout.tabs[0].root.node).uuid;
  ASSERT_EQ((*session)->blocks[pane].size(), 1u);
  EXPECT_EQ((*session)->blocks[pane][0].output[0].spans[0].text, "a.txt");
  EXPECT_EQ((*session)->agent_blocks[pane].size(), 1u);
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA integrity_check;"), "ok\n");
}

TEST(SessionDatabase, ReopeningAnUpToDateFileChangesNothing) {
  TempHome home;
  auto path = home.root() / "s.sqlite";
  // The returned connection is a temporary that closes at the end of the statement, so the second
  // call really reopens the file.
  ASSERT_TRUE(open_db(path));
  std::int64_t before =
      count_rows(path, "SELECT length(group_concat(run_on)) FROM __kelmora_schema_migrations");
  std::string updated = raw(path).execAndGet("SELECT updated_at FROM app").getString();
  ASSERT_TRUE(open_db(path));
  EXPECT_EQ(
      count_rows(path, "SELECT length(group_concat(run_on)) FROM __kelmora_schema_migrations"),
      before);
  EXPECT_EQ(raw(path).execAndGet("SELECT updated_at FROM app").getString(), updated);
}

TEST(SessionDatabase, AFailedMigrationIsRolledBackAndRunsAgainAtTheNextOpen) {
  TempHome home;
  auto path = database_with_migrations(home, 5);
  // Five migrations are applied, so only the sixth is left to run, and this table takes the name
  // it wants to create.
  raw(path).exec("CREATE TABLE command_history (x INTEGER)");
  auto db = open_db(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "run sqlite migrations: table command_history already exists");
  // The failed step must not be recorded, or the next open would skip it and the real table would
  // never be made.
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM __kelmora_schema_migrations"), 5);
  raw(path).exec("DROP TABLE command_history");
  ASSERT_TRUE(open_db(path));
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM __kelmora_schema_migrations"), 6);
}

TEST(SessionDatabase, OpenFailuresNameTheStep) {
  TempHome home;
  auto folder = home.root() / "folder.sqlite";
  std::filesystem::create_directory(folder);
  auto db = open_db(folder);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(),
            "connect to sqlite at " + folder.string() + ": unable to open database file");

  // FF cannot occur in UTF-8. The path has to be refused before SQLite sees it, which is why no
  // file may exist afterwards.
  auto bad = home.root() / "bad\xFFname.sqlite";
  db = open_db(bad);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message().rfind("invalid database path ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(bad));
}

// SQLite enforces foreign keys per connection and leaves them off by default, so the delete goes
// through the connection from open_db(). Removing the split takes two of the three panes and
// leaves the other tab's single node and pane.
TEST(SessionDatabase, ForeignKeysCascadeOnProgramConnections) {
  TempHome home;
  auto path = home.root() / "s.sqlite";
  auto db = open_db(path);
  ASSERT_TRUE(db);
  ASSERT_TRUE(apply_write_request(*db, SaveLayout{two_tab_layout()}));
  ASSERT_EQ(count_rows(path, "SELECT COUNT(*) FROM terminal_panes"), 3);
  // Deleting the split root takes its children and their panes with it.
  ASSERT_TRUE(
      detail::execute(*db, "DELETE FROM pane_nodes WHERE split_direction = 'vertical'", {}));
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM pane_nodes"), 1);
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM terminal_panes"), 1);
}

TEST(SessionDatabase, CorruptionIsToldApartFromFilesThatCannotBeOpened) {
  TempHome home;
  auto good = home.root() / "good.sqlite";
  ASSERT_TRUE(open_db(good));
  auto garbage = home.root() / "garbage.sqlite";
  // The temporary stream flushes and closes at the end of the statement, before the file is
  // examined. Its content has no SQLite header, so the file can be opened but not read as a
  // database.
  std::ofstream(garbage) << std::string(8192, 'x');
  auto folder = home.root() / "folder.sqlite";
  std::filesystem::create_directory(folder);

  EXPECT_FALSE(database_is_corrupt(good));
  EXPECT_TRUE(database_is_corrupt(garbage));
  // A directory and a missing file fail at opening, which says nothing about damaged content, so
  // neither may count as corrupt.
  EXPECT_FALSE(database_is_corrupt(folder));
  EXPECT_FALSE(database_is_corrupt(home.root() / "missing.sqlite"));
}

}  // namespace
}  // namespace kelmora_persistence
