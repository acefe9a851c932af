// Uncompressed CDCI (other than 4:2:2 8-bit) and RGBA media: the toolkit's own
// files play byte for byte as their source media, and writer-made files cover
// depths, padding, fill, alignment, field layouts and component orders.  The
// expected pictures are built in the test from the values put into the file,
// never by our own unpacking.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frames/picture_convert.h"
#include "support/fixture_path.h"
#include "support/omf_writer.h"
#include "support/opened_media.h"
#include "support/temp_dir.h"

namespace omfsrc {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::fixture;
using testing::CdciDescriptor;
using testing::DataSource;
using testing::MediaSpec;
using testing::OmfFileSpec;
using testing::OmfRevision;

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector rather than
// an error.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The buffer starts as 0xEE so any byte the reader leaves unwritten shows up when the result is
// compared; a failed read is a non-fatal expectation, so the caller's loop goes on to the next
// frame.
std::vector<uint8_t> readPicture(test::OpenedMedia& m, uint32_t n) {
  std::vector<uint8_t> picture(m.pictureByteSize(), 0xEE);
  EXPECT_TRUE(m.readFrame(n, picture.data(), picture.size())) << "frame " << n << ": " << m.error();
  return picture;
}

// Appends the low 16 bits little-endian and drops the rest; for example 0x3FF becomes FF 03.
void putWord(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// ---- the toolkit's files ----------------------------------------------------

// Expected native picture of frame n from the source media file's bytes.
using FromSource = std::vector<uint8_t> (*)(const std::vector<uint8_t>& source, uint32_t n);

// Frame n of the source is the nth slice of 96 x 64 x 3 = 18432 bytes (frame 2 starts at byte
// 36864), and the native RGB24 picture is that slice unchanged.
std::vector<uint8_t> rgbFrame(const std::vector<uint8_t>& src, uint32_t n) {
  const size_t bytes = 96 * 64 * 3;
  return {src.begin() + n * bytes, src.begin() + (n + 1) * bytes};
}

// Y, Cb, Cr per pixel into three planes.
std::vector<uint8_t> ycc444Frame(const std::vector<uint8_t>& src, uint32_t n) {
  // The source interleaves Y, Cb, Cr per pixel; the expected picture is plane-major, so component
  // c of pixel i goes to c * 6144 + i.
  const size_t pixels = 96 * 64;
  std::vector<uint8_t> out(3 * pixels);
  for (size_t i = 0; i < pixels; ++i)
    for (size_t c = 0; c < 3; ++c) out[c * pixels + i] = src[(n * pixels + i) * 3 + c];
  return out;
}

// Big-endian Y<<22 | Cb<<12 | Cr<<2 units into three planes of 16-bit words.
std::vector<uint8_t> ycc444TenBitFrame(const std::vector<uint8_t>& src, uint32_t n) {
  // Each 4-byte unit holds three 10-bit components; the outer loop over shifts emits the whole Y
  // plane, then Cb, then Cr, and the mask drops the two low bits. Example: unit C0 00 00 00 gives
  // Y 0x300, Cb 0 and Cr 0.
  const size_t pixels = 96 * 64;
  std::vector<uint8_t> out;
  for (int shift : {22, 12, 2})
    for (size_t i = 0; i < pixels; ++i) {
      const uint8_t* u = &src[(n * pixels + i) * 4];
      const uint32_t unit = uint32_t{u[0]} << 24 | uint32_t{u[1]} << 16 | uint32_t{u[2]} << 8 | u[3];
      putWord(out, (unit >> shift) & 0x3FF);
    }
  return out;
}

// Each file must open without error, report its native and host pixel types and depth, list 3
// frames and a servable catalogue entry of the same size, and give the source bytes for every
// frame.
TEST(RawPictureSource, ToolkitFilesPlayAsTheirSourceMediaInAnyOrder) {
  struct Case {
    const char* file;
    const char* media;
    PixelType native;
    PixelType host;
    uint32_t bitDepth;
    FromSource expected;
  };
  const Case cases[] = {
      {"omf/omf2_rgba_full.omf", "media/rgb24_96x64_3frames.rgb", PixelType::RGB24, PixelType::BGR24, 8,
       rgbFrame},
      {"omf/omf2_cdci444_full.omf", "media/ycbcr444_96x64_8bit_3frames.raw", PixelType::YUV444P8,
       PixelType::YUY2, 8, ycc444Frame},
      {"omf/omf2_cdci444_10bit.omf", "media/ycbcr444_96x64_10bit_be32_3frames.raw",
       PixelType::YUV444P16, PixelType::YUY2, 10, ycc444TenBitFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> source = readFile(fixture(c.media));
    // An ASSERT failure returns from the whole test, so the remaining cases are not run.
    test::OpenedMedia m = test::openMedia(fixture(c.file));
    ASSERT_TRUE(m.source) << m.error();
    // After a successful open the reported error text is exactly "No Error".
    EXPECT_STREQ(m.error(), "No Error");
    const PictureFormat& f = m.source->format();
    EXPECT_EQ(f.width, 96u);
    EXPECT_EQ(f.height, 64u);
    EXPECT_EQ(f.pixelType, c.native);
    EXPECT_EQ(f.bitDepth, c.bitDepth);
    // The host type the native one maps to, such as BGR24 for RGB24 and YUY2 for both Y'CbCr
    // forms.
    EXPECT_EQ(hostPixelType(f.pixelType), c.host);
    ASSERT_EQ(m.source->frameCount(), 3);
    // Catalogue entry 1 is the one media in these files; the null check comes before servable is
    // read.
    const MediaEntry* entry = m.file->catalogue().find(1);
    ASSERT_TRUE(entry && entry->servable);
    EXPECT_EQ(entry->width, 96u);
    EXPECT_EQ(entry->height, 64u);
    // Repeated and backward requests check that a frame does not depend on which frame was read
    // before it.
    for (uint32_t n : {0u, 1u, 2u, 2u, 1u, 0u})
      EXPECT_EQ(readPicture(m, n), c.expected(source, n)) << "frame " << n;
  }
}

// ---- writer-made files ------------------------------------------------------

// A deterministic sample for (frame, field, line, pixel, component), within `bits`.
uint32_t sampleValue(uint32_t frame, uint32_t field, uint32_t line, uint32_t x, uint32_t c,
                     uint32_t bits) {
  // Mixes the five coordinates linearly, then scrambles with a shift-xor and a wrapping 32-bit
  // multiply, and keeps the bits from 9 upward masked to `bits`, so every value is below 2^bits.
  uint32_t v = frame * 7919u + field * 104729u + line * 131u + x * 17u + c * 65537u;
  v ^= v >> 7;
  v *= 2654435761u;
  return (v >> 9) & ((1u << bits) - 1);
}

// MSB-first bit packer, independent of the reader's unpacking.
class BitPacker {
 public:
  // Only the low `bits` bits of value are written and higher bits are ignored; bits 0 writes
  // nothing. Example: put(0x3FF, 10) then put(0, 2) gives the bytes FF C0.
  void put(uint32_t value, uint32_t bits) {
    for (uint32_t b = bits; b-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> b) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  // Moves the bytes out without resetting used_, so each packer serves one field and build makes a
  // new one per field unit.
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t used_ = 0;
};

// Rgb media take 8-bit components whose layout and widths come from pixelLayout and
// pixelStructure; the two Y'CbCr kinds use componentBits.
enum class Kind { Ycc444, Ycc422, Rgb };

// One stored layout with the descriptor values it is written with and the native pixel type the
// reader must report for it.
struct RawCase {
  const char* name;
  OmfRevision revision;
  Kind kind;
  uint32_t componentBits;  // Y'CbCr depth
  int32_t paddingBits;     // -1: no PaddingBits property
  std::string pixelLayout;  // Rgb: component letters in storage order
  std::vector<uint8_t> pixelStructure;
  uint32_t width, height;  // stored, per field
  int16_t storedLayout;    // 0 full, 1 separate, 2 one field, 3 mixed
  int32_t fillStart, fillEnd, alignment, firstFrameOffset;
  int32_t order;  // field order asked for
  // Display area inside the stored field (0 width: none given).
  uint32_t displayX, displayY, displayWidth, displayHeight;
  PixelType native;
};

// data holds the frames back to back without the first frame offset; every frame has the same
// size, so frameStride is the offset between them.
struct BuiltMedia {
  std::vector<uint8_t> data;
  std::vector<std::vector<uint8_t>> pictures;  // expected native pictures, one per frame
  uint64_t frameStride = 0;
};

// Stored bytes and expected pictures of `frames` frames of case `c`.
BuiltMedia build(const RawCase& c, uint32_t frames) {
  // Separate (1) and mixed (3) layouts store two field units per frame; full (0) and one field (2)
  // store one.
  const uint32_t fields = c.storedLayout == 1 || c.storedLayout == 3 ? 2 : 1;
  // A 4:2:2 pixel carries two values (chroma then Y), a 4:4:4 one three; Rgb cases do not use this
  // count.
  const uint32_t comps = c.kind == Kind::Ycc444 ? 3 : 2;
  BuiltMedia out;
  // Stored lines: [frame][field unit][line][pixel][component values].
  auto value = [&](uint32_t f, uint32_t unit, uint32_t line, uint32_t x, uint32_t k) {
    // Rgb values are always 8 bits, and k is the component's slot in RGBA rather than its stored
    // position, so reordering letters keeps the values.
    return sampleValue(f, unit, line, x, k, c.kind == Kind::Rgb ? 8 : c.componentBits);
  };
  for (uint32_t f = 0; f < frames; ++f) {
    std::vector<uint8_t> frame;
    for (uint32_t unit = 0; unit < fields; ++unit) {
      BitPacker packer;
      for (uint32_t line = 0; line < c.height; ++line)
        for (uint32_t x = 0; x < c.width; ++x) {
          if (c.kind == Kind::Rgb) {
            for (size_t k = 0; k < c.pixelLayout.size(); ++k) {
              const char code = c.pixelLayout[k];
              // For 'F' the search result is unused because the fill branch below is taken.
              const uint32_t slot = static_cast<uint32_t>(std::string("RGBA").find(code));
              // Each letter is written with the width at the same index of pixelStructure; for
              // "FBGR" with {16, 8, 8, 8} that is 16 fill bits with a set pattern, then B, G and R
              // bytes.
              packer.put(code == 'F' ? 0x5A5A5A5Au : value(f, unit, line, x, slot), c.pixelStructure[k]);
            }
          } else {
            for (uint32_t k = 0; k < comps; ++k) packer.put(value(f, unit, line, x, k), c.componentBits);
            // Without a PaddingBits property each pixel is rounded up to whole bytes: 3 x 10 = 30
            // bits gives (8 - 6) % 8 = 2 pad bits, 3 x 8 = 24 bits gives 0.
            const uint32_t pad = c.paddingBits >= 0 ? uint32_t(c.paddingBits) : (8 - comps * c.componentBits % 8) % 8;
            packer.put(0xFFFFFFFFu, pad);  // pad bits set: they must not leak into the samples
          }
        }
      std::vector<uint8_t> pixels = packer.take();
      // Fill before and after each field's pixels uses different byte values, so a reader that
      // starts or stops at the wrong place yields wrong samples.
      frame.insert(frame.end(), size_t(c.fillStart), 0xF0);
      frame.insert(frame.end(), pixels.begin(), pixels.end());
      frame.insert(frame.end(), size_t(c.fillEnd), 0xD9);
      // The running frame size is rounded up after each field, so each field unit starts aligned.
      // Case 0: 8 + 576 + 4 = 588 bytes per field rounds to 4096, giving a stride of 8192.
      if (c.alignment > 1)
        frame.resize((frame.size() + c.alignment - 1) / c.alignment * c.alignment, 0xAA);
    }
    out.frameStride = frame.size();
    out.data.insert(out.data.end(), frame.begin(), frame.end());

    // The expected picture, row by row, from the same values.
    const bool display = c.displayWidth > 0;
    // With a display area the expected picture covers only that rectangle of each field; otherwise
    // the whole stored field.
    const uint32_t w = display ? c.displayWidth : c.width, h = display ? c.displayHeight : c.height;
    const uint32_t x0 = display ? c.displayX : 0, y0 = display ? c.displayY : 0;
    // Two-field layouts give a picture twice the field height.
    const uint32_t rows = h * fields;
    std::vector<std::vector<uint8_t>> planes(4);
    for (uint32_t r = 0; r < rows; ++r) {
      uint32_t unit = 0, line = y0 + r;
      if (c.storedLayout == 3) {
        unit = (2 * y0 + r) / c.height;
        line = (2 * y0 + r) % c.height;
      } else if (c.storedLayout == 1) {
        // A nonzero order puts unit 0 on the even rows: with order 1, rows 0, 1, 2 come from unit
        // 0 line y0, unit 1 line y0, unit 0 line y0 + 1; with order 0 the units swap.
        const bool top = c.order != 0;  // the cases ask for 0 or 1
        unit = ((r % 2 == 0) == top) ? 0 : 1;
        line = y0 + r / 2;
      }
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t sx = x0 + x;
        switch (c.native) {
          case PixelType::RGB24:
          case PixelType::RGBA32:
            // RGB24 takes slots R, G, B, RGBA32 adds alpha, all interleaved in the one plane.
            for (uint32_t k = 0; k < (c.native == PixelType::RGB24 ? 3u : 4u); ++k)
              planes[0].push_back(static_cast<uint8_t>(value(f, unit, line, sx, k)));
            break;
          case PixelType::YUV444P8:
            for (uint32_t k = 0; k < 3; ++k) planes[k].push_back(static_cast<uint8_t>(value(f, unit, line, sx, k)));
            break;
          case PixelType::YUV444P16:
            // Samples go into 16-bit little-endian words at their stored value, not scaled up to
            // 16 bits.
            for (uint32_t k = 0; k < 3; ++k) putWord(planes[k], value(f, unit, line, sx, k));
            break;
          case PixelType::YUV422P16:
            // Each stored 4:2:2 pixel is chroma then Y: value 1 is Y for every pixel, value 0 is
            // Cb on even columns and Cr on odd ones.
            putWord(planes[0], value(f, unit, line, sx, 1));  // C Y: Y second
            putWord(planes[sx % 2 == 0 ? 1 : 2], value(f, unit, line, sx, 0));
            // An odd width leaves the last Cb without a Cr, so the expected Cr is the middle code,
            // 512 for 10 bits; width 13 then gives 7 words in each chroma plane.
            if (x + 1 == w && w % 2 == 1) putWord(planes[2], 1u << (c.componentBits - 1));
            break;
          default:
            ADD_FAILURE() << "no expectation for " << pixelTypeName(c.native);
        }
      }
    }
    std::vector<uint8_t> picture;
    // Planes are appended in order; interleaved types fill only the first, so the others add
    // nothing.
    for (const auto& p : planes) picture.insert(picture.end(), p.begin(), p.end());
    out.pictures.push_back(std::move(picture));
  }
  return out;
}

// Display values are written only when a display width is given, the first frame offset only when
// positive, and the stored data is preceded by that many 0x77 bytes the reader must skip.
MediaSpec mediaFor(const RawCase& c, const BuiltMedia& built, int64_t frames) {
  MediaSpec m;
  m.name = c.name;
  CdciDescriptor& d = m.descriptor;
  d.StoredWidth = int32_t(c.width);
  d.StoredHeight = int32_t(c.height);
  if (c.displayWidth > 0) {
    d.DisplayWidth = int32_t(c.displayWidth);
    d.DisplayHeight = int32_t(c.displayHeight);
    d.DisplayXOffset = int32_t(c.displayX);
    d.DisplayYOffset = int32_t(c.displayY);
  }
  d.FrameLayout = c.storedLayout;
  d.ImageAspectRatio = testing::Rational{4, 3};
  d.Length = frames;
  d.SampleRate = testing::Rational{25, 1};
  d.IsOMFI = true;
  if (c.alignment > 0) d.ImageAlignmentFactor = c.alignment;
  d.ClientFillStart = c.fillStart;
  d.ClientFillEnd = c.fillEnd;
  if (c.firstFrameOffset > 0) d.FirstFrameOffset = c.firstFrameOffset;
  // Rgb cases use the RGBA descriptor class with the layout and widths; the others are CDCI with
  // AUNC compression and 4:4:4 or 4:2:2 subsampling.
  if (c.kind == Kind::Rgb) {
    d.descriptorClass = "RGBA";
    d.PixelLayout = c.pixelLayout;
    d.PixelStructure = c.pixelStructure;
  } else {
    d.Compression = "AUNC";
    d.ComponentWidth = int32_t(c.componentBits);
    d.HorizontalSubsampling = c.kind == Kind::Ycc444 ? 1 : 2;
    if (c.paddingBits >= 0) d.PaddingBits = int16_t(c.paddingBits);
    d.BlackReferenceLevel = 16;
    d.WhiteReferenceLevel = 235;
    d.ColorRange = 225;
  }
  std::vector<uint8_t> data(size_t(c.firstFrameOffset), 0x77);
  data.insert(data.end(), built.data.begin(), built.data.end());
  m.data = DataSource::bytes(std::move(data));
  return m;
}

// Later tests take cases 0, 2 and 7 by index, so inserting or reordering rows changes what they
// test.
const RawCase kCases[] = {
    // name, revision, kind, bits, padding, layout, structure, w, h, stored layout,
    // fill start/end, alignment, first frame offset, order, display x/y/w/h, native
    {"10-bit 4:4:4 separate fields, fill, 4096 alignment", OmfRevision::Rev2, Kind::Ycc444, 10, 2, "", {},
     24, 6, 1, 8, 4, 4096, 0, 0, 0, 0, 0, 0, PixelType::YUV444P16},
    {"10-bit 4:4:4 separate fields, fill, 4096 alignment (rev 1)", OmfRevision::Rev1, Kind::Ycc444, 10, 2, "", {},
     24, 6, 1, 8, 4, 4096, 0, 1, 0, 0, 0, 0, PixelType::YUV444P16},
    {"10-bit 4:4:4 padding left to the default", OmfRevision::Rev2, Kind::Ycc444, 10, -1, "", {},
     16, 4, 0, 0, 4, 1, 0, 1, 0, 0, 0, 0, PixelType::YUV444P16},
    {"10-bit 4:2:2 with 4 padding bits, odd width", OmfRevision::Rev2, Kind::Ycc422, 10, 4, "", {},
     13, 5, 0, 0, 4, 1, 0, 1, 0, 0, 0, 0, PixelType::YUV422P16},
    {"10-bit 4:4:4 unpadded (30-bit pixels across bytes)", OmfRevision::Rev2, Kind::Ycc444, 10, 0, "", {},
     7, 3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, PixelType::YUV444P16},
    {"16-bit 4:4:4, one field, display crop", OmfRevision::Rev2, Kind::Ycc444, 16, 0, "", {},
     20, 10, 2, 0, 4, 1, 0, 1, 3, 2, 12, 6, PixelType::YUV444P16},
    {"8-bit 4:4:4 mixed fields after a first frame offset", OmfRevision::Rev2, Kind::Ycc444, 8, 0, "", {},
     10, 4, 3, 2, 4, 1, 100, 1, 0, 0, 0, 0, PixelType::YUV444P8},
    {"RGBA G F B A R with alpha", OmfRevision::Rev2, Kind::Rgb, 8, 0, "GFBAR", {8, 8, 8, 8, 8},
     11, 5, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, PixelType::RGBA32},
    {"RGBA F B G R (16-bit fill), separate fields, alignment 64 (rev 1)", OmfRevision::Rev1, Kind::Rgb, 8, 0,
     "FBGR", {16, 8, 8, 8}, 9, 3, 1, 0, 0, 64, 0, 1, 0, 0, 0, 0, PixelType::RGB24},
    // Frames above the source's 256 KiB read window: rows are unpacked from
    // several windows, some rows straddle a window's end.
    {"10-bit 4:4:4 separate fields, frame above the read window", OmfRevision::Rev2, Kind::Ycc444, 10, 2, "",
     {}, 301, 120, 1, 8, 4, 1, 0, 0, 0, 0, 0, 0, PixelType::YUV444P16},
    {"10-bit 4:4:4 unpadded, mixed fields above the read window, display crop", OmfRevision::Rev2,
     Kind::Ycc444, 10, 0, "", {}, 333, 230, 3, 0, 0, 1, 0, 1, 5, 3, 317, 220, PixelType::YUV444P16},
    {"8-bit 4:4:4 one field above the read window, display crop", OmfRevision::Rev2, Kind::Ycc444, 8, 0, "", {},
     403, 250, 2, 0, 0, 1, 0, 1, 1, 1, 401, 247, PixelType::YUV444P8},
    {"RGBA A B G R above the read window", OmfRevision::Rev2, Kind::Rgb, 8, 0, "ABGR", {8, 8, 8, 8}, 257, 300,
     0, 0, 0, 1, 0, 1, 0, 0, 0, 0, PixelType::RGBA32},
};

// Every case is written as its own three-frame file, opened with the case's field order, and each
// frame must equal the picture built from the values put in.
TEST(RawPictureSource, WriterMadeLayoutsGiveTheValuesPutIn) {
  TempDir dir;
  int index = 0;
  for (const RawCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const BuiltMedia built = build(c, 3);
    OmfFileSpec fileSpec;
    fileSpec.omf.revision = c.revision;
    fileSpec.media = {mediaFor(c, built, 3)};
    // Each case gets its own file name so no case reads another's file.
    const fs::path path = dir / ("raw" + std::to_string(index++) + ".omf");
    testing::writeOmf(path, fileSpec);

    test::OpenedMedia m = test::openMedia(path.string(), c.order);
    ASSERT_TRUE(m.source) << m.error();
    const MediaEntry* entry = m.file->catalogue().find(1);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->servable) << entry->reason;
    EXPECT_EQ(m.source->format().pixelType, c.native);
    EXPECT_EQ(entry->width, m.source->format().width);
    EXPECT_EQ(entry->height, m.source->format().height);
    // A picture size mismatch stops the case before byte comparisons that could not line up.
    ASSERT_EQ(m.pictureByteSize(), built.pictures[0].size());
    if (c.alignment > 1) {
      // The stride of the built data must itself be a multiple of the alignment, checking the
      // builder's padding.
      EXPECT_EQ(built.frameStride % uint64_t(c.alignment), 0u);
    }
    for (uint32_t n : {0u, 1u, 2u, 1u, 0u}) EXPECT_EQ(readPicture(m, n), built.pictures[n]) << "frame " << n;
  }
}

// Asked for no field order, separate fields follow the descriptor's
// VideoLineMap: an odd first line (a 625-line frame's first field) goes on
// the top rows, an even one (a 525-line frame's) on the bottom rows, whatever
// the field height (here 5 lines, which the height rule would put at the bottom).
TEST(RawPictureSource, SeparateFieldsFollowTheVideoLineMapByDefault) {
  // The requested order is -1 here; the case's order field only tells build where the expectation
  // puts field 1.
  TempDir dir;
  struct Case {
    const char* what;
    OmfRevision revision;
    std::vector<int32_t> lineMap;
    int32_t expectedOrder;  // 1: first field on top
  };
  const Case cases[] = {
      {"odd first line", OmfRevision::Rev2, {23, 336}, 1},
      {"odd first line (rev 1)", OmfRevision::Rev1, {15, 328}, 1},
      {"even first line", OmfRevision::Rev2, {16, 278}, 0},
      {"even first line (rev 1)", OmfRevision::Rev1, {22, 285}, 0},
  };
  int index = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A 9 x 5 field with separate fields and 8-bit RGB, built for two frames.
    RawCase c = {"RGB separate fields", k.revision, Kind::Rgb, 8, 0, "RGB", {8, 8, 8},
                 9, 5, 1, 0, 0, 1, 0, k.expectedOrder, 0, 0, 0, 0, PixelType::RGB24};
    const BuiltMedia built = build(c, 2);
    OmfFileSpec fileSpec;
    fileSpec.omf.revision = k.revision;
    fileSpec.media = {mediaFor(c, built, 2)};
    // The line map is set after mediaFor, which does not write one.
    fileSpec.media[0].descriptor.VideoLineMap = k.lineMap;
    const fs::path path = dir / ("linemap" + std::to_string(index++) + ".omf");
    testing::writeOmf(path, fileSpec);
    test::OpenedMedia m = test::openMedia(path.string(), -1);
    ASSERT_TRUE(m.source) << m.error();
    for (uint32_t n : {0u, 1u}) EXPECT_EQ(readPicture(m, n), built.pictures[n]) << "frame " << n;
  }
}

// Truncated data must fail only the frame it cuts, with a reason, while the next request still
// succeeds.
TEST(RawPictureSource, ShortDataFailsThatRequestOnlyAndALastFrameMayLackItsFill) {
  TempDir dir;
  const RawCase& c = kCases[0];  // two fields, fill and 4096 alignment
  const BuiltMedia built = build(c, 3);
  struct Cut {
    const char* what;
    uint64_t keep;    // bytes of the 3 frames kept
    bool lastPlays;   // frame 2 is served
    const char* why;  // frame 2's message when not
  };
  // Each of case 0's two fields is padded to 4096 on its own, so the second field starts at half
  // the stride.
  const uint64_t stride = built.frameStride, field = stride / 2;
  // 4096 + 8 + 576 = 4680: the end of the second field's pixels, before its 4 end fill bytes and
  // alignment bytes.
  const uint64_t pixelsEnd = field + 8 + 24 * 6 * 4;  // second field's fill start + pixels
  const Cut cuts[] = {
      {"last frame without its fill and alignment", 2 * stride + pixelsEnd, true, nullptr},
      {"last frame one byte short", 2 * stride + pixelsEnd - 1, false, "is cut short"},
      // The data holds two frames: only those are served.
      {"last frame missing", 2 * stride, false, "is greater than Framecount 2"},
  };
  int index = 0;
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.what);
    // Only the data is cut; the expected pictures stay those of the full frames.
    BuiltMedia shortened = built;
    shortened.data.resize(cut.keep);
    OmfFileSpec fileSpec;
    // The descriptor still claims 3 frames, so the shortened data, not the length, decides what is
    // served.
    fileSpec.media = {mediaFor(c, shortened, 3)};
    const fs::path path = dir / ("cut" + std::to_string(index++) + ".omf");
    testing::writeOmf(path, fileSpec);
    test::OpenedMedia m = test::openMedia(path.string(), c.order);
    ASSERT_TRUE(m.source) << m.error();
    std::vector<uint8_t> picture(m.pictureByteSize());
    const bool played = m.readFrame(2, picture.data(), picture.size());
    EXPECT_EQ(played, cut.lastPlays);
    if (played) {
      EXPECT_EQ(picture, built.pictures[2]);
    } else {
      // The failure text must contain the case's phrase.
      EXPECT_NE(std::string(m.error()).find(cut.why), std::string::npos) << m.error();
    }
    // The next request is served as usual.
    EXPECT_EQ(readPicture(m, 1), built.pictures[1]);
  }
}

