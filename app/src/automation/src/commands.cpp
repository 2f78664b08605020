#include "automation/commands.hpp"

#include <array>
#include <cstdint>
#include <mutex>

#include <utf8proc.h>

#include "kelmora/agent/context/context_builder.hpp"
#include "kelmora/agent/context/index_code_search.hpp"
#include "kelmora/terminal/model/block.hpp"
#include "kelmora/terminal/view/pane/ports.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_index/manager.hpp"
#include "settings/app_settings.hpp"

namespace kelmora::automation {

namespace core = pembraui_core::core;
namespace model = terminal::model;
using nlohmann::json;
using terminal::view::TerminalView;

namespace {

// A name in double quotes as a debug listing shows it: quotes, backslashes, line breaks,
// tabs and NUL escaped by letter, every other control, format or separator character and
// every combining mark as \u{hex}, and the rest as itself.
std::string debug_quoted(std::string_view name) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < name.size()) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data() + pos),
                                    static_cast<utf8proc_ssize_t>(name.size() - pos), &cp);
    if (n <= 0) {  // a JSON string is valid UTF-8; never here
      out += "\uFFFD";
      ++pos;
      continue;
    }
    const std::string_view bytes = name.substr(pos, static_cast<std::size_t>(n));
    pos += static_cast<std::size_t>(n);
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    bool escape = false;
    switch (utf8proc_category(cp)) {
      case UTF8PROC_CATEGORY_CC:
      case UTF8PROC_CATEGORY_CF:
      case UTF8PROC_CATEGORY_CO:
      case UTF8PROC_CATEGORY_CN:
      case UTF8PROC_CATEGORY_ZL:
      case UTF8PROC_CATEGORY_ZP:
      case UTF8PROC_CATEGORY_MN:
      case UTF8PROC_CATEGORY_ME:
        escape = true;
        break;
      case UTF8PROC_CATEGORY_ZS:
        escape = cp != ' ';
        break;
      default:
        break;
    }
    if (escape) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      out += bytes;
    }
  }
  return out + "\"";
}

constexpr std::string_view kCommandsLog = "kelmora::automation";

// Commands that act on the pane, each with the string argument it requires (empty: none).
struct PaneCommandSpec {
  std::string_view cmd;
  std::string_view required_string;
};
constexpr std::array kPaneCommands{
    PaneCommandSpec{"run", "text"},          PaneCommandSpec{"blocks", ""},
    PaneCommandSpec{"scrollback_stats", ""}, PaneCommandSpec{"context_probe", "query"},
    PaneCommandSpec{"git_status", ""},
};
// Commands about the pane's view and its agent: until a pane is there to take them they
// are all answered alike, whatever their arguments, so a client that connected early
// knows to retry rather than to fix its request.
constexpr std::array kBridgedCommands{
    PaneCommandSpec{"ui", "action"},      PaneCommandSpec{"agent", "text"},
    PaneCommandSpec{"agent_state", ""},   PaneCommandSpec{"sync_settings", ""},
    PaneCommandSpec{"auto_fix_last", ""}, PaneCommandSpec{"resolve_approval", ""},
};

const PaneCommandSpec* bridged_spec(std::string_view cmd) {
  for (const auto& spec : kBridgedCommands) {
    if (spec.cmd == cmd) return &spec;
  }
  return nullptr;
}

std::optional<json> missing_argument(const PaneCommandSpec& spec, const json& request) {
  if (spec.required_string.empty()) return std::nullopt;
  const auto arg = request.find(std::string(spec.required_string));
  if (arg != request.end() && arg->is_string()) return std::nullopt;
  return error_reply(fmt::format("{} requires {}", spec.cmd, spec.required_string));
}

// An approval is answered only on an explicit yes or no, never by a default.
std::optional<json> bad_approval(const json& request) {
  const auto approve = request.find("approve");
  if (approve != request.end() && approve->is_boolean()) return std::nullopt;
  return error_reply("resolve_approval requires approve as true or false");
}

std::string_view index_state_name(kelmora_index::IndexState state) {
  switch (state) {
    case kelmora_index::IndexState::Indexing:
      return "Indexing";
    case kelmora_index::IndexState::Watching:
      return "Watching";
    case kelmora_index::IndexState::Paused:
      return "Paused";
  }
  return "Indexing";
}

