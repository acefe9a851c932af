// The picture a picture media is served as, settled once from its
// descriptor: the catalogue and the walk both apply these rules, so that the
// catalogue's sizes, the frame sources' pictures and the exports agree.
//
//  - The display rectangle is used only when it lies inside the stored one.
//    Some writers give Sampled (and so Display) sizes one larger than Stored
//    (129x97 over 128x96): cropping by them would show a row and a column
//    that no stored sample fills.  Otherwise the whole stored picture is shown.
//  - "AJPG" media with mixed fields store one scan of both fields' lines per
//    frame, twice the stored height; with separate fields two scans of the
//    stored height each, woven.  Either way the picture has twice the stored
//    height's lines.
//  - The default field order follows the descriptor's VideoLineMap when it
//    has one (see defaultFirstFieldOnTop).
#pragma once

#include <cstdint>

#include "omf/codec_table.h"
#include "omf/media_descriptor.h"

namespace omfsrc {

// True when DisplayWidth x DisplayHeight at its offsets lies inside the
// stored size (per field for two-field layouts); false as well when either
// size is 0.
bool displayInsideStored(const MediaDescriptor& d);

// Applies the rules above to `d` for a media of `codecKind`: a display
// rectangle that does not lie inside the stored one becomes the stored one
// (offsets 0), and "AJPG" mixed fields get twice the stored height as their
// stored (and shown) lines.  Stored sizes of 0 are left alone (nothing to
// fit inside).
void settlePictureGeometry(MediaDescriptor& d, CodecKind codecKind);

// The field that comes first in the data is shown on the top (even) rows by
// default when the descriptor's VideoLineMap names an odd first line, as the
// first field of a 625-line frame does (line 23; 15 or 7 where the writer
// counts stored lines from further up), and on the bottom rows for an even
// first line (a 525-line frame's 16 or 22: video lines count from 1, so the
// even lines are the frame's second, fourth, ... rows).  Without a line map,
// 288-line fields are top first and every other height bottom first, as
// before.
bool defaultFirstFieldOnTop(const MediaDescriptor& d);

// The line map the descriptor stored, if any: readDescriptorValues leaves
// 9998 and 9999 when the property is absent.
bool hasVideoLineMap(const MediaDescriptor& d);

}  // namespace omfsrc

namespace omfsrc {

// The field order to serve a media with: `option` when it names one (1: the
// first field on top, 0: at the bottom); otherwise, with a VideoLineMap,
// the order it gives (defaultFirstFieldOnTop); otherwise -1, which the
// sources and the stream tags take as their height rule.
int32_t fieldOrderFor(const MediaDescriptor& d, int32_t option);

}  // namespace omfsrc
