// The tests' one reference JPEG decoder: libjpeg's own (stock memory source,
// the accurate integer IDCT, no block smoothing) decoding a complete stream
// straight to its stored planes, so that nothing of ours stands between the
// bytes and the samples.  Tests and benchmarks both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>  // after <cstdio>: it uses size_t and FILE without including them

namespace omfsrc::test {

// One decoded image at its stored sampling: Y at full size, Cb and Cr at
// width / hY x height / vY (hY, vY: luma sampling factors over chroma).
struct StoredPlanes {
  uint32_t width = 0, height = 0;
  int hY = 1, vY = 1;
  uint32_t stride[3] = {};
  std::vector<uint8_t> plane[3];
  uint8_t at(int c, uint32_t x, uint32_t y) const {
    if (c == 0) return plane[0][size_t(y) * stride[0] + x];
    return plane[c][size_t(y / vY) * stride[c] + x / hY];
  }
};

inline StoredPlanes decodePlanes(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), jpeg.size());
  jpeg_read_header(&c, TRUE);
  c.raw_data_out = TRUE;
  c.dct_method = JDCT_ISLOW;
  c.do_block_smoothing = FALSE;
  jpeg_start_decompress(&c);
  StoredPlanes p;
  p.width = c.image_width;
  p.height = c.image_height;
  p.hY = c.comp_info[0].h_samp_factor / c.comp_info[1].h_samp_factor;
  p.vY = c.comp_info[0].v_samp_factor / c.comp_info[1].v_samp_factor;
  const int maxV = c.max_v_samp_factor;
  const uint32_t iMcuRows = (c.image_height + maxV * DCTSIZE - 1) / (maxV * DCTSIZE);
  uint32_t rows[3];
  for (int k = 0; k < 3; ++k) {
    const jpeg_component_info& ci = c.comp_info[k];
    p.stride[k] = (c.MCUs_per_row * ci.h_samp_factor) * DCTSIZE;
    rows[k] = iMcuRows * ci.v_samp_factor * DCTSIZE;
    p.plane[k].assign(size_t(p.stride[k]) * rows[k], 0);
  }
  std::vector<JSAMPROW> pointers[3];
  for (uint32_t m = 0; m < iMcuRows; ++m) {
    JSAMPARRAY arrays[3];
    for (int k = 0; k < 3; ++k) {
      const int lines = c.comp_info[k].v_samp_factor * DCTSIZE;
      pointers[k].resize(lines);
      for (int i = 0; i < lines; ++i)
        pointers[k][i] = p.plane[k].data() + size_t(m * lines + i) * p.stride[k];
      arrays[k] = pointers[k].data();
    }
    jpeg_read_raw_data(&c, arrays, maxV * DCTSIZE);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return p;
}

// The decode as interleaved rows of Y, Cb, Cr per pixel, chroma repeated
// over the pixels it covers: what libjpeg gives for YCbCr output without
// fancy upsampling, and what the JFIF field decoder's row buffers hold.
struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> ycc;
};

inline DecodedImage interleavedYcc(const StoredPlanes& p) {
  DecodedImage out;
  out.width = p.width;
  out.height = p.height;
  out.ycc.resize(size_t(p.width) * p.height * 3);
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x)
      for (int c = 0; c < 3; ++c) out.ycc[(size_t(y) * p.width + x) * 3 + c] = p.at(c, x, y);
  return out;
}

inline DecodedImage decodeYcc(const std::vector<uint8_t>& jpeg) { return interleavedYcc(decodePlanes(jpeg)); }

}  // namespace omfsrc::test
