// "JPEG", "AJPG" and TIFF media through the catalogue and their frame sources:
// the reference writer's fixtures against libjpeg's decode of the same
// streams (or the source's raw bytes), writer-made files in both revisions
// and byte orders, and the bad data that must fail one request only.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "frames/jpeg_tiff_reference.h"
#include "media/media_file.h"
#include "omf/tiff_image.h"
#include "support/fixture_path.h"
#include "support/omf_writer.h"
#include "support/opened_media.h"
#include "support/temp_dir.h"

namespace omfsrc {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::fixture;
using test::BaselinePieces;
using test::TiffLayout;
using testing::CdciDescriptor;
using testing::DataClass;
using testing::DataSource;
using testing::Endian;
using testing::MediaSpec;
using testing::OmfFileSpec;
using testing::OmfRevision;

// Reads `size` bytes at `offset` without checking the file's length; bytes past its end stay zero,
// since the vector is zero-filled and a short read leaves the rest untouched.
std::vector<uint8_t> fileBytes(const std::string& path, uint64_t offset, uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> out(size);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  return out;
}

// Reads every frame forward, then in reverse, and holds each to `expected`.
void expectFrames(test::OpenedMedia& m, const std::vector<std::vector<uint8_t>>& expected,
                  const std::string& what) {
  // A null source means opening failed; `why` and the error text are printed so the failed case
  // tells its own reason.
  ASSERT_NE(m.source, nullptr) << what << ": " << m.why << m.error();
  // The frame count must match exactly, so a source that serves extra frames or too few fails here
  // before any reads.
  ASSERT_EQ(m.source->frameCount(), static_cast<int64_t>(expected.size())) << what;
  // One buffer is reused for every request, so a read that leaves part of it unwritten could still
  // pass with a previous frame's bytes there.
  std::vector<uint8_t> picture(m.pictureByteSize());
  // The second pass reads the frames backwards, so each frame must decode alone, with no state
  // carried over from the frame before it.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t k = 0; k < expected.size(); ++k) {
      // The frame number for this pass: with 3 frames, pass 0 reads 0, 1, 2 and pass 1 reads 2, 1,
      // 0.
      const uint32_t n = static_cast<uint32_t>(pass == 0 ? k : expected.size() - 1 - k);
      ASSERT_TRUE(m.readFrame(n, picture.data(), picture.size())) << what << " frame " << n << ": "
                                                                  << m.error();
      // Checks the size before the byte comparison, so a geometry mismatch is reported as that
      // rather than as a differing frame.
      ASSERT_EQ(picture.size(), expected[n].size()) << what;
      EXPECT_TRUE(picture == expected[n]) << what << ": frame " << n << " differs";
    }
  }
}

// The catalogue entry for a media number; the callers read fields from the result without a null
// test.
const MediaEntry* catalogueEntry(test::OpenedMedia& m, int index) {
  return m.file->catalogue().find(index);
}

// ---- the reference writer's files -------------------------------------------

TEST(JpegTiffFixtures, JpegMediaDecodeAsLibjpegDoes) {
  // `index` holds offsets relative to `dataOffset`; frame n is the bytes from index[n] to index[n
  // + 1], so four offsets give three frames.
  struct Case {
    const char* omf;
    int media;
    uint64_t dataOffset;
    std::vector<uint32_t> index;
    uint32_t width, height;
  };
  // For the first case, frame 0 is the 2280 file bytes from 1101 through 3380, and frame 1 starts
  // at 1101 + 2280 = 3381.
  const Case cases[] = {
      {"omf/omf2_jpeg_full.omf", 1, 1101, {0, 2280, 4560, 6892}, 96, 64},
      {"omf/omf2_many_media.omf", 3, 130784, {0, 4740, 9464, 14204}, 160, 120},
  };
  for (const Case& c : cases) {
    // Opens the fixture through the shared helper, asking for this case's media number.
    auto m = test::openMedia(fixture(c.omf), -1, c.media);
    ASSERT_NE(m.source, nullptr) << c.omf << ": " << m.why;
    const MediaEntry* e = catalogueEntry(m, c.media);
    EXPECT_EQ(e->codec, "JPEG");
    EXPECT_EQ(e->width, c.width);
    EXPECT_EQ(e->height, c.height);
    // The writer's images are 4:2:0: served as YV12.
    EXPECT_EQ(m.source->format().pixelType, PixelType::YV12) << c.omf;
    std::vector<std::vector<uint8_t>> expected;
    // `n + 1 < size` stops one short, because the last offset only closes the last frame.
    for (size_t n = 0; n + 1 < c.index.size(); ++n) {
      const auto planes = test::decodePlanes(fileBytes(fixture(c.omf), c.dataOffset + c.index[n],
                                                       c.index[n + 1] - c.index[n]));
      // Luma sampled 2 x 2 is the 4:2:0 layout that `yv12Of` is given to repack into the YV12
      // picture.
      ASSERT_EQ(planes.hY, 2);
      ASSERT_EQ(planes.vY, 2);
      expected.push_back(test::yv12Of(planes));
    }
    expectFrames(m, expected, c.omf);
  }
}

