/*
 * Declares value records for client-declared tools, questions with their options, and tool step
 * texts, with the functions that store, read back or word them. Writing yields ordered JSON, while
 * reading takes plain JSON and returns a Result, so a bad stored value comes back as an error to
 * handle. Only the forward declaration of JSON is included, so a source that builds or inspects
 * values needs the full nlohmann header.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kelmora_common/error.hpp"

namespace kelmora::agent::tools {

// One client-declared tool: name, description and compact JSON schema text.
struct ExtraToolSpec {
  std::string name;
  std::string description;
  std::string parameters;
};
std::vector<ExtraToolSpec> local_tool_specs();

struct QuestionOption {
  std::string label;
  std::string description;
  // Equality covers each member, so options that differ only in their description are unequal.
  friend bool operator==(const QuestionOption&, const QuestionOption&) = default;
};
struct QuestionItem {
  std::string header;
  std::string question;
  std::vector<QuestionOption> options;
  bool multi_select = false;
  // Options are compared in order: the same ones rearranged make a different item.
  friend bool operator==(const QuestionItem&, const QuestionItem&) = default;
};
enum class QuestionStatus { Pending, Answered, Dismissed };

// The records' stored form, members in declared order (a stored question block holds it).
nlohmann::ordered_json to_json(const QuestionOption& option);
nlohmann::ordered_json to_json(const QuestionItem& item);
nlohmann::ordered_json to_json(QuestionStatus status);
kelmora_common::Result<QuestionOption> question_option_from_json(const nlohmann::json& value);
kelmora_common::Result<QuestionItem> question_item_from_json(const nlohmann::json& value);
kelmora_common::Result<QuestionStatus> question_status_from_json(const nlohmann::json& value);

// Texts of tool steps and turns.
struct ToolStepPresentation {
  std::string title;
  std::string detail;
  // Not owned: the text must outlive this record, as a string literal does.
  std::string_view icon;
};
std::string normalize_tool_name(std::string_view name);
ToolStepPresentation tool_step_presentation(std::string_view name, std::string_view args_summary);
std::string extract_arg_value(std::string_view text, std::string_view key);
std::string tool_result_summary(std::string_view name, std::string_view result);
std::string format_duration_ms(std::int64_t ms);
// The five counts share one type, so swapped arguments still compile; keep the declared order.
std::string turn_summary_text(std::uint64_t edited_files, std::uint64_t added,
                              std::uint64_t removed, std::uint64_t commands, std::uint64_t reads,
                              std::optional<std::int64_t> duration_ms);

}  // namespace kelmora::agent::tools
