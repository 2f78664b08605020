#pragma once
// self_heal/ holds the pane's self-heal port over the real self-heal store.

// A pane's self-heal port over the real self-heal store: analysis requests become the
// store's one-shot analyses (a pending one is not started twice), the fix agent is
// confined to the pane's project, and the store's background answers are collected
// whenever the pane polls it.

#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_map>

#include "kelmora/agent/self_heal/self_heal_store.hpp"
#include "kelmora/terminal/view/pane/pane_services.hpp"

namespace kelmora::terminal::view {

// `emit` receives the store's events (analysis ready, tokens rotated, changes) on the
// thread that polls; the fix agent's codebase search asks `code_index` (none: text
// matches only), and its commands that run unasked run in `sandbox` (none: they ask).
std::shared_ptr<SelfHealPort> make_self_heal_port(
    std::shared_ptr<agent::api::AgentApiBackend> backend, std::filesystem::path working_dir,
    const kelmora_common::Clock& clock,
    std::function<void(const agent::self_heal::SelfHealEvent&)> emit,
    std::shared_ptr<agent::tools::CodeIndex> code_index,
    std::shared_ptr<const platform::CommandSandbox> sandbox);

// A deep copy of the store's entries in the view's terms.
SelfHealEntries clone_self_heal_entries(
    const std::unordered_map<agent::self_heal::BlockId, agent::self_heal::SelfHealState>& entries);

// The store's record of a block as the session recorded it.
agent::self_heal::SelfHealContext self_heal_context_for(const BlockAnalysisRequest& request);

}  // namespace kelmora::terminal::view
