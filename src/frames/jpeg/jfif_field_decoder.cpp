#include "frames/jpeg/jfif_field_decoder.h"

#include <algorithm>
#include <cstdio>

#include "platform/cpu/cpu.h"

namespace omfsrc {
namespace {

constexpr long kMaxJpegWorkingMemory = 64L << 20;

// Where the rows of one image go in the picture: decoded rows y0 .. last - 1
// (y0 = max(DisplayYOffset, 0), last = min(StoredHeight, rows.size())) to
// picture rows startRow, startRow + rowStep, ..., each written only where it
// lies wholly inside the picture; the same rule as packRows.
struct PackTarget {
  const JfifPictureGeometry* g;
  uint32_t startRow;
  uint32_t rowStep;
  uint32_t pictureRows;
  uint8_t* dst;
  size_t dstSize;
};

// Decodes one image.  Without a target, or when the image cannot be packed as
// it is decoded (see below), into rows, and *packed stays false.  With a
// target, a 4:2:2 YCbCr image (luma sampled 2x1, both chroma 1x1) that covers
// every decoded row and column packRows would read is decoded as raw planes,
// eight lines at a time, and each line is packed into its picture row at once:
// libjpeg's upsampling and colour copy and our second pass over the rows are
// skipped.  The bytes are packRows's: with replicated chroma the even pixel's
// Cb and Cr are the planes' own samples.  An image that does not cover those
// rows and columns keeps the row path, so that the rows it leaves alone keep
// what they held before, as they always have.
uint32_t decodeField(JpegDecompressor& jpeg, const uint8_t* data, size_t length,
                     JfifRowBuffers& rows, const PackTarget* target, JpegFieldResult* result,
                     bool* packed) {
  JpegFieldResult outcome = JpegFieldResult::Decoded;
  uint32_t total = 0;
  bool raw = false;
  // Computed before run(): nothing below owns a destructor.
  size_t pitch = 0, pairs = 0, rowsInBuffer = 0, first = 0, last = 0;
  PackPlanarPairsFn packPlanar = nullptr;
  if (target != nullptr) {
    const JfifPictureGeometry& g = *target->g;
    pitch = 2 * static_cast<size_t>(g.DisplayWidth);
    pairs = std::min<size_t>(g.StoredWidth / 2, pitch / 4);
    rowsInBuffer = pitch != 0 ? target->dstSize / pitch : 0;
    first = static_cast<size_t>(std::max(g.DisplayYOffset, 0));
    last = std::min<size_t>(g.StoredHeight, rows.size());
    packPlanar = selectPackPlanarPairs();
  }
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
    // Lines the row path would decode; it finishes the image only when they
    // are all of them, and so does the raw path.
    const size_t lines = std::min<size_t>(c->image_height, rows.size());
    const jpeg_component_info* comp = c->comp_info;
    raw = target != nullptr && pitch != 0 && c->num_components == 3 &&
          c->jpeg_color_space == JCS_YCbCr && comp[0].h_samp_factor == 2 &&
          comp[0].v_samp_factor == 1 && comp[1].h_samp_factor == 1 &&
          comp[1].v_samp_factor == 1 && comp[2].h_samp_factor == 1 &&
          comp[2].v_samp_factor == 1 && c->image_height >= last &&
          c->image_width >= 2 * pairs;
    if (!raw) {
      jpeg_start_decompress(c);
      if (c->output_components != 3) {
        outcome = JpegFieldResult::NotYCbCr;
        return;
      }
      for (uint32_t i = 0; i < lines; ++i) {
        if (rows[i].size() < static_cast<size_t>(c->output_width) * 3) break;
        JSAMPROW row = rows[i].data();
        total += jpeg_read_scanlines(c, &row, 1);
      }
      // finish reads on to EOI and would fault an image whose lines were not
      // all taken; one taller than the buffers is simply abandoned.
      if (c->output_scanline == c->output_height) jpeg_finish_decompress(c);
      return;
    }
    c->raw_data_out = TRUE;
    jpeg_start_decompress(c);
    if (c->output_components != 3) {
      outcome = JpegFieldResult::NotYCbCr;
      return;
    }
    // One iMCU row: DCTSIZE lines of each plane, each plane line as wide as
    // its blocks.  Allocated in the image's pool, freed when the image ends.
    constexpr JDIMENSION kLines = DCTSIZE;
    JSAMPARRAY planes[3];
    for (int ci = 0; ci < 3; ++ci) {
      planes[ci] = (*c->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE,
                                           comp[ci].width_in_blocks * DCTSIZE, kLines);
    }
    const PackTarget& t = *target;
    while (c->output_scanline < lines) {
      const size_t base = c->output_scanline;
      if (jpeg_read_raw_data(c, planes, kLines) == 0) break;  // cannot happen: all bytes are here
      for (size_t j = 0; j < kLines && base + j < lines; ++j) {
        const size_t i = base + j;
        ++total;
        if (i < first || i >= last) continue;
        const size_t pictureRow = t.startRow + (i - first) * t.rowStep;
        if (pictureRow >= t.pictureRows || pictureRow >= rowsInBuffer) continue;
        packPlanar(planes[0][j], planes[1][j], planes[2][j], pairs, t.dst + pictureRow * pitch);
      }
    }
    if (c->output_scanline >= c->output_height) jpeg_finish_decompress(c);
  });
  jpeg_abort_decompress(&jpeg.decompressor);
  if (!completed) {
    outcome = JpegFieldResult::LibraryError;
    total = 0;
  } else if (outcome != JpegFieldResult::Decoded) {
    total = 0;
  }
  if (result) *result = outcome;
  if (packed) *packed = raw && total != 0;
  return total;
}

}  // namespace

