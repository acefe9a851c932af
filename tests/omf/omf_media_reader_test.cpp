// The reader against the reference writer's fixtures: what openFile selects and
// reads from each, and the reader's lifecycle around failed and good opens.
#include "omf/omf_media_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "frames/jpeg_decompressor.h"
#include "support/fixture_path.h"
#include "support/scratch_dir.h"

namespace omfsrc {
namespace {

using test::omfFixture;

// Values from the fixtures' README.  Every descriptor there has aspect 4/3 and
// levels ComponentWidth 8, HorizontalSubsampling 2, black 16, white 235,
// ColorRange 225, PaddingBits 0.
struct FixtureCase {
  const char* file;
  int32_t version;
  CodecKind codec;
  uint32_t storedW, storedH;
  uint32_t sampledW, sampledH;
  uint32_t displayW, displayH;
  int32_t displayY;
  int32_t layout;
  int32_t rateNum, rateDen;
  int64_t frames;
  int32_t lineMap0, lineMap1;
  int64_t frameIndexOffset;  // file position of the first index entry (JPEG media)
  bool badIndex;
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

const FixtureCase kFixtures[] = {
    {"omf2_aunc_ntsc_full.omf", 2, CodecKind::Uncompressed, 720, 486, 720, 486, 720, 486, 0, 1, 2997, 100, 2, 21, 283, 0, false},
    {"omf1_aunc_ntsc_full.omf", 1, CodecKind::Uncompressed, 720, 486, 720, 486, 720, 486, 0, 1, 2997, 100, 1, 21, 283, 0, false},
    {"omf2_aunc_pal_fields.omf", 2, CodecKind::Uncompressed, 720, 296, 720, 296, 720, 288, 8, 2, 25, 1, 2, 15, 328, 0, false},
    {"omf2_jfif_pal_fields.omf", 2, CodecKind::Jfif, 720, 296, 720, 296, 720, 288, 8, 2, 25, 1, 6, 15, 328, 311978, false},
    {"omf2_jfif_ntsc_fields.omf", 2, CodecKind::Jfif, 720, 248, 720, 248, 720, 243, 5, 2, 2997, 100, 6, 16, 278, 275825, false},
    {"omf1_jfif_pal_fields.omf", 1, CodecKind::Jfif, 720, 296, 720, 296, 720, 288, 8, 2, 25, 1, 6, 15, 328, 311315, false},
    // WAVE media first in the list and the mob order: the JPEG media is chosen.
    {"omf2_audio_then_jfif.omf", 2, CodecKind::Jfif, 720, 296, 720, 296, 720, 288, 8, 2, 25, 1, 6, 15, 328, 335370, false},
    {"omf2_dv_pal.omf", 2, CodecKind::DvPal, 720, 576, 720, 576, 720, 576, 0, 1, 25, 1, 5, 23, 336, 0, false},
    {"omf1_dv_pal.omf", 1, CodecKind::DvPal, 720, 576, 720, 576, 720, 576, 0, 1, 25, 1, 3, 23, 336, 0, false},
    {"omf2_dv_ntsc.omf", 2, CodecKind::DvNtsc, 720, 240, 720, 240, 720, 240, 0, 2, 2997, 100, 5, 23, 285, 0, false},
    {"omf2_mpg2_imx_pal.omf", 2, CodecKind::Mpeg2, 720, 304, 720, 304, 720, 288, 16, 2, 25, 1, 3, 7, 320, 0, false},
    {"omf2_mpg2_longgop_pal.omf", 2, CodecKind::Mpeg2, 720, 576, 720, 576, 720, 576, 0, 1, 25, 1, 25, 23, 336, 0, false},
    // The second CDCI file mob (external AUNC media) has another ID: flagged,
    // and the first mob's DV values stay.
    {"omf2_two_cdci_mobs_bad_index.omf", 2, CodecKind::DvPal, 720, 576, 720, 576, 720, 576, 0, 1, 25, 1, 2, 23, 336, 0, true},
};

class FixtureOpen : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureOpen, DescriptorMatchesTheWriter) {
  const FixtureCase& c = GetParam();
  OmfMediaReader reader;
  ASSERT_TRUE(reader.sessionStarted) << reader.errorText;
  ASSERT_EQ(reader.openFile(omfFixture(c.file).c_str()), 1) << reader.errorText;

