/*
 * Converts served pictures for export: reduced pixel aspect, standard frame rates, YUV4MPEG2
 * header fields and frame size, and Y'CbCr to 8-bit RGB. The three converters share RgbConverter,
 * which expands the stated levels to 0..255 and applies BT.601's coefficients, so they differ only
 * in where each pixel's Y, Cb and Cr are read.
 */
#include "picture_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "frames/frame_source.h"

namespace omfsrc {

PixelAspect pixelAspect(omfRational_t pictureAspect, uint32_t width, uint32_t height) {
  if (pictureAspect.numerator <= 0 || pictureAspect.denominator <= 0 || width == 0 || height == 0)
    return {};
  // 4:3 shown as 720x480: 4*480 = 1920 over 3*720 = 2160, reduced by their gcd 240 to 8:9; 64-bit
  // products cannot overflow.
  int64_t num = int64_t{pictureAspect.numerator} * height;
  int64_t den = int64_t{pictureAspect.denominator} * width;
  const int64_t g = std::gcd(num, den);
  return {num / g, den / g};
}

omfRational_t standardRate(omfRational_t stored) {
  struct Mapping {
    int32_t num, den, standardNum, standardDen;
  };
  static constexpr Mapping kRates[] = {
      {2997, 100, 30000, 1001}, {2397, 100, 24000, 1001}, {5994, 100, 60000, 1001},
      {2398, 100, 24000, 1001},
  };
  // Compared by cross-multiplying in 64 bits; a non-positive stored denominator matches no entry,
  // so the rate comes back unchanged.
  for (const Mapping& m : kRates) {
    // The same value with any common factor (29970/1000 too).
    if (stored.denominator > 0 &&
        int64_t{stored.numerator} * m.den == int64_t{m.num} * stored.denominator)
      return {m.standardNum, m.standardDen};
  }
  return stored;
}

char y4mInterlacing(int32_t frameLayout, int32_t fieldOrder, uint32_t displayHeight) {
  // Any layout other than 2 is written as progressive; otherwise firstFieldOnTop chooses top or
  // bottom first.
  if (frameLayout != 2) return 'p';
  return firstFieldOnTop(fieldOrder, displayHeight) ? 't' : 'b';
}

char y4mInterlacing(StreamFieldOrder stream, int32_t frameLayout, int32_t fieldOrder,
                    uint32_t displayHeight) {
  switch (stream) {
    case StreamFieldOrder::Progressive:
      return 'p';
    case StreamFieldOrder::TopFirst:
      return 't';
    case StreamFieldOrder::BottomFirst:
      return 'b';
    case StreamFieldOrder::Unknown:
      break;
  }
  // Only an Unknown stream order falls back to the descriptor's layout and field order.
  return y4mInterlacing(frameLayout, fieldOrder, displayHeight);
}

std::string y4mStreamHeader(uint32_t width, uint32_t height, omfRational_t rate, char interlacing,
                            PixelAspect aspect, bool yv12) {
  return y4mStreamHeader(width, height, rate, interlacing, aspect, yv12 ? "C420mpeg2" : "C422");
}

const char* y4mColourTag(const PictureFormat& f) {
  // 16-bit planar types carry 10-bit or deeper samples; only depths above 10 get the p16 tags.
  const bool deep = f.bitDepth > 10;
  switch (f.pixelType) {
    case PixelType::YUY2:
    case PixelType::YUV422P8:
      return "C422";
    case PixelType::YV12:
      return "C420mpeg2";
    case PixelType::YUV444P8:
      return "C444";
    case PixelType::YUV444P16:
      return deep ? "C444p16" : "C444p10";
    case PixelType::YUV422P16:
      return deep ? "C422p16" : "C422p10";
    default:
      return nullptr;
  }
}

std::string y4mStreamHeader(uint32_t width, uint32_t height, omfRational_t rate, char interlacing,
                            PixelAspect aspect, const char* colourTag) {
  // A missing rate would make the stream unreadable; 0:0 is y4m's "unknown".
  const long long rn = rate.numerator > 0 && rate.denominator > 0 ? rate.numerator : 0;
  // 30000/1001 prints F30000:1001; a zero or negative part prints F0:0.
  const long long rd = rate.numerator > 0 && rate.denominator > 0 ? rate.denominator : 0;
  char text[160];
  std::snprintf(text, sizeof text, "YUV4MPEG2 W%u H%u F%lld:%lld I%c A%lld:%lld %s\n", width,
                height, rn, rd, interlacing, static_cast<long long>(aspect.numerator),
                static_cast<long long>(aspect.denominator), colourTag);
  return text;
}

size_t y4mFrameBytes(uint32_t width, uint32_t height, bool yv12) {
  const size_t cw = (size_t{width} + 1) / 2;
  // 720x480 as 4:2:0: 345600 luma + 2*360*240 = 518400 bytes; as 4:2:2 the chroma keeps all 480
  // rows, 691200. Odd widths round chroma width up.
  const size_t ch = yv12 ? (size_t{height} + 1) / 2 : height;
  return size_t{width} * height + 2 * cw * ch;
}

namespace {

// Rounds to nearest before clamping, so 254.6 becomes 255 and -3 becomes 0.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

struct RgbConverter {
  double yBlack, yScale, cScale;
  explicit RgbConverter(VideoLevels l) {
    if (l.white <= l.black) l = VideoLevels{};  // no usable range stated: assume BT.601's
    yBlack = l.black;
    yScale = 255.0 / (l.white - l.black);
    const double chromaSteps =
        l.colorRange > 1 ? l.colorRange - 1.0 : (l.white - l.black) * 224.0 / 219.0;
    cScale = 255.0 / chromaSteps;
  }
  void convert(double y, double cb, double cr, uint8_t* rgb) const {
    const double yy = (y - yBlack) * yScale;
    const double pb = (cb - 128) * cScale;
    const double pr = (cr - 128) * cScale;
    rgb[0] = clampByte(yy + 1.402 * pr);
    rgb[1] = clampByte(yy - 0.344136 * pb - 0.714136 * pr);
    rgb[2] = clampByte(yy + 1.772 * pb);
  }
};

}  // namespace

void yuy2ToRgb(const uint8_t* src, uint32_t width, uint32_t height, VideoLevels levels,
               uint8_t* rgb) {
  const RgbConverter c(levels);
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* s = src + size_t{r} * 2 * width;
    for (uint32_t x = 0; x < width; ++x) {
      const size_t pair = x / 2 * 4;
      const int cb = s[pair + 1];
      // Pixels come in pairs Y0 Cb Y1 Cr sharing chroma; an odd width's last pixel has no Cr in
      // its row and takes neutral 128.
      const int cr = pair + 3 < size_t{2} * width ? s[pair + 3] : 128;
      c.convert(s[2 * x], cb, cr, rgb);
      rgb += 3;
    }
  }
}

