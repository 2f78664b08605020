/*
 * Finds SKILL.md files in several places, parses them into Skill records and renders those as a
 * listing, a prompt section or an expanded body. discover_skills drives the search: files pass
 * through read_skill and parse_skill_file, and merge_skills puts the results in one table keyed by
 * name. The first skill to claim a name keeps it, so the order of the scans is the order of
 * precedence. Nothing is cached, so skills_prompt_section reads the disk on every call.
 * expand_skill depends on the path stored at parse time.
 */
#include "kelmora/agent/context/skill_discovery.hpp"

#include <unistd.h>

#include <algorithm>

#include "kelmora/agent/context/project_walk.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/utf8.hpp"
#include "text_util.hpp"

namespace kelmora::agent::context {
namespace fs = std::filesystem;

std::string_view skill_source_label(SkillSource source) {
  switch (source) {
    case SkillSource::Project:
      return "project";
    case SkillSource::Global:
      return "global";
    case SkillSource::BuiltIn:
      return "built-in";
  }
  // Reached only for a value not named above; without it control would run off the end of a
  // non-void function.
  return "project";
}

namespace skill_discovery {
namespace {

// Matched exactly against a directory's own name at every depth below a scanned root; the root
// itself is not tested.
constexpr std::string_view kSkippedFolders[] = {".git", "target", "__pycache__", "node_modules"};
// Counted in bytes over the whole prompt section, introduction included.
constexpr std::size_t kPromptLimit = 6000;

// A key with nothing after it gives an empty string, not nullopt, so callers can tell an empty
// field from an absent one. The line must already be trimmed, since the key has to be its first
// text.
std::optional<std::string> value_of(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  return unquote(trim(line.substr(key.size())));
}

// Pieces that are empty once trimmed and unquoted are dropped, so "a, , b" adds two names.
void add_tool(std::vector<std::string>& tools, std::string_view piece) {
  auto name = unquote(trim(piece));
  if (!name.empty()) tools.push_back(std::move(name));
}

// The views point into `text`, which must outlive them. Empty text gives one empty line, and
// "a\r\nb" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    text = text.substr(end + 1);
  }
}

// Linux exposes the running binary as this link; where it cannot be read, the caller just goes
// without built-in skills.
std::optional<fs::path> executable_dir() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

// An unreadable file, invalid UTF-8 and a rejected header all give nullopt, and callers then skip
// the file.
std::optional<Skill> read_skill(const fs::path& file) {
  auto text = kelmora_common::read_file(file);
  if (!text || !kelmora_common::is_valid_utf8(*text)) return std::nullopt;
  return parse_skill_file(*text, file);
}

// The result points into `skills`, which must stay alive and unchanged while it is used. Passing
// false for `project` selects global and built-in skills together.
std::vector<const Skill*> ordered_for_listing(const std::vector<Skill>& skills, bool project) {
  std::vector<const Skill*> out;
  for (const auto& skill : skills) {
    if ((skill.source == SkillSource::Project) == project) out.push_back(&skill);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Skill* a, const Skill* b) { return a->name < b->name; });
  return out;
}

}  // namespace

// Double quotes go before single ones, so "'x'" becomes x, while '"x"' keeps its double quotes.
// Quotes need not be paired.
std::string unquote(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
  while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
  return std::string(value);
}

