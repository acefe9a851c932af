// The VapourSynth functions against a stand-in core that records what they
// ask of it: the planes a packed picture becomes (plane order, padded
// strides), frame properties, errors, and frames requested from several
// threads at once (run under ThreadSanitizer by CI).  The real host is the
// judge of the interface itself (tests/hosts).
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vs/omf_source.h"

namespace {

using vs::VSAPI;

// ---------------------------------------------------------------- the stand-in

struct FakeMap {
  // Each key holds a list of values of one type. The setters below replace that list with a single
  // value, so tests read index 0.
  std::map<std::string, std::vector<int64_t>> ints;
  std::map<std::string, std::vector<double>> floats;
  std::map<std::string, std::vector<std::string>> data;
  std::string error;
  // Looks the key up in ints, then floats, then data, and returns the size of the first list
  // found. An absent key gives -1, which mapNumElements hands straight back to the plugin.
  int count(const std::string& k) const {
    if (ints.count(k)) return static_cast<int>(ints.at(k).size());
    if (floats.count(k)) return static_cast<int>(floats.at(k).size());
    if (data.count(k)) return static_cast<int>(data.at(k).size());
    return -1;
  }
};

// For video, a frame is three padded planes with their strides and a copy of the format. For
// audio, width holds the sample count and there is one unpadded plane per channel. props backs
// getFramePropertiesRW.
struct FakeFrame {
  vs::VSVideoFormat format{};
  int width = 0, height = 0;
  ptrdiff_t stride[3] = {};
  std::vector<uint8_t> planes[3];
  FakeMap props;
};

// Receives the message passed to setFilterError, so request() can return it beside a null frame.
struct FakeContext {
  std::string error;
};

// Records what createVideoFilter or createAudioFilter was given, and the tests call getFrame and
// free through it as the host would. The video callback fills the first five fields by aggregate
// assignment, in declaration order, which leaves ai zeroed.
struct FakeFilter {
  vs::VSVideoInfo vi{};
  vs::VSFilterGetFrame getFrame = nullptr;
  vs::VSFilterFree free = nullptr;
  int mode = -1;
  void* data = nullptr;
  vs::VSAudioInfo ai{};
};

// This is global because the API callbacks are captureless lambdas converted to function pointers
// and have nowhere else to store it. Each open resets it, so only one filter is under test at a
// time.
FakeFilter lastFilter;
// Counts frames made by newVideoFrame or newAudioFrame and not yet freed. request() removes a
// frame from the count when it hands it to the test, so a final count of zero means the filter
// freed every frame it kept for itself.
std::atomic<int> framesAlive{0};

// The opaque host handles are really pointers to the fakes. Casting away const lets one helper
// serve both the const and the mutable handle types.
FakeMap* asMap(const vs::VSMap* m) { return reinterpret_cast<FakeMap*>(const_cast<vs::VSMap*>(m)); }
FakeFrame* asFrame(const vs::VSFrame* f) { return reinterpret_cast<FakeFrame*>(const_cast<vs::VSFrame*>(f)); }

// Fills only the VSAPI entries the tests drive the plugin through. Every other entry stays null
// from value-initialisation.
VSAPI makeApi() {
  VSAPI api{};
  api.createVideoFilter = [](vs::VSMap* out, const char*, const vs::VSVideoInfo* vi, vs::VSFilterGetFrame gf,
                             vs::VSFilterFree fr, int mode, const vs::VSFilterDependency*, int, void* data,
                             vs::VSCore*) {
    lastFilter = {*vi, gf, fr, mode, data};
    // A placeholder entry under "clip" marks the output map as holding the new filter.
    asMap(out)->ints["clip"].push_back(1);
  };
  api.createAudioFilter = [](vs::VSMap* out, const char*, const vs::VSAudioInfo* ai, vs::VSFilterGetFrame gf,
                             vs::VSFilterFree fr, int mode, const vs::VSFilterDependency*, int, void* data,
                             vs::VSCore*) {
    // Reset first so that vi from an earlier video filter does not linger beside ai.
    lastFilter = {};
    lastFilter.ai = *ai;
    lastFilter.getFrame = gf;
    lastFilter.free = fr;
    lastFilter.mode = mode;
    lastFilter.data = data;
    asMap(out)->ints["clip"].push_back(1);
  };
  // Audio frames: one plane per channel (up to three), numSamples samples.
  api.newAudioFrame = [](const vs::VSAudioFormat* format, int samples, const vs::VSFrame*, vs::VSCore*) {
    auto* f = new FakeFrame;
    f->width = samples;
    for (int c = 0; c < std::min(format->numChannels, 3); ++c)
      f->planes[c].assign(static_cast<size_t>(samples) * format->bytesPerSample, 0xEE);
    ++framesAlive;
    return reinterpret_cast<vs::VSFrame*>(f);
  };
  api.newVideoFrame = [](const vs::VSVideoFormat* format, int w, int h, const vs::VSFrame*, vs::VSCore*) {
    auto* f = new FakeFrame;
    f->format = *format;
    f->width = w;
    f->height = h;
    for (int p = 0; p < 3; ++p) {
      // Planes 1 and 2 shrink by the subsampling shift. A 4x2 picture with subSamplingW 1 and
      // subSamplingH 0 gets chroma planes of 2x2.
      const int pw = p == 0 ? w : w >> format->subSamplingW;
      const int ph = p == 0 ? h : h >> format->subSamplingH;
      // Wider than the row, as the host's are: writes must follow the stride.
      f->stride[p] = (pw * format->bytesPerSample + 32 + 31) / 32 * 32;
      f->planes[p].assign(static_cast<size_t>(f->stride[p]) * ph, 0xEE);
    }
    ++framesAlive;
    return reinterpret_cast<vs::VSFrame*>(f);
  };
  // Null is accepted and leaves the count alone, and deleting null does nothing.
  api.freeFrame = [](const vs::VSFrame* f) {
    if (f) --framesAlive;
    delete asFrame(f);
  };
  // Properties live in the frame's own FakeMap, so whatever the filter sets is read back as
  // f.frame->props.
  api.getFramePropertiesRW = [](vs::VSFrame* f) { return reinterpret_cast<vs::VSMap*>(&asFrame(f)->props); };
  api.getStride = [](const vs::VSFrame* f, int p) { return asFrame(f)->stride[p]; };
  api.getWritePtr = [](vs::VSFrame* f, int p) { return asFrame(f)->planes[p].data(); };
  // The frame context here is always the FakeContext that request() passes in.
  api.setFilterError = [](const char* msg, vs::VSFrameContext* ctx) {
    reinterpret_cast<FakeContext*>(ctx)->error = msg;
  };
  api.mapSetError = [](vs::VSMap* m, const char* msg) { asMap(m)->error = msg; };
  api.mapNumElements = [](const vs::VSMap* m, const char* k) { return asMap(m)->count(k); };
  // An absent key reports error 1 and returns 0. An index past the end of the list throws from
  // at() instead of reporting an error.
  api.mapGetInt = [](const vs::VSMap* m, const char* k, int i, int* error) -> int64_t {
    auto& ints = asMap(m)->ints;
    *error = ints.count(k) ? 0 : 1;
    return *error ? 0 : ints[k].at(static_cast<size_t>(i));
  };
  // The last argument, the append mode in the VapourSynth API, is ignored, and the list is always
  // replaced.
  api.mapSetInt = [](vs::VSMap* m, const char* k, int64_t v, int) {
    asMap(m)->ints[k] = {v};
    return 0;
  };
  api.mapSetFloat = [](vs::VSMap* m, const char* k, double v, int) {
    asMap(m)->floats[k] = {v};
    return 0;
  };
  // The pointer returned points into the stored string and stays valid until that entry is set
  // again.
  api.mapGetData = [](const vs::VSMap* m, const char* k, int i, int* error) -> const char* {
    auto& data = asMap(m)->data;
    *error = data.count(k) ? 0 : 1;
    return *error ? nullptr : data[k].at(static_cast<size_t>(i)).c_str();
  };
  api.mapGetDataSize = [](const vs::VSMap* m, const char* k, int i, int* error) {
    auto& data = asMap(m)->data;
    *error = data.count(k) ? 0 : 1;
    return *error ? 0 : static_cast<int>(data[k].at(static_cast<size_t>(i)).size());
  };
  // Copies exactly size bytes, so d need not be NUL-terminated. The type and append arguments are
  // ignored.
  api.mapSetData = [](vs::VSMap* m, const char* k, const char* d, int size, int, int) {
    asMap(m)->data[k] = {std::string(d, static_cast<size_t>(size))};
    return 0;
  };
  // Only numThreads is written, and every other field of info keeps whatever the caller had there.
  api.getCoreInfo = [](vs::VSCore*, vs::VSCoreInfo* info) { info->numThreads = 4; };
  return api;
}

// Built once during static initialisation. Every call into the plugin receives this one table.
const VSAPI kApi = makeApi();

// The registered functions, by name.
std::map<std::string, vs::VSPublicFunction> functions() {
  // Filled on the first call by letting the plugin register itself through a VSPLUGINAPI whose
  // only entry records name to function. Later calls return a copy of the same map.
  static std::map<std::string, vs::VSPublicFunction> registered;
  if (registered.empty()) {
    vs::VSPLUGINAPI plugin{};
    plugin.registerFunction = [](const char* name, const char*, const char*, vs::VSPublicFunction fn, void*,
                                 vs::VSPlugin*) {
      registered[name] = fn;
      return 1;
    };
    omfsrc::vsplugin::registerFunctions(&plugin, nullptr);
  }
  return registered;
}

// The fixtures directory comes from a macro defined by the build.
const std::string kFixtures = std::string(OMFSRC_FIXTURES_DIR) + "/omf/";

// Calls omf.Source; the filter lands in lastFilter.  Empty on success, else
// the error set in `out`.
std::string openSource(FakeMap in) {
  FakeMap out;
  // Cleared before the call so that a refused open leaves data null, which the refusal test relies
  // on.
  lastFilter = {};
  functions()["Source"](reinterpret_cast<vs::VSMap*>(&in), reinterpret_cast<vs::VSMap*>(&out), nullptr,
                        nullptr, &kApi);
  return out.error;
}

// Builds the input map for a call, with the path as the single "file" data entry.
FakeMap args(const std::string& file) {
  FakeMap in;
  in.data["file"] = {file};
  return in;
}

// The unique_ptr deletes the FakeFrame directly rather than through freeFrame. That is why
// request() takes the frame out of framesAlive itself.
struct Frame {
  std::unique_ptr<FakeFrame> frame;
  std::string error;
};

Frame request(int n) {
  // The result of one arInitial call is taken as the answer. Null with a message in ctx counts as
  // a refusal.
  FakeContext ctx;
  void* frameData = nullptr;
  const vs::VSFrame* f = lastFilter.getFrame(n, vs::arInitial, lastFilter.data, &frameData,
                                            reinterpret_cast<vs::VSFrameContext*>(&ctx), nullptr, &kApi);
  if (f) --framesAlive;  // handed to the test
  return {std::unique_ptr<FakeFrame>(asFrame(f)), ctx.error};
}

void closeSource() {
  // Calls the filter's free callback with its instance data, then clears lastFilter so that no
  // later request can reach freed data.
  if (lastFilter.free) lastFilter.free(lastFilter.data, nullptr, &kApi);
  lastFilter = {};
}

// The visible samples of a frame, plane after plane.
std::vector<uint8_t> visible(const FakeFrame& f) {
  // Copies only pw bytes from the start of each row and skips the padding, so frames compare equal
  // exactly when their pictures do. A 4x2 YUY2 frame yields 8 luma bytes, then 4 U bytes and 4 V
  // bytes, 16 in all.
  std::vector<uint8_t> out;
  for (int p = 0; p < 3; ++p) {
    const int pw = (p == 0 ? f.width : f.width >> f.format.subSamplingW) * f.format.bytesPerSample;
    const int ph = p == 0 ? f.height : f.height >> f.format.subSamplingH;
    for (int r = 0; r < ph; ++r)
      out.insert(out.end(), f.planes[p].begin() + r * f.stride[p], f.planes[p].begin() + r * f.stride[p] + pw);
  }
  return out;
}

// ---------------------------------------------------------------- tests

TEST(VsPlanes, PackedPicturesLandInTheHostsPlanesInItsOrder) {
  // A 4x2 picture of each packed layout, and the planes the host must get
  // (Y/R first, then U/G, then V/B), row by row.
  struct Case {
    omfsrc::PixelType type;
    std::vector<uint8_t> packed;
    std::vector<std::vector<uint8_t>> planes;
  };
  // YUY2 is stored as Y U Y V for each pixel pair: bytes 1, 100, 2, 200 give luma 1 and 2, U 100
  // and V 200. RGB24 is stored as R G B for each pixel.
  const Case cases[] = {
      {omfsrc::PixelType::YUY2,
       {1, 100, 2, 200, 3, 101, 4, 201, 5, 102, 6, 202, 7, 103, 8, 203},
       {{1, 2, 3, 4, 5, 6, 7, 8}, {100, 101, 102, 103}, {200, 201, 202, 203}}},
      // Y, then V, then U: the host's U plane comes from the second stored one.
      {omfsrc::PixelType::YV12, {1, 2, 3, 4, 5, 6, 7, 8, 200, 201, 100, 101}, {{1, 2, 3, 4, 5, 6, 7, 8}, {100, 101}, {200, 201}}},
      {omfsrc::PixelType::RGB24,
       {10, 20, 30, 11, 21, 31, 12, 22, 32, 13, 23, 33, 14, 24, 34, 15, 25, 35, 16, 26, 36, 17, 27, 37},
       {{10, 11, 12, 13, 14, 15, 16, 17}, {20, 21, 22, 23, 24, 25, 26, 27}, {30, 31, 32, 33, 34, 35, 36, 37}}},
      // Bottom row first, B G R: the host's first row is the stored last.
      {omfsrc::PixelType::BGR24,
       {34, 24, 14, 35, 25, 15, 36, 26, 16, 37, 27, 17, 30, 20, 10, 31, 21, 11, 32, 22, 12, 33, 23, 13},
       {{10, 11, 12, 13, 14, 15, 16, 17}, {20, 21, 22, 23, 24, 25, 26, 27}, {30, 31, 32, 33, 34, 35, 36, 37}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(omfsrc::pixelTypeName(c.type));
    omfsrc::PictureFormat picture;
    picture.width = 4;
    picture.height = 2;
    picture.pixelType = c.type;
    vs::VSVideoFormat format{};
    std::string why;
    // Converts the picture description into the host format; on refusal, why holds the reason.
    ASSERT_TRUE(omfsrc::vsplugin::nativeFormat(picture, format, why)) << why;
    // The expected packed sizes are 16 bytes for YUY2, 12 for YV12 and 24 for both RGB layouts.
    ASSERT_EQ(omfsrc::vsplugin::packedPictureSize(picture), c.packed.size());
    // This frame has padded strides, so writeNativePlanes passes only if it places each row at the
    // host's getStride offset.
    vs::VSFrame* frame = kApi.newVideoFrame(&format, 4, 2, nullptr, nullptr);
    omfsrc::vsplugin::writeNativePlanes(picture, c.packed.data(), c.packed.size(), frame, &kApi);
    std::vector<uint8_t> want;
    for (const auto& p : c.planes) want.insert(want.end(), p.begin(), p.end());
    EXPECT_EQ(visible(*asFrame(frame)), want);
    kApi.freeFrame(frame);
  }
  // With width 5, the pixels cannot all form YUY2 pairs. The refusal must name the size in WxH
  // form.
  omfsrc::PictureFormat odd;
  odd.width = 5;
  odd.height = 2;
  odd.pixelType = omfsrc::PixelType::YUY2;
  vs::VSVideoFormat format{};
  std::string why;
  EXPECT_FALSE(omfsrc::vsplugin::nativeFormat(odd, format, why));
  EXPECT_NE(why.find("5x2"), std::string::npos) << why;
}

// The durations are the inverse of the rate, and frame 3 starts at 3*1001/30000 = 0.1001 seconds.
TEST(VsSource, ClipFormatAndFramePropertiesFollowTheFile) {
  // Values from the fixtures' README: 2997/100 is served as 30000/1001, the
  // stored JFIF fields (bottom first) as bottom-field-first frames of 486 rows.
  ASSERT_EQ(openSource(args(kFixtures + "omf2_jfif_ntsc_fields.omf")), "");
  EXPECT_EQ(lastFilter.vi.width, 720);
  EXPECT_EQ(lastFilter.vi.height, 486);
  EXPECT_EQ(lastFilter.vi.numFrames, 6);
  EXPECT_EQ(lastFilter.vi.fpsNum, 30000);
  EXPECT_EQ(lastFilter.vi.fpsDen, 1001);
  EXPECT_EQ(lastFilter.vi.format.colorFamily, vs::cfYUV);
  EXPECT_EQ(lastFilter.vi.format.subSamplingW, 1);
  EXPECT_EQ(lastFilter.vi.format.subSamplingH, 0);
  EXPECT_EQ(lastFilter.mode, vs::fmParallel);
  Frame f = request(3);
  ASSERT_TRUE(f.frame) << f.error;
  // An absent property fails the test through the exception from at(0).
  auto prop = [&](const char* k) { return f.frame->props.ints[k].at(0); };
  EXPECT_EQ(prop("_DurationNum"), 1001);
  EXPECT_EQ(prop("_DurationDen"), 30000);
  EXPECT_EQ(prop("_FieldBased"), 1);
  EXPECT_EQ(prop("_ColorRange"), 1);  // levels 16/235
  EXPECT_EQ(prop("_Matrix"), 6);
  EXPECT_DOUBLE_EQ(f.frame->props.floats["_AbsoluteTime"].at(0), 3 * 1001.0 / 30000);
  // A frame past the end is an error naming the file, not a crash.
  Frame past = request(6);
  EXPECT_FALSE(past.frame);
  // rfind with position 0 tests whether the error starts with the prefix, leaving the rest of the
  // message free.
  EXPECT_EQ(past.error.rfind("omf.Source: " + kFixtures + "omf2_jfif_ntsc_fields.omf: frame 6", 0), 0u)
      << past.error;
  closeSource();
  // Zero means the filter freed every frame it created and kept, once its free callback ran.
  EXPECT_EQ(framesAlive.load(), 0);
}

TEST(VsSource, RefusalsNameTheFileAndTheReason) {
  struct Case {
    FakeMap in;
    std::string error;
  };
  // Takes a copy of the map and sets one int argument on it.
  auto with = [](FakeMap m, const char* key, int64_t v) {
    m.ints[key] = {v};
    return m;
  };
  const std::string many = kFixtures + "omf2_many_media.omf";
  const Case cases[] = {
      {args("/nonexistent/clip.omf"), "omf.Source: /nonexistent/clip.omf: no such file"},
      {with(args(many), "composition", int64_t{0}),
       "omf.Source: " + many + ": composition 0 does not exist (compositions are numbered from 1)"},
      {with(args(many), "composition", int64_t{1}), "omf.Source: " + many + ": the file holds no composition"},
      {with(args(many), "order", int64_t{3}), "omf.Source: " + many + ": order must be -1 (automatic), 0 or 1"},
      {with(args(kFixtures + "omf2_cdci444_10bit.omf"), "levels", int64_t{1}),
       "omf.Source: " + kFixtures + "omf2_cdci444_10bit.omf: levels=1 is not available for 10-bit media"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openSource(c.in), c.error);
    // openSource clears lastFilter first, so a non-null data here would mean a filter was created
    // despite the error.
    EXPECT_EQ(lastFilter.data, nullptr);  // nothing created, nothing leaked (ASan)
  }
}

TEST(VsThreads, ParallelRequestsGiveTheFramesOneThreadGives) {
  // One file per codec path: DV and JFIF decode on several readers at once,
  // long-GOP MPEG-2 on one, whose requests wait their turn.
  for (const char* file : {"omf2_dv_pal.omf", "omf2_jfif_pal_fields.omf", "omf2_mpg2_longgop_pal.omf"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(openSource(args(kFixtures + file)), "");
    const int frames = lastFilter.vi.numFrames;
    std::vector<std::vector<uint8_t>> want;
    // The single-thread reference, taken before any concurrent requests.
    for (int n = 0; n < frames; ++n) {
      Frame f = request(n);
      ASSERT_TRUE(f.frame) << f.error;
      want.push_back(visible(*f.frame));
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < frames; ++i) {
          // Odd threads walk backwards from the last frame, and even threads step by 7 from their
          // own offset. With 10 frames, thread 0 asks for 0, 7, 4, 1 and so on, while thread 2
          // asks for 2, 9, 6, 3. Requests for the same frame therefore overlap and arrive out of
          // order, and every frame is covered whenever frames and 7 share no factor.
          const int n = t % 2 ? frames - 1 - i : (i * 7 + t) % frames;
          Frame f = request(n);
          // Mismatches are counted in an atomic and checked once after join, rather than asserted
          // inside the threads.
          if (!f.frame || visible(*f.frame) != want[static_cast<size_t>(n)]) ++mismatches;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    closeSource();
  }
}

// A composition's picture and sound: the planes land at the host's strides
// (frame 0 is source picture 0 of the fixture, stored Cb Y0 Cr Y1), a track
// alone is the fixture's expected mixdown, and four threads asking at once
// get what one thread gets.
TEST(VsThreads, ACompositionsFramesAndSamplesFromSeveralThreads) {
  const std::string dir = std::string(OMFSRC_FIXTURES_DIR) + "/compositions/";
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto open = [&](const char* function, int64_t track) {
    FakeMap in = args(dir + "omf2_comp_video.omf"), out;
    // Compositions are numbered from 1, and track chooses which of the composition's tracks the
    // function serves.
    in.ints["composition"] = {1};
    in.ints["track"] = {track};
    lastFilter = {};
    functions()[function](reinterpret_cast<vs::VSMap*>(&in), reinterpret_cast<vs::VSMap*>(&out), nullptr,
                          nullptr, &kApi);
    return out.error;
  };
  // Every frame (picture) or audio frame (sound) of the open filter, from
  // one thread, then checks four threads against it.
  auto everyFrame = [](int frames, auto&& content) {
    std::vector<std::vector<uint8_t>> want;
    for (int n = 0; n < frames; ++n) {
      Frame f = request(n);
      EXPECT_TRUE(f.frame) << f.error;
      // A missing frame stores an empty vector so that want keeps one entry per frame number.
      want.push_back(f.frame ? content(*f.frame) : std::vector<uint8_t>{});
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < frames; ++i) {
          const int n = t % 2 ? frames - 1 - i : (i * 7 + t) % frames;
          Frame f = request(n);
          if (!f.frame || content(*f.frame) != want[static_cast<size_t>(n)]) ++mismatches;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    return want;
  };

  ASSERT_EQ(open("Source", 0), "");
  EXPECT_EQ(lastFilter.vi.width, 96);
  EXPECT_EQ(lastFilter.vi.numFrames, 12);
  const auto pictures = everyFrame(lastFilter.vi.numFrames, [](const FakeFrame& f) { return visible(f); });
  closeSource();
  // The fixture's source pictures in UYVY order; only the first 96x72 picture is compared.
  const std::vector<uint8_t> raw = read(dir + "colour_frames_96x72_uyvy_10f.raw");
  ASSERT_GE(raw.size(), 96u * 72 * 2);
  std::vector<uint8_t> first;
  // UYVY stores Cb Y0 Cr Y1. Odd bytes are luma, bytes at 0 mod 4 are Cb and bytes at 2 mod 4 are
  // Cr, concatenated in the same plane order that visible() returns.
  for (size_t i = 1; i < 96 * 72 * 2; i += 2) first.push_back(raw[i]);  // Y
  for (size_t i = 0; i < 96 * 72 * 2; i += 4) first.push_back(raw[i]);  // Cb
  for (size_t i = 2; i < 96 * 72 * 2; i += 4) first.push_back(raw[i]);  // Cr
  EXPECT_EQ(pictures.at(0), first);

  ASSERT_EQ(open("AudioSource", 2), "");  // TrackID 2: "A1"
  ASSERT_EQ(lastFilter.ai.format.numChannels, 1);
  ASSERT_EQ(lastFilter.ai.format.sampleType, vs::stFloat);
  // Rounds up so that a partial last frame is counted: one sample beyond a whole number of frames
  // needs one more frame.
  const int frames = static_cast<int>((lastFilter.ai.numSamples + vs::kAudioFrameSamples - 1) / vs::kAudioFrameSamples);
  // Each audio plane is sized by that frame's sample count, so joining the blocks gives exactly
  // the expected byte count.
  const auto blocks = everyFrame(frames, [](const FakeFrame& f) { return f.planes[0]; });
  closeSource();
  std::vector<uint8_t> samples;
  for (const auto& b : blocks) samples.insert(samples.end(), b.begin(), b.end());
  const std::vector<uint8_t> expected = read(dir + "omf2_comp_video.A1.f32");
  ASSERT_EQ(samples.size(), expected.size());
  // Four bytes per float sample. memcpy reads each value without alignment or aliasing trouble,
  // and the comparison allows a tolerance of 1e-6.
  for (size_t i = 0; i + 4 <= samples.size(); i += 4) {
    float got, want;
    std::memcpy(&got, &samples[i], 4);
    std::memcpy(&want, &expected[i], 4);
    ASSERT_NEAR(got, want, 1e-6) << "sample " << i / 4;
  }
  EXPECT_EQ(framesAlive.load(), 0);
}

TEST(VsMedia, ListsTheFilesMedia) {
  FakeMap in = args(kFixtures + "omf2_many_media.omf"), out;
  functions()["Media"](reinterpret_cast<vs::VSMap*>(&in), reinterpret_cast<vs::VSMap*>(&out), nullptr, nullptr,
                       &kApi);
  ASSERT_EQ(out.error, "");
  // The list arrives as one JSON string under "media", and only two fragments of it are checked.
  const std::string json = out.data["media"].at(0);
  EXPECT_NE(json.find("\"index\": 1"), std::string::npos);
  EXPECT_NE(json.find("\"kind\": \"sound\""), std::string::npos);
  FakeMap missing = args("/nonexistent/clip.omf"), failed;
  functions()["Media"](reinterpret_cast<vs::VSMap*>(&missing), reinterpret_cast<vs::VSMap*>(&failed), nullptr,
                       nullptr, &kApi);
  // The prefix names Media, not Source, so each function reports under its own name.
  EXPECT_EQ(failed.error, "omf.Media: /nonexistent/clip.omf: no such file");
}

}  // namespace
