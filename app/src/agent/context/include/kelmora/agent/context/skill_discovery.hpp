/*
 * Declares the skill record and the functions that read playbooks, merge them by name and render
 * them as text for the prompt.
 */
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::agent::context {

enum class SkillSource { Project, Global, BuiltIn };
std::string_view skill_source_label(SkillSource source);

// A markdown playbook read from a SKILL.md file.
struct Skill {
  std::string name;
  std::string description;
  std::string trigger;
  std::vector<std::string> allowed_tools;
  std::string body;
  std::filesystem::path path;
  // A Skill built without naming its source counts as Project.
  SkillSource source = SkillSource::Project;
};

namespace skill_discovery {

// Every skill visible from `start_dir`, each name once (the nearest wins), by name.
std::vector<Skill> discover_skills(const std::filesystem::path& start_dir);
// Takes text already read; nullopt means there is no skill to add.
std::optional<Skill> parse_skill_file(std::string_view text, const std::filesystem::path& path);
void scan_skills_folder(const std::filesystem::path& root, SkillSource source,
                        std::vector<Skill>& out);
// The map holds one Skill per key and iterates in byte order, so "Zig" comes before "docker".
void merge_skills(std::map<std::string, Skill>& table, std::vector<Skill> skills);
std::string format_skill_list(const std::vector<Skill>& skills);
std::string skill_list_entry(const Skill& skill);
// SystemPromptParts keeps only a string_view, so a caller passing this result there must keep the
// string alive until build_system_prompt returns.
std::string skills_prompt_section(const std::filesystem::path& start_dir);
std::string expand_skill(const Skill& skill, std::string_view arguments);
std::string unquote(std::string_view value);

}  // namespace skill_discovery
}  // namespace kelmora::agent::context
