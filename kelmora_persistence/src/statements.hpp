#pragma once

// Every statement of the session database as its fixed text. Names and columns stand
// between backticks; columns in predicates and value expressions are qualified by
// their table; every value is a "?" placeholder, bound in placeholder order.

#include <cstddef>
#include <string>

namespace kelmora_persistence::detail::sql {

// Writes.
inline constexpr const char* kInsertTab =
    "INSERT INTO `tabs` (`logical_id`, `sort_index`, `title`, `custom_label`, `color`) VALUES "
    "(?, ?, ?, ?, ?)";
// Split and leaf nodes share the text; they differ in their binds.
inline constexpr const char* kInsertPaneNode =
    "INSERT INTO `pane_nodes` (`tab_id`, `parent_id`, `is_leaf`, `split_direction`, "
    "`flex_size`) VALUES (?, ?, ?, ?, ?)";
inline constexpr const char* kInsertTerminalPane =
    "INSERT INTO `terminal_panes` (`pane_node_id`, `uuid`, `cwd`, `shell_title`, `is_active`, "
    "`clear_gap_height_px`, `clear_gap_before_block_id`, `clear_gap_after_all`) VALUES (?, ?, "
    "?, ?, ?, ?, ?, ?)";
inline constexpr const char* kUpdateAppState =
    "UPDATE `app` SET `active_tab_id` = ?, `active_pane_uuid` = ?, `left_panel_open` = ?, "
    "`left_panel_width` = ?, `right_panel_open` = ?, `right_panel_width` = ?, `updated_at` = ? "
    "WHERE (`app`.`id` = ?)";
inline constexpr const char* kDeleteAllPaneNodes = "DELETE FROM `pane_nodes`";
inline constexpr const char* kDeleteAllTabs = "DELETE FROM `tabs`";
inline constexpr const char* kInsertBlock =
    "INSERT INTO `blocks` (`pane_uuid`, `command`, `cwd`, `output_json`, `status`, `exit_code`, "
    "`started_at_unix_ms`, `duration_ms`, `expanded`, `bookmarked`, `sort_order`, "
    "`created_at_unix_ms`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
inline constexpr const char* kDeletePaneBlocks =
    "DELETE FROM `blocks` WHERE (`blocks`.`pane_uuid` = ?)";
inline constexpr const char* kDeleteAllBlocks = "DELETE FROM `blocks`";
inline constexpr const char* kInsertAgentBlock =
    "INSERT INTO `agent_blocks` (`pane_uuid`, `conversation_id`, `kind_json`, `sort_order`, "
    "`created_at_unix_ms`) VALUES (?, ?, ?, ?, ?)";
inline constexpr const char* kUpdateAgentBlock =
    "UPDATE `agent_blocks` SET `conversation_id` = ?, `kind_json` = ? WHERE "
    "(`agent_blocks`.`id` = ?)";
inline constexpr const char* kDeletePaneAgentBlocks =
    "DELETE FROM `agent_blocks` WHERE (`agent_blocks`.`pane_uuid` = ?)";
inline constexpr const char* kUpsertCommandHistory =
    "INSERT INTO `command_history` (`command`, `last_used_at_unix_ms`, `use_count`) VALUES (?, "
    "?, ?) ON CONFLICT (`command`) DO UPDATE SET `last_used_at_unix_ms` = ?, `use_count` = "
    "(`command_history`.`use_count` + ?)";
inline constexpr const char* kUpdatePaneClearGap =
    "UPDATE `terminal_panes` SET `clear_gap_height_px` = ?, `clear_gap_before_block_id` = ?, "
    "`clear_gap_after_all` = ? WHERE (`terminal_panes`.`uuid` = ?)";

// "DELETE FROM `blocks` WHERE (`blocks`.`id` IN (?, ?, ?))" for three ids.
std::string delete_blocks_by_id(std::size_t count);
// "DELETE FROM `agent_blocks` WHERE ((`agent_blocks`.`pane_uuid` = ?) AND
// (`agent_blocks`.`conversation_id` IN (?, ?)))" for two conversations.
std::string delete_pane_conversations(std::size_t count);

// Reads.
inline constexpr const char* kSelectTabCount = "SELECT COUNT(*) FROM `tabs`";
inline constexpr const char* kSelectAppState =
    "SELECT `app`.`active_tab_id`, `app`.`active_pane_uuid`, `app`.`left_panel_open`, "
    "`app`.`left_panel_width`, `app`.`right_panel_open`, `app`.`right_panel_width` FROM `app` "
    "LIMIT ?";
inline constexpr const char* kSelectTabs =
    "SELECT `tabs`.`id`, `tabs`.`logical_id`, `tabs`.`sort_index`, `tabs`.`title`, "
    "`tabs`.`custom_label`, `tabs`.`color` FROM `tabs` ORDER BY `tabs`.`sort_index` ASC";
inline constexpr const char* kSelectRootPaneNodeId =
    "SELECT `pane_nodes`.`id` FROM `pane_nodes` WHERE ((`pane_nodes`.`tab_id` = ?) AND "
    "(`pane_nodes`.`parent_id` IS NULL)) LIMIT ?";
inline constexpr const char* kSelectPaneNode =
    "SELECT `pane_nodes`.`is_leaf`, `pane_nodes`.`split_direction`, `pane_nodes`.`flex_size` "
    "FROM `pane_nodes` WHERE (`pane_nodes`.`id` = ?) LIMIT ?";
inline constexpr const char* kSelectSplitChildren =
    "SELECT `pane_nodes`.`id`, `pane_nodes`.`flex_size` FROM `pane_nodes` WHERE "
    "(`pane_nodes`.`parent_id` = ?) ORDER BY `pane_nodes`.`id` ASC";
inline constexpr const char* kSelectTerminalPane =
    "SELECT `terminal_panes`.`uuid`, `terminal_panes`.`cwd`, `terminal_panes`.`shell_title`, "
    "`terminal_panes`.`is_active`, `terminal_panes`.`clear_gap_height_px`, "
    "`terminal_panes`.`clear_gap_before_block_id`, `terminal_panes`.`clear_gap_after_all` FROM "
    "`terminal_panes` WHERE (`terminal_panes`.`pane_node_id` = ?) LIMIT ?";
inline constexpr const char* kSelectAllBlocks =
    "SELECT `blocks`.`pane_uuid`, `blocks`.`command`, `blocks`.`cwd`, `blocks`.`output_json`, "
    "`blocks`.`status`, `blocks`.`exit_code`, `blocks`.`started_at_unix_ms`, "
    "`blocks`.`duration_ms`, `blocks`.`expanded`, `blocks`.`bookmarked`, `blocks`.`sort_order`, "
    "`blocks`.`created_at_unix_ms` FROM `blocks` ORDER BY `blocks`.`pane_uuid` ASC, "
    "`blocks`.`sort_order` ASC";
inline constexpr const char* kSelectAllAgentBlocks =
    "SELECT `agent_blocks`.`pane_uuid`, `agent_blocks`.`conversation_id`, "
    "`agent_blocks`.`kind_json`, `agent_blocks`.`sort_order`, `agent_blocks`.`created_at_unix_ms` "
    "FROM `agent_blocks` ORDER BY `agent_blocks`.`pane_uuid` ASC, `agent_blocks`.`sort_order` ASC";
inline constexpr const char* kSelectRecentCommands =
    "SELECT `command_history`.`command`, `command_history`.`last_used_at_unix_ms` FROM "
    "`command_history` ORDER BY `command_history`.`last_used_at_unix_ms` DESC LIMIT ?";
inline constexpr const char* kSelectConversationBlocks =
    "SELECT `agent_blocks`.`kind_json`, `agent_blocks`.`created_at_unix_ms`, "
    "`agent_blocks`.`sort_order` FROM `agent_blocks` WHERE ((`agent_blocks`.`pane_uuid` = ?) AND "
    "(`agent_blocks`.`conversation_id` = ?)) ORDER "
    "BY `agent_blocks`.`sort_order` ASC";
inline constexpr const char* kSelectMaxAgentSortOrder =
    "SELECT max(`agent_blocks`.`sort_order`) FROM `agent_blocks` WHERE "
    "(`agent_blocks`.`pane_uuid` = ?) LIMIT ?";
inline constexpr const char* kSelectPaneAgentBlocks =
    "SELECT `agent_blocks`.`conversation_id`, `agent_blocks`.`kind_json`, "
    "`agent_blocks`.`created_at_unix_ms` FROM `agent_blocks` WHERE (`agent_blocks`.`pane_uuid` "
    "= ?) ORDER BY `agent_blocks`.`sort_order` ASC";
inline constexpr const char* kSelectPaneConversationIds =
    "SELECT `agent_blocks`.`conversation_id` FROM `agent_blocks` WHERE "
    "(`agent_blocks`.`pane_uuid` = ?) ORDER BY `agent_blocks`.`sort_order` ASC";
inline constexpr const char* kSelectAgentBlockIdAt =
    "SELECT `agent_blocks`.`id` FROM `agent_blocks` WHERE ((`agent_blocks`.`pane_uuid` = ?) AND "
    "(`agent_blocks`.`sort_order` = ?)) LIMIT ?";
inline constexpr const char* kSelectTabIdByLogicalId =
    "SELECT `tabs`.`id` FROM `tabs` WHERE (`tabs`.`logical_id` = ?) LIMIT ?";
inline constexpr const char* kSelectPaneBlockIdsNewestFirst =
    "SELECT `blocks`.`id` FROM `blocks` WHERE (`blocks`.`pane_uuid` = ?) ORDER BY "
    "`blocks`.`sort_order` DESC";
inline constexpr const char* kSelectLastInsertRowid = "SELECT last_insert_rowid()";

}  // namespace kelmora_persistence::detail::sql
