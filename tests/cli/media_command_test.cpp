// `omfsrc media` and `--media N`, run as a user would, on every reference-
// writer fixture: the catalogue agrees with what the fixtures' README states,
// the media marked as the default is the one `info` serves, and --media serves
// exactly the media it names or refuses with the catalogue's reason.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "frames/jpeg_tiff_reference.h"
#include "support/fixture_path.h"
#include "support/omf_writer.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kCli = OMFSRC_CLI_PATH;
const fs::path kFixtures = omfsrc::test::fixture("omf");

std::string slurp(const fs::path& path) { return omfsrc::test::readWholeText(path); }

using CommandResult = omfsrc::test::ToolRun;

class MediaCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<omfsrc::test::TempDir>("omfsrc_media_cli");
    dir_ = tmp_->path();
  }
  static void TearDownTestSuite() { tmp_.reset(); }
  void SetUp() override { ASSERT_TRUE(fs::exists(kCli)) << kCli << " is not built"; }

  // Runs `omfsrc <args>` with stdout and stderr kept apart.
  static CommandResult omfsrc(const std::string& args) { return omfsrc::test::runTool(kCli, args); }
  static std::string quoted(const std::string& s) { return "'" + s + "'"; }
  static std::string fixture(const std::string& name) { return omfsrc::test::omfFixture(name); }

  static inline std::unique_ptr<omfsrc::test::TempDir> tmp_;
  static inline fs::path dir_;
};

// One media as the README describes it.  Sizes are the served picture (both
// fields of two-field media); -1 and nullptr leave a value unchecked where the
// README does not give it.
struct Media {
  const char* kind;
  const char* descriptorClass;
  const char* compression;
  const char* codec;
  int64_t width, height, frames;
  const char* rate;
  const char* layout;    // "full_frame", "separate_fields"; "" for sound
  const char* location;
  const char* notServed;  // nullptr: servable; else a word the reason holds
  const char* name = nullptr;
  const char* master = nullptr;
  std::vector<std::string> paths = {};
};

struct FileCase {
  const char* file;
  int revision;
  int defaultIndex;  // 0: OMFInput serves nothing without --media
  std::vector<Media> media;
};

// Picture media of the original fixtures: CDCI/JPED, 4:2:2, served.
Media picture(const char* cls, const char* compression, const char* codec, int64_t w, int64_t h,
              int64_t frames, const char* rate, const char* layout) {
  return {"picture", cls, compression, codec, w, h, frames, rate, layout, "embedded", nullptr};
}

const Media kWaveTone{"sound", "WAVD", "", "WAVE", 0, 0, 11520, "48000/1", "", "embedded", nullptr};

