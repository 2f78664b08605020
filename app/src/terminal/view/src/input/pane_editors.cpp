// The pane's eight input editors: each one's placeholder, kind, size and colours, and
// the events the pane listens to.

#include "input_editor/input_bar_text.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora/terminal/view/input/shell_input.hpp"
#include "kelmora/terminal/view/input/view_input_editor.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora_common/log.hpp"
#include "pane/pane_support.hpp"
#include "pembraui_core/fonts/font_cache.hpp"

namespace kelmora::terminal::view {

namespace ie = console::input_editor;
using kelmora_common::log_warn;

namespace {

// The clipboard of panes built without the application's editor services.
class MemoryClipboard final : public ie::Clipboard {
 public:
  std::string read_text() override { return text_; }
  void write_text(std::string text) override { text_ = std::move(text); }

 private:
  std::string text_;
};

struct EditorSetup {
  std::string_view placeholder;
  ie::InputEditorKind kind;
  float base_size = 14.0f;  // scaled with the terminal font size
  std::uint8_t ghost_alpha = 0x66;
};

EditorSetup setup_for(int role) {
  // The roles in the order the pane creates them.
  switch (role) {
    case 0:
      return {input_placeholder(false), ie::kind::TerminalInput{}};
    case 1:
      return {kRichInputPlaceholder, ie::kind::TerminalInput{}};
    // The agent's fields are plain: a search field would tell the window's search what
    // is typed, and a pane window has no search to hear it.
    case 2:
      return {"Provide feedback to agent...", ie::kind::Plain{"agent_feedback"}};
    case 3:
      return {"Type your own answer\u2026", ie::kind::Plain{"agent_answer"}};
    case 4:
      return {kFilterPlaceholder, ie::kind::Plain{"block_filter"}, 12.0f};
    case 5:
      return {"Commit message\u2026", ie::kind::Multiline{"branch_diff_commit_msg", 80}, 12.5f,
              0x99};
    case 6:
      return {"New branch name\u2026", ie::kind::Plain{"new_branch_name"}, 12.0f};
    default:
      return {"Search models\u2026", ie::kind::Plain{"model_search"}, 12.0f};
  }
}

// The editor's event as the pane handles it; none for those it ignores.
std::optional<InputEditorEvent> pane_event(const ie::InputEditorEvent& e) {
  return std::visit(
      [](const auto& ev) -> std::optional<InputEditorEvent> {
        using E = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<E, ie::event::Changed>) {
          return editor_event::Edited{ev.text};
        } else if constexpr (std::is_same_v<E, ie::event::Clicked>) {
          return editor_event::Clicked{};
        } else if constexpr (std::is_same_v<E, ie::event::AcceptGhost>) {
          return editor_event::GhostAcceptRequested{};
        } else if constexpr (std::is_same_v<E, ie::event::InsertLastArgument>) {
          return editor_event::LastArgumentRequested{};
        } else if constexpr (std::is_same_v<E, ie::event::HistoryNavigate>) {
          return editor_event::HistoryNavigate{ev.older ? HistoryDirection::Up
                                                        : HistoryDirection::Down};
        } else if constexpr (std::is_same_v<E, ie::event::MentionQuery>) {
          return editor_event::MentionQuery{ev.start, ev.query};
        } else {
          return std::nullopt;
        }
      },
      e);
}

}  // namespace

void TerminalView::create_editors(Context& cx) {
  if (!input_editor_) input_editor_ = make_view_editor(EditorRole::Main, cx);
  if (!second_editor_) second_editor_ = make_view_editor(EditorRole::Rich, cx);
  feedback_editor_ = make_view_editor(EditorRole::Feedback, cx);
  answer_editor_ = make_view_editor(EditorRole::Answer, cx);
  filter_editor_ = make_view_editor(EditorRole::Filter, cx);
  commit_editor_ = make_view_editor(EditorRole::Commit, cx);
  branch_name_editor_ = make_view_editor(EditorRole::BranchName, cx);
  model_search_editor_ = make_view_editor(EditorRole::ModelSearch, cx);
}

