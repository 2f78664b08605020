/*
 * Turns write requests into SQL on the session database and reads the stored session back. Saving
 * a layout replaces the earlier one in a single transaction, with each pane tree flattened into
 * rows that point to their parent. Blocks, agent blocks and commands are stored one request at a
 * time, and a pane's surplus is trimmed right after a save. Loading rebuilds the trees from their
 * root rows and files blocks under their pane's uuid; a database failure ends the load, while an
 * unreadable row costs only the tab or block it belongs to.
 */
#include "kelmora_persistence/session_store.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include <fmt/chrono.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include "kelmora_common/log.hpp"
#include "sql.hpp"
#include "statements.hpp"
#include "store_internal.hpp"
#include "text.hpp"

namespace kelmora_persistence {

using kelmora_common::log_warn;

using detail::Row;
using detail::sql_blob;
using detail::sql_flag;
using detail::sql_opt;
using detail::sql_real;
using detail::SqlNull;
using detail::SqlValue;
namespace sql = detail::sql;

namespace {

constexpr std::string_view kSessionStoreLog = "kelmora_persistence";
// This limit counts single command blocks, the next one whole conversations, however many agent
// blocks each of them holds.
constexpr std::size_t kKeptBlocksPerPane = 100;
constexpr std::size_t kKeptConversationsPerPane = 20;
// Used by read_pane_node when the row of a split's first child holds no size.
constexpr float kDefaultSplitSize = 350.0f;
constexpr int kMaxPaneTreeDepth = 256;

// Logical tab ids are unsigned 64-bit; SQLite integers are signed 64-bit. The bits are
// kept as they are, so every id round-trips.
std::int64_t id_to_column(std::uint64_t id) {
  return static_cast<std::int64_t>(id);
}
// Undoes id_to_column: 18446744073709551615 is stored as -1 and comes back as the same id.
std::uint64_t id_from_column(std::int64_t value) {
  return static_cast<std::uint64_t>(value);
}

std::string path_text(const std::filesystem::path& path) {
  return detail::lossy_utf8(path.native());
}

// status_from_text and load_blocks compare with these same words. If one were spelled differently
// here, rows already stored with the old word would no longer be recognised.
std::string_view status_text(BlockStatus status) {
  switch (status) {
    case BlockStatus::Running:
      return "running";
    case BlockStatus::Error:
      return "error";
    case BlockStatus::Success:
      break;
  }
  return "success";
}

// A status this build does not know reads as a finished block: the block is kept.
BlockStatus status_from_text(std::string_view text) {
  if (text == "running") return BlockStatus::Running;
  if (text == "error") return BlockStatus::Error;
  return BlockStatus::Success;
}

std::string rfc3339_now() {
  auto now = std::chrono::system_clock::now();
  // Cutting at the whole second with floor leaves a remainder of 0 to 999999 microseconds, and the
  // padding keeps it at six digits: 42 microseconds print as .000042. gmtime gives UTC, hence the
  // fixed +00:00.
  auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds).count();
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}+00:00",
                     fmt::gmtime(std::chrono::system_clock::to_time_t(seconds)), micros);
}

// SQLite keeps this id per connection and the next insert replaces it, so the call has to follow
// directly on the insert whose id is wanted, on the same db.
Result<std::int64_t> last_insert_rowid(Database& db) {
  auto id = detail::query_first<std::int64_t>(db, sql::kSelectLastInsertRowid, {},
                                              [](Row& row) { return row.i64(0); });
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::unexpected(Error(std::string(detail::kRecordNotFound)));
  return **id;
}

