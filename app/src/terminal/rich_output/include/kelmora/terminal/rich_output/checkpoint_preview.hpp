#pragma once

// The preview that a request's restore button opens: the files a restore would revert
// with their added and removed lines, what else it undoes, and Cancel and Restore.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/scrollable.hpp"

namespace kelmora::terminal::rich_output {

// A changed file as its row names it: the last component of the path (the whole path
// when it has none) and its folder, the last two components after "…/" when the folder
// is four components deep or more. Both separators count, so a Windows path reads alike.
struct CheckpointFileLabel {
  std::string name;
  std::string directory;
  friend bool operator==(const CheckpointFileLabel&, const CheckpointFileLabel&) = default;
};
CheckpointFileLabel checkpoint_file_label(std::string_view path);

// The letter and colour of a file name's badge, by its extension; a name without a
// known one gets the middle dot in the muted foreground.
struct CheckpointBadge {
  std::string letter;
  pembraui_core::scene::ColorU color;
  friend bool operator==(const CheckpointBadge&, const CheckpointBadge&) = default;
};
CheckpointBadge checkpoint_badge(std::string_view file_name, theme::Rgba foreground);

struct CheckpointPreview {
  struct File {
    std::string path;
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
  };
  std::vector<File> files;
  // What the restore does, one bullet each.
  std::vector<std::string> confirm_lines;
  // Tells the places of the buttons apart ("checkpoint-preview-restore-" and it).
  std::string owner;
};

struct CheckpointPreviewClicks {
  RowClick cancel;
  RowClick restore;
  // A click outside the panel.
  RowClick dismiss;
};

// The panel, 320 wide, its file list scrolled by `scroll` once taller than 160.
pembraui_core::elements::ElementPtr render_checkpoint_preview(
    const CheckpointPreview& preview, RichContext& context,
    const pembraui_core::elements::ScrollStateHandle& scroll, CheckpointPreviewClicks clicks);

}  // namespace kelmora::terminal::rich_output
