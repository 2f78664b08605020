/*
 * Prepares what the fix agent's model is given, and pulls a command out of its final answer. The
 * schema helpers build each tool's parameters as JSON, which tool() turns into text for the
 * declaration list; the system prompt explains how to use those tools and adds what is known of
 * the project. Tool names stand in both the list and the prompt, so renaming one means changing
 * both. The functions share no mutable state and can be called in any order.
 */
#include <initializer_list>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "kelmora/agent/self_heal/self_heal_store.hpp"

namespace kelmora::agent::self_heal {

namespace {

using nlohmann::ordered_json;

// Describes one flat schema property. It holds views only, so the text must outlive it; the
// literals used here do, and property() copies them into the JSON. type needs stating only for
// something other than a string, such as the boolean recursive.
struct Property {
  std::string_view name;
  std::string_view description;
  std::string_view type = "string";
};

// Leaves p.name out of the result, because the name is the key under which the caller stores this
// object.
ordered_json property(const Property& p) {
  ordered_json out = ordered_json::object();
  out["type"] = p.type;
  out["description"] = p.description;
  return out;
}

// Takes ready-made schemas as property values, which allows the enum and the nested array that
// explore needs; simple_schema covers the flat case. Names in required are not compared with
// props, so a misspelled one would go to the model unnoticed.
ordered_json object_schema(std::initializer_list<std::pair<std::string_view, ordered_json>> props,
                           std::initializer_list<std::string_view> required) {
  ordered_json out = ordered_json::object();
  out["type"] = "object";
  ordered_json properties = ordered_json::object();
  for (const auto& [name, schema] : props) properties[std::string(name)] = schema;
  out["properties"] = std::move(properties);
  // Created as an array up front, so an empty required list is written as [] and not as null.
  ordered_json names = ordered_json::array();
  for (auto name : required) names.push_back(name);
  out["required"] = std::move(names);
  return out;
}

// Builds the whole object from name and description pairs. One entry for path, also listed as
// required, gives type "object", a properties object with path as a "string" plus its description,
// and required ["path"]. ordered_json keeps the keys in the order they are set here.
ordered_json simple_schema(std::initializer_list<Property> props,
                           std::initializer_list<std::string_view> required) {
  ordered_json out = ordered_json::object();
  out["type"] = "object";
  ordered_json properties = ordered_json::object();
  for (const auto& p : props) properties[std::string(p.name)] = property(p);
  out["properties"] = std::move(properties);
  ordered_json names = ordered_json::array();
  for (auto name : required) names.push_back(name);
  out["required"] = std::move(names);
  return out;
}

// Two levels deep: the outer object requires a tasks array, and each item of that array is an
// object with its own kind.
ordered_json explore_schema() {
  ordered_json kind = ordered_json::object();
  kind["type"] = "string";
  kind["enum"] = {"grep", "concept", "search", "read_file", "callers"};
  kind["description"] = "Type of search task";
  // Only kind is required, since the other fields depend on it: read_file takes a path, while the
  // four remaining kinds take a query. The schema states that link only in the descriptions, so a
  // task can still arrive without the field its kind needs.
  const auto task = object_schema(
      {{"kind", kind},
       {"query",
        property({"query", "Search query or symbol name (for grep/concept/search/callers)"})},
       {"path", property({"path", "File path (for read_file kind)"})},
       {"file_glob",
        property({"file_glob", "Optional glob to filter grep results (e.g. '*.go')"})}},
      {"kind"});
  ordered_json tasks = ordered_json::object();
  tasks["type"] = "array";
  tasks["description"] = "List of search tasks to run in parallel";
  tasks["items"] = task;
  return object_schema({{"tasks", tasks}}, {"tasks"});
}

// The declaration carries its schema as text, so the JSON is serialized here and the caller's
// object is no longer needed.
api::StepTool tool(std::string_view name, std::string_view description,
                   const ordered_json& schema) {
  return {std::string(name), std::string(description), schema.dump()};
}

}  // namespace

// The descriptions are instructions the model reads, so changing their wording can change how it
// picks tools. Limits named in them, such as the 120s cap and the truncated output of run_command,
// are only announced here; the code that runs the command has to keep to them.
std::vector<api::StepTool> self_heal_tools() {
  return {
      tool("search_codebase",
           "Grep-based codebase search. Pass a symbol name, regex pattern, or keyword. Returns "
           "matching lines with file paths. Use this before read_file to locate the relevant code.",
           simple_schema({{"query",
                           "Symbol name, regex pattern, or natural-language description "
                           "of what you're looking for"}},
                         {"query"})),
      tool("explore",
           "Spawn a parallel exploration subagent for broad codebase investigation. Runs multiple "
           "search tasks concurrently and returns a compact summary. Use this for complex "
           "questions that require following multiple threads: tracing a data flow, mapping all "
           "callers of a symbol, or understanding how a feature is implemented across many "
           "files. The subagent summarizes results so the main context stays clean.",
           explore_schema()),
      tool("read_file",
           "Read the contents of a file at the given path. Use search_codebase first to find the "
           "relevant file.",
           simple_schema({{"path", "Absolute or project-relative path to the file"}}, {"path"})),
      tool("list_directory", "List the files and directories at the given path.",
           simple_schema({{"path", "Directory path to list"},
                          {"recursive", "Whether to list recursively (default false)", "boolean"}},
                         {"path"})),
      tool("grep",
           "Exact regex or literal pattern search in files. Use for specific strings, import "
           "patterns, or regex. For symbol/concept search, prefer search_codebase.",
           simple_schema({{"pattern", "Regex or literal pattern to search for"},
                          {"path", "Directory or file to search in"}},
                         {"pattern", "path"})),
      tool("edit_file",
           "Replace the first occurrence of old_str with new_str in a file. Requires exact match.",
           simple_schema({{"path", "Path to the file to edit"},
                          {"old_str", "Exact string to find and replace"},
                          {"new_str", "Replacement string"}},
                         {"path", "old_str", "new_str"})),
      tool("write_file", "Write (create or overwrite) a file with the given content.",
           simple_schema({{"path", "Path to write to"}, {"content", "Full file content"}},
                         {"path", "content"})),
      tool("run_command",
           "Run a shell command in the failing command's directory and get back its exit status "
           "and output. Use this to VERIFY your fix: after editing files, re-run the "
           "build/test/lint command that would prove the problem is resolved (e.g. re-run the "
           "original failing command, or `cargo build`, `npm test`, `go build ./...`). Runtime is "
           "capped at 120s and output is truncated. Prefer a fast, targeted check over a full "
           "test suite.",
           simple_schema({{"command", "The shell command to run to verify the fix"}}, {"command"})),
  };
}

std::string fix_system_prompt(const context::ProjectScan& project) {
  // Each array element is one line of the prompt, and an empty element makes a blank line.
  // Neighbouring literals without a comma join into one line, so a dropped comma would merge two
  // instructions.
  static constexpr std::string_view kLines[] = {
      "You are an expert software engineer and terminal debugging agent integrated into a "
      "terminal application.",
      "Your job is to diagnose why a shell command failed and fix the underlying problem.",
      "",
      "SEARCH STRATEGY — pick the right tool for the job:",
      "  • search_codebase(query) — grep-based search across the codebase.",
      "  • explore(tasks=[...]) — use for broad investigation (trace data flows, find all "
      "callers, map a feature). Runs tasks in parallel and returns a summary.",
      "  • grep(pattern, path) — use for exact regex matches or import scanning after you know "
      "what to look for.",
      "  • read_file(path) — use to read a specific file once you know where to look.",
      "",
      "Always search before reading. Prefer search_codebase over grep for the first pass.",
      "When you find the root cause, make the necessary file edits using write_file or "
      "edit_file.",
      "",
      "VERIFY YOUR FIX — this is required, not optional:",
      "  1. After editing, call run_command to re-run the failing command (or a build/test/lint "
      "command that proves the fix works).",
      "  2. If run_command reports FAILED or TIMED OUT, read the new output, refine your edit, "
      "and verify again. Iterate until it PASSES.",
      "  3. Do NOT declare the fix done until run_command reports PASSED — unless verification "
      "is genuinely impossible here, in which case say so explicitly and tell the user exactly "
      "how to verify.",
      "",
      "In your final answer, state: what was wrong, what files you changed, and the "
      "verification result (what command you ran and whether it passed).",
      "Be concise.",
  };
  std::string prompt;
  // Newlines go between lines and not after the last, which is why each project line below starts
  // with its own.
  for (std::size_t i = 0; i < std::size(kLines); ++i) {
    if (i) prompt += '\n';
    prompt += kLines[i];
  }
  // Project facts appear only when known: without a root or branch the line is left out, and so is
  // a count of zero modified files.
  if (project.root) prompt += "\nProject root: " + project.root->string();
  if (project.branch) prompt += "\nGit branch: " + *project.branch;
  if (project.changed_files != 0) {
    prompt += "\nModified files: " + std::to_string(project.changed_files);
  }
  return prompt;
}

// For an answer with a bash block holding "cargo build", the shell opening is not found, the bash
// opening matches, and the text up to the next fence is trimmed to "cargo build". An opening that
// is absent, unclosed or followed by blanks alone passes the search on to the next; nullopt means
// none of the four gave a command.
std::optional<std::string> fenced_command(std::string_view answer) {
  static constexpr std::string_view kFence = "```";
  // The order is a priority that outranks position in the answer: a bash block is taken before an
  // sh block that stands above it. Each opening ends in a newline, so the bare one does not match
  // a fence that is followed by a language name.
  static constexpr std::string_view kOpenings[] = {"```shell\n", "```bash\n", "```sh\n", "```\n"};
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  for (const auto opening : kOpenings) {
    const auto start = answer.find(opening);
    if (start == std::string_view::npos) continue;
    const auto body = start + opening.size();
    const auto end = answer.find(kFence, body);
    if (end == std::string_view::npos) continue;
    auto text = answer.substr(body, end - body);
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) continue;
    // Having found a first non-blank character, the search for the last one cannot fail. For two
    // spaces, "ls" and a newline, first is 2 and last is 3, which gives a length of 2.
    text = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
    return std::string(text);
  }
  return std::nullopt;
}

}  // namespace kelmora::agent::self_heal
