// The per-cell records of the cell runs drawn this frame, and how a pixel finds its cell.
// Each 32-bit word costs a software rasteriser a load per pixel, lane by lane: a pixel reads
// the glyph word first and the others only where they count.
struct CellRecord {
  uint glyph;       // flags in bits 0-2, glyph width in 3-10, atlas x in 11-20, atlas y in 21-30
  float glyph_x;    // physical left edge of the glyph's box, subpixel shift included
  uint glyph_row;   // the box's top physical row (signed, low half) and its height (bits 16-23)
  uint foreground;  // RGBA8, red in the low byte
  uint background;  // RGBA8, red in the low byte
};

const uint CELL_GLYPH = 1u;
const uint CELL_BACKGROUND = 2u;
const uint CELL_EMOJI = 4u;

layout(std430, set = CELL_SET, binding = 0) readonly buffer Cells {
  CellRecord records[];
} cells;

// The index of the record of the cell under `pixel` in a run of `columns` x `rows` cells whose
// first cell is record `first` and whose top-left corner is `origin`.
uint cell_index(vec2 pixel, vec2 origin, vec2 cell_size, uint first, uint columns, uint rows) {
  vec2 cell = floor((pixel - origin) / cell_size);
  uint column = uint(clamp(cell.x, 0.0, float(columns - 1u)));
  uint row = uint(clamp(cell.y, 0.0, float(rows - 1u)));
  return first + row * columns + column;
}

vec4 unpack_color(uint rgba) {
  return unpackUnorm4x8(rgba);
}
