#pragma once

// A frame's text and cell backgrounds as the user sees them, whichever way they were painted:
// a layer's own glyphs and rects and those of its cell runs, each cell as a glyph or rect of
// its own would be.

#include <vector>

#include "pembraui_core/scene/scene.hpp"

namespace kelmora::terminal::view::testing {

inline std::vector<pembraui_core::scene::Glyph> drawn_glyphs(
    const pembraui_core::scene::Layer& layer) {
  std::vector<pembraui_core::scene::Glyph> glyphs = layer.glyphs;
  for (const auto& run : layer.cell_runs) {
    for (std::uint32_t row = 0; row < run.rows; ++row) {
      for (std::uint32_t column = 0; column < run.columns; ++column) {
        if (run.at(column, row).flags & pembraui_core::scene::Cell::kGlyph)
          glyphs.push_back(run.glyph(column, row));
      }
    }
  }
  return glyphs;
}

// The layer's rects, then its cell runs' backgrounds with the neighbouring cells of a row that
// share a colour joined into one rect, as a span's background is one rect.
inline std::vector<pembraui_core::scene::Rect> drawn_rects(
    const pembraui_core::scene::Layer& layer) {
  namespace sc = pembraui_core::scene;
  std::vector<sc::Rect> rects = layer.rects;
  for (const auto& run : layer.cell_runs) {
    for (std::uint32_t row = 0; row < run.rows; ++row) {
      for (std::uint32_t column = 0; column < run.columns;) {
        const sc::Cell& cell = run.at(column, row);
        std::uint32_t end = column + 1;
        if (!(cell.flags & sc::Cell::kBackground)) {
          column = end;
          continue;
        }
        while (end < run.columns && (run.at(end, row).flags & sc::Cell::kBackground) &&
               run.at(end, row).background == cell.background) {
          ++end;
        }
        sc::Rect rect;
        rect.bounds = {run.cell_bounds(column, row).min, run.cell_bounds(end - 1, row).max};
        rect.background = sc::Fill::solid(cell.background);
        rects.push_back(rect);
        column = end;
      }
    }
  }
  return rects;
}

}  // namespace kelmora::terminal::view::testing
