#pragma once

// Shared pieces of the persistence tests: captured logs, small layouts and a direct
// SQLite connection for looking at what was stored.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/records.hpp"
#include "kelmora_persistence/session_store.hpp"

namespace kelmora_persistence::testing {

// Collects every log record (info and above) while alive.
class LogCapture : public kelmora_common::testing::LogCapture {
 public:
  LogCapture() : kelmora_common::testing::LogCapture("info") {}
};

inline Uuid uuid_of(std::uint8_t seed) {
  Uuid u;
  for (std::size_t i = 0; i < u.bytes.size(); ++i) u.bytes[i] = static_cast<std::uint8_t>(seed + i);
  return u;
}

inline PaneLayout terminal(std::uint8_t seed, std::string cwd = "/work") {
  TerminalPaneLayout pane;
  pane.cwd = std::move(cwd);
  pane.uuid = uuid_of(seed);
  return PaneLayout{std::move(pane)};
}

inline PaneLayout split(PaneLayout a, PaneLayout b, float size,
                        SplitDirection d = SplitDirection::Vertical) {
  return PaneLayout{SplitLayout(std::move(a), std::move(b), size, d)};
}

inline TabLayout tab(std::uint64_t id, PaneLayout root, std::string title = "tab") {
  TabLayout t;
  t.title = std::move(title);
  t.logical_id = id;
  t.root = std::move(root);
  return t;
}

// One tab with a single pane, one split into two panes.
inline SessionLayout two_tab_layout() {
  SessionLayout layout;
  layout.tabs.push_back(tab(1, terminal(10), "one"));
  layout.tabs.push_back(tab(2, split(terminal(20, "/a"), terminal(30, "/b"), 240.5f), "two"));
  layout.active_tab_id = 2;
  layout.left_panel_open = true;
  layout.left_panel_width = 280.0f;
  layout.active_pane_uuid = uuid_of(30);
  return layout;
}

inline PersistedBlock block(std::string command, int lines = 1) {
  PersistedBlock b;
  b.command = std::move(command);
  b.cwd = "/work";
  for (int i = 0; i < lines; ++i) {
    b.output.push_back(PersistedColoredLine{{PersistedTextSpan{"line " + std::to_string(i), {}}}});
  }
  b.exit_code = 0;
  b.created_at_unix_ms = 1000;
  return b;
}

// A connection of the test's own, without the program's pragmas.
inline SQLite::Database raw(const std::filesystem::path& path) {
  return SQLite::Database(path.string(), SQLite::OPEN_READWRITE);
}

inline std::int64_t count_rows(const std::filesystem::path& path, const std::string& sql) {
  auto db = raw(path);
  return db.execAndGet(sql).getInt64();
}

// The first column of the first row as text ("NULL" for NULL).
inline std::string text_of(const std::filesystem::path& path, const std::string& sql) {
  auto db = raw(path);
  SQLite::Statement st(db, sql);
  if (!st.executeStep()) return "<no row>";
  return st.getColumn(0).isNull() ? "NULL" : st.getColumn(0).getString();
}

// Runs the sqlite3 command-line program on `path` and returns its standard output.
inline std::string sqlite3_cli(const std::filesystem::path& path, const std::string& command) {
  kelmora_common::SpawnOptions options;
  options.argv = {"sqlite3", path.string(), command};
  auto out = kelmora_common::run_process(options, {}, std::chrono::seconds(30));
  if (!out || !out->status.success()) return "<sqlite3 failed>";
  return out->out;
}

// A fresh database file in a temporary home, opened by the program's own open_db.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = home_.root() / "kelmora.sqlite";
    auto opened = open_db(path_);
    ASSERT_TRUE(opened) << opened.error().message();
    db_.emplace(std::move(*opened));
  }

  void apply(const WriteRequest& request) {
    auto r = apply_write_request(*db_, request);
    ASSERT_TRUE(r) << request_name(request) << ": " << r.error().message();
  }
  std::int64_t rows(const std::string& sql) { return count_rows(path_, sql); }
  std::string text(const std::string& sql) { return text_of(path_, sql); }
  // The stored session, which the test expects to exist.
  RestoredSession restore() {
    auto s = load_session(*db_);
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : RestoredSession{};
  }

  kelmora_common::testing::TempHome home_;
  std::filesystem::path path_;
  std::optional<Database> db_;
};

}  // namespace kelmora_persistence::testing