const std::vector<FileCase>& cases() {
  static const std::vector<FileCase> kCases = {
      {"omf2_aunc_ntsc_full.omf", 2, 1,
       {picture("CDCI", "AUNC", "AUNC 4:2:2", 720, 486, 2, "2997/100", "full_frame")}},
      {"omf1_aunc_ntsc_full.omf", 1, 1,
       {picture("CDCI", "AUNC", "AUNC 4:2:2", 720, 486, 1, "2997/100", "full_frame")}},
      {"omf2_aunc_pal_fields.omf", 2, 1,
       {picture("CDCI", "AUNC", "AUNC 4:2:2", 720, 576, 2, "25/1", "separate_fields")}},
      {"omf2_jfif_pal_fields.omf", 2, 1,
       {picture("JPED", "JFIF", "JFIF", 720, 576, 6, "25/1", "separate_fields")}},
      {"omf2_jfif_ntsc_fields.omf", 2, 1,
       {picture("JPED", "JFIF", "JFIF", 720, 486, 6, "2997/100", "separate_fields")}},
      {"omf1_jfif_pal_fields.omf", 1, 1,
       {picture("JPED", "JFIF", "JFIF", 720, 576, 6, "25/1", "separate_fields")}},
      {"omf2_audio_then_jfif.omf", 2, 2,
       {kWaveTone, picture("JPED", "JFIF", "JFIF", 720, 576, 6, "25/1", "separate_fields")}},
      {"omf2_dv_pal.omf", 2, 1,
       {picture("CDCI", "DV/C", "DV/C PAL", 720, 576, 5, "25/1", "full_frame")}},
      {"omf1_dv_pal.omf", 1, 1,
       {picture("CDCI", "DV/C", "DV/C PAL", 720, 576, 3, "25/1", "full_frame")}},
      {"omf2_dv_ntsc.omf", 2, 1,
       {picture("CDCI", "DV/C", "DV/C NTSC", 720, 480, 5, "2997/100", "separate_fields")}},
      {"omf2_mpg2_imx_pal.omf", 2, 1,
       {picture("CDCI", "MPG2", "MPG2", 720, 576, 3, "25/1", "separate_fields")}},
      {"omf2_mpg2_longgop_pal.omf", 2, 1,
       {picture("CDCI", "MPG2", "MPG2", 720, 576, 25, "25/1", "full_frame")}},
      // The media data's own mob first, then the second file mob, whose media
      // lives elsewhere.
      {"omf2_two_cdci_mobs_bad_index.omf", 2, 1,
       {picture("CDCI", "DV/C", "DV/C PAL", 720, 576, 2, "25/1", "full_frame"),
        {"picture", "CDCI", "AUNC", "AUNC 4:2:2", 720, 486, 30, "2997/100", "full_frame",
         "missing", "no locator names a file that holds it", nullptr, nullptr,
         {"C:\\OMFI MediaFiles\\external_aunc_clip.omf",
          "/media/OMFI MediaFiles/external_aunc_clip.omf"}}}},
      {"omf2_no_picture_media.omf", 2, 0,
       {kWaveTone, {"sound", "AIFD", "", "AIFC", 0, 0, 11520, "48000/1", "", "embedded", nullptr}}},
      // The further media kinds: 3 full frames at 25/1 each.  A TIFD stores no
      // picture size: it comes from the IFD in the TIFF data.
      {"omf2_rgba_full.omf", 2, 1,
       {{"picture", "RGBA", "", "RGBA", 96, 64, 3, "25/1", "full_frame", "embedded", nullptr,
         "RGBA 96x64 file", "RGBA 96x64 master"}}},
      {"omf2_cdci444_full.omf", 2, 1,
       {{"picture", "CDCI", "AUNC", "AUNC 4:4:4", 96, 64, 3, "25/1", "full_frame", "embedded",
         nullptr}}},
      {"omf2_cdci444_10bit.omf", 2, 1,
       {{"picture", "CDCI", "AUNC", "AUNC 4:4:4 10-bit", 96, 64, 3, "25/1", "full_frame",
         "embedded", nullptr}}},
      {"omf2_jpeg_full.omf", 2, 1,
       {{"picture", "CDCI", "JPEG", "JPEG", 96, 64, 3, "25/1", "full_frame", "embedded",
         nullptr}}},
      // The walk that picks the default media knows no TIFF: the first
      // servable picture media is served instead.
      {"omf2_tiff_jpeg.omf", 2, 1,
       {{"picture", "TIFD", "", "TIFF JPEG", 96, 64, 3, "25/1", "full_frame", "embedded", nullptr}}},
      {"omf1_tiff_jpeg.omf", 1, 1,
       {{"picture", "TIFD", "", "TIFF JPEG", 96, 64, 3, "25/1", "full_frame", "embedded", nullptr}}},
      {"omf2_tiff_rgb.omf", 2, 1,
       {{"picture", "TIFD", "", "TIFF RGB", 96, 64, 3, "25/1", "full_frame", "embedded", nullptr}}},
      {"omf2_audio_wave_aifc.omf", 2, 0,
       {{"sound", "WAVD", "", "WAVE", 0, 0, 9600, "48000/1", "", "embedded", nullptr},
        {"sound", "AIFD", "", "AIFC", 0, 0, 8820, "44100/1", "", "embedded", nullptr},
        {"sound", "AIFD", "", "AIFC", 0, 0, 8820, "44100/1", "", "embedded", nullptr}}},
      // OMFInput serves the first media, RGBA.
      {"omf2_many_media.omf", 2, 1,
       {{"picture", "RGBA", "", "RGBA", 96, 64, 3, "25/1", "full_frame", "embedded", nullptr,
         "RGBA 96x64 file", "RGBA 96x64 master"},
        {"picture", "CDCI", "AUNC", "AUNC 4:2:2", 128, 96, 3, "25/1", "full_frame", "embedded",
         nullptr, "CDCI 4:2:2 128x96 file", "CDCI 4:2:2 128x96 master"},
        {"picture", "CDCI", "JPEG", "JPEG", 160, 120, 3, "25/1", "full_frame", "embedded",
         nullptr, "JPEG 160x120 file", "JPEG 160x120 master"},
        {"sound", "WAVD", "", "WAVE", 0, 0, 9600, "48000/1", "", "embedded", nullptr},
        {"sound", "AIFD", "", "AIFC", 0, 0, 8820, "44100/1", "", "embedded", nullptr}}},
      // No media data at all: both file mobs point at other files beside it,
      // and the walk finds no picture media, so the external one is served.
      {"omf2_external_media.omf", 2, 1,
       {{"picture", "RGBA", "", "RGBA", 96, 64, 3, "25/1", "full_frame", "external",
         nullptr, "RGBA 96x64 file", "RGBA 96x64 master",
         {"omf2_rgba_full.omf", "C:\\OMFI MediaFiles\\omf2_rgba_full.omf"}},
        // The descriptor stores no length: the samples are the stream's.
        {"sound", "WAVD", "", "WAVE", 0, 0, 9600, "48000/1", "", "external", nullptr,
         "WAVE external file", "WAVE external master", {"omf2_external_media_tone.wav"}}}},
  };
  return kCases;
}