// The TIFF JPEG fixtures' frames, assembled here into complete streams from
// the IFD's tables at the positions libtiff's tiffinfo lists for them.
TEST(JpegTiffFixtures, TiffJpegDecodesAsAnAssembledStream) {
  // Four frame offsets bound three frames, and each table array holds two positions in the TIFF
  // value, one per table number.
  const uint32_t kOffsets[] = {0, 1264, 2520, 3808};
  const uint32_t kQ[] = {4108, 4172}, kDc[] = {4312, 4340}, kAc[] = {4408, 4586};
  for (const auto& [omf, dataOffset] :
       {std::pair<const char*, uint64_t>{"omf/omf2_tiff_jpeg.omf", 1292}, {"omf/omf1_tiff_jpeg.omf", 641}}) {
    // The whole image data value, 5362 bytes from the data offset; every table and frame slice
    // below indexes into it.
    const std::vector<uint8_t> value = fileBytes(fixture(omf), dataOffset, 5362);
    auto m = test::openMedia(fixture(omf), -1, 1);
    ASSERT_NE(m.source, nullptr) << omf << ": " << m.why;
    EXPECT_EQ(catalogueEntry(m, 1)->codec, "TIFF JPEG");
    EXPECT_EQ(m.source->format().pixelType, PixelType::YUY2);
    EXPECT_EQ(m.source->format().width, 96u);
    EXPECT_EQ(m.source->format().height, 64u);

    // SOI, then a DQT marker whose length 0x84 = 132 covers the 2 length bytes plus two tables of
    // 1 id byte and 64 entries.
    std::vector<uint8_t> header = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x84};
    for (int t = 0; t < 2; ++t) {
      // Each quantization table is written with its table number (0, then 1) ahead of its 64
      // entries.
      header.push_back(uint8_t(t));
      header.insert(header.end(), value.begin() + kQ[t], value.begin() + kQ[t] + 64);
    }
    std::vector<uint8_t> dht;
    // Copies one Huffman table as a DHT entry: the class/id byte, the 16 code-length counts, then
    // as many symbols as those counts add up to.
    auto huffman = [&](uint8_t id, uint32_t at) {
      size_t symbols = 0;
      // The symbol count is the sum of the 16 length counts, so the table's length comes from its
      // own bytes.
      for (int i = 0; i < 16; ++i) symbols += value[at + i];
      dht.push_back(id);
      dht.insert(dht.end(), value.begin() + at, value.begin() + at + 16 + symbols);
    };
    // The high nibble of the id selects DC (0) or AC (1) and the low nibble the table number,
    // giving DC 0, DC 1, AC 0 and AC 1.
    huffman(0x00, kDc[0]);
    huffman(0x01, kDc[1]);
    huffman(0x10, kAc[0]);
    huffman(0x11, kAc[1]);
    // SOF0: length 17, 8-bit samples, 64 rows by 96 columns, three components; component 1 sampled
    // 2 x 1 with table 0, components 2 and 3 sampled 1 x 1 with table 1. That is 4:2:2, matching
    // the YUY2 format asserted above.
    header.insert(header.end(), {0xFF, 0xC0, 0x00, 0x11, 8, 0, 64, 0, 96, 3, 1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1});
    // The DHT length counts its own two bytes, split high byte first as JPEG lengths are.
    header.insert(header.end(), {0xFF, 0xC4, uint8_t((dht.size() + 2) >> 8), uint8_t(dht.size() + 2)});
    header.insert(header.end(), dht.begin(), dht.end());
    // SOS: length 12, three components (1 with tables 0/0, 2 and 3 with tables 1/1), spectral
    // range 0 to 63 and no approximation bits.
    header.insert(header.end(), {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
    std::vector<std::vector<uint8_t>> expected;
    // Three frames come from the four offsets; each shares the same assembled header.
    for (int n = 0; n < 3; ++n) {
      std::vector<uint8_t> stream = header;
      // The frame without its closing FF D1, then EOI.
      stream.insert(stream.end(), value.begin() + 8 + kOffsets[n], value.begin() + 8 + kOffsets[n + 1] - 2);
      stream.insert(stream.end(), {0xFF, 0xD9});
      // The expected picture is libjpeg's decode of the assembled stream, repacked to YUY2.
      expected.push_back(test::yuy2Of(test::decodePlanes(stream)));
    }
    expectFrames(m, expected, omf);
  }
}

// The source's R G B frames, rows top-down, as the native RGB24 picture holds them.
std::vector<std::vector<uint8_t>> rgbFrames(const std::vector<uint8_t>& rgb, size_t frameBytes) {
  // Splits a raw RGB byte run into whole frames of `frameBytes` each; a trailing partial frame is
  // dropped.
  std::vector<std::vector<uint8_t>> frames;
  // The test `at + frameBytes <= size` is what drops a short tail: 55296 bytes at 18432 per frame
  // give exactly three frames.
  for (size_t at = 0; at + frameBytes <= rgb.size(); at += frameBytes) {
    frames.emplace_back(rgb.begin() + at, rgb.begin() + at + frameBytes);
  }
  return frames;
}

// TIFF RGB frames must equal the source file's bytes exactly, with no decode between.
TEST(JpegTiffFixtures, TiffRgbIsTheSourceBytes) {
  auto m = test::openMedia(fixture("omf/omf2_tiff_rgb.omf"), -1, 1);
  ASSERT_NE(m.source, nullptr) << m.why;
  EXPECT_EQ(catalogueEntry(m, 1)->codec, "TIFF RGB");
  EXPECT_EQ(m.source->format().pixelType, PixelType::RGB24);
  // 55296 = 3 frames of 96 x 64 pixels x 3 bytes, the 18432 per frame passed below.
  const auto rgb = fileBytes(fixture("media/rgb24_96x64_3frames.rgb"), 0, 55296);
  expectFrames(m, rgbFrames(rgb, 18432), "omf2_tiff_rgb");
}

// ---- writer-made files ------------------------------------------------------

constexpr uint32_t kWidth = 64;
// Rows per field; two-field media serve pictures of twice this height.
constexpr uint32_t kFieldHeight = 32;
// Every writer-made media holds this many frames.
constexpr int kFrames = 3;

// The order of the kinds matches `kLabels` in the writer test, which is indexed by casting a Kind
// to int.
enum class Kind { Jpeg, Ajpg, TiffJpeg, TiffRgb };

// One writer-made media case; fields after `twoFields` have defaults, so short brace initialisers
// leave them alone.
struct WriterCase {
  const char* name;
  Kind kind;
  OmfRevision revision;
  // Both the OMF file and the built TIFF value follow this order.
  Endian order;  // the OMF file's, and the TIFF value's
  bool twoFields;
  int lumaH = 2;               // "JPEG": luma's horizontal sampling (4: 4:1:1)
  // When set, every picture is encoded from seed 0, so all pictures are identical under the one
  // table set the media keep.
  bool ownHuffman = false;     // "AJPG": Huffman tables fitted to each picture, carried in the table value
};

// A media ready to write, together with the pictures a reader should serve for it.
struct MadeMedia {
  MediaSpec media;
  std::vector<std::vector<uint8_t>> expected;  // served pictures, first field on the even rows
};

// Interleaves two fields' YUY2 pictures, the first on the even rows.
std::vector<uint8_t> weave(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t pitch) {
  // The output holds both fields; rows are counted from `a` alone, so `b` must have the same size.
  std::vector<uint8_t> out(a.size() + b.size());
  // With a pitch of 128, field `a` row 0 goes to output bytes 0 to 127 and field `b` row 0 to
  // bytes 128 to 255.
  for (size_t r = 0; r < a.size() / pitch; ++r) {
    std::copy_n(a.begin() + r * pitch, pitch, out.begin() + 2 * r * pitch);
    std::copy_n(b.begin() + r * pitch, pitch, out.begin() + (2 * r + 1) * pitch);
  }
  return out;
}

// Builds the media for a case together with its expected pictures: JPEG kinds are encoded and
// decoded here, TIFF kinds are packed into a TIFF value, and JPEG-class kinds get a frame index.
MadeMedia makeMedia(const WriterCase& c) {
  MadeMedia made;
  // Every revision other than Rev2 uses the revision 1 property names and types.
  const bool rev1 = c.revision != OmfRevision::Rev2;
  const int fields = c.twoFields ? 2 : 1;
  const size_t pitch = size_t{2} * kWidth;
  std::vector<uint8_t> data;
  // The frame index starts at 0 and gets each frame's end offset, so it ends with kFrames + 1
  // entries.
  std::vector<uint64_t> index = {0};
  std::vector<std::vector<uint8_t>> tiffFrames;
  // Overwritten by every split, so only the last picture's tables describe the media.
  BaselinePieces tables;
  for (int n = 0; n < kFrames; ++n) {
    std::vector<uint8_t> stored;
    std::vector<std::vector<uint8_t>> pictures;
    if (c.kind == Kind::TiffRgb) {
      // RGB frames carry no encoding; the bytes follow a pattern that differs from frame to frame.
      std::vector<uint8_t> rgb(size_t{kWidth} * kFieldHeight * fields * 3);
      // The pattern wraps mod 256; adding n * 31 shifts each frame's bytes so frames differ.
      for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + n * 31);
      // Two fields are stored one after the other and shown woven.
      const size_t half = rgb.size() / 2, rgbPitch = size_t{3} * kWidth;
      made.expected.push_back(fields == 2 ? weave({rgb.begin(), rgb.begin() + half}, {rgb.begin() + half, rgb.end()}, rgbPitch)
                                          : rgb);
      // TIFF RGB frames go only to the TIFF value; the `continue` skips the JPEG path and the
      // frame index.
      tiffFrames.push_back(rgb);
      continue;
    }
    for (int f = 0; f < fields; ++f) {
      // Fitted tables differ per picture and the media keep one set: those
      // media repeat one picture.
      const int seed = c.ownHuffman ? 0 : 2 * n + f;
      const auto jpeg = test::encodePicture(kWidth, kFieldHeight, c.lumaH, 1, seed, c.ownHuffman);
      // The expected field is libjpeg's decode of the same encoded bytes, repacked to YUY2.
      pictures.push_back(test::yuy2Of(test::decodePlanes(jpeg)));
      if (c.kind == Kind::Jpeg) {
        stored.insert(stored.end(), jpeg.begin(), jpeg.end());
      } else {
        // AJPG and TIFF JPEG store only the scan, and their tables live elsewhere: in the
        // descriptor property or in the TIFF value.
        tables = test::splitBaseline(jpeg);
        const auto scan = test::storedScan(tables);
        stored.insert(stored.end(), scan.begin(), scan.end());
      }
    }
    // Two fields are woven with the first on the even rows, matching `MadeMedia::expected`.
    made.expected.push_back(fields == 2 ? weave(pictures[0], pictures[1], pitch) : pictures[0]);
    if (c.kind == Kind::TiffJpeg) {
      // TIFF JPEG keeps each frame separate for `buildTiff`, and it gets no frame index.
      tiffFrames.push_back(stored);
    } else {
      data.insert(data.end(), stored.begin(), stored.end());
      // Records the frame's end offset after both of its fields, so one index entry spans a whole
      // frame.
      index.push_back(data.size());
    }
  }

  MediaSpec& m = made.media;
  if (c.kind == Kind::TiffJpeg || c.kind == Kind::TiffRgb) {
    TiffLayout t;
    t.bigEndian = c.order == Endian::Big;
    t.width = kWidth;
    t.height = kFieldHeight;
    // TIFF compression 1 is uncompressed and 6 is the old-style JPEG scheme.
    t.compression = c.kind == Kind::TiffRgb ? 1 : 6;
    t.layout = c.twoFields ? 4 : 1;
    t.frames = tiffFrames;
    // Only TIFF JPEG needs tables; they are the last split's pieces.
    t.tables = c.kind == Kind::TiffJpeg ? &tables : nullptr;
    m.dataClass = DataClass::TIFF;
    m.descriptor.descriptorClass = "TIFD";
    m.descriptor.Length = kFrames;
    m.descriptor.SampleRate = testing::Rational{25, 1};
    // The TIFF returns early: it gets no CDCI descriptor fields and no frame index.
    m.data = DataSource::bytes(test::buildTiff(t));
    return made;
  }
  m.dataClass = DataClass::JPEG;
  const bool bare = c.kind == Kind::Ajpg;
  // The layout argument 1 here matches the `Separate` value of the `Layout` enum in the geometry
  // test.
  m.descriptor = CdciDescriptor::typical(bare ? "AJPG" : "JPEG", kWidth, kFieldHeight,
                                         c.twoFields ? 1 : 0, {25, 1}, kFrames, {16, 328});
  // Sets the black and white reference levels to the full 0 to 255 range.
  m.descriptor.BlackReferenceLevel = 0;
  m.descriptor.WhiteReferenceLevel = 255;
  if (bare) {
    // AJPG uses the JPED class, and its quantization table property changes name and type between
    // revisions.
    m.descriptor.descriptorClass = "JPED";
    m.descriptor.extraProperties[rev1 ? "OMFI:JPED:QuantizationTables" : "OMFI:JPED:QntznTbl"] = {
        rev1 ? "omfi:VarLenBytes" : "omfi:DataValue", test::jpedTables(tables, c.ownHuffman)};
  }
  m.data = DataSource::bytes(data);
  m.frameIndex = index;
  return made;
}

