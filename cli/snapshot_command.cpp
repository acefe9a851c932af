// omfsrc snapshot FILE N -o out.png: one frame of the file's media (the one
// OMFInput serves, or --media N) as a PNG: RGB media as stored (RGBA with
// their alpha), Y'CbCr media converted by BT.601, expanded from the
// descriptor's levels.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "command.h"
#include "composition_frames.h"
#include "png_output.h"
#include "picture_export.h"
#include "served_media.h"

namespace omfsrc::cli {
namespace {

struct SnapshotOptions {
  CommandRequest request = pictureRequest();
  int frame = 0;
  std::string output;
  int composition = 0;  // a composition's picture instead of a media's
  int track = 0;
};

int runSnapshot(const SnapshotOptions& o) {
  // A name with an extension must say PNG; a name without one (a device, a
  // FIFO) is written as it is.
  std::string ext = std::filesystem::path(o.output).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!ext.empty() && ext != ".png") {
    std::fprintf(stderr, "omfsrc snapshot: %s: snapshot writes PNG (.png), not %s\n",
                 o.output.c_str(), ext.c_str());
    return 2;
  }
  if (o.track != 0 && o.composition == 0) {
    std::fprintf(stderr, "omfsrc snapshot: --track goes with --composition N\n");
    return 2;
  }
  if (o.composition > 0) {
    if (o.request.media != 0) {
      std::fprintf(stderr, "omfsrc snapshot: --composition N takes no --media\n");
      return 2;
    }
    return writeCompositionSnapshot(o.request.file, o.composition, o.track, o.frame, o.output);
  }
  ServedMedia media;
  std::string error;
  // Levels stay off in the served picture: the conversion below expands the
  // stated levels itself, for chroma as well as luma.
  if (!media.open(o.request, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (o.frame < 0 || o.frame >= media.frameCount()) {
    std::fprintf(stderr, "omfsrc: %s: frame %d is outside the clip (frames 0..%d)\n",
                 o.request.file.c_str(), o.frame, media.frameCount() - 1);
    return 1;
  }
  const PictureFormat& format = media.format();
  if (format.pixelType == PixelType::BGR24) {
    std::fprintf(stderr, "omfsrc: %s: the media's codec is not recognised, so its pictures are not YUV\n",
                 o.request.file.c_str());
    return 1;
  }
  // The picture as the source serves it, rows back to back (YV12: Y, V, U).
  std::vector<uint8_t> served;
  if (!media.readFrame(o.frame, served, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  if (!writeFramePng(o.output, served, format, media.descriptor(), error)) {
    std::fprintf(stderr, "omfsrc: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

const CommandRegistrar registrar("snapshot", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<SnapshotOptions>();
  CLI::App* cmd = app.add_subcommand("snapshot", "Write one frame of an OMF file as an RGB or RGBA PNG");
  cmd->add_option("FILE", options->request.file, "OMF file")->required();
  cmd->add_option("N", options->frame, "Frame number")->required()->check(frameNumberRange());
  cmd->add_option("-o,--output", options->output, "PNG file to write")->required();
  addMediaOption(*cmd, options->request.media);
  addOrderOption(*cmd, options->request.order);
  cmd->add_option("--composition", options->composition,
                  "A frame of composition N's picture (as `omfsrc compositions` numbers them), conformed")
      ->check(wholeNumber(1, INT_MAX, "a composition number"));
  cmd->add_option("--track", options->track, "With --composition: the picture track with this TrackID")
      ->check(wholeNumber(1, INT_MAX, "a track number"));
  cmd->callback([options, &exitCode] { exitCode = runSnapshot(*options); });
});

}  // namespace
}  // namespace omfsrc::cli
