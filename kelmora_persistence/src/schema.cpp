/*
 * Builds and upgrades the tables of the session database. Each migration is an SQL script with a
 * dated name, and run_migrations walks the list in order, skips the versions already recorded in
 * the migrations table and runs the others, recording each one together with its script. Later
 * scripts alter tables that earlier ones create, so the order of the list is part of the schema.
 */
#include "schema.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <array>
#include <set>

#include <fmt/core.h>

namespace kelmora_persistence::detail {
namespace {

// Deleting a tab takes its pane_nodes rows along, and those take their terminal_panes rows,
// wherever foreign keys are enforced on the connection. Neither index on blocks is unique, so two
// blocks of a pane may share a sort_order, which save_block relies on.
constexpr const char* kInitial = R"sql(
-- The single row of application state, the saved layout (tabs and their split-pane
-- trees with the terminal panes at the leaves) and the command blocks of every pane.
CREATE TABLE app (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    active_tab_id INTEGER NOT NULL DEFAULT 0,
    active_pane_uuid BLOB,
    left_panel_open INTEGER NOT NULL DEFAULT 1,
    left_panel_width REAL,
    right_panel_open INTEGER NOT NULL DEFAULT 1,
    right_panel_width REAL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT INTO app (id, active_tab_id) VALUES (1, 0);

CREATE TABLE tabs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    logical_id INTEGER NOT NULL UNIQUE,
    sort_index INTEGER NOT NULL,
    title TEXT NOT NULL,
    custom_label TEXT,
    color TEXT
);

CREATE TABLE pane_nodes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tab_id INTEGER NOT NULL REFERENCES tabs(id) ON DELETE CASCADE,
    parent_id INTEGER REFERENCES pane_nodes(id) ON DELETE CASCADE,
    is_leaf INTEGER NOT NULL,
    split_direction TEXT,
    flex_size REAL
);

CREATE TABLE terminal_panes (
    pane_node_id INTEGER PRIMARY KEY REFERENCES pane_nodes(id) ON DELETE CASCADE,
    uuid BLOB NOT NULL UNIQUE,
    cwd TEXT NOT NULL,
    shell_title TEXT,
    is_active INTEGER NOT NULL DEFAULT 0
);

-- Blocks refer to their pane by uuid only: replacing the layout never touches them.
CREATE TABLE blocks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    pane_uuid BLOB NOT NULL,
    command TEXT NOT NULL,
    cwd TEXT NOT NULL,
    output_json TEXT NOT NULL,
    status TEXT NOT NULL,
    exit_code INTEGER,
    started_at_unix_ms INTEGER,
    duration_ms INTEGER,
    expanded INTEGER NOT NULL DEFAULT 1,
    bookmarked INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL
);

CREATE INDEX idx_blocks_pane_uuid ON blocks (pane_uuid);
CREATE INDEX idx_blocks_sort ON blocks (pane_uuid, sort_order);
)sql";

// SQLite adds a NOT NULL column to an existing table only with a non-null default, hence the
// defaults here; the block id stays nullable, for a gap that stands before no block.
constexpr const char* kAddClearGap = R"sql(
-- The empty space a pane keeps after its screen was cleared.
ALTER TABLE terminal_panes ADD COLUMN clear_gap_height_px REAL NOT NULL DEFAULT 0.0;
ALTER TABLE terminal_panes ADD COLUMN clear_gap_before_block_id INTEGER;
ALTER TABLE terminal_panes ADD COLUMN clear_gap_after_all INTEGER NOT NULL DEFAULT 0;
)sql";

// The script holds only comments, so running it changes nothing, but its version is still recorded
// like that of the others.
constexpr const char* kTabSplitGroup = R"sql(
-- Kept so databases that recorded this version stay in step: the layout tables it once
-- introduced came with the initial migration.
)sql";

