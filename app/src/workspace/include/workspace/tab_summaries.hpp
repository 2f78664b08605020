#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelmora/terminal/model/ai_cli.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/theme/colors.hpp"
#include "pembraui_core/core/app.hpp"

// What the left panel lists for each tab of a window.
namespace kelmora::workspace {

// A tab as the summaries read it: its record and, for a terminal tab, its pane.
struct SummaryTab {
  std::uint64_t id = 0;
  std::string title;
  std::optional<std::string> custom_label;
  std::optional<theme::Rgba> color;
  // None for the settings tab.
  std::optional<pembraui_core::core::ViewHandle<terminal::view::TerminalView>> terminal;
};

struct TabSummary {
  std::string label;
  std::string title;
  std::string directory;
  std::optional<std::string> detail;
  std::uint64_t id = 0;
  std::optional<theme::Rgba> color;
  bool running = false;
  terminal::model::AiCliKind ai_cli = terminal::model::AiCliKind::None;
  friend bool operator==(const TabSummary&, const TabSummary&) = default;
};

// One summary per tab, in order. A known AI agent in a pane's foreground names the tab,
// whatever its own label says; otherwise the custom label, else the title. Nothing is
// kept between calls.
std::vector<TabSummary> summarize_tabs(std::span<const SummaryTab> tabs,
                                       const pembraui_core::core::AppContext& cx);

}  // namespace kelmora::workspace
