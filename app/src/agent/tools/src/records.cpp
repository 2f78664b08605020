/*
 * Describes the local tools, each with a JSON schema for its arguments, and converts the question
 * records to and from JSON. The schemas are put together from small builders and stored as text.
 * The writers use ordered JSON, so keys come out in the order they are set. The readers check
 * every type before taking a value and return an Error naming the record and the cause, so
 * malformed input ends in an error result rather than an exception from the JSON library.
 */
#include "kelmora/agent/tools/records.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace kelmora::agent::tools {

using kelmora_common::Error;
using kelmora_common::Result;
using nlohmann::json;

namespace {

// Each inner pair starts with a string, which makes the JSON library read the braces as an object
// and not as an array of arrays.
json string_property(std::string_view description) {
  return {{"type", "string"}, {"description", description}};
}

// The items argument is itself a schema, which lets arrays nest: the questions of ask_user hold
// question objects, whose options hold option objects.
json array_property(std::string_view description, json items) {
  return {{"type", "array"}, {"description", description}, {"items", std::move(items)}};
}

// Leaves "required" out when nothing is required. The properties must be a JSON object even for a
// tool without arguments, which is why list_allowed_directories passes json::object(): empty
// braces would make a null there.
json object_schema(json properties, std::vector<std::string> required) {
  json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = required;
  return schema;
}

// Stores the schema as compact text. The plain json type sorts its keys, so the order in which
// properties are written in this file doesn't show in the result.
ExtraToolSpec spec(std::string name, std::string description, const json& schema) {
  return {std::move(name), std::move(description), schema.dump()};
}

constexpr std::string_view kAskUserDescription =
    "Ask the user to choose from options. This is the ONLY correct way to put a decision to the "
    "user — whenever you would otherwise write a list of choices in your message and ask them to "
    "pick one, call this tool instead. It renders interactive, clickable options and returns their "
    "selection as JSON. Writing the choices as plain text is wrong: it does not render the picker. "
    "Use it when genuinely blocked on a decision only the user can make — a fork with no sensible "
    "default, missing information you cannot discover from the code, or a preference that changes "
    "what you build. You may ask up to 4 questions in one call; they are shown one at a time. Do "
    "NOT use it for choices with an obvious default (proceed with a stated assumption instead), "
    "for "
    "facts you can verify yourself, or merely to ask permission to proceed. After the user "
    "answers, "
    "CONTINUE the task in the same turn using their choice — take the next concrete action "
    "immediately; do not stop or just restate your plan.";

// Returns std::unexpected rather than a Result, so the same helper serves readers of every record
// type.
std::unexpected<Error> bad(std::string_view step, std::string_view cause) {
  return std::unexpected(Error(step, cause));
}

}  // namespace

// Tool and argument names are a contract with other code. The place policy looks up "path",
// "paths", "source" and "destination" under these tool names to learn what a call reads or writes,
// and a renamed one would yield no path to check. The step presentation matches on tool names too.
std::vector<ExtraToolSpec> local_tool_specs() {
  json string_items = {{"type", "string"}};
  json option = object_schema(
      {{"label", string_property("Short choice text (1–5 words).")},
       {"description", string_property("One line on what this choice means / its trade-off.")}},
      {"label"});
  // The limits on label length and number of choices stand only in the descriptions. The schema
  // sets no bounds, and question_item_from_json accepts any number of options.
  json question = object_schema(
      {{"header",
        string_property("Very short label shown as a chip, e.g. \"Auth method\" (≤12 chars).")},
       {"question", string_property("The full question to ask.")},
       {"multiSelect",
        {{"type", "boolean"},
         {"description", "Allow selecting more than one option (default false)."}}},
       {"options", array_property("2–4 distinct choices.", option)}},
      {"question", "options"});
  return {
      spec("read_multiple_files",
           "Read several files at once. Returns each file's contents under a header.",
           object_schema({{"paths", array_property("Paths to read (relative to the workspace).",
                                                   string_items)}},
                         {"paths"})),
      spec("create_directory", "Create a directory, including any missing parent directories.",
           object_schema({{"path", string_property("Directory to create.")}}, {"path"})),
      spec("list_directory_with_sizes",
           "List a directory's immediate entries with each file's byte size.",
           object_schema({{"path", string_property("Directory to list.")}}, {"path"})),
      spec("directory_tree",
           "Recursive indented tree of a directory (depth-capped; skips "
           "node_modules/target/dotdirs).",
           object_schema(
               {{"path", string_property("Root directory.")},
                {"max_depth",
                 {{"type", "integer"}, {"description", "Max recursion depth (default 5)."}}}},
               {"path"})),
      spec("move_file", "Move or rename a file/directory. Fails if the destination already exists.",
           object_schema({{"source", string_property("Existing path.")},
                          {"destination", string_property("New path.")}},
                         {"source", "destination"})),
      spec("search_files",
           "Recursively find files/dirs whose NAME contains a case-insensitive substring (use "
           "`grep` "
           "for file contents).",
           object_schema(
               {{"path", string_property("Directory to search under.")},
                {"pattern", string_property("Case-insensitive substring to match in names.")},
                {"exclude", array_property("Name substrings to skip.", string_items)}},
               {"path", "pattern"})),
      spec("get_file_info", "Get metadata for a path: type, size, timestamps, and permissions.",
           object_schema({{"path", string_property("Path to stat.")}}, {"path"})),
      spec("list_allowed_directories",
           "List the workspace root(s) the filesystem tools are scoped to.",
           object_schema(json::object(), {})),
      spec("ask_user", std::string(kAskUserDescription),
           object_schema(
               {{"questions",
                 array_property("1–4 questions, presented to the user one at a time.", question)}},
               {"questions"})),
  };
}

