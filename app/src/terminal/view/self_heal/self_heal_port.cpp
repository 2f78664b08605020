/*
 * Turns the pane's requests into calls on one owned self-heal store, and the store's states back
 * into the view's own types. Requests go in with a context built by self_heal_context_for; answers
 * are collected when the pane polls, and are then read as copies of the stored entries. Reading
 * all entries also attaches, for a block whose fix agent waits for approval, the text of the step
 * to approve. The port keeps no state besides the store and takes no lock of its own.
 */
#include "kelmora/terminal/view/self_heal/self_heal_port.hpp"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "kelmora_common/strict_json.hpp"

namespace kelmora::terminal::view {

namespace sh = agent::self_heal;

namespace {

// What approving a fix's step runs, whole: the command, or the file and its change. A
// shortened text could hide the part that does the harm.
std::string fix_step_summary(const std::string& tool, const std::string& args_json) {
  // The arguments come from the model: nested past the limit they are shown as written.
  const auto parsed = kelmora_common::parse_json_limited(args_json);
  // Arguments that don't parse become a null value. Every lookup below then finds nothing, and the
  // summary falls through to the last return, which shows the raw text.
  const nlohmann::json args = parsed ? *parsed : nlohmann::json();
  const auto text = [&](const char* key) -> std::optional<std::string> {
    // The key must be known to exist before it is indexed: the const operator[] of nlohmann::json
    // has no defined result for a missing key. A value of another type counts as absent.
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  // Puts each line on a new line behind its mark, so the result is appended straight after the
  // path. With '-', "x\ny" gives "\n-x\n-y". A blank line inside the text keeps a bare mark, a
  // final line feed adds no extra one, and empty text gives nothing.
  const auto marked = [](char mark, std::string_view lines) {
    std::string out;
    while (!lines.empty()) {
      const auto end = lines.find('\n');
      out += "\n";
      out += mark;
      out += lines.substr(0, end);
      if (end == std::string_view::npos) break;
      lines.remove_prefix(end + 1);
    }
    return out;
  };
  if (auto command = text("command")) return *command;
  std::string summary = tool;
  if (auto path = text("path")) {
    // An edit of a.txt from "x" to "z" reads as the tool name and a.txt, then -x, then +z, each on
    // its own line.
    summary += " " + *path;
    if (auto old_text = text("old_str")) summary += marked('-', *old_text);
    if (auto new_text = text("new_str")) summary += marked('+', *new_text);
    if (auto content = text("content")) summary += marked('+', *content);
    return summary;
  }
  return summary + " " + args_json;
}

// One stored state in the view's terms, every text copied.
SelfHealState copy_self_heal_entry(const sh::SelfHealState& stored) {
  SelfHealState state;
  std::visit(
      [&state](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, sh::state::Analyzing>) {
          state.kind = SelfHealKind::Analyzing;
        } else if constexpr (std::is_same_v<S, sh::state::AgentRunning>) {
          state.kind = SelfHealKind::AgentRunning;
          state.round = s.round;
        } else if constexpr (std::is_same_v<S, sh::state::Ready>) {
          state.kind = SelfHealKind::Ready;
          state.explanation = s.analysis.explanation;
          state.suggested_command = s.analysis.suggested_command;
        } else if constexpr (std::is_same_v<S, sh::state::Error>) {
          state.kind = SelfHealKind::Error;
          state.error = s.message;
        } else {
          // Takes every stored alternative not named above, so a new one needs its own branch or
          // the view shows it as dismissed.
          state.kind = SelfHealKind::Dismissed;
        }
      },
      stored);
  return state;
}

class StorePort final : public SelfHealPort {
 public:
  StorePort(std::shared_ptr<agent::api::AgentApiBackend> backend, std::filesystem::path dir,
            const kelmora_common::Clock& clock, std::function<void(const sh::SelfHealEvent&)> emit,
            std::shared_ptr<agent::tools::CodeIndex> code_index,
            std::shared_ptr<const platform::CommandSandbox> sandbox)
      : store_(std::move(backend), std::move(dir), clock, std::move(emit)) {
    store_.set_code_index(std::move(code_index));
    store_.set_sandbox(std::move(sandbox));
  }

  std::optional<SelfHealKind> entry_kind(model::BlockId block) const override {
    const auto* stored = store_.entry(block);
    if (stored == nullptr) return std::nullopt;
    return copy_self_heal_entry(*stored).kind;
  }
  void request_analysis(BlockAnalysisRequest request) override {
    store_.analyze_block(request.block, self_heal_context_for(request));
  }
  void set_search_paths(std::vector<std::filesystem::path> paths) override {
    // The last path is the widest: the project root when it differs from the directory.
    if (!paths.empty()) store_.set_working_dir(std::move(paths.back()));
  }
  bool poll() override {
    // Collect first, then ask: the result tells whether anything is still outstanding after the
    // answers that had arrived were taken in.
    store_.poll();
    return store_.has_pending();
  }
  std::optional<std::string> suggested_command(model::BlockId block) const override {
    // std::get_if returns null for a null pointer as well as for another alternative, so an
    // unknown block and a block that isn't ready both end in none.
    const auto* ready = std::get_if<sh::state::Ready>(store_.entry(block));
    if (ready == nullptr) return std::nullopt;
    return ready->analysis.suggested_command;
  }
  void dismiss_fix(model::BlockId block) override { store_.dismiss(block); }
  void start_fix(BlockAnalysisRequest request, std::string model) override {
    store_.start_fix(request.block, self_heal_context_for(request), std::move(model));
  }
  void resolve_fix_step(model::BlockId block, bool approved) override {
    store_.resolve_fix_approval(block, approved);
  }
  SelfHealEntries entries() const override {
    SelfHealEntries copy = clone_self_heal_entries(store_.entries());
    // The cloned states carry no approval text, since a stored state doesn't hold the waiting
    // call. It is looked up per block here and written into the copy only.
    for (auto& [block, state] : copy) {
      if (const auto* call = store_.pending_fix_approval(block)) {
        state.approval = fix_step_summary(call->name, call->args_json);
      }
    }
    return copy;
  }

 private:
  sh::SelfHealStore store_;
};

}  // namespace

SelfHealEntries clone_self_heal_entries(
    const std::unordered_map<sh::BlockId, sh::SelfHealState>& entries) {
  SelfHealEntries copy;
  copy.reserve(entries.size());
  for (const auto& [block, stored] : entries) {
    copy.emplace_back(block, copy_self_heal_entry(stored));
  }
  return copy;
}

sh::SelfHealContext self_heal_context_for(const BlockAnalysisRequest& request) {
  const model::BlockContextSnapshot& c = request.context;
  sh::SelfHealContext context;
  // The values are matched by position, so their order must follow the snapshot type's own
  // members.
  context.snapshot = {c.block_id,    c.command,          c.cwd,   c.exit_code, c.duration_ms,
                      c.output_text, c.output_truncated, c.failed};
  context.project = request.project;
  return context;
}

std::shared_ptr<SelfHealPort> make_self_heal_port(
    std::shared_ptr<agent::api::AgentApiBackend> backend, std::filesystem::path working_dir,
    const kelmora_common::Clock& clock, std::function<void(const sh::SelfHealEvent&)> emit,
    std::shared_ptr<agent::tools::CodeIndex> code_index,
    std::shared_ptr<const platform::CommandSandbox> sandbox) {
  return std::make_shared<StorePort>(std::move(backend), std::move(working_dir), clock,
                                     std::move(emit), std::move(code_index), std::move(sandbox));
}

}  // namespace kelmora::terminal::view
