// The exported track's rate, aspect and field order from descriptor values.
#include <gtest/gtest.h>

#include "export/video_description.h"

namespace omfsrc::exporting {
namespace {

// Truncated decimal rates (2997/100, 2397/100, 5994/100, 23976/1000) map to the 1001-denominator
// rates. Exact rates pass through reduced, so 50/2 gives 25/1. A zero denominator or a negative
// rate gives 0/1.
TEST(VideoDescription, StoredRatesBecomeTheRatesPeopleExpect) {
  struct Case {
    omfRational_t stored;
    Rational expected;
  } cases[] = {
      {{2997, 100}, {30000, 1001}}, {{2397, 100}, {24000, 1001}}, {{5994, 100}, {60000, 1001}},
      {{30000, 1001}, {30000, 1001}}, {{23976, 1000}, {24000, 1001}}, {{25, 1}, {25, 1}},
      {{24, 1}, {24, 1}},  // an integer rate stays itself, not 24000/1001
      {{30, 1}, {30, 1}},   {{50, 2}, {25, 1}},        {{0, 0}, {0, 1}},
      {{-25, 1}, {0, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exportFrameRate(c.stored), c.expected) << c.stored.numerator << "/" << c.stored.denominator;
}

TEST(VideoDescription, SampleAspectFollowsTheDisplayedPicture) {
  // The sample aspect is the display aspect times height over width: 4/3 × 576/720 = 2304/2160 =
  // 16/15, 4/3 × 480/720 = 8/9, and 16/9 × 576/720 = 64/45.
  EXPECT_EQ(sampleAspect({4, 3}, 720, 576), (Rational{16, 15}));
  EXPECT_EQ(sampleAspect({4, 3}, 720, 480), (Rational{8, 9}));
  EXPECT_EQ(sampleAspect({16, 9}, 720, 576), (Rational{64, 45}));
  // A zero aspect or a zero width gives 0/1.
  EXPECT_EQ(sampleAspect({0, 0}, 720, 576), (Rational{0, 1}));
  EXPECT_EQ(sampleAspect({4, 3}, 0, 576), (Rational{0, 1}));
}

TEST(VideoDescription, FieldOrderOfServedFrames) {
  // Fills only the layout, display height, rate and the two line map entries; every other
  // descriptor field keeps its default.
  auto descriptor = [](int32_t layout, uint32_t displayHeight, omfRational_t rate, int32_t line0,
                       int32_t line1) {
    MediaDescriptor d;
    d.frameLayout = layout;
    d.DisplayHeight = displayHeight;
    d.sampleRate = rate;
    d.videoLineMap0 = line0;
    d.videoLineMap1 = line1;
    return d;
  };
  // The same PAL field descriptor gives TopFirst with option -1 and BottomFirst with option 0.
  // Both DV codecs give BottomFirst. The 9998/9999 line map gives Progressive.
  struct Case {
    const char* what;
    MediaDescriptor d;
    CodecKind codec;
    int32_t option;
    FieldOrder expected;
  } cases[] = {
      {"DV PAL", descriptor(1, 576, {25, 1}, 23, 336), CodecKind::DvPal, -1, FieldOrder::BottomFirst},
      {"DV NTSC", descriptor(2, 240, {2997, 100}, 23, 285), CodecKind::DvNtsc, -1, FieldOrder::BottomFirst},
      {"PAL fields", descriptor(2, 288, {25, 1}, 15, 328), CodecKind::Jfif, -1, FieldOrder::TopFirst},
      {"NTSC fields", descriptor(2, 243, {2997, 100}, 16, 278), CodecKind::Jfif, -1, FieldOrder::BottomFirst},
      {"PAL fields, first on the odd rows", descriptor(2, 288, {25, 1}, 15, 328), CodecKind::Jfif, 0,
       FieldOrder::BottomFirst},
      {"NTSC full frame", descriptor(1, 486, {2997, 100}, 21, 283), CodecKind::Uncompressed, -1,
       FieldOrder::BottomFirst},
      {"PAL full frame", descriptor(1, 576, {25, 1}, 23, 336), CodecKind::Uncompressed, -1, FieldOrder::TopFirst},
      {"no line map", descriptor(1, 576, {25, 1}, 9998, 9999), CodecKind::Uncompressed, -1,
       FieldOrder::Progressive},
  };
  // Each failure is labelled with its case's what text.
  for (const Case& c : cases) EXPECT_EQ(servedFieldOrder(c.d, c.codec, c.option), c.expected) << c.what;
}

TEST(VideoDescription, RangeAndSystem) {
  MediaDescriptor d;
  d.sampleRate = {2997, 100};
  d.blackReferenceLevel = 16;
  d.whiteReferenceLevel = 235;
  // Levels 16/235 mean video range, and the 2997/100 rate marks a 525-line system; levels 0/255
  // switch the same descriptor to full range.
  EXPECT_FALSE(describeVideo(d, CodecKind::Uncompressed, -1).fullRange);
  EXPECT_TRUE(describeVideo(d, CodecKind::Uncompressed, -1).system525);
  d.blackReferenceLevel = 0;
  d.whiteReferenceLevel = 255;
  EXPECT_TRUE(describeVideo(d, CodecKind::Uncompressed, -1).fullRange);
  EXPECT_FALSE(describeVideo(d, CodecKind::DvNtsc, -1).fullRange);  // DV is video range whatever the levels say
}

}  // namespace
}  // namespace omfsrc::exporting
