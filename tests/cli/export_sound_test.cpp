// What `omfsrc export` writes besides the picture, checked with ffprobe and
// ffmpeg: the sound that belongs with it goes in by default and whole (a
// range of frames cuts it, with a note), a file with sound and no picture
// exports its sound alone, and copied limited-range JFIF decodes in ffmpeg
// at the levels the snapshot shows (not washed out).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_path.h"
#include "support/omf_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace t = omfsrc::testing;

const std::string kOmfsrc = OMFSRC_CLI_PATH;

std::string fixture(const std::string& name) { return omfsrc::test::omfFixture(name); }

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

struct ToolRun {
  int status;
  std::string err;
};

class ExportSound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null") != 0)
      GTEST_SKIP() << "no ffmpeg";
    tmp_ = std::make_unique<omfsrc::test::TempDir>("omfsrc_export_sound");
    dir_ = tmp_->path();
  }
  void TearDown() override { tmp_.reset(); }

  ToolRun omfsrc(const std::string& args) {
    const fs::path err = dir_ / "err.txt";
    const int raw = std::system((kOmfsrc + " " + args + " 2>'" + err.string() + "'").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(err)};
  }
  // The streams ffprobe finds: codec_type of each.
  std::vector<std::string> streamTypes(const fs::path& file) {
    const auto j = nlohmann::json::parse(capture("ffprobe -v error -show_entries stream=codec_type -of json '" +
                                                 file.string() + "'"));
    std::vector<std::string> types;
    for (const auto& s : j["streams"]) types.push_back(s["codec_type"]);
    return types;
  }
  // Sample frames of audio stream `n` as ffmpeg decodes them (16-bit mono here).
  size_t decodedSamples(const fs::path& file, int n, int channels = 1) {
    return capture("ffmpeg -nostdin -v error -i '" + file.string() + "' -map 0:a:" + std::to_string(n) +
                   " -f s16le -").size() / (2 * size_t(channels));
  }
  std::unique_ptr<omfsrc::test::TempDir> tmp_;
  fs::path dir_;
};

// A 1-frame picture (0.04 s) beside 0.2 s of sound: the export keeps the
// sound whole.
fs::path pictureWithLongerSound(const fs::path& dir) {
  t::VideoWrapOptions o;
  o.codec = "AUNC";
  o.width = 16;
  o.height = 8;
  o.frames = 1;
  o.layout = 0;
  o.data = t::DataSource::fill(16 * 8 * 2 + 4, 0x80);
  t::OmfFileSpec layout;
  layout.media.push_back(t::videoMedia(o));
  t::MediaSpec sound;
  sound.dataClass = t::DataClass::WAVE;
  sound.descriptor.SampleRate = t::Rational{48000, 1};
  sound.descriptor.Length = 9600;
  sound.data = t::DataSource::file(fixture("omf2_external_media_tone.wav"));
  sound.name = "tone";
  layout.media.push_back(sound);
  const fs::path omf = dir / "long_sound.omf";
  t::writeOmf(omf, layout);
  return omf;
}

