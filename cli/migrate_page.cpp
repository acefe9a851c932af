/*
 * Makes three small PNG thumbnails of one picture media, from its first, middle and last frame.
 * writeThumbnails reads each frame and picks a shrink step from the width with thumbnailStep. A
 * suitable YUY2 frame is subsampled before conversion; any other frame is converted whole by toRgb
 * and box-filtered by shrink. writePng then encodes the result in memory and passes the bytes to
 * writeWhole. Reference levels come from the media's descriptor through levelsOf.
 */
#include "migrate_page.h"

#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "export/temporary_output.h"
#include "migrate.h"
#include "picture_export.h"

namespace omfsrc::cli::migrate {
namespace {

namespace fs = std::filesystem;

// The page shows them 90 pixels high: 160 wide is enough for a 4:3 or 16:9
// picture on a high-density screen.
constexpr uint32_t kThumbnailWidth = 160;

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};

// Uses the descriptor's black, white and chroma levels only when white is above black; otherwise
// the VideoLevels defaults (16, 235, 225) stand.
VideoLevels levelsOf(ServedMedia& media) {
  const MediaDescriptor& d = media.descriptor();
  VideoLevels levels;
  if (d.whiteReferenceLevel > d.blackReferenceLevel) {
    levels.black = d.blackReferenceLevel;
    levels.white = d.whiteReferenceLevel;
    levels.colorRange = d.colorRange;
  }
  return levels;
}

// The served picture as 8-bit RGB, the way `snapshot` converts it.
bool toRgb(ServedMedia& media, const std::vector<uint8_t>& served, std::vector<uint8_t>& rgb,
           std::string& why) {
  const PictureFormat& format = media.format();
  const size_t pixels = size_t(format.width) * format.height;
  // Zero-filled first, so pixels a short served buffer does not cover stay black in the packed RGB
  // cases.
  rgb.assign(pixels * 3, 0);
  const VideoLevels levels = levelsOf(media);
  switch (format.pixelType) {
    case PixelType::YV12: yv12ToRgb(served.data(), format.width, format.height, levels, rgb.data()); return true;
    case PixelType::YUY2: yuy2ToRgb(served.data(), format.width, format.height, levels, rgb.data()); return true;
    case PixelType::RGB24:
      std::copy_n(served.begin(), std::min(served.size(), rgb.size()), rgb.begin());
      return true;
    case PixelType::RGBA32:
      for (size_t i = 0; i < pixels && i * 4 + 2 < served.size(); ++i)
        std::copy_n(served.begin() + long(i * 4), 3, rgb.begin() + long(i * 3));
      return true;
    case PixelType::BGR32:  // rows bottom to top
      for (uint32_t y = 0; y < format.height; ++y)
        for (uint32_t x = 0; x < format.width; ++x) {
          // Source row height-1-y feeds output row y, and each pixel's B G R bytes are reversed
          // into R G B.
          const size_t from = (size_t(format.height - 1 - y) * format.width + x) * 4;
          const size_t to = (size_t(y) * format.width + x) * 3;
          if (from + 2 >= served.size()) continue;
          rgb[to] = served[from + 2];
          rgb[to + 1] = served[from + 1];
          rgb[to + 2] = served[from];
        }
      return true;
    case PixelType::BGR24:
      why = "the media's codec is not recognised, so its pictures are not YUV";
      return false;
    case PixelType::YUV444P8:
    case PixelType::YUV444P16:
    case PixelType::YUV422P16:
    case PixelType::YUV422P8:
      planarYuvToRgb(served.data(), format, levels, rgb.data());
      return true;
  }
  why = "unknown picture type";
  return false;
}

uint32_t thumbnailStep(uint32_t width) {
  // Rounds up so the result is at most kThumbnailWidth wide: 1920 gives (1920+159)/160 = 12 and
  // 160 columns, 720 gives 5 and 144; widths up to 160, and 0, give step 1.
  return std::max<uint32_t>(1, (width + kThumbnailWidth - 1) / kThumbnailWidth);
}

// Box-filtered by stepX x stepY pixels.
std::vector<uint8_t> shrink(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, uint32_t stepX,
                            uint32_t stepY, uint32_t& outWidth, uint32_t& outHeight) {
  // Floor division drops a trailing partial block; at least one pixel, so a picture narrower than
  // the step still yields one pixel averaged over all its columns.
  outWidth = std::max<uint32_t>(1, width / stepX);
  outHeight = std::max<uint32_t>(1, height / stepY);
  std::vector<uint8_t> out(size_t(outWidth) * outHeight * 3);
  for (uint32_t y = 0; y < outHeight; ++y)
    for (uint32_t x = 0; x < outWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        uint32_t sum = 0, n = 0;
        for (uint32_t dy = 0; dy < stepY && y * stepY + dy < height; ++dy)
          for (uint32_t dx = 0; dx < stepX && x * stepX + dx < width; ++dx) {
            sum += rgb[(size_t(y * stepY + dy) * width + x * stepX + dx) * 3 + c];
            ++n;
          }
        // Rounded mean, with n counting only samples inside the picture: samples 10 and 13 give
        // (23+1)/2 = 12.
        out[(size_t(y) * outWidth + x) * 3 + c] = uint8_t(n ? (sum + n / 2) / n : 0);
      }
  return out;
}

bool writePng(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
              std::string& why) {
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) {
    why = "out of memory";
    return false;
  }
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Thumbnails are small and many: the fastest deflate, one filter for all
  // rows.  zlib's default level and libspng's per-row filter search cost
  // more than the rest of a copy-mode migration together.
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0)
    rc = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t size = 0;
  // A buffer is requested only after a successful encode; spng_get_png_buffer also writes its
  // error code into rc, so the message names whichever step failed.
  void* png = rc == 0 ? spng_get_png_buffer(ctx.get(), &size, &rc) : nullptr;
  if (png == nullptr) {
    why = std::string("PNG encoding failed: ") + spng_strerror(rc);
    return false;
  }
  // The buffer from libspng is the caller's to free, so it is copied first and freed right after.
  std::string bytes(static_cast<const char*>(png), size);
  std::free(png);
  return writeWhole(path, bytes, why);
}

}  // namespace