// Writes an empty description as well, so both keys are present in the output.
nlohmann::ordered_json to_json(const QuestionOption& option) {
  nlohmann::ordered_json out;
  out["label"] = option.label;
  out["description"] = option.description;
  return out;
}

nlohmann::ordered_json to_json(const QuestionItem& item) {
  nlohmann::ordered_json options = nlohmann::ordered_json::array();
  for (const auto& o : item.options) options.push_back(to_json(o));
  nlohmann::ordered_json out;
  out["header"] = item.header;
  out["question"] = item.question;
  out["options"] = std::move(options);
  // The record's key is multi_select, the one question_item_from_json looks for; the ask_user
  // schema names its argument multiSelect.
  out["multi_select"] = item.multi_select;
  return out;
}

// These strings must stay equal to the ones question_status_from_json accepts, or a written status
// could not be read back.
nlohmann::ordered_json to_json(QuestionStatus status) {
  switch (status) {
    case QuestionStatus::Pending:
      return "Pending";
    case QuestionStatus::Answered:
      return "Answered";
    case QuestionStatus::Dismissed:
      return "Dismissed";
  }
  // Reached only by a value outside the named ones, which is written as Pending.
  return "Pending";
}

// Accepts an object or a positional array: ["Yes"] gives the label "Yes" with an empty
// description, and ["Yes", "Ship it"] fills both. In an object only the label is required, and
// unknown keys are ignored.
Result<QuestionOption> question_option_from_json(const json& v) {
  constexpr std::string_view step = "read QuestionOption";
  if (v.is_array()) {
    if (v.empty() || v.size() > 2) return bad(step, "invalid length, expected 1 or 2 elements");
    for (const auto& e : v) {
      if (!e.is_string()) return bad(step, "invalid type: expected a string");
    }
    return QuestionOption{v[0].get<std::string>(), v.size() > 1 ? v[1].get<std::string>() : ""};
  }
  if (!v.is_object()) return bad(step, "invalid type: expected struct QuestionOption");
  auto label = v.find("label");
  if (label == v.end()) return bad(step, "missing field `label`");
  if (!label->is_string()) return bad(step, "invalid type for `label`: expected a string");
  QuestionOption o{label->get<std::string>(), ""};
  // An absent description is fine, but one that is present must be a string, so an explicit null
  // is an error.
  if (auto d = v.find("description"); d != v.end()) {
    if (!d->is_string()) return bad(step, "invalid type for `description`: expected a string");
    o.description = d->get<std::string>();
  }
  return o;
}

// Both input shapes first set four pointers into v, then share one set of type checks. In an array
// the order is header, question, options, multi_select, and only the last may be left out; an
// object may lack header as well.
Result<QuestionItem> question_item_from_json(const json& v) {
  constexpr std::string_view step = "read QuestionItem";
  QuestionItem item;
  // After the branches question and options are non-null, while header and multi may still be null
  // and are tested before use. A null one leaves the item's field as it was constructed.
  const json *header = nullptr, *question = nullptr, *options = nullptr, *multi = nullptr;
  if (v.is_array()) {
    if (v.size() < 3 || v.size() > 4)
      return bad(step, "invalid length, expected struct QuestionItem with 4 elements");
    header = &v[0];
    question = &v[1];
    options = &v[2];
    if (v.size() == 4) multi = &v[3];
  } else if (v.is_object()) {
    auto find = [&](std::string_view key) -> const json* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    header = find("header");
    question = find("question");
    options = find("options");
    multi = find("multi_select");
    if (!question) return bad(step, "missing field `question`");
    if (!options) return bad(step, "missing field `options`");
  } else {
    return bad(step, "invalid type: expected struct QuestionItem");
  }
  if (header) {
    if (!header->is_string()) return bad(step, "invalid type for `header`: expected a string");
    item.header = header->get<std::string>();
  }
  if (!question->is_string()) return bad(step, "invalid type for `question`: expected a string");
  item.question = question->get<std::string>();
  if (!options->is_array()) return bad(step, "invalid type for `options`: expected a sequence");
  for (const auto& o : *options) {
    auto option = question_option_from_json(o);
    // One bad option fails the whole question. Its error passes on unchanged, so the step it names
    // is the option's, not the question's.
    if (!option) return std::unexpected(option.error());
    item.options.push_back(std::move(*option));
  }
  if (multi) {
    if (!multi->is_boolean())
      return bad(step, "invalid type for `multi_select`: expected a boolean");
    item.multi_select = multi->get<bool>();
  }
  return item;
}

// The comparison is exact, case included. A value that is not a string equals none of the three
// and ends in the error, so no type check is needed first.
Result<QuestionStatus> question_status_from_json(const json& v) {
  if (v == "Pending") return QuestionStatus::Pending;
  if (v == "Answered") return QuestionStatus::Answered;
  if (v == "Dismissed") return QuestionStatus::Dismissed;
  // The offending value is quoted in the message as JSON. With the replace handler, invalid UTF-8
  // in it becomes a replacement character; the default handler would throw while the error is
  // being built.
  return bad("read QuestionStatus",
             fmt::format("unknown variant {}, expected one of `Pending`, `Answered`, `Dismissed`",
                         v.dump(-1, ' ', false, json::error_handler_t::replace)));
}

}  // namespace kelmora::agent::tools
