// The migration's contact sheet: PNG thumbnails of a picture media's first,
// middle and last frame, and the static page that shows every manifest row.
#pragma once

#include <string>
#include <vector>

#include "served_media.h"

namespace omfsrc::cli::migrate {

// Writes the thumbnails of `media`'s first, middle and last frame (at most
// 240 pixels wide) into OUTDIR/thumbnails/<outFolder>/, each under a
// temporary name first; `names` receives their paths relative to OUTDIR.
// False with the reason in `why` (a picture that cannot be decoded or
// converted); the export stands either way.
bool writeThumbnails(ServedMedia& media, const std::string& outDir, const std::string& outFolder,
                     int index, std::vector<std::string>& names, std::string& why);

}  // namespace omfsrc::cli::migrate
