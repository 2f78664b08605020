/*
 * Small state changes for a pane's attachments, block menu and checkpoint preview, made in place
 * on what the caller passes by reference. An empty optional means that nothing is open.
 */
#include "kelmora/terminal/view/pane/pane_record.hpp"

namespace kelmora::terminal::view {

bool remove_pending_attachment(std::vector<PromptAttachment>& attachments,
                               std::optional<std::size_t>& image_viewer, std::size_t index) {
  // An index past the end changes nothing, and the image viewer stays open.
  if (index >= attachments.size()) return false;
  attachments.erase(attachments.begin() + static_cast<std::ptrdiff_t>(index));
  // The viewer's index may now point at another image, or past the end.
  image_viewer.reset();
  return true;
}

void toggle_block_menu(std::optional<BlockMenu>& menu, model::BlockId block) {
  // With the menu open for block 3, toggling 3 closes it, while toggling 5 moves it to block 5 in
  // one step.
  if (menu && menu->block == block) {
    menu.reset();
  } else {
    menu = BlockMenu{block, std::nullopt};
  }
}

void open_block_menu_at(std::optional<BlockMenu>& menu, model::BlockId block, Vector2F position) {
  // Unlike the toggle, this replaces a menu already open for the same block, so a second call
  // moves it to the new position.
  menu = BlockMenu{block, position};
}

void toggle_checkpoint_preview(std::optional<std::uint64_t>& preview, std::uint64_t checkpoint) {
  // An empty preview equals no checkpoint, so the first call shows one. With 7 shown, 7 hides it
  // and 9 switches to 9.
  if (preview == checkpoint) {
    preview.reset();
  } else {
    preview = checkpoint;
  }
}

}  // namespace kelmora::terminal::view