json index_status_reply() {
  json repos = json::array();
  for (const auto& root : kelmora_index::index_manager().status()) {
    repos.push_back({{"root", root.root.string()},
                     {"state", index_state_name(root.state)},
                     {"pending", root.pending},
                     {"files", root.files},
                     {"chunks", root.chunks},
                     {"capped", root.capped}});
  }
  return {{"ok", true}, {"repos", std::move(repos)}};
}

// Without hook reports or prompt marks nothing tells a running command from a prompt.
bool session_is_running(const model::TerminalSessionState& state) {
  if (!state.hooks_seen && !state.prompt_marks_seen) return false;
  if (!state.running_block) return false;
  const auto* block = state.find_block(*state.running_block);
  return block != nullptr && !block->status.is_finished();
}

std::string joined_output(const model::Block& block, const model::ColorTable& colors) {
  // A running block's output is in its terminal until it is sealed.
  if (!block.terminal) return block.output ? std::string(block.output->text()) : std::string();
  std::string text;
  for (const auto& line : model::terminal_output_lines(*block.terminal, colors)) {
    if (!text.empty()) text += '\n';
    text += line.text();
  }
  return text;
}

// The grid in front: the alternate one while a program shows it.
json grid_scrollback(const kelmora_terminal::Terminal& terminal) {
  const auto& grid = terminal.active();
  return {{"scrollback_len", grid.scrollback().size()}, {"evicted", grid.scrollback().dropped()}};
}

std::uint64_t stored_line_count(const model::Block& block) {
  if (block.output) return block.output->size();
  return block.live_line_count;
}

json blocks_reply(const TerminalView& view) {
  std::lock_guard lock(view.session()->mutex);
  const auto& state = view.session()->state;
  json blocks = json::array();
  for (const auto& block : state.blocks) {
    blocks.push_back(
        {{"id", block.id},
         {"command", block.command},
         {"complete", block.status.is_finished()},
         {"live", block.terminal.has_value()},
         {"stopped", block.status.kind == model::BlockStatus::Kind::Stopped},
         {"exit_code", block.status.exit_code ? json(*block.status.exit_code) : json(nullptr)},
         {"text", joined_output(block, view.colors)}});
  }
  return {{"ok", true}, {"running", session_is_running(state)}, {"blocks", std::move(blocks)}};
}

// The pane's repository status as its git changes panel has it; null while it has none.
json git_status_reply(const TerminalView& view) {
  const auto* model = view.git_status();
  if (model == nullptr || !model->git_status_snapshot()) return {{"ok", true}, {"status", nullptr}};
  const auto& status = *model->git_status_snapshot();
  json files = json::array();
  for (const auto& file : status.files) files.push_back(file.path);
  return {{"ok", true},
          {"status",
           {{"branch", status.branch},
            {"ahead", status.ahead},
            {"changed", status.changed},
            {"untracked", status.untracked},
            {"files", std::move(files)}}}};
}

json scrollback_reply(const TerminalView& view) {
  std::lock_guard lock(view.session()->mutex);
  const auto& state = view.session()->state;
  json reply = grid_scrollback(state.terminal);
  json blocks = json::array();
  for (const auto& block : state.blocks) {
    blocks.push_back(
        {{"id", block.id},
         {"command", block.command},
         {"lines", stored_line_count(block)},
         {"emulator", block.terminal ? grid_scrollback(*block.terminal) : json(nullptr)}});
  }
  reply["ok"] = true;
  reply["blocks"] = std::move(blocks);
  return reply;
}

std::optional<model::BlockId> newest_failed_block(const TerminalView& view) {
  std::lock_guard lock(view.session()->mutex);
  const auto& blocks = view.session()->state.blocks;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    if (it->context && it->context->failed) return it->id;
  }
  return std::nullopt;
}

json agent_state_reply(const TerminalView& view) {
  const auto* agent = view.agent_port();
  if (agent == nullptr) return error_reply("the pane has no agent");
  const auto summary = agent->state_summary();
  json state = json::object();
  state["streaming"] = summary.streaming;
  state["pending_approval"] =
      summary.pending_approval ? json(*summary.pending_approval) : json(nullptr);
  state["blocks"] =
      summary.blocks_json ? json::parse(*summary.blocks_json, nullptr, false) : json(nullptr);
  return {{"ok", true}, {"state", std::move(state)}};
}

