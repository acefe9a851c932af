// exportMedia in-process: copied DV frames and PCM sound tracks (through the
// SoundTrack interface, from a generated track) come back from the written
// file byte for byte, cut to the frame range; every failure, wherever it
// happens, leaves the output's folder as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "export/media_exporter.h"
#include "media/served_clip.h"
#include "support/fixture_path.h"
#include "support/scratch_dir.h"
#include "support/omf_writer.h"

namespace omfsrc::exporting {
namespace {

namespace fs = std::filesystem;

// Size in bytes of one PAL DV frame; the fixture holds exactly five of them.
constexpr size_t kDvPalFrame = 144000;

std::vector<uint8_t> readFile(const fs::path& path) {
  // A file that cannot be opened yields an empty vector rather than an error, so a missing fixture
  // fails the size check that follows.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path dvPalMedia() { return fs::path(OMFSRC_FIXTURES_DIR) / "media/dv25_pal_720x576.dif"; }

// Sample frame i of channel c, byte b: a pattern in which every byte differs
// from its neighbours, so a shifted or reordered copy shows.
uint8_t soundByte(int64_t i, uint32_t c, int b) { return uint8_t(i * 7 + c * 13 + b * 3 + (i >> 8)); }

// Samples are computed from soundByte rather than stored, and a failAt of 0 or more makes reads
// fail once they would reach past that sample frame.
class GeneratedTrack final : public SoundTrack {
 public:
  GeneratedTrack(uint32_t rate, uint32_t channels, SoundSampleFormat format, int64_t frames,
                 int64_t failAt = -1)
      : rate_(rate), channels_(channels), format_(format), frames_(frames), failAt_(failAt) {}
  uint32_t sampleRate() const override { return rate_; }
  uint32_t channels() const override { return channels_; }
  SoundSampleFormat sampleFormat() const override { return format_; }
  int64_t sampleFrames() const override { return frames_; }
  std::string title() const override { return "tone"; }
  bool readSamples(int64_t first, uint32_t count, std::vector<uint8_t>& out,
                   std::string& why) override {
    // A read fails if its end passes failAt: with failAt 4000, reading 1920 frames from 3840 ends
    // at 5760 and fails, while one from 1920 ends at 3840 and succeeds.
    if (failAt_ >= 0 && first + count > failAt_) {
      why = "the generated track ends early";
      return false;
    }
    out.clear();
    // The bytes are interleaved by sample frame, then channel, then byte of the sample, so a read
    // yields count * channels * soundSampleBytes bytes.
    for (int64_t i = first; i < first + count; ++i)
      for (uint32_t c = 0; c < channels_; ++c)
        for (int b = 0; b < soundSampleBytes(format_); ++b) out.push_back(soundByte(i, c, b));
    return true;
  }
  // expected goes through readSamples, so it returns an empty vector if the range passes failAt.
  std::vector<uint8_t> expected(int64_t first, int64_t end) {
    std::vector<uint8_t> bytes;
    std::string why;
    readSamples(first, static_cast<uint32_t>(end - first), bytes, why);
    return bytes;
  }

 private:
  uint32_t rate_, channels_;
  SoundSampleFormat format_;
  int64_t frames_, failAt_;
};

// Each stream's packets, concatenated in file order, with its parameters.
struct ReadBack {
  struct Stream {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int sampleRate = 0, channels = 0;
    std::vector<uint8_t> bytes;
    int packets = 0;
  };
  std::vector<Stream> streams;
  std::string title;
};

ReadBack readBack(const fs::path& path) {
  ReadBack r;
  AVFormatContext* format = nullptr;
  // If the file cannot be opened the result has no streams, which the callers' stream-count
  // assertions catch.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return r;
  avformat_find_stream_info(format, nullptr);
  if (const AVDictionaryEntry* t = av_dict_get(format->metadata, "title", nullptr, 0)) r.title = t->value;
  r.streams.resize(format->nb_streams);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    r.streams[i].codec = par->codec_id;
    r.streams[i].sampleRate = par->sample_rate;
    // The channel count comes from the stream's channel layout.
    r.streams[i].channels = par->ch_layout.nb_channels;
  }
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    // Each packet is appended to the stream it names, so each stream's bytes are its packets in
    // file order.
    ReadBack::Stream& s = r.streams[static_cast<size_t>(packet->stream_index)];
    s.bytes.insert(s.bytes.end(), packet->data, packet->data + packet->size);
    ++s.packets;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return r;
}

class MediaExporter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a folder named after itself, emptied first so that files from an earlier run
    // do not show up in folder().
    dir_ = test::scratchDir("export_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A request for the served media of `file` as the tool makes it.
  static ExportRequest requestFor(ServedClip& clip, const fs::path& out, Container container) {
    ExportRequest request;
    request.outputPath = out;
    request.container = container;
    request.descriptor = clip.selection().media.descriptor;
    request.codecKind = clip.selection().media.codecKind;
    // The descriptor and codec kind are taken from the clip's selected media, so the request
    // describes what the clip serves; the frame range keeps the ExportRequest defaults.
    request.video = describeVideo(request.descriptor, request.codecKind, -1);
    request.title = "the clip";
    return request;
  }
  std::vector<fs::path> folder() const {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }

  fs::path dir_;
};

TEST_F(MediaExporter, CopiedFramesAndSoundTracksComeBackByteForByteForTheRange) {
  const std::vector<uint8_t> dv = readFile(dvPalMedia());
  // Frames 1 to 3 are expected, so the video bytes must equal the fixture from offset 144000 up to
  // 4 * 144000.
  ASSERT_EQ(dv.size(), 5 * kDvPalFrame);
  for (Container container : {Container::Matroska, Container::QuickTime}) {
    SCOPED_TRACE(containerName(container));
    ServedClip clip;
    std::string why;
    ASSERT_EQ(clip.serve(test::omfFixture("omf2_dv_pal.omf"), {}, why), ServeResult::Served) << why;
    const fs::path out = dir_ / (container == Container::Matroska ? "clip.mkv" : "clip.mov");
    ExportRequest request = requestFor(clip, out, container);
    request.firstFrame = 1;
    request.lastFrame = 3;
    // 48 kHz stereo 16-bit (1920 sample frames a PAL frame) and 44.1 kHz mono
    // 24-bit (1764), each long enough for the whole clip.
    GeneratedTrack stereo(48000, 2, SoundSampleFormat::S16LE, 5 * 1920);
    GeneratedTrack mono(44100, 1, SoundSampleFormat::S24LE, 5 * 1764);
    ExportSummary summary;
    ASSERT_TRUE(exportMedia(*clip.servedSource(), request, {&stereo, &mono}, {}, summary, why)) << why;
    EXPECT_TRUE(summary.copied);
    EXPECT_EQ(summary.frames, 3);

    const ReadBack r = readBack(out);
    // The video stream comes first, followed by the sound tracks in the order they were passed.
    ASSERT_EQ(r.streams.size(), 3u);
    EXPECT_EQ(r.title, "the clip");
    EXPECT_EQ(r.streams[0].codec, AV_CODEC_ID_DVVIDEO);
    EXPECT_EQ(r.streams[0].packets, 3);
    EXPECT_TRUE(r.streams[0].bytes == std::vector<uint8_t>(dv.begin() + kDvPalFrame, dv.begin() + 4 * kDvPalFrame));
    EXPECT_EQ(r.streams[1].codec, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(r.streams[1].sampleRate, 48000);
    EXPECT_EQ(r.streams[1].channels, 2);
    // Frames 1 to 3 span sample frames 1920 up to 7680 of the stereo track.
    EXPECT_TRUE(r.streams[1].bytes == stereo.expected(1920, 4 * 1920));
    EXPECT_EQ(r.streams[2].codec, AV_CODEC_ID_PCM_S24LE);
    EXPECT_EQ(r.streams[2].sampleRate, 44100);
    EXPECT_TRUE(r.streams[2].bytes == mono.expected(1764, 4 * 1764));
    // The output is written under a temporary name and then renamed, so none may remain.
    for (const fs::path& name : folder())  // no temporary file left beside it
      EXPECT_NE(name.extension(), ".part") << name;
  }
}

TEST_F(MediaExporter, SoundShorterThanTheClipEndsWhereTheMediaEnds) {
  ServedClip clip;
  std::string why;
  ASSERT_EQ(clip.serve(test::omfFixture("omf2_dv_pal.omf"), {}, why), ServeResult::Served) << why;
  const fs::path out = dir_ / "short.mkv";
  // 3000 sample frames is just over one and a half PAL frames at 48 kHz.
  GeneratedTrack track(48000, 1, SoundSampleFormat::S16BE, 3000);
  ExportSummary summary;
  ASSERT_TRUE(exportMedia(*clip.servedSource(), requestFor(clip, out, Container::Matroska), {&track},
                          {}, summary, why)) << why;
  const ReadBack r = readBack(out);
  ASSERT_EQ(r.streams.size(), 2u);
  EXPECT_EQ(r.streams[1].codec, AV_CODEC_ID_PCM_S16BE);
  // The whole track, 6000 bytes of mono 16-bit samples, must come through with nothing added to
  // pad it to the clip length.
  EXPECT_TRUE(r.streams[1].bytes == track.expected(0, 3000));
}

TEST_F(MediaExporter, AFailureAnywhereLeavesTheFolderAsItWas) {
  // DV media whose descriptor claims 5 frames while the media data holds 2
  // and a half: the third frame is cut short and cannot be copied.
  const fs::path shortOmf = dir_.parent_path() / (dir_.filename().string() + "_short.omf");
  testing::VideoWrapOptions o;
  o.codec = "DV/C";
  o.height = 576;
  // Only 2.5 frames, 360000 bytes, of the DV fixture are wrapped.
  o.data = testing::DataSource::file(dvPalMedia(), 0, 2 * kDvPalFrame + kDvPalFrame / 2);
  o.frames = 5;
  testing::writeVideoOmf(shortOmf, o);

  struct Case {
    const char* what;
    std::string omf;
    int64_t soundFailsAt;  // -1: the sound track never fails
    bool interrupt;
    const char* reason;
  } cases[] = {
      {"media data shorter than the descriptor says", shortOmf.string(), -1, false, "frame 2"},
      {"sound track fails halfway", test::omfFixture("omf2_dv_pal.omf"), 4000, false, "ends early"},
      {"interrupted", test::omfFixture("omf2_dv_pal.omf"), -1, true, "interrupted"},
  };
  for (const Case& c : cases) {
    for (Container container : {Container::Matroska, Container::QuickTime}) {
      SCOPED_TRACE(std::string(c.what) + ", " + containerName(container));
      ServedClip clip;
      std::string why;
      ASSERT_EQ(clip.serve(c.omf, {}, why), ServeResult::Served) << why;
      const fs::path out = dir_ / (container == Container::Matroska ? "out.mkv" : "out.mov");
      // With soundFailsAt 4000, reading fails once it passes 4000 sample frames, which lies
      // partway through the third video frame.
      GeneratedTrack track(48000, 1, SoundSampleFormat::S16LE, 5 * 1920, c.soundFailsAt);
      int calls = 0;
      // When interrupt is set, the first progress call returns true and the second returns false,
      // stopping the export after it has started writing.
      const ExportProgress progress = [&](int64_t, int64_t) { return !c.interrupt || ++calls < 2; };
      ExportSummary summary;
      EXPECT_FALSE(exportMedia(*clip.servedSource(), requestFor(clip, out, container), {&track},
                               progress, summary, why));
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      // Neither the output nor a temporary file may be left behind.
      EXPECT_TRUE(folder().empty());
    }
  }
  // The OMF lies outside the test folder, so TearDown does not remove it.
  fs::remove(shortOmf);
}

TEST_F(MediaExporter, RefusesBeforeAnyFileExists) {
  ServedClip clip;
  std::string why;
  ASSERT_EQ(clip.serve(test::omfFixture("omf2_mpg2_longgop_pal.omf"), {}, why), ServeResult::Served) << why;
  ExportRequest request = requestFor(clip, dir_ / "cut.mkv", Container::Matroska);
  request.firstFrame = 3;  // inside a GOP: a copy cannot start there
  ExportSummary summary;
  EXPECT_FALSE(exportMedia(*clip.servedSource(), request, {}, {}, summary, why));
  EXPECT_NE(why.find("long-GOP"), std::string::npos) << why;
  // The same request is reused with only firstFrame changed, so this refusal does not depend on
  // the first one.
  request.firstFrame = 30;  // beyond the media
  EXPECT_FALSE(exportMedia(*clip.servedSource(), request, {}, {}, summary, why));
  EXPECT_NE(why.find("outside the media"), std::string::npos) << why;
  // Both refusals come before any file is created.
  EXPECT_TRUE(folder().empty());
}

}  // namespace
}  // namespace omfsrc::exporting
