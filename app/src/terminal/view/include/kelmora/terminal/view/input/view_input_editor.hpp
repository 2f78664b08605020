#pragma once

// The pane's main input as the rich input editor view: a child view of the pane that
// draws itself inside the pane and takes the keys the pane's routing leaves to it. The
// pane reaches it through the editor port, inside its own updates.

#include <memory>

#include "input_editor/input_editor.hpp"
#include "kelmora/terminal/view/pane/ports.hpp"
#include "pembraui_core/core/app.hpp"

namespace kelmora::terminal::view {

class ViewInputEditor final : public InputEditorPort {
 public:
  using Editor = console::input_editor::InputEditor;

  ViewInputEditor(pembraui_core::core::AppContext& app,
                  pembraui_core::core::ViewHandle<Editor> handle)
      : app_(&app), handle_(std::move(handle)) {}

  const pembraui_core::core::ViewHandle<Editor>& handle() const { return handle_; }

  std::optional<pembraui_core::core::EntityId> view_id() const override { return handle_.id(); }
  EditorKeyState key_state() const override;
  std::optional<std::string> selected_text() const override;
  std::string text() const override;
  void set_text(std::string text) override;
  void insert_at_cursor(std::string_view text) override;
  void append_text(std::string_view text) override;
  void commit_text(std::string_view text) override;
  void select(std::optional<std::pair<std::size_t, std::size_t>> range) override;
  void clear_ghost() override;
  void set_ghost(std::optional<std::string> ghost) override;
  void accept_ghost() override;
  std::vector<std::filesystem::path> mentioned_files() const override;
  void set_placeholder(std::string_view text, bool agent_styling) override;
  void set_vim_mode(bool on) override;
  void set_mentions_enabled(bool on) override;
  void set_font(pembraui_core::fonts::FamilyId family, float size) override;
  void set_theme(const kelmora::theme::ThemeColors& palette, std::uint8_t ghost_alpha) override;
  void focus() override;
  void take_key(const pembraui_core::core::Keystroke& key) override;
  void set_mention_completions(std::size_t request,
                               std::vector<MentionCompletion> completions) override;
  void set_marked_range(std::optional<std::pair<std::size_t, std::size_t>> range) override;
  std::vector<std::string> hint_lines() const override;
  std::string vim_pending_keys() const override;

 private:
  const Editor* read() const { return app_->read_view(handle_); }
  template <typename F>
  void update(F&& f) {
    app_->update_view(handle_, std::forward<F>(f));
  }

  pembraui_core::core::AppContext* app_;
  pembraui_core::core::ViewHandle<Editor> handle_;
};

}  // namespace kelmora::terminal::view