// Lets a statement end a method that returns no value: an error passes through, and the number
// that execute gives is dropped.
Result<void> done(Result<int> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// --- Layout ---------------------------------------------------------------------------

Result<void> insert_pane_tree(Database& db, std::int64_t tab_id, const PaneLayout& node,
                              std::optional<std::int64_t> parent_id,
                              std::optional<float> flex_size) {
  // A node is stored before its children, because their rows need its id as parent_id. A leaf
  // takes two rows: one in pane_nodes and one in terminal_panes that is keyed by the first one's
  // id.
  if (const auto* pane = std::get_if<TerminalPaneLayout>(&node.node)) {
    if (auto r = detail::execute(
            db, sql::kInsertPaneNode,
            {tab_id, sql_opt(parent_id), std::int64_t{1}, SqlNull{}, sql_opt(flex_size)});
        !r) {
      return std::unexpected(r.error());
    }
    auto node_id = last_insert_rowid(db);
    if (!node_id) return std::unexpected(node_id.error());
    // Held in a local because the string_view bound below only points at the text, which has to
    // live until execute returns.
    std::string cwd = path_text(pane->cwd);
    return done(detail::execute(
        db, sql::kInsertTerminalPane,
        {*node_id, sql_blob(pane->uuid), std::string_view(cwd), sql_opt(pane->shell_title),
         sql_flag(pane->is_active), sql_real(pane->clear_gap_height_px),
         sql_opt(pane->clear_gap_before_block_id), sql_flag(pane->clear_gap_after_all)}));
  }
  const auto& split = std::get<SplitLayout>(node.node);
  // read_pane_node accepts a split only with exactly two children, so one that lacks a child is
  // refused here, and save_layout then rolls back the whole layout.
  if (!split.first || !split.second) return std::unexpected(Error("split without two children"));
  std::string_view direction =
      split.direction == SplitDirection::Vertical ? "vertical" : "horizontal";
  if (auto r = detail::execute(
          db, sql::kInsertPaneNode,
          {tab_id, sql_opt(parent_id), std::int64_t{0}, direction, sql_opt(flex_size)});
      !r) {
    return std::unexpected(r.error());
  }
  // Taken before the recursion, since the inserts for the children change the last row id.
  auto node_id = last_insert_rowid(db);
  if (!node_id) return std::unexpected(node_id.error());
  // The size of a split is kept on the row of its first child, and the second child's stays null:
  // a split of size 200 gives children with flex_size 200 and null. The split's own row carries
  // what its parent passed down, which is null for the root of a tab.
  if (auto r = insert_pane_tree(db, tab_id, *split.first, *node_id, split.size); !r) return r;
  return insert_pane_tree(db, tab_id, *split.second, *node_id, std::nullopt);
}

// Runs inside the transaction that save_layout opens and ends it itself with the COMMIT on
// success; every early return leaves it to the caller to roll back. All tabs and nodes are deleted
// and inserted anew, so their row ids change with each save, and only logical tab ids and pane
// uuids identify them from one save to the next.
Result<void> write_layout(Database& db, const SessionLayout& layout) {
  if (auto r = detail::execute(db, sql::kDeleteAllPaneNodes, {}); !r) return done(r);
  if (auto r = detail::execute(db, sql::kDeleteAllTabs, {}); !r) return done(r);
  for (std::size_t i = 0; i < layout.tabs.size(); ++i) {
    const TabLayout& tab = layout.tabs[i];
    // The position in the list becomes sort_index. The table demands unique logical ids, so a
    // layout that has one twice fails at the second insert, and the layout stored before stays.
    if (auto r = detail::execute(
            db, sql::kInsertTab,
            {id_to_column(tab.logical_id), static_cast<std::int64_t>(i),
             std::string_view(tab.title), sql_opt(tab.custom_label), sql_opt(tab.color)});
        !r) {
      return done(r);
    }
    auto tab_id = detail::query_first<std::int64_t>(db, sql::kSelectTabIdByLogicalId,
                                                    {id_to_column(tab.logical_id), std::int64_t{1}},
                                                    [](Row& row) { return row.i64(0); });
    if (!tab_id) return std::unexpected(tab_id.error());
    if (!*tab_id) return std::unexpected(Error(std::string(detail::kRecordNotFound)));
    if (auto r = insert_pane_tree(db, **tab_id, tab.root, std::nullopt, std::nullopt); !r) {
      return r;
    }
  }
  std::string now = rfc3339_now();
  // The app row has the fixed id 1 and was created by the first migration. Updating it in the same
  // transaction keeps the active tab and pane in step with the tabs they refer to.
  if (auto r =
          detail::execute(db, sql::kUpdateAppState,
                          {id_to_column(layout.active_tab_id), sql_opt(layout.active_pane_uuid),
                           sql_flag(layout.left_panel_open), sql_opt(layout.left_panel_width),
                           sql_flag(layout.right_panel_open), sql_opt(layout.right_panel_width),
                           std::string_view(now), std::int64_t{1}});
      !r) {
    return done(r);
  }
  // Up to this point other connections still see the old layout; from here on they see the new one
  // as a whole.
  return detail::execute_script(db.impl().db, "COMMIT");
}

// --- Blocks ---------------------------------------------------------------------------

Result<void> prune_pane_blocks(Database& db, const Uuid& pane) {
  // The ids are collected first and deleted once the select has ended. They arrive newest first,
  // so those after the hundredth are the oldest: with 103 stored blocks, the last three ids go
  // into surplus and their rows are deleted.
  std::vector<SqlValue> surplus;
  std::size_t seen = 0;
  auto r = detail::query(db, sql::kSelectPaneBlockIdsNewestFirst, {sql_blob(pane)}, [&](Row& row) {
    std::int64_t id = row.i64(0);
    if (++seen > kKeptBlocksPerPane) surplus.emplace_back(id);
  });
  if (!r) return r;
  if (surplus.empty()) return {};
  return done(detail::execute_text(db, sql::delete_blocks_by_id(surplus.size()), surplus));
}

Result<void> save_block(Database& db, const SaveBlock& request) {
  const PersistedBlock& block = request.block;
  // The encoded output and the path text are locals for the same reason as in insert_pane_tree:
  // the insert binds views of them.
  std::string output = serialize_block_output(block.output);
  std::string cwd = path_text(block.cwd);

  // Every save is a row of its own, even at a sort order already stored: a row is never
  // overwritten with another block's contents.
  auto written = detail::execute(
      db, sql::kInsertBlock,
      {sql_blob(request.pane_uuid), std::string_view(block.command), std::string_view(cwd),
       std::string_view(output), status_text(block.status), sql_opt(block.exit_code),
       sql_opt(block.started_at_unix_ms), sql_opt(block.duration_ms), sql_flag(block.expanded),
       sql_flag(block.bookmarked), request.sort_order, block.created_at_unix_ms});
  if (!written) return std::unexpected(written.error());
  return prune_pane_blocks(db, request.pane_uuid);
}

// --- Agent blocks ---------------------------------------------------------------------

Result<void> trim_pane_conversations(Database& db, const Uuid& pane) {
  std::vector<std::vector<std::uint8_t>> ids;
  auto r = detail::query(db, sql::kSelectPaneConversationIds, {sql_blob(pane)},
                         [&](Row& row) { ids.push_back(row.blob(0)); });
  if (!r) return std::unexpected(r.error().context("load conversation ids for trim"));

  // Each conversation ranks by the position of its newest block.
  std::map<std::vector<std::uint8_t>, std::size_t> last_position;
  // A later position overwrites an earlier one, so what remains is the last place at which each
  // conversation appears: for the ids A, B, A the map ends with A at 2 and B at 1, which makes B
  // the older one.
  for (std::size_t i = 0; i < ids.size(); ++i) last_position[ids[i]] = i;
  if (last_position.size() <= kKeptConversationsPerPane) return {};
  // The pairs point at the map's keys, which stay where they are while the pairs are sorted. No
  // two conversations share a position, so the order never depends on the pointers.
  std::vector<std::pair<std::size_t, const std::vector<std::uint8_t>*>> ranked;
  for (const auto& [id, position] : last_position) ranked.emplace_back(position, &id);
  std::sort(ranked.begin(), ranked.end());
  // With 23 conversations this is 3, and the three with the lowest positions lose all their blocks
  // in the pane. The return above has dealt with 20 or fewer, so the subtraction cannot wrap
  // around.
  std::size_t oldest = ranked.size() - kKeptConversationsPerPane;

  // The pane is bound first, then one id for each of the conversations that the statement is built
  // for, so the number of ids and the argument of delete_pane_conversations must agree.
  std::vector<SqlValue> binds{sql_blob(pane)};
  for (std::size_t i = 0; i < oldest; ++i) {
    binds.emplace_back(std::span<const std::uint8_t>(*ranked[i].second));
  }
  return done(detail::execute_text(db, sql::delete_pane_conversations(oldest), binds));
}

Result<void> save_agent_block(Database& db, const SaveAgentBlock& request) {
  const PersistedAgentBlock& block = request.block;
  // An agent block is identified by its pane and its sort order. Saving the same place again
  // updates the row found there, so repeated saves of one block do not pile up, in contrast to
  // save_block, where each save adds a row. The update is given the conversation and the contents
  // but no creation time; that is bound only for a new row.
  auto existing = detail::query_first<std::int64_t>(
      db, sql::kSelectAgentBlockIdAt,
      {sql_blob(request.pane_uuid), request.sort_order, std::int64_t{1}},
      [](Row& row) { return row.i64(0); });
  if (!existing) return std::unexpected(existing.error());
  Result<int> written;
  if (*existing) {
    written = detail::execute(
        db, sql::kUpdateAgentBlock,
        {sql_blob(block.conversation_id), std::string_view(block.kind_json), **existing});
  } else {
    written = detail::execute(
        db, sql::kInsertAgentBlock,
        {sql_blob(request.pane_uuid), sql_blob(block.conversation_id),
         std::string_view(block.kind_json), request.sort_order, block.created_at_unix_ms});
  }
  if (!written) return std::unexpected(written.error());
  return trim_pane_conversations(db, request.pane_uuid);
}

Result<void> save_command(Database& db, const SaveCommand& request) {
  // Trimming first makes a command typed with spaces around it the same history entry as the bare
  // one, since the column is unique. A command of whitespace alone counts as done and leaves no
  // entry.
  std::string_view command = detail::trim_unicode_whitespace(request.command);
  if (command.empty()) return {};
  auto r = detail::execute(
      db, sql::kUpsertCommandHistory,
      {command, request.at_unix_ms, std::int64_t{1}, request.at_unix_ms, std::int64_t{1}});
  if (!r) return std::unexpected(r.error().context("save command history"));
  return {};
}

// --- Restore --------------------------------------------------------------------------

// A pane tree that cannot be read: `malformed` when the stored rows make no tree (the
// tab is skipped), otherwise the database failed (the load fails).
struct TreeError {
  Error error;
  bool malformed;
};
using TreeResult = std::expected<PaneLayout, TreeError>;

TreeResult tree_db_error(const Error& e, std::string_view step) {
  return std::unexpected(TreeError{e.context(step), false});
}
TreeResult tree_malformed(Error e) {
  return std::unexpected(TreeError{std::move(e), true});
}

TreeResult read_pane_node(Database& db, std::int64_t node_id, int depth) {
  // The root is read at depth 0, so a tree of 257 levels still loads and a deeper one costs its
  // tab. The bound keeps stored data from exhausting the stack through this recursion.
  if (depth > kMaxPaneTreeDepth) return tree_malformed(Error("pane tree nested too deeply"));
  struct NodeRow {
    std::int64_t is_leaf;
    std::optional<std::string> direction;
  };
  auto node = detail::query_first<NodeRow>(db, sql::kSelectPaneNode, {node_id, std::int64_t{1}},
                                           [](Row& row) {
                                             return NodeRow{row.i64(0), row.opt_text(1)};
                                           });
  // A failed query and a missing row part ways here: the first ends the whole load, the second
  // only makes this tab malformed.
  if (!node) return tree_db_error(node.error(), "read pane node");
  if (!*node) return tree_malformed(Error("read pane node", detail::kRecordNotFound));

  if ((*node)->is_leaf != 0) {
    struct PaneRow {
      std::vector<std::uint8_t> uuid;
      TerminalPaneLayout pane;
    };
    auto pane = detail::query_first<PaneRow>(db, sql::kSelectTerminalPane,
                                             {node_id, std::int64_t{1}}, [](Row& row) {
                                               PaneRow out;
                                               out.uuid = row.blob(0);
                                               out.pane.cwd = row.text(1);
                                               out.pane.shell_title = row.opt_text(2);
                                               out.pane.is_active = row.i64(3) != 0;
                                               out.pane.clear_gap_height_px = row.f32(4);
                                               out.pane.clear_gap_before_block_id = row.opt_i64(5);
                                               out.pane.clear_gap_after_all = row.i64(6) != 0;
                                               return out;
                                             });
    if (!pane) return tree_db_error(pane.error(), "read terminal pane");
    if (!*pane) return tree_malformed(Error("read terminal pane", detail::kRecordNotFound));
    // The uuid is carried as raw bytes up to here because the row callback can return only a
    // PaneRow, not an error. A blob that is not 16 bytes long makes the tab malformed.
    auto uuid = Uuid::from_bytes((*pane)->uuid.data(), (*pane)->uuid.size());
    if (!uuid) return tree_malformed(uuid.error());
    (*pane)->pane.uuid = *uuid;
    return PaneLayout{std::move((*pane)->pane)};
  }

  std::vector<std::pair<std::int64_t, std::optional<float>>> children;
  auto r = detail::query(db, sql::kSelectSplitChildren, {node_id},
                         [&](Row& row) { children.emplace_back(row.i64(0), row.opt_f32(1)); });
  if (!r) return tree_db_error(r.error(), "read split children");
  // A node that is no leaf must have two children, no more and no fewer, because a SplitLayout has
  // one place for each.
  if (children.size() != 2) {
    return tree_malformed(
        Error(fmt::format("split node {} expected 2 children, got {}", node_id, children.size())));
  }
  // A failure below is returned at once with its malformed flag unchanged, so one unreadable pane
  // drops the whole tab and no half-filled split is built.
  auto first = read_pane_node(db, children[0].first, depth + 1);
  if (!first) return first;
  auto second = read_pane_node(db, children[1].first, depth + 1);
  if (!second) return second;
  // Only the stored word vertical gives a vertical split; other text and a null direction both
  // read as horizontal.
  SplitDirection direction = (*node)->direction == std::optional<std::string>("vertical")
                                 ? SplitDirection::Vertical
                                 : SplitDirection::Horizontal;
  // The size comes from the first child, where insert_pane_tree put it; the second child's is not
  // looked at.
  return PaneLayout{SplitLayout(std::move(*first), std::move(*second),
                                children[0].second.value_or(kDefaultSplitSize), direction)};
}

// The defaults are what a session gets when the app row is missing: both panels open, no widths
// and active tab 0, which read_session replaces if no restored tab has that id.
struct AppRow {
  std::int64_t active_tab_id = 0;
  std::optional<std::vector<std::uint8_t>> active_pane_uuid;
  bool left_panel_open = true;
  std::optional<float> left_panel_width;
  bool right_panel_open = true;
  std::optional<float> right_panel_width;
};

// Completes a tab whose other fields the caller has already read by adding its pane tree. An empty
// optional means that the tab was skipped with a warning; an error means that the database failed,
// and it ends the load.
Result<std::optional<TabLayout>> read_tab(Database& db, std::int64_t tab_row_id, TabLayout tab) {
  auto root = detail::query_first<std::int64_t>(db, sql::kSelectRootPaneNodeId,
                                                {tab_row_id, std::int64_t{1}},
                                                [](Row& row) { return row.i64(0); });
  if (!root)
    return std::unexpected(root.error().context("find root pane node").context("read pane tree"));
  if (!*root) {
    log_warn(kSessionStoreLog, "skipping stored tab {}: tab {} has no root pane node", tab_row_id,
             tab_row_id);
    return std::nullopt;
  }
  auto tree = read_pane_node(db, **root, 0);
  if (!tree) {
    if (!tree.error().malformed)
      return std::unexpected(tree.error().error.context("read pane tree"));
    log_warn(kSessionStoreLog, "skipping stored tab {}: read pane tree: {}", tab_row_id,
             tree.error().error.message());
    return std::nullopt;
  }
  tab.root = std::move(*tree);
  return tab;
}

// Rows are copied out while the query runs and are parsed after it has ended. Blocks are filed
// under their pane's uuid whether or not a restored tab contains that pane.
Result<void> load_blocks(Database& db, RestoredSession& session) {
  struct BlockRow {
    std::vector<std::uint8_t> pane;
    PersistedBlock block;
    std::string status;
    std::string output_json;
    std::int64_t sort_order = 0;
  };
  std::vector<BlockRow> rows;
  auto r = detail::query(db, sql::kSelectAllBlocks, {}, [&](Row& row) {
    BlockRow b;
    b.pane = row.blob(0);
    b.block.command = row.text(1);
    b.block.cwd = row.text(2);
    b.output_json = row.text(3);
    b.status = row.text(4);
    auto exit_code = row.opt_i64(5);
    if (exit_code) b.block.exit_code = static_cast<std::int32_t>(*exit_code);
    b.block.started_at_unix_ms = row.opt_i64(6);
    b.block.duration_ms = row.opt_i64(7);
    b.block.expanded = row.i64(8) != 0;
    b.block.bookmarked = row.i64(9) != 0;
    b.sort_order = row.i64(10);
    b.block.created_at_unix_ms = row.i64(11);
    rows.push_back(std::move(b));
  });
  if (!r) return std::unexpected(r.error().context("load blocks"));
  for (BlockRow& row : rows) {
    auto pane = Uuid::from_bytes(row.pane.data(), row.pane.size());
    // The blob has a length other than 16. Without a pane the block has nowhere to go, so this one
    // row is left out and the load continues.
    if (!pane) {
      log_warn(kSessionStoreLog, "skipping a stored block: {}", pane.error().message());
      continue;
    }
    // This test serves the warning alone; status_from_text settles on a finished block by itself.
    if (row.status != "running" && row.status != "success" && row.status != "error") {
      log_warn(kSessionStoreLog,
               "a stored block of pane {} has the unknown status \"{}\", restored as finished",
               pane->to_string(), row.status);
    }
    row.block.status = status_from_text(row.status);
    // Output that does not read leaves the block without lines, quietly: the rest of the
    // block is still worth having back. Of a longer output the last lines come back.
    if (auto output = parse_block_output(row.output_json)) {
      if (output->size() > kMaxStoredOutputLines) {
        output->erase(output->begin(), output->end() - kMaxStoredOutputLines);
      }
      row.block.output = std::move(*output);
    }
    session.blocks[*pane].push_back(std::move(row.block));
    // Rows come in ascending order, so the pane's last one is its newest.
    session.next_block_sort_order[*pane] = row.sort_order + 1;
  }
  return {};
}

Result<void> load_agent_blocks(Database& db, RestoredSession& session) {
  struct AgentRow {
    std::vector<std::uint8_t> pane;
    std::vector<std::uint8_t> conversation;
    std::string kind_json;
    std::int64_t sort_order = 0;
    std::int64_t created_at = 0;
  };
  std::vector<AgentRow> rows;
  auto r = detail::query(db, sql::kSelectAllAgentBlocks, {}, [&](Row& row) {
    AgentRow a;
    a.pane = row.blob(0);
    a.conversation = row.blob(1);
    a.kind_json = row.text(2);
    a.sort_order = row.i64(3);
    a.created_at = row.i64(4);
    rows.push_back(std::move(a));
  });
  if (!r) return std::unexpected(r.error().context("load agent blocks"));
  for (AgentRow& row : rows) {
    auto pane = Uuid::from_bytes(row.pane.data(), row.pane.size());
    auto conversation = Uuid::from_bytes(row.conversation.data(), row.conversation.size());
    // Both ids must parse, as a block without a conversation could not take part in the choice of
    // the latest one below. The warning names the pane's error first if both are bad.
    if (!pane || !conversation) {
      log_warn(kSessionStoreLog, "skipping a stored agent block: {}",
               (!pane ? pane.error() : conversation.error()).message());
      continue;
    }
    session.agent_blocks[*pane].push_back(
        ConversationBlock{std::move(row.kind_json), *conversation, row.created_at, row.sort_order});
  }
  // Each pane comes back with its latest conversation: that of its last block.
  for (auto& [pane, blocks] : session.agent_blocks) {
    // A copy, because erase_if moves and removes the very elements a reference would point at.
    // back() is valid since an entry exists only once a block was pushed to it. With blocks of the
    // conversations A, B, A, both blocks of A stay and B's is dropped from the result, while its
    // row remains stored.
    Uuid latest = blocks.back().conversation_id;
    std::erase_if(blocks, [&](const ConversationBlock& b) { return b.conversation_id != latest; });
  }
  return {};
}

}  // namespace

