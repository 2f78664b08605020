/*
 * Loads named command templates from YAML and turns one into a command line whose arguments can be
 * edited in place. Loading gathers records from the built-in texts, the roaming directory and the
 * project, in that order, and uses a fixed list if none turn up. Filling puts defaults into the
 * {{name}} places and returns byte ranges into the resulting command. Each later edit should pass
 * through follow_argument_edit, which takes the whole new text and keeps command, ranges and
 * copies in step.
 */
#include "console/workflows.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <map>
#include <set>

#include "builtin_workflows.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::console {

namespace {

// Reads past YAML's own forgiveness: a repeated key, a mapping or sequence where text
// belongs, or a missing required key makes the record invalid.
class RecordReader {
 public:
  RecordReader(const YAML::Node& map, std::string_view source) : map_(map), source_(source) {}

  // Has to succeed before text or node is called, because they read each key as a scalar. An alias
  // is mapped to its main spelling before the duplicate test, so a record with both "default" and
  // "default_value" is rejected. Keys that no reader asks for are accepted.
  bool valid_keys(std::initializer_list<std::pair<const char*, const char*>> aliases) {
    if (!map_.IsMap()) return false;
    std::set<std::string> seen;
    for (const auto& pair : map_) {
      if (!pair.first.IsScalar()) return false;
      std::string key = pair.first.Scalar();
      for (const auto& [alias, canonical] : aliases) {
        if (key == alias) key = canonical;
      }
      if (!seen.insert(key).second) return false;
    }
    return true;
  }

  // The text under `key`; nullopt when absent; false in `ok` when not text.
  std::optional<std::string> text(const char* key, bool null_is_absent, bool& ok) const {
    for (const auto& pair : map_) {
      if (pair.first.Scalar() != key) continue;
      const YAML::Node& value = pair.second;
      if (value.IsNull()) {
        // Used for an argument's default, where an empty entry or "~" means that there is none.
        // For the other fields a null is text: "name: null" reads as the name "null".
        if (null_is_absent) return std::nullopt;
        return null_spelling(value);
      }
      if (!value.IsScalar()) {
        ok = false;
        return std::nullopt;
      }
      return value.Scalar();
    }
    return std::nullopt;
  }

  std::optional<YAML::Node> node(const char* key) const {
    for (const auto& pair : map_) {
      if (pair.first.Scalar() == key) return pair.second;
    }
    return std::nullopt;
  }

 private:
  // The reader forgets how a null was written; the source text still knows ("~",
  // "null"), and an empty value reads as empty text.
  std::string null_spelling(const YAML::Node& value) const {
    // A node without a mark has a negative position; the clamp keeps the cast from turning it into
    // a huge index.
    auto pos = static_cast<std::size_t>(std::max(value.Mark().pos, 0));
    if (pos >= source_.size()) return {};
    std::string_view rest = source_.substr(pos);
    for (std::string_view word : {"~", "null", "Null", "NULL"}) {
      if (!rest.starts_with(word)) continue;
      auto after = rest.substr(word.size());
      // The word has to end here, so that text which merely begins with it, such as "nullable", is
      // not taken for a null.
      if (after.empty() || after.front() == '\n' || after.front() == '\r' || after.front() == ' ' ||
          after.front() == '\t' || after.front() == '#') {
        return std::string(word);
      }
    }
    return {};
  }

