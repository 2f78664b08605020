#include "kelmora/terminal/view/self_heal_port.hpp"

namespace kelmora::terminal::view {

namespace sh = agent::self_heal;

namespace {

class StorePort final : public SelfHealPort {
 public:
  StorePort(std::shared_ptr<agent::api::AgentApiBackend> backend, std::filesystem::path dir,
            const kelmora_common::Clock& clock, std::function<void(const sh::SelfHealEvent&)> emit)
      : store_(std::move(backend), std::move(dir), clock, std::move(emit)) {}

  bool has_entry(model::BlockId block) const override { return store_.entry(block) != nullptr; }
  bool analyzing(model::BlockId block) const override {
    const auto* entry = store_.entry(block);
    return entry != nullptr && std::holds_alternative<sh::state::Analyzing>(*entry);
  }
  void request_analysis(BlockAnalysisRequest request) override {
    store_.analyze_block(request.block, self_heal_context_for(request));
  }
  void set_search_paths(std::vector<std::filesystem::path> paths) override {
    // The last path is the widest: the project root when it differs from the directory.
    if (!paths.empty()) store_.set_working_dir(std::move(paths.back()));
  }
  bool poll() override {
    store_.poll();
    return store_.has_pending();
  }
  std::optional<std::string> suggested_command(model::BlockId block) const override {
    const auto* ready = std::get_if<sh::state::Ready>(store_.entry(block));
    if (ready == nullptr) return std::nullopt;
    return ready->analysis.suggested_command;
  }
  void dismiss_fix(model::BlockId block) override { store_.dismiss(block); }

 private:
  sh::SelfHealStore store_;
};

}  // namespace

sh::SelfHealContext self_heal_context_for(const BlockAnalysisRequest& request) {
  const model::BlockContextSnapshot& c = request.context;
  sh::SelfHealContext context;
  context.snapshot = {c.block_id, c.command,     c.cwd,   c.exit_code,
                      c.duration_ms, c.output_text, c.output_truncated, c.failed};
  context.project = request.project;
  return context;
}

std::shared_ptr<SelfHealPort> make_self_heal_port(
    std::shared_ptr<agent::api::AgentApiBackend> backend, std::filesystem::path working_dir,
    const kelmora_common::Clock& clock, std::function<void(const sh::SelfHealEvent&)> emit) {
  return std::make_shared<StorePort>(std::move(backend), std::move(working_dir), clock,
                                     std::move(emit));
}

}  // namespace kelmora::terminal::view
