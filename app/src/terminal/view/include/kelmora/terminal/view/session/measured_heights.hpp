#pragma once

// The heights the pane's blocks took at their last layout: the block list stores them in
// maps shared with the view, and one wake-up tells the view to rebuild its block heights
// with them; until a block has been laid out once the view estimates its height.

#include "kelmora/terminal/render/measured_heights.hpp"

namespace kelmora::terminal::view {

using render::HeightsMeasuredNotifier;
using render::MeasuredHeights;

}  // namespace kelmora::terminal::view
