// The toolkit API over files the test-side writer makes for what no fixture
// holds: every revision in both OMF byte orders and both metadata orders,
// per-object byte order, Length64, FrameIndexExt, many-segment media data,
// locators, reference keys that differ from object ids, dynamic properties.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "platform/omftk/toolkit/omf_inspect.h"
#include "platform/omftk/toolkit/omf_toolkit.h"
#include "support/omf_writer.h"
#include "support/temp_dir.h"

namespace {

namespace tw = omfsrc::testing;
namespace fs = std::filesystem;

// A function-local static, so the directory is made on the first call and every test in the
// process shares it until the program exits. Files written into it are named per case to keep them
// apart.
const fs::path& tempDir() {
  static const omfsrc::test::TempDir dir("omftk_toolkit_test");
  return dir.path();
}

// Byte i is (i * 31 + (i >> 9)) truncated to 8 bits. For example, bytes 0 and 256 are both 0,
// while byte 512 is 1, so reads from two offsets 512 apart give different bytes.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  return v;
}

// One writer configuration. The name also becomes the test-name suffix and the file stem in SetUp,
// and keyBias goes straight into the file spec's keyBias.
struct Variant {
  const char* name;
  tw::OmfRevision revision;
  tw::Endian omfOrder;
  tw::Endian metadataOrder;
  uint32_t keyBias;
};

// Names the case in test listings (gtest would otherwise print its raw bytes).
void PrintTo(const Variant& c, std::ostream* os) { *os << c.name; }

// Six cases. Only the Rev2 ones take the Length64 and 64-bit-length path in SetUp. Rev1 and IMA
// give the video descriptor the opposite byte order, and only the third case has a nonzero
// keyBias.
const Variant kVariants[] = {
    {"Rev2Little", tw::OmfRevision::Rev2, tw::Endian::Little, tw::Endian::Little, 0},
    {"Rev2BigOmfBigMetadata", tw::OmfRevision::Rev2, tw::Endian::Big, tw::Endian::Big, 0},
    {"Rev2LittleOmfBigMetadataKeyBias", tw::OmfRevision::Rev2, tw::Endian::Little, tw::Endian::Big, 77},
    {"Rev1Little", tw::OmfRevision::Rev1, tw::Endian::Little, tw::Endian::Little, 0},
    {"Rev1BigOmf", tw::OmfRevision::Rev1, tw::Endian::Big, tw::Endian::Little, 0},
    {"ImaBigMetadata", tw::OmfRevision::IMA, tw::Endian::Little, tw::Endian::Big, 0},
};