std::optional<Skill> parse_skill_file(std::string_view text, const fs::path& path) {
  text = trim(text);
  std::string_view header;
  std::string_view body = text;
  if (text.starts_with("---")) {
    // The newline in the pattern makes the closing marker start a line. For "---\nname:
    // a\n---\nBody" the match is at 11, the header is "\nname: a" and the body, from 15 on, loses
    // its line break to become "Body".
    const auto close = text.find("\n---", 3);
    if (close == std::string_view::npos) return std::nullopt;
    header = text.substr(3, close - 3);
    body = text.substr(close + 4);
    while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
  }
  Skill skill;
  skill.body = std::string(body);
  skill.path = path;
  std::optional<std::string> name, description;
  bool in_tool_items = false;
  for (auto raw : split_lines(header)) {
    const auto line = trim(raw);
    if (in_tool_items) {
      if (line.starts_with('-')) {
        auto item = line;
        while (item.starts_with('-')) item.remove_prefix(1);
        add_tool(skill.allowed_tools, item);
        continue;
      }
      // The line that ends the list, which may be blank, is not consumed: it goes on to be tried
      // as a key below.
      in_tool_items = false;
    }
    if (auto v = value_of(line, "name:")) {
      name = std::move(v);
    } else if (auto v = value_of(line, "description:")) {
      description = std::move(v);
    } else if (auto v = value_of(line, "trigger:")) {
      skill.trigger = std::move(*v);
    } else if (auto v = value_of(line, "when_to_use:")) {
      // Shares its field with "trigger:", so whichever line comes later wins.
      skill.trigger = std::move(*v);
    } else if (line.starts_with("allowed_tools:")) {
      // 14 is the length of "allowed_tools:".
      auto value = trim(line.substr(14));
      if (value.starts_with('[')) {
        while (value.starts_with('[')) value.remove_prefix(1);
        while (value.ends_with(']')) value.remove_suffix(1);
        while (!value.empty()) {
          const auto comma = value.find(',');
          add_tool(skill.allowed_tools, value.substr(0, comma));
          // An empty view ends the loop after the last piece: "a,b" adds a, leaves "b", adds b,
          // then stops.
          value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        }
      } else {
        in_tool_items = true;
      }
    }
  }
  if (name) {
    skill.name = std::move(*name);
  } else {
    // Without a name line, lint/SKILL.md is called "lint". A file directly in "skills" or
    // ".kelmora" takes its stem instead, as those folders hold skills and do not name one.
    const auto folder = path.parent_path().filename().string();
    if (!folder.empty() && kelmora_common::is_valid_utf8(folder) && folder != "skills" &&
        folder != ".kelmora") {
      skill.name = folder;
    } else {
      const auto stem = path.stem().string();
      skill.name = stem.empty() ? "unnamed" : stem;
    }
  }
  skill.description = description.value_or("Skill");
  if (skill.name.empty() && skill.body.empty()) return std::nullopt;
  return skill;
}

// Appends to `out`, and leaves it untouched when `root` is not a directory. Entries come in
// directory order, which is unspecified.
void scan_skills_folder(const fs::path& root, SkillSource source, std::vector<Skill>& out) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  // The lambda receives itself as `self` because it cannot refer to its own name while its type is
  // still being deduced.
  auto scan = [&](auto& self, const fs::path& dir) -> void {
    // Each level has its own error code, so a folder that cannot be listed ends only its own loop
    // and the parent carries on.
    std::error_code list_ec;
    for (fs::directory_iterator it(dir, list_ec), end; !list_ec && it != end;
         it.increment(list_ec)) {
      const auto& path = it->path();
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        const auto name = path.filename().string();
        if (std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) ==
            std::end(kSkippedFolders)) {
          self(self, path);
        }
      } else if (path.filename() == "SKILL.md") {
        auto skill = read_skill(path);
        if (!skill) continue;
        const auto relative = dir.lexically_relative(root).generic_string();
        if (!relative.empty() && relative != ".") {
          skill->name = kelmora_common::utf8_lossy(relative);
        }
        skill->source = source;
        out.push_back(std::move(*skill));
      }
    }
  };
  scan(scan, root);
}

void merge_skills(std::map<std::string, Skill>& table, std::vector<Skill> skills) {
  for (auto& skill : skills) {
    const auto name = skill.name;
    // try_emplace leaves an existing entry alone, which gives earlier scans, and earlier items of
    // one list, their precedence.
    table.try_emplace(name, std::move(skill));
  }
}

std::vector<Skill> discover_skills(const fs::path& start_dir) {
  std::map<std::string, Skill> table;
  auto scan_into = [&](const fs::path& folder, SkillSource source) {
    std::vector<Skill> found;
    scan_skills_folder(folder, source, found);
    merge_skills(table, std::move(found));
  };
  // Only the project up to its repository root: a skills folder in some unrelated
  // parent (a shared /tmp, another user's checkout) must not steer the agent.
  for (const auto& folder : project_folders(start_dir)) {
    scan_into(folder / ".kelmora" / "skills", SkillSource::Project);
  }
  const auto home = kelmora_common::paths::home_dir();
  // With an empty home the path would turn relative and be looked up in the current directory.
  if (!home.empty()) scan_into(home / ".kelmora" / "skills", SkillSource::Global);
  if (const auto exe = executable_dir()) {
    std::error_code ec;
    if (fs::is_directory(*exe / "skills", ec)) scan_into(*exe / "skills", SkillSource::BuiltIn);
  }
  std::vector<Skill> walked;
  walk_project_files(start_dir, 10, [&](const fs::path& file) {
    if (file.filename() != "SKILL.md") return;
    // Such folders are left to the scans above, which name skills by folder; read here too, one
    // file could enter again under its header name.
    if (file.generic_string().find("/.kelmora/skills/") != std::string::npos) return;
    if (auto skill = read_skill(file)) walked.push_back(std::move(*skill));
  });
  merge_skills(table, std::move(walked));
  std::vector<Skill> out;
  // The map iterates in key order, so the result is sorted by name and holds each name once.
  for (auto& [name, skill] : table) out.push_back(std::move(skill));
  return out;
}

