// omfsrc export, run as a user would, on one fixture per codec into Matroska
// and QuickTime, checked with ffprobe and ffmpeg (independent readers):
// frame count, rate, field order, aspect and codec of the track; copied
// essence comes back from ffmpeg's stream copy byte for byte equal to the
// source media; lossless exports decode to exactly the frames `omfsrc frames
// --format raw` serves.  Usage errors exit with 2, refusals with 1, and a
// failed export leaves no file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixture_path.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Path of the command-line tool, fixed when the test is built. SetUpTestSuite stops the suite when
// nothing exists at this path.
const std::string kOmfsrc = OMFSRC_CLI_PATH;

std::string fixture(const std::string& name) { return omfsrc::test::omfFixture(name); }
std::string media(const std::string& name) { return omfsrc::test::fixture("media/" + name); }

// Reads the whole file as bytes. A file that cannot be opened yields an empty vector, and the
// empty check on the reference bytes relies on that.
std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Result {
  int status;
  std::string err;
};

// Wraps the command in single quotes for bash, so the command must not contain a single quote
// itself. Standard error goes to errFile and is read back. The status is the exit code when the
// shell exited normally, and -1 otherwise, for example when a signal killed it.
Result run(const std::string& command, const fs::path& errFile) {
  const std::string line = "bash -c '" + command + "' 2>" + errFile.string();
  const int raw = std::system(line.c_str());
  const std::vector<uint8_t> err = readFile(errFile);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(err.begin(), err.end())};
}

// Collects the command's standard output in 4096-byte reads until fread returns 0. If popen fails,
// the result is an empty string, which the JSON parse below then rejects.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// What the source holds, for the comparison.
enum class Reference {
  MediaFile,    // the copied track equals this file of fixtures/media
  JpegFields,   // ... the field files of this folder, concatenated in order
  ServedYuy2,   // the decoded track equals `omfsrc frames --format raw` (YUY2)
  ServedYv12,   // ... (YV12: Y, V, U)
};

// One row per fixture. codecMkv and codecMov differ where the lossless export picks a different
// codec per container. rate, fieldOrder and aspect are spelled the way ffprobe prints them. width
// and height also size the YV12 planes in referenceBytes.
struct ExportCase {
  const char* name;
  const char* omf;
  const char* extraArgs;
  const char* codecMkv;
  const char* codecMov;
  int frames;
  const char* rate;
  const char* fieldOrder;
  const char* aspect;
  int width, height;
  Reference reference;
  const char* referenceName;
};

// The JFIF heights are the two stored fields woven together: 592 = 2 × 296 for PAL and 496 = 2 ×
// 248 for NTSC. The same .omf appears twice where one row copies its essence and another exports
// it with --video lossless.
const ExportCase kCases[] = {
    {"DvPal", "omf2_dv_pal.omf", "", "dvvideo", "dvvideo", 5, "25/1", "bb", "16:15", 720, 576,
     Reference::MediaFile, "dv25_pal_720x576.dif"},
    {"DvNtsc", "omf2_dv_ntsc.omf", "", "dvvideo", "dvvideo", 5, "30000/1001", "bb", "8:9", 720, 480,
     Reference::MediaFile, "dv25_ntsc_720x480.dif"},
    {"Imx", "omf2_mpg2_imx_pal.omf", "", "mpeg2video", "mpeg2video", 3, "25/1", "tt", "16:15", 720,
     608, Reference::MediaFile, "mpeg2_imx50_pal_720x608_422_intra.m2v"},
    {"LongGop", "omf2_mpg2_longgop_pal.omf", "", "mpeg2video", "mpeg2video", 25, "25/1", "tt",
     "16:15", 720, 576, Reference::MediaFile, "mpeg2_longgop_pal_720x576_420.m2v"},
    {"JfifPal", "omf2_jfif_pal_fields.omf", "", "mjpeg", "mjpeg", 6, "25/1", "tt", "16:15", 720, 592,
     Reference::JpegFields, "jfif_pal_720x296_fields"},
    {"JfifNtsc", "omf2_jfif_ntsc_fields.omf", "", "mjpeg", "mjpeg", 6, "30000/1001", "bb", "9:10",
     720, 496, Reference::JpegFields, "jfif_ntsc_720x248_fields"},
    {"UncompressedNtsc", "omf2_aunc_ntsc_full.omf", "", "ffv1", "rawvideo", 2, "30000/1001", "bb",
     "9:10", 720, 486, Reference::ServedYuy2, ""},
    {"UncompressedPalFields", "omf2_aunc_pal_fields.omf", "", "ffv1", "rawvideo", 2, "25/1", "tt",
     "16:15", 720, 576, Reference::ServedYuy2, ""},
    {"DvPalLossless", "omf2_dv_pal.omf", "--video lossless", "ffv1", "rawvideo", 5, "25/1", "bb",
     "16:15", 720, 576, Reference::ServedYuy2, ""},
    {"LongGopLossless", "omf2_mpg2_longgop_pal.omf", "--video lossless", "ffv1", "ffv1", 25, "25/1",
     "tt", "16:15", 720, 576, Reference::ServedYv12, ""},
};

