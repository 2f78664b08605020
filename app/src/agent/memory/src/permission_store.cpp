/*
 * Keeps the user's standing answers about tools in one JSON file: tools allowed outright, tools
 * refused outright, and commands allowed per project. Loading goes through the parser, which
 * either accepts the whole text or returns a store with just the salvaged deny list and an error.
 * Queries look at the deny list before anything else. Both mutators lift a conflicting refusal,
 * add the permission and save at once. The error remembered from loading makes the first save move
 * the old file aside before it writes.
 */
#include "kelmora/agent/memory/permission_store.hpp"

#include <nlohmann/json.hpp>

#include "kelmora/agent/memory/project_key.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/strict_json.hpp"

namespace kelmora::agent::memory {
namespace {

constexpr std::string_view kPermissionStoreLog = "kelmora::agent::memory::permission_store";

using NameSet = std::set<std::string, std::less<>>;

// Inserts as it goes, so a false return can leave out partly filled; callers throw the target set
// away in that case. An empty array is valid and repeated names collapse.
bool read_names(const nlohmann::json& value, NameSet& out) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
    out.insert(item.get<std::string>());
  }
  return true;
}

// The deny list of a file that failed the strict reading, so a typo elsewhere in
// the file does not quietly lift a refusal.
NameSet salvage_deny_list(std::string_view text) {
  NameSet deny;
  // A text that does not parse here either becomes a discarded value, and the result is then an
  // empty set.
  const auto value = kelmora_common::parse_json_limited(text).value_or(
      nlohmann::json(nlohmann::json::value_t::discarded));
  if (value.is_discarded()) return deny;
  NameSet names;
  // {"always_deny":["x"]} fails in parse() for want of always_allow, yet still yields {x} here.
  // Names go into a temporary first, so a list with one non-string item gives nothing instead of
  // its first part.
  if (value.is_object() && value.contains("always_deny") &&
      read_names(value["always_deny"], names)) {
    deny = std::move(names);
  } else if (value.is_array() && value.size() == 2 && read_names(value[1], names)) {
    deny = std::move(names);
  }
  return deny;
}

}  // namespace

std::filesystem::path PermissionStore::file_path() {
  return data_dir() / "permissions.json";
}

PermissionStore PermissionStore::load() {
  auto text = kelmora_common::read_file(file_path());
  if (!text) {
    std::error_code ec;
    // A missing file is an ordinary empty store with no error. One that exists but cannot be read
    // carries an error, which stops save() from writing over it.
    if (!std::filesystem::exists(file_path(), ec)) return {};
    PermissionStore store;
    store.load_error_ = text.error().message();
    kelmora_common::log_warn(kPermissionStoreLog, "{}; every tool asks for approval",
                             *store.load_error_);
    return store;
  }
  PermissionStore store = parse(*text);
  if (store.load_error_) {
    kelmora_common::log_warn(kPermissionStoreLog,
                             "{} could not be read ({}); keeping its deny list only",
                             file_path().string(), *store.load_error_);
  }
  return store;
}

PermissionStore PermissionStore::parse(std::string_view text) {
  PermissionStore store;
  // An empty or blank file holds no rule to lose: it reads as no file.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return store;
  auto fail = [&](std::string why) {
    // Starts from a fresh store, so allowances already read before the failure are dropped and
    // just the refusals carry over.
    PermissionStore broken;
    broken.always_deny_ = salvage_deny_list(text);
    broken.load_error_ = std::move(why);
    return broken;
  };
  auto value = kelmora_common::parse_strict_json(text);
  if (!value) return fail(value.error().message());
  if (value->is_array()) {
    // The array form is positional, allow list then deny list: [["a"],["b"]] allows a and refuses
    // b. It has no place for per-project commands.
    if (value->size() != 2) {
      return fail("invalid length " + std::to_string(value->size()) +
                  ", expected struct PermissionStore with 2 elements");
    }
    if (!read_names((*value)[0], store.always_allow_) ||
        !read_names((*value)[1], store.always_deny_)) {
      return fail("tool lists must be arrays of strings");
    }
    return store;
  }
  if (!value->is_object()) return fail("expected an object");
  for (const char* key : {"always_allow", "always_deny"}) {
    if (!value->contains(key)) return fail(std::string("missing field `") + key + "`");
  }
  if (!read_names((*value)["always_allow"], store.always_allow_) ||
      !read_names((*value)["always_deny"], store.always_deny_)) {
    return fail("tool lists must be arrays of strings");
  }
  // Optional, unlike the two lists above, because serialise() leaves it out when there are no
  // commands.
  if (value->contains("allowed_commands")) {
    const auto& commands = (*value)["allowed_commands"];
    if (!commands.is_object()) return fail("`allowed_commands` must be an object");
    for (const auto& [project, list] : commands.items()) {
      // Indexing creates the project's entry even when its list is empty.
      if (!read_names(list, store.allowed_commands_[project])) {
        return fail("`allowed_commands` must map projects to arrays of commands");
      }
    }
  }
  return store;
}