// SetUp writes a fresh file for the current variant and opens it in a new session with one dynamic
// property registered. TearDown ends that session. Each test therefore starts from a newly written
// and newly opened file.
class ToolkitVariantTest : public testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    const Variant& v = GetParam();
    tw::OmfFileSpec fileSpec;
    fileSpec.omf.revision = v.revision;
    fileSpec.omf.byteOrder = v.omfOrder;
    fileSpec.omf.container.metadataOrder = v.metadataOrder;
    fileSpec.omf.keyBias = v.keyBias;

    tw::MediaSpec audio;  // an audio media first, as in real files
    audio.dataClass = tw::DataClass::WAVE;
    audio.descriptor.SampleRate = tw::Rational{48000, 1};
    audio.descriptor.Length = 100;
    // 200 bytes of data against a Length of 100 samples.
    audio.data = tw::DataSource::bytes(pattern(200));
    audio.name = "tone";
    fileSpec.media.push_back(audio);

    tw::MediaSpec video;
    video.dataClass = tw::DataClass::JPEG;
    // MobWalk reads 720 back as StoredWidth, {25, 1} as the sample rate, and the 328 of the last
    // pair from VideoLineMap at byte offset 4.
    video.descriptor = tw::CdciDescriptor::typical("JFIF", 720, 296, 1, {25, 1}, 3, {15, 328});
    video.descriptor.descriptorClass = "JPED";
    video.descriptor.DisplayHeight = 288;
    video.descriptor.DisplayYOffset = 8;
    // Only Rev2 gets an explicit Length64. Its 5000000000 exceeds the signed 32-bit maximum of
    // 2147483647, while the other revisions store 3.
    video.descriptor.lengthType = v.revision == tw::OmfRevision::Rev2 ? tw::LengthType::Length64
                                                                      : tw::LengthType::Auto;
    video.descriptor.Length = v.revision == tw::OmfRevision::Rev2 ? int64_t{5000000000} : 3;
    // Revision 1: the descriptor carries the other byte order of its own.
    if (v.revision != tw::OmfRevision::Rev2)
      video.descriptor.objectOrder = v.omfOrder == tw::Endian::Little ? tw::Endian::Big : tw::Endian::Little;
    // Order matters: MobWalk expects the locators back in this order. The third path is also used
    // for the truncation check with a 6-byte buffer.
    video.descriptor.locators = {{"DOSL", "C:\\media\\clip.omf"}, {"UNXL", "/media/clip.omf"},
                                 {"WINL", "C:\\media\\win.omf"}};
    // Kept as a member so reads can be compared with exactly what was written.
    data_ = pattern(3000);
    video.data = tw::DataSource::bytes(data_);
    // 3000 bytes in 256-byte chunks gives 12 segments: 11 of 256 bytes and one of 184. With gap
    // and reversePlacement set, file order differs from logical order, so offsets are checked
    // against written_ rather than assumed contiguous.
    video.dataLayout = tw::ValueLayout::chunks(256);
    video.dataLayout.gap = 3;
    video.dataLayout.reversePlacement = true;
    // The first four entries fit in 32 bits. 5 << 32 is 21474836480 and does not, so the test
    // reads those two from FrameIndexExt.
    frameIndex_ = {0, 1000, 2000, 3000, uint64_t{5} << 32, (uint64_t{5} << 32) + 17};
    video.frameIndex = frameIndex_;
    // The prefix -2 and both halves are checked after reading the id back through the list and the
    // mob.
    video.mobId = tw::Uid{-2, 0x12345678, 0x9ABCDEF0};
    fileSpec.media.push_back(video);

    // Each test rewrites the same per-variant file, since SetUp runs before every test.
    path_ = tempDir() / (std::string(v.name) + ".omf");
    // Records where the writer placed each media data segment, used by the offset checks.
    written_ = tw::writeOmf(path_, fileSpec);

    // The session is begun, the dynamic property registered and omfmInit called before the file is
    // opened in that session.
    ASSERT_EQ(omfsBeginSession(nullptr, &session_), OM_ERR_NONE);
    // The returned id is kept in componentWidth_ and read as an Int32 in MobWalk, which expects 8.
    ASSERT_EQ(omfsRegisterDynamicProp(session_, 2, "ComponentWidth", "CDCI", OMVersionType, 0, &componentWidth_),
              OM_ERR_NONE);
    ASSERT_EQ(omfmInit(session_), OM_ERR_NONE);
    ASSERT_EQ(omfsOpenFile(path_.c_str(), session_, &file_), OM_ERR_NONE);
    ASSERT_EQ(omfsGetHeadObject(file_, &head_), OM_ERR_NONE);
  }
  void TearDown() override {
    EXPECT_EQ(omfsEndSession(session_), OM_ERR_NONE);  // closes the file too
  }
  // Only Rev2 counts here; Rev1 and IMA share the older list and class-id properties.
  bool rev2() const { return GetParam().revision == tw::OmfRevision::Rev2; }

  // The object the media list's `index` (1-based) entry names.
  omfObject_t media(int32_t index, omfUID_t* id) {
    omfObject_t o = nullptr;
    // Rev2 reaches the object through an object-reference array and then reads its mob id. Older
    // revisions use an object index that returns the id and the object in one call. Failures are
    // recorded with EXPECT, and o then stays nullptr.
    if (rev2()) {
      EXPECT_EQ(omfsGetNthObjRefArray(file_, head_, OMHEADMediaData, &o, index), OM_ERR_NONE);
      EXPECT_EQ(omfsReadUID(file_, o, OMMDATMobID, id), OM_ERR_NONE);
    } else {
      EXPECT_EQ(omfsGetNthObjIndex(file_, head_, OMMediaData, index, id, &o), OM_ERR_NONE);
    }
    return o;
  }
  // Scans o's properties with a fresh iterator and returns the first whose name matches. It
  // returns 0 when none does, leaving *type untouched. The iterator is disposed on both paths.
  omfProperty_t propertyNamed(omfObject_t o, const char* wanted, omfType_t* type) {
    omfIterHdl_t it = nullptr;
    EXPECT_EQ(omfiIteratorAlloc(file_, &it), OM_ERR_NONE);
    omfProperty_t p = 0, found = 0;
    omfType_t t = 0;
    // Stops at the first status other than OM_ERR_NONE, which is how the end of the property list
    // shows.
    while (omfiGetNextProperty(it, o, &p, &t) == OM_ERR_NONE) {
      char name[64];
      EXPECT_EQ(omfiGetPropertyName(file_, p, sizeof name, name), OM_ERR_NONE);
      if (std::strcmp(name, wanted) == 0) {
        found = p;
        *type = t;
        break;
      }
    }
    EXPECT_EQ(omfiIteratorDispose(file_, it), OM_ERR_NONE);
    return found;
  }

  // The handles below are owned by the session; ending it in TearDown releases the file as well.
  fs::path path_;
  tw::WrittenOmf written_;
  std::vector<uint8_t> data_;
  std::vector<uint64_t> frameIndex_;
  omfSessionHdl_t session_ = nullptr;
  omfHdl_t file_ = nullptr;
  omfObject_t head_ = nullptr;
  omfProperty_t componentWidth_ = 0;
};

