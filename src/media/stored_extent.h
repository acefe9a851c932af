// What a media's stored data really holds, against what its descriptor says.
//
// A descriptor's Length is a number in the file; the frames and samples are
// the bytes.  A Length of 2^31 - 1 over one stored frame would have every
// caller serve two thousand million flat frames, and a raw file of a few
// bytes that a locator names would be listed as media.  So the counts served
// are bounded by the stored data (the last frame may be short), the
// difference is noted, and a raw file that holds not even one whole frame, or
// no sound stream that parses, is not servable.
#pragma once

#include <cstdint>
#include <optional>

#include "omf/media_catalogue.h"

namespace omfsrc {

// Frames the stored data of picture media holds, the last one possibly
// short; nothing for codecs whose frames are found through an index, a scan
// or a TIFF directory, which bound the count by themselves.
std::optional<int64_t> framesTheDataHolds(const StoredMedia& media);

// Applies the bound to every entry: a picture media whose descriptor claims
// more frames than its data holds, or a sound media whose descriptor claims
// more sample frames than its stream, gets the data's count and a note
// ("descriptor says 2147483647 frames, the data holds 1"); a raw external
// file that holds less than one whole frame, or no sound stream that parses,
// becomes unservable with the reason.
void boundByStoredData(MediaCatalogue& catalogue);

}  // namespace omfsrc