json resolve_approval_reply(const json& request, TerminalView& view) {
  auto* agent = view.agent_port();
  if (agent == nullptr) return error_reply("the pane has no agent");
  const bool approve = request.at("approve").get<bool>();
  const auto pending = agent->state_summary().pending_approval;
  if (!pending) {
    kelmora_common::log_warn(kCommandsLog, "[automation] resolve_approval with nothing pending");
    return error_reply("no approval is pending");
  }
  // A client that names the action it answers never answers a newer one by mistake.
  const auto named = request.find("action_id");
  if (named != request.end() && (!named->is_string() || named->get<std::string>() != *pending)) {
    return error_reply("action_id does not name the pending approval " + *pending);
  }
  kelmora_common::log_info(kCommandsLog, "[automation] resolving approval {} approve={}", *pending,
                           approve);
  if (!agent->answer_approval(*pending, approve)) {
    return error_reply("approval " + *pending + " is no longer pending");
  }
  return {{"ok", true}, {"action_id", *pending}, {"approve", approve}};
}

json ui_action_reply(const std::string& action, TerminalView& view, TerminalView::Context& cx) {
  kelmora_common::log_info(kCommandsLog, "[automation] ui action: {}", action);
  if (action == "agent_input") {
    // A script's choice, as the lock chip's: requests go to the agent whatever runs.
    view.agent_mode = true;
    view.input_type_locked = true;
    view.set_input_placeholder();
    cx.notify();
  } else if (action == "toggle_mode_menu") {
    view.handle_action(terminal::view::actions::ToggleModeMenu{}, cx);
  } else if (action == "toggle_model_menu") {
    view.handle_action(terminal::view::actions::ToggleModelMenu{}, cx);
  } else if (action == "stop_agent") {
    // As the input's stop button: the run ends with everything it started.
    view.handle_action(terminal::view::actions::StopAgentStream{}, cx);
  } else if (action == "revert_agent_edits") {
    // As the edits card's revert button: the confirmation opens, the user answers it.
    view.handle_action(terminal::view::actions::RevertLastAgentTurn{}, cx);
  } else {
    kelmora_common::log_warn(kCommandsLog, "[automation] unknown ui action: {}", action);
    return error_reply("unknown ui action: " + action);
  }
  return {{"ok", true}};
}

json on_pane(const PaneCommand& command, TerminalView& view, TerminalView::Context& cx) {
  const auto& request = command.request;
  const auto& cmd = command.cmd;
  if (cmd == "run") {
    const auto text = request.at("text").get<std::string>();
    kelmora_common::log_debug(kCommandsLog, "[automation] run: {}", text);
    if (text.empty()) {
      // A bare Enter for whatever reads the terminal, as a script at the keyboard gives it.
      view.write_to_shell("\x15");
      view.write_to_shell("\r");
      return {{"ok", true}};
    }
    // Through the pane's own submit, so the block is named by the line as sent: the shell's
    // report of a line typed into it names only the line's first command.
    view.run_shell_input(text, cx);
    return {{"ok", true}};
  }
  if (cmd == "blocks") return blocks_reply(view);
  if (cmd == "scrollback_stats") return scrollback_reply(view);
  if (cmd == "git_status") return git_status_reply(view);
  if (cmd == "context_probe") {
    std::lock_guard lock(view.session()->mutex);
    return {{"ok", true}, {"cwd", view.session()->state.cwd.string()}};
  }
  if (cmd == "ui") return ui_action_reply(request.at("action").get<std::string>(), view, cx);
  if (cmd == "agent") {
    const auto text = request.at("text").get<std::string>();
    // The query is the user's words: kept out of the log at its default level.
    kelmora_common::log_debug(kCommandsLog, "[automation] agent query: {}", text);
    view.submit_agent_query(text, cx);
    return {{"ok", true}};
  }
  if (cmd == "agent_state") return agent_state_reply(view);
  if (cmd == "resolve_approval") return resolve_approval_reply(request, view);
  if (cmd == "sync_settings") {
    kelmora_common::log_info(kCommandsLog, "[automation] sync_editor_settings requested");
    view.apply_typography(cx);
    return {{"ok", true}};
  }
  if (cmd == "auto_fix_last") {
    const auto block = newest_failed_block(view);
    if (!block) {
      kelmora_common::log_warn(kCommandsLog, "[automation] auto_fix_last: no failed block found");
      return error_reply("no failed block found");
    }
    kelmora_common::log_info(kCommandsLog, "[automation] auto_fix_last \u2192 block {}", *block);
    view.handle_action(terminal::view::actions::AutoFixBlock{*block}, cx);
    return {{"ok", true}, {"block", *block}};
  }
  return error_reply("unknown cmd: Some(" + debug_quoted(cmd) + ")");
}

}  // namespace