namespace detail {

Result<void> save_layout(Database& db, const SessionLayout& layout) {
  // If BEGIN fails, no transaction was started here and there is nothing to undo.
  if (auto r = execute_script(db.impl().db, "BEGIN"); !r) return r;
  auto written = write_layout(db, layout);
  // write_layout has already committed at this point.
  if (written) return {};
  // The write's error is the cause to report. SQLite ends the transaction by itself on some
  // (a full disk among them), and a rollback after that fails only with "no transaction is
  // active"; a connection left in a transaction is replaced by the writer after any failure.
  if (!sqlite3_get_autocommit(db.impl().db.getHandle())) {
    (void)execute_script(db.impl().db, "ROLLBACK");
  }
  return written;
}

}  // namespace detail

// Carries out one request on the caller's connection. Layouts bring their own transaction, so this
// must not be called inside an open one: SQLite refuses a BEGIN within a transaction.
Result<void> apply_write_request(Database& db, const WriteRequest& request) {
  return std::visit(
      [&](const auto& r) -> Result<void> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, SaveLayout>) {
          return detail::save_layout(db, r.layout);
        } else if constexpr (std::is_same_v<R, SaveBlock>) {
          return save_block(db, r);
        } else if constexpr (std::is_same_v<R, SaveAgentBlock>) {
          return save_agent_block(db, r);
        } else if constexpr (std::is_same_v<R, SaveCommand>) {
          return save_command(db, r);
        } else if constexpr (std::is_same_v<R, ClearPaneBlocks>) {
          return done(detail::execute(db, sql::kDeletePaneBlocks, {sql_blob(r.pane_uuid)}));
        } else if constexpr (std::is_same_v<R, ClearPaneAgentBlocks>) {
          return done(detail::execute(db, sql::kDeletePaneAgentBlocks, {sql_blob(r.pane_uuid)}));
        } else if constexpr (std::is_same_v<R, SaveClearGap>) {
          // The gap lives in the pane's own row, so it changes without the layout being rewritten.
          // The next SaveLayout replaces that row, with the gap its own pane record holds.
          return done(detail::execute(db, sql::kUpdatePaneClearGap,
                                      {sql_real(r.height_px), sql_opt(r.before_block_id),
                                       sql_flag(r.after_all), sql_blob(r.pane_uuid)}));
        } else if constexpr (std::is_same_v<R, ClearAllBlocks>) {
          return done(detail::execute(db, sql::kDeleteAllBlocks, {}));
        } else {
          // Flush and Shutdown arrive here, as they have nothing to store. A new request type
          // needs a branch above; without one it would end up here and report success with nothing
          // written.
          return {};
        }
      },
      request);
}

