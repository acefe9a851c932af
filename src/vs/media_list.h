// omf.Media: every media of a file, as `omfsrc media --json` lists them (the
// same fields, for scripts that pick a media before they open it).
#pragma once

#include <string>

#include "media/media_file.h"

namespace omfsrc::vsplugin {

// The listing of the opened `file` (`path` as it was opened), as JSON text.
std::string mediaListJson(const std::string& path, MediaFile& file);

}  // namespace omfsrc::vsplugin