  // A reference and a view: the node and the text must both outlive the reader. The text must also
  // be the one the node was parsed from, because null_spelling uses the node's position as an
  // index into it.
  const YAML::Node& map_;
  std::string_view source_;
};

std::optional<WorkflowArg> read_argument(const YAML::Node& node, std::string_view source) {
  RecordReader reader(node, source);
  if (!reader.valid_keys({{"default_value", "default"}})) return std::nullopt;
  bool ok = true;
  WorkflowArg arg;
  auto name = reader.text("name", false, ok);
  if (!name) return std::nullopt;
  arg.name = *name;
  arg.description = reader.text("description", false, ok).value_or("");
  auto def = reader.text("default", true, ok);
  // valid_keys has ruled out a record with both spellings, so at most one of these two reads finds
  // an entry.
  if (!def) def = reader.text("default_value", true, ok);
  arg.default_value = def.value_or("");
  // An absent or null list means no fixed choices. A single element that is not a scalar rejects
  // the argument, and with it the whole workflow.
  if (auto values = reader.node("values"); values && !values->IsNull()) {
    if (!values->IsSequence()) return std::nullopt;
    for (const auto& value : *values) {
      if (!value.IsScalar()) return std::nullopt;
      arg.values.push_back(value.Scalar());
    }
  }
  // text lowers ok when it meets a mapping or sequence. Without this test a malformed description
  // or default would pass as an empty one.
  if (!ok) return std::nullopt;
  return arg;
}

// Name and command are required. One invalid argument rejects the whole record, so a workflow is
// never returned with part of its arguments.
std::optional<Workflow> read_workflow(const YAML::Node& node, std::string_view source) {
  RecordReader reader(node, source);
  if (!reader.valid_keys({})) return std::nullopt;
  bool ok = true;
  Workflow workflow;
  auto name = reader.text("name", false, ok);
  auto command = reader.text("command", false, ok);
  if (!name || !command) return std::nullopt;
  workflow.name = *name;
  workflow.command = *command;
  workflow.description = reader.text("description", false, ok).value_or("");
  if (auto args = reader.node("arguments"); args && !args->IsNull()) {
    if (!args->IsSequence()) return std::nullopt;
    for (const auto& arg_node : *args) {
      auto arg = read_argument(arg_node, source);
      if (!arg) return std::nullopt;
      workflow.arguments.push_back(std::move(*arg));
    }
  }
  if (!ok) return std::nullopt;
  return workflow;
}

// Takes regular files with the extension .yaml directly in dir, in the order the file system lists
// them; ".yml" and subdirectories are passed over. A missing directory sets ec and adds nothing,
// and an unreadable file does not stop the others.
void load_directory(const std::filesystem::path& dir, std::vector<Workflow>& out) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".yaml") continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    auto bytes = kelmora_common::read_file(it->path());
    if (!bytes || !kelmora_common::is_valid_utf8(*bytes)) continue;
    parse_workflow_file(*bytes, out);
  }
}

}  // namespace

void parse_workflow_file(std::string_view text, std::vector<Workflow>& out) {
  // A project's file: the YAML reader recurses on nesting, so too deep a file is skipped.
  if (!kelmora_common::check_nesting_depth(text)) return;
  const std::string source(text);
  try {
    auto docs = YAML::LoadAll(source);
    // An empty text or one with several YAML documents adds nothing.
    if (docs.size() != 1) return;
    const YAML::Node& doc = docs.front();
    if (doc.IsSequence()) {
      // Collected apart from out, so that one bad record makes the whole list add nothing and
      // leaves out unchanged.
      std::vector<Workflow> records;
      for (const auto& element : doc) {
        auto record = read_workflow(element, source);
        if (!record) return;
        records.push_back(std::move(*record));
      }
      out.insert(out.end(), std::make_move_iterator(records.begin()),
                 std::make_move_iterator(records.end()));
      return;
    }
    if (auto record = read_workflow(doc, source)) out.push_back(std::move(*record));
  } catch (const YAML::Exception&) {
    // A text the YAML reader rejects adds nothing.
  }
}

const std::vector<Workflow>& builtin_workflows() {
  // Parsed once, at the first call. The initialisation of a local static is thread-safe, and the
  // returned reference stays valid while the program runs.
  static const std::vector<Workflow> workflows = [] {
    std::vector<Workflow> list;
    for (const auto& file : builtin_workflow_files()) {
      if (kelmora_common::is_valid_utf8(file.text)) parse_workflow_file(file.text, list);
    }
    return list;
  }();
  return workflows;
}