TEST_F(MediaCommand, JsonAgreesWithTheFixturesReadmeForEveryFixture) {
  std::set<std::string> listed;
  for (const FileCase& c : cases()) listed.insert(c.file);
  for (const auto& entry : fs::directory_iterator(kFixtures))
    if (entry.path().extension() == ".omf") {
      EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path() << " has no expectations";
    }

  for (const FileCase& c : cases()) {
    SCOPED_TRACE(c.file);
    const CommandResult r = omfsrc("media --json " + quoted(fixture(c.file)));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["file"], fixture(c.file));
    EXPECT_EQ(j["revision"], c.revision);
    ASSERT_EQ(j["media"].size(), c.media.size());
    for (size_t i = 0; i < c.media.size(); ++i) {
      SCOPED_TRACE("media " + std::to_string(i + 1));
      const Media& e = c.media[i];
      const auto& m = j["media"][i];
      EXPECT_EQ(m["index"], i + 1);
      ASSERT_EQ(m["mob_id"].size(), 3u);
      EXPECT_EQ(m["mob_id"][0], 1);  // the writer's prefix
      EXPECT_EQ(m["kind"], e.kind);
      EXPECT_EQ(m["descriptor_class"], e.descriptorClass);
      EXPECT_EQ(m["compression"], e.compression);
      EXPECT_EQ(m["codec"], e.codec);
      const bool sound = std::string(e.kind) == "sound";
      if (e.width >= 0 && !sound) {
        EXPECT_EQ(m["width"], e.width);
        EXPECT_EQ(m["height"], e.height);
      }
      // Sound has samples, pictures frames; both give the rate as stored.
      EXPECT_EQ(m[sound ? "samples" : "frames"], e.frames);
      EXPECT_EQ(m.contains("frames"), !sound);
      EXPECT_EQ(m["stored_rate"], e.rate);
      if (e.layout && !sound) {
        EXPECT_EQ(m["frame_layout"], e.layout);
      }
      EXPECT_EQ(m["location"], e.location);
      EXPECT_EQ(m["paths"], nlohmann::json(e.paths));
      // External media name the file they were found in: here always the
      // first locator's, beside the fixture.
      if (std::string(e.location) == "external") {
        EXPECT_EQ(m["resolved_path"], (fs::path(fixture(c.file)).parent_path() / e.paths[0]).string());
      } else {
        EXPECT_TRUE(m["resolved_path"].is_null());
      }
      EXPECT_EQ(m["servable"], e.notServed == nullptr);
      const std::string reason = m["reason"];
      if (e.notServed) {
        EXPECT_NE(reason.find(e.notServed), std::string::npos) << reason;
      } else {
        EXPECT_EQ(reason, "");
      }
      if (e.name) {
        EXPECT_EQ(m["name"], e.name);
      }
      if (e.master) {
        EXPECT_EQ(m["master_names"], nlohmann::json::array({e.master}));
      }
      EXPECT_EQ(m["default"], int(i) + 1 == c.defaultIndex);
    }
  }
}