namespace {

// Must run inside the read transaction of load_session, since it gathers one session from many
// queries.
Result<std::optional<RestoredSession>> read_session(Database& db) {
  auto count = detail::query_first<std::int64_t>(db, sql::kSelectTabCount, {},
                                                 [](Row& row) { return row.i64(0); });
  // A failing count is a failing database, not an empty one: reporting it keeps a
  // damaged file from being taken for a fresh start and overwritten.
  if (!count) return std::unexpected(count.error().context("count tabs"));
  // Without tabs there is no session, even if blocks are stored. initialize takes the empty
  // optional as the sign to try the import of an older session file.
  if (!*count || **count == 0) return std::nullopt;

  auto app = detail::query_first<AppRow>(db, sql::kSelectAppState, {std::int64_t{1}}, [](Row& row) {
    return AppRow{row.i64(0),     row.opt_blob(1), row.i64(2) != 0,
                  row.opt_f32(3), row.i64(4) != 0, row.opt_f32(5)};
  });
  if (!app) return std::unexpected(app.error().context("read app"));
  if (!*app)
    log_warn(kSessionStoreLog, "the stored app state is missing; restoring with default panels");
  AppRow state = app->value_or(AppRow{});

  struct TabRow {
    std::int64_t id;
    TabLayout tab;
  };
  // The tabs are collected before read_tab runs its own queries for each of them.
  std::vector<TabRow> tab_rows;
  auto tabs = detail::query(db, sql::kSelectTabs, {}, [&](Row& row) {
    TabRow t;
    t.id = row.i64(0);
    t.tab.logical_id = id_from_column(row.i64(1));
    row.i64(2);
    t.tab.title = row.text(3);
    t.tab.custom_label = row.opt_text(4);
    t.tab.color = row.opt_text(5);
    tab_rows.push_back(std::move(t));
  });
  if (!tabs) return std::unexpected(tabs.error().context("load tabs"));

  RestoredSession session;
  for (TabRow& row : tab_rows) {
    auto tab = read_tab(db, row.id, std::move(row.tab));
    if (!tab) return std::unexpected(tab.error());
    // A skipped tab leaves no gap: the others move up and keep their order.
    if (*tab) session.layout.tabs.push_back(std::move(**tab));
  }
  if (auto r = load_blocks(db, session); !r) return std::unexpected(r.error());
  if (auto r = load_agent_blocks(db, session); !r) return std::unexpected(r.error());
  // Tabs were stored, but none could be read. That counts as no session too, and the blocks
  // gathered above are dropped from the result but not from the database.
  if (session.layout.tabs.empty()) return std::nullopt;

  std::uint64_t active = id_from_column(state.active_tab_id);
  // The tab stored as active may have been skipped. If tabs 4 and 7 come back and 9 was active, 4
  // becomes the active one; front() is valid because an empty list has already returned.
  bool active_exists = std::any_of(session.layout.tabs.begin(), session.layout.tabs.end(),
                                   [&](const TabLayout& t) { return t.logical_id == active; });
  session.layout.active_tab_id = active_exists ? active : session.layout.tabs.front().logical_id;
  if (state.active_pane_uuid) {
    auto uuid = Uuid::from_bytes(state.active_pane_uuid->data(), state.active_pane_uuid->size());
    // Only the length of the blob is checked, so the uuid may name a pane whose tab was skipped. A
    // bad length leaves the active pane unset.
    if (uuid) {
      session.layout.active_pane_uuid = *uuid;
    } else {
      log_warn(kSessionStoreLog, "ignoring the stored active pane: {}", uuid.error().message());
    }
  }
  session.layout.left_panel_open = state.left_panel_open;
  session.layout.left_panel_width = state.left_panel_width;
  session.layout.right_panel_open = state.right_panel_open;
  session.layout.right_panel_width = state.right_panel_width;
  return session;
}

}  // namespace

