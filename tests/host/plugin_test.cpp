// The built plug-in, loaded with dlopen through the minimal host exactly as a
// frameserver would load it, on the reference-writer fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/mini_host.h"
#include "support/frame_bytes.h"

namespace {

using frameserver::AVSValue;
using frameserver::FrameOptions;
using frameserver::errorText;
using frameserver::MiniHost;
using frameserver::PClip;
using frameserver::PLANAR_U;
using frameserver::PLANAR_V;
using frameserver::PVideoFrame;
using frameserver::VideoInfo;
using omfsrc::test::visibleBytes;

// When the plug-in was not built, its path is empty and SetUp skips every test.
const std::string kPlugin = OMFSRC_PLUGIN_PATH;
const std::string kFixtures = std::string(OMFSRC_FIXTURES_DIR) + "/omf/";

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kPlugin.empty()) GTEST_SKIP() << "plug-in not built (reader libraries missing)";
  }
  // Each call builds a fresh host and loads the plug-in into it, so hosts with different frame
  // options can be compared.
  std::unique_ptr<MiniHost> loaded(FrameOptions options = {}) {
    auto host = std::make_unique<MiniHost>(options);
    host->loadPlugin(kPlugin);
    return host;
  }
  static std::string errorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const AvisynthError& e) {
      return errorText(e);
    }
    return "(no error)";
  }
};

// nm lists the library's defined dynamic symbols. Exactly one, AvisynthPluginInit2, may be
// exported, and the OMFInput signature must list its eight arguments in order.
TEST_F(PluginTest, ExportsOnlyTheEntryAndRegistersOMFInput) {
  std::unique_ptr<FILE, int (*)(FILE*)> nm(
      popen(("nm -D --defined-only '" + kPlugin + "'").c_str(), "r"), pclose);
  ASSERT_TRUE(nm);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, nm.get())) {
    std::string s(line);
    // The name is the last word on the line. A line with no space has npos + 1 = 0, which keeps
    // the whole line.
    s = s.substr(s.find_last_of(' ') + 1);
    // Strips the line ending that fgets leaves in place.
    s.erase(s.find_last_not_of("\r\n") + 1);
    symbols.push_back(s);
  }
  EXPECT_EQ(symbols, std::vector<std::string>{"AvisynthPluginInit2"});

  auto host = loaded();
  EXPECT_TRUE(host->hasFunction("OMFInput"));
  EXPECT_EQ(host->signatureOf("OMFInput"), "[file]s[order]i[levels]i[info]i[media]i[audio]i[composition]i[track]i");
}