// The marked media is the one the serving commands pick without --media, and
// a file without one is refused by them.
TEST_F(MediaCommand, DefaultIsWhatInfoServes) {
  for (const FileCase& c : cases()) {
    SCOPED_TRACE(c.file);
    const CommandResult r = omfsrc("info --json " + quoted(fixture(c.file)));
    if (c.defaultIndex == 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(nlohmann::json::parse(r.out)["error"]["string"], r.err.substr(0, r.err.size() - 1));
      EXPECT_NE(r.err, "");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["media"], c.defaultIndex);
  }
  // The many-media file's first media is RGBA: served as it is, no fallback
  // message; the host type and the stored type are both named.
  const CommandResult r = omfsrc("info --json " + quoted(fixture("omf2_many_media.omf")));
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["width"], 96);
  EXPECT_EQ(j["pixel_type"], "BGR24");
  EXPECT_EQ(j["native_type"], "RGB24");
  EXPECT_EQ(j["error_text"], "No Error");
}

// A picture media's field_order is the one its coded stream states where it
// states one (DV: bottom field first; MPEG-2: the first picture's headers),
// as info --json and the y4m header give it, not the descriptor's.  The DV
// PAL and long-GOP files are where the two disagree.
TEST_F(MediaCommand, FieldOrderOfDvAndMpeg2IsTheStreams) {
  struct Case {
    const char* file;
    const char* fieldOrder;
  } cases[] = {
      {"omf1_dv_pal.omf", "bb"},             // descriptor: one full frame, progressive
      {"omf2_dv_pal.omf", "bb"},             // likewise
      {"omf2_dv_ntsc.omf", "bb"},
      {"omf2_mpg2_imx_pal.omf", "tt"},
      {"omf2_mpg2_longgop_pal.omf", "tt"},   // descriptor: one full frame, progressive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const CommandResult media = omfsrc("media --json " + quoted(fixture(c.file)));
    ASSERT_EQ(media.status, 0) << media.err;
    const CommandResult info = omfsrc("info --json " + quoted(fixture(c.file)));
    ASSERT_EQ(info.status, 0) << info.err;
    const auto m = nlohmann::json::parse(media.out);
    const auto i = nlohmann::json::parse(info.out);
    const int served = i["media"];
    ASSERT_GE(served, 1);
    EXPECT_EQ(m["media"][served - 1]["field_order"], c.fieldOrder);
    EXPECT_EQ(i["field_order"], c.fieldOrder);
  }
}

