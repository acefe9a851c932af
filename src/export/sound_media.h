// Which sound media of an OMF file go into an export, and the SoundTrack each
// becomes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "export/sound_track.h"
#include "media/media_file.h"

namespace omfsrc::exporting {

// The sound media that belong with picture media `pictureIndex`: those that a
// master mob pointing at the picture also points at (the clip's own sound);
// when no master mob ties any sound to it, every sound media of the file.
// Catalogue indices, in catalogue order.
std::vector<int> soundMediaFor(const MediaCatalogue& catalogue, int pictureIndex);

// The track for catalogue media `index` of `file`, which must stay open while
// the track is used.  Null with the reason in `why` when the media is not
// sound, cannot be read, or (for now) always: the sound sources are not yet
// part of the library, and this is the one place that makes a track of one.
std::unique_ptr<SoundTrack> openSoundTrack(MediaFile& file, int index, std::string& why);

}  // namespace omfsrc::exporting
