#pragma once

// The floating panels the terminal view shows above its input while the workflow
// search or the command-history search is open. They hold no state of their own
// beyond the workflow rows' hover: the owner keeps query, entries and selection and
// handles every key; the panels only report a click on a row.

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "console/history_search.hpp"
#include "console/workflows.hpp"
#include "kelmora/theme/colors.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace kelmora::console::overlays {

struct WorkflowSearchClick {
  std::size_t index = 0;
  friend bool operator==(const WorkflowSearchClick&, const WorkflowSearchClick&) = default;
};

struct HistorySearchClick {
  std::size_t index = 0;
  friend bool operator==(const HistorySearchClick&, const HistorySearchClick&) = default;
};

// The owner turns a click into its own action and dispatches it.
using WorkflowClickFn =
    std::function<void(WorkflowSearchClick, pembraui_core::core::EventContext&)>;
using HistoryClickFn = std::function<void(HistorySearchClick, pembraui_core::core::EventContext&)>;

// What both panels are drawn with. `terminal_font_size` 0 means unset (drawn as 14).
struct OverlayLook {
  kelmora::theme::ThemeColors theme;
  pembraui_core::fonts::FamilyId font = 0;
  float terminal_font_size = 0;
};

// Hover state of each workflow row, kept by the owner from one render to the next.
class WorkflowRowStates {
 public:
  // The state of row `index`, created on first use.
  const pembraui_core::elements::MouseStateHandle& row(std::size_t index);

 private:
  std::vector<pembraui_core::elements::MouseStateHandle> rows_;
};

pembraui_core::elements::ElementPtr render_workflows_overlay(
    const std::vector<std::pair<Workflow, float>>& entries, std::size_t selected,
    std::string_view query, const OverlayLook& look, WorkflowRowStates& rows,
    WorkflowClickFn on_click);

pembraui_core::elements::ElementPtr render_input_overlays(const std::vector<HistoryMatch>& entries,
                                                          std::size_t selected,
                                                          std::string_view query,
                                                          const OverlayLook& look,
                                                          HistoryClickFn on_click);

}  // namespace kelmora::console::overlays
