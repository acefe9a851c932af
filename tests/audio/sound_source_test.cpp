// Sound sources: every sample frame of the reference writer's sound media
// equals its source PCM; streams this project's writer embeds (WAVE and
// AIFF/AIFF-C, mono and stereo, 8/16/24-bit, both revisions) equal ffmpeg's
// decode of the very stream bytes; silence outside the media; broken or
// compressed streams are refused with a reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_source.h"
#include "media/media_file.h"
#include "support/omf_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using omfsrc::MediaFile;
using omfsrc::MediaSelection;
using omfsrc::Result;
using omfsrc::io::ByteSource;
using omfsrc::audio::SampleFormat;
using omfsrc::audio::SoundSource;

// Root of the fixtures; the tests read their OMF files from its omf folder and the expected PCM
// from its media folder.
const fs::path kFixtures = fs::path(OMFSRC_FIXTURES_DIR);

// A missing file yields an empty vector, so a comparison against it fails instead of crashing.
std::vector<uint8_t> slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every sample frame as the clip serves it.
std::vector<uint8_t> servedBytes(SoundSource& source) {
  // One sample frame takes channels × the served sample size; stereo S16, for example, is 2 × 2 =
  // 4 bytes.
  const auto& f = source.format();
  const size_t frameBytes = size_t(f.channels) * omfsrc::audio::sampleBytes(omfsrc::audio::servedFormat(f.sampleFormat));
  std::vector<uint8_t> out(size_t(f.frames) * frameBytes);
  EXPECT_TRUE(source.readServed(0, f.frames, out.data())) << source.error();
  return out;
}

// Members are destroyed in reverse order, so the source goes before the MediaFile it was opened
// from.
struct OpenedSound {
  MediaFile file;
  std::unique_ptr<SoundSource> source;
  std::string why;
};

// The result is never null; when any of the three stages fails, source stays empty and why holds
// that stage's message.
std::unique_ptr<OpenedSound> openSound(const fs::path& omf, int index) {
  auto o = std::make_unique<OpenedSound>();
  if (o->file.open(omf.string()) < 0) {
    o->why = o->file.error();
    return o;
  }
  Result<MediaSelection> selection = o->file.selectSound(index);
  if (!selection) {
    o->why = selection.error().message;
    return o;
  }
  Result<std::unique_ptr<SoundSource>> source = o->file.openSoundSource(*selection);
  if (source) o->source = std::move(*source);
  else o->why = source.error().message;
  return o;
}