std::vector<Workflow> fallback_workflows() {
  return {
      {"Git status", "Show working tree status", "git status", {}},
      {"Cargo build release", "Build optimized binary", "cargo build --release", {}},
      {"Deploy",
       "Build and deploy to an environment",
       "cargo build --release && ./scripts/deploy.sh {{environment}} {{version}}",
       {{"environment", "Target environment", "staging", {"staging", "production"}},
        {"version", "Release tag", "latest", {}}}},
  };
}

// Appends source after source without comparing names, so a project workflow with the name of a
// built-in one stands beside it. The fallback list is used when all the sources together gave
// nothing.
std::vector<Workflow> load_workflows(const std::filesystem::path& roaming_dir,
                                     const std::optional<std::filesystem::path>& project_dir,
                                     bool include_builtin) {
  std::vector<Workflow> list;
  if (include_builtin) list = builtin_workflows();
  if (!roaming_dir.empty()) load_directory(roaming_dir / "workflows", list);
  if (project_dir) load_directory(*project_dir / ".kelmora" / "workflows", list);
  if (list.empty()) list = fallback_workflows();
  return list;
}

std::vector<Workflow> load_workflows(const std::optional<std::filesystem::path>& pane_dir) {
  return load_workflows(kelmora_common::paths::roaming_dir(), pane_dir);
}

WorkflowFill fill_workflow(Workflow workflow) {
  std::map<std::string, std::string> defaults;
  for (const auto& arg : workflow.arguments) defaults[arg.name] = arg.default_value;

  // Where each argument's value was put in, kept through the later replacements.
  std::vector<WorkflowArgRange> marks;
  std::string text = workflow.command;
  for (const auto& arg : workflow.arguments) {
    const std::string placeholder = "{{" + arg.name + "}}";
    const std::string& table_value = defaults[arg.name];
    // If a name is declared twice, the table holds the later default; when that is empty, the
    // argument's own default is used.
    const std::string& value = table_value.empty() ? arg.default_value : table_value;
    if (value.empty()) continue;
    std::vector<std::size_t> found;
    // All places are found before anything is replaced, so the positions refer to the text as it
    // stands before this argument.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + placeholder.size())) {
      found.push_back(at);
    }
    if (found.empty()) continue;
    // Shifts a position by the change in length of each placeholder that ends at or before it.
    // With one {{version}} (11 characters) at 10 replaced by latest (6), position 30 becomes 30 +
    // 6 - 11 = 25.
    const auto moved = [&](std::size_t p) {
      std::size_t before = 0;
      while (before < found.size() && found[before] + placeholder.size() <= p) ++before;
      return p + before * value.size() - before * placeholder.size();
    };
    // The earlier marks move before new ones are added, because the new ones are already given in
    // positions of the replaced text.
    for (auto& mark : marks) {
      mark.start = moved(mark.start);
      mark.end = moved(mark.end);
    }
    std::string replaced;
    std::size_t from = 0;
    for (const std::size_t at : found) {
      replaced.append(text, from, at - from);
      marks.push_back({arg.name, replaced.size(), replaced.size() + value.size()});
      replaced += value;
      from = at + placeholder.size();
    }
    replaced.append(text, from);
    text = std::move(replaced);
  }
  // Placeholders without a value are marked after all replacements, so their positions are final
  // and need no shifting.
  for (const auto& arg : workflow.arguments) {
    if (!defaults[arg.name].empty() || !arg.default_value.empty()) continue;
    const std::string placeholder = "{{" + arg.name + "}}";
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + placeholder.size())) {
      marks.push_back({arg.name, at, at + placeholder.size()});
    }
  }

  std::vector<WorkflowArgRange> ranges;
  // An argument whose text does not occur in the command gets no range. The ranges can therefore
  // be fewer than the arguments, and after the sort below they follow the command's order, not
  // that of the declarations.
  for (const auto& arg : workflow.arguments) {
    const std::string located =
        arg.default_value.empty() ? "{{" + arg.name + "}}" : arg.default_value;
    auto at = text.find(located);
    if (at != std::string::npos) ranges.push_back({arg.name, at, at + located.size()});
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const auto& a, const auto& b) { return a.start < b.start; });
  // An argument used twice is typed once: its other places follow what is typed into its
  // range.
  std::vector<WorkflowArgRange> copies;
  // A mark that overlaps a range is an editable place itself; the others become copies. "cp
  // {{file}} {{file}}.bak" with the default notes gives the range 3 to 8 and the copy 9 to 14.
  for (const auto& mark : marks) {
    const bool primary = std::ranges::any_of(ranges, [&](const WorkflowArgRange& r) {
      return r.start < mark.end && mark.start < r.end;
    });
    const bool named =
        std::ranges::any_of(ranges, [&](const WorkflowArgRange& r) { return r.name == mark.name; });
    if (!primary && named && std::ranges::find(copies, mark) == copies.end()) {
      copies.push_back(mark);
    }
  }
  // follow_argument_edit walks the copies from the back and relies on this order.
  std::ranges::sort(copies, {}, &WorkflowArgRange::start);
  return {std::move(workflow), std::move(text), std::move(ranges), 0, std::move(copies)};
}