Result<std::optional<RestoredSession>> load_session(Database& db) {
  // One read transaction: the session is read by many statements, and a writer saving the
  // layout between two of them would leave a tab whose panes are already gone.
  if (auto r = detail::execute_script(db.impl().db, "BEGIN"); !r) {
    return std::unexpected(r.error().context("begin reading the session"));
  }
  // The result is held until the transaction has ended, because it has to end on failure as well:
  // the next BEGIN on this connection would otherwise be refused. initialize relies on that when
  // it loads twice from one connection.
  auto session = read_session(db);
  if (auto r = detail::execute_script(db.impl().db, session ? "COMMIT" : "ROLLBACK"); !r) {
    return std::unexpected(r.error().context("end reading the session"));
  }
  return session;
}

// The count goes to the statement as it is, while load_conversation_summaries applies its count
// itself. No stored commands give an empty list, not an error.
Result<std::vector<RecentCommand>> load_recent_commands(Database& db, std::int64_t count) {
  std::vector<RecentCommand> out;
  auto r = detail::query(db, sql::kSelectRecentCommands, {count}, [&](Row& row) {
    out.push_back(RecentCommand{row.text(0), row.i64(1)});
  });
  if (!r) return std::unexpected(r.error().context("load recent commands"));
  return out;
}

