#include "statements.hpp"

#include <string_view>

namespace kelmora_persistence::detail::sql {
namespace {

// "(`t`.`c` IN (?, ?))", or "(1=0)" for an empty list, which matches nothing.
std::string in_list(std::string_view column, std::size_t count) {
  if (count == 0) return "(1=0)";
  std::string out = "(";
  out.append(column).append(" IN (");
  for (std::size_t i = 0; i < count; ++i) out.append(i ? ", ?" : "?");
  out.append("))");
  return out;
}

}  // namespace

std::string delete_blocks_by_id(std::size_t count) {
  return "DELETE FROM `blocks` WHERE " + in_list("`blocks`.`id`", count);
}

std::string delete_pane_conversations(std::size_t count) {
  return "DELETE FROM `agent_blocks` WHERE ((`agent_blocks`.`pane_uuid` = ?) AND " +
         in_list("`agent_blocks`.`conversation_id`", count) + ")";
}

}  // namespace kelmora_persistence::detail::sql
