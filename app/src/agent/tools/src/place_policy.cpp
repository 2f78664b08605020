#include "kelmora/agent/tools/place_policy.hpp"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "handlers.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/strict_json.hpp"

namespace kelmora::agent::tools {

namespace fs = std::filesystem;

namespace {

// `path` as written (made absolute, tidied) and where it really leads: a link names one
// place and opens another.
std::vector<fs::path> both_forms(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  return {absolute.lexically_normal(), canonical_or_ancestor(path).lexically_normal()};
}

bool at_or_below(const fs::path& path, const fs::path& base) {
  const auto rel = path.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

bool root_holds(const std::vector<fs::path>& roots, const fs::path& place) {
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
    if (root.empty()) return false;
    const auto forms = both_forms(root);
    return std::any_of(forms.begin(), forms.end(),
                       [&](const fs::path& r) { return at_or_below(place, r); });
  });
}

// What git itself takes for a git directory: a HEAD beside the objects and refs, or a
// worktree's HEAD beside the file naming its common directory.
bool laid_out_as_git_dir(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_regular_file(dir / "HEAD", ec)) return false;
  if (fs::is_regular_file(dir / "commondir", ec)) return true;
  return fs::is_directory(dir / "objects", ec) && fs::is_directory(dir / "refs", ec);
}

nlohmann::json arguments_of(std::string_view arguments) {
  auto args = kelmora_common::parse_json_limited(std::string(arguments))
                  .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
  return args.is_object() ? args : nlohmann::json::object();
}

std::optional<std::string> string_at(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool in_hidden_home_place(const fs::path& path, const std::vector<fs::path>& roots,
                          const fs::path& home) {
  if (home.empty()) return false;
  const auto homes = both_forms(home);
  if (!std::any_of(homes.begin(), homes.end(),
                   [&](const fs::path& h) { return root_holds(roots, h); })) {
    return false;
  }
  for (const auto& form : both_forms(path)) {
    for (const auto& h : homes) {
      const auto rel = form.lexically_relative(h);
      if (rel.empty() || rel == "." || *rel.begin() == "..") continue;
      if (rel.begin()->native().starts_with('.')) return true;
    }
  }
  return false;
}

std::vector<fs::path> hidden_home_places(const std::vector<fs::path>& roots, const fs::path& home) {
  std::vector<fs::path> places;
  if (home.empty()) return places;
  std::error_code ec;
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    if (in_hidden_home_place(it->path(), roots, home)) places.push_back(it->path());
  }
  return places;
}

bool in_git_dir(const fs::path& path) {
  for (const auto& form : both_forms(path)) {
    for (const auto& part : form) {
      if (kelmora_common::ascii_lower(part.native()) == ".git") return true;
    }
    for (fs::path step = form;; step = step.parent_path()) {
      if (laid_out_as_git_dir(step)) return true;
      if (!step.has_relative_path()) break;
    }
  }
  return false;
}

bool in_path_folder(const fs::path& path) {
  const char* value = std::getenv("PATH");
  std::string_view dirs = value ? value : "";
  const auto forms = both_forms(path);
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    // A relative entry makes no command count as looking only, so none runs from it
    // unasked; the absolute ones are where a written program would stand in for another.
    if (!dir.starts_with('/')) continue;
    for (const auto& folder : both_forms(fs::path(dir))) {
      for (const auto& form : forms) {
        if (form == folder || form.parent_path() == folder) return true;
      }
    }
  }
  return false;
}

std::vector<fs::path> paths_written_by(std::string_view tool, std::string_view arguments,
                                       const AgentSessionId& session) {
  const auto args = arguments_of(arguments);
  std::vector<fs::path> out;
  const auto take = [&](const std::optional<std::string>& text) {
    if (text) out.push_back(resolve_tool_path(*text, session));
  };
  if (tool == "write_file" || tool == "edit_file" || tool == "create_directory" ||
      tool == "delete_file") {
    take(string_at(args, "path"));
  } else if (tool == "move_file") {
    take(string_at(args, "source"));
    take(string_at(args, "destination"));
  } else if (tool == "batch_edit") {
    if (auto edits = args.find("edits"); edits != args.end() && edits->is_array()) {
      for (const auto& edit : *edits) {
        if (edit.is_object()) take(string_at(edit, "path"));
      }
    }
  } else if (tool == "apply_patch") {
    if (auto patch = string_at(args, "patch")) {
      for (auto& file : detail::patch_file_paths(*patch)) take(file);
    }
  }
  return out;
}

std::optional<std::string> write_asks_because(std::string_view tool, std::string_view arguments,
                                              const AgentSessionId& session) {
  const auto roots = session_roots(session);
  const auto home = kelmora_common::paths::home_dir();
  for (const auto& path : paths_written_by(tool, arguments, session)) {
    if (in_git_dir(path)) return path.native() + " is in a git directory";
    if (in_path_folder(path)) return path.native() + " is in a folder on PATH";
    if (in_hidden_home_place(path, roots, home)) {
      return path.native() + " is a hidden place of the home folder";
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_asks_because(std::string_view tool, std::string_view arguments,
                                             const AgentSessionId& session) {
  const auto args = arguments_of(arguments);
  std::vector<fs::path> read;
  const auto take = [&](const std::optional<std::string>& text) {
    if (text) read.push_back(resolve_tool_path(*text, session));
  };
  // The searches read everything below where they start.
  const bool walks = tool == "grep" || tool == "search_files" || tool == "directory_tree";
  if (tool == "read_file" || tool == "get_file_info" || tool == "list_directory" ||
      tool == "list_directory_with_sizes" || tool == "search_files" || tool == "directory_tree") {
    take(string_at(args, "path"));
  } else if (tool == "grep") {
    take(string_at(args, "path").value_or("."));
  } else if (tool == "read_multiple_files") {
    if (auto paths = args.find("paths"); paths != args.end() && paths->is_array()) {
      for (const auto& p : *paths) {
        if (p.is_string()) take(p.get<std::string>());
      }
    }
  }
  const auto roots = session_roots(session);
  const auto home = kelmora_common::paths::home_dir();
  for (const auto& path : read) {
    if (in_hidden_home_place(path, roots, home)) {
      return path.native() + " is a hidden place of the home folder";
    }
    if (!walks) continue;
    for (const auto& place : hidden_home_places(roots, home)) {
      for (const auto& form : both_forms(path)) {
        if (at_or_below(place.lexically_normal(), form)) {
          return "it would search " + place.native();
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace kelmora::agent::tools
