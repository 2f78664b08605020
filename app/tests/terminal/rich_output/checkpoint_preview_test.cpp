// How the checkpoint preview names a changed file: its name, its shortened folder and the
// badge of its extension.

#include <gtest/gtest.h>

#include "kelmora/terminal/rich_output/checkpoint_preview.hpp"

namespace kelmora::terminal::rich_output {
namespace {

TEST(CheckpointPreview, FileRowsNameTheFileItsFolderAndItsBadge) {
  const theme::Rgba fg{200, 210, 220, 255};
  const pembraui_core::scene::ColorU muted = with_alpha(fg, 153);
  const struct Case {
    const char* path;
    CheckpointFileLabel label;
    CheckpointBadge badge;
  } cases[] = {
      {R"(C:\repo\src\ui\app.tsx)", {"app.tsx", "\u2026/src\\ui"}, {"T", {49, 120, 198, 255}}},
      // Three components deep: the folder as it is.
      {"src/ui/parts/view.rs", {"view.rs", "src/ui/parts"}, {"R", {222, 110, 38, 255}}},
      {"/home/me/main.go", {"main.go", "/home/me"}, {"G", muted}},
      // The root counts as a component; a POSIX path keeps its own separator.
      {"/home/me/proj/tool.py", {"tool.py", "\u2026/me/proj"}, {"P", {55, 118, 171, 255}}},
      {"web/index.jsx", {"index.jsx", "web"}, {"J", {247, 223, 30, 255}}},
      {"/notes.js", {"notes.js", "/"}, {"J", {247, 223, 30, 255}}},
      {"Makefile", {"Makefile", ""}, {"\u00b7", muted}},
      {".bashrc", {".bashrc", ""}, {"\u00b7", muted}},
      {"build/", {"build/", ""}, {"\u00b7", muted}},
  };
  for (const Case& c : cases) {
    const CheckpointFileLabel label = checkpoint_file_label(c.path);
    EXPECT_EQ(label, c.label) << c.path;
    EXPECT_EQ(checkpoint_badge(label.name, fg), c.badge) << c.path;
  }
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