uint32_t decodeJpegField(JpegDecompressor& jpeg, const uint8_t* data, size_t length,
                         JfifRowBuffers& rows, JpegFieldResult* result) {
  return decodeField(jpeg, data, length, rows, nullptr, result, nullptr);
}

PackPixelPairsFn selectPackPixelPairs() {
  // The DV decoder's level setting is the one switch for every SIMD kernel.
  if (packPixelPairsSsse3 != nullptr && cpu::ssse3Usable()) return packPixelPairsSsse3;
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

PackPlanarPairsFn selectPackPlanarPairs() {
  if (packPlanarPairsSse2 != nullptr && cpu::cpuLevel() != cpu::CpuLevel::Scalar)
    return packPlanarPairsSse2;
  return packPlanarPairsScalar;
}

void packPlanarPairsScalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t pairs,
                           uint8_t* out) {
  for (size_t k = 0; k < pairs; ++k) {
    out[0] = y[2 * k];
    out[1] = cb[k];
    out[2] = y[2 * k + 1];
    out[3] = cr[k];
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
  // Each image is packed as it is decoded where it can be; otherwise its
  // rows are packed afterwards.
  auto decode = [&](size_t offset, size_t length, uint32_t startRow, uint32_t rowStep,
                    uint32_t pictureRows) {
    JpegFieldResult result;
    const PackTarget target{&g, startRow, rowStep, pictureRows, dst, dstSize};
    bool packed = false;
    if (decodeField(jpeg, frame + offset, length, rows, &target, &result, &packed) != 0) {
      if (!packed) packRows(rows, g, startRow, rowStep, pictureRows, dst, dstSize);
      return true;
    }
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

  if (!regions.twoImages) return decode(regions.firstOffset, regions.firstLength, 0, 1, g.DisplayHeight);
  const uint32_t pictureRows = 2 * g.DisplayHeight;
  const uint32_t a = firstFieldRow(g);
  return decode(regions.firstOffset, regions.firstLength, a, 2, pictureRows) &&
         decode(regions.secondOffset, regions.secondLength, 1 - a, 2, pictureRows);
}

}  // namespace omfsrc