// Each change is applied to an otherwise servable descriptor; the file must still open, while its
// entry is marked not servable with a matching reason.
TEST(RawPictureSource, LayoutsThatCannotBeServedAreRefusedWithTheirReason) {
  TempDir dir;
  struct Refusal {
    const char* what;
    RawCase base;
    void (*change)(CdciDescriptor&);
    const char* reason;
  };
  // Case 7 is the five-letter RGBA layout with alpha and fill, case 2 the 10-bit 4:4:4 with
  // default padding.
  const RawCase rgb = kCases[7];
  const RawCase ycc = kCases[2];
  const Refusal refusals[] = {
      {"palette", rgb, [](CdciDescriptor& d) { d.PixelLayout = "P"; d.PixelStructure = std::vector<uint8_t>{8}; },
       "palette RGBA media are not served"},
      {"no blue", rgb, [](CdciDescriptor& d) { d.PixelLayout = "RGA"; }, "pixel layout \"RGA\" is not served"},
      {"12-bit red", rgb, [](CdciDescriptor& d) { d.PixelStructure = std::vector<uint8_t>{8, 8, 8, 8, 12}; },
       "RGBA components of 12 bits are not served"},
      {"12-bit components", ycc, [](CdciDescriptor& d) { d.ComponentWidth = 12; }, "component width 12 is not served"},
      {"4:2:0", ycc, [](CdciDescriptor& d) { d.VerticalSubsampling = 2; }, "vertical subsampling 2 is not served"},
      {"huge stored size", ycc, [](CdciDescriptor& d) { d.StoredWidth = 0x7FFFFFFF; }, "larger than 16384 x 16384"},
      {"negative fill", ycc, [](CdciDescriptor& d) { d.ClientFillEnd = -5; }, "client fill of -5 bytes"},
      {"huge alignment", ycc, [](CdciDescriptor& d) { d.ImageAlignmentFactor = 0x40000000; },
       "image alignment factor 1073741824 is not served"},
  };
  int index = 0;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const BuiltMedia built = build(r.base, 1);
    MediaSpec media = mediaFor(r.base, built, 1);
    r.change(media.descriptor);
    OmfFileSpec fileSpec;
    fileSpec.media = {media};
    const fs::path path = dir / ("refused" + std::to_string(index++) + ".omf");
    testing::writeOmf(path, fileSpec);
    MediaFile file;
    // Opening succeeds with a non-negative result even though the entry is refused.
    ASSERT_GE(file.open(path.string(), {}), 0);
    const MediaEntry* entry = file.catalogue().find(1);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->servable);
    EXPECT_NE(entry->reason.find(r.reason), std::string::npos) << entry->reason;
  }
}

}  // namespace
}  // namespace omfsrc
