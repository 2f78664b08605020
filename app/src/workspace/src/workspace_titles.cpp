/*
 * Works out the names shown for panes and windows from a session's title, folder and last command.
 * The reads go through read_pane, which copies what it needs out of the session's state and gives
 * empty values when the view is gone. Folder names come from the last path component, with the
 * home folder shown as "~".
 */
#include "workspace/workspace_titles.hpp"

#include <utf8proc.h>

#include "kelmora/terminal/view/session/running_commands.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;

struct PaneReads {
  std::filesystem::path cwd;
  std::optional<std::string> title;
  std::optional<std::string> last_command;
};

PaneReads read_pane(core::AppContext& app, const PaneHandle& pane) {
  PaneReads reads;
  const auto* view = app.read_view(pane);
  if (view == nullptr) return reads;
  app.read_model(view->session_model()).read([&](const terminal::model::TerminalSessionState& s) {
    reads.cwd = s.cwd;
    reads.title = s.title;
    // The newest block's command, whether it still runs or has ended; the caller checks for that.
    if (!s.blocks.empty()) reads.last_command = s.blocks.back().command;
  });
  return reads;
}

// Compared by components: a trailing separator (HOME=/home/me/) names the same folder.
std::filesystem::path comparable(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // "/home/me/" has an empty file name, so its parent "/home/me" is taken. The root "/" has no
  // relative part and is left alone.
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

bool is_home(const std::filesystem::path& cwd) {
  const auto home = kelmora_common::paths::home_dir();
  return !home.empty() && comparable(home) == comparable(cwd);
}

std::string directory_label(const std::filesystem::path& cwd) {
  if (is_home(cwd)) return "~";
  const auto name = cwd.filename();
  // The root and an unknown, empty folder have no last component and also show as "~".
  if (name.empty()) return "~";
  return path_text(name);
}

bool blank(std::string_view text) {
  return kelmora_common::trim_unicode_white_space(text).empty();
}

// The first word of `text`, words split at Unicode white space (a no-break space too).
std::string_view first_word(std::string_view text) {
  text = kelmora_common::trim_unicode_white_space(text);
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(p + at, static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    if (n <= 0) {
      // Bytes that are not valid UTF-8 are stepped over one at a time and stay part of the word,
      // so the loop moves on at every turn.
      ++at;
      continue;
    }
    if (kelmora_common::is_unicode_white_space(static_cast<char32_t>(cp))) break;
    at += static_cast<std::size_t>(n);
  }
  return text.substr(0, at);
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  return kelmora_common::utf8_lossy(path.native());
}

// The shell's own title wins, then "~" for home, then the folder's name. A folder without a name,
// such as "/", gives the default session name.
std::string pane_title(core::AppContext& app, const PaneHandle& pane) {
  const PaneReads reads = read_pane(app, pane);
  if (reads.title && !reads.title->empty()) return *reads.title;
  // The home folder is "~" here as in the tab list, the split headers and the window
  // title, not the name of the folder that happens to hold it.
  if (is_home(reads.cwd)) return "~";
  const auto name = reads.cwd.filename();
  if (!name.empty()) return path_text(name);
  return std::string(kNewSessionTitle);
}

std::filesystem::path pane_cwd(core::AppContext& app, const PaneHandle& pane) {
  return read_pane(app, pane).cwd;
}

// A custom label that is more than white space wins and is used untrimmed. Otherwise a tab without
// a pane takes the settings title, and a terminal its folder plus the first word of a command
// still running: "cargo build" in /src/app gives "app — cargo".
std::string workspace_window_title(core::AppContext& app, const WorkspaceTab& tab,
                                   const std::optional<PaneHandle>& pane) {
  std::string title;
  if (tab.custom_label && !blank(*tab.custom_label)) {
    title = *tab.custom_label;
  } else if (tab.content == TabContent::Settings || !pane) {
    title = std::string(kSettingsTitle);
  } else {
    const PaneReads reads = read_pane(app, *pane);
    title = directory_label(reads.cwd);
    const auto* view = app.read_view(*pane);
    if (reads.last_command && view != nullptr && view->command_active()) {
      const std::string_view word = first_word(*reads.last_command);
      if (!word.empty()) title += " \u2014 " + std::string(word);
    }
  }
  if (blank(title)) return std::string(kNewSessionTitle);
  return title;
}

std::optional<std::string> running_command(const kelmora_persistence::Uuid& pane) {
  // The registry is keyed by the text form of the pane's uuid, the same text that
  // build_terminal_pane puts in pane_id.
  const auto all = terminal::view::running_commands();
  auto it = all.find(pane.to_string());
  if (it == all.end()) return std::nullopt;
  return it->second;
}

}  // namespace kelmora::workspace