// Writes a file holding only this media, in the case's revision and byte order; callers reuse one
// path, so each case replaces the last one's file.
fs::path writeMedia(const fs::path& path, const WriterCase& c, const MediaSpec& media) {
  OmfFileSpec fileSpec;
  fileSpec.omf.revision = c.revision;
  fileSpec.omf.byteOrder = c.order;
  fileSpec.media.push_back(media);
  testing::writeOmf(path, fileSpec);
  return path;
}

TEST(JpegTiffWriter, EveryKindReadsAsItsReference) {
  // The fields are positional: name, kind, revision, byte order, two fields, then the optional
  // luma sampling and fitted-tables flag.
  const WriterCase cases[] = {
      {"JPEG one field", Kind::Jpeg, OmfRevision::Rev2, Endian::Little, false},
      {"JPEG two fields", Kind::Jpeg, OmfRevision::Rev2, Endian::Little, true},
      {"JPEG rev 1 big-endian", Kind::Jpeg, OmfRevision::Rev1, Endian::Big, false},
      {"JPEG 4:1:1 (scanline path)", Kind::Jpeg, OmfRevision::Rev2, Endian::Little, false, 4},
      {"AJPG one field", Kind::Ajpg, OmfRevision::Rev2, Endian::Little, false},
      {"AJPG two fields", Kind::Ajpg, OmfRevision::Rev2, Endian::Big, true},
      {"AJPG rev 1", Kind::Ajpg, OmfRevision::Rev1, Endian::Little, true},
      {"AJPG with its own Huffman tables", Kind::Ajpg, OmfRevision::Rev2, Endian::Little, false, 2, true},
      {"TIFF JPEG II", Kind::TiffJpeg, OmfRevision::Rev2, Endian::Little, false},
      {"TIFF JPEG MM", Kind::TiffJpeg, OmfRevision::Rev2, Endian::Big, false},
      {"TIFF JPEG MM two fields rev 1", Kind::TiffJpeg, OmfRevision::Rev1, Endian::Big, true},
      {"TIFF RGB II rev 1", Kind::TiffRgb, OmfRevision::Rev1, Endian::Little, false},
      {"TIFF RGB MM two fields", Kind::TiffRgb, OmfRevision::Rev2, Endian::Big, true},
      {"TIFF RGB II two fields rev 1", Kind::TiffRgb, OmfRevision::Rev1, Endian::Little, true},
  };
  // The codec labels, indexed by `Kind` in declaration order.
  static const char* const kLabels[] = {"JPEG", "AJPG", "TIFF JPEG", "TIFF RGB"};
  TempDir dir;
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MadeMedia made = makeMedia(c);
    const fs::path path = writeMedia(dir / "media.omf", c, made.media);
    // Opens the written file asking for media 1.
    auto m = test::openMedia(path.string(), 1, 1);
    ASSERT_NE(m.source, nullptr) << m.why;
    const MediaEntry* e = catalogueEntry(m, 1);
    EXPECT_EQ(e->codec, kLabels[static_cast<int>(c.kind)]);
    EXPECT_EQ(e->width, kWidth);
    // The catalogue reports the served height, which is doubled for two-field media.
    EXPECT_EQ(e->height, kFieldHeight * (c.twoFields ? 2 : 1));
    EXPECT_EQ(e->frames, kFrames);
    EXPECT_EQ(m.source->format().width, kWidth);
    EXPECT_EQ(m.source->format().height, kFieldHeight * (c.twoFields ? 2 : 1));
    expectFrames(m, made.expected, c.name);
  }
}

