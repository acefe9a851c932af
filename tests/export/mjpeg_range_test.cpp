// markVideoRange finds the JPEG images of a frame by walking their markers:
// an SOI-looking pair inside a segment or a scan is not an image, and every
// byte of the input comes out unchanged around the added comments.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "export/mjpeg_range.h"

namespace {

using Bytes = std::vector<uint8_t>;
using omfsrc::exporting::markVideoRange;

const Bytes kComment = {0xFF, 0xFE, 0x00, 0x0B, 'C', 'S', '=', 'I', 'T', 'U', '6', '0', '1'};

// SOI, an APP0 whose payload holds FF D8, a scan whose data holds a stuffed
// FF 00 and a restart marker, EOI.
Bytes image(uint8_t tag) {
  return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 0xFF, 0xD8, tag, 0x00, 0xFF, 0xDA, 0x00, 0x02,
          0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x78, 0xFF, 0x00, 0x56, 0xFF, 0xD9};
}

Bytes marked(const Bytes& jpeg) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), kComment.begin(), kComment.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(MjpegRange, EachImageGetsOneCommentAndNothingElseChanges) {
  const Bytes a = image(1), b = image(2), pad = {0x00, 0x00, 0xFF};
  struct Case {
    const char* what;
    Bytes in, out;
  } cases[] = {
      {"one image", a, marked(a)},
      {"two fields", join({a, b}), join({marked(a), marked(b)})},
      {"fill between the fields", join({a, pad, b}), join({marked(a), pad, marked(b)})},
      {"no image", pad, pad},
      // Cut inside the scan: what is there is copied, nothing is invented.
      {"truncated", Bytes(a.begin(), a.begin() + 16), marked(Bytes(a.begin(), a.begin() + 16))},
      // A segment length past the end: the rest is copied as it is.
      {"damaged length", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 0xFF, 0xD8},
       marked(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 0xFF, 0xD8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(markVideoRange(c.in), c.out);
  }
}

}  // namespace
