/*
 * Writes PNG files through an OutputFile, so each appears only when complete. writePng opens the
 * temporary file, streams libspng's output to its descriptor through writeToPng, records the pixel
 * aspect in pHYs and commits. writeFramePng picks the descriptor's levels, converts Y'CbCr frames
 * to RGB with the picture_export converters and passes RGB media through as stored.
 */
#include "png_output.h"

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "output_file.h"

namespace omfsrc::cli {

namespace {

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};

// libspng's writes go to our descriptor, so that a failed write keeps its
// errno: "No space left on device", not libspng's "stream error".
struct PngSink {
  int fd = -1;
  int error = 0;
};

// Loops until every byte is written, since write may take only part; EINTR retries the same call.
int writeToPng(spng_ctx*, void* user, void* data, size_t length) {
  auto& sink = *static_cast<PngSink*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = ::write(sink.fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte write sets no errno of its own, so it is reported as EIO.
      sink.error = n < 0 ? errno : EIO;
      return SPNG_IO_ERROR;
    }
    p += n;
    length -= size_t(n);
  }
  return 0;
}

}  // namespace

bool writePng(const std::string& path, const uint8_t* rgb, size_t size, uint32_t width,
              uint32_t height, bool alpha, PixelAspect aspect, std::string& error) {
  OutputFile output;
  if (!output.create(path, error)) return false;
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) {
    // Returning here destroys `output`, whose destructor discards the temporary file; the same
    // holds for every later failure.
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
  // Only an aspect that fits pHYs's 32-bit fields is written; 0:0 or a larger value leaves the
  // chunk out.
  if (rc == 0 && aspect.numerator > 0 && aspect.denominator > 0 &&
      aspect.numerator <= UINT32_MAX && aspect.denominator <= UINT32_MAX) {
    // Unit 0 ("unknown"): the two numbers give only the pixels' shape.  A
    // pixel aspect n:d (each pixel n/d as wide as high) is d pixels per unit
    // across to n down.
    spng_phys phys{};
    // 8:9 pixels give 9 pixels per unit across and 8 down.
    phys.ppu_x = static_cast<uint32_t>(aspect.denominator);
    phys.ppu_y = static_cast<uint32_t>(aspect.numerator);
    phys.unit_specifier = 0;
    rc = spng_set_phys(ctx.get(), &phys);
  }
  if (rc == 0)
    rc = spng_encode_image(ctx.get(), rgb, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  // Checked before rc, so a failed write reports the system's reason rather than libspng's generic
  // I/O error.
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

bool writeFramePng(const std::string& path, const std::vector<uint8_t>& served,
                   const PictureFormat& format, const MediaDescriptor& d, std::string& error) {
  VideoLevels levels;
  // Descriptor levels only when white is above black, as in migrate's levelsOf.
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
  // 3 bytes a pixel, 4 for RGBA32; the size passed is capped at what `pixels` holds.
  const size_t pixelBytes = size_t(format.width) * format.height * (alpha ? 4 : 3);
  return writePng(path, pixels.data(), std::min(pixels.size(), pixelBytes), format.width,
                  format.height, alpha, pixelAspect(d.aspectRatio, format.width, format.height),
                  error);
}

}  // namespace omfsrc::cli