Result<std::vector<ConversationBlock>> load_conversation(Database& db, const Uuid& pane_uuid,
                                                         const Uuid& conversation_id) {
  std::vector<ConversationBlock> out;
  auto r = detail::query(
      db, sql::kSelectConversationBlocks, {sql_blob(pane_uuid), sql_blob(conversation_id)},
      [&](Row& row) {
        // The conversation id is the one asked for, so the statement does not return it. An
        // unknown pane or conversation gives an empty list.
        out.push_back(ConversationBlock{row.text(0), conversation_id, row.i64(1), row.i64(2)});
      });
  if (!r) return std::unexpected(r.error().context("load conversation"));
  return out;
}

Result<std::optional<std::int64_t>> max_block_sort_order(Database& db, const Uuid& pane_uuid) {
  // The value can be missing in two ways: no row at all, or a row that holds null, which is what
  // SQL's MAX yields over no rows. The last line folds both into one empty optional, so callers
  // need to tell only an error from a pane without blocks.
  auto max = detail::query_first<std::optional<std::int64_t>>(
      db, sql::kSelectMaxAgentSortOrder, {sql_blob(pane_uuid), std::int64_t{1}},
      [](Row& row) { return row.opt_i64(0); });
  if (!max) return std::unexpected(max.error().context("max sort_order for pane"));
  return max->value_or(std::nullopt);
}

