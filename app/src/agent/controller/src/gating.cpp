#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "kelmora/agent/api/error_display.hpp"
#include "kelmora/agent/attachments/attachments.hpp"
#include "kelmora/agent/context/project_scan.hpp"
#include "kelmora/agent/tools/command_policy.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/agent/tools/place_policy.hpp"
#include "kelmora/agent/tools/session_state.hpp"
#include "kelmora/theme/unicode_case.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/strict_json.hpp"
#include "state.hpp"

namespace kelmora::agent::controller {

namespace {

using nlohmann::json;
using pipeline::PipelineEvent;

constexpr std::string_view kAskUserRejection =
    "ask_user needs a non-empty `questions` array; each question needs `question` text and 2+ "
    "`options`. Fix the arguments and retry, or proceed without asking.";

constexpr std::array<std::string_view, 6> kEditTools = {
    "edit_file", "move_file", "write_file", "batch_edit", "apply_patch", "create_directory"};
constexpr std::array<std::string_view, 14> kExplorationTools = {"grep",
                                                                "find",
                                                                "read_file",
                                                                "fetch_url",
                                                                "web_search",
                                                                "search_files",
                                                                "get_file_info",
                                                                "list_directory",
                                                                "fetch_web_page",
                                                                "directory_tree",
                                                                "search_codebase",
                                                                "read_multiple_files",
                                                                "list_allowed_directories",
                                                                "list_directory_with_sizes"};

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string_view mode_name(settings::ApprovalMode mode) {
  switch (mode) {
    case settings::ApprovalMode::Manual:
      return "Manual";
    case settings::ApprovalMode::Suggest:
      return "Suggest";
    case settings::ApprovalMode::Auto:
      return "Auto";
  }
  return "Suggest";
}

// Manual mode asks before anything that runs code or changes files.
bool runs_code_or_changes_files(std::string_view name) {
  return is_mutating_tool(name, std::nullopt) || name.starts_with("mcp__");
}

std::optional<std::vector<QuestionItem>> read_questions(const std::string& arguments) {
  auto args = kelmora_common::parse_json_limited(arguments).value_or(
      nlohmann::json(nlohmann::json::value_t::discarded));
  if (args.is_discarded() || !args.is_object()) return std::nullopt;
  auto list = args.find("questions");
  if (list == args.end() || !list->is_array()) return std::nullopt;
  std::vector<QuestionItem> out;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    auto q = element.find("question");
    if (q == element.end() || !q->is_string()) continue;
    QuestionItem item;
    item.question = trim_white(q->get<std::string>());
    if (item.question.empty()) continue;
    if (auto h = element.find("header"); h != element.end() && h->is_string()) {
      item.header = trim_white(h->get<std::string>());
    }
    if (auto m = element.find("multiSelect"); m != element.end()) {
      item.multi_select = m->is_boolean() && m->get<bool>();
    } else if (auto m2 = element.find("multi_select"); m2 != element.end()) {
      item.multi_select = m2->is_boolean() && m2->get<bool>();
    }
    if (auto options = element.find("options"); options != element.end() && options->is_array()) {
      for (const auto& o : *options) {
        if (o.is_string()) {
          auto label = trim_white(o.get<std::string>());
          if (!label.empty()) item.options.push_back({std::move(label), {}});
        } else if (o.is_object()) {
          auto l = o.find("label");
          if (l == o.end() || !l->is_string()) continue;
          auto label = trim_white(l->get<std::string>());
          if (label.empty()) continue;
          std::string description;
          if (auto d = o.find("description"); d != o.end() && d->is_string()) {
            description = trim_white(d->get<std::string>());
          }
          item.options.push_back({std::move(label), std::move(description)});
        }
      }
    }
    if (item.options.size() < 2) continue;
    out.push_back(std::move(item));
    if (out.size() == 4) break;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> string_member(const std::string& arguments, const char* key) {
  auto args = kelmora_common::parse_json_limited(arguments).value_or(
      nlohmann::json(nlohmann::json::value_t::discarded));
  if (args.is_discarded() || !args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// --- the rules ------------------------------------------------------------------------

std::string step_limit_refusal(std::uint32_t limit) {
  return "Tool call refused: this task reached its step limit of " + std::to_string(limit) +
         " tool calls (Settings → Agent → General → Max agent steps). Do not request more tools "
         "— summarize the work so far and finish.";
}

std::optional<std::filesystem::path> outside_read_path(const std::string& arguments,
                                                       const tools::AgentSessionId& session) {
  auto path = string_member(arguments, "path");
  if (!path) return std::nullopt;
  auto resolved = tools::resolve_tool_path(*path, session);
  auto guard = tools::check_guarded_path(tools::session_roots(session), resolved.native());
  if (!guard || *guard != tools::PathGuardError::OutsideRoots) return std::nullopt;
  return resolved;
}

namespace {

bool feeds_task_input(std::string_view name, const std::string& arguments) {
  return name == "manage_task" && string_member(arguments, "action") == "send_input";
}

}  // namespace

bool call_mutates(std::string_view name, const std::string& arguments,
                  const std::optional<std::string>& command) {
  return is_mutating_tool(name, command) || feeds_task_input(name, arguments);
}

bool call_reaches_outside(std::string_view name, const std::string& arguments,
                          const std::optional<std::string>& command,
                          const tools::AgentSessionId& session) {
  if ((name == "read_file" && reads_outside_roots(arguments, session)) ||
      (command && command_reaches_outside_roots(arguments, session))) {
    return true;
  }
  // Inside the roots too, some places are only reached asked: what git or the shell runs
  // from, and the home folder's hidden files.
  auto why = is_edit_tool(name) || name == "delete_file"
                 ? tools::write_asks_because(name, arguments, session)
                 : tools::read_asks_because(name, arguments, session);
  if (why) kelmora_common::log_debug(kLog, "[approval] {} asks: {}", name, *why);
  return why.has_value();
}

bool call_asks(const settings::AgentAutonomySettings& settings, std::string_view name,
               const std::string& arguments, const std::optional<std::string>& command,
               bool backend_flag, bool outside, bool ask_mode, bool plan_gate, bool can_confine) {
  const bool asks =
      needs_approval(settings, name, command, backend_flag, outside) ||
      ((ask_mode || plan_gate) && name.starts_with("mcp__")) ||
      (feeds_task_input(name, arguments) && settings.approval_mode != settings::ApprovalMode::Auto);
  // Nothing the rule only guesses is safe runs unconfined.
  return asks || (!can_confine && runs_confined(settings, name, false));
}

bool runs_confined(const settings::AgentAutonomySettings& settings, std::string_view name,
                   bool asks) {
  return name == "run_command" && !asks && settings.approval_mode != settings::ApprovalMode::Auto;
}

bool call_always_allowed(const memory::PermissionStore& permissions, std::string_view name,
                         const std::string& arguments, const std::optional<std::string>& command,
                         const tools::AgentSessionId& session,
                         const std::filesystem::path& working_dir) {
  return permissions.is_always_allowed(
      name,
      command ? command_permission_folder(arguments, session, working_dir) : working_dir.native(),
      command.value_or(std::string()));
}

bool reads_outside_roots(const std::string& arguments, const tools::AgentSessionId& session) {
  return outside_read_path(arguments, session).has_value();
}

bool command_reaches_outside_roots(const std::string& arguments,
                                   const tools::AgentSessionId& session) {
  auto command = string_member(arguments, "command");
  if (!command) return true;
  // Judged in the folder the command would run in, which the call may name itself.
  auto cwd = string_member(arguments, "cwd");
  auto why = tools::command_asks_because(
      *command,
      tools::command_scope(cwd ? std::optional<std::string_view>(*cwd) : std::nullopt, session));
  if (why) kelmora_common::log_debug(kLog, "[approval] command asks: {}", *why);
  return why.has_value();
}

std::string command_permission_folder(const std::string& arguments,
                                      const tools::AgentSessionId& session,
                                      const std::filesystem::path& project) {
  auto cwd = string_member(arguments, "cwd");
  auto run =
      tools::command_run_dir(cwd ? std::optional<std::string_view>(*cwd) : std::nullopt, session);
  if (!run) return project.native();
  // Folders compare as the command rule judges them: links followed, then tidied.
  const auto same_folder = [](const std::filesystem::path& path) {
    return tools::canonical_or_ancestor(path).lexically_normal();
  };
  const auto folder = same_folder(*run);
  // Kept under the project's own name, as every allow of a command run there always was.
  if (folder == same_folder(project)) return project.native();
  return folder.native();
}

std::string approval_reason(std::string_view who, std::string_view name, bool outside_read) {
  if (name == "run_command") return std::string(who) + " wants to run a shell command";
  if (outside_read && name == "read_file") {
    return std::string(who) + " wants to read a file outside your project directory";
  }
  std::string spaced(name);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return std::string(who) + " wants to " + spaced;
}

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The whole change between two texts, every differing line marked "-" or "+", nothing
// left out: what is approved is the change itself.
std::string line_change(std::string_view old_text, std::string_view new_text) {
  const auto before = lines_of(old_text);
  const auto after = lines_of(new_text);
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  std::string out;
  for (std::size_t i = head; i + tail < before.size(); ++i)
    out += "-" + std::string(before[i]) + "\n";
  for (std::size_t i = head; i + tail < after.size(); ++i)
    out += "+" + std::string(after[i]) + "\n";
  if (!out.empty()) out.pop_back();
  return out;
}

// The old text of a file the write may replace: a plain file inside the session's roots
// and outside the key places. Anything else the write is refused, so nothing of it is read
// (a key must not show on the card, nor a device that never ends hold the main thread).
std::string file_text(const std::filesystem::path& path, const tools::AgentSessionId& session) {
  if (tools::check_guarded_path(tools::session_roots(session), path.native())) return {};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::string approval_text(std::string_view name, const std::string& arguments,
                          const tools::AgentSessionId& session) {
  auto args = kelmora_common::parse_json_limited(arguments).value_or(
      nlohmann::json(nlohmann::json::value_t::discarded));
  const auto member = [](const json& object, const char* key) {
    auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (!args.is_object()) return "call " + std::string(name) + " " + arguments;
  if (name == "run_command" && args.contains("command")) return member(args, "command");
  if (name == "write_file") {
    const auto path = member(args, "path");
    return "write " + path + "\n" +
           line_change(file_text(tools::resolve_tool_path(path, session), session),
                       member(args, "content"));
  }
  if (name == "edit_file") {
    return "edit " + member(args, "path") + "\n" +
           line_change(member(args, "old_str"), member(args, "new_str"));
  }
  if (name == "batch_edit") {
    std::string out = "batch edit";
    if (auto edits = args.find("edits"); edits != args.end() && edits->is_array()) {
      for (const auto& e : *edits) {
        out += "\n" + member(e, "path") + "\n" +
               line_change(member(e, "old_str"), member(e, "new_str"));
      }
    }
    return out;
  }
  if (name == "apply_patch") return "apply_patch\n" + member(args, "patch");
  if (name == "move_file") {
    return "move " + member(args, "source") + " -> " + member(args, "destination");
  }
  if (name == "delete_file") return "delete " + member(args, "path");
  if (name == "create_directory") return "create directory " + member(args, "path");
  return "call " + std::string(name) + " " + args.dump(2);
}

std::string command_folder_note(std::string_view name, const std::string& arguments) {
  if (name != "run_command") return {};
  auto cwd = string_member(arguments, "cwd");
  return cwd ? " in " + *cwd : std::string();
}

std::string approval_reason_beside(std::string reason, std::string_view summary,
                                   std::string_view shown) {
  if (summary.empty() || summary == shown) return reason;
  return reason + " \u2014 described as: " + std::string(summary);
}

std::string tool_display_name(std::string_view name) {
  std::string_view rest = name;
  bool prefixed = false;
  for (std::string_view prefix : {"mcp__", "prompt__", "resource__"}) {
    if (rest.size() > prefix.size() - 1 && rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      prefixed = true;
      break;
    }
  }
  if (prefixed) {
    if (auto sep = rest.find("__"); sep != std::string_view::npos) rest.remove_prefix(sep + 2);
  }
  std::string out;
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto end = rest.find('_', start);
    std::string_view piece =
        rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) {
      if (!out.empty()) out += ' ';
      out += theme::upper_first(piece);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<std::string> command_argument(std::string_view arguments) {
  return string_member(std::string(arguments), "command");
}

bool is_exploration_tool(std::string_view name) {
  return one_of(name, kExplorationTools);
}

bool is_edit_tool(std::string_view name) {
  return one_of(name, kEditTools);
}

bool is_mutating_tool(std::string_view name, const std::optional<std::string>& command) {
  if (name == "run_command") return !(command && tools::is_read_only_command(*command));
  return name == "repl" || name == "delete_file" || name == "spawn_subagent" || is_edit_tool(name);
}

bool needs_approval(const settings::AgentAutonomySettings& settings, std::string_view name,
                    const std::optional<std::string>& command, bool requires_approval,
                    bool out_of_directory_read) {
  // Auto runs every command; only a file read outside the project asks.
  if (settings.approval_mode == settings::ApprovalMode::Auto) {
    return name != "run_command" && out_of_directory_read;
  }
  if (name == "run_command") {
    // Only a command the read-only rule accepts runs unasked, and only when allowed.
    bool safe = command && settings.auto_run_safe_commands && tools::is_read_only_command(*command);
    return !safe || out_of_directory_read;
  }
  if (requires_approval || out_of_directory_read) return true;
  if (settings.approval_mode == settings::ApprovalMode::Manual) {
    return runs_code_or_changes_files(name);
  }
  return false;
}

bool looks_like_directive(std::string_view message) {
  static constexpr std::array<std::string_view, 47> kPhrases = {"always ",
                                                                "never ",
                                                                "from now on",
                                                                "going forward",
                                                                "in the future",
                                                                "in future",
                                                                "each time",
                                                                "every time",
                                                                "whenever ",
                                                                "by default",
                                                                "make sure",
                                                                "be sure to",
                                                                "remember to",
                                                                "remember that",
                                                                "please always",
                                                                "please never",
                                                                "please don't",
                                                                "please do not",
                                                                "don't ",
                                                                "do not ",
                                                                "you should always",
                                                                "you must",
                                                                "i want you to",
                                                                "i'd like you to",
                                                                "instead of",
                                                                "instead,",
                                                                "stop ",
                                                                ", not ",
                                                                "that's not",
                                                                "thats not",
                                                                "not what i",
                                                                "that is not what",
                                                                "i said",
                                                                "i asked you",
                                                                "i told you",
                                                                "why did you",
                                                                "you were supposed",
                                                                "you should have",
                                                                "no, ",
                                                                "actually,",
                                                                "don't do that",
                                                                "stop doing",
                                                                "that's wrong",
                                                                "that is wrong",
                                                                "revert",
                                                                "undo that",
                                                                "not like that"};
  std::string lower = api::lower_unicode(message);
  return std::any_of(kPhrases.begin(), kPhrases.end(),
                     [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

// --- a tool call -------------------------------------------------------------------------

ToolJob AgentController::State::job_for(const std::string& name, const std::string& call_id,
                                        const std::string& arguments) const {
  return ToolJob{
      name,        call_id,      arguments,   task_id.value_or(""), to_session(session_id),
      cancel_flag, std::nullopt, failed_calls};
}

void AgentController::State::tool_call(const PipelineEvent& ev, const Uuid& conversation) {
  const std::string call_id = ev.tool_id.value_or("");
  const std::string name = ev.tool_name.value_or("");
  const std::string arguments = ev.tool_args.value_or("");
  const std::string task = task_id.value_or("");
  auto step_for_call = [&] {
    return ToolStep{call_id,
                    tool_display_name(name),
                    ev.tool_icon.value_or(""),
                    ev.args_summary.value_or(""),
                    ToolStepStatus::Running,
                    std::nullopt,
                    std::nullopt,
                    false,
                    std::nullopt};
  };
  auto add_step = [&] {
    auto id = insert_step(step_for_call(), !is_exploration_tool(name), conversation);
    persist_block(id);
    new_segment = true;
  };

  if (name == "ask_user") {
    ask_user(call_id, arguments, conversation);
    return;
  }
  if (ev.server_executed.value_or(false)) {
    remove_loading_blocks();
    close_thinking();
    add_step();
    return;
  }
  std::optional<std::string> command =
      name == "run_command" ? command_argument(arguments) : std::nullopt;
  const bool mutates = call_mutates(name, arguments, command);
  if (ask_mode && mutates) {
    kelmora_common::log_info(kLog, "[ask-mode] refused mutating tool {}", name);
    start_poster(services, task, call_id, std::string(kAskModeRefusal), true,
                 "[agent-stream] ask-mode reject ", failed_calls);
    // The refused call shows as a failed step: what the agent tried stays visible.
    remove_loading_blocks();
    close_thinking();
    add_step();
    return;
  }
  const auto settings = services->autonomy();
  const std::uint32_t limit = settings::effective_max_agent_steps(settings);
  if (tool_steps >= limit) {
    kelmora_common::log_info(kLog, "[steps] tool call refused — step limit {} reached (tool={})",
                             limit, name);
    set_loading_label("Step limit reached");
    start_poster(services, task, call_id, step_limit_refusal(limit), true,
                 "[agent-stream] step-limit reject ", failed_calls);
    return;
  }
  const bool outside = call_reaches_outside(name, arguments, command, to_session(session_id));
  const bool backend_flag = ev.requires_approval.value_or(false);
  const bool prompt = call_asks(settings, name, arguments, command, backend_flag, outside, ask_mode,
                                plan_gate, services->confines_commands());
  kelmora_common::log_info(
      kLog,
      "[approval] tool={} mode={} auto_run_safe={} backend_flag={} out_of_cwd_read={} cmd_safe={} "
      "-> {}",
      name, mode_name(settings.approval_mode), settings.auto_run_safe_commands, backend_flag,
      outside,
      command ? (tools::is_read_only_command(*command) ? "Some(true)" : "Some(false)") : "None",
      prompt ? "PROMPT" : "AUTO-RUN");

  remove_loading_blocks();
  ++tool_steps;
  close_thinking();

  if (is_edit_tool(name) || name == "delete_file") capture_checkpoint_for_edit(name, arguments);
  if (plan_gate && mutates) {
    start_poster(services, task, call_id, std::string(kPlanGateRefusal), true,
                 "[agent-stream] plan-gate reject ", failed_calls);
    add_step();
    return;
  }

  const bool denied = permissions.is_always_denied(name);
  const bool allowed = call_always_allowed(permissions, name, arguments, command,
                                           to_session(session_id), working_dir);
  if (denied) {
    start_poster(services, task, call_id, std::string(kPermanentDenial), true,
                 "[agent-stream] auto-deny ", failed_calls);
    add_step();
    return;
  }
  if (prompt && !allowed) {
    request_approval(call_id, name, arguments, ev.args_summary.value_or(""), outside, conversation);
    new_segment = true;
    return;
  }

  note_edited_paths(call_id, name, arguments);
  ToolJob job = job_for(name, call_id, arguments);
  // An always-allowed call the user said yes to once; only the rule's own choice is confined.
  job.unasked = runs_confined(settings, name, prompt);
  start_tool_runner(services, std::move(job));
  add_step();
}

void AgentController::State::note_edited_paths(const std::string& call_id, const std::string& name,
                                               const std::string& arguments) {
  if (!is_edit_tool(name)) return;
  auto args = kelmora_common::parse_json_limited(arguments).value_or(
      nlohmann::json(nlohmann::json::value_t::discarded));
  std::vector<std::string>& added = edit_paths_by_call[call_id];
  auto note = [&](const json& object) {
    auto p = object.find("path");
    if (p == object.end() || !p->is_string()) return;
    std::string path = p->get<std::string>();
    path.erase(0, path.find_first_not_of('/'));
    if (std::find(edited_paths.begin(), edited_paths.end(), path) == edited_paths.end()) {
      edited_paths.push_back(path);
      added.push_back(std::move(path));
    }
  };
  if (args.is_object()) {
    note(args);
    if (auto edits = args.find("edits"); edits != args.end() && edits->is_array()) {
      for (const auto& e : *edits) {
        if (e.is_object()) note(e);
      }
    }
  }
}

void AgentController::State::take_back_failed_edit(const std::string& call_id, bool failed) {
  auto it = edit_paths_by_call.find(call_id);
  if (it == edit_paths_by_call.end()) return;
  if (failed) {
    std::erase_if(edited_paths, [&](const std::string& path) {
      return std::find(it->second.begin(), it->second.end(), path) != it->second.end();
    });
  }
  edit_paths_by_call.erase(it);
}

void AgentController::State::request_approval(const std::string& call_id, const std::string& name,
                                              const std::string& arguments,
                                              const std::string& summary,
                                              bool out_of_directory_read,
                                              const Uuid& conversation) {
  Uuid action = Uuid::new_v4();
  // The card shows what approving runs; the backend's summary only stands beside it.
  std::string shown = approval_text(name, arguments, to_session(session_id));
  std::string reason = approval_reason_beside(
      // A hidden place of the home folder asks too, but lies inside the project: the
      // card says "outside" only of a read that really leaves it.
      approval_reason(
          "Agent", name,
          out_of_directory_read && reads_outside_roots(arguments, to_session(session_id))) +
          command_folder_note(name, arguments),
      summary, shown);
  pending_calls[action] =
      PendingToolCall{call_id, name, arguments, task_id.value_or(""), run_generation, summary};
  ApprovalRequest request{action, std::move(shown), std::move(reason), ApprovalStatus::Pending};
  if (run_state == RunState::AwaitingApproval) {
    queued_approvals.push_back({std::move(request), conversation});
    return;
  }
  push_block(std::move(request), conversation);
  run_state = RunState::AwaitingApproval;
  awaited_action_id = action;
}

void AgentController::State::ask_user(const std::string& call_id, const std::string& arguments,
                                      const Uuid& conversation) {
  auto questions = read_questions(arguments);
  if (!questions) {
    start_poster(services, task_id.value_or(""), call_id, std::string(kAskUserRejection), true,
                 "[agent-stream] ask_user reject ", failed_calls);
    return;
  }
  close_thinking();
  remove_loading_blocks();
  Uuid action = Uuid::new_v4();
  pending_calls[action] =
      PendingToolCall{call_id, "ask_user", arguments, task_id.value_or(""), run_generation};
  std::size_t count = questions->size();
  push_block(UserQuestion{action, std::move(*questions), 0,
                          std::vector<std::vector<std::string>>(count), QuestionStatus::Pending},
             conversation);
  run_state = RunState::AwaitingAnswers;
  awaited_action_id = action;
}

void AgentController::State::capture_checkpoint_for_edit(const std::string& name,
                                                         const std::string& arguments) {
  if (!last_query_block_id) return;
  const std::uint64_t id = *last_query_block_id;
  auto paths = context::paths_touched_by_tool_call(name, arguments, working_dir);
  if (paths.empty()) return;
  checkpoints.capture(id, paths);
  checkpoint_roots.try_emplace(id, working_dir);
  if (std::find(checkpoint_order.begin(), checkpoint_order.end(), id) == checkpoint_order.end()) {
    checkpoint_order.push_back(id);
  }
  std::erase_if(checkpoint_order,
                [&](std::uint64_t c) { return checkpoints.snapshots(c) == nullptr; });
  const auto* saved = checkpoints.snapshots(id);
  if (!saved || saved->empty()) return;
  if (AgentBlock* b = find_block(id)) {
    auto* query = std::get_if<UserQuery>(&b->kind);
    if (query && !query->checkpoint) {
      query->checkpoint = "msg-" + std::to_string(id);
      // The stored request keeps its restore point, which a restart brings back.
      persist_block(id);
    }
  }
  std::erase_if(checkpoint_roots,
                [&](const auto& entry) { return checkpoints.snapshots(entry.first) == nullptr; });
  save_checkpoints();
}

bool is_controller_text(std::string_view content) {
  return content.starts_with("[system] ") || content.starts_with("[Background task ") ||
         content.starts_with("[Note: ") || content.starts_with("[Session context: ");
}

std::vector<pipeline::ChatMessage> extraction_history(
    const std::vector<pipeline::ChatMessage>& history) {
  std::vector<pipeline::ChatMessage> out;
  for (const auto& m : history) {
    if (m.role != "user") {
      out.push_back({m.role, m.content, {}});
    } else if (!is_controller_text(m.content)) {
      out.push_back({m.role, attachments::without_inlined_text(m.content), {}});
    }
  }
  return out;
}

void AgentController::State::turn_end_checks(std::uint32_t old_tool_steps, bool plan_marker) {
  const bool deep = history.size() >= 20 && old_tool_steps >= 3;
  // Only a turn the user asked for is searched for standing instructions, and only in
  // what the user typed: the nudges and notices the controller sends say "never" too,
  // and so may a file attached to the request.
  const bool directive = turn_typed_query && history.size() >= 2 &&
                         looks_like_directive(attachments::typed_part(*turn_typed_query));
  if (deep || directive) {
    kelmora_common::log_info(kLog, "[memory-extract] triggering (deep={}, directive={})", deep,
                             directive);
    services->extract_memories(turn_model, extraction_history(history), working_dir);
  }
  if (plan_marker || evidence_nudges >= 2) return;
  auto files = tools::session_facts::unverified_edits(to_session(session_id));
  if (files.empty()) return;
  ++evidence_nudges;
  std::string names;
  for (std::size_t i = 0; i < files.size() && i < 8; ++i) {
    if (i) names += ", ";
    names += files[i].filename().string();
  }
  pending_nudge = "[system] You edited " + std::to_string(files.size()) + " file(s) (" + names +
                  ") but have no successful verification after the last edit "
                  "(build/test/lint/typecheck with exit 0). Do not report the task as done on "
                  "faith. Run the project-appropriate check now and show its actual output + exit "
                  "code. If you cannot verify, say so plainly and why. Never claim something "
                  "works without evidence.";
  kelmora_common::log_info(kLog, "[evidence-gate] nudging ({}/2): {} unverified edit(s)",
                           evidence_nudges, files.size());
}

}  // namespace kelmora::agent::controller