// Pairs a case with the container extension. params() makes two of these per case.
struct Param {
  ExportCase c;
  const char* container;
};

class ExportCommand : public ::testing::TestWithParam<Param> {
 protected:
  // Runs once per suite, so every parameterised test shares one TempDir. Output files carry the
  // case and container in their names so they do not overwrite each other.
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(kOmfsrc)) << kOmfsrc << " is not built";
    tmp_ = std::make_unique<omfsrc::test::TempDir>("omfsrc_export_cli");
    dir_ = tmp_->path();
  }
  static void TearDownTestSuite() { tmp_.reset(); }
  static fs::path path(const std::string& name) { return dir_ / name; }
  static inline std::unique_ptr<omfsrc::test::TempDir> tmp_;
  static inline fs::path dir_;
};

// Builds the bytes the extracted track must equal. Copied codecs compare against the source
// essence; decoded exports compare against what the tool itself serves.
std::vector<uint8_t> referenceBytes(const ExportCase& c, const fs::path& scratch) {
  switch (c.reference) {
    case Reference::MediaFile:
      return readFile(media(c.referenceName));
    case Reference::JpegFields: {
      std::vector<fs::path> fields;
      // directory_iterator gives no fixed order, so the paths are sorted. The field files must
      // therefore be named so that they sort in field order.
      for (const auto& e : fs::directory_iterator(media(c.referenceName))) fields.push_back(e.path());
      std::sort(fields.begin(), fields.end());
      std::vector<uint8_t> all;
      // Video-range JFIF goes out with libavcodec's range sign, a COM
      // segment "CS=ITU601", after each field's SOI; the rest is unchanged.
      static const uint8_t kRangeComment[] = {0xFF, 0xFE, 0x00, 0x0B, 'C', 'S', '=', 'I', 'T', 'U', '6', '0', '1'};
      for (const fs::path& f : fields) {
        const std::vector<uint8_t> bytes = readFile(f);
        // The first two bytes of each field are its SOI marker. The range comment goes right after
        // them, and its length bytes 0x000B count themselves plus the nine text bytes.
        all.insert(all.end(), bytes.begin(), bytes.begin() + 2);
        all.insert(all.end(), std::begin(kRangeComment), std::end(kRangeComment));
        all.insert(all.end(), bytes.begin() + 2, bytes.end());
      }
      return all;
    }
    case Reference::ServedYuy2:
    case Reference::ServedYv12: {
      // The served frames go into the suite directory. The status uses EXPECT rather than ASSERT
      // because this function returns a value.
      const fs::path raw = scratch / "served.raw";
      const int status = std::system((kOmfsrc + " frames " + fixture(c.omf) + " --format raw -o " +
                                      raw.string()).c_str());
      EXPECT_EQ(status, 0);
      std::vector<uint8_t> bytes = readFile(raw);
      if (c.reference == Reference::ServedYv12) {
        // YV12 keeps V before U; ffmpeg's yuv420p has U first.
        const size_t y = size_t(c.width) * c.height, chroma = y / 4, frame = y + 2 * chroma;
        for (size_t at = 0; at + frame <= bytes.size(); at += frame)
          std::swap_ranges(bytes.begin() + long(at + y), bytes.begin() + long(at + y + chroma),
                           bytes.begin() + long(at + y + chroma));
      }
      return bytes;
    }
  }
  return {};
}

