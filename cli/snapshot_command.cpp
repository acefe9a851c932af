// omfsrc snapshot FILE N -o out.png: one frame of the file's media (the one
// OMFInput serves, or --media N) as a PNG: RGB media as stored (RGBA with
// their alpha), Y'CbCr media converted by BT.601, expanded from the
// descriptor's levels.
#include <CLI/CLI.hpp>
#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "picture_export.h"
#include "served_media.h"

namespace omfsrc::cli {
namespace {

struct SnapshotOptions {
  CommandRequest request;
  int frame = 0;
  std::string output;
};

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};
struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// Writes 8-bit RGB rows (RGBA with `alpha`) to `path`; false with a message in `error`.
bool writePng(const std::string& path, const uint8_t* rgb, size_t size, uint32_t width,
              uint32_t height, bool alpha, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = "cannot create " + path;
    return false;
  }
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) {
    error = "cannot create a PNG encoder";
    return false;
  }
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  int rc = spng_set_png_file(ctx.get(), file.get());
  if (rc == 0) rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0)
    rc = spng_encode_image(ctx.get(), rgb, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc != 0) {
    error = std::string("PNG encoding failed: ") + spng_strerror(rc);
    return false;
  }
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    error = "write failed: " + path;
    return false;
  }
  return true;
}

int runSnapshot(const SnapshotOptions& o) {
  ServedMedia media;
  std::string error;
  // Levels stay off in the served picture: the conversion below expands the
  // stated levels itself, for chroma as well as luma.
  if (!media.open(o.request, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (o.frame < 0 || o.frame >= media.frameCount()) {
    std::fprintf(stderr, "omfsrc snapshot: frame %d is outside the clip (0..%d)\n", o.frame,
                 media.frameCount() - 1);
    return 1;
  }
  const PictureFormat& format = media.format();
  if (format.pixelType == PixelType::BGR24) {
    std::fprintf(stderr, "omfsrc snapshot: the clip is not YUV (unrecognised codec)\n");
    return 1;
  }
  // The picture as the source serves it, rows back to back (YV12: Y, V, U).
  std::vector<uint8_t> served;
  if (!media.readFrame(o.frame, served, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  const MediaDescriptor& d = media.descriptor();
  VideoLevels levels;
  if (d.whiteReferenceLevel > d.blackReferenceLevel) {
    levels.black = d.blackReferenceLevel;
    levels.white = d.whiteReferenceLevel;
    levels.colorRange = d.colorRange;
  }
  // RGB media are written as stored (with their alpha); Y'CbCr is converted.
  const bool rgbMedia = format.pixelType == PixelType::RGB24 || format.pixelType == PixelType::RGBA32;
  const bool alpha = format.pixelType == PixelType::RGBA32;
  std::vector<uint8_t> rgb;
  if (!rgbMedia) {
    rgb.resize(size_t(format.width) * format.height * 3);
    if (format.pixelType == PixelType::YV12)
      yv12ToRgb(served.data(), format.width, format.height, levels, rgb.data());
    else if (format.pixelType == PixelType::YUY2)
      yuy2ToRgb(served.data(), format.width, format.height, levels, rgb.data());
    else
      planarYuvToRgb(served.data(), format, levels, rgb.data());
  }
  const std::vector<uint8_t>& pixels = rgbMedia ? served : rgb;
  const size_t pixelBytes = size_t(format.width) * format.height * (alpha ? 4 : 3);
  if (!writePng(o.output, pixels.data(), std::min(pixels.size(), pixelBytes), format.width,
                format.height, alpha, error)) {
    std::fprintf(stderr, "omfsrc snapshot: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

const CommandRegistrar registrar("snapshot", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<SnapshotOptions>();
  CLI::App* cmd = app.add_subcommand("snapshot", "Write one frame of an OMF file as an RGB or RGBA PNG");
  cmd->add_option("FILE", options->request.file, "OMF file")->required();
  cmd->add_option("N", options->frame, "Frame number")->required()->check(CLI::NonNegativeNumber);
  cmd->add_option("-o,--output", options->output, "PNG file to write")->required();
  addMediaOption(*cmd, options->request.media);
  cmd->add_option("--order", options->request.order,
                  "Field order: 1 first field on top, 0 at the bottom, -1 automatic");
  cmd->callback([options, &exitCode] { exitCode = runSnapshot(*options); });
});

}  // namespace
}  // namespace omfsrc::cli
