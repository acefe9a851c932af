// omfsrc snapshot FILE N -o out.png: one frame of the file's media (the one
// OMFInput serves, or --media N) as a PNG: RGB media as stored (RGBA with
// their alpha), Y'CbCr media converted by BT.601, expanded from the
// descriptor's levels.
#include <CLI/CLI.hpp>
#include <spng.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "command.h"
#include "output_file.h"
#include "picture_export.h"
#include "served_media.h"

namespace omfsrc::cli {
namespace {

struct SnapshotOptions {
  CommandRequest request = pictureRequest();
  int frame = 0;
  std::string output;
};

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};

// libspng's writes go to our descriptor, so that a failed write keeps its
// errno: "No space left on device", not libspng's "stream error".
struct PngSink {
  int fd = -1;
  int error = 0;
};

int writeToPng(spng_ctx*, void* user, void* data, size_t length) {
  auto& sink = *static_cast<PngSink*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = ::write(sink.fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink.error = n < 0 ? errno : EIO;
      return SPNG_IO_ERROR;
    }
    p += n;
    length -= size_t(n);
  }
  return 0;
}

// Writes 8-bit RGB rows (RGBA with `alpha`) to `path`, whole or not at all;
// the pixel aspect goes into pHYs.  False with a message in `error`
// ("out.png: cannot write: No space left on device").
bool writePng(const std::string& path, const uint8_t* rgb, size_t size, uint32_t width,
              uint32_t height, bool alpha, PixelAspect aspect, std::string& error) {
  OutputFile output;
  if (!output.create(path, error)) return false;
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) {
    error = path + ": cannot create a PNG encoder";
    return false;
  }
  PngSink sink{output.fd(), 0};
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  int rc = spng_set_png_stream(ctx.get(), writeToPng, &sink);
  if (rc == 0) rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0 && aspect.numerator > 0 && aspect.denominator > 0 &&
      aspect.numerator <= UINT32_MAX && aspect.denominator <= UINT32_MAX) {
    // Unit 0 ("unknown"): the two numbers give only the pixels' shape.  A
    // pixel aspect n:d (each pixel n/d as wide as high) is d pixels per unit
    // across to n down.
    spng_phys phys{};
    phys.ppu_x = static_cast<uint32_t>(aspect.denominator);
    phys.ppu_y = static_cast<uint32_t>(aspect.numerator);
    phys.unit_specifier = 0;
    rc = spng_set_phys(ctx.get(), &phys);
  }
  if (rc == 0)
    rc = spng_encode_image(ctx.get(), rgb, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (sink.error != 0) {
    error = path + ": cannot write: " + std::strerror(sink.error);
    return false;
  }
  if (rc != 0) {
    error = path + ": PNG encoding failed: " + spng_strerror(rc);
    return false;
  }
  return output.commit(error);
}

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
                format.height, alpha, pixelAspect(d.aspectRatio, format.width, format.height),
                error)) {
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
  cmd->callback([options, &exitCode] { exitCode = runSnapshot(*options); });
});

}  // namespace
}  // namespace omfsrc::cli
