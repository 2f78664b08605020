// The rules that keep a pane's pop-ups consistent with what they show.

#include "kelmora/terminal/view/pane/pane_record.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

// The attachments differ only in name, so the names left in the list show which one was removed.
std::vector<PromptAttachment> attachments(std::initializer_list<const char*> names) {
  std::vector<PromptAttachment> out;
  for (const char* name : names) {
    PromptAttachment a;
    a.kind = PromptAttachment::Kind::Image;
    a.name = name;
    out.push_back(std::move(a));
  }
  return out;
}

TEST(PaneRecordTest, RemovingAnAttachmentClosesTheImageViewer) {
  struct Case {
    const char* what;
    std::optional<std::size_t> viewer;
    std::size_t remove;
    bool removed;
    std::vector<std::string> left;
    std::optional<std::size_t> viewer_after;
  };
  // A removal that succeeds closes the viewer whichever image it showed. With the viewer on index
  // 2, removing index 0 leaves two images, so the old index would point past the end. An index
  // outside the list removes nothing, returns false and leaves the viewer open.
  const Case cases[] = {
      {"the image shown", 1, 1, true, {"a", "c"}, std::nullopt},
      {"an image before the one shown", 2, 0, true, {"b", "c"}, std::nullopt},
      {"an image after the one shown", 0, 2, true, {"a", "b"}, std::nullopt},
      {"with no viewer open", std::nullopt, 0, true, {"b", "c"}, std::nullopt},
      {"at the end", 1, 3, false, {"a", "b", "c"}, 1},
      {"far past the end", 0, 99, false, {"a", "b", "c"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = attachments({"a", "b", "c"});
    // The call changes both the list and the viewer, so each case starts from fresh copies.
    std::optional<std::size_t> viewer = c.viewer;
    EXPECT_EQ(remove_pending_attachment(list, viewer, c.remove), c.removed);
    std::vector<std::string> names;
    for (const auto& a : list) names.push_back(a.name);
    EXPECT_EQ(names, c.left);
    EXPECT_EQ(viewer, c.viewer_after);
  }
}

TEST(PaneRecordTest, BlockMenuTogglesPerBlock) {
  struct Case {
    const char* what;
    std::optional<BlockMenu> open;
    model::BlockId toggled;
    std::optional<BlockMenu> after;
  };
  const Vector2F click{40, 12};
  // The comparison covers the block and the click point together. Toggling block 9 while the menu
  // is open on block 7 at a click must give block 9 with no point, because the old point belongs
  // to the other block.
  const Case cases[] = {
      {"closed opens without a click point", std::nullopt, 7, BlockMenu{7, std::nullopt}},
      {"the same block closes", BlockMenu{7, std::nullopt}, 7, std::nullopt},
      {"the same block opened at a click closes and forgets the point", BlockMenu{7, click}, 7,
       std::nullopt},
      {"another block opens there without the click point", BlockMenu{7, click}, 9,
       BlockMenu{9, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<BlockMenu> menu = c.open;
    toggle_block_menu(menu, c.toggled);
    EXPECT_EQ(menu, c.after);
  }
  std::optional<BlockMenu> menu;
  // Opening at a click, unlike toggling, stores the point along with the block.
  open_block_menu_at(menu, 3, click);
  EXPECT_EQ(menu, (BlockMenu{3, click}));
}

TEST(PaneRecordTest, CheckpointPreviewToggles) {
  // One optional id holds the preview, so at most one is open: 4 opens, 5 replaces it directly,
  // and 5 again closes it.
  std::optional<std::uint64_t> preview;
  toggle_checkpoint_preview(preview, 4);
  EXPECT_EQ(preview, 4u);
  toggle_checkpoint_preview(preview, 5);
  EXPECT_EQ(preview, 5u);
  toggle_checkpoint_preview(preview, 5);
  EXPECT_EQ(preview, std::nullopt);
}

}  // namespace
}  // namespace kelmora::terminal::view