TEST_F(ExportSound, TheSoundGoesInByDefaultAndWhole) {
  const fs::path longSound = pictureWithLongerSound(dir_);
  struct Case {
    std::string what, args;
    std::vector<std::string> streams;
    size_t samples;    // of the first sound track
    const char* note;  // on standard error, or nullptr for none
  };
  const std::string jfif = "'" + fixture("omf2_audio_then_jfif.omf") + "'";
  const Case cases[] = {
      {"default", jfif + " -o out.mkv", {"video", "audio"}, 11520, nullptr},
      {"quicktime", jfif + " -o out.mov", {"video", "audio"}, 11520, nullptr},
      {"longer than the picture", "'" + longSound.string() + "' -o out.mkv", {"video", "audio"}, 9600,
       nullptr},
      {"a range of frames", jfif + " --start 2 --end 3 -o out.mkv", {"video", "audio"}, 3840,
       "0.080 s before and 0.080 s after the exported frames were cut (0.080 s of 0.240 s kept)"},
      {"no audio", jfif + " --no-audio -o out.mkv", {"video"}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string args = c.args;
    const ToolRun r = omfsrc("export " + args.substr(0, args.rfind(" -o ")) + " -o '" +
                         (dir_ / args.substr(args.rfind(' ') + 1)).string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path out = dir_ / args.substr(args.rfind(' ') + 1);
    EXPECT_EQ(streamTypes(out), c.streams);
    if (c.samples > 0) {
      EXPECT_EQ(decodedSamples(out, 0), c.samples);
    }
    if (c.note) {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    fs::remove(out);
  }
}

// A file with sound media and no picture media exports its sound alone:
// Matroska with one track per media, or one media as WAVE; .mka takes the
// sound of a file with pictures too.
TEST_F(ExportSound, SoundOnlyExports) {
  const std::string noPicture = "'" + fixture("omf2_no_picture_media.omf") + "'";
  ToolRun r = omfsrc("export " + noPicture + " -o '" + (dir_ / "all.mkv").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(streamTypes(dir_ / "all.mkv"), (std::vector<std::string>{"audio", "audio"}));

  // One media as WAVE: the same samples `omfsrc audio` writes.
  r = omfsrc("export " + noPicture + " --audio 2 -o '" + (dir_ / "one.wav").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(omfsrc("audio " + noPicture + " --media 2 -o '" + (dir_ / "audio.wav").string() + "'").status, 0);
  EXPECT_TRUE(readText(dir_ / "one.wav") == readText(dir_ / "audio.wav"));
  // Two media do not fit one WAVE file: refused, nothing written.
  r = omfsrc("export " + noPicture + " -o '" + (dir_ / "two.wav").string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("give --audio N"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "two.wav"));

  r = omfsrc("export '" + fixture("omf2_audio_then_jfif.omf") + "' -o '" + (dir_ / "sound.mka").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(streamTypes(dir_ / "sound.mka"), (std::vector<std::string>{"audio"}));
  EXPECT_EQ(decodedSamples(dir_ / "sound.mka", 0), 11520u);
}

// libavcodec decodes MJPEG as full range whatever the container says; the
// copied JFIF carries the sign it honours, so ffmpeg's RGB matches the
// snapshot's.  Both use one chroma sample per pixel pair (ffmpeg's
// "neighbor" scaler, as the snapshot's conversion), so what remains is the
// rounding of two BT.601 matrices.
TEST_F(ExportSound, CopiedJfifDecodesInFfmpegAtTheSnapshotsLevels) {
  const std::string jfif = "'" + fixture("omf2_jfif_pal_fields.omf") + "'";
  const fs::path mkv = dir_ / "jfif.mkv", png = dir_ / "frame.png";
  ASSERT_EQ(omfsrc("export " + jfif + " -o '" + mkv.string() + "'").status, 0);
  ASSERT_EQ(omfsrc("snapshot " + jfif + " 0 -o '" + png.string() + "'").status, 0);
  const auto j = nlohmann::json::parse(
      capture("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt,color_range "
              "-of json '" + mkv.string() + "'"))["streams"][0];
  EXPECT_EQ(j["codec_name"], "mjpeg");  // still a copy
  EXPECT_EQ(j["color_range"], "tv");
  // The track holds both fields' stored 296 rows; the picture served starts
  // 8 rows into each (DisplayYOffset), 16 rows of the woven frame.
  const std::string ours = capture("ffmpeg -nostdin -v error -i '" + png.string() + "' -f rawvideo -pix_fmt rgb24 -");
  const std::string theirs =
      capture("ffmpeg -nostdin -v error -i '" + mkv.string() +
              "' -frames:v 1 -vf crop=720:576:0:16 -sws_flags neighbor+accurate_rnd+full_chroma_int "
              "-f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(ours.size(), size_t(720) * 576 * 3);
  ASSERT_EQ(theirs.size(), ours.size());
  size_t beyond2 = 0;
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const int d = std::abs(int(uint8_t(ours[i])) - int(uint8_t(theirs[i])));
    worst = std::max(worst, d);
    beyond2 += d > 2 ? 1 : 0;
  }
  EXPECT_LE(worst, 4);
  EXPECT_LE(beyond2, ours.size() / 1000) << "samples more than 2 apart";
}

// The pixel aspect reads back the same from both containers.
TEST_F(ExportSound, MatroskaAndQuickTimeGiveTheSameSampleAspect) {
  for (const char* file : {"omf2_dv_ntsc.omf", "omf2_jfif_pal_fields.omf", "omf2_rgba_full.omf"}) {
    SCOPED_TRACE(file);
    std::string sar[2];
    int k = 0;
    for (const char* ext : {".mkv", ".mov"}) {
      const fs::path out = dir_ / (std::string("sar") + ext);
      ASSERT_EQ(omfsrc("export '" + fixture(file) + "' --no-audio -o '" + out.string() + "'").status, 0);
      sar[k++] = capture("ffprobe -v error -select_streams v:0 -show_entries stream=sample_aspect_ratio "
                         "-of csv=p=0 '" + out.string() + "'");
    }
    EXPECT_EQ(sar[0], sar[1]);
  }
}

// A FIFO at the output path is written directly, not replaced by a
// regular file: a reader on it gets the whole file, the same stream data as
// a regular export (Matroska and QuickTime, written for a stream that cannot
// seek) and the same bytes as `audio -o FILE`.
TEST_F(ExportSound, ExportAndAudioIntoAFifoReachItsReaderWhole) {
  auto throughFifo = [&](const std::string& command, const fs::path& fifo, const fs::path& got) {
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
      const int fd = ::open(fifo.c_str(), O_RDONLY);
      char buffer[65536];
      for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, size_t(n));
      if (fd >= 0) ::close(fd);
    });
    const ToolRun r = omfsrc(command + " -o '" + fifo.string() + "'");
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    EXPECT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    std::ofstream(got, std::ios::binary) << received;
  };
  // A checksum of each stream's data as ffmpeg reads it (the same however
  // the container cuts it into packets).
  auto streams = [](const fs::path& file) {
    return capture("ffmpeg -nostdin -v error -i '" + file.string() + "' -map 0 -c copy -f streamhash -hash md5 -");
  };
  const std::string command = "export '" + fixture("omf2_audio_then_jfif.omf") + "'";
  for (const std::string ext : {".mkv", ".mov"}) {
    SCOPED_TRACE(ext);
    const fs::path regular = dir_ / ("regular" + ext), got = dir_ / ("got" + ext);
    ASSERT_EQ(omfsrc(command + " -o '" + regular.string() + "'").status, 0);
    throughFifo(command, dir_ / ("pipe" + ext), got);
    const std::string expected = streams(regular);
    EXPECT_NE(expected.find("1,a,MD5="), std::string::npos) << expected;
    EXPECT_EQ(streams(got), expected);
  }
  const std::string audio = "audio '" + fixture("omf2_audio_wave_aifc.omf") + "' --media 1";
  ASSERT_EQ(omfsrc(audio + " -o '" + (dir_ / "regular.wav").string() + "'").status, 0);
  throughFifo(audio, dir_ / "pipe_wav", dir_ / "got.wav");
  EXPECT_TRUE(readText(dir_ / "got.wav") == readText(dir_ / "regular.wav"));
}

}  // namespace
