/*
 * Turns native pictures into the frameserver's packed types, and splits served packed pictures
 * back into planar Y'CbCr. hostPixelType picks the target type, and convertPicture dispatches on
 * the native type: host types are copied, RGB is flipped and reordered per pixel, and planar
 * Y'CbCr goes row by row through yuy2Row. In yuy2Row, SampleRow reads samples as 8 or 16 bits and
 * toByte rounds them to 8. contiguousPlanes builds a PlanarView, and yuy2ToPlanar422 and
 * yv12ToPlanar420 fill whatever view they are given through its strides.
 */
#include "convert/picture_convert.h"

#include <algorithm>
#include <cstring>

namespace omfsrc {

namespace {

// Sample i of a little-endian 16-bit row: byte 2i is the low byte and byte 2i + 1 the high byte.
uint16_t word(const uint8_t* p, size_t i) {
  return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

// Samples of one row, 8-bit or little-endian 16-bit, read as ints.
struct SampleRow {
  const uint8_t* p;
  bool wide;
  int operator[](size_t i) const { return wide ? word(p, i) : p[i]; }
};

// To 8 bits from `depth` bits, rounded to nearest.  `scaleShift` extra bits
// come from a filter sum (2 for [1 2 1]).
uint8_t toByte(int v, uint32_t depth, uint32_t scaleShift) {
  // Deep samples drop depth - 8 bits plus the filter's bits, and half of the last step is added
  // before shifting to round to nearest. Example: depth 10 with the [1 2 1] sum gives shift 4, and
  // a sum of 4 x 1023 = 4092 gives (4092 + 8) >> 4 = 256, clamped to 255.
  const uint32_t shift = (depth > 8 ? depth - 8 : 0) + scaleShift;
  if (shift == 0) return static_cast<uint8_t>(std::min(v, 255));
  return static_cast<uint8_t>(std::min((v + (1 << (shift - 1))) >> shift, 255));
}

// One YUY2 row from a Y row and 4:4:4 chroma rows (full width) or 4:2:2
// chroma rows ((width + 1) / 2).
void yuy2Row(SampleRow y, SampleRow cb, SampleRow cr, bool fullChroma, uint32_t width,
             uint32_t depth, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x) out[2 * x] = toByte(y[x], depth, 0);
  const uint32_t pairs = (width + 1) / 2;
  for (uint32_t k = 0; k < pairs; ++k) {
    const uint32_t even = 2 * k;
    uint8_t b, r;
    if (fullChroma) {
      // The filter taps are clamped at the row's ends: at x = 0 the left tap reuses sample 0, and
      // on an odd width's last pair the right tap reuses the even sample.
      const uint32_t left = even > 0 ? even - 1 : 0;
      const uint32_t right = even + 1 < width ? even + 1 : even;
      b = toByte(cb[left] + 2 * cb[even] + cb[right], depth, 2);
      r = toByte(cr[left] + 2 * cr[even] + cr[right], depth, 2);
    } else {
      b = toByte(cb[k], depth, 0);
      r = toByte(cr[k], depth, 0);
    }
    out[4 * k + 1] = b;
    if (even + 1 < width) out[4 * k + 3] = r;  // an odd width's last pixel has Cb only
  }
}

}  // namespace

PixelType hostPixelType(PixelType native) {
  switch (native) {
    case PixelType::YUY2:
    case PixelType::YV12:
    case PixelType::BGR24:
    case PixelType::BGR32:
      return native;
    case PixelType::RGB24:
      return PixelType::BGR24;
    case PixelType::RGBA32:
      return PixelType::BGR32;
    case PixelType::YUV444P8:
    case PixelType::YUV444P16:
    case PixelType::YUV422P16:
    case PixelType::YUV422P8:
      break;
  }
  // The planar Y'CbCr types, and any value outside the cases above, are served as YUY2.
  return PixelType::YUY2;
}

bool convertPicture(const PictureFormat& native, const uint8_t* src, size_t srcSize, uint8_t* dst,
                    size_t dstSize) {
  PictureFormat host = native;
  host.pixelType = hostPixelType(native.pixelType);
  // Both sizes are checked before any write, so a false return leaves dst untouched.
  if (srcSize < packedPictureBytes(native) || dstSize < packedPictureBytes(host)) return false;
  const size_t w = native.width, h = native.height;
  switch (native.pixelType) {
    case PixelType::YUY2:
    case PixelType::YV12:
    case PixelType::BGR24:
    case PixelType::BGR32:
      std::memcpy(dst, src, packedPictureBytes(native));
      return true;
    case PixelType::RGB24:
    case PixelType::RGBA32: {
      const size_t bytes = native.pixelType == PixelType::RGB24 ? 3 : 4;
      for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = src + r * w * bytes;
        // Source row r lands at row h - 1 - r, with R and B swapped and alpha kept.
        uint8_t* d = dst + (h - 1 - r) * w * bytes;  // bottom-up
        for (size_t x = 0; x < w; ++x, s += bytes, d += bytes) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
          if (bytes == 4) d[3] = s[3];
        }
      }
      return true;
    }
    case PixelType::YUV444P8:
    case PixelType::YUV444P16:
    case PixelType::YUV422P16:
    case PixelType::YUV422P8: {
      const bool wide = native.pixelType == PixelType::YUV444P16 || native.pixelType == PixelType::YUV422P16;
      const bool full = native.pixelType == PixelType::YUV444P8 || native.pixelType == PixelType::YUV444P16;
      const size_t sampleBytes = wide ? 2 : 1;
      // 4:2:2 chroma rows hold (w + 1) / 2 samples, one per yuy2Row pair, and the three planes
      // follow one another with no padding.
      const size_t cw = full ? w : (w + 1) / 2;
      const uint8_t* yPlane = src;
      const uint8_t* cbPlane = yPlane + w * h * sampleBytes;
      const uint8_t* crPlane = cbPlane + cw * h * sampleBytes;
      // 8-bit types always count as depth 8; 16-bit types take the declared depth, held to 8..16
      // so that toByte shifts by at most 8 plus the filter's 2.
      const uint32_t depth = wide ? std::clamp<uint32_t>(native.bitDepth, 8, 16) : 8;
      for (size_t r = 0; r < h; ++r) {
        yuy2Row({yPlane + r * w * sampleBytes, wide}, {cbPlane + r * cw * sampleBytes, wide},
                {crPlane + r * cw * sampleBytes, wide}, full, static_cast<uint32_t>(w), depth,
                dst + r * 2 * w);
      }
      return true;
    }
  }
  // Reached only for a pixelType outside the enumerated cases.
  return false;
}

