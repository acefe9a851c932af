// Writes a sound source's samples unchanged to a WAVE, AIFF, W64 or FLAC file
// through libsndfile, or as WAVE to a pipe.  Files are written under a
// temporary name in the destination's folder and renamed at the end, so a
// failure leaves no partial file behind.
#pragma once

#include <string>

#include "audio/sound_source.h"

namespace omfsrc::cli {

enum class SoundContainer { Wav, Aiff, W64, Flac };

// The container an output name's extension picks (case-insensitive: .wav,
// .aif/.aiff/.aifc, .w64, .flac); false for any other name.
bool containerForName(const std::string& name, SoundContainer& container);

enum class SoundExport {
  Written,
  SourceFailed,  // the media cannot be read or held as asked: `why` is the media's
  OutputFailed,  // the output cannot be created or written: `why` is the output's
};

// Writes every sample frame of `source` to `path` ("-": WAVE on standard
// output; a FIFO or character device at `path` is written directly, as WAVE,
// without a temporary file).  Otherwise the reason is in `why`, and no file is
// left at `path`.
SoundExport exportSound(audio::SoundSource& source, SoundContainer container, const std::string& path,
                        std::string& why);

// A file name for media `index` whose mob is called `mobName`: the index,
// then the name with anything but letters, digits, '.', '-' and '_' replaced
// by '_' and cut to 64 bytes, then `extension` ("4_WAVE_file.wav").  The name
// comes from the file, so it can never name another folder or a hidden file.
std::string mediaFileName(int index, const std::string& mobName, const std::string& extension);

}  // namespace omfsrc::cli