  EXPECT_EQ(reader.omfVersion, c.version);
  EXPECT_EQ(reader.codecKind, c.codec);
  EXPECT_EQ(reader.badMediaIndex, c.badIndex);
  EXPECT_STREQ(reader.errorText, c.badIndex ? "Bad Media Index" : "No Error");

  const MediaDescriptor& d = reader.descriptor;
  EXPECT_EQ(d.StoredWidth, c.storedW);
  EXPECT_EQ(d.StoredHeight, c.storedH);
  EXPECT_EQ(d.SampledWidth, c.sampledW);
  EXPECT_EQ(d.SampledHeight, c.sampledH);
  EXPECT_EQ(d.SampledXOffset, 0);
  EXPECT_EQ(d.SampledYOffset, 0);
  EXPECT_EQ(d.DisplayWidth, c.displayW);
  EXPECT_EQ(d.DisplayHeight, c.displayH);
  EXPECT_EQ(d.DisplayXOffset, 0);
  EXPECT_EQ(d.DisplayYOffset, c.displayY);
  EXPECT_EQ(d.frameLayout, c.layout);
  EXPECT_EQ(d.sampleRate.numerator, c.rateNum);
  EXPECT_EQ(d.sampleRate.denominator, c.rateDen);
  EXPECT_EQ(d.frameCount, c.frames);
  EXPECT_EQ(d.videoLineMap0, c.lineMap0);
  EXPECT_EQ(d.videoLineMap1, c.lineMap1);
  EXPECT_EQ(d.FrameIndexOffset, c.frameIndexOffset);
  EXPECT_EQ(d.aspectRatio.numerator, 4);
  EXPECT_EQ(d.aspectRatio.denominator, 3);
  EXPECT_EQ(d.componentWidth, 8);
  EXPECT_EQ(d.horizontalSubsampling, 2u);
  EXPECT_EQ(d.blackReferenceLevel, 16u);
  EXPECT_EQ(d.whiteReferenceLevel, 235u);
  EXPECT_EQ(d.colorRange, 225u);
  EXPECT_EQ(d.paddingBits, 0);

  // Where the frame fetch will read from.
  EXPECT_TRUE(reader.mediaIsPicture);
  EXPECT_NE(reader.mediaData, nullptr);
  EXPECT_EQ(reader.selectedMediaMobId.prefix, 1);
  if (c.version == 2) {
    EXPECT_EQ(reader.mediaDataProperty, 206);
    EXPECT_NE(reader.mediaDataKind, nullptr);
    EXPECT_STREQ(reader.mediaDataPropertyName, "OMFI:");
  } else {
    EXPECT_STREQ(reader.mediaDataPropertyName, "OMFI:IDAT:ImageData");
  }