void TerminalView::apply_theme_colors(const theme::ThemeColors& palette, Context& cx) {
  theme = palette;
  colors.colors[model::ColorTable::kBackground] = pane_support::to_rgba(palette.background);
  // The editors were made with the palette of their time: a new theme or tab colour would
  // leave their text in the old one.
  const std::pair<std::shared_ptr<InputEditorPort>*, EditorRole> editors[] = {
      {&input_editor_, EditorRole::Main},
      {&second_editor_, EditorRole::Rich},
      {&feedback_editor_, EditorRole::Feedback},
      {&answer_editor_, EditorRole::Answer},
      {&filter_editor_, EditorRole::Filter},
      {&commit_editor_, EditorRole::Commit},
      {&branch_name_editor_, EditorRole::BranchName},
      {&model_search_editor_, EditorRole::ModelSearch}};
  for (const auto& [editor, role] : editors) {
    if (*editor) (*editor)->set_theme(palette, setup_for(static_cast<int>(role)).ghost_alpha);
  }
  cx.notify();
}

std::shared_ptr<InputEditorPort> TerminalView::make_view_editor(EditorRole role, Context& cx) {
  EditorSetup setup = setup_for(static_cast<int>(role));
  const float size = setup.base_size * (effective_font_size() / 14.0f);
  auto& app = cx.app();
  if (!app.has_singleton<pembraui_core::fonts::FontCache>()) {
    // The editor measures its text with the font cache's store; without one the pane
    // keeps its inputs in memory and draws them as plain text.
    if (role == EditorRole::Main) {
      log_warn(kViewLogTarget, "no font cache registered; the pane's input is drawn as plain text");
    }
    auto plain = std::make_shared<PlainInputEditor>();
    plain->set_placeholder(setup.placeholder, false);
    plain->set_font(font_family_id, size);
    return plain;
  }
  if (!app.has_singleton<ie::InputEditorServices>()) {
    log_warn(kViewLogTarget, "no input editor services registered; the clipboard stays in memory");
    app.register_singleton(ie::InputEditorServices{nullptr, std::make_shared<MemoryClipboard>()});
  }
  auto params = ie::InputEditorParams::themed(std::string(setup.placeholder), font_family_id, size,
                                              theme, std::move(setup.kind));
  const auto ghost = kelmora::theme::readable_text(theme, theme.foreground, setup.ghost_alpha);
  params.ghost_color = {ghost.r, ghost.g, ghost.b, ghost.a};
  auto handle = cx.add_view<ie::InputEditor>([&](ie::InputEditor::Cx& ecx) {
    ie::InputEditor editor(ecx, std::move(params));
    // The rich input holds a prompt: only a "!" line in it is a shell command.
    if (role == EditorRole::Rich) editor.set_prompt_mode(true);
    if (role == EditorRole::Main) editor.set_key_gate(input_key_gate_);
    if (role == EditorRole::Filter || role == EditorRole::ModelSearch) {
      editor.set_literal_typing(true);
    }
    return editor;
  });
  if (role == EditorRole::Main || role == EditorRole::Rich || role == EditorRole::Filter ||
      role == EditorRole::ModelSearch) {
    cx.subscribe_to_view(handle, [role](TerminalView& view, const auto&,
                                        const ie::InputEditorEvent& e, Context& cx) {
      const std::optional<InputEditorEvent> event = pane_event(e);
      if (!event) return;
      switch (role) {
        case EditorRole::Main:
          view.on_input_editor_event(*event, cx);
          break;
        case EditorRole::Rich:
          view.on_second_editor_event(*event, cx);
          break;
        case EditorRole::Filter:
          view.on_filter_editor_event(*event, cx);
          break;
        default:
          if (const auto* edited = std::get_if<editor_event::Edited>(&*event)) {
            view.model_search_query = edited->text;
            cx.notify();
          }
          break;
      }
    });
  }
  return std::make_shared<ViewInputEditor>(app, std::move(handle));
}

}  // namespace kelmora::terminal::view
