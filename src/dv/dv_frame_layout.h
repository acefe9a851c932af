// Where each macroblock of a DV frame goes in the picture.
#pragma once

namespace omfsrc::dv {

// Luma area of macroblock m (0..4) of video segment v (0..26) of DIF
// sequence s; the colour area is at (x / 2, y / 2) for 625/50 and (x / 4, y)
// for 525/60. `edge` marks the 16x16 macroblocks of the 525/60 right edge.
struct MacroblockArea {
  int x, y, width, height;
  bool edge;
};
MacroblockArea macroblockArea(bool pal, int s, int v, int m);

}  // namespace omfsrc::dv