// The DV file and the missing path must both fail with a single line that starts with
// "omfsOpenFile error: ", with no frame line and no newline. rfind(..., 0) == 0 is a prefix test.
TEST_F(PluginTest, FilesThatAreNotOmfFailWithTheToolkitStatus) {
  auto host = loaded();
  const std::string notOmf = std::string(OMFSRC_FIXTURES_DIR) + "/media/dv25_pal_720x576.dif";
  for (const std::string& file : {notOmf, std::string("/nonexistent/x.omf")}) {
    SCOPED_TRACE(file);
    const std::string text = errorOf([&] { host->invoke("OMFInput", {file.c_str()}); });
    EXPECT_EQ(text.rfind("omfsOpenFile error: ", 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
  EXPECT_EQ(errorOf([&] { host->invoke("OMFInput", {}); }), "OMFInput: no file given");
}

// A table of expected results: file name, size, frame count, frame rate as numerator/denominator,
// and host pixel type.
struct Fixture {
  const char* file;
  int width, height, frames;
  unsigned fpsNum, fpsDen;
  int pixelType;
};

// Values from the fixtures' README: clip height is the display height, doubled
// for two-field layouts.
const Fixture kFixturesTable[] = {
    {"omf2_aunc_ntsc_full.omf", 720, 486, 2, 2997, 100, VideoInfo::CS_YUY2},
    {"omf1_aunc_ntsc_full.omf", 720, 486, 1, 2997, 100, VideoInfo::CS_YUY2},
    {"omf2_aunc_pal_fields.omf", 720, 576, 2, 25, 1, VideoInfo::CS_YUY2},
    {"omf2_jfif_pal_fields.omf", 720, 576, 6, 25, 1, VideoInfo::CS_YUY2},
    {"omf2_jfif_ntsc_fields.omf", 720, 486, 6, 2997, 100, VideoInfo::CS_YUY2},
    {"omf1_jfif_pal_fields.omf", 720, 576, 6, 25, 1, VideoInfo::CS_YUY2},
    {"omf2_audio_then_jfif.omf", 720, 576, 6, 25, 1, VideoInfo::CS_YUY2},
    {"omf2_dv_pal.omf", 720, 576, 5, 25, 1, VideoInfo::CS_YUY2},
    {"omf1_dv_pal.omf", 720, 576, 3, 25, 1, VideoInfo::CS_YUY2},
    {"omf2_dv_ntsc.omf", 720, 480, 5, 2997, 100, VideoInfo::CS_YUY2},
    {"omf2_mpg2_imx_pal.omf", 720, 576, 3, 25, 1, VideoInfo::CS_YV12},
    {"omf2_mpg2_longgop_pal.omf", 720, 576, 25, 25, 1, VideoInfo::CS_YV12},
    {"omf2_two_cdci_mobs_bad_index.omf", 720, 576, 2, 25, 1, VideoInfo::CS_YUY2},
    {"omf2_rgba_full.omf", 96, 64, 3, 25, 1, VideoInfo::CS_BGR24},
    {"omf2_cdci444_full.omf", 96, 64, 3, 25, 1, VideoInfo::CS_YUY2},
    {"omf2_cdci444_10bit.omf", 96, 64, 3, 25, 1, VideoInfo::CS_YUY2},
    {"omf2_many_media.omf", 96, 64, 3, 25, 1, VideoInfo::CS_BGR24},
};

// A failed open is recorded and skipped, so the remaining fixtures still run. Each fixture must
// serve its first and last frame and refuse the frame one past the end.
TEST_F(PluginTest, FixturesOpenWithTheirFormatAndServeFirstAndLastFrames) {
  auto host = loaded();
  for (const auto& f : kFixturesTable) {
    SCOPED_TRACE(f.file);
    PClip clip;
    try {
      clip = host->invoke("OMFInput", {(kFixtures + f.file).c_str()}).AsClip();
    } catch (const AvisynthError& e) {
      ADD_FAILURE() << "open failed: " << errorText(e);
      continue;
    }
    const VideoInfo& vi = clip->GetVideoInfo();
    EXPECT_EQ(vi.width, f.width);
    EXPECT_EQ(vi.height, f.height);
    EXPECT_EQ(vi.num_frames, f.frames);
    EXPECT_EQ(vi.fps_numerator, f.fpsNum);
    EXPECT_EQ(vi.fps_denominator, f.fpsDen);
    EXPECT_EQ(vi.pixel_type, f.pixelType);
    // For a one-frame fixture both entries are frame 0.
    for (int n : {0, f.frames - 1}) {
      const std::string text = errorOf([&] { host->getFrame(clip, n); });
      EXPECT_EQ(text, "(no error)") << "frame " << n;
    }
    const std::string past = errorOf([&] { host->getFrame(clip, f.frames); });
    const std::string n = std::to_string(f.frames);
    EXPECT_EQ(past, "Cannot Read Frame: " + n + "\nRequested frame " + n +
                        " is greater than Framecount " + n);
  }
}

// The many-media file: by default the RGBA media the walk picks is served,
// the same as media=1; media=2 is the 4:2:2 media; sound and absent media
// are refused with the index and the reason.
TEST_F(PluginTest, MediaArgumentSelectsCatalogueMedia) {
  auto host = loaded();
  const std::string file = kFixtures + "omf2_many_media.omf";
  PClip byDefault = host->invoke("OMFInput", {file.c_str()}).AsClip();
  PClip first = host->invoke("OMFInput", {file.c_str()}, {{"media", 1}}).AsClip();
  PClip second = host->invoke("OMFInput", {file.c_str()}, {{"media", 2}}).AsClip();
  for (const PClip& clip : {byDefault, first}) {
    const VideoInfo& vi = clip->GetVideoInfo();
    EXPECT_EQ(vi.width, 96);
    EXPECT_EQ(vi.height, 64);
    EXPECT_EQ(vi.num_frames, 3);
    EXPECT_EQ(vi.pixel_type, VideoInfo::CS_BGR24);
  }
  const VideoInfo& vi = second->GetVideoInfo();
  EXPECT_EQ(vi.width, 128);
  EXPECT_EQ(vi.height, 96);
  EXPECT_EQ(vi.pixel_type, VideoInfo::CS_YUY2);
  for (int n = 0; n < 3; ++n)
    EXPECT_EQ(visibleBytes(host->getFrame(byDefault, n), false), visibleBytes(host->getFrame(first, n), false));
  EXPECT_EQ(errorOf([&] { host->invoke("OMFInput", {file.c_str()}, {{"media", 4}}); }),
            "OMFInput: media 4 is sound media (WAVE), not picture media");
  EXPECT_NE(errorOf([&] { host->invoke("OMFInput", {file.c_str()}, {{"media", 9}}); }).find("media 9 does not exist"),
            std::string::npos);
  const PClip jpeg = host->invoke("OMFInput", {file.c_str()}, {{"media", 3}}).AsClip();
  EXPECT_EQ(jpeg->GetVideoInfo().width, 160);
  EXPECT_EQ(jpeg->GetVideoInfo().height, 120);
}

// Reads a whole media file. A file that cannot be opened gives an empty vector, which the size
// assertion catches for the RGB file.
std::vector<uint8_t> readMedia(const std::string& name) {
  std::ifstream in(std::string(OMFSRC_FIXTURES_DIR) + "/media/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// RGB media arrive bottom-up in B, G, R order; 4:4:4 media as YUY2 with each
// even pixel's chroma taken from its neighbours by [1 2 1] / 4 and 10-bit
// samples rounded to 8 bits.  Expected frames from the source media's bytes.
TEST_F(PluginTest, RawMediaArriveInTheHostsTypes) {
  auto host = loaded();
  constexpr int kW = 96, kH = 64;
  const std::vector<uint8_t> rgb = readMedia("rgb24_96x64_3frames.rgb");
  const std::vector<uint8_t> ycc8 = readMedia("ycbcr444_96x64_8bit_3frames.raw");
  const std::vector<uint8_t> ycc10 = readMedia("ycbcr444_96x64_10bit_be32_3frames.raw");
  ASSERT_EQ(rgb.size(), 3u * kW * kH * 3);

  // Sample c (0 Y, 1 Cb, 2 Cr) of pixel (x, y) of frame n, and its bits.
  struct Ycc {
    const std::vector<uint8_t>& bytes;
    bool tenBit;
    // Pixel p is (n * kH + y) * kW + x. 8-bit data has 3 bytes per pixel. 10-bit data has one
    // big-endian 32-bit word per pixel, with the sample shifted by 22 - 10c: Y by 22, Cb by 12 and
    // Cr by 2.
    int at(int n, int x, int y, int c) const {
      const size_t p = (size_t(n) * kH + y) * kW + x;
      if (!tenBit) return bytes[p * 3 + c];
      const uint8_t* u = &bytes[p * 4];
      const uint32_t unit = uint32_t{u[0]} << 24 | uint32_t{u[1]} << 16 | uint32_t{u[2]} << 8 | u[3];
      return int(unit >> (22 - 10 * c)) & 0x3FF;
    }
  };
  // Each pixel pair becomes Y0 Cb Y1 Cr. Luma drops shift bits. Chroma is left + 2 * centre +
  // right with the left neighbour clamped at x = 0, divided by 4 (shift + 2 bits) with rounding. x
  // + 1 always exists because kW is even.
  auto yuy2 = [&](const Ycc& s, int n) {
    const int shift = s.tenBit ? 2 : 0;
    // Adds half before shifting and caps at 255. For example, 10-bit Y 1023 gives (1023 + 2) >> 2
    // = 256, which becomes 255, and a 10-bit chroma sum of 4092 gives (4092 + 8) >> 4 = 256, which
    // becomes 255.
    auto round = [](int v, int by) { return std::min(by > 0 ? (v + (1 << (by - 1))) >> by : v, 255); };
    std::vector<uint8_t> out;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; x += 2) {
        auto chroma = [&](int c) {
          const int left = s.at(n, std::max(x - 1, 0), y, c), right = s.at(n, x + 1, y, c);
          return round(left + 2 * s.at(n, x, y, c) + right, shift + 2);
        };
        out.push_back(uint8_t(round(s.at(n, x, y, 0), shift)));
        out.push_back(uint8_t(chroma(1)));
        out.push_back(uint8_t(round(s.at(n, x + 1, y, 0), shift)));
        out.push_back(uint8_t(chroma(2)));
      }
    return out;
  };
  // Rows are emitted from the last to the first, and each pixel's R, G, B is reversed to B, G, R.
  auto bgrBottomUp = [&](int n) {
    std::vector<uint8_t> out;
    for (int y = kH - 1; y >= 0; --y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* p = &rgb[((size_t(n) * kH + y) * kW + x) * 3];
        out.insert(out.end(), {p[2], p[1], p[0]});
      }
    return out;
  };
  const Ycc eight{ycc8, false}, ten{ycc10, true};
  struct Case {
    const char* file;
    std::function<std::vector<uint8_t>(int)> expected;
  } cases[] = {
      {"omf2_rgba_full.omf", bgrBottomUp},
      // Its only picture media is that file's, named by a locator: served by default.
      {"omf2_external_media.omf", bgrBottomUp},
      {"omf2_cdci444_full.omf", [&](int n) { return yuy2(eight, n); }},
      {"omf2_cdci444_10bit.omf", [&](int n) { return yuy2(ten, n); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    PClip clip = host->invoke("OMFInput", {(kFixtures + c.file).c_str()}).AsClip();
    // Frames are read in the order 2, 0, 1 so that non-sequential access is also exercised.
    for (int n : {2, 0, 1}) EXPECT_EQ(visibleBytes(host->getFrame(clip, n), false), c.expected(n)) << "frame " << n;
  }
}

TEST_F(PluginTest, FileWithoutPictureMediaFailsToOpen) {
  auto host = loaded();
  const std::string text =
      errorOf([&] { host->invoke("OMFInput", {(kFixtures + "omf2_no_picture_media.omf").c_str()}); });
  EXPECT_NE(text, "(no error)");
  EXPECT_NE(text, "");
}

// Each file is opened in a packed host and a padded host, both with and without levels. The
// visible bytes must match, and the padding must keep 0x5A from its first byte to the last byte of
// the pitch.
TEST_F(PluginTest, PictureDoesNotDependOnTheHostPitchOrTheLevelsOrder) {
  // One file per picture path; frames compared between a packed host and one
  // whose rows are padded.
  for (const char* file : {"omf2_aunc_pal_fields.omf", "omf2_jfif_ntsc_fields.omf",
                           "omf2_dv_pal.omf", "omf2_mpg2_imx_pal.omf", "omf2_rgba_full.omf",
                           "omf2_cdci444_10bit.omf"}) {
    SCOPED_TRACE(file);
    auto packed = loaded({1, 0, 0});
    auto padded = loaded({16, 24, 0x5A});
    for (int levels : {0, 1}) {
      PClip a = packed->invoke("OMFInput", {(kFixtures + file).c_str(), AVSValue(), levels}).AsClip();
      PClip b = padded->invoke("OMFInput", {(kFixtures + file).c_str(), AVSValue(), levels}).AsClip();
      const bool planar = a->GetVideoInfo().IsPlanar();
      for (int n : {1, 0}) {
        PVideoFrame fa = packed->getFrame(a, n);
        PVideoFrame fb = padded->getFrame(b, n);
        ASSERT_EQ(visibleBytes(fa, planar), visibleBytes(fb, planar)) << "frame " << n;
        // The padding of the padded frame is still the host's fill.
        ASSERT_GT(fb->GetPitch(), fb->GetRowSize());
        EXPECT_EQ(fb->GetReadPtr()[fb->GetRowSize()], 0x5A);
        EXPECT_EQ(fb->GetReadPtr()[fb->GetPitch() - 1], 0x5A);
      }
    }
  }
}

// Luma examples: y = 16 gives 0, y = 125 gives 126.9 + 0.5, which becomes 127, and y = 235 gives
// 255. Chroma example: c = 16 gives (-28560 + 109) / 219, which truncates toward zero to -129,
// plus 128 gives -1, clamped to 0.
TEST_F(PluginTest, LevelsExpandTheFixturesVideoRange) {
  // Every fixture stores black 16 and white 235.  With levels on each luma
  // byte y becomes round(255 * clamp((y - 16) / 219)) and each chroma byte c
  // becomes 128 + trunc(((c - 128) * 255 + 109) / 219), clamped.
  auto luma = [](int y) {
    const double x = std::min(std::max((y - 16) / 219.0, 0.0), 1.0);
    return static_cast<int>(255 * x + 0.5);
  };
  auto chroma = [](int c) { return std::min(std::max(((c - 128) * 255 + 109) / 219 + 128, 0), 255); };
  auto host = loaded();
  const std::string file = kFixtures + "omf2_aunc_pal_fields.omf";
  PClip plain = host->invoke("OMFInput", {file.c_str()}).AsClip();
  PClip levels = host->invoke("OMFInput", {file.c_str()}, {{"levels", 1}}).AsClip();
  PVideoFrame a = host->getFrame(plain, 1), b = host->getFrame(levels, 1);
  const int bytes = a->GetRowSize() * a->GetHeight();
  // A packed frame lets the linear index cover only visible bytes, with YUY2 luma at the even
  // indices.
  ASSERT_EQ(a->GetPitch(), a->GetRowSize());
  for (int i = 0; i < bytes; ++i) {
    const int in = a->GetReadPtr()[i];
    ASSERT_EQ(b->GetReadPtr()[i], i % 2 == 0 ? luma(in) : chroma(in)) << "byte " << i << " in " << in;
  }
}

// Reads a whole file as bytes, or gives an empty string when it cannot be opened.
std::string slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// audio=N fills the clip's audio fields from the sound media's stream and
// GetAudio serves its samples, with silence past the end; a file without
// picture media becomes an audio-only clip.
TEST_F(PluginTest, AudioServesTheSoundMediaAlongsideOrWithoutPictures) {
  // Each case names the audio index, the expected PCM file, the rate, the channels, the sample
  // type, and whether the clip also has pictures.
  const std::string media = std::string(OMFSRC_FIXTURES_DIR) + "/media/";
  struct Case {
    const char* file;
    int audio;
    const char* pcm;
    int rate, channels, sampleType;
    bool picture;
  } cases[] = {
      {"omf2_audio_then_jfif.omf", 1, "tone_48k_s16le_mono.pcm", 48000, 1, VideoInfo::SAMPLE_INT16, true},
      {"omf2_audio_wave_aifc.omf", 1, "tone_1k500_48k_s16le_stereo_0s2.pcm", 48000, 2, VideoInfo::SAMPLE_INT16, false},
      {"omf2_audio_wave_aifc.omf", 3, "tone_440_44k1_s24le_mono_0s2.pcm", 44100, 1, VideoInfo::SAMPLE_INT24, false},
      // A raw WAVE file beside the OMF file, next to external RGBA pictures.
      {"omf2_external_media.omf", 2, "tone_1k_48k_s16le_mono_0s2.pcm", 48000, 1, VideoInfo::SAMPLE_INT16, true},
  };
  auto host = loaded();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " audio=" + std::to_string(c.audio));
    PClip clip = host->invoke("OMFInput", {(kFixtures + c.file).c_str()}, {{"audio", c.audio}}).AsClip();
    const VideoInfo& vi = clip->GetVideoInfo();
    EXPECT_EQ(vi.HasVideo(), c.picture);
    ASSERT_TRUE(vi.HasAudio());
    EXPECT_EQ(vi.audio_samples_per_second, c.rate);
    EXPECT_EQ(vi.nchannels, c.channels);
    EXPECT_EQ(vi.sample_type, c.sampleType);
    const std::string pcm = slurpFile(media + c.pcm);
    // Bytes per sample frame across all channels. The clip's sample count times this must equal
    // the PCM file size.
    const size_t frame = static_cast<size_t>(vi.BytesPerAudioSample());
    ASSERT_EQ(static_cast<size_t>(vi.num_audio_samples) * frame, pcm.size());
    // The last 100 sample frames and 50 past the end.
    std::string got((100 + 50) * frame, '\x55');
    // Starting 100 sample frames before the end and asking for 150 gives 100 real frames followed
    // by 50 frames past the end.
    clip->GetAudio(got.data(), vi.num_audio_samples - 100, 150, host.get());
    EXPECT_TRUE(got.substr(0, 100 * frame) == pcm.substr(pcm.size() - 100 * frame));
    EXPECT_EQ(got.substr(100 * frame), std::string(50 * frame, '\0'));
    if (c.picture) {
      EXPECT_NO_THROW(host->getFrame(clip, 0));
    } else {
      // An audio-only clip refuses frame requests with a message containing "no picture".
      EXPECT_NE(errorOf([&] { host->getFrame(clip, 0); }).find("no picture"), std::string::npos);
    }
  }
  // Sound is asked for by its own index; picture media are refused.
  EXPECT_EQ(errorOf([&] { host->invoke("OMFInput", {(kFixtures + "omf2_many_media.omf").c_str()}, {{"audio", 2}}); }),
            "OMFInput: media 2 is picture media (AUNC 4:2:2), not sound media");
}

// composition=N: the conformed picture as YUY2 with the stereo mix as float
// audio.  Frame 0 of "Video Edit" is the fixture's source picture 0 (stored
// Cb Y0 Cr Y1); the mix is its two tracks' expected mixdowns at centre pan.
// A composition without a picture track is audio only.
TEST_F(PluginTest, CompositionServesItsPictureAndItsMix) {
  const std::string dir = std::string(OMFSRC_FIXTURES_DIR) + "/compositions/";
  auto host = loaded();
  PClip clip = host->invoke("OMFInput", {(dir + "omf2_comp_video.omf").c_str()}, {{"composition", 1}}).AsClip();
  const VideoInfo& vi = clip->GetVideoInfo();
  EXPECT_EQ(vi.width, 96);
  EXPECT_EQ(vi.height, 72);
  EXPECT_EQ(vi.num_frames, 12);
  EXPECT_EQ(vi.fps_numerator, 25u);
  EXPECT_EQ(vi.fps_denominator, 1u);
  EXPECT_EQ(vi.pixel_type, VideoInfo::CS_YUY2);
  const std::string raw = slurpFile(dir + "colour_frames_96x72_uyvy_10f.raw");
  ASSERT_GE(raw.size(), 96u * 72 * 2);
  std::vector<uint8_t> first(96 * 72 * 2);
  // The raw source is stored Cb Y0 Cr Y1, so swapping each byte pair gives Y0 Cb Y1 Cr.
  for (size_t i = 0; i < first.size(); i += 2) {
    first[i] = static_cast<uint8_t>(raw[i + 1]);
    first[i + 1] = static_cast<uint8_t>(raw[i]);
  }
  EXPECT_EQ(visibleBytes(host->getFrame(clip, 0), false), first);

  ASSERT_EQ(vi.sample_type, VideoInfo::SAMPLE_FLOAT);
  ASSERT_EQ(vi.nchannels, 2);
  const std::string a1 = slurpFile(dir + "omf2_comp_video.A1.f32"), a2 = slurpFile(dir + "omf2_comp_video.A2.f32");
  ASSERT_EQ(static_cast<size_t>(vi.num_audio_samples) * 4, a1.size());
  ASSERT_EQ(a1.size(), a2.size());
  // Asks for 10 sample frames past the end. The 7.0 filler shows that the trailing silence was
  // written: the last 20 floats are those 10 frames times 2 channels.
  std::vector<float> mix(2 * static_cast<size_t>(vi.num_audio_samples + 10), 7.0f);
  clip->GetAudio(mix.data(), 0, vi.num_audio_samples + 10, host.get());
  // The centre-pan gain is cos(pi/4) ≈ 0.7071. Both channels carry the sum of the two tracks times
  // this gain.
  const double centre = std::cos(M_PI / 4);
  for (size_t i = 0; i < static_cast<size_t>(vi.num_audio_samples); ++i) {
    float x, y;
    std::memcpy(&x, &a1[4 * i], 4);
    std::memcpy(&y, &a2[4 * i], 4);
    ASSERT_NEAR(mix[2 * i], (x + y) * centre, 1e-6) << "sample " << i;
    ASSERT_NEAR(mix[2 * i + 1], (x + y) * centre, 1e-6) << "sample " << i;
  }
  EXPECT_EQ(std::vector<float>(mix.end() - 20, mix.end()), std::vector<float>(20, 0.0f));  // past the end: silence

  PClip sound = host->invoke("OMFInput", {(dir + "omf2_comp_audio.omf").c_str()}, {{"composition", 1}}).AsClip();
  EXPECT_FALSE(sound->GetVideoInfo().HasVideo());
  EXPECT_TRUE(sound->GetVideoInfo().HasAudio());

  const std::string file = dir + "omf2_comp_video.omf";
  const struct {
    std::vector<std::pair<const char*, int>> args;
    const char* error;
  } refusals[] = {
      {{{"composition", 9}}, "OMFInput: no composition 9 (the file has 1)"},
      {{{"composition", 1}, {"track", 9}}, "OMFInput: composition 1 has no picture track 9"},
      {{{"composition", 1}, {"media", 1}},
       "OMFInput: composition= serves a composition; media= and audio= name a media instead"},
      {{{"composition", 1}, {"levels", 1}}, "OMFInput: levels= and info= are for a media, not a composition"},
      {{{"track", 1}}, "OMFInput: track= is for a composition (composition=N)"},
  };
  // Turns each refusal's pairs into named arguments. Every combination must fail with its exact
  // text.
  for (const auto& r : refusals) {
    MiniHost::NamedArgs named;
    for (const auto& [key, value] : r.args) named.emplace_back(key, AVSValue(value));
    EXPECT_EQ(errorOf([&] { host->invoke("OMFInput", {file.c_str()}, named); }), r.error);
  }
}

}  // namespace