bool writeThumbnails(ServedMedia& media, const std::string& outDir, const std::string& outFolder,
                     int index, std::vector<std::string>& names, std::string& why) {
  const int frames = media.frameCount();
  if (frames <= 0) {
    why = "the media has no frames";
    return false;
  }
  const fs::path folder = fs::path("thumbnails") / outFolder;
  std::error_code ec;
  // Creates OUTDIR/thumbnails/<outFolder> with any missing parents; an existing folder is not an
  // error.
  fs::create_directories(fs::path(outDir) / folder, ec);
  if (ec) {
    why = "cannot create " + (fs::path(outDir) / folder).string() + ": " + ec.message();
    return false;
  }
  const struct {
    const char* label;
    int frame;
  } picks[] = {{"first", 0}, {"middle", frames / 2}, {"last", frames - 1}};
  std::vector<uint8_t> served, rgb;
  for (const auto& pick : picks) {
    if (!media.readFrame(pick.frame, served, why)) return false;
    const PictureFormat& format = media.format();
    const uint32_t step = thumbnailStep(format.width);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> small;
    // The fast path needs an even width, a step above 1 and a full frame of 2 bytes per pixel;
    // anything else converts and shrinks.
    if (format.pixelType == PixelType::YUY2 && step > 1 && format.width % 2 == 0 &&
        served.size() >= size_t(format.width) * format.height * 2) {
      // Every step-th pixel of every step-th row, picked out as YUY2 before
      // the conversion (the dearest part): each pair takes its first
      // pixel's chroma.
      w = std::max<uint32_t>(2, (format.width / step) & ~1u);
      h = std::max<uint32_t>(1, format.height / step);
      std::vector<uint8_t> picked(size_t(w) * h * 2);
      const auto at = [&](uint32_t x, uint32_t y) { return served.data() + (size_t(y) * format.width + x) * 2; };
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t k = 0; k < w / 2; ++k) {
          // Two source columns per output pair, step apart and clamped to the last column: at step
          // 5, k = 3 reads columns 30 and 35.
          const uint32_t x0 = std::min(format.width - 1, 2 * k * step);
          const uint32_t x1 = std::min(format.width - 1, (2 * k + 1) * step);
          // Chroma comes from the pair holding x0 (rounded down to even) and serves both output
          // pixels, even when x1 lies in another pair.
          const uint8_t* pair = at(x0 & ~1u, y * step);
          uint8_t* out = picked.data() + (size_t(y) * w + 2 * k) * 2;
          out[0] = at(x0, y * step)[0];
          out[1] = pair[1];
          out[2] = at(x1, y * step)[0];
          out[3] = pair[3];
        }
      small.resize(size_t(w) * h * 3);
      yuy2ToRgb(picked.data(), w, h, levelsOf(media), small.data());
    } else {
      if (!toRgb(media, served, rgb, why)) return false;
      small = shrink(rgb, format.width, format.height, step, step, w, h);
    }
    // For index 3: "3_first.png", "3_middle.png", "3_last.png".
    const std::string name = std::to_string(index) + "_" + pick.label + ".png";
    removeStaleTemporaries((fs::path(outDir) / folder).string(), name);
    if (!writePng((fs::path(outDir) / folder / name).string(), small, w, h, why)) return false;
    // Pushed only after a successful write, so after a failure `names` holds the thumbnails
    // written before it, relative to outDir.
    names.push_back((folder / name).string());
  }
  return true;
}

}  // namespace omfsrc::cli::migrate
