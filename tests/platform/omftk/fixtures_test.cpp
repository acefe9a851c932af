// Every reference-writer fixture read through the toolkit API, as the media
// reader walks it, against the values the fixtures' README gives.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/omftk/toolkit/omf_toolkit.h"

namespace {

// OMFSRC_FIXTURES_DIR comes from the build. kMediaDir holds the files whose leading bytes are
// compared against sourceMedia.
const std::string kOmfDir = std::string(OMFSRC_FIXTURES_DIR) + "/omf/";
const std::string kMediaDir = std::string(OMFSRC_FIXTURES_DIR) + "/media/";

struct Rect {
  int32_t width, height, x, y;
};

// One row per fixture, giving what the toolkit must report for its media list, picture descriptor,
// image data and frame index. In the row without picture media, descriptorClass and compression
// are null and the numbers are zero, and the test stops after the media list.
struct Expected {
  const char* file;
  omfFileRev_t revision;
  int tocFormat;
  std::vector<std::string> mediaClasses;  // media list, in order
  const char* descriptorClass;            // of the CDCI file mob whose ID matches the picture media
  const char* compression;
  int32_t storedWidth, storedHeight;
  Rect sampled, display;
  omfFrameLayout_t layout;
  omfRational_t rate;
  omfLength_t length;
  // The first two entries of the descriptor's VideoLineMap, read as 32-bit ints.
  int32_t lineMap0, lineMap1;
  // File offset and byte length of the picture object's ImageData value.
  omfPosition_t dataPosition;
  omfLength_t dataLength;
  omfPosition_t frameIndexPosition;  // 0: no frame index
  // The expected 32-bit entries of FrameIndex, which follow a 2-byte prefix in the value.
  std::vector<uint32_t> frameIndex;
  const char* sourceMedia;  // the image data begins with this file's bytes ("" when not)
};

const Expected kFixtures[] = {
    {"omf2_aunc_ntsc_full.omf", kOmfRev2x, 2, {"IDAT"}, "CDCI", "AUNC", 720, 486, {720, 486, 0, 0},
     {720, 486, 0, 0}, kOmfFullFrame, {2997, 100}, 2, 21, 283, 1090, 1399688, 0, {}, ""},
    {"omf1_aunc_ntsc_full.omf", kOmfRev1x, 1, {"IDAT"}, "CDCI", "AUNC", 720, 486, {720, 486, 0, 0},
     {720, 486, 0, 0}, kOmfFullFrame, {2997, 100}, 1, 21, 283, 427, 699844, 0, {}, ""},
    {"omf2_aunc_pal_fields.omf", kOmfRev2x, 2, {"IDAT"}, "CDCI", "AUNC", 720, 296, {720, 296, 0, 0},
     {720, 288, 0, 8}, kOmfSeparateFields, {25, 1}, 2, 15, 328, 1092, 1704976, 0, {}, ""},
    {"omf2_jfif_pal_fields.omf", kOmfRev2x, 2, {"JPEG"}, "JPED", "JFIF", 720, 296, {720, 296, 0, 0},
     {720, 288, 0, 8}, kOmfSeparateFields, {25, 1}, 6, 15, 328, 1117, 310851, 311976,
     {0, 50575, 102028, 153821, 205951, 258377, 310851}, "jfif_pal_720x296_fields/frame00_field1.jpg"},
    {"omf2_jfif_ntsc_fields.omf", kOmfRev2x, 2, {"JPEG"}, "JPED", "JFIF", 720, 248, {720, 248, 0, 0},
     {720, 243, 0, 5}, kOmfSeparateFields, {2997, 100}, 6, 16, 278, 1119, 274696, 275823,
     {0, 45237, 90640, 136401, 182336, 228442, 274696}, "jfif_ntsc_720x248_fields/frame00_field1.jpg"},
    {"omf1_jfif_pal_fields.omf", kOmfRev1x, 1, {"JPEG"}, "JPED", "JFIF", 720, 296, {720, 296, 0, 0},
     {720, 288, 0, 8}, kOmfSeparateFields, {25, 1}, 6, 15, 328, 454, 310851, 311313,
     {0, 50575, 102028, 153821, 205951, 258377, 310851}, "jfif_pal_720x296_fields/frame00_field1.jpg"},
    {"omf2_audio_then_jfif.omf", kOmfRev2x, 2, {"WAVE", "JPEG"}, "JPED", "JFIF", 720, 296,
     {720, 296, 0, 0}, {720, 288, 0, 8}, kOmfSeparateFields, {25, 1}, 6, 15, 328, 24509, 310851, 335368,
     {0, 50575, 102028, 153821, 205951, 258377, 310851}, "jfif_pal_720x296_fields/frame00_field1.jpg"},
    {"omf2_dv_pal.omf", kOmfRev2x, 2, {"IDAT"}, "CDCI", "DV/C", 720, 576, {720, 576, 0, 0},
     {720, 576, 0, 0}, kOmfFullFrame, {25, 1}, 5, 23, 336, 1030, 720000, 0, {}, "dv25_pal_720x576.dif"},
    {"omf1_dv_pal.omf", kOmfRev1x, 1, {"IDAT"}, "CDCI", "DV/C", 720, 576, {720, 576, 0, 0},
     {720, 576, 0, 0}, kOmfFullFrame, {25, 1}, 3, 23, 336, 367, 432000, 0, {}, "dv25_pal_720x576.dif"},
    {"omf2_dv_ntsc.omf", kOmfRev2x, 2, {"IDAT"}, "CDCI", "DV/C", 720, 240, {720, 240, 0, 0},
     {720, 240, 0, 0}, kOmfSeparateFields, {2997, 100}, 5, 23, 285, 1032, 600000, 0, {},
     "dv25_ntsc_720x480.dif"},
    {"omf2_mpg2_imx_pal.omf", kOmfRev2x, 2, {"IDAT"}, "CDCI", "MPG2", 720, 304, {720, 304, 0, 0},
     {720, 288, 0, 16}, kOmfSeparateFields, {25, 1}, 3, 7, 320, 1048, 750000, 0, {},
     "mpeg2_imx50_pal_720x608_422_intra.m2v"},
    {"omf2_mpg2_longgop_pal.omf", kOmfRev2x, 2, {"IDAT"}, "CDCI", "MPG2", 720, 576, {720, 576, 0, 0},
     {720, 576, 0, 0}, kOmfFullFrame, {25, 1}, 25, 23, 336, 1052, 504407, 0, {},
     "mpeg2_longgop_pal_720x576_420.m2v"},
    {"omf2_two_cdci_mobs_bad_index.omf", kOmfRev2x, 2, {"IDAT"}, "CDCI", "DV/C", 720, 576,
     {720, 576, 0, 0}, {720, 576, 0, 0}, kOmfFullFrame, {25, 1}, 2, 23, 336, 1030, 288000, 0, {},
     "dv25_pal_720x576.dif"},
    {"omf2_no_picture_media.omf", kOmfRev2x, 2, {"WAVE", "AIFC"}, nullptr, nullptr, 0, 0, {}, {},
     kOmfNoLayout, {}, 0, 0, 0, 0, 0, 0, {}, ""},
};

// Reads up to n bytes of path starting at offset. The result is cut to what was actually read, so
// a short file gives a shorter vector and a failed open gives an empty one; either way the
// comparison fails instead of reading garbage.
std::vector<uint8_t> fileBytes(const std::string& path, uint64_t offset, size_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> out(n);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// Prints only the file name in test listings, instead of the struct's raw bytes.
void PrintTo(const Expected& x, std::ostream* os) { *os << x.file; }

class FixtureTest : public testing::TestWithParam<Expected> {
 protected:
  // Each case gets its own session, media layer and open file. If an ASSERT fails here, gtest
  // skips the test body but still runs TearDown.
  void SetUp() override {
    ASSERT_EQ(omfsBeginSession(nullptr, &session_), OM_ERR_NONE);
    ASSERT_EQ(omfmInit(session_), OM_ERR_NONE);
    ASSERT_EQ(omfsOpenFile((kOmfDir + GetParam().file).c_str(), session_, &file_), OM_ERR_NONE);
    rev2_ = GetParam().revision == kOmfRev2x;
  }
  void TearDown() override {
    // file_ stays null when the open failed, so only an opened file is closed; the session is
    // ended in every case.
    if (file_) {
      EXPECT_EQ(omfsCloseFile(file_), OM_ERR_NONE);
    }
    EXPECT_EQ(omfsEndSession(session_), OM_ERR_NONE);
  }
  // Revision 2 objects carry their class in OMOOBJObjClass, revision 1 objects in OMObjID.
  omfProperty_t classProp() const { return rev2_ ? OMOOBJObjClass : OMObjID; }
  // A class ID is four bytes with no terminator, hence the fixed-length string.
  std::string classOf(omfObject_t o) {
    char id[4];
    EXPECT_EQ(omfsReadClassID(file_, o, classProp(), id), OM_ERR_NONE);
    return std::string(id, 4);
  }

  omfSessionHdl_t session_ = nullptr;
  omfHdl_t file_ = nullptr;
  bool rev2_ = false;
};

TEST_P(FixtureTest, MediaListDescriptorAndData) {
  const Expected& x = GetParam();
  omfFileRev_t rev;
  ASSERT_EQ(omfsFileGetRev(file_, &rev), OM_ERR_NONE);
  EXPECT_EQ(rev, x.revision);

  omfObject_t head = nullptr;
  ASSERT_EQ(omfsGetHeadObject(file_, &head), OM_ERR_NONE);
  EXPECT_EQ(classOf(head), "HEAD");

  // The media list: revision 2 an object-reference array, revision 1 a mob index.
  const omfInt32 count = rev2_ ? omfsLengthObjRefArray(file_, head, OMHEADMediaData)
                               : omfsLengthObjIndex(file_, head, OMMediaData);
  ASSERT_EQ(count, static_cast<omfInt32>(x.mediaClasses.size()));
  omfObject_t picture = nullptr;
  omfUID_t pictureId{};
  // These lists are indexed from 1. In revision 2 the loop fetches the media object and then reads
  // its mob ID, while the revision 1 index returns both in one call.
  for (omfInt32 i = 1; i <= count; ++i) {
    omfObject_t media = nullptr;
    omfUID_t id{};
    if (rev2_) {
      ASSERT_EQ(omfsGetNthObjRefArray(file_, head, OMHEADMediaData, &media, i), OM_ERR_NONE);
      ASSERT_EQ(omfsReadUID(file_, media, OMMDATMobID, &id), OM_ERR_NONE);
    } else {
      ASSERT_EQ(omfsGetNthObjIndex(file_, head, OMMediaData, i, &id, &media), OM_ERR_NONE);
    }
    EXPECT_EQ(classOf(media), x.mediaClasses[size_t(i - 1)]);
    // The first IDAT or JPEG media object is taken as the picture. Its mob ID is kept so that the
    // matching file mob can be found later.
    if (!picture && (classOf(media) == "IDAT" || classOf(media) == "JPEG")) {
      picture = media;
      pictureId = id;
    }
  }
  // A picture must be found exactly when the row names a descriptor class.
  EXPECT_EQ(picture != nullptr, x.descriptorClass != nullptr);
  omfObject_t past = nullptr;
  omfUID_t pastId{};
  // Index count + 1 is one past the end and must give OM_ERR_BAD_INDEX rather than an object.
  EXPECT_EQ(rev2_ ? omfsGetNthObjRefArray(file_, head, OMHEADMediaData, &past, count + 1)
                  : omfsGetNthObjIndex(file_, head, OMMediaData, count + 1, &pastId, &past),
            OM_ERR_BAD_INDEX);
  // Rows without picture media end here, which is why their remaining fields are all zero.
  if (!picture) return;

  // Image data: position, length, and the bytes themselves.
  omfPosition_t pos = 0;
  // Asking for offset 0 of the data value gives the file position of its first byte, and this must
  // equal the row's dataPosition.
  ASSERT_EQ(OMGetPropertyFileOffset(file_, picture, OMIDATImageData, 0, OMDataValue, &pos), OM_ERR_NONE);
  EXPECT_EQ(pos, x.dataPosition);
  EXPECT_EQ(omfsLengthDataValue(file_, picture, OMIDATImageData), x.dataLength);
  std::vector<uint8_t> head4k(4096), tail(64);
  omfDDefObj_t kind = nullptr;
  omfErr_t st;
  ASSERT_TRUE(omfiDatakindLookup(file_, "omfi:data:Picture", &kind, &st)) << st;
  omfUInt32 got = 0;
  ASSERT_EQ(omfsReadDataValue(file_, picture, OMIDATImageData, kind, head4k.data(), 0, 4096, &got),
            OM_ERR_NONE);
  EXPECT_EQ(got, 4096u);
  // The first 4 KiB read through the API must equal the file's bytes at dataPosition. When
  // sourceMedia is set, they must also equal the start of that media file.
  EXPECT_EQ(head4k, fileBytes(kOmfDir + x.file, uint64_t(x.dataPosition), 4096));
  if (*x.sourceMedia) {
    EXPECT_EQ(head4k, fileBytes(kMediaDir + x.sourceMedia, 0, 4096));
  }
  // Reading across the end delivers what exists and says so.
  ASSERT_EQ(omfsReadDataValue(file_, picture, OMIDATImageData, kind, tail.data(), x.dataLength - 10,
                              64, &got),
            OM_ERR_END_OF_DATA);
  // Asking for 64 bytes starting 10 before the end yields only the 10 bytes that exist, along with
  // OM_ERR_END_OF_DATA.
  EXPECT_EQ(got, 10u);
  // The last 4 bytes, read with swab-if-needed under the DataValue type, must come back exactly as
  // they lie in the file.
  ASSERT_EQ(OMReadProp(file_, picture, OMIDATImageData, x.dataLength - 4, kOmfSwabIfNeeded, OMDataValue,
                       4, tail.data()),
            OM_ERR_NONE);
  EXPECT_EQ(std::vector<uint8_t>(tail.begin(), tail.begin() + 4),
            fileBytes(kOmfDir + x.file, uint64_t(x.dataPosition + x.dataLength - 4), 4));

  // JPEG frame index: found by name on the data object, read through the API.
  if (x.frameIndexPosition) {
    omfIterHdl_t it = nullptr;
    ASSERT_EQ(omfiIteratorAlloc(file_, &it), OM_ERR_NONE);
    omfProperty_t prop = 0, found = 0;
    omfType_t type = 0, foundType = 0;
    // Walks every property of the picture object by name. If more than one property is named
    // FrameIndex, the last one is kept.
    while (omfiGetNextProperty(it, picture, &prop, &type) == OM_ERR_NONE) {
      char name[64];
      ASSERT_EQ(omfiGetPropertyName(file_, prop, sizeof name, name), OM_ERR_NONE);
      if (std::strcmp(name, "OMFI:JPEG:FrameIndex") == 0) {
        found = prop;
        foundType = type;
      }
    }
    ASSERT_EQ(omfiIteratorDispose(file_, it), OM_ERR_NONE);
    ASSERT_NE(found, 0);
    EXPECT_EQ(foundType, OMPosition32Array);
    ASSERT_EQ(OMGetPropertyFileOffset(file_, picture, found, 0, foundType, &pos), OM_ERR_NONE);
    EXPECT_EQ(pos, x.frameIndexPosition);
    for (size_t i = 0; i < x.frameIndex.size(); ++i) {
      uint32_t entry = 0;
      // Entry i starts at 2 + 4*i, after the 2-byte prefix. For example, entry 6 is at offset 26
      // and ends at byte 29, inside the 30-byte value that the dump test expects.
      ASSERT_EQ(OMReadProp(file_, picture, found, 2 + 4 * omfPosition_t(i), kOmfSwabIfNeeded, OMInt32, 4,
                           &entry),
                OM_ERR_NONE);
      EXPECT_EQ(entry, x.frameIndex[i]) << "entry " << i;
    }
  }

  // Mob walk: the CDCI file mob whose ID matches the picture media.
  omfInt32 mobs = 0;
  // The mob count bounds the loop, so one further GetNextMob must report OM_ERR_NO_MORE_OBJECTS.
  ASSERT_EQ(omfiGetNumMobs(file_, kOmfAllMob, &mobs), OM_ERR_NONE);
  omfIterHdl_t it = nullptr;
  ASSERT_EQ(omfiIteratorAlloc(file_, &it), OM_ERR_NONE);
  omfObject_t descriptor = nullptr;
  int fileMobs = 0, masterMobs = 0;
  for (omfInt32 i = 0; i < mobs; ++i) {
    omfMobObj_t mob = nullptr;
    ASSERT_EQ(omfiGetNextMob(it, nullptr, &mob), OM_ERR_NONE);
    omfErr_t s1 = 0, s2 = 0;
    masterMobs += omfiIsAMasterMob(file_, mob, &s1);
    EXPECT_EQ(s1, OM_ERR_NONE);
    // Only file mobs are examined. The descriptor kept is the one that passes the CDCI type check
    // and whose mob ID matches the picture media in prefix, major and minor. JPEG rows expect
    // class JPED from this same descriptor, so a JPED descriptor must pass the CDCI check too.
    if (!omfiIsAFileMob(file_, mob, &s2)) continue;
    ++fileMobs;
    omfObject_t d = nullptr;
    ASSERT_EQ(omfmMobGetMediaDescription(file_, mob, &d), OM_ERR_NONE);
    omfUID_t id{};
    ASSERT_EQ(omfiMobGetMobID(file_, mob, &id), OM_ERR_NONE);
    if (omfsIsTypeOf(file_, d, "CDCI", &s1) && id.prefix == pictureId.prefix &&
        id.major == pictureId.major && id.minor == pictureId.minor)
      descriptor = d;
  }
  omfMobObj_t extra = nullptr;
  EXPECT_EQ(omfiGetNextMob(it, nullptr, &extra), OM_ERR_NO_MORE_OBJECTS);
  ASSERT_EQ(omfiIteratorDispose(file_, it), OM_ERR_NONE);
  // One file mob is expected per media object, plus one more for the two_cdci fixture.
  EXPECT_EQ(fileMobs, static_cast<int>(x.mediaClasses.size()) + (std::string(x.file).find("two_cdci") != std::string::npos));
  // The number of master mobs must equal the number of file mobs.
  EXPECT_EQ(masterMobs, fileMobs);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(classOf(descriptor), x.descriptorClass);

  // Reads an Int32 property of the descriptor. If the read fails, the result stays -1 and the
  // failing property id is printed with the failure.
  auto i32 = [&](omfProperty_t p) {
    omfInt32 v = -1;
    EXPECT_EQ(omfsReadInt32(file_, descriptor, p, &v), OM_ERR_NONE) << p;
    return v;
  };
  EXPECT_EQ(i32(OMDIDDStoredWidth), x.storedWidth);
  EXPECT_EQ(i32(OMDIDDStoredHeight), x.storedHeight);
  EXPECT_EQ(i32(OMDIDDSampledWidth), x.sampled.width);
  EXPECT_EQ(i32(OMDIDDSampledHeight), x.sampled.height);
  EXPECT_EQ(i32(OMDIDDSampledXOffset), x.sampled.x);
  EXPECT_EQ(i32(OMDIDDSampledYOffset), x.sampled.y);
  EXPECT_EQ(i32(OMDIDDDisplayWidth), x.display.width);
  EXPECT_EQ(i32(OMDIDDDisplayHeight), x.display.height);
  EXPECT_EQ(i32(OMDIDDDisplayXOffset), x.display.x);
  EXPECT_EQ(i32(OMDIDDDisplayYOffset), x.display.y);
  omfUInt32 u = 0;
  // StoredWidth read again as UInt32 must give the same number.
  EXPECT_EQ(omfsReadUInt32(file_, descriptor, OMDIDDStoredWidth, &u), OM_ERR_NONE);
  EXPECT_EQ(u, uint32_t(x.storedWidth));
  omfFrameLayout_t layout{};
  ASSERT_EQ(omfsReadLayoutType(file_, descriptor, OMDIDDFrameLayout, &layout), OM_ERR_NONE);
  EXPECT_EQ(layout, x.layout);
  omfRational_t rate{}, aspect{};
  // Revision 2 stores the sample rate as a rational and revision 1 as an exact edit rate. Both
  // fill the same numerator and denominator.
  ASSERT_EQ(rev2_ ? omfsReadRational(file_, descriptor, OMMDFLSampleRate, &rate)
                  : omfsReadExactEditRate(file_, descriptor, OMMDFLSampleRate, &rate),
            OM_ERR_NONE);
  EXPECT_EQ(rate.numerator, x.rate.numerator);
  EXPECT_EQ(rate.denominator, x.rate.denominator);
  ASSERT_EQ(omfsReadRational(file_, descriptor, OMDIDDImageAspectRatio, &aspect), OM_ERR_NONE);
  // Every picture fixture is expected to have a 4:3 image aspect ratio.
  EXPECT_EQ(aspect.numerator, 4);
  EXPECT_EQ(aspect.denominator, 3);
  omfLength_t length = 0;
  ASSERT_EQ(omfsReadLength(file_, descriptor, OMMDFLLength, &length), OM_ERR_NONE);
  EXPECT_EQ(length, x.length);
  int32_t map[2] = {};
  // The two line-map entries are read at offsets 0 and 4 without swapping; for example, the PAL DV
  // rows give 23 and 336.
  ASSERT_EQ(OMReadProp(file_, descriptor, OMDIDDVideoLineMap, 0, kOmfNeverSwab, OMInt32Array, 4, &map[0]),
            OM_ERR_NONE);
  ASSERT_EQ(OMReadProp(file_, descriptor, OMDIDDVideoLineMap, 4, kOmfNeverSwab, OMInt32Array, 4, &map[1]),
            OM_ERR_NONE);
  EXPECT_EQ(map[0], x.lineMap0);
  EXPECT_EQ(map[1], x.lineMap1);
  char compression[64] = {};
  // The compression code is 4 characters long, such as DV/C or JFIF, and the 64-byte buffer leaves
  // room for its terminator.
  EXPECT_EQ(omfsLengthString(file_, descriptor, OMDIDDCompression), 4);
  ASSERT_EQ(omfsReadString(file_, descriptor, OMDIDDCompression, compression, sizeof compression),
            OM_ERR_NONE);
  EXPECT_STREQ(compression, x.compression);
}

// Test names are the file names up to the first dot, such as omf2_dv_pal.
INSTANTIATE_TEST_SUITE_P(ReferenceWriter, FixtureTest, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Expected>& info) {
                           std::string n = info.param.file;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
