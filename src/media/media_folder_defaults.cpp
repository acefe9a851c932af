#include "media/media_file.h"

namespace omfsrc {
namespace {

// Written once by the tool's start-up, before any thread or file exists;
// read by every MediaFile made after.
paths::MediaFolderOptions& defaults() {
  static paths::MediaFolderOptions options;
  return options;
}

}  // namespace

const paths::MediaFolderOptions& defaultMediaFolderOptions() { return defaults(); }

void setDefaultMediaFolderOptions(const paths::MediaFolderOptions& options) { defaults() = options; }

}  // namespace omfsrc
