// Descriptor and mob-walk cases no reference fixture holds, in small files
// made by the test-side OMF writer: defaults for missing properties, codec
// names, mob IDs, DV geometry, and descriptor sizes the reader must refuse.
#include "omf/omf_media_reader.h"

#include <gtest/gtest.h>

#if OMFSRC_HAVE_TESTWRITER

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "frames/jpeg_decompressor.h"
#include "support/scratch_dir.h"
#include "support/omf_writer.h"

namespace omfsrc {
namespace {

namespace fs = std::filesystem;
using testing::CdciDescriptor;
using testing::DataClass;
using testing::MediaSpec;
using testing::OmfFileSpec;
using testing::OmfRevision;
using testing::Uid;

// A descriptor that states only what a case asks for (every unset property is
// left out of the file).
CdciDescriptor bare(std::optional<std::string> compression, int32_t width, int32_t height) {
  CdciDescriptor d;
  d.Compression = std::move(compression);
  d.StoredWidth = width;
  d.StoredHeight = height;
  return d;
}

MediaSpec picture(CdciDescriptor d, DataClass cls = DataClass::IDAT) {
  MediaSpec m;
  m.dataClass = cls;
  m.descriptor = std::move(d);
  m.data = testing::DataSource::zeros(4096);
  if (cls == DataClass::JPEG) m.frameIndex = std::vector<uint64_t>{0, 4096};
  return m;
}

struct Opened {
  std::unique_ptr<OmfMediaReader> reader;
  int32_t result = 0;
  bool reportOpen = false;  // still open when openFile returned
  std::string report;
};

// Writes the file, opens it with a report and returns the reader still open
// (its report closed, so the text can be read).
Opened openWritten(const std::string& name, const OmfFileSpec& fileSpec) {
  static const fs::path dir = test::scratchDir("media_walk_edge");
  const fs::path omf = dir / (name + ".omf");
  const fs::path rep = dir / (name + ".txt");
  testing::writeOmf(omf, fileSpec);
  Opened o;
  o.reader = std::make_unique<OmfMediaReader>();
  EXPECT_TRUE(o.reader->openInfoFile(rep.string().c_str()));
  o.result = o.reader->openFile(omf.string().c_str());
  o.reportOpen = o.reader->infoEnabled;
  o.reader->closeReport();
  std::ifstream in(rep, std::ios::binary);
  o.report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return o;
}

OmfFileSpec fileWith(MediaSpec media, OmfRevision rev = OmfRevision::Rev2) {
  OmfFileSpec fileSpec;
  fileSpec.omf.revision = rev;
  fileSpec.media.push_back(std::move(media));
  return fileSpec;
}

// A CDCI descriptor with sizes only: no Compression, rate, Length, line map or
// levels.  Each missing value takes its default, in every revision.
TEST(MediaWalkEdge, MissingPropertiesTakeTheirDefaults) {
  struct Rev {
    OmfRevision rev;
    const char* name;
    int32_t fileRev, version;
  } revs[] = {
      {OmfRevision::Rev2, "defaults_rev2", 2, 2},
      {OmfRevision::Rev1, "defaults_rev1", 0, 1},
      {OmfRevision::IMA, "defaults_ima", 1, 1},  // every revision but 2 reads as 1
  };
  for (const Rev& v : revs) {
    SCOPED_TRACE(v.name);
    Opened o = openWritten(v.name, fileWith(picture(bare(std::nullopt, 352, 240)), v.rev));
    ASSERT_EQ(o.result, 1) << o.reader->errorText;
    const OmfMediaReader& r = *o.reader;
    EXPECT_EQ(r.fileRev, v.fileRev);
    EXPECT_EQ(r.omfVersion, v.version);
    EXPECT_STREQ(r.errorText, "No Error");
    EXPECT_EQ(r.codecKind, CodecKind::Unknown);
    const MediaDescriptor& d = r.descriptor;
    EXPECT_EQ(d.StoredWidth, 352u);
    EXPECT_EQ(d.StoredHeight, 240u);
    // Absent Sampled and Display sizes take the Stored ones, offsets 0.
    EXPECT_EQ(d.DisplayWidth, 352u);
    EXPECT_EQ(d.DisplayHeight, 240u);
    EXPECT_EQ(d.SampledWidth, 352u);
    EXPECT_EQ(d.sampleRate.numerator, 29970);
    EXPECT_EQ(d.sampleRate.denominator, 1000);
    EXPECT_EQ(d.frameCount, 1);
    EXPECT_EQ(d.videoLineMap0, 9998);
    EXPECT_EQ(d.videoLineMap1, 9999);
    EXPECT_EQ(d.aspectRatio.numerator, 0);
    EXPECT_EQ(d.aspectRatio.denominator, 1);
    EXPECT_EQ(d.frameLayout, 0);
    EXPECT_EQ(d.blackReferenceLevel, 0u);
    EXPECT_EQ(d.whiteReferenceLevel, 255u);
    EXPECT_EQ(d.colorRange, 255u);
    EXPECT_EQ(d.FirstFrameOffset, 0u);
    EXPECT_NE(o.report.find("\nRGBA\nframeCount: 1\n"), std::string::npos) << o.report;
    EXPECT_NE(o.report.find("Aspect Ratio: 0:1, fps: 29.970\n"), std::string::npos);
    EXPECT_NE(o.report.find("blackReferenceLevel: 0, whiteReferenceLevel: 255\n"), std::string::npos);
    EXPECT_NE(o.report.find("videoLineMap0: 9998, videoLineMap1: 9999\n"), std::string::npos);
  }
}

// Compression names are compared exactly; DV picks its system by stored
// height.  An absent display size takes the stored one, axis by axis.
TEST(MediaWalkEdge, CompressionNameSelectsCodec) {
  struct Case {
    const char* name;
    const char* compression;
    int32_t height;
    std::optional<int32_t> displayHeight;
    CodecKind codec;
    uint32_t displayW, displayH;
  } cases[] = {
      {"aunc", "AUNC", 486, 486, CodecKind::Uncompressed, 720, 486},
      {"dv_ntsc240", "DV/C", 240, std::nullopt, CodecKind::DvNtsc, 720, 240},
      {"dv_ntsc480", "DV/C", 480, std::nullopt, CodecKind::DvNtsc, 720, 480},
      {"dv_pal288", "DV/C", 288, std::nullopt, CodecKind::DvPal, 720, 288},
      {"dv_pal576", "DV/C", 576, std::nullopt, CodecKind::DvPal, 720, 576},
      // A stored display size is kept as it is.
      {"dv_display", "DV/C", 480, 470, CodecKind::DvNtsc, 720, 470},
      {"mpg2", "MPG2", 576, 576, CodecKind::Mpeg2, 720, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CdciDescriptor d = bare(c.compression, 720, c.height);
    d.DisplayHeight = c.displayHeight;
    Opened o = openWritten(c.name, fileWith(picture(d)));
    ASSERT_EQ(o.result, 1) << o.reader->errorText;
    EXPECT_STREQ(o.reader->errorText, "No Error");
    EXPECT_EQ(o.reader->codecKind, c.codec);
    EXPECT_EQ(o.reader->descriptor.DisplayWidth, c.displayW);
    EXPECT_EQ(o.reader->descriptor.DisplayHeight, c.displayH);
    if (!c.displayHeight) {
      EXPECT_EQ(o.reader->descriptor.SampledWidth, 720u);
      EXPECT_EQ(o.reader->descriptor.SampledHeight, static_cast<uint32_t>(c.height));
    }
  }
}

// "jfif" is not "JFIF": the walk stops at the name, closes the report and
// leaves its message for the first frame request; the open itself succeeds.
TEST(MediaWalkEdge, UnrecognisedCodecClosesReportAndKeepsDefaults) {
  CdciDescriptor d = bare("jfif", 720, 296);
  d.WhiteReferenceLevel = 235;
  Opened o = openWritten("lower_jfif", fileWith(picture(d, DataClass::JPEG)));
  ASSERT_EQ(o.result, 1);
  EXPECT_STREQ(o.reader->errorText, "\nUnRecognized Codec: jfif\n");
  EXPECT_EQ(o.reader->codecKind, CodecKind::Unknown);
  EXPECT_FALSE(o.reportOpen);
  // The walk stopped before the levels: they keep their starting 0.
  EXPECT_EQ(o.reader->descriptor.whiteReferenceLevel, 0u);
  EXPECT_EQ(o.reader->descriptor.StoredHeight, 296u);  // read before the name
  // The report ends with the descriptor's class lines: no locators, no summary.
  EXPECT_EQ(o.report.find("frameCount:"), std::string::npos);
  const std::string tail = "\t\tOMClassMDES\n\t\t\tOMClassMDFL\n\t\t\t\tOMClassCDCI\n";
  ASSERT_GE(o.report.size(), tail.size());
  EXPECT_EQ(o.report.substr(o.report.size() - tail.size()), tail) << o.report;
}

// The file mob's ID must equal the selected media's, except that a prefix of
// -2 is accepted whatever the other words say.
TEST(MediaWalkEdge, MobIdMatching) {
  struct Case {
    const char* name;
    Uid fileMob;
    Uid mediaData;
    bool bad;
  } cases[] = {
      {"id_equal", {1, 100, 7}, {1, 100, 7}, false},
      {"id_prefix_minus2", {-2, 5, 6}, {1, 100, 7}, false},
      {"id_minor_differs", {1, 100, 8}, {1, 100, 7}, true},
      {"id_prefix_differs", {2, 100, 7}, {1, 100, 7}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaSpec m = picture(bare("AUNC", 720, 486));
    m.mobId = c.fileMob;
    m.mdatMobId = c.mediaData;
    Opened o = openWritten(c.name, fileWith(m));
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(o.reader->badMediaIndex, c.bad);
    EXPECT_STREQ(o.reader->errorText, c.bad ? "Bad Media Index" : "No Error");
    // A rejected mob leaves the descriptor untouched.
    EXPECT_EQ(o.reader->codecKind, c.bad ? CodecKind::Unknown : CodecKind::Uncompressed);
    EXPECT_EQ(o.reader->descriptor.StoredWidth, c.bad ? 0u : 720u);
  }
}

// The JPEG path's row buffers are sized from the descriptor: an absurd JFIF
// size is refused by the walk with a message, so no source allocates what the
// file claims.
TEST(MediaWalkEdge, JfifSetUpRefusesAbsurdStoredSize) {
  struct Case {
    const char* name;
    int32_t width, height;
    bool ok;
  } cases[] = {
      {"jfif_small", 64, 16, true},
      {"jfif_wide", 70000, 16, false},
      {"jfif_tall", 64, 0x7FFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = openWritten(c.name, fileWith(picture(bare("JFIF", c.width, c.height), DataClass::JPEG)));
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(o.reader->codecKind, CodecKind::Jfif);
    if (c.ok) {
      EXPECT_STREQ(o.reader->errorText, "No Error");
      EXPECT_TRUE(o.reportOpen);
    } else {
      EXPECT_NE(std::string(o.reader->errorText).find("too large"), std::string::npos)
          << o.reader->errorText;
      EXPECT_FALSE(o.reportOpen);
    }
  }
}

// A first-frame-offset property gives its file position; a 4-byte value is
// stored in the TOC itself and has none, which reads as 0xFFFFFFFF.
TEST(MediaWalkEdge, FirstFrameOffsetOfImmediateValue) {
  CdciDescriptor d = bare("AUNC", 720, 486);
  d.FirstFrameOffset = 1234;
  Opened o = openWritten("first_frame_offset", fileWith(picture(d)));
  ASSERT_EQ(o.result, 1);
  EXPECT_EQ(o.reader->descriptor.FirstFrameOffset, 0xFFFFFFFFu);
  EXPECT_NE(o.report.find("FirstFrameOffset: 4294967295\n"), std::string::npos);
}


// Audio media ahead of the picture: each entry visited gets its MediaType
// line, only the JPEG entry lists its properties, and the walk selects it.
TEST(MediaWalkEdge, AudioEntriesBeforeThePictureAreListedAndPassedOver) {
  OmfFileSpec fileSpec;
  for (int i = 0; i < 2; ++i) {
    MediaSpec audio;
    audio.dataClass = DataClass::WAVE;
    audio.descriptor.SampleRate = testing::Rational{48000, 1};
    audio.descriptor.Length = 512;
    audio.data = testing::DataSource::zeros(1024);
    audio.name = "tone" + std::to_string(i);
    fileSpec.media.push_back(audio);
  }
  fileSpec.media.push_back(picture(bare("JFIF", 64, 16), DataClass::JPEG));
  Opened o = openWritten("wave_wave_jpeg", fileSpec);
  ASSERT_EQ(o.result, 1) << o.reader->errorText;
  EXPECT_EQ(o.reader->codecKind, CodecKind::Jfif);
  EXPECT_FALSE(o.reader->badMediaIndex);
  EXPECT_STREQ(o.reader->errorText, "No Error");
  EXPECT_GT(o.reader->descriptor.FrameIndexOffset, 0);
  const std::string list = "Media Count: 3\n\tMediaType: WAVE\n\tMediaType: WAVE\n\tMediaType: JPEG\n";
  const size_t at = o.report.find(list);
  ASSERT_NE(at, std::string::npos) << o.report;
  const size_t end = o.report.find("Class & Property List: 0\n", at);
  ASSERT_NE(end, std::string::npos);
  const std::string properties = o.report.substr(at + list.size(), end - at - list.size());
  EXPECT_NE(properties.find("\tOMFI:JPEG:FrameIndex\n"), std::string::npos) << properties;
  EXPECT_NE(o.report.find("\t\t\t\tOMClassWAVD\n"), std::string::npos);
}

// Every kind of broken file the writer makes, in both revisions: the open
// finishes with a result and a message (or a selection), the report is
// written as far as the walks got, and nothing is read from places the file
// made up (the sanitizer build checks the reads).  The JFIF size cap has its
// own test above.
TEST(MediaWalkEdge, BrokenFilesOpenOrFailCleanly) {
  static const fs::path dir = test::scratchDir("media_walk_broken");
  for (const auto& info : testing::allMalformations()) {
    for (OmfRevision rev : {OmfRevision::Rev2, OmfRevision::Rev1}) {
      const std::string name =
          std::string(info.name) + (rev == OmfRevision::Rev2 ? "_rev2" : "_rev1");
      SCOPED_TRACE(name);
      const fs::path omf = dir / (name + ".omf");
      testing::writeMalformed(omf, info.m, rev);
      OmfMediaReader reader;
      ASSERT_TRUE(reader.openInfoFile((dir / (name + ".txt")).string().c_str()));
      const int32_t result = reader.openFile(omf.string().c_str());
      EXPECT_TRUE(result == 1 || result == 0 || result == -1);
      if (result != 1) {
        EXPECT_STRNE(reader.errorText, "No Error");
      }
      reader.teardown();
    }
  }
}

}  // namespace
}  // namespace omfsrc

#else

TEST(MediaWalkEdge, NeedsTheTestWriter) { GTEST_SKIP() << "built without omfsrc_testwriter"; }

#endif