bool follow_argument_edit(WorkflowFill& fill, std::size_t arg, std::string_view text) {
  if (arg >= fill.arg_ranges.size()) return false;
  const WorkflowArgRange& active = fill.arg_ranges[arg];
  const std::string_view before = std::string_view(fill.command).substr(0, active.start);
  const std::string_view after = std::string_view(fill.command).substr(active.end);
  // The length test keeps the two sides from overlapping in the new text, so new_end cannot fall
  // before start.
  if (text.size() < before.size() + after.size() || !text.starts_with(before) ||
      !text.ends_with(after)) {
    return false;
  }
  // Copied out, because active refers to an entry that the loops below change.
  const std::size_t start = active.start;
  const std::size_t old_end = active.end;
  const std::size_t new_end = text.size() - after.size();
  // Checked before anything is modified, so a refusal leaves no half-moved ranges.
  for (std::size_t i = 0; i < fill.arg_ranges.size(); ++i) {
    const WorkflowArgRange& range = fill.arg_ranges[i];
    // A range that shares text with the edited one would no longer name what it did.
    if (i != arg && range.start < old_end && range.end > start) return false;
  }
  const auto follow = [](WorkflowArgRange& range, std::size_t at, std::size_t old_len,
                         std::size_t new_len) {
    // Only what starts at or after the old end moves; ranges to the left keep their place.
    // Subtracting first cannot wrap, since such a start is at least old_len.
    if (range.start >= at + old_len) {
      range.start = range.start - old_len + new_len;
      range.end = range.end - old_len + new_len;
    }
  };
  for (std::size_t i = 0; i < fill.arg_ranges.size(); ++i) {
    WorkflowArgRange& range = fill.arg_ranges[i];
    if (i == arg) {
      range.end = new_end;
    } else {
      follow(range, start, old_end - start, new_end - start);
    }
  }
  for (auto& copy : fill.copies) follow(copy, start, old_end - start, new_end - start);
  std::string command(text);
  const std::string name = fill.arg_ranges[arg].name;
  const std::string value = command.substr(start, new_end - start);
  // Written from the right, so that the places still to write keep their positions.
  for (auto copy = fill.copies.rbegin(); copy != fill.copies.rend(); ++copy) {
    if (copy->name != name) continue;
    const std::size_t at = copy->start;
    const std::size_t old_len = copy->end - copy->start;
    command.replace(at, old_len, value);
    for (auto& range : fill.arg_ranges) follow(range, at, old_len, value.size());
    for (auto& other : fill.copies) {
      // The copy being written is left out because its start must stay put. If its old value was
      // empty, it would count as standing behind itself and be moved.
      if (&other != &*copy) follow(other, at, old_len, value.size());
    }
    copy->end = at + value.size();
  }
  fill.command = std::move(command);
  return true;
}

}  // namespace kelmora::console
