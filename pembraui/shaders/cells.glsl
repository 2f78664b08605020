// The per-cell records of the cell runs drawn this frame, and how a pixel finds its cell.
struct CellRecord {
  uint background;  // RGBA8, red in the low byte
  uint foreground;  // RGBA8, red in the low byte
  uint atlas_origin;  // the glyph's atlas pixel: x in the low half, y in the high
  uint glyph_size;    // width in the low half, height in the high
  float glyph_x;      // physical left edge of the glyph's box, subpixel shift included
  float glyph_y;      // physical top edge, on a whole pixel
  uint flags;
  uint padding;
};

const uint CELL_BACKGROUND = 1u;
const uint CELL_GLYPH = 2u;
const uint CELL_EMOJI = 4u;

layout(std430, set = CELL_SET, binding = 0) readonly buffer Cells {
  CellRecord records[];
} cells;

// The index of the record of the cell under `pixel` in a run of `columns` x `rows` cells whose
// first cell is record `first` and whose top-left corner is `origin`. Shaders read only the
// fields they need from it: a software rasteriser loads each field lane by lane.
uint cell_index(vec2 pixel, vec2 origin, vec2 cell_size, uint first, uint columns, uint rows) {
  vec2 cell = floor((pixel - origin) / cell_size);
  uint column = uint(clamp(cell.x, 0.0, float(columns - 1u)));
  uint row = uint(clamp(cell.y, 0.0, float(rows - 1u)));
  return first + row * columns + column;
}

vec4 unpack_color(uint rgba) {
  return unpackUnorm4x8(rgba);
}