TEST_P(ToolkitVariantTest, RevisionMediaDataAndFrameIndex) {
  omfFileRev_t rev;
  ASSERT_EQ(omfsFileGetRev(file_, &rev), OM_ERR_NONE);
  const tw::OmfRevision r = GetParam().revision;
  // Three revisions map to three constants, with IMA checked on its own.
  EXPECT_EQ(rev, r == tw::OmfRevision::Rev2 ? kOmfRev2x : r == tw::OmfRevision::IMA ? kOmfRevIMA : kOmfRev1x);

  // Both media entries appear, through whichever list form the revision uses.
  ASSERT_EQ(rev2() ? omfsLengthObjRefArray(file_, head_, OMHEADMediaData)
                   : omfsLengthObjIndex(file_, head_, OMMediaData),
            2);
  omfUID_t id{};
  omfObject_t wave = media(1, &id);
  char cls[4];
  // The class id lives in OMOOBJObjClass for Rev2 and in OMObjID otherwise. cls has no terminator,
  // so only four bytes are compared.
  ASSERT_EQ(omfsReadClassID(file_, wave, rev2() ? OMOOBJObjClass : OMObjID, cls), OM_ERR_NONE);
  EXPECT_EQ(std::string(cls, 4), "WAVE");
  omfObject_t jpeg = media(2, &id);
  ASSERT_EQ(omfsReadClassID(file_, jpeg, rev2() ? OMOOBJObjClass : OMObjID, cls), OM_ERR_NONE);
  EXPECT_EQ(std::string(cls, 4), "JPEG");
  EXPECT_EQ(id.prefix, -2);
  EXPECT_EQ(id.major, 0x12345678u);
  EXPECT_EQ(id.minor, 0x9ABCDEF0u);
  omfErr_t st;
  // The JPEG data object passes as IDAT and MDAT but not as a CDCI, which is the descriptor class.
  EXPECT_TRUE(omfsIsTypeOf(file_, jpeg, "IDAT", &st));
  EXPECT_TRUE(omfsIsTypeOf(file_, jpeg, "MDAT", &st));
  EXPECT_FALSE(omfsIsTypeOf(file_, jpeg, "CDCI", &st));

  // Media data in many segments, read whole, in pieces across segment
  // boundaries, and located segment by segment.
  ASSERT_EQ(omfsLengthDataValue(file_, jpeg, OMIDATImageData), omfLength_t(data_.size()));
  std::vector<uint8_t> back(data_.size());
  omfDDefObj_t picture = nullptr;
  ASSERT_TRUE(omfiDatakindLookup(file_, "Picture", &picture, &st));
  omfUInt32 got = 0;
  // A whole read across all 12 segments, with the Picture datakind looked up just above.
  ASSERT_EQ(omfsReadDataValue(file_, jpeg, OMIDATImageData, picture, back.data(), 0, omfUInt32(back.size()), &got),
            OM_ERR_NONE);
  EXPECT_EQ(back, data_);
  std::vector<uint8_t> piece(700);
  // Bytes 1001 to 1700 lie in segments 3 to 6 (768 to 1791), so this read crosses the boundaries
  // at 1024, 1280 and 1536.
  ASSERT_EQ(OMReadProp(file_, jpeg, OMIDATImageData, 1001, kOmfSwabIfNeeded, OMDataValue, 700, piece.data()),
            OM_ERR_NONE);
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data_.begin() + 1001));
  omfInt32 got32 = 0;
  // Only 100 of the 700 requested bytes remain past offset 2900 in 3000, so the status is
  // END_OF_DATA and got32 is 100.
  ASSERT_EQ(omfsReadVarLenBytes(file_, jpeg, OMIDATImageData, 2900, 700, piece.data(), &got32),
            OM_ERR_END_OF_DATA);
  EXPECT_EQ(got32, 100);
  uint64_t logical = 0;
  // Logical offset logical+5 must land 5 bytes into the segment holding it. For example, the
  // second segment starts at logical 256, so 261 maps to that segment's fileOffset + 5, whatever
  // its place in the file.
  for (const tw::SegmentInfo& s : written_.media[1].dataSegments) {
    omfPosition_t pos = 0;
    ASSERT_EQ(OMGetPropertyFileOffset(file_, jpeg, OMIDATImageData, omfPosition_t(logical + 5), OMDataValue, &pos),
              OM_ERR_NONE);
    EXPECT_EQ(uint64_t(pos), s.fileOffset + 5);
    logical += s.length;
  }

  // Frame index: the 32-bit part, then the 64-bit part, each after a 16-bit count.
  omfType_t t32 = 0, t64 = 0;
  omfProperty_t fi = propertyNamed(jpeg, "OMFI:JPEG:FrameIndex", &t32);
  omfProperty_t fx = propertyNamed(jpeg, "OMFI:JPEG:FrameIndexExt", &t64);
  ASSERT_NE(fi, 0);
  ASSERT_NE(fx, 0);
  EXPECT_EQ(t32, OMPosition32Array);
  EXPECT_EQ(t64, OMPosition64Array);
  for (size_t i = 0; i < 4; ++i) {
    uint32_t v = 0;
    // Entry i sits at 2 + 4*i, after the 16-bit count; for example, i = 3 reads offset 14 and
    // expects 3000.
    ASSERT_EQ(OMReadProp(file_, jpeg, fi, omfPosition_t(2 + 4 * i), kOmfSwabIfNeeded, t32, 4, &v), OM_ERR_NONE);
    EXPECT_EQ(v, frameIndex_[i]);
  }
  for (size_t i = 0; i < 2; ++i) {
    uint64_t v = 0;
    // The 64-bit entries are at offsets 2 and 10 and hold 5 << 32 and that value plus 17.
    ASSERT_EQ(OMReadProp(file_, jpeg, fx, omfPosition_t(2 + 8 * i), kOmfSwabIfNeeded, t64, 8, &v), OM_ERR_NONE);
    EXPECT_EQ(v, frameIndex_[4 + i]);
  }
  uint8_t rawFirst[4];
  // kOmfNeverSwab returns the stored bytes. Offset 6 is entry 1, which is 1000, and its low byte
  // 232 sits first in little-endian files and last in big-endian ones.
  ASSERT_EQ(OMReadProp(file_, jpeg, fi, 6, kOmfNeverSwab, t32, 4, rawFirst), OM_ERR_NONE);
  EXPECT_EQ(rawFirst[GetParam().omfOrder == tw::Endian::Little ? 0 : 3], 1000 & 0xFF);
}