json error_reply(std::string_view message) {
  return {{"ok", false}, {"error", message}};
}

ParsedCommand parse_command(std::string_view line) {
  // Nested past the limit is refused like any other bad line, never walked.
  auto parsed = kelmora_common::parse_json_limited(line);
  if (!parsed) return error_reply("bad json: " + parsed.error().message());
  json request = std::move(*parsed);
  const auto cmd_it = request.is_object() ? request.find("cmd") : request.end();
  if (cmd_it == request.end() || !cmd_it->is_string()) return error_reply("unknown cmd: None");
  const std::string cmd = cmd_it->get<std::string>();
  if (cmd == "ping") return json{{"ok", true}};
  if (cmd == "quit") return QuitCommand{};
  if (cmd == "index_status") return index_status_reply();
  // Their arguments are checked once the pane is found.
  if (bridged_spec(cmd) != nullptr) return PaneCommand{cmd, std::move(request)};
  for (const auto& spec : kPaneCommands) {
    if (spec.cmd != cmd) continue;
    if (auto refused = missing_argument(spec, request)) return std::move(*refused);
    return PaneCommand{cmd, std::move(request)};
  }
  return error_reply("unknown cmd: Some(" + debug_quoted(cmd) + ")");
}

json run_pane_command(const PaneCommand& command, core::AppContext& cx, const PaneLocator& locate) {
  const auto pane = locate ? locate(cx) : std::nullopt;
  if (!pane) return error_reply("agent bridge not claimed yet");
  if (const auto* bridged = bridged_spec(command.cmd)) {
    if (auto refused = missing_argument(*bridged, command.request)) return std::move(*refused);
    if (command.cmd == "resolve_approval") {
      if (auto refused = bad_approval(command.request)) return std::move(*refused);
    }
  }
  auto reply = cx.update_view(*pane, [&](TerminalView& view, TerminalView::Context& vcx) {
    return on_pane(command, view, vcx);
  });
  if (!reply) return error_reply("the pane is gone");
  return std::move(*reply);
}

json context_probe_reply(const PaneCommand& command, const json& pane_reply) {
  if (!pane_reply.value("ok", false)) return pane_reply;
  const auto given = command.request.find("cwd");
  const std::filesystem::path cwd = given != command.request.end() && given->is_string()
                                        ? std::filesystem::path(given->get<std::string>())
                                        : std::filesystem::path(pane_reply.value("cwd", ""));
  const auto query = command.request.at("query").get<std::string>();
  auto index = agent::context::index_manager_code_search();
  const auto context = agent::context::context_builder::build_context(cwd, query, index.get());
  json chunks = json::array();
  for (const auto& chunk : context.relevant_chunks) {
    const std::filesystem::path path(chunk.path);
    const auto relative = path.lexically_relative(cwd);
    const bool below = !relative.empty() && *relative.begin() != "..";
    chunks.push_back(below && path.is_absolute() ? relative.string() : chunk.path);
  }
  std::string_view scope = "Workspace";
  switch (settings::AppSettings::current()->agent.context_scope) {
    case settings::ContextScope::CurrentDir:
      scope = "CurrentDir";
      break;
    case settings::ContextScope::Workspace:
      scope = "Workspace";
      break;
    case settings::ContextScope::GitTracked:
      scope = "GitTracked";
      break;
  }
  return {{"ok", true}, {"scope", scope}, {"cwd", cwd.string()}, {"chunks", std::move(chunks)}};
}

}  // namespace kelmora::automation
