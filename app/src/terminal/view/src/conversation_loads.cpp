/*
 * Opens the session database afresh for each fetch of a pane's conversations, and turns any
 * failure into an empty result, so callers cannot tell an error from having no data.
 */
#include "kelmora/terminal/view/conversation_loads.hpp"

#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/session_store.hpp"

namespace kelmora::terminal::view {

namespace kp = kelmora_persistence;

namespace {

kp::Result<kp::Database> open_session_db() {
  auto path = kp::default_db_path();
  if (!path) return std::unexpected(path.error());
  return kp::open_db(*path);
}

}  // namespace

std::vector<kp::ConversationSummary> fetch_conversation_summaries(const kp::Uuid& pane) {
  auto db = open_session_db();
  if (!db) return {};
  auto summaries = kp::load_conversation_summaries(*db, pane, kConversationSummaryLimit);
  return summaries ? std::move(*summaries) : std::vector<kp::ConversationSummary>{};
}

LoadedConversation fetch_conversation(const kp::Uuid& pane, const kp::Uuid& conversation) {
  auto db = open_session_db();
  if (!db) return {};
  auto blocks = kp::load_conversation(*db, pane, conversation);
  if (!blocks) return {};
  auto max = kp::max_block_sort_order(*db, pane);
  if (!max) return {};
  // The maximum is looked up for the whole pane, not just this conversation; a pane with no stored
  // maximum gives 0.
  return {std::move(*blocks), max->value_or(0)};
}

}  // namespace kelmora::terminal::view
