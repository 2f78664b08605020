#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Named command templates with arguments: the built-in set, the user's and the
// project's YAML files, and the fill of an accepted template.
namespace kelmora::console {

struct WorkflowArg {
  std::string name;
  std::string description;
  std::string default_value;
  std::vector<std::string> values;
  friend bool operator==(const WorkflowArg&, const WorkflowArg&) = default;
};

struct Workflow {
  std::string name;
  std::string description;
  std::string command;
  std::vector<WorkflowArg> arguments;
  friend bool operator==(const Workflow&, const Workflow&) = default;
};

struct WorkflowArgRange {
  std::string name;
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  friend bool operator==(const WorkflowArgRange&, const WorkflowArgRange&) = default;
};

struct WorkflowFill {
  Workflow workflow;
  std::string command;
  std::vector<WorkflowArgRange> arg_ranges;  // sorted by start
  std::size_t active_arg = 0;
  // The other places where an argument with a range stands, sorted by start: they are
  // kept equal to what is typed into its range.
  std::vector<WorkflowArgRange> copies;
};

// Appends the workflows of one file's text; a text that does not parse adds none.
void parse_workflow_file(std::string_view text, std::vector<Workflow>& out);

// The built-in workflows, parsed once per process.
const std::vector<Workflow>& builtin_workflows();

// Built-in, then <roaming>/workflows/*.yaml, then <project_dir>/.kelmora/workflows/*.yaml;
// the three fallback workflows when nothing at all was read.
std::vector<Workflow> load_workflows(const std::filesystem::path& roaming_dir,
                                     const std::optional<std::filesystem::path>& project_dir,
                                     bool include_builtin = true);

// load_workflows with the user's roaming folder and the pane's directory.
std::vector<Workflow> load_workflows(const std::optional<std::filesystem::path>& pane_dir);

std::vector<Workflow> fallback_workflows();

WorkflowFill fill_workflow(Workflow workflow);

// Follows an edit of the filled command to `text`: when it changed only argument `arg`
// (typed over its selection, or typed at its ends), that argument's range now covers
// what is there, its other places in the command get the same text, and the ranges after
// them move along, so the next argument can be stepped to. False, and `fill` unchanged,
// when the edit reached outside the argument.
bool follow_argument_edit(WorkflowFill& fill, std::size_t arg, std::string_view text);

}  // namespace kelmora::console
