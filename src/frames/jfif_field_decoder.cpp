#include "frames/jfif_field_decoder.h"

#include <algorithm>
#include <cstdio>

#include "platform/cpu/cpu.h"

namespace omfsrc {
namespace {

constexpr long kMaxJpegWorkingMemory = 64L << 20;

bool cpuHasSsse3() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
#else
  return false;
#endif
}

}  // namespace

uint32_t decodeJpegField(JpegDecompressor& jpeg, const uint8_t* data, size_t length,
                         JfifRowBuffers& rows, JpegFieldResult* result) {
  JpegFieldResult outcome = JpegFieldResult::Decoded;
  uint32_t total = 0;
  jpeg.setSource(data, length);
  // The step owns nothing with a destructor: a libjpeg error longjmps out of it.
  const bool completed = jpeg.run([&](j_decompress_ptr c) {
    jpeg_read_header(c, TRUE);
    c->do_fancy_upsampling = FALSE;
    c->do_block_smoothing = FALSE;
    c->dct_method = JDCT_ISLOW;
    c->out_color_space = JCS_YCbCr;
    // Progressive and multi-scan images keep the whole image's coefficients;
    // their size comes from the header, so cap it (a 720 x 576 field needs
    // under 2 MiB): beyond the cap libjpeg fails the image instead of asking
    // for gigabytes.
    c->mem->max_memory_to_use = kMaxJpegWorkingMemory;
    // No scaling is asked for, so the output is as wide as the image: check it
    // against the row buffers before libjpeg writes a single line.
    if (rows.empty() || static_cast<size_t>(c->image_width) * 3 > rows[0].size()) {
      outcome = JpegFieldResult::TooWide;
      return;
    }
    jpeg_start_decompress(c);
    if (c->output_components != 3) {
      outcome = JpegFieldResult::NotYCbCr;
      return;
    }
    const uint32_t lines = std::min<size_t>(c->output_height, rows.size());
    for (uint32_t i = 0; i < lines; ++i) {
      if (rows[i].size() < static_cast<size_t>(c->output_width) * 3) break;
      JSAMPROW row = rows[i].data();
      total += jpeg_read_scanlines(c, &row, 1);
    }
    // finish reads on to EOI and would fault an image whose lines were not all
    // taken; one taller than the buffers is simply abandoned.
    if (c->output_scanline == c->output_height) jpeg_finish_decompress(c);
  });
  jpeg_abort_decompress(&jpeg.decompressor);
  if (!completed) {
    outcome = JpegFieldResult::LibraryError;
    total = 0;
  } else if (outcome != JpegFieldResult::Decoded) {
    total = 0;
  }
  if (result) *result = outcome;
  return total;
}

PackPixelPairsFn selectPackPixelPairs() {
  // The DV decoder's level setting is the one switch for every SIMD kernel.
  if (packPixelPairsSsse3 != nullptr && cpu::cpuLevel() != cpu::CpuLevel::Scalar &&
      cpuHasSsse3()) {
    return packPixelPairsSsse3;
  }
  return packPixelPairsScalar;
}

void packPixelPairs(const uint8_t* row, size_t pairs, uint8_t* out) {
  selectPackPixelPairs()(row, pairs, out);
}

void packPixelPairsScalar(const uint8_t* row, size_t pairs, uint8_t* out) {
  for (size_t k = 0; k < pairs; ++k) {
    const uint8_t* p = row + 6 * k;
    out[0] = p[0];  // Y of the even pixel
    out[1] = p[1];  // its Cb
    out[2] = p[3];  // Y of the odd pixel
    out[3] = p[2];  // the even pixel's Cr
    out += 4;
  }
}

uint32_t firstFieldRow(const JfifPictureGeometry& g) {
  const bool odd = g.fieldOrder == 0 || (g.fieldOrder == -1 && g.DisplayHeight != 288);
  return odd ? 1 : 0;
}

void packRows(const JfifRowBuffers& rows, const JfifPictureGeometry& g, uint32_t startRow,
              uint32_t rowStep, uint32_t pictureRows, uint8_t* dst, size_t dstSize) {
  const size_t pitch = 2 * static_cast<size_t>(g.DisplayWidth);
  if (pitch == 0) return;
  const size_t pairs = std::min<size_t>(g.StoredWidth / 2, pitch / 4);
  const size_t rowsInBuffer = dstSize / pitch;
  const size_t last = std::min<size_t>(g.StoredHeight, rows.size());
  const PackPixelPairsFn pack = selectPackPixelPairs();
  size_t pictureRow = startRow;
  for (size_t r = static_cast<size_t>(std::max(g.DisplayYOffset, 0)); r < last; ++r) {
    if (pictureRow >= pictureRows || pictureRow >= rowsInBuffer) break;
    if (rows[r].size() >= 6 * pairs) pack(rows[r].data(), pairs, dst + pictureRow * pitch);
    pictureRow += rowStep;
  }
}

bool decodeJfifImages(JpegDecompressor& jpeg, JfifRowBuffers& rows, const JfifPictureGeometry& g,
                      const uint8_t* frame, const JfifFieldRegions& regions, uint8_t* dst,
                      size_t dstSize, std::string& why) {
  auto decode = [&](size_t offset, size_t length) {
    JpegFieldResult result;
    if (decodeJpegField(jpeg, frame + offset, length, rows, &result) != 0) return true;
    char text[JMSG_LENGTH_MAX + 64] = "";
    if (result == JpegFieldResult::TooWide) {
      std::snprintf(text, sizeof text, "Jpeg field wider than the stored width %u", g.StoredWidth);
    } else if (result == JpegFieldResult::NotYCbCr) {
      std::snprintf(text, sizeof text, "Jpeg field is not three-component YCbCr");
    } else {
      // libjpeg gave up on the image: its own words say why.
      std::snprintf(text, sizeof text, "Jpeg field cannot be decoded: %s",
                    jpeg.lastError()[0] != '\0' ? jpeg.lastError() : "no image data");
    }
    why = text;
    return false;
  };

  if (!decode(regions.firstOffset, regions.firstLength)) return false;
  if (!regions.twoImages) {
    packRows(rows, g, 0, 1, g.DisplayHeight, dst, dstSize);
    return true;
  }
  const uint32_t pictureRows = 2 * g.DisplayHeight;
  const uint32_t a = firstFieldRow(g);
  packRows(rows, g, a, 2, pictureRows, dst, dstSize);
  if (!decode(regions.secondOffset, regions.secondLength)) return false;
  packRows(rows, g, 1 - a, 2, pictureRows, dst, dstSize);
  return true;
}

}  // namespace omfsrc