TEST_P(ToolkitVariantTest, MobWalkDescriptorAndLocators) {
  omfInt32 count = 0;
  ASSERT_EQ(omfiGetNumMobs(file_, kOmfAllMob, &count), OM_ERR_NONE);
  EXPECT_EQ(count, 4);  // two master mobs, two file mobs
  omfInt32 fileMobs = 0, masterMobs = 0;
  ASSERT_EQ(omfiGetNumMobs(file_, kOmfFileMob, &fileMobs), OM_ERR_NONE);
  ASSERT_EQ(omfiGetNumMobs(file_, kOmfMasterMob, &masterMobs), OM_ERR_NONE);
  EXPECT_EQ(fileMobs, 2);
  EXPECT_EQ(masterMobs, 2);

  omfIterHdl_t it = nullptr;
  ASSERT_EQ(omfiIteratorAlloc(file_, &it), OM_ERR_NONE);
  omfObject_t cdci = nullptr, cdciMob = nullptr;
  // Iterates exactly count mobs; each must be a file mob or a master mob, never both.
  for (omfInt32 i = 0; i < count; ++i) {
    omfMobObj_t mob = nullptr;
    ASSERT_EQ(omfiGetNextMob(it, nullptr, &mob), OM_ERR_NONE);
    omfErr_t st = 0;
    const bool isFile = omfiIsAFileMob(file_, mob, &st);
    EXPECT_EQ(st, OM_ERR_NONE);
    EXPECT_FALSE(omfiIsACompositionMob(file_, mob, &st));
    EXPECT_FALSE(omfiIsATapeMob(file_, mob, &st));
    EXPECT_FALSE(omfiIsAFilmMob(file_, mob, &st));
    EXPECT_NE(isFile, omfiIsAMasterMob(file_, mob, &st));
    omfObject_t d = nullptr;
    // Only file mobs carry a descriptor; master mobs report OM_ERR_NO_DESCRIPTOR.
    EXPECT_EQ(omfmMobGetMediaDescription(file_, mob, &d), isFile ? OM_ERR_NONE : OM_ERR_NO_DESCRIPTOR);
    // The && skips the type test for master mobs, whose d was not filled in.
    if (isFile && omfsIsTypeOf(file_, d, "CDCI", &st)) {
      cdci = d;
      cdciMob = mob;
    }
    omfInt32 slots = -1;
    EXPECT_EQ(omfiMobGetNumSlots(file_, mob, &slots), OM_ERR_NONE);
    EXPECT_GE(slots, 1);
  }
  omfMobObj_t none = nullptr;
  // After count mobs the iterator is exhausted.
  EXPECT_EQ(omfiGetNextMob(it, nullptr, &none), OM_ERR_NO_MORE_OBJECTS);
  ASSERT_NE(cdci, nullptr);
  omfUID_t id{};
  ASSERT_EQ(omfiMobGetMobID(file_, cdciMob, &id), OM_ERR_NONE);
  EXPECT_EQ(id.prefix, -2);

  omfInt32 i32 = 0;
  omfUInt32 u32 = 0;
  ASSERT_EQ(omfsReadInt32(file_, cdci, OMDIDDStoredWidth, &i32), OM_ERR_NONE);
  EXPECT_EQ(i32, 720);
  ASSERT_EQ(omfsReadUInt32(file_, cdci, OMDIDDDisplayHeight, &u32), OM_ERR_NONE);
  EXPECT_EQ(u32, 288u);
  ASSERT_EQ(omfsReadInt32(file_, cdci, OMDIDDDisplayYOffset, &i32), OM_ERR_NONE);
  EXPECT_EQ(i32, 8);
  ASSERT_EQ(omfsReadInt32(file_, cdci, componentWidth_, &i32), OM_ERR_NONE);
  EXPECT_EQ(i32, 8);
  omfLength_t length = 0;
  ASSERT_EQ(omfsReadLength(file_, cdci, OMMDFLLength, &length), OM_ERR_NONE);
  EXPECT_EQ(length, rev2() ? int64_t{5000000000} : 3);
  omfRational_t rate{};
  // Rev2 stores the rate as a rational; older revisions go through the exact edit-rate reader.
  ASSERT_EQ(rev2() ? omfsReadRational(file_, cdci, OMMDFLSampleRate, &rate)
                   : omfsReadExactEditRate(file_, cdci, OMMDFLSampleRate, &rate),
            OM_ERR_NONE);
  EXPECT_EQ(rate.numerator, 25);
  EXPECT_EQ(rate.denominator, 1);
  omfFrameLayout_t layout{};
  ASSERT_EQ(omfsReadLayoutType(file_, cdci, OMDIDDFrameLayout, &layout), OM_ERR_NONE);
  EXPECT_EQ(layout, kOmfSeparateFields);
  int16_t padding = -1;
  omfProperty_t paddingId = 0;
  // This is registered after the file is already open, and the read below still resolves it
  // against that file.
  ASSERT_EQ(omfsRegisterDynamicProp(session_, 2, "PaddingBits", "CDCI", OMInt32, 0, &paddingId), OM_ERR_NONE);
  ASSERT_EQ(OMReadProp(file_, cdci, paddingId, 0, kOmfSwabIfNeeded, OMInt16, 2, &padding), OM_ERR_NONE);
  EXPECT_EQ(padding, 0);
  int32_t lineMap = 0;
  // Offset 4 is the second Int32 of the line map, the 328 given in SetUp.
  ASSERT_EQ(OMReadProp(file_, cdci, OMDIDDVideoLineMap, 4, kOmfSwabIfNeeded, OMInt32Array, 4, &lineMap),
            OM_ERR_NONE);
  EXPECT_EQ(lineMap, 328);

  // Locators: one per call, then the end; paths truncated to the buffer.
  std::vector<std::pair<std::string, std::string>> seen;
  omfObject_t loc = nullptr;
  // The same iterator, now past its mobs, serves the locator walk, which ends at the first status
  // other than OM_ERR_NONE.
  while (omfmMobGetNextLocator(it, cdciMob, &loc) == OM_ERR_NONE) {
    omfClassID_t type;
    char path[128];
    ASSERT_EQ(omfmLocatorGetInfo(file_, loc, type, sizeof path, path), OM_ERR_NONE);
    seen.emplace_back(std::string(type, 4), path);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"DOSL", "C:\\media\\clip.omf"}));
  EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"UNXL", "/media/clip.omf"}));
  EXPECT_EQ(seen[2].second, "C:\\media\\win.omf");
  // loc still holds the last locator delivered, WINL. Six bytes leave room for five characters and
  // the terminator, and the class id output may be nullptr.
  char shortPath[6];
  ASSERT_EQ(omfmLocatorGetInfo(file_, loc, nullptr, sizeof shortPath, shortPath), OM_ERR_NONE);
  EXPECT_STREQ(shortPath, "C:\\me");
  ASSERT_EQ(omfiIteratorDispose(file_, it), OM_ERR_NONE);
}

