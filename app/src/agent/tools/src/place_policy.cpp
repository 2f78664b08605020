#include "kelmora/agent/tools/place_policy.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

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
// worktree's HEAD beside the file naming its common directory. `added` are names about to
// be written into `dir`, which count whatever they will be.
bool laid_out_as_git_dir(const fs::path& dir, const std::set<std::string>& added = {}) {
  std::error_code ec;
  const auto has = [&](const char* name, bool folder) {
    return added.contains(name) ||
           (folder ? fs::is_directory(dir / name, ec) : fs::is_regular_file(dir / name, ec));
  };
  if (!has("HEAD", false)) return false;
  return has("commondir", false) || (has("objects", true) && has("refs", true));
}

bool home_is_under_a_root(const std::vector<fs::path>& roots, const fs::path& home) {
  if (home.empty()) return false;
  const auto homes = both_forms(home);
  return std::any_of(homes.begin(), homes.end(),
                     [&](const fs::path& h) { return root_holds(roots, h); });
}

bool hidden_name(const fs::path& part) {
  return part.native().starts_with('.') && part != "." && part != "..";
}

// Whether the text of `file` holds a URL with a password or token. Read up to a bound that
// no configuration file reaches; a larger one counts as holding one.
bool file_holds_credentials(const fs::path& file) {
  constexpr std::uintmax_t kLargest = 1 << 20;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return false;
  if (size > kLargest) return true;
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::string_view kEnds = " \t\r\n\"'=";
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    // The word around this "@", from a blank, quote or "=" to the next one.
    std::size_t begin = at;
    while (begin > 0 && kEnds.find(text[begin - 1]) == std::string_view::npos) --begin;
    std::size_t end = text.find_first_of(kEnds, at);
    if (end == std::string::npos) end = text.size();
    if (url_holds_credentials(std::string_view(text).substr(begin, end - begin))) return true;
  }
  return false;
}

// The folder that writing all of `paths` would make into a git directory, judged on each
// folder as it will be afterwards: what it holds now and what the writes add to it.
std::optional<fs::path> git_dir_made_by(const std::vector<fs::path>& paths) {
  static const std::set<std::string> kGitNames = {"HEAD", "objects", "refs", "commondir"};
  std::map<fs::path, std::set<std::string>> added;
  for (const auto& path : paths) {
    for (const auto& form : both_forms(path)) {
      for (fs::path step = form; step.has_relative_path(); step = step.parent_path()) {
        const std::string name = step.filename().native();
        if (kGitNames.contains(name)) added[step.parent_path()].insert(name);
      }
    }
  }
  for (const auto& [dir, names] : added) {
    if (laid_out_as_git_dir(dir, names)) return dir;
  }
  return std::nullopt;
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
  if (!home_is_under_a_root(roots, home)) return false;
  const auto homes = both_forms(home);
  for (const auto& form : both_forms(path)) {
    for (const auto& h : homes) {
      const auto rel = form.lexically_relative(h);
      if (rel.empty() || *rel.begin() == "..") continue;
      if (std::any_of(rel.begin(), rel.end(), hidden_name)) return true;
    }
  }
  return false;
}

std::optional<std::string> hidden_home_walk_asks_because(const fs::path& folder,
                                                         const std::vector<fs::path>& roots,
                                                         const fs::path& home) {
  if (!home_is_under_a_root(roots, home)) return std::nullopt;
  if (in_hidden_home_place(folder, roots, home)) return "it would search " + folder.native();
  // Only the part of the walk inside the home folder matters: all of it for a folder at or
  // above the home folder, the folder itself for one below it.
  std::vector<fs::path> dirs;
  for (const auto& form : both_forms(folder)) {
    for (const auto& h : both_forms(home)) {
      if (h == form || at_or_below(h, form)) {
        dirs.push_back(h);
      } else if (at_or_below(form, h)) {
        dirs.push_back(form);
      }
    }
  }
  // Breadth first and without following links, as the walks go: the home folder's own
  // dot-files are met at once, the deeper ones of a packaged app's home soon after.
  constexpr std::size_t kMostEntries = 20000;
  std::size_t entries = 0;
  std::set<fs::path> seen;
  for (std::size_t next = 0; next < dirs.size(); ++next) {
    const fs::path dir = dirs[next];
    if (!seen.insert(dir).second) continue;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (++entries > kMostEntries) {
        return "it would search more of " + home.native() + " than can be checked";
      }
      if (hidden_name(it->path().filename())) return "it would search " + it->path().native();
      if (it->symlink_status(ec).type() == fs::file_type::directory) dirs.push_back(it->path());
    }
  }
  return std::nullopt;
}

bool url_holds_credentials(std::string_view url) {
  const auto scheme_end = url.find("://");
  const bool has_scheme = scheme_end != std::string_view::npos;
  const std::string_view after = has_scheme ? url.substr(scheme_end + 3) : url;
  const std::string_view authority = after.substr(0, after.find('/'));
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return false;
  if (authority.substr(0, at).find(':') != std::string_view::npos) return true;
  // "git@host" is an ssh login name; for the web and file servers a user part alone is how
  // a token is given ("https://<token>@host/...").
  const std::string scheme =
      has_scheme ? kelmora_common::ascii_lower(url.substr(0, scheme_end)) : std::string();
  return scheme.starts_with("http") || scheme.starts_with("ftp");
}

std::optional<std::string> git_credentials_shown_because(const fs::path& place, bool walks) {
  std::error_code ec;
  if (fs::is_regular_file(place, ec)) {
    if (in_git_dir(place) && file_holds_credentials(place)) {
      return place.native() + " holds a remote's password or token";
    }
    return std::nullopt;
  }
  if (!walks || !fs::is_directory(place, ec)) return std::nullopt;
  // The git directory a search of the folder reaches: the one it is in, or its own.
  const fs::path git_dir = in_git_dir(place) ? place : place / ".git";
  if (!fs::is_directory(git_dir, ec)) return std::nullopt;
  constexpr std::size_t kMostEntries = 20000;
  std::size_t entries = 0;
  for (fs::recursive_directory_iterator it(git_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (++entries > kMostEntries) {
      return "it would search more of " + git_dir.native() + " than can be checked";
    }
    const auto name = it->path().filename();
    // The object store is compressed: nothing there shows a URL.
    if (name == "objects" && it->is_directory(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    if ((name == "config" || name == "config.worktree") && it->is_regular_file(ec) &&
        file_holds_credentials(it->path())) {
      return it->path().native() + " holds a remote's password or token";
    }
  }
  return std::nullopt;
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
  const auto written = paths_written_by(tool, arguments, session);
  if (auto dir = git_dir_made_by(written)) {
    return "the write would make " + dir->native() + " a git directory";
  }
  for (const auto& path : written) {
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
  // Of the searches only grep prints what the files it walks hold, and it passes over every
  // folder whose name starts with ".": a git directory's files reach it only when it starts
  // in one.
  const bool prints_walked = tool == "grep";
  for (const auto& path : read) {
    if (in_hidden_home_place(path, roots, home)) {
      return path.native() + " is a hidden place of the home folder";
    }
    if (auto why = git_credentials_shown_because(path, prints_walked && in_git_dir(path))) {
      return why;
    }
    if (!walks) continue;
    if (auto why = hidden_home_walk_asks_because(path, roots, home)) return why;
  }
  return std::nullopt;
}

}  // namespace kelmora::agent::tools
