// Where each macroblock of a DV frame goes in the picture.
#pragma once

#include "dv/dv_decoder.h"

namespace omfsrc::dv {

// Luma area of macroblock m (0..4) of video segment v (0..26) of DIF
// sequence s; the colour area is at (x / 2, y / 2) for 4:2:0 and (x / 4, y)
// for 4:1:1. `edge` marks the 16x16 macroblocks of the 4:1:1 right edge.
struct MacroblockArea {
  int x, y, width, height;
  bool edge;
};
MacroblockArea macroblockArea(DvSystem system, int s, int v, int m);

}  // namespace omfsrc::dv