// Names the cases from Variant::name, so they list as Rev2Little and so on.
INSTANTIATE_TEST_SUITE_P(Writer, ToolkitVariantTest, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

// Registration: known names keep their id, new ones count up from 247 in
// registration order, and ids resolve to the file's stored names.
TEST(ToolkitSession, DynamicPropertiesAndLifecycle) {
  omfSessionHdl_t s = nullptr;
  ASSERT_EQ(omfsBeginSession(nullptr, &s), OM_ERR_NONE);
  omfProperty_t a = 0, b = 0, again = 0, stat = 0;
  // New names get 247 and then 248. Registering a name again returns its existing id, and
  // StoredHeight on DIDD resolves to the built-in OMDIDDStoredHeight.
  ASSERT_EQ(omfsRegisterDynamicProp(s, 2, "ComponentWidth", "CDCI", OMInt32, 0, &a), OM_ERR_NONE);
  ASSERT_EQ(omfsRegisterDynamicProp(s, 2, "HorizontalSubsampling", "CDCI", OMUInt32, 0, &b), OM_ERR_NONE);
  ASSERT_EQ(omfsRegisterDynamicProp(s, 2, "ComponentWidth", "CDCI", OMInt32, 0, &again), OM_ERR_NONE);
  ASSERT_EQ(omfsRegisterDynamicProp(s, 2, "StoredHeight", "DIDD", OMInt32, 0, &stat), OM_ERR_NONE);
  EXPECT_EQ(a, 247);
  EXPECT_EQ(b, 248);
  EXPECT_EQ(again, a);
  EXPECT_EQ(stat, OMDIDDStoredHeight);
  EXPECT_EQ(omfmInit(s), OM_ERR_NONE);

  omfHdl_t f = nullptr;
  // A missing path, a directory and /dev/null are all refused with the same status.
  EXPECT_EQ(omfsOpenFile("/nonexistent/x.omf", s, &f), OM_ERR_FILE_OPEN);
  EXPECT_EQ(omfsOpenFile(tempDir().c_str(), s, &f), OM_ERR_FILE_OPEN);  // a directory
  EXPECT_EQ(omfsOpenFile("/dev/null", s, &f), OM_ERR_FILE_OPEN);
  // A FIFO without a writer is refused at once.  Should the open block, a
  // writer is attached so the run ends with a failure rather than a hang.
  const fs::path fifo = tempDir() / "fifo.omf";
  // Removes any FIFO left by an earlier run, because mkfifo fails on an existing path.
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs on another thread so that a blocking open can be noticed; f is written through the
  // captured reference.
  auto opening = std::async(std::launch::async, [&] { return omfsOpenFile(fifo.c_str(), s, &f); });
  if (opening.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "omfsOpenFile blocked on a FIFO";
    // With a reader waiting, a non-blocking write open succeeds and lets the blocked open return.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    opening.wait();
    if (writer >= 0) ::close(writer);
  }
  EXPECT_EQ(opening.get(), OM_ERR_FILE_OPEN);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(omfsEndSession(s), OM_ERR_NONE);
  // After the session ends, its handle is stale: ending it again, omfmInit and omfsOpenFile all
  // report OM_ERR_BAD_SESSION.
  EXPECT_EQ(omfsEndSession(s), OM_ERR_BAD_SESSION);
  EXPECT_EQ(omfmInit(s), OM_ERR_BAD_SESSION);
  EXPECT_EQ(omfsOpenFile("x", s, &f), OM_ERR_BAD_SESSION);
  // Walks every numeric status from OM_ERR_NONE up to OM_ERR_BAD_ITERATOR.
  for (omfErr_t e = OM_ERR_NONE; e <= OM_ERR_BAD_ITERATOR; ++e) EXPECT_NE(omfsGetErrorString(e), nullptr);
  EXPECT_STRNE(omfsGetErrorString(OM_ERR_NOT_OMF), omfsGetErrorString(OM_ERR_BAD_TOC));
}

// Stale handles and foreign objects get statuses, not crashes.
TEST(ToolkitSession, StaleAndForeignHandles) {
  tw::VideoWrapOptions wrap;
  wrap.codec = "DV/C";
  wrap.data = tw::DataSource::zeros(144000);
  fs::path p = tempDir() / "handles.omf";
  // Two handles on this one file in one session let objects and iterators be crossed between
  // files.
  tw::writeVideoOmf(p, wrap);
  omfSessionHdl_t s = nullptr;
  ASSERT_EQ(omfsBeginSession(nullptr, &s), OM_ERR_NONE);
  omfHdl_t f1 = nullptr, f2 = nullptr;
  ASSERT_EQ(omfsOpenFile(p.c_str(), s, &f1), OM_ERR_NONE);
  ASSERT_EQ(omfsOpenFile(p.c_str(), s, &f2), OM_ERR_NONE);
  omfObject_t h1 = nullptr, h2 = nullptr;
  ASSERT_EQ(omfsGetHeadObject(f1, &h1), OM_ERR_NONE);
  ASSERT_EQ(omfsGetHeadObject(f2, &h2), OM_ERR_NONE);
  omfInt32 v;
  // The head object of f2 is rejected through f1, because objects belong to the handle that
  // produced them.
  EXPECT_EQ(omfsReadInt32(f1, h2, OMDIDDStoredWidth, &v), OM_ERR_BAD_OBJECT);
  // 9999 is an unknown id, StoredWidth is absent from the head, and the class id does not read as
  // an Int32, giving three distinct statuses.
  EXPECT_EQ(omfsReadInt32(f1, h1, 9999, &v), OM_ERR_BAD_PROP_ID);
  EXPECT_EQ(omfsReadInt32(f1, h1, OMDIDDStoredWidth, &v), OM_ERR_PROP_NOT_PRESENT);
  EXPECT_EQ(omfsReadInt32(f1, h1, OMOOBJObjClass, &v), OM_ERR_BAD_TYPE);
  omfIterHdl_t it = nullptr;
  ASSERT_EQ(omfiIteratorAlloc(f1, &it), OM_ERR_NONE);
  // Disposing through the wrong file is refused, so the iterator stays alive until f1 closes.
  EXPECT_EQ(omfiIteratorDispose(f2, it), OM_ERR_BAD_ITERATOR);
  ASSERT_EQ(omfsCloseFile(f1), OM_ERR_NONE);
  omfObject_t o = nullptr;
  EXPECT_EQ(omfiGetNextObject(it, &o), OM_ERR_BAD_ITERATOR);  // died with its file
  // A closed handle stays detectable: a second close and later reads report OM_ERR_BAD_FHDL.
  EXPECT_EQ(omfsCloseFile(f1), OM_ERR_BAD_FHDL);
  EXPECT_EQ(omfsGetHeadObject(f1, &o), OM_ERR_BAD_FHDL);
  EXPECT_EQ(omfsEndSession(s), OM_ERR_NONE);
  EXPECT_EQ(omfsGetHeadObject(f2, &o), OM_ERR_BAD_FHDL);  // ended with its session
}

}  // namespace
