/*
 * Reads saved agent conversations for one pane out of the session database. Each fetch opens the
 * database for itself through open_session_db and turns errors into plain values, so callers get
 * an empty list or nullopt and never an error to handle.
 */
#include "kelmora/terminal/view/agent/conversation_loads.hpp"

#include "kelmora_common/log.hpp"
#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/session_store.hpp"

namespace kelmora::terminal::view {

namespace kp = kelmora_persistence;

namespace {

constexpr std::string_view kConversationLoadsTarget = "kelmora::terminal::view::conversation_loads";

// Finding the path and opening the file can both fail; either error is handed on unchanged, so one
// check of the result covers both.
kp::Result<kp::Database> open_session_db() {
  auto path = kp::default_db_path();
  if (!path) return std::unexpected(path.error());
  return kp::open_db(*path);
}

}  // namespace

// Reads two hex digits for each byte, in either case: "a7" gives 10 * 16 + 7 = 167. Dashes are
// skipped wherever they stand. Any other character, a digit too many, too few bytes or an odd
// digit left over gives nullopt.
std::optional<kp::Uuid> pane_uuid_of(std::string_view text) {
  kp::Uuid out;
  std::size_t byte = 0;
  // Holds the first digit of a pair; -1 means no digit is waiting.
  int high = -1;
  for (const char c : text) {
    if (c == '-') continue;
    int nibble = -1;
    if (c >= '0' && c <= '9') nibble = c - '0';
    if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    if (nibble < 0 || byte >= out.bytes.size()) return std::nullopt;
    if (high < 0) {
      high = nibble;
    } else {
      out.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + nibble);
      high = -1;
    }
  }
  if (byte != out.bytes.size() || high >= 0) return std::nullopt;
  return out;
}

std::vector<kp::ConversationSummary> fetch_conversation_summaries(const kp::Uuid& pane) {
  auto db = open_session_db();
  if (!db) return {};
  auto summaries = kp::load_conversation_summaries(*db, pane, kConversationSummaryLimit);
  return summaries ? std::move(*summaries) : std::vector<kp::ConversationSummary>{};
}

std::optional<LoadedConversation> fetch_conversation(const kp::Uuid& pane,
                                                     const kp::Uuid& conversation) {
  // A read that failed loads nothing: the conversation shown stays as it is.
  const auto failed = [](const kelmora_common::Error& error) -> std::optional<LoadedConversation> {
    kelmora_common::log_warn(kConversationLoadsTarget, "conversation load failed: {}",
                             error.message());
    return std::nullopt;
  };
  auto db = open_session_db();
  if (!db) return failed(db.error());
  auto blocks = kp::load_conversation(*db, pane, conversation);
  if (!blocks) return failed(blocks.error());
  auto max = kp::max_block_sort_order(*db, pane);
  if (!max) return failed(max.error());
  // A pane without any stored sort order counts as 0.
  return LoadedConversation{std::move(*blocks), max->value_or(0)};
}

}  // namespace kelmora::terminal::view