TEST_P(ExportCommand, TrackMatchesTheMediaAndTheEssenceComesBackUnchanged) {
  const ExportCase& c = GetParam().c;
  const std::string container = GetParam().container;
  const fs::path out = path(std::string(c.name) + "." + container);
  // With an empty extraArgs the command holds two spaces in a row, which the shell ignores.
  const Result r = run(kOmfsrc + " export " + fixture(c.omf) + " " + c.extraArgs + " -o " +
                           out.string(), path("err.txt"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // stderr is not a terminal: no progress line

  // -count_packets is what fills nb_read_packets. ffprobe reports that field as a JSON string,
  // hence the to_string below.
  const std::string probe = capture(
      "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,r_frame_rate,field_order,sample_aspect_ratio,nb_read_packets"
      ":format_tags=title -of json " + out.string());
  // Parsing without exceptions turns empty or broken ffprobe output into a discarded value, which
  // the assertion then reports together with the raw text.
  const nlohmann::json j = nlohmann::json::parse(probe, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << probe;
  const nlohmann::json& s = j["streams"][0];
  EXPECT_EQ(s["codec_name"], container == "mkv" ? c.codecMkv : c.codecMov);
  EXPECT_EQ(s["width"], c.width);
  EXPECT_EQ(s["height"], c.height);
  EXPECT_EQ(s["nb_read_packets"], std::to_string(c.frames));
  EXPECT_EQ(s["r_frame_rate"], c.rate);
  EXPECT_EQ(s["field_order"], c.fieldOrder);
  EXPECT_EQ(s["sample_aspect_ratio"], c.aspect);
  EXPECT_FALSE(j["format"]["tags"]["title"].get<std::string>().empty());

  const fs::path back = path(std::string(c.name) + "_" + container + ".bin");
  // A stream copy into rawvideo writes the codec's packets back to back. Decoded cases are
  // converted to the layout the tool serves: yuyv422 for YUY2, and yuv420p for YV12 once its
  // chroma planes have been swapped.
  const bool copied = c.reference == Reference::MediaFile || c.reference == Reference::JpegFields;
  const char* pixelFormat = c.reference == Reference::ServedYv12 ? "yuv420p" : "yuyv422";
  const std::string extract =
      copied ? "ffmpeg -v error -y -i " + out.string() + " -map 0:v -c copy -f rawvideo " + back.string()
             : "ffmpeg -v error -y -i " + out.string() + " -map 0:v -f rawvideo -pix_fmt " +
                   pixelFormat + " " + back.string();
  ASSERT_EQ(std::system(extract.c_str()), 0) << extract;
  const std::vector<uint8_t> got = readFile(back);
  // Must run after the extraction and reads the fixture afresh. For served cases it leaves
  // served.raw in the directory.
  const std::vector<uint8_t> want = referenceBytes(c, dir_);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the exported frames differ from the source";
  fs::remove(back);
}

// Yields each case first for mkv, then for mov, in table order.
std::vector<Param> params() {
  std::vector<Param> all;
  for (const ExportCase& c : kCases)
    for (const char* container : {"mkv", "mov"}) all.push_back({c, container});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExportCommand, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           // Produces names such as DvPal_mkv. This only works because no case
                           // name contains a space or other character that gtest rejects in a test
                           // name.
                           return std::string(info.param.c.name) + "_" + info.param.container;
                         });

// The sound beside the picture comes back sample for sample, in both
// containers, whether asked for by index or found through the master mob.
TEST_F(ExportCommand, SoundTracksAreTheStoredSamples) {
  const std::vector<uint8_t> want = readFile(media("tone_48k_s16le_mono.pcm"));
  // 11520 mono 16-bit samples make 23040 bytes.
  ASSERT_EQ(want.size(), 11520u * 2);
  for (const char* args : {"--audio 1 -o sound.mkv", "--all-audio -o sound.mov"}) {
    SCOPED_TRACE(args);
    // The text after the last space of args is the output name, which is placed in the suite
    // directory. For "--audio 1 -o sound.mkv" this gives sound.mkv, and the line below keeps
    // "--audio 1 -o " in front of the full path.
    const std::string out = path(std::string(args).substr(std::string(args).rfind(' ') + 1)).string();
    const fs::path err = path("err.txt"), pcm = path("sound.pcm");
    Result r = run(kOmfsrc + " export " + fixture("omf2_audio_then_jfif.omf") + " " +
                       std::string(args).substr(0, std::string(args).rfind(' ') + 1) + out,
                   err);
    ASSERT_EQ(r.status, 0) << r.err;
    // Decodes only the first audio stream to raw s16le, so the comparison is byte for byte with
    // the stored PCM.
    r = run("ffmpeg -nostdin -v error -y -i " + out + " -map 0:a:0 -c:a pcm_s16le -f s16le " +
                pcm.string(),
            err);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(pcm) == want) << "the exported sound differs from the stored samples";
    fs::remove(out);
    fs::remove(pcm);
  }
}

// Being a separate suite, it runs SetUpTestSuite again and gets its own TempDir, apart from the
// files the export tests left behind.
class ExportCommandErrors : public ExportCommand {};

TEST_F(ExportCommandErrors, UsageRefusalAndFailureExitCodesAndNoFileLeft) {
  // message is a substring that must appear somewhere in standard error, not the whole text.
  struct Case {
    const char* what;
    std::string args;
    int status;
    const char* message;
  } cases[] = {
      {"unknown container", fixture("omf2_dv_pal.omf") + " -o " + path("out.avi").string(), 2,
       "must end in .mkv"},
      {"no output", fixture("omf2_dv_pal.omf"), 2, "--output is missing"},
      {"bad video mode", fixture("omf2_dv_pal.omf") + " --video fast -o " + path("o.mkv").string(), 2,
       "fast"},
      {"no such media", fixture("omf2_audio_then_jfif.omf") + " --audio 9 -o " + path("o.mkv").string(),
       1, "does not exist"},
      {"picture media as sound", fixture("omf2_audio_then_jfif.omf") + " --audio 2 -o " + path("o.mkv").string(),
       1, "not sound"},
      {"long-GOP cut", fixture("omf2_mpg2_longgop_pal.omf") + " --start 2 -o " + path("o.mkv").string(), 1,
       "long-GOP"},
      {"range outside", fixture("omf2_dv_pal.omf") + " --start 9 -o " + path("o.mkv").string(), 1,
       "outside the media"},
      {"no picture media and no sound asked for", fixture("omf2_no_picture_media.omf") + " --no-audio -o " + path("o.mkv").string(), 1,
       "omf2_no_picture_media.omf: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The error file sits beside the directory rather than inside it, so it does not count against
    // the emptiness check.
    const Result r = run(kOmfsrc + " export " + c.args, dir_.parent_path() / (dir_.filename().string() + "_err.txt"));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Checked after every case, so a stray file is reported under the SCOPED_TRACE of the case
    // that wrote it.
    EXPECT_TRUE(fs::is_empty(dir_)) << "a refused export left a file";
  }
  // Removes the shared error file, since it lies outside the TempDir.
  fs::remove(dir_.parent_path() / (dir_.filename().string() + "_err.txt"));
}

}  // namespace