void yv12ToRgb(const uint8_t* src, uint32_t width, uint32_t height, VideoLevels levels,
               uint8_t* rgb) {
  const RgbConverter c(levels);
  const size_t ySize = size_t{width} * height;
  // Chroma planes are width/2 wide (rounded down) and half the rows rounded up; V comes before U.
  const size_t sw = width / 2, ch = (size_t{height} + 1) / 2;
  const uint8_t* v = src + ySize;
  const uint8_t* u = v + sw * ch;
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t x = 0; x < width; ++x) {
      // Clamped so an odd width's last column reuses the previous chroma; a 1-pixel-wide picture
      // has none and gets neutral grey.
      const size_t k = sw > 0 ? std::min<size_t>(x / 2, sw - 1) : 0;
      const size_t i = size_t{r / 2} * sw + k;
      const int cb = sw > 0 ? u[i] : 128, cr = sw > 0 ? v[i] : 128;
      c.convert(src[size_t{r} * width + x], cb, cr, rgb);
      rgb += 3;
    }
  }
}

void planarYuvToRgb(const uint8_t* src, const PictureFormat& f, VideoLevels levels, uint8_t* rgb) {
  const RgbConverter c(levels);
  const bool wide = f.pixelType == PixelType::YUV444P16 || f.pixelType == PixelType::YUV422P16;
  const bool full = f.pixelType == PixelType::YUV444P8 || f.pixelType == PixelType::YUV444P16;
  const size_t w = f.width, h = f.height, cw = full ? w : (w + 1) / 2;
  const size_t bytes = wide ? 2 : 1;
  // Little-endian 16-bit containers holding fewer bits are scaled to 8-bit levels: at 10 bits the
  // factor is 1/4, so 940 becomes 235.
  const double scale = wide && f.bitDepth > 8 ? 1.0 / (1u << (f.bitDepth - 8)) : 1.0;
  auto sample = [&](const uint8_t* plane, size_t i) {
    return scale * (wide ? plane[2 * i] | plane[2 * i + 1] << 8 : plane[i]);
  };
  const uint8_t* cb = src + w * h * bytes;
  // 4:2:2 planes keep every row but round the width up, so each chroma plane is cw*h samples.
  const uint8_t* cr = cb + cw * h * bytes;
  for (size_t r = 0; r < h; ++r)
    for (size_t x = 0; x < w; ++x) {
      const size_t k = r * cw + (full ? x : x / 2);
      // An odd width's last 4:2:2 pixel has no Cr of its own: the source stores mid-grey.
      c.convert(sample(src, r * w + x), sample(cb, k), sample(cr, k), rgb);
      rgb += 3;
    }
}

}  // namespace omfsrc