bool PermissionStore::is_always_denied(std::string_view tool) const {
  return always_deny_.contains(tool);
}

bool PermissionStore::is_always_allowed(std::string_view tool, std::string_view project,
                                        std::string_view command) const {
  // A refusal wins when a tool is in both lists, which a file can contain.
  if (is_always_denied(tool)) return false;
  // For this tool the general allow list is not consulted: the exact command text must be stored
  // under the given project. An empty project never matches, even if the file has an empty key.
  if (tool == kRunCommand) {
    const auto it = allowed_commands_.find(project);
    return !project.empty() && it != allowed_commands_.end() && it->second.contains(command);
  }
  return always_allow_.contains(tool);
}

void PermissionStore::allow_always(std::string_view tool) {
  // Without this the new permission would have no effect, since the deny list is checked first.
  always_deny_.erase(std::string(tool));
  always_allow_.insert(std::string(tool));
  save();
}

void PermissionStore::allow_command_always(std::string_view project, std::string_view command) {
  // Lifts the refusal of the whole command tool, not of this one command. Other commands still
  // need their own entry to be allowed.
  always_deny_.erase(std::string(kRunCommand));
  allowed_commands_[std::string(project)].insert(std::string(command));
  save();
}

std::string PermissionStore::serialise() const {
  // The ordered type keeps the keys in the order they are assigned here, and the name sets iterate
  // sorted, so the order of insertion does not affect the two lists.
  nlohmann::ordered_json out;
  out["always_allow"] = nlohmann::ordered_json::array();
  for (const auto& name : always_allow_) out["always_allow"].push_back(name);
  out["always_deny"] = nlohmann::ordered_json::array();
  for (const auto& name : always_deny_) out["always_deny"].push_back(name);
  if (!allowed_commands_.empty()) {
    auto& commands = out["allowed_commands"] = nlohmann::ordered_json::object();
    for (const auto& [project, list] : allowed_commands_) {
      commands[project] = nlohmann::ordered_json::array();
      for (const auto& command : list) commands[project].push_back(command);
    }
  }
  return kelmora_common::dump_pretty_json(out);
}

void PermissionStore::save() {
  const auto path = file_path();
  if (load_error_) {
    // A file we could not read is the user's to mend, so it is kept beside the new one:
    // writing over it would drop the refusals we failed to read, and not writing would
    // keep every later "always" in this pane's memory only.
    auto aside = kelmora_common::move_aside(path, "unreadable");
    if (!aside) {
      kelmora_common::log_warn(kPermissionStoreLog, "{}; the change is kept until the program ends",
                               aside.error().message());
      // The error stays set, so the next save tries the move again and the unreadable file is left
      // where it is.
      return;
    }
    kelmora_common::log_warn(kPermissionStoreLog, "{} could not be read; it was moved to {}",
                             path.string(), aside->string());
    // Cleared so that later saves replace the new file directly instead of moving it aside as
    // well.
    load_error_.reset();
  }
  (void)kelmora_common::create_dirs(path.parent_path());
  // A failed write is just logged; the change still holds in memory.
  if (auto written = kelmora_common::write_file_atomically(path, serialise()); !written) {
    kelmora_common::log_warn(kPermissionStoreLog, "{}", written.error().message());
  }
}

}  // namespace kelmora::agent::memory