// Nothing here makes a pane's sort_order unique; save_agent_block keeps one row per place by
// looking for an existing one first.
constexpr const char* kAgentBlocks = R"sql(
-- Agent blocks of every pane, so conversations survive a restart.
CREATE TABLE agent_blocks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    pane_uuid BLOB NOT NULL,
    conversation_id BLOB NOT NULL,
    kind_json TEXT NOT NULL,
    sort_order INTEGER NOT NULL
);

CREATE INDEX idx_agent_blocks_pane_uuid ON agent_blocks (pane_uuid);
CREATE INDEX idx_agent_blocks_sort ON agent_blocks (pane_uuid, sort_order);
)sql";

constexpr const char* kBlockTimestamps = R"sql(
-- Rows stored before this migration read as created at 0.
ALTER TABLE blocks ADD COLUMN created_at_unix_ms INTEGER NOT NULL DEFAULT 0;
ALTER TABLE agent_blocks ADD COLUMN created_at_unix_ms INTEGER NOT NULL DEFAULT 0;
)sql";

// The UNIQUE on command is what lets the upsert in save_command meet the row of a command used
// before.
constexpr const char* kCommandHistory = R"sql(
-- One row per distinct command, shared by every pane.
CREATE TABLE command_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    command TEXT NOT NULL UNIQUE,
    last_used_at_unix_ms BIGINT NOT NULL,
    use_count INTEGER NOT NULL DEFAULT 1
);

CREATE INDEX idx_command_history_last_used ON command_history (last_used_at_unix_ms DESC);
)sql";

// New migrations go at the end. A recorded version is not run again, so a change to a script
// listed here does not reach databases that already ran it; such a change needs a migration of its
// own.
constexpr std::array<Migration, 6> kMigrations{{
    {"2026-06-10-000000_initial", kInitial},
    {"2026-06-11-000000_add_clear_gap", kAddClearGap},
    {"2026-06-14-000000_tab_split_group", kTabSplitGroup},
    {"2026-06-26-000000_agent_blocks", kAgentBlocks},
    {"2026-06-27-000000_block_timestamps", kBlockTimestamps},
    {"2026-07-21-000000_command_history", kCommandHistory},
}};

}  // namespace

std::span<const Migration> migrations() {
  return kMigrations;
}

std::string migration_version(std::string_view name) {
  std::string out;
  // Without an underscore, find gives npos and substr keeps the whole name. Two names with the
  // same part before the underscore would share a version, and the second would be skipped as
  // applied.
  for (char c : name.substr(0, name.find('_'))) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

kelmora_common::Result<void> run_migrations(SQLite::Database& db, std::size_t count) {
  try {
    db.exec(
        fmt::format("CREATE TABLE IF NOT EXISTS {} (version VARCHAR(50) PRIMARY KEY NOT NULL, "
                    "run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)",
                    kMigrationsTable));
    std::set<std::string> applied;
    {
      // The inner scope ends the select before the first migration starts, so no open read stands
      // in the way of the schema changes.
      SQLite::Statement select(db, fmt::format("SELECT version FROM {}", kMigrationsTable));
      while (select.executeStep()) applied.insert(select.getColumn(0).getString());
    }
    const std::string record = fmt::format("INSERT INTO {} (version) VALUES (?)", kMigrationsTable);
    std::size_t index = 0;
    for (const Migration& m : kMigrations) {
      // Positions are counted, not scripts run: with count 2 and the first migration already
      // recorded, only the second one runs.
      if (index++ >= count) break;
      std::string version = migration_version(m.name);
      if (applied.contains(version)) continue;
      // Rolled back by the transaction's destructor when the script or the record
      // fails, so an interrupted migration runs again at the next open.
      SQLite::Transaction transaction(db);
      db.exec(m.up);
      // Script and record share one transaction, so a version is recorded exactly when its changes
      // are stored. Otherwise a script could run twice and fail on a table that already exists.
      SQLite::Statement insert(db, record);
      insert.bind(1, version);
      insert.exec();
      transaction.commit();
    }
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(kelmora_common::Error(e.what()));
  }
}

}  // namespace kelmora_persistence::detail
