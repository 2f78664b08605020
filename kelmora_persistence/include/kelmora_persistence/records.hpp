#pragma once

// The records of the session database as the rest of the program sees them: the saved
// window layout, command blocks with their output, agent blocks and the command history.

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora_persistence {

using kelmora_common::Error;
using kelmora_common::Result;

// A 16-byte uuid in its standard byte order (the order the database stores it in).
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A random version-4 uuid from the operating system's random source.
  static Uuid new_v4();
  // Exactly 16 bytes, else "invalid uuid bytes length " and the length.
  static Result<Uuid> from_bytes(const std::uint8_t* data, std::size_t size);
  // The canonical 8-4-4-4-12 lowercase text.
  std::string to_string() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

enum class SplitDirection { Horizontal, Vertical };

struct PaneLayout;

// A terminal pane: a leaf of a tab's split-pane tree.
struct TerminalPaneLayout {
  std::filesystem::path cwd;
  std::optional<std::string> shell_title;
  // The empty space the view keeps after the screen was cleared: before a block, or
  // after all blocks, with its height.
  std::optional<std::int64_t> clear_gap_before_block_id;
  Uuid uuid;
  float clear_gap_height_px = 0.0f;
  bool is_active = false;
  bool clear_gap_after_all = false;

  friend bool operator==(const TerminalPaneLayout&, const TerminalPaneLayout&) = default;
};

// An inner node with exactly two children (left or top first).
struct SplitLayout {
  std::unique_ptr<PaneLayout> first;
  std::unique_ptr<PaneLayout> second;
  float size = 0.0f;  // the size of the first child
  SplitDirection direction = SplitDirection::Horizontal;

  SplitLayout() = default;
  SplitLayout(PaneLayout first, PaneLayout second, float size, SplitDirection direction);
  SplitLayout(const SplitLayout& other);
  SplitLayout& operator=(const SplitLayout& other);
  SplitLayout(SplitLayout&&) noexcept = default;
  SplitLayout& operator=(SplitLayout&&) noexcept = default;
  ~SplitLayout();

  friend bool operator==(const SplitLayout& a, const SplitLayout& b);
};

struct PaneLayout {
  std::variant<TerminalPaneLayout, SplitLayout> node;

  bool is_terminal() const { return std::holds_alternative<TerminalPaneLayout>(node); }
  friend bool operator==(const PaneLayout&, const PaneLayout&) = default;
};

// The uuids of the terminal panes of a tree, first subtree before second.
std::vector<Uuid> pane_uuids(const PaneLayout& root);

struct TabLayout {
  std::string title;
  std::optional<std::string> custom_label;
  std::optional<std::string> color;
  PaneLayout root;
  std::uint64_t logical_id = 0;  // unique among the tabs of one layout

  friend bool operator==(const TabLayout&, const TabLayout&) = default;
};

struct SessionLayout {
  std::vector<TabLayout> tabs;
  std::uint64_t active_tab_id = 0;  // a logical tab id
  std::optional<float> left_panel_width;
  std::optional<float> right_panel_width;
  bool left_panel_open = false;
  bool right_panel_open = false;
  std::optional<Uuid> active_pane_uuid;

  friend bool operator==(const SessionLayout&, const SessionLayout&) = default;
};

enum class BlockStatus { Running, Success, Error };

// One run of a stored output line: its text and its foreground colour (r, g, b, a).
struct PersistedTextSpan {
  std::string text;
  std::optional<std::array<std::uint8_t, 4>> color;

  friend bool operator==(const PersistedTextSpan&, const PersistedTextSpan&) = default;
};

struct PersistedColoredLine {
  std::vector<PersistedTextSpan> spans;

  friend bool operator==(const PersistedColoredLine&, const PersistedColoredLine&) = default;
};

// A restored block keeps at most this many output lines, the last ones.
inline constexpr std::size_t kMaxStoredOutputLines = 1000;

struct PersistedBlock {
  std::optional<std::int64_t> started_at_unix_ms;
  std::optional<std::int64_t> duration_ms;
  std::string command;
  std::filesystem::path cwd;
  std::vector<PersistedColoredLine> output;
  std::optional<std::int32_t> exit_code;
  std::int64_t created_at_unix_ms = 0;
  bool expanded = true;
  bool bookmarked = false;
  BlockStatus status = BlockStatus::Success;

  friend bool operator==(const PersistedBlock&, const PersistedBlock&) = default;
};

struct PersistedAgentBlock {
  std::string kind_json;  // the block's kind as the agent controller encoded it
  Uuid conversation_id;
  std::int64_t created_at_unix_ms = 0;

  friend bool operator==(const PersistedAgentBlock&, const PersistedAgentBlock&) = default;
};

// One stored agent block as the restores read it back. `sort_order` is the row's own
// key: a restored block saved again under it lands on its own row, never on another.
struct ConversationBlock {
  std::string kind_json;
  Uuid conversation_id;
  std::int64_t created_at_unix_ms = 0;
  std::int64_t sort_order = 0;

  friend bool operator==(const ConversationBlock&, const ConversationBlock&) = default;
};

// What start-up loads: the layout, and per pane uuid its command blocks and the agent
// blocks of its latest conversation, each list in stored order.
struct RestoredSession {
  SessionLayout layout;
  std::map<Uuid, std::vector<PersistedBlock>> blocks;
  std::map<Uuid, std::vector<ConversationBlock>> agent_blocks;
  // For each pane with stored blocks, one past the newest one's sort order: where its next
  // block goes, so that a later session's blocks sort after this one's.
  std::map<Uuid, std::int64_t> next_block_sort_order;

  friend bool operator==(const RestoredSession&, const RestoredSession&) = default;
};

struct RecentCommand {
  std::string command;
  std::int64_t last_used_at_unix_ms = 0;

  friend bool operator==(const RecentCommand&, const RecentCommand&) = default;
};

struct ConversationSummary {
  std::string first_kind_json;
  Uuid conversation_id;
  std::int64_t first_created_at_unix_ms = 0;
  std::int64_t last_created_at_unix_ms = 0;
  std::size_t block_count = 0;

  friend bool operator==(const ConversationSummary&, const ConversationSummary&) = default;
};

}  // namespace kelmora_persistence