Result<std::vector<ConversationSummary>> load_conversation_summaries(Database& db,
                                                                     const Uuid& pane_uuid,
                                                                     std::int64_t count) {
  struct AgentRow {
    std::vector<std::uint8_t> conversation;
    std::string kind_json;
    std::int64_t created_at;
  };
  std::vector<AgentRow> rows;
  auto r = detail::query(db, sql::kSelectPaneAgentBlocks, {sql_blob(pane_uuid)}, [&](Row& row) {
    rows.push_back(AgentRow{row.blob(0), row.text(1), row.i64(2)});
  });
  if (!r) return std::unexpected(r.error().context("load agent blocks for conversation summaries"));

  std::vector<ConversationSummary> summaries;
  // Holds positions in summaries and not pointers, because push_back may move the elements. The
  // positions are right only until the sort below.
  std::map<Uuid, std::size_t> index_of;
  for (AgentRow& row : rows) {
    auto id = Uuid::from_bytes(row.conversation.data(), row.conversation.size());
    if (!id) {
      log_warn(kSessionStoreLog, "skipping a stored agent block of pane {}: {}",
               pane_uuid.to_string(), id.error().message());
      continue;
    }
    auto [it, fresh] = index_of.try_emplace(*id, summaries.size());
    // The first block of a conversation supplies its kind_json and both times; later ones change
    // only the last time and the count. Blocks of A at 10, B at 20 and A at 30 give A the times 10
    // and 30 with count 2, and B 20 and 20 with count 1. The last time is that of the last row,
    // not the largest, so the order of the rows matters.
    if (fresh) {
      summaries.push_back(
          ConversationSummary{std::move(row.kind_json), *id, row.created_at, row.created_at, 1});
    } else {
      ConversationSummary& s = summaries[it->second];
      s.last_created_at_unix_ms = row.created_at;
      ++s.block_count;
    }
  }
  // The latest conversation comes first, so A precedes B in the example above. The sort is stable:
  // conversations with equal times stay in the order in which their first blocks were read.
  std::stable_sort(summaries.begin(), summaries.end(), [](const auto& a, const auto& b) {
    return a.last_created_at_unix_ms > b.last_created_at_unix_ms;
  });
  // A count of zero or less gives an empty list. Converted directly, -1 would become the largest
  // size_t and keep everything. The cut follows the sort, so the oldest conversations are the ones
  // that go.
  std::size_t keep = count <= 0 ? 0 : static_cast<std::size_t>(count);
  if (summaries.size() > keep) summaries.resize(keep);
  return summaries;
}

}  // namespace kelmora_persistence