class MemoryBytes final : public ByteSource {
 public:
  explicit MemoryBytes(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
  uint64_t size() const override { return bytes_.size(); }
  // The offset check comes before the subtraction so the unsigned size minus offset cannot wrap;
  // past the end, 0 bytes are returned.
  size_t read(uint64_t offset, void* dst, size_t n) override {
    if (offset >= bytes_.size()) return 0;
    n = std::min<size_t>(n, bytes_.size() - offset);
    std::memcpy(dst, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Passes a value-initialized descriptor, the aggregate that other tests fill in as rate, channels
// and Length.
std::unique_ptr<SoundSource> openBytes(std::vector<uint8_t> bytes, std::string& why) {
  return SoundSource::open(std::make_unique<MemoryBytes>(std::move(bytes)), {}, why);
}

TEST(SoundSource, ReferenceWriterMediaEqualTheirSourcePcm) {
  struct Case {
    const char* file;
    int media;
    const char* pcm;
    SampleFormat format;
    int rate, channels;
  } cases[] = {
      {"omf2_audio_wave_aifc.omf", 1, "tone_1k500_48k_s16le_stereo_0s2.pcm", SampleFormat::S16, 48000, 2},
      {"omf2_audio_wave_aifc.omf", 2, "tone_440_44k1_s16le_mono_0s2.pcm", SampleFormat::S16, 44100, 1},
      {"omf2_audio_wave_aifc.omf", 3, "tone_440_44k1_s24le_mono_0s2.pcm", SampleFormat::S24, 44100, 1},
      {"omf2_many_media.omf", 4, "tone_1k500_48k_s16le_stereo_0s2.pcm", SampleFormat::S16, 48000, 2},
      {"omf2_many_media.omf", 5, "tone_440_44k1_s16le_mono_0s2.pcm", SampleFormat::S16, 44100, 1},
      {"omf2_audio_then_jfif.omf", 1, "tone_48k_s16le_mono.pcm", SampleFormat::S16, 48000, 1},
      {"omf2_no_picture_media.omf", 1, "tone_48k_s16le_mono.pcm", SampleFormat::S16, 48000, 1},
      {"omf2_no_picture_media.omf", 2, "tone_48k_s16le_mono.pcm", SampleFormat::S16, 48000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " media " + std::to_string(c.media));
    // Media numbers here are 1-based; media 4 of the many-media file is its WAVE sound.
    auto o = openSound(kFixtures / "omf" / c.file, c.media);
    ASSERT_TRUE(o->source) << o->why;
    const auto& f = o->source->format();
    EXPECT_EQ(f.sampleFormat, c.format);
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.channels, c.channels);
    // An empty note means the descriptor and the stream agree.
    EXPECT_EQ(o->source->descriptorNote(), "");
    EXPECT_TRUE(servedBytes(*o->source) == slurp(kFixtures / "media" / c.pcm));
  }
}

// The raw external WAVE file behind omf2_external_media.omf, through the
// file byte source that external media will use.
TEST(SoundSource, RawFileThroughTheFileByteSource) {
  std::string why;
  auto file = omfsrc::io::RegularFile::open((kFixtures / "omf" / "omf2_external_media_tone.wav").string(), &why);
  ASSERT_TRUE(file) << why;
  // The external media's descriptor says Length 0: the header's count is served.
  auto source = SoundSource::open(std::make_unique<omfsrc::io::FileBytes>(std::move(file)),
                                  {48000, 1, 0}, why);
  ASSERT_TRUE(source) << why;
  EXPECT_EQ(source->format().frames, 9600);
  EXPECT_EQ(source->descriptorNote(), "");
  EXPECT_TRUE(servedBytes(*source) == slurp(kFixtures / "media" / "tone_1k_48k_s16le_mono_0s2.pcm"));
}

class WriterMadeSound : public ::testing::Test {
 protected:
  // The suite shares one temporary directory, created before the first test and destroyed after
  // the last.
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<omfsrc::test::TempDir>("omfsrc_sound");
    dir_ = tmp_->path();
  }
  static void TearDownTestSuite() { tmp_.reset(); }
  // ffmpeg's stderr is discarded, and only an exit status of 0 counts as success.
  static bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }
  static inline std::unique_ptr<omfsrc::test::TempDir> tmp_;
  static inline fs::path dir_;
};

TEST_F(WriterMadeSound, SamplesEqualFfmpegsDecodeOfTheEmbeddedStream) {
  using omfsrc::testing::DataClass;
  using omfsrc::testing::OmfRevision;
  struct Case {
    const char* name;
    DataClass dataClass;
    const char* encode;  // ffmpeg output options making the stream
    const char* raw;     // ffmpeg's raw format equal to what is served
    int channels;
    SampleFormat format;
  } cases[] = {
      {"wave_u8_mono", DataClass::WAVE, "-c:a pcm_u8 -f wav", "u8", 1, SampleFormat::U8},
      {"wave_s16_stereo", DataClass::WAVE, "-c:a pcm_s16le -f wav", "s16le", 2, SampleFormat::S16},
      {"wave_s24_stereo", DataClass::WAVE, "-c:a pcm_s24le -f wav", "s24le", 2, SampleFormat::S24},
      // AIFF stores 8-bit samples signed; they are served unsigned, as ffmpeg decodes them.
      {"aiff_s8_stereo", DataClass::AIFC, "-c:a pcm_s8 -f aiff", "u8", 2, SampleFormat::S8},
      {"aifc_sowt_s16_stereo", DataClass::AIFC, "-c:a pcm_s16le -f aiff", "s16le", 2, SampleFormat::S16},
      {"aiff_s24_mono", DataClass::AIFC, "-c:a pcm_s24be -f aiff", "s24le", 1, SampleFormat::S24},
  };
  for (const Case& c : cases) {
    const fs::path stream = dir_ / (std::string(c.name) + ".snd");
    const fs::path reference = dir_ / (std::string(c.name) + ".raw");
    // The tone lasts 0.1 s at 22050 Hz, which is 2205 sample frames; in stereo, '|' gives each
    // channel its own expression, and the -0.3 offset keeps the two channels different.
    const std::string source = c.channels == 1 ? "aevalsrc=0.8*sin(440*2*PI*t):s=22050:d=0.1"
                                               : "aevalsrc=0.8*sin(440*2*PI*t)|0.5*sin(1000*2*PI*t)-0.3:s=22050:d=0.1";
    // Single quotes keep the filter's parentheses and pipes and the paths away from the shell.
    ASSERT_TRUE(run("ffmpeg -hide_banner -y -f lavfi -i '" + source + "' " + c.encode + " '" + stream.string() + "'"));
    ASSERT_TRUE(run("ffmpeg -hide_banner -y -i '" + stream.string() + "' -f " + c.raw + " '" + reference.string() + "'"));
    // Both revisions embed the same stream bytes, so they are compared against the same reference.
    for (OmfRevision revision : {OmfRevision::Rev1, OmfRevision::Rev2}) {
      SCOPED_TRACE(std::string(c.name) + (revision == OmfRevision::Rev1 ? " revision 1" : " revision 2"));
      omfsrc::testing::OmfFileSpec fileSpec;
      fileSpec.omf.revision = revision;
      omfsrc::testing::MediaSpec m;
      m.dataClass = c.dataClass;
      m.descriptor.SampleRate = omfsrc::testing::Rational{22050, 1};
      m.descriptor.Length = 0;  // the header's count is served
      m.data = omfsrc::testing::DataSource::file(stream);
      m.name = c.name;
      fileSpec.media.push_back(m);
      const fs::path omf = dir_ / (std::string(c.name) + ".omf");
      omfsrc::testing::writeOmf(omf, fileSpec);

      auto o = openSound(omf, 1);
      ASSERT_TRUE(o->source) << o->why;
      EXPECT_EQ(o->source->format().channels, c.channels);
      EXPECT_EQ(o->source->format().sampleRate, 22050);
      EXPECT_EQ(o->source->format().sampleFormat, c.format);
      const std::vector<uint8_t> expected = slurp(reference);
      // This guards against an ffmpeg run that produced nothing, which would leave no reference to
      // compare with.
      ASSERT_FALSE(expected.empty());
      EXPECT_TRUE(servedBytes(*o->source) == expected);
    }
  }
}

// Hand-made streams: little enough to state every byte.
void put16(std::vector<uint8_t>& b, uint16_t v, bool big) {
  // Big-endian writes the high byte first; 0x1234 becomes 12 34 big-endian and 34 12
  // little-endian.
  b.push_back(uint8_t(big ? v >> 8 : v));
  b.push_back(uint8_t(big ? v : v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v, bool big) {
  put16(b, uint16_t(big ? v >> 16 : v), big);
  put16(b, uint16_t(big ? v : v >> 16), big);
}
void putId(std::vector<uint8_t>& b, const char* id) {
  // Exactly four characters are copied, and no terminator.
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(id[i]));
}

struct WaveShape {
  uint16_t tag = 1, bits = 16, channels = 1;
  std::vector<uint8_t> samples;
  int64_t dataSizeDelta = 0;  // added to the data chunk's stated size
  bool fmt = true;
};
std::vector<uint8_t> makeWave(const WaveShape& s) {
  std::vector<uint8_t> b;
  putId(b, "RIFF");
  // The RIFF size counts "WAVE" (4), the fmt chunk (8 + 16) and the data header (8) plus the
  // samples; with 8 sample bytes that is 44, so the whole stream is 52 bytes.
  put32(b, uint32_t(4 + (s.fmt ? 24 : 0) + 8 + s.samples.size()), false);
  putId(b, "WAVE");
  if (s.fmt) {
    putId(b, "fmt ");
    put32(b, 16, false);
    put16(b, s.tag, false);
    put16(b, s.channels, false);
    put32(b, 8000, false);
    // The byte rate is 8000 × channels × bytes per sample, followed by the block alignment of one
    // sample frame.
    put32(b, 8000u * s.channels * s.bits / 8, false);
    put16(b, uint16_t(s.channels * s.bits / 8), false);
    put16(b, s.bits, false);
  }
  putId(b, "data");
  // dataSizeDelta lets the stated size overstate the data; with a delta of 6 and 8 bytes the chunk
  // claims 14, and it begins at byte 36, after 12 bytes of RIFF/WAVE and 24 of fmt.
  put32(b, uint32_t(int64_t(s.samples.size()) + s.dataSizeDelta), false);
  b.insert(b.end(), s.samples.begin(), s.samples.end());
  return b;
}

struct AifcShape {
  const char* compression = "NONE";
  uint16_t bits = 16;
  uint32_t commFrames = 0;  // 0: what the samples hold (mono)
  std::vector<uint8_t> samples;
};
std::vector<uint8_t> makeAifc(const AifcShape& s) {
  std::vector<uint8_t> b;
  putId(b, "FORM");
  // FORM counts "AIFC" (4), the COMM header and body (8 + 24), the SSND header (8), its offset and
  // block size (8), and the samples.
  put32(b, uint32_t(4 + 8 + 24 + 8 + 8 + s.samples.size()), true);
  putId(b, "AIFC");
  putId(b, "COMM");
  put32(b, 24, true);
  put16(b, 1, true);
  // With commFrames at 0, the count is derived for one channel; 8 bytes of 16-bit samples give 4
  // frames.
  put32(b, s.commFrames ? s.commFrames : uint32_t(s.samples.size() / (s.bits / 8)), true);
  put16(b, s.bits, true);
  // 8000 Hz as an 80-bit extended: exponent 16383 + 12, mantissa 8000 << 51.
  const uint8_t rate[10] = {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0};
  for (uint8_t r : rate) b.push_back(r);
  putId(b, s.compression);
  put16(b, 0, true);  // an empty compression name, padded to even
  putId(b, "SSND");
  put32(b, uint32_t(8 + s.samples.size()), true);
  put32(b, 0, true);
  put32(b, 0, true);
  b.insert(b.end(), s.samples.begin(), s.samples.end());
  return b;
}

TEST(SoundSource, BrokenOrCompressedStreamsAreRefusedWithTheReason) {
  const std::vector<uint8_t> pcm16 = {1, 0, 2, 0, 3, 0, 4, 0};
  // pcm16 holds four 16-bit samples, 1 through 4; cutting 3 bytes leaves 49 of the 52 the header
  // declares.
  std::vector<uint8_t> cut = makeWave({1, 16, 1, pcm16});
  cut.resize(cut.size() - 3);
  std::vector<uint8_t> notAStream(64, 0x41);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* why;
  } cases[] = {
      {"truncated WAVE", cut, "RIFF header says 52 bytes, the stream holds 49"},
      {"data chunk past the data", makeWave({1, 16, 1, pcm16, 6}), "data chunk at byte 36 says 14 bytes, 8 remain"},
      {"WAVE mu-law", makeWave({7, 8, 1, {1, 2, 3, 4}}), "WAVE format tag 0x0007 is not served"},
      {"WAVE ADPCM", makeWave({2, 4, 1, {1, 2, 3, 4}}), "WAVE format tag 0x0002 is not served"},
      {"WAVE without fmt", makeWave({1, 16, 1, pcm16, 0, false}), "the data chunk comes before the fmt chunk"},
      {"AIFC ulaw", makeAifc({"ulaw", 8, 0, {1, 2, 3, 4}}), "AIFF-C compression \"ulaw\" is not served"},
      {"AIFC fl32", makeAifc({"fl32", 32, 0, pcm16}), "AIFF-C compression \"fl32\" is not served"},
      {"COMM past SSND", makeAifc({"NONE", 16, 9, pcm16}), "the COMM chunk gives 9 sample frames (18 bytes), the SSND chunk holds 8"},
      {"not a stream", notAStream, "neither RIFF WAVE nor FORM AIFF/AIFC"},
      {"empty", {}, "too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(openBytes(c.bytes, why));
    // Only a substring is checked, so a message may carry more context around the reason.
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// Reads reaching outside the media give silence there (128 for unsigned
// 8-bit), whatever the host's start and count; signed 8-bit AIFF samples are
// served offset by 128.
TEST(SoundSource, SilenceOutsideTheMediaAndEightBitSignedServedUnsigned) {
  std::string why;
  auto s16 = openBytes(makeWave({1, 16, 1, {1, 0, 2, 0, 3, 0, 4, 0}}), why);
  ASSERT_TRUE(s16) << why;
  // The signed bytes 0, 127, -128 and -1 plus 128 are served as 0x80, 0xFF, 0x00 and 0x7F.
  auto s8 = openBytes(makeAifc({"NONE", 8, 0, {0x00, 0x7F, 0x80, 0xFF}}), why);
  ASSERT_TRUE(s8) << why;
  EXPECT_EQ(s8->format().sampleFormat, SampleFormat::S8);
  struct Case {
    SoundSource* source;
    int64_t start, count;
    std::vector<uint8_t> served;
  } cases[] = {
      {s16.get(), 2, 4, {3, 0, 4, 0, 0, 0, 0, 0}},          // across the end
      {s16.get(), -2, 3, {0, 0, 0, 0, 1, 0}},               // across the start
      {s16.get(), 100, 2, {0, 0, 0, 0}},                    // wholly past the end
      {s16.get(), INT64_MAX - 1, 2, {0, 0, 0, 0}},          // at the end of a host's range
      {s8.get(), 0, 4, {0x80, 0xFF, 0x00, 0x7F}},           // signed + 128
      {s8.get(), 3, 3, {0x7F, 0x80, 0x80}},                  // unsigned silence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " count " + std::to_string(c.count));
    // Prefilling with 0xEE exposes any byte the read leaves unwritten.
    std::vector<uint8_t> got(c.served.size(), 0xEE);
    EXPECT_TRUE(c.source->readServed(c.start, c.count, got.data())) << c.source->error();
    EXPECT_EQ(got, c.served);
  }
}

TEST(SoundSource, DescriptorDisagreementIsNotedAndTheHeaderServed) {
  std::string why;
  // The header gives 8000 Hz and 2 frames (4 bytes of mono 16-bit), while the descriptor claims
  // 44100 Hz and 7 frames; the header's values are served, and the note reports both
  // disagreements.
  auto source = SoundSource::open(std::make_unique<MemoryBytes>(makeWave({1, 16, 1, {1, 0, 2, 0}})),
                                  {44100, 1, 7}, why);
  ASSERT_TRUE(source) << why;
  EXPECT_EQ(source->format().frames, 2);
  EXPECT_EQ(source->format().sampleRate, 8000);
  EXPECT_EQ(source->descriptorNote(),
            "the descriptor's Length is 7, the stream holds 2 sample frames; the descriptor's "
            "SampleRate is 44100/1, the stream's 8000 Hz");
}

}  // namespace