TEST_F(MediaCommand, TableMarksTheDefaultAndGivesReasonsAndLocators) {
  CommandResult r = omfsrc("media " + quoted(fixture("omf2_many_media.omf")));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  ASSERT_GE(lines.size(), 7u) << r.out;
  std::vector<std::string> marked;
  for (const std::string& l : lines)
    if (l.rfind("* ", 0) == 0) marked.push_back(l);
  ASSERT_EQ(marked.size(), 1u) << r.out;
  for (const char* cell : {" 1 ", "RGBA", "96x64", "25/1", "embedded", "yes", "RGBA 96x64 file"})
    EXPECT_NE(marked[0].find(cell), std::string::npos) << cell << "\n" << marked[0];

  r = omfsrc("media " + quoted(fixture("omf2_two_cdci_mobs_bad_index.omf")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("not served: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("C:\\OMFI MediaFiles\\external_aunc_clip.omf"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/media/OMFI MediaFiles/external_aunc_clip.omf"), std::string::npos) << r.out;

  r = omfsrc("media /nonexistent/x.omf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("omfsrc: /nonexistent/x.omf: ", 0), 0u) << r.err;
}

// Planar 4:2:2 (Y, Cb, Cr) of UYVY rows.
std::string planarFromUyvy(const std::string& uyvy, size_t width, size_t rows) {
  std::string out(width * rows * 2, '\0');
  char* y = out.data();
  char* cb = y + width * rows;
  char* cr = cb + width / 2 * rows;
  for (size_t p = 0; p < width * rows / 2; ++p) {
    cb[p] = uyvy[4 * p];
    y[2 * p] = uyvy[4 * p + 1];
    cr[p] = uyvy[4 * p + 2];
    y[2 * p + 1] = uyvy[4 * p + 3];
  }
  return out;
}

TEST_F(MediaCommand, FramesOfAChosenMediaEqualItsSource) {
  const std::string source = slurp(omfsrc::test::fixture("media/uyvy422_128x96_3frames.raw"));
  ASSERT_EQ(source.size(), 3u * 24576);
  std::string expected;
  for (size_t f = 0; f < 3; ++f) expected += "FRAME\n" + planarFromUyvy(source.substr(f * 24576, 24576), 128, 96);

  const CommandResult r = omfsrc("frames --media 2 -o - " + quoted(fixture("omf2_many_media.omf")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string header = "YUV4MPEG2 W128 H96 F25:1 Ip A1:1 C422 XCOLORRANGE=LIMITED\n";
  ASSERT_EQ(r.out.substr(0, header.size()), header);
  EXPECT_TRUE(r.out.substr(header.size()) == expected);
}

TEST_F(MediaCommand, MediaThatCannotBeServedAreRefusedWithTheReason) {
  struct Case {
    const char* command;
    const char* file;
    int media;
    const char* why;
  } refusals[] = {
      {"frames -o -", "omf2_many_media.omf", 4, "media 4 is sound media (WAVE), not picture media"},
      {"snapshot", "omf2_many_media.omf", 5, "media 5 is sound media (AIFC), not picture media"},
      {"frames -o -", "omf2_many_media.omf", 6, "media 6 does not exist"},
      {"info", "omf2_no_picture_media.omf", 2, "media 2 is sound media (AIFC), not picture media"},
      {"frames -o -", "omf2_two_cdci_mobs_bad_index.omf", 2, "no locator names a file that holds it (tried "},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(std::string(c.command) + " " + c.file + " --media " + std::to_string(c.media));
    std::string args = std::string(c.command) + " " + quoted(fixture(c.file)) + " --media " + std::to_string(c.media);
    if (std::string(c.command) == "snapshot") args += " 0 -o " + quoted((dir_ / "never.png").string());
    const CommandResult r = omfsrc(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string prefix = "omfsrc: " + fixture(c.file) + ": ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "never.png"));

  // A servable media by number serves like the default: info of the bad-index
  // file's media 1, and a still of many_media's media 2.
  CommandResult r = omfsrc("info --json --media 1 " + quoted(fixture("omf2_two_cdci_mobs_bad_index.omf")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["codec"], "DV/C PAL");
  r = omfsrc("snapshot --media 2 " + quoted(fixture("omf2_many_media.omf")) + " 2 -o " +
             quoted((dir_ / "media2.png").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / "media2.png").substr(1, 3), "PNG");
}

// What the data had to give because the descriptor lost it is noted, in the
// table and in --json: here a TIFF RGB media whose descriptor has no Length.
TEST_F(MediaCommand, RecoveriesFromTheDataAreNoted) {
  omfsrc::test::TiffLayout t;
  t.width = 8;
  t.height = 4;
  t.compression = 1;
  t.frames.assign(3, std::vector<uint8_t>(8 * 4 * 3, 0x40));
  omfsrc::testing::MediaSpec media;
  media.dataClass = omfsrc::testing::DataClass::TIFF;
  media.descriptor.descriptorClass = "TIFD";
  media.descriptor.SampleRate = omfsrc::testing::Rational{25, 1};
  media.data = omfsrc::testing::DataSource::bytes(omfsrc::test::buildTiff(t));
  omfsrc::testing::OmfFileSpec layout;
  layout.media.push_back(media);
  const fs::path path = dir_ / "tiff_without_length.omf";
  omfsrc::testing::writeOmf(path, layout);

  CommandResult r = omfsrc("media " + quoted(path.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("note: frame count from the TIFF data length"), std::string::npos) << r.out;
  r = omfsrc("media --json " + quoted(path.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["media"][0]["frames"], 3);
  EXPECT_EQ(j["media"][0]["servable"], true);
  EXPECT_EQ(j["media"][0]["notes"], nlohmann::json::array({"frame count from the TIFF data length"}));
}

}  // namespace
