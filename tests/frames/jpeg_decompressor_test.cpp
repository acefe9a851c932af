// JpegDecompressor: libjpeg errors come back as a false step instead of ending
// the process, the object stays usable afterwards, and the in-memory source
// never lets libjpeg read outside the image it was given.
#include "frames/jpeg/jpeg_decompressor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace omfsrc {
namespace {

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> fieldJpeg() {
  auto bytes = readFile(std::filesystem::path(OMFSRC_FIXTURES_DIR) / "media" /
                        "jfif_pal_720x296_fields" / "frame00_field1.jpg");
  EXPECT_GT(bytes.size(), 1000u);
  return bytes;
}

// One image decoded the way the JFIF field decoder does it: YCbCr out, one
// scanline per call.  Each image is copied into an exact-size heap block so
// that ASan sees any read past its end.
struct Decoded {
  bool ok = false;
  JDIMENSION width = 0, height = 0;
  int components = 0;
  unsigned rows = 0;
  std::vector<uint8_t> pixels;
};

Decoded decode(JpegDecompressor& d, const std::vector<uint8_t>& image) {
  Decoded out;
  std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size()]);
  std::copy(image.begin(), image.end(), exact.get());
  d.setSource(exact.get(), image.size());
  out.ok = d.run([&](j_decompress_ptr c) {
    jpeg_read_header(c, TRUE);
    c->out_color_space = JCS_YCbCr;
    c->do_fancy_upsampling = FALSE;
    c->dct_method = JDCT_ISLOW;
    jpeg_start_decompress(c);
    out.width = c->output_width;
    out.height = c->output_height;
    out.components = c->output_components;
  });
  if (out.ok) {
    out.pixels.assign(size_t{out.width} * out.height * out.components, 0);
    out.ok = d.run([&](j_decompress_ptr c) {
      while (c->output_scanline < c->output_height) {
        JSAMPROW row = out.pixels.data() + size_t{c->output_scanline} * out.width * out.components;
        out.rows += jpeg_read_scanlines(c, &row, 1);
      }
      jpeg_finish_decompress(c);
    });
  }
  jpeg_abort_decompress(&d.decompressor);
  return out;
}

TEST(JpegDecompressor, DecodesAFieldAndSurvivesErrorsBetweenImages) {
  JpegDecompressor d;
  std::string err;
  ASSERT_TRUE(d.create(err)) << err;
  ASSERT_TRUE(d.created());
  const auto field = fieldJpeg();

  const Decoded good = decode(d, field);
  ASSERT_TRUE(good.ok) << d.lastError();
  EXPECT_EQ(good.width, 720u);
  EXPECT_EQ(good.height, 296u);
  EXPECT_EQ(good.components, 3);
  EXPECT_EQ(good.rows, 296u);

  // Not JPEG at all: a fatal libjpeg error, reported as a failed step.
  const std::vector<uint8_t> garbage(4096, 0x5A);
  const Decoded bad = decode(d, garbage);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(std::string(d.lastError()), "");

  // The same object decodes the next image exactly as before.
  const Decoded again = decode(d, field);
  ASSERT_TRUE(again.ok) << d.lastError();
  EXPECT_EQ(again.pixels, good.pixels);
}

// Cut images and lying segment lengths: the source hands libjpeg an end of
// image instead of bytes it does not have, and a skip stops at the end.  Each
// case must end (decoded or failed) without a read outside the image.
TEST(JpegDecompressor, TruncatedAndLyingImagesStayInsideTheirBytes) {
  JpegDecompressor d;
  std::string err;
  ASSERT_TRUE(d.create(err)) << err;
  const auto field = fieldJpeg();

  for (size_t keep : {size_t{0}, size_t{1}, size_t{2}, size_t{20}, size_t{200}, field.size() / 2,
                      field.size() - 2}) {
    SCOPED_TRACE(keep);
    std::vector<uint8_t> cut(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(keep));
    const Decoded r = decode(d, cut);
    if (keep >= field.size() / 2) {
      // Enough header for a picture: it decodes in full size, the missing
      // part as libjpeg fills it.
      EXPECT_TRUE(r.ok) << d.lastError();
      EXPECT_EQ(r.rows, 296u);
    }
  }

  // An APP0 segment whose length runs far past the image: libjpeg skips it
  // through skip_input_data, which must stop at the last byte.
  std::vector<uint8_t> lying = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0, 'x', 'y'};
  const Decoded r = decode(d, lying);
  EXPECT_FALSE(r.ok);

  // And the object is still good for a real image.
  EXPECT_TRUE(decode(d, field).ok) << d.lastError();
}

TEST(JpegDecompressor, DestroyIsIdempotentAndCreateRecreates) {
  JpegDecompressor d;
  EXPECT_FALSE(d.created());
  d.destroy();  // nothing created yet
  std::string err;
  ASSERT_TRUE(d.create(err));
  ASSERT_TRUE(d.create(err));  // recreate: the first object is destroyed, not leaked
  d.destroy();
  d.destroy();
  EXPECT_FALSE(d.created());
  ASSERT_TRUE(d.create(err));
  EXPECT_TRUE(decode(d, fieldJpeg()).ok);
}

}  // namespace
}  // namespace omfsrc