  reader.teardown();
  EXPECT_EQ(reader.omfFile, nullptr);
  EXPECT_FALSE(reader.sessionStarted);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureOpen, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           std::string name = info.param.file;
                           name = name.substr(0, name.find('.'));
                           return name;
                         });

TEST(ReaderOpen, AudioOnlyFileFailsWithUnknownMediaType) {
  OmfMediaReader reader;
  EXPECT_EQ(reader.openFile(omfFixture("omf2_no_picture_media.omf").c_str()), 0);
  EXPECT_STREQ(reader.errorText, "Unknown media type");
  EXPECT_EQ(reader.mediaCount, 2);
  EXPECT_FALSE(reader.mediaIsPicture);
  EXPECT_EQ(reader.codecKind, CodecKind::Unknown);
  reader.teardown();
}

// A file that is not OMF, and one that does not exist: the toolkit's status is
// in the message, with no line break, and the session is over.
TEST(ReaderOpen, OpenFailureReportsToolkitStatusAndEndsSession) {
  const auto dir = test::scratchDir("reader_open");
  const auto notOmf = dir / "not_omf.omf";
  {
    std::ofstream out(notOmf);
    for (int i = 0; i < 20; ++i) out << "this is a text file, not an OMF container\n";
  }
  for (const std::string& path : {notOmf.string(), (dir / "missing.omf").string()}) {
    SCOPED_TRACE(path);
    OmfMediaReader reader;
    ASSERT_TRUE(reader.sessionStarted);
    EXPECT_EQ(reader.openFile(path.c_str()), -1);
    EXPECT_NE(reader.lastStatus, 0);
    EXPECT_EQ(std::string(reader.errorText), "omfsOpenFile error: " + std::to_string(reader.lastStatus));
    EXPECT_EQ(reader.omfFile, nullptr);
    EXPECT_FALSE(reader.sessionStarted);
    EXPECT_STREQ(reader.omfPath, path.c_str());

    // No session any more: later calls say so, and teardown (twice, then the
    // destructor) neither closes a file nor ends the session again.
    EXPECT_FALSE(reader.openInfoFile((dir / "report.txt").string().c_str()));
    EXPECT_STREQ(reader.errorText, "Session Not Started");
    EXPECT_EQ(reader.openFile(path.c_str()), -1);
    EXPECT_STREQ(reader.errorText, "Session Not Started");
    reader.teardown();
    reader.teardown();
  }
}

TEST(ReaderOpen, PathsTheReaderCannotHoldAreRefusedNotCut) {
  OmfMediaReader reader;
  const std::string longPath = "/" + std::string(300, 'a') + ".omf";
  EXPECT_EQ(reader.openFile(longPath.c_str()), -1);
  EXPECT_NE(std::strstr(reader.errorText, "longer than 259"), nullptr) << reader.errorText;
  EXPECT_TRUE(reader.sessionStarted);  // nothing was opened
  EXPECT_EQ(reader.openFile(nullptr), -1);
  // The session is intact: a good file still opens.
  EXPECT_EQ(reader.openFile(omfFixture("omf2_dv_pal.omf").c_str()), 1) << reader.errorText;
}

TEST(ReaderLifecycle, StartingStateAndRegisteredCdciIds) {
  OmfMediaReader reader;
  ASSERT_TRUE(reader.sessionStarted);
  EXPECT_STREQ(reader.errorText, "No Error");
  EXPECT_EQ(reader.codecKind, CodecKind::Unknown);
  EXPECT_FALSE(reader.badMediaIndex);
  EXPECT_FALSE(reader.infoEnabled);
  EXPECT_EQ(reader.descriptor.whiteReferenceLevel, 0u);  // 255 only once a descriptor is read
  // Seven distinct dynamic ids, all above the static ones.
  const CdciPropertyIds& ids = reader.cdciIds;
  for (int i = 0; i < CdciPropertyIds::kCount; ++i) {
    EXPECT_GT(ids.id[i], OMLASTPROP) << i;
    for (int j = 0; j < i; ++j) EXPECT_NE(ids.id[i], ids.id[j]);
  }
  // A second reader (a second clip in the same script) registers the same names
  // again and still reads the levels.
  OmfMediaReader second;
  ASSERT_EQ(second.openFile(omfFixture("omf2_dv_pal.omf").c_str()), 1);
  EXPECT_EQ(second.descriptor.blackReferenceLevel, 16u);
  EXPECT_EQ(second.descriptor.whiteReferenceLevel, 235u);
}

TEST(ReaderLifecycle, ResetAfterAnOpenClearsValuesAndClosesStreams) {
  const auto dir = test::scratchDir("reader_reset");
  OmfMediaReader reader;
  ASSERT_TRUE(reader.openInfoFile((dir / "r.txt").string().c_str()));
  ASSERT_EQ(reader.openFile(omfFixture("omf2_mpg2_imx_pal.omf").c_str()), 1);
  reader.reset();
  EXPECT_STREQ(reader.errorText, "No Error");
  EXPECT_EQ(reader.descriptor.StoredWidth, 0u);
  EXPECT_EQ(reader.descriptor.frameCount, 0);
  EXPECT_EQ(reader.codecKind, CodecKind::Unknown);
  EXPECT_EQ(reader.infoFile, nullptr);
  EXPECT_FALSE(reader.infoEnabled);
  EXPECT_STREQ(reader.infoPath, "");
}

}  // namespace
}  // namespace omfsrc
