#pragma once

// The model chip of the agent toolbar and the menu it opens: the signed-in account's
// active models, then the user's custom models, filtered by the menu's field. The builder
// only reads the pane; the chip pushes ToggleModelMenu and a row SetAgentModel.

#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/rich_output/look.hpp"
#include "pembraui_core/elements/element.hpp"
#include "settings/app_settings.hpp"

namespace kelmora::terminal::view {

class TerminalView;

// A model of the signed-in account's catalogue, as the menu needs it.
struct AccountModel {
  std::string id;
  std::string name;
  bool active = false;
};

// One row the menu can offer: the id written into the settings and the label shown.
struct ModelMenuEntry {
  std::string id;
  std::string label;
  friend bool operator==(const ModelMenuEntry&, const ModelMenuEntry&) = default;
};

inline constexpr float kModelMenuWidth = 260.0f;
inline constexpr float kModelListMaxHeight = 340.0f;
inline constexpr std::size_t kModelChipMaxChars = 22;

// The account's active models in its order, then the custom models in settings order;
// neither sorted nor de-duplicated.
std::vector<ModelMenuEntry> model_menu_entries(const std::vector<AccountModel>& account,
                                               const std::vector<settings::CustomModel>& custom);

// The label of the first entry with the selected id (else the id itself), cut to 21
// characters and "…" when longer than 22.
std::string model_chip_label(const std::vector<ModelMenuEntry>& entries, std::string_view selected);

// The entries whose lower-cased label, or else id, contains the trimmed, lower-cased
// query, in their order; a blank query keeps every entry.
std::vector<ModelMenuEntry> filter_model_entries(const std::vector<ModelMenuEntry>& entries,
                                                 std::string_view query);

// The chip, with the menu above it while `view.popups.model_menu_open`.
pembraui_core::elements::ElementPtr render_model_menu(TerminalView& view,
                                                      const rich_output::RichLook& look);

}  // namespace kelmora::terminal::view
