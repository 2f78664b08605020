// The agent's General page, the Terminal & input page, and the Privacy and About pages:
// compositions of the widget kit whose controls dispatch the view's actions.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pembraui_core/elements/flex.hpp"
#include "settings_window/settings_pages.hpp"

namespace kelmora::settings_window {
namespace {

namespace pe = pembraui_core::elements;
using pe::CrossAxisAlignment;
using pe::Flex;

// The font option that leaves the family unset.
constexpr std::string_view kBundledFontLabel = "Fira Code (bundled)";

// The step limits the General page offers.
const std::vector<std::uint32_t> kStepLimits = {10, 25, 50, 100, 200};

// Gives the text shown on the closed context scope dropdown. The switch has no default, so a
// compiler that warns about unhandled enumerators can point here when a scope is added. A value
// outside the three cases falls out of the switch and yields an empty label.
std::string context_scope_label(settings::ContextScope scope) {
  switch (scope) {
    case settings::ContextScope::CurrentDir:
      return "Current directory";
    case settings::ContextScope::Workspace:
      return "Workspace";
    case settings::ContextScope::GitTracked:
      return "Git-tracked only";
  }
  return {};
}

// Wraps the view's mouse-state lookup so that the option builders need no view of their own. The
// lambda holds the view by reference, so the returned function must not be kept past the life of
// that view. The pages build it afresh on each render and pass it straight on.
MouseStateFor states_of(const SettingsView& view) {
  return [&view](std::string_view id) { return view.mouse_state(id); };
}

// A toggle row whose place is kept under its element id, as every control of the pages is.
ElementPtr toggle_row_at(const SettingsView& view, const SettingsLook& look, std::string id,
                         std::string title, std::string description, bool value,
                         SettingsAction action) {
  // The row is finished in a statement of its own because the id is needed twice: first to look up
  // the mouse state, then to be moved into the wrapper. Nested in one call, the order of
  // evaluating arguments is not fixed, and the lookup could read an id already moved from.
  auto row = settings_toggle_row(look, view.mouse_state(id), std::move(title),
                                 std::move(description), value, std::move(action));
  return settings_element_at(std::move(id), std::move(row));
}

// Stacks the parts of a page from top to bottom in the order given, each stretched to the column's
// width. The spacing goes between neighbours: the General and Terminal pages pass 0, Privacy and
// About pass 20.
ElementPtr page_column(std::vector<ElementPtr> children, float spacing) {
  auto column =
      Flex::column().with_spacing(spacing).with_cross_axis_alignment(CrossAxisAlignment::Stretch);
  // Adding a child consumes the column, so the result is put back into the same variable. Spelling
  // out the type makes a separate temporary first, which keeps the column from being move-assigned
  // from a reference to itself.
  for (auto& child : children)
    column = decltype(column)(std::move(column).with_child(std::move(child)));
  return pe::boxed(std::move(column));
}

}  // namespace

ElementPtr render_agent_page(const SettingsView& view) {
  const SettingsLook look = view.look();
  const auto& agent = view.app_settings().agent;
  const auto states = states_of(view);
  // The view holds one picker name at most, so no two dropdowns of the page are open together. The
  // name asked for here has to be the one the same dropdown sends in its TogglePicker action; if
  // they differ, a click would never show the list as open.
  const auto picker_open = [&](std::string_view name) {
    return view.open_picker() && *view.open_picker() == name;
  };

  std::vector<ElementPtr> autonomy;
  autonomy.push_back(settings_row(
      look, "Approval mode", "Choose how much autonomy the agent has before running commands.",
      settings_segmented_control(look, approval_mode_options(agent, states))));
  autonomy.push_back(
      toggle_row_at(view, look, "auto_run_safe", "Auto-run safe commands",
                    "Let the agent run read-only commands (ls, cat, git status) without asking.",
                    agent.auto_run_safe_commands, settings_action::ToggleAutoRunSafeCommands{}));
  // Three strings meet in this row. "max_turns_btn" is the element id, under which the place and
  // the mouse state are kept, while "max_turns" names the picker in both the open check and the
  // action. The button prints the stored number itself, so a limit of 30, which is not among the
  // choices, still reads "30".
  autonomy.push_back(settings_row(
      look, "Max agent steps", "Upper limit on tool-calling turns in a single agent task.",
      settings_element_at(
          "max_turns_btn",
          settings_dropdown(look, view.mouse_state("max_turns_btn"),
                            std::to_string(agent.max_agent_steps), 120, picker_open("max_turns"),
                            settings_action::TogglePicker{"max_turns"},
                            max_steps_options(kStepLimits, agent.max_agent_steps, states)))));

  std::vector<ElementPtr> healing;
  healing.push_back(toggle_row_at(
      view, look, "proactive_scan", "Proactive error scanning",
      "Analyze failed commands in the background and surface fixes before you ask.",
      agent.proactive_error_scanning, settings_action::ToggleProactiveErrorScanning{}));
  healing.push_back(toggle_row_at(view, look, "auto_fix", "Auto-fix on failure",
                                  "Show the suggested fix card the moment an analysis finds one.",
                                  agent.auto_fix_on_failure,
                                  settings_action::ToggleAutoFixOnFailure{}));
  // The same pairing as for the step limit: "ctx_scope_btn" for the element and its mouse state,
  // "ctx_scope" for the picker. The button's text comes from context_scope_label, the list from
  // context_scope_options.
  healing.push_back(settings_row(
      look, "Context scope", "Which files the agent's automatic code context may draw from.",
      settings_element_at(
          "ctx_scope_btn",
          settings_dropdown(look, view.mouse_state("ctx_scope_btn"),
                            context_scope_label(agent.context_scope), 180, picker_open("ctx_scope"),
                            settings_action::TogglePicker{"ctx_scope"},
                            context_scope_options(agent, states)))));

  std::vector<ElementPtr> page;
  page.push_back(settings_page_header(
      look, "General",
      "Control how the Kelmora agent behaves when assisting you in the terminal."));
  page.push_back(settings_section_title(look, "Autonomy"));
  page.push_back(settings_row_group(look, std::move(autonomy)));
  page.push_back(settings_section_title(look, "Self-healing"));
  page.push_back(settings_row_group(look, std::move(healing)));
  return page_column(std::move(page), 0);
}

// Builds the list behind the default shell dropdown. An empty `current` means no shell was chosen,
// and selecting the first option sends an empty value to go back to that state.
std::vector<DropdownOption> shell_options(const std::optional<std::string>& current,
                                          const std::vector<ShellChoice>& shells,
                                          const MouseStateFor& states) {
  std::vector<DropdownOption> out;
  out.push_back({"System default", settings_action::SelectDefaultShell{std::nullopt},
                 states("shell_default"), !current, true, "shell_default"});
  for (const auto& shell : shells) {
    // The id is built from the path and not the name, so two shells both shown as "bash" but
    // installed in different places keep separate mouse states.
    std::string id = "shell_" + shell.path;
    // The braces evaluate their values from left to right, so states(id) has read the id before
    // the last value moves it away. Comparing an empty `current` with a path gives false, so with
    // no choice stored just "System default" is marked.
    out.push_back({shell.name, settings_action::SelectDefaultShell{shell.path}, states(id),
                   current == shell.path, true, std::move(id)});
  }
  return out;
}

// Finds the closed dropdown's text by matching the stored path against the known shells. With
// "/opt/fish" stored and no such shell listed, the loop finds nothing and the raw path is shown,
// so the user still sees what is set although no option in the list is marked.
std::string shell_label(const std::optional<std::string>& current,
                        const std::vector<ShellChoice>& shells) {
  if (!current) return "System default";
  for (const auto& shell : shells) {
    if (shell.path == *current) return shell.name;
  }
  return *current;
}

std::vector<DropdownOption> font_family_options(const std::optional<std::string>& current,
                                                const std::vector<std::string>& installed,
                                                const MouseStateFor& states) {
  // Pairs the value to store with the text to show. The bundled font comes first and stores no
  // family at all; for the installed fonts both halves are the name.
  std::vector<std::pair<std::optional<std::string>, std::string>> choices = {
      {std::nullopt, std::string(kBundledFontLabel)}};
  for (const auto& name : installed) choices.emplace_back(name, name);
  std::vector<DropdownOption> out;
  for (auto& [value, label] : choices) {
    // Has to be worked out before the push below, which moves `value` into the action; a
    // comparison made after that would look at a moved-from string. The loop binds by non-const
    // reference for the sake of that move.
    const bool selected = value == current;
    std::string id = "font_" + label;
    out.push_back({label, settings_action::SelectTerminalFont{std::move(value)}, states(id),
                   selected, true, std::move(id)});
  }
  return out;
}

std::vector<SegmentOption> cursor_style_options(settings::CursorStyle current,
                                                const MouseStateFor& states) {
  std::vector<SegmentOption> out;
  // The order here is the order of the segments on screen. A style added to the enum needs an
  // entry here too, or it can't be picked, and no segment is marked while it is current.
  const std::pair<settings::CursorStyle, std::string_view> styles[] = {
      {settings::CursorStyle::Block, "Block"},
      {settings::CursorStyle::Bar, "Bar"},
      {settings::CursorStyle::Underline, "Underline"}};
  for (const auto& [style, label] : styles) {
    std::string id = "cursor_" + std::string(label);
    out.push_back({std::string(label), settings_action::SelectCursorStyle{style}, states(id),
                   style == current, std::move(id)});
  }
  return out;
}

std::string font_size_text(float font_size) {
  return std::to_string(static_cast<int>(std::clamp(font_size, 10.0f, 20.0f))) + "px";
}

ElementPtr render_terminal_page(const SettingsView& view) {
  const SettingsLook look = view.look();
  const auto& editor = view.editor_settings();
  // The shell, typography and cursor settings sit in the nested terminal part, while vim mode and
  // input autodetection are read from `editor` itself. That is why both names are used below.
  const auto& prefs = editor.terminal;
  const auto states = states_of(view);
  const auto picker_open = [&](std::string_view name) {
    return view.open_picker() && *view.open_picker() == name;
  };
  // The shell lookup is a service that may be absent. The list is then empty: the dropdown offers
  // "System default" alone, and a stored shell is labelled by its path. One result serves both the
  // label and the options, so the two agree within a render.
  const auto shells = view.services().desktop.shells ? view.services().desktop.shells()
                                                     : std::vector<ShellChoice>{};

  std::vector<ElementPtr> shell;
  shell.push_back(settings_row(
      look, "Default shell", "The shell launched in new terminal sessions.",
      settings_element_at(
          "shell_btn",
          settings_dropdown(look, view.mouse_state("shell_btn"),
                            shell_label(prefs.default_shell, shells), 190, picker_open("shell"),
                            settings_action::TogglePicker{"shell"},
                            shell_options(prefs.default_shell, shells, states)))));

  std::vector<ElementPtr> typography;
  typography.push_back(settings_row(
      look, "Font family",
      "Monospace font for terminal output. Falls back to Fira Code if not installed.",
      settings_element_at(
          "font_btn",
          settings_dropdown(
              look, view.mouse_state("font_btn"),
              prefs.font_family.value_or(std::string(kBundledFontLabel)), 200, picker_open("font"),
              settings_action::TogglePicker{"font"},
              font_family_options(prefs.font_family, view.mono_font_candidates(), states)))));
  // The slider gets the stored size clamped to its own 10 to 20, with a step of 1, so a size of 24
  // puts it at the end of the track. font_size_text applies the same limits, which keeps the
  // number beside it in line. Drawing leaves the stored size as it is.
  typography.push_back(
      settings_row(look, "Font size", std::nullopt,
                   font_size_slider_row(look, view.slider_state("font_size"),
                                        std::clamp(prefs.font_size, 10.0f, 20.0f), 10, 20, 1,
                                        font_size_text(prefs.font_size), 170)));
  // The percentage is clamped as an integer and then turned into the float the slider takes.
  // Naming the template argument gives the stored value and the two int literals one common type,
  // which std::clamp needs.
  typography.push_back(settings_row(
      look, "Line height", std::nullopt,
      line_height_slider_row(
          look, view.slider_state("line_height"),
          static_cast<float>(std::clamp<std::uint32_t>(prefs.line_height_pct, 100, 200)), 100, 200,
          5, std::to_string(prefs.line_height_pct) + "%", 170)));

  std::vector<ElementPtr> cursor;
  cursor.push_back(settings_row(
      look, "Cursor style", std::nullopt,
      settings_segmented_control(look, cursor_style_options(prefs.cursor_style, states))));
  cursor.push_back(toggle_row_at(view, look, "cursor_blink", "Cursor blink",
                                 "Blink the cursor when the terminal is focused.",
                                 prefs.cursor_blink, settings_action::ToggleCursorBlink{}));
  // Both segments read the same flag, one of them negated, so exactly one is marked. Each action
  // carries the mode it sets instead of flipping the current one, so a second click on the marked
  // segment asks for the mode already in force.
  std::vector<SegmentOption> keybindings;
  keybindings.push_back({"Default", settings_action::SetVimMode{false},
                         view.mouse_state("keybind_default"), !editor.vim_mode_enabled,
                         "keybind_default"});
  keybindings.push_back({"Vim", settings_action::SetVimMode{true}, view.mouse_state("keybind_vim"),
                         editor.vim_mode_enabled, "keybind_vim"});
  cursor.push_back(settings_row(look, "Keybindings", "Input editing mode for the command line.",
                                settings_segmented_control(look, std::move(keybindings))));
  cursor.push_back(toggle_row_at(view, look, "autodetect_terminal", "Input autodetection",
                                 "Detect shell vs agent input automatically.",
                                 editor.input_autodetection_enabled,
                                 settings_action::ToggleInputAutodetect{}));

  std::vector<ElementPtr> page;
  page.push_back(settings_page_header(
      look, "Terminal and Input", "Configure the shell, typography, cursor, and input behavior."));
  page.push_back(settings_section_title(look, "Shell"));
  page.push_back(settings_row_group(look, std::move(shell)));
  page.push_back(settings_section_title(look, "Typography"));
  page.push_back(settings_row_group(look, std::move(typography)));
  page.push_back(settings_section_title(look, "Cursor & input"));
  page.push_back(settings_row_group(look, std::move(cursor)));
  return page_column(std::move(page), 0);
}

ElementPtr render_privacy_page(const SettingsView& view) {
  const SettingsLook look = view.look();
  std::vector<ElementPtr> page;
  page.push_back(settings_page_header(look, "Privacy", "Review how Kelmora handles your data."));
  // In a row of its own, so the link's hover wash hugs its label.
  page.push_back(pe::boxed(Flex::row().with_child(settings_element_at(
      "privacy_link", settings_link_button(look, view.mouse_state("privacy_link"), "Privacy policy",
                                           settings_action::OpenPrivacyPolicy{})))));
  return page_column(std::move(page), 20);
}

ElementPtr render_about_page(const SettingsView& view) {
  const SettingsLook look = view.look();
  auto identity =
      Flex::column()
          .with_spacing(0)
          .with_cross_axis_alignment(CrossAxisAlignment::Start)
          .with_child(settings_text(look, "Kelmora", look.scaled(22), look.strong()))
          .with_child(settings_boxed(
              settings_text(look, "Version " + std::string(kKelmoraVersion), 13, look.muted()),
              {4, 0, 0, 0}))
          .with_child(settings_boxed(
              settings_text(look, "© 2026 Kelmora. All rights reserved.", 12, look.faint()),
              {8, 0, 0, 0}));
  std::vector<ElementPtr> identity_rows;
  identity_rows.push_back(pe::boxed(std::move(identity)));

  // The privacy link sends the same action as the one on the Privacy page but has an id of its
  // own, so hover state and place are not shared between the two.
  auto links =
      Flex::row()
          .with_spacing(16)
          .with_cross_axis_alignment(CrossAxisAlignment::Center)
          .with_child(settings_element_at(
              "about_docs",
              settings_link_button(look, view.mouse_state("about_docs"), "Documentation",
                                   settings_action::OpenDocumentation{})))
          .with_child(settings_element_at(
              "about_privacy",
              settings_link_button(look, view.mouse_state("about_privacy"), "Privacy policy",
                                   settings_action::OpenPrivacyPolicy{})));
  std::vector<ElementPtr> link_rows;
  link_rows.push_back(pe::boxed(std::move(links)));

  // A row holding one button, so the button keeps its own width; placed directly in the page's
  // column it would be stretched across it.
  auto copy = Flex::row().with_spacing(8).with_child(settings_element_at(
      "about_copy_version",
      settings_secondary_button(look, view.mouse_state("about_copy_version"), "Copy version",
                                settings_action::CopyVersion{})));

  std::vector<ElementPtr> page;
  page.push_back(settings_page_header(look, "About",
                                      "Kelmora — terminal workspace with an integrated AI agent."));
  page.push_back(settings_card(look, "Kelmora", std::move(identity_rows)));
  page.push_back(settings_card(look, "Links", std::move(link_rows)));
  page.push_back(pe::boxed(std::move(copy)));
  return page_column(std::move(page), 20);
}

}  // namespace kelmora::settings_window