PlanarView contiguousPlanes(uint8_t* out, uint32_t width, uint32_t height, uint32_t chromaRows) {
  const size_t cw = (size_t{width} + 1) / 2;
  PlanarView v;
  v.plane[0] = out;
  // Example: width 5, height 4, chromaRows 2 put Cb at byte 20 and Cr at 20 + 3 x 2 = 26.
  v.plane[1] = out + size_t{width} * height;
  v.plane[2] = v.plane[1] + cw * chromaRows;
  v.stride[0] = width;
  v.stride[1] = v.stride[2] = cw;
  return v;
}

void yuy2ToPlanar422(const uint8_t* src, uint32_t width, uint32_t height, const PlanarView& out) {
  const size_t cw = (size_t{width} + 1) / 2;
  for (size_t r = 0; r < height; ++r) {
    const uint8_t* s = src + r * 2 * width;
    uint8_t* y = out.plane[0] + r * out.stride[0];
    uint8_t* cb = out.plane[1] + r * out.stride[1];
    uint8_t* cr = out.plane[2] + r * out.stride[2];
    for (size_t x = 0; x < width; ++x) y[x] = s[2 * x];
    for (size_t k = 0; k < cw; ++k) {
      cb[k] = s[4 * k + 1];
      // Example: width 3 gives cw 2, and pair 1's Cr would be byte 7 of a 6-byte row, so it
      // becomes 128.
      cr[k] = 2 * k + 1 < width ? s[4 * k + 3] : 128;
    }
  }
}

void yv12ToPlanar420(const uint8_t* src, uint32_t width, uint32_t height, const PlanarView& out) {
  // sw rounds down (the served chroma width), cw rounds up (the planar width) and ch rounds the
  // height up. Example: width 5 gives sw 2 and cw 3.
  const size_t w = width, sw = w / 2, cw = (w + 1) / 2, ch = (size_t{height} + 1) / 2;
  for (size_t r = 0; r < height; ++r)
    std::memcpy(out.plane[0] + r * out.stride[0], src + r * w, w);
  const uint8_t* v = src + w * height;
  const uint8_t* u = v + sw * ch;
  // Served chroma is sw wide; the planar picture's cw >= sw.
  auto copyChroma = [&](const uint8_t* s, uint8_t* d, size_t stride) {
    for (size_t r = 0; r < ch; ++r, d += stride, s += sw) {
      std::memcpy(d, s, sw);
      // Only odd widths pad, because an even width has cw == sw and skips this loop.
      for (size_t k = sw; k < cw; ++k) d[k] = sw > 0 ? s[sw - 1] : 128;
    }
  };
  // Served U becomes Cb in plane 1, and served V becomes Cr in plane 2.
  copyChroma(u, out.plane[1], out.stride[1]);
  copyChroma(v, out.plane[2], out.stride[2]);
}

}  // namespace omfsrc