// The served picture is the stored one, whatever larger Sampled sizes the
// writer gave (129x97 over 128x96 in the toolkit's files, with no Display
// size, so Display takes Sampled); "AJPG" mixed fields are one scan of twice
// the stored height, separate fields two scans of the stored height, woven.
// Each against libjpeg's decode of the stored images (or of the scans
// assembled here with their tables).
TEST(JpegTiffWriter, PictureIsTheStoredSizeAndBothFieldsOfAjpg) {
  // The values are the layout numbers passed to the descriptor: 0 full, 1 separate fields, 3 mixed
  // fields.
  enum class Layout : int16_t { Full = 0, Separate = 1, Mixed = 3 };
  struct Case {
    const char* name;
    Kind kind;
    OmfRevision revision;
    Layout layout;
    // Sampled is made 65 x 33 over the stored 64 x 32, and Display is cleared so the reader cannot
    // take the size from it.
    bool sampledLarger;  // Sampled one larger than Stored each way, no Display
  };
  const Case cases[] = {
      {"JPEG, Sampled larger", Kind::Jpeg, OmfRevision::Rev2, Layout::Full, true},
      {"JPEG, Sampled larger (rev 1)", Kind::Jpeg, OmfRevision::Rev1, Layout::Full, true},
      {"AJPG, Sampled larger", Kind::Ajpg, OmfRevision::Rev2, Layout::Full, true},
      {"AJPG, Sampled larger (rev 1)", Kind::Ajpg, OmfRevision::Rev1, Layout::Full, true},
      {"AJPG separate fields, Sampled larger", Kind::Ajpg, OmfRevision::Rev2, Layout::Separate, true},
      {"AJPG separate fields, Sampled larger (rev 1)", Kind::Ajpg, OmfRevision::Rev1, Layout::Separate, true},
      {"AJPG mixed fields", Kind::Ajpg, OmfRevision::Rev2, Layout::Mixed, false},
      {"AJPG mixed fields, Sampled larger (rev 1)", Kind::Ajpg, OmfRevision::Rev1, Layout::Mixed, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool rev1 = c.revision != OmfRevision::Rev2;
    // Separate fields store two images per frame; Full and Mixed store one.
    const uint32_t images = c.layout == Layout::Separate ? 2 : 1;
    // A mixed image is one scan of 64 rows; the others are 32.
    const uint32_t imageHeight = c.layout == Layout::Mixed ? 2 * kFieldHeight : kFieldHeight;
    // Separate gives two 32-row images woven into 64 rows, Mixed one 64-row image, and Full one
    // 32-row picture.
    const uint32_t pictureHeight = c.layout == Layout::Full ? kFieldHeight : 2 * kFieldHeight;
    std::vector<uint8_t> data;
    std::vector<uint64_t> index = {0};
    std::vector<std::vector<uint8_t>> expected;
    BaselinePieces tables;
    for (int n = 0; n < kFrames; ++n) {
      std::vector<std::vector<uint8_t>> pictures;
      for (uint32_t f = 0; f < images; ++f) {
        // Seed 2n + f gives every image its own content.
        const auto jpeg = test::encodePicture(kWidth, imageHeight, 2, 1, int(2 * n + f));
        pictures.push_back(test::yuy2Of(test::decodePlanes(jpeg)));
        if (c.kind == Kind::Jpeg) {
          data.insert(data.end(), jpeg.begin(), jpeg.end());
        } else {
          tables = test::splitBaseline(jpeg);
          const auto scan = test::storedScan(tables);
          data.insert(data.end(), scan.begin(), scan.end());
        }
      }
      // One index entry per frame, after all of its images.
      index.push_back(data.size());
      // Separate fields are woven with the first image on the even rows; single images are the
      // picture as decoded.
      expected.push_back(images == 2 ? weave(pictures[0], pictures[1], size_t{2} * kWidth) : pictures[0]);
    }
    MediaSpec m;
    m.dataClass = DataClass::JPEG;
    m.descriptor = CdciDescriptor::typical(c.kind == Kind::Ajpg ? "AJPG" : "JPEG", kWidth, kFieldHeight,
                                           static_cast<int16_t>(c.layout), {25, 1}, kFrames, {15, 328});
    m.descriptor.BlackReferenceLevel = 0;
    m.descriptor.WhiteReferenceLevel = 255;
    // Sampled is one larger each way, yet the checks below still expect 64 columns and the stored
    // height.
    if (c.sampledLarger) {
      m.descriptor.SampledWidth = kWidth + 1;
      m.descriptor.SampledHeight = kFieldHeight + 1;
      m.descriptor.DisplayWidth.reset();
      m.descriptor.DisplayHeight.reset();
    }
    if (c.kind == Kind::Ajpg) {
      m.descriptor.descriptorClass = "JPED";
      m.descriptor.extraProperties[rev1 ? "OMFI:JPED:QuantizationTables" : "OMFI:JPED:QntznTbl"] = {
          rev1 ? "omfi:VarLenBytes" : "omfi:DataValue", test::jpedTables(tables)};
    }
    m.data = DataSource::bytes(data);
    m.frameIndex = index;
    // `writeMedia` reads only the revision and byte order from this, so the other fields are
    // placeholders.
    const WriterCase w{c.name, c.kind, c.revision, Endian::Little, false};
    const fs::path path = writeMedia(dir / "geometry.omf", w, m);
    auto opened = test::openMedia(path.string(), 1, 1);
    ASSERT_NE(opened.source, nullptr) << opened.why;
    const MediaEntry* e = catalogueEntry(opened, 1);
    EXPECT_EQ(e->width, kWidth);
    EXPECT_EQ(e->height, pictureHeight);
    EXPECT_EQ(opened.source->format().width, kWidth);
    EXPECT_EQ(opened.source->format().height, pictureHeight);
    // Only the JPEG kind has its pixel type pinned to YUY2 here.
    if (c.kind == Kind::Jpeg) {
      ASSERT_EQ(opened.source->format().pixelType, PixelType::YUY2);
    }
    expectFrames(opened, expected, c.name);
  }
}

// Descriptors that lost their Length (and "JPEG" data that lost its frame
// index and its sizes, as converted files do) are served from what the data
// holds: the TIFF IFD's frame offsets, the TIFF RGB frames between the header
// and the IFD, the JPEG images walked from SOI to EOI (across padding between
// them) with the first SOF's size.  Each recovery is noted.
TEST(JpegTiffWriter, WhatTheDescriptorLostIsTakenFromTheData) {
  // Each case pairs a media with the note the catalogue must record for its recovery.
  struct Case {
    WriterCase media;
    const char* note;
  };
  const Case cases[] = {
      {{"TIFF JPEG", Kind::TiffJpeg, OmfRevision::Rev2, Endian::Little, false}, "frame count from the TIFF IFD"},
      {{"TIFF JPEG MM two fields (rev 1)", Kind::TiffJpeg, OmfRevision::Rev1, Endian::Big, true},
       "frame count from the TIFF IFD"},
      {{"TIFF RGB", Kind::TiffRgb, OmfRevision::Rev2, Endian::Little, false}, "frame count from the TIFF data length"},
      {{"TIFF RGB two fields (rev 1)", Kind::TiffRgb, OmfRevision::Rev1, Endian::Little, true},
       "frame count from the TIFF data length"},
      {{"JPEG", Kind::Jpeg, OmfRevision::Rev2, Endian::Little, false}, "frame index from walking the JPEG images"},
      {{"JPEG two fields (rev 1)", Kind::Jpeg, OmfRevision::Rev1, Endian::Big, true},
       "frame index from walking the JPEG images"},
  };
  TempDir dir;
  for (const Case& k : cases) {
    const WriterCase& c = k.media;
    SCOPED_TRACE(c.name);
    MadeMedia made = makeMedia(c);
    CdciDescriptor& d = made.media.descriptor;
    // Every case loses Length; only the JPEG cases lose more below.
    d.Length.reset();
    if (c.kind == Kind::Jpeg) {
      // No index, no sizes, and 5 bytes of padding after every image.
      const std::vector<uint8_t> packed = made.media.data.readAll();
      std::vector<uint8_t> padded;
      const std::vector<uint64_t>& index = *made.media.frameIndex;
      const uint8_t soi[2] = {0xFF, 0xD8};
      for (size_t n = 0; n + 1 < index.size(); ++n) {
        size_t at = index[n];
        // One pass for each image in the frame; every image gets 5 zero bytes after it.
        for (int f = 0; f < (c.twoFields ? 2 : 1); ++f) {
          // A two-field frame's second image begins at its SOI.
          const auto frameEnd = packed.begin() + static_cast<std::ptrdiff_t>(index[n + 1]);
          // Searching from at + 2 skips the first image's own SOI; if no second SOI is found, the
          // search returns the frame end.
          const size_t end = f == 0 && c.twoFields
                                 ? size_t(std::search(packed.begin() + static_cast<std::ptrdiff_t>(at) + 2, frameEnd,
                                                      soi, soi + 2) - packed.begin())
                                 : index[n + 1];
          // For a frame of two 1000-byte images this appends image 1, 5 zeros, image 2 and 5
          // zeros.
          padded.insert(padded.end(), packed.begin() + at, packed.begin() + end);
          padded.insert(padded.end(), 5, 0x00);
          // The next image starts where this one ended.
          at = end;
        }
      }
      made.media.data = DataSource::bytes(padded);
      made.media.frameIndex.reset();
      // All three size pairs are cleared, so width and height can come only from the first SOF.
      d.StoredWidth.reset();
      d.StoredHeight.reset();
      d.SampledWidth.reset();
      d.SampledHeight.reset();
      d.DisplayWidth.reset();
      d.DisplayHeight.reset();
    }
    const fs::path path = writeMedia(dir / "lost.omf", c, made.media);
    auto m = test::openMedia(path.string(), 1, 1);
    ASSERT_NE(m.source, nullptr) << m.why;
    const MediaEntry* e = catalogueEntry(m, 1);
    // `reason` is printed if the entry is refused, showing why the recovery failed.
    EXPECT_TRUE(e->servable) << e->reason;
    EXPECT_EQ(e->frames, kFrames);
    EXPECT_EQ(e->width, kWidth);
    EXPECT_EQ(e->height, kFieldHeight * (c.twoFields ? 2 : 1));
    // The note must appear word for word among the entry's notes; on failure the first note is
    // printed.
    EXPECT_NE(std::find(e->notes.begin(), e->notes.end(), k.note), e->notes.end())
        << (e->notes.empty() ? std::string("no notes") : e->notes[0]);
    expectFrames(m, made.expected, c.name);
  }
}

// Where the data itself holds nothing, the refusal says so in data terms.
TEST(JpegTiffWriter, DataWithoutFramesIsRefusedInItsOwnTerms) {
  TempDir dir;
  struct Case {
    const char* name;
    WriterCase media;
    // Changes the made media in place before it is written.
    std::function<void(MadeMedia&)> change;
    const char* reason;
  };
  const Case cases[] = {
      {"TIFF RGB without pixel bytes", {"rgb", Kind::TiffRgb, OmfRevision::Rev2, Endian::Little, false},
       [](MadeMedia& made) {
         // A TIFF value built with no frames assigned to the layout, so it has no pixel bytes.
         TiffLayout t;
         t.width = kWidth;
         t.height = kFieldHeight;
         t.compression = 1;
         made.media.data = DataSource::bytes(test::buildTiff(t));
         made.media.descriptor.Length.reset();
       },
       "the TIFF data holds no frames"},
      {"JPEG without an index or any image", {"jpeg", Kind::Jpeg, OmfRevision::Rev1, Endian::Little, false},
       [](MadeMedia& made) {
         // 300 bytes that contain no SOI, with no index to fall back on.
         made.media.data = DataSource::bytes(std::vector<uint8_t>(300, 0x42));
         made.media.frameIndex.reset();
       },
       "no complete JPEG image"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MadeMedia made = makeMedia(k.media);
    k.change(made);
    // The file is written and opened in one step for each case.
    auto m = test::openMedia(writeMedia(dir / "none.omf", k.media, made.media).string(), 1, 1);
    // The source is never checked, because the media is refused; only its catalogue entry is read.
    const MediaEntry* e = m.file->catalogue().find(1);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->servable);
    // The refusal reason must contain the case's phrase.
    EXPECT_NE(e->reason.find(k.reason), std::string::npos) << e->reason;
  }
}

// ---- bad data ---------------------------------------------------------------

// A "JPEG" media whose index entries hold, in turn: a good image, bytes that
// are no JPEG, a good image, nothing, an image libjpeg refuses, a good image
// and a span past the end of the data.  Each bad entry fails its own request
// with a message that says why, silently, and the next request is served.
TEST(JpegTiffBadData, BadFramesFailAloneAndSayWhy) {
  // Good images use seeds 0, 1 and 2, so the three good entries differ.
  const auto good = [](int seed) { return test::encodePicture(kWidth, kFieldHeight, 2, 1, seed); };
  const std::vector<uint8_t> notJpeg(200, 'x');
  // SOI, an SOF0 whose length of 2 leaves no frame header, then EOI.
  const std::vector<uint8_t> refused = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0xFF, 0xD9};
  struct Entry {
    std::vector<uint8_t> bytes;
    const char* failure;  // null: served
  };
  // Six entries; the empty one repeats an offset in the index, giving a zero-length span.
  const std::vector<Entry> entries = {
      {good(0), nullptr},  {notJpeg, "is not a JPEG image"}, {good(1), nullptr},
      {{}, "is empty"},    {refused, "libjpeg:"},            {good(2), nullptr},
  };
  std::vector<uint8_t> data;
  std::vector<uint64_t> index = {0};
  // The index gets each entry's end offset, so entry n spans index[n] to index[n + 1].
  for (const Entry& e : entries) {
    data.insert(data.end(), e.bytes.begin(), e.bytes.end());
    index.push_back(data.size());
  }
  // A seventh frame running 5000 bytes past the data; Length is entries.size() + 1 = 7 to cover
  // it.
  index.push_back(data.size() + 5000);  // the last entry runs past the data

  MediaSpec media;
  media.dataClass = DataClass::JPEG;
  media.descriptor = CdciDescriptor::typical("JPEG", kWidth, kFieldHeight, 0, {25, 1},
                                             static_cast<int64_t>(entries.size() + 1), {16, 328});
  media.data = DataSource::bytes(data);
  media.frameIndex = index;
  TempDir dir;
  const WriterCase c{"bad", Kind::Jpeg, OmfRevision::Rev2, Endian::Little, false};
  const fs::path path = writeMedia(dir / "bad.omf", c, media);
  // Opens media 1 of the bad file through the shared helper.
  auto m = test::openMedia(path.string(), -1, 1);
  ASSERT_NE(m.source, nullptr) << m.why;

  std::vector<uint8_t> picture(m.pictureByteSize());
  // A served frame must equal libjpeg's decode of the same entry bytes.
  auto expectServed = [&](uint32_t n) {
    EXPECT_TRUE(m.readFrame(n, picture.data(), picture.size())) << "frame " << n << ": " << m.error();
    EXPECT_TRUE(picture == test::yuy2Of(test::decodePlanes(entries[n].bytes))) << "frame " << n;
  };
  ::testing::internal::CaptureStderr();
  for (uint32_t n = 0; n < entries.size(); ++n) {
    if (entries[n].failure == nullptr) {
      expectServed(n);
      continue;
    }
    // A bad entry must fail its own request and name its cause in the error text.
    EXPECT_FALSE(m.readFrame(n, picture.data(), picture.size())) << "frame " << n;
    EXPECT_NE(std::string(m.error()).find(entries[n].failure), std::string::npos)
        << "frame " << n << ": " << m.error();
    // Reading good frame 0 right after each failure proves the failure left nothing broken.
    expectServed(0);
  }
  // Frame 6 is the span past the end of the data.
  EXPECT_FALSE(m.readFrame(static_cast<uint32_t>(entries.size()), picture.data(), picture.size()));
  EXPECT_NE(std::string(m.error()).find("past the end"), std::string::npos) << m.error();
  expectServed(0);
  // Nothing may reach stderr during any of these reads.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A TIFF RGB media that claims a fourth frame it does not store.
TEST(JpegTiffBadData, TiffFramePastTheDataFails) {
  WriterCase c{"short", Kind::TiffRgb, OmfRevision::Rev2, Endian::Little, false};
  MadeMedia made = makeMedia(c);
  // The descriptor claims four frames, but only three are stored.
  made.media.descriptor.Length = kFrames + 1;
  TempDir dir;
  auto m = test::openMedia(writeMedia(dir / "short.omf", c, made.media).string(), -1, 1);
  ASSERT_NE(m.source, nullptr) << m.why;
  std::vector<uint8_t> picture(m.pictureByteSize());
  // Frame 3 lies beyond the stored frames and must fail with the past-the-end message.
  EXPECT_FALSE(m.readFrame(kFrames, picture.data(), picture.size()));
  EXPECT_NE(std::string(m.error()).find("past the end"), std::string::npos) << m.error();
  // The source still serves frame 0, and it must match the made picture.
  EXPECT_TRUE(m.readFrame(0, picture.data(), picture.size())) << m.error();
  EXPECT_TRUE(picture == made.expected[0]);
}

// The IFD reader on damaged TIFF values: each fails with a reason, reading
// nothing outside the value.
TEST(JpegTiffBadData, DamagedIfdIsRefused) {
  WriterCase c{"ifd", Kind::TiffJpeg, OmfRevision::Rev2, Endian::Big, false};
  // A big-endian one-field TIFF JPEG value, which each case damages in its own copy.
  const std::vector<uint8_t> value = makeMedia(c).media.data.readAll();
  // TIFF header bytes 4 to 7 hold the first IFD's offset, read here high byte first as the value
  // is big-endian.
  const uint32_t ifd = uint32_t(value[4]) << 24 | uint32_t(value[5]) << 16 | uint32_t(value[6]) << 8 | value[7];
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"byte order", [](auto& v) { v[0] = v[1] = 'X'; }, "neither II nor MM"},
      {"IFD past the end", [](auto& v) { v[4] = 0x7F; }, "run past"},
      {"entry count", [&](auto& v) { v[ifd] = v[ifd + 1] = 0xFF; }, "entries"},
      {"arrays cut off", [&](auto& v) { v.resize(ifd + 2 + 12 * (size_t(v[ifd]) << 8 | v[ifd + 1]) + 4); },
       "run past"},
      {"no header", [](auto& v) { v.resize(5); }, "no TIFF header"},
  };
  TiffImage image;
  std::string why;
  // The undamaged value must read, so the failures below come from the damage alone; the comma
  // expression copies and then returns true.
  ASSERT_TRUE(readTiffImage(
      value.size(), [&](uint64_t o, size_t n, uint8_t* d) { return std::copy_n(value.begin() + o, n, d), true; },
      image, why))
      << why;
  EXPECT_TRUE(image.bigEndian);
  // The reader returns one more offset than there are frames.
  EXPECT_EQ(image.frameOffsets.size(), size_t{kFrames} + 1);
  for (const Case& k : cases) {
    std::vector<uint8_t> v = value;
    k.damage(v);
    auto read = [&](uint64_t o, size_t n, uint8_t* d) {
      // Any read the reader asks for outside the damaged value fails the test here and is refused
      // below.
      EXPECT_LE(o + n, v.size()) << k.name;
      if (o + n > v.size()) return false;
      std::copy_n(v.begin() + o, n, d);
      return true;
    };
    EXPECT_FALSE(readTiffImage(v.size(), read, image, why)) << k.name;
    // Each damage must fail with the case's reason in `why`.
    EXPECT_NE(why.find(k.reason), std::string::npos) << k.name << ": " << why;
  }
}

}  // namespace
}  // namespace omfsrc