std::string skill_list_entry(const Skill& skill) {
  std::string line = "  " + skill.name + " [" + std::string(skill_source_label(skill.source)) +
                     "] — " + skill.description;
  // Cut to 80 bytes on a character boundary; the description is shown whole.
  if (!skill.trigger.empty()) line += "  trigger: " + std::string(utf8_prefix(skill.trigger, 80));
  return line + "\n";
}

std::string format_skill_list(const std::vector<Skill>& skills) {
  if (skills.empty()) {
    return "No skills found.\nInstall built-in skills: cd ~/.kelmora && kelmora install-skills\n"
           "Add project skills: create .kelmora/skills/<name>/SKILL.md\n";
  }
  const auto project = ordered_for_listing(skills, true);
  // Holds global skills as well; the bracketed label on each entry tells them apart.
  const auto builtin = ordered_for_listing(skills, false);
  std::string out = std::to_string(skills.size()) + " skill(s) available:\n\n";
  if (!project.empty()) {
    out += "**Project skills** (override built-ins with same name):\n";
    for (const auto* skill : project) out += skill_list_entry(*skill);
    out += "\n";
  }
  if (!builtin.empty()) {
    out += "**Built-in skills**:\n";
    for (const auto* skill : builtin) out += skill_list_entry(*skill);
  }
  out += "\nUsage:\n";
  out +=
      "  skill {\"name\":\"<skill_name>\"}" + std::string(18, ' ') + "— read skill instructions\n";
  out += "  skill {\"name\":\"<skill_name>\",\"args\":\"...\"}  — expand skill with your context\n";
  return out;
}

std::string skills_prompt_section(const fs::path& start_dir) {
  const auto skills = discover_skills(start_dir);
  if (skills.empty()) return {};
  // Project skills go first, so they are the last to be lost when the limit is reached.
  auto ordered = ordered_for_listing(skills, true);
  const auto rest = ordered_for_listing(skills, false);
  ordered.insert(ordered.end(), rest.begin(), rest.end());
  std::string out =
      "\n## Available skills (live-discovered on this machine)\n\nExpert playbooks for specific "
      "domains. When a task matches a skill below, call `skill "
      "{\"name\":\"<name>\",\"args\":\"<your "
      "task>\"}` and follow its instructions BEFORE writing code for that domain. Project skills "
      "override built-ins of the same name.\n\n";
  for (const auto* skill : ordered) {
    const std::string line = "- " + skill->name + " [" +
                             std::string(skill_source_label(skill->source)) + "] — " +
                             std::string(utf8_chars(skill->description, 110)) + "\n";
    // Stops at the first entry that does not fit, even if a later, shorter one would. The closing
    // line is added outside the limit.
    if (out.size() + line.size() > kPromptLimit) {
      out += "- … more — call skill {\"name\":\"list\"} for the full list\n";
      break;
    }
    out += line;
  }
  return out;
}

std::string expand_skill(const Skill& skill, std::string_view arguments) {
  std::string body = skill.body;
  // Must run before the plain "$ARGUMENTS", which is a prefix of this placeholder and would leave
  // "_SUFFIX" behind. "Task$ARGUMENTS_SUFFIX" becomes "Task: fix login" for the arguments "fix
  // login", and just "Task" for none.
  replace_all(body, "$ARGUMENTS_SUFFIX",
              arguments.empty() ? std::string() : ": " + std::string(arguments));
  replace_all(body, "$ARGUMENTS", arguments);
  const auto folder = skill.path.parent_path();
  if (!folder.empty()) {
    const auto folder_text = kelmora_common::utf8_lossy(folder.native());
    replace_all(body, "$SKILL_DIR", folder_text);
    const auto name = folder.filename().string();
    if (kelmora_common::is_valid_utf8(name)) {
      replace_all(body, ".kelmora/skills/" + name + "/", folder_text + "/");
    }
  }
  return body;
}

}  // namespace skill_discovery
}  // namespace kelmora::agent::context
