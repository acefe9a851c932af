// The omfsrc frames and snapshot commands, run as a user would: the y4m they
// write is read by ffmpeg without complaint and equals the source media; raw
// output is the served rows; a closed pipe is a normal end; binary is never
// written to a terminal; the PNG matches ffmpeg's own BT.601 conversion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/dvcpro_pal_reference.h"
#include "support/fixture_path.h"
#include "support/omf_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using omfsrc::test::fixture;

const std::string kOmfsrc = OMFSRC_CLI_PATH;

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Result {
  int status;
  std::string err;
};

// Runs a shell command line; its standard error is returned.
Result run(const std::string& command, const fs::path& errFile) {
  const std::string line = "bash -o pipefail -c '" + command + "' 2>" + errFile.string();
  const int raw = std::system(line.c_str());
  const std::vector<uint8_t> err = readFile(errFile);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(err.begin(), err.end())};
}

class FramesCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(kOmfsrc)) << kOmfsrc << " is not built";
    tmp_ = std::make_unique<omfsrc::test::TempDir>("omfsrc_frames_cli");
    dir_ = tmp_->path();
  }
  static void TearDownTestSuite() { tmp_.reset(); }
  static fs::path path(const std::string& name) { return dir_ / name; }
  static inline std::unique_ptr<omfsrc::test::TempDir> tmp_;
  static inline fs::path dir_;
};

// Planar 4:2:2 (Y, Cb, Cr) of UYVY rows.
std::vector<uint8_t> planarFromUyvy(const uint8_t* uyvy, size_t width, size_t rows) {
  std::vector<uint8_t> out(width * rows * 2);
  uint8_t* y = out.data();
  uint8_t* cb = y + width * rows;
  uint8_t* cr = cb + width / 2 * rows;
  for (size_t r = 0; r < rows; ++r)
    for (size_t k = 0; k < width / 2; ++k) {
      const uint8_t* g = uyvy + (r * width / 2 + k) * 4;
      *cb++ = g[0];
      y[r * width + 2 * k] = g[1];
      *cr++ = g[2];
      y[r * width + 2 * k + 1] = g[3];
    }
  return out;
}

TEST_F(FramesCommand, Y4mOfUncompressedMediaIsReadByFfmpegAndEqualsTheSource) {
  const std::vector<uint8_t> ntsc = readFile(fixture("media/aunc_ntsc_720x486_uyvy_full.raw"));
  const std::vector<uint8_t> pal = readFile(fixture("media/aunc_pal_720x296_uyvy_fields.raw"));
  // PAL: fields of 296 lines, 8 black lines cropped, top field first.
  std::vector<uint8_t> palFrames;
  for (size_t f = 0; f < 2; ++f) {
    std::vector<uint8_t> woven(1440 * 576);
    for (size_t field = 0; field < 2; ++field)
      for (size_t j = 0; j < 288; ++j)
        std::copy_n(pal.data() + ((2 * f + field) * 296 + 8 + j) * 1440, 1440,
                    woven.data() + (2 * j + field) * 1440);
    const std::vector<uint8_t> planar = planarFromUyvy(woven.data(), 720, 576);
    palFrames.insert(palFrames.end(), planar.begin(), planar.end());
  }
  std::vector<uint8_t> ntscExpected;
  for (size_t f = 0; f < 2; ++f) {
    const std::vector<uint8_t> planar = planarFromUyvy(ntsc.data() + f * 699840, 720, 486);
    ntscExpected.insert(ntscExpected.end(), planar.begin(), planar.end());
  }

  struct Case {
    const char* file;
    const char* header;
    const std::vector<uint8_t>* expected;
  } cases[] = {
      {"omf2_aunc_ntsc_full.omf", "YUV4MPEG2 W720 H486 F30000:1001 Ip A9:10 C422 XCOLORRANGE=LIMITED\n", &ntscExpected},
      {"omf2_aunc_pal_fields.omf", "YUV4MPEG2 W720 H576 F25:1 It A16:15 C422 XCOLORRANGE=LIMITED\n", &palFrames},
  };
  for (const Case& c : cases) {
    const fs::path y4m = path("out.y4m"), yuv = path("out.yuv"), err = path("err.txt");
    Result r = run(kOmfsrc + " frames " + fixture(std::string("omf/") + c.file) + " -o " +
                       y4m.string(),
                   err);
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    const std::vector<uint8_t> out = readFile(y4m);
    EXPECT_EQ(std::string(out.begin(), out.begin() + std::string(c.header).size()), c.header);
    r = run("ffmpeg -nostdin -v error -y -i " + y4m.string() + " -f rawvideo -pix_fmt yuv422p " +
                yuv.string(),
            err);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << c.file;
    EXPECT_TRUE(readFile(yuv) == *c.expected) << c.file;
  }
}

// The y4m interlacing tag of DV and MPEG-2 media comes from the coded stream,
// not from the descriptor.  MPEG-2 and DV NTSC: as ffprobe reads the first
// frame of the source essence.  DV PAL is bottom field first as every DV
// system is, whatever its VAUX flag makes ffprobe say.
TEST_F(FramesCommand, Y4mInterlacingOfDvAndMpeg2FromTheStream) {
  struct Case {
    const char* omf;
    const char* essence;  // null: no ffprobe reading, the tag is `expected`
    char expected;
  } cases[] = {
      {"omf2_dv_pal.omf", nullptr, 'b'},
      {"omf2_dv_ntsc.omf", "media/dv25_ntsc_720x480.dif", 0},
      {"omf2_mpg2_imx_pal.omf", "media/mpeg2_imx50_pal_720x608_422_intra.m2v", 0},
      {"omf2_mpg2_longgop_pal.omf", "media/mpeg2_longgop_pal_720x576_420.m2v", 0},
  };
  for (const Case& c : cases) {
    char expected = c.expected;
    if (c.essence) {
      const fs::path probe = path("probe.txt"), err = path("err.txt");
      Result r = run("ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries "
                     "frame=interlaced_frame,top_field_first -of csv=p=0 " + fixture(c.essence) +
                         " | head -n 1 >" + probe.string(),
                     err);
      ASSERT_EQ(r.status, 0) << c.essence << ": " << r.err;
      const std::vector<uint8_t> text = readFile(probe);
      const std::string line(text.begin(), text.end());
      ASSERT_GE(line.size(), 3u) << c.essence;
      expected = line[0] == '0' ? 'p' : line[2] == '1' ? 't' : 'b';
    }
    const fs::path y4m = path("one.y4m"), err = path("err.txt");
    Result r = run(kOmfsrc + " frames -q --end 0 " + fixture(std::string("omf/") + c.omf) + " -o " +
                       y4m.string(),
                   err);
    ASSERT_EQ(r.status, 0) << c.omf << ": " << r.err;
    const std::vector<uint8_t> out = readFile(y4m);
    const std::string header(out.begin(), std::find(out.begin(), out.end(), uint8_t{'\n'}));
    EXPECT_NE(header.find(std::string(" I") + expected + " "), std::string::npos)
        << c.omf << ": " << header;
  }
}

// DV media play through the command: every frame's luma is ffmpeg's decode of
// the source DIF frame up to IDCT rounding (the decoder's own fidelity is
// tested with the decoder; a wrong or misplaced frame scores far below).
TEST_F(FramesCommand, DvMediaPlayThroughFrames) {
  struct Case {
    const char* file;
    const char* source;
    size_t width, height, frames;
  } cases[] = {
      {"omf2_dv_pal.omf", "media/dv25_pal_720x576.dif", 720, 576, 5},
      {"omf1_dv_pal.omf", "media/dv25_pal_720x576.dif", 720, 576, 3},
      {"omf2_dv_ntsc.omf", "media/dv25_ntsc_720x480.dif", 720, 480, 5},
      {"omf2_two_cdci_mobs_bad_index.omf", "media/dv25_pal_720x576.dif", 720, 576, 2},
  };
  const fs::path y4m = path("dv.y4m"), ours = path("dv_ours.yuv"), theirs = path("dv_theirs.yuv"),
                 err = path("err.txt");
  for (const Case& c : cases) {
    Result r = run(kOmfsrc + " frames " + fixture(std::string("omf/") + c.file) + " -o " +
                       y4m.string(),
                   err);
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    r = run("ffmpeg -nostdin -v error -y -i " + y4m.string() + " -f rawvideo -pix_fmt gray " +
                ours.string() + " && ffmpeg -nostdin -v error -y -f dv -i " + fixture(c.source) +
                " -frames:v " + std::to_string(c.frames) + " -f rawvideo -pix_fmt gray " +
                theirs.string(),
            err);
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    const std::vector<uint8_t> a = readFile(ours), b = readFile(theirs);
    const size_t frameBytes = c.width * c.height;
    ASSERT_EQ(a.size(), c.frames * frameBytes) << c.file;
    ASSERT_EQ(b.size(), a.size()) << c.file;
    for (size_t f = 0; f < c.frames; ++f) {
      double sse = 0;
      for (size_t k = f * frameBytes; k < (f + 1) * frameBytes; ++k)
        sse += double(int(a[k]) - int(b[k])) * (int(a[k]) - int(b[k]));
      const double psnr = sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * frameBytes / sse);
      EXPECT_GT(psnr, 45) << c.file << " frame " << f;
    }
  }
}

// DVCPRO25 PAL media (4:1:1, told from 4:2:0 PAL by the DIF header alone)
// come out of the command as 4:2:2 y4m whose luma and colour are ffmpeg's
// decode of the source within the DV fidelity bound.
TEST_F(FramesCommand, DvcproPalMediaPlayThroughFrames) {
  namespace t = omfsrc::testing;
  const t::DvcproPalReference ref = t::makeDvcproPalReference(dir_, 3);
  ASSERT_EQ(ref.frames(), 3);
  t::VideoWrapOptions o;
  o.codec = "DV/C";
  o.data = t::DataSource::file(ref.dif);
  const fs::path omf = path("dvcpro_pal.omf"), y4m = path("dvcpro.y4m"), yuv = path("dvcpro.yuv"),
                 err = path("err.txt");
  t::writeVideoOmf(omf, o);
  Result r = run(kOmfsrc + " frames " + omf.string() + " -o " + y4m.string() +
                     " && ffmpeg -nostdin -v error -y -i " + y4m.string() + " -f rawvideo -pix_fmt yuv422p " +
                     yuv.string(),
                 err);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> out = readFile(yuv);
  const size_t frameBytes = 720 * 576 * 2;
  ASSERT_EQ(out.size(), 3 * frameBytes);
  for (int f = 0; f < 3; ++f) {
    const uint8_t* y = out.data() + f * frameBytes;
    const uint8_t* cb = y + 720 * 576;
    const t::FramePsnr psnr = t::psnrAgainstReference(ref, f, {y, cb, cb + 360 * 576, 1, 1, 720, 360});
    EXPECT_GE(psnr.luma, t::kDvMinPsnr) << "frame " << f;
    EXPECT_GE(psnr.chroma, t::kDvMinPsnr) << "frame " << f;
  }
}

// IMX (4:2:2 MPEG-2) keeps every chroma row: the y4m is C422 and each frame
// is, byte for byte, what libmpeg2's own player (mpeg2dec, its PGM output of
// all planes) decodes from the essence cut out of the OMF file, cropped to the
// descriptor's display area.  ffmpeg's decode differs from libmpeg2's only by
// its IDCT's rounding, so each sample is within 1 of it (a frame missing half
// its chroma rows is far off on this noisy picture).  The snapshot and a
// lossless export are made from the same planes.
TEST_F(FramesCommand, ImxIsWrittenAs422WithEveryChromaRow) {
  // omf2_mpg2_imx_pal.omf: the elementary stream is the media data at file
  // position 1048, 750000 bytes; 3 frames decoded 720x608, display rows 32 on.
  constexpr size_t kWidth = 720, kCodedRows = 608, kRows = 576, kFirstRow = 32, kFrames = 3;
  const std::string omf = fixture("omf/omf2_mpg2_imx_pal.omf");
  const std::vector<uint8_t> file = readFile(omf);
  ASSERT_GE(file.size(), 1048u + 750000u);
  const fs::path work = path("imx");
  fs::create_directories(work);
  const fs::path essence = work / "imx.m2v";
  {
    std::ofstream out(essence, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()) + 1048, 750000);
    // A sequence end code, so that the player outputs the last picture too.
    out.write("\x00\x00\x01\xB7", 4);
  }
  const fs::path y4m = path("imx.y4m"), ours = path("imx.yuv"), ffmpegDecode = path("imx_ffmpeg.yuv"),
                 mkv = path("imx.mkv"), exported = path("imx_export.yuv"), err = path("err.txt");
  Result r = run(kOmfsrc + " frames -q " + omf + " -o " + y4m.string() +
                     " && ffmpeg -nostdin -v error -y -i " + y4m.string() +
                     " -f rawvideo -pix_fmt yuv422p " + ours.string(),
                 err);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> stream = readFile(y4m);
  const std::string header(stream.begin(), std::find(stream.begin(), stream.end(), uint8_t('\n')));
  EXPECT_EQ(header, "YUV4MPEG2 W720 H576 F25:1 It A16:15 C422 XCOLORRANGE=LIMITED");
  const std::vector<uint8_t> a = readFile(ours);
  const size_t frameBytes = kWidth * kRows * 2;
  ASSERT_EQ(a.size(), kFrames * frameBytes);

  // mpeg2dec writes N.pgm per picture: Y rows, then per chroma row its Cb
  // row and its Cr row side by side.
  r = run("cd " + work.string() + " && mpeg2dec -o pgm imx.m2v >/dev/null", err);
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t f = 0; f < kFrames; ++f) {
    const std::vector<uint8_t> pgm = readFile(work / (std::to_string(f) + ".pgm"));
    const std::string pgmHeader = "P5\n720 1216\n255\n";
    ASSERT_EQ(pgm.size(), pgmHeader.size() + kWidth * kCodedRows * 2) << "frame " << f;
    ASSERT_EQ(std::string(pgm.begin(), pgm.begin() + pgmHeader.size()), pgmHeader);
    const uint8_t* y = pgm.data() + pgmHeader.size();
    const uint8_t* chroma = y + kWidth * kCodedRows;
    std::vector<uint8_t> expected;
    for (size_t row = kFirstRow; row < kCodedRows; ++row)
      expected.insert(expected.end(), y + row * kWidth, y + (row + 1) * kWidth);
    for (size_t half : {0u, 1u})  // Cb, then Cr
      for (size_t row = kFirstRow; row < kCodedRows; ++row) {
        const uint8_t* p = chroma + row * kWidth + half * kWidth / 2;
        expected.insert(expected.end(), p, p + kWidth / 2);
      }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), a.begin() + f * frameBytes))
        << "frame " << f;
  }

  r = run("ffmpeg -nostdin -v error -y -i " + essence.string() + " -vf crop=720:576:0:32 -f rawvideo " +
              "-pix_fmt yuv422p " + ffmpegDecode.string(),
          err);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> b = readFile(ffmpegDecode);
  ASSERT_EQ(b.size(), a.size());
  int worst = 0;
  for (size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::abs(int(a[k]) - int(b[k])));
  EXPECT_LE(worst, 1);

  // The PNG is made from the same planes: ffmpeg's BT.601 conversion of the
  // y4m's second frame, up to chroma interpolation (ours repeats).
  const fs::path png = path("imx.png"), pngRgb = path("imx_png.rgb"), theirs = path("imx_theirs.rgb");
  r = run(kOmfsrc + " snapshot " + omf + " 1 -o " + png.string() + " && ffmpeg -nostdin -v error -y -i " +
              png.string() + " -f rawvideo -pix_fmt rgb24 " + pngRgb.string() +
              " && ffmpeg -nostdin -v error -y -i " + y4m.string() +
              " -vf \"select=eq(n\\,1),scale=in_color_matrix=bt601:in_range=tv:out_range=pc:flags=bicubic+accurate_rnd+full_chroma_int\" "
              "-frames:v 1 -f rawvideo -pix_fmt rgb24 " + theirs.string(),
          err);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> rgbOurs = readFile(pngRgb), rgbTheirs = readFile(theirs);
  ASSERT_EQ(rgbOurs.size(), kWidth * kRows * 3);
  ASSERT_EQ(rgbTheirs.size(), rgbOurs.size());
  double sum = 0;
  for (size_t k = 0; k < rgbOurs.size(); ++k) sum += std::abs(int(rgbOurs[k]) - int(rgbTheirs[k]));
  EXPECT_LT(sum / rgbOurs.size(), 3.0);

  r = run(kOmfsrc + " export " + omf + " --video lossless -o " + mkv.string() +
              " && ffmpeg -nostdin -v error -y -i " + mkv.string() + " -f rawvideo -pix_fmt yuv422p " +
              exported.string(),
          err);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(exported) == a);
}

TEST_F(FramesCommand, RawIsTheServedRowsAndRangesSelectFrames) {
  const std::vector<uint8_t> ntsc = readFile(fixture("media/aunc_ntsc_720x486_uyvy_full.raw"));
  std::vector<uint8_t> second(ntsc.begin() + 699840, ntsc.end());
  for (size_t k = 0; k + 1 < second.size(); k += 2) std::swap(second[k], second[k + 1]);
  const fs::path raw = path("out.raw"), err = path("err.txt");
  Result r = run(kOmfsrc + " frames " + fixture("omf/omf2_aunc_ntsc_full.omf") +
                     " --format raw --start 1 --end 1 -o - > " + raw.string(),
                 err);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(raw) == second);

  r = run(kOmfsrc + " frames " + fixture("omf/omf2_aunc_ntsc_full.omf") + " --start 2 -o " +
              raw.string(),
          err);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("outside the clip"), std::string::npos) << r.err;
}

// 4:4:4 media keep their sampling and depth in y4m (ffmpeg reads the tag
// back and its planes equal the source); RGB media are refused for y4m and
// play raw and as PNG exactly as stored.
TEST_F(FramesCommand, RawMediaKeepTheirSamplingAndRgbPlaysRawAndAsPng) {
  const fs::path y4m = path("raw.y4m"), out = path("raw.out"), err = path("err.txt");
  const std::vector<uint8_t> ycc8 = readFile(fixture("media/ycbcr444_96x64_8bit_3frames.raw"));
  const std::vector<uint8_t> ycc10 = readFile(fixture("media/ycbcr444_96x64_10bit_be32_3frames.raw"));
  const size_t pixels = 96 * 64;
  std::vector<uint8_t> planes8, planes10;
  for (size_t n = 0; n < 3; ++n) {
    for (size_t c = 0; c < 3; ++c)
      for (size_t i = 0; i < pixels; ++i) planes8.push_back(ycc8[(n * pixels + i) * 3 + c]);
    for (int shift : {22, 12, 2})
      for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* u = &ycc10[(n * pixels + i) * 4];
        const uint32_t v = (uint32_t{u[0]} << 24 | uint32_t{u[1]} << 16 | uint32_t{u[2]} << 8 | u[3]) >> shift & 0x3FF;
        planes10.insert(planes10.end(), {uint8_t(v), uint8_t(v >> 8)});
      }
  }
  struct Case {
    const char* file;
    const char* tag;
    const char* ffmpegFormat;
    const std::vector<uint8_t>& planes;
  } cases[] = {
      {"omf/omf2_cdci444_full.omf", "C444", "yuv444p", planes8},
      {"omf/omf2_cdci444_10bit.omf", "C444p10", "yuv444p10le", planes10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result r = run(kOmfsrc + " frames " + fixture(c.file) + " -o " + y4m.string(), err);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> stream = readFile(y4m);
    const std::string header(stream.begin(), std::find(stream.begin(), stream.end(), uint8_t('\n')));
    EXPECT_EQ(header, std::string("YUV4MPEG2 W96 H64 F25:1 Ip A8:9 ") + c.tag + " XCOLORRANGE=LIMITED");
    r = run("ffmpeg -nostdin -v error -y -i " + y4m.string() + " -f rawvideo -pix_fmt " + c.ffmpegFormat +
                " " + out.string(),
            err);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(readFile(out) == c.planes);
  }

  const std::string rgba = fixture("omf/omf2_rgba_full.omf");
  Result r = run(kOmfsrc + " frames " + rgba + " -o " + y4m.string(), err);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("use --format nut"), std::string::npos) << r.err;
  const std::vector<uint8_t> source = readFile(fixture("media/rgb24_96x64_3frames.rgb"));
  r = run(kOmfsrc + " frames " + rgba + " --format raw -o " + out.string(), err);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(out) == source);
  const fs::path png = path("rgba.png");
  r = run(kOmfsrc + " snapshot " + rgba + " 1 -o " + png.string(), err);
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("ffmpeg -nostdin -v error -y -i " + png.string() + " -f rawvideo -pix_fmt rgb24 " + out.string(), err);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(out) == std::vector<uint8_t>(source.begin() + 18432, source.begin() + 2 * 18432));
}

TEST_F(FramesCommand, ClosedPipeIsANormalEnd) {
  const fs::path err = path("err.txt");
  const Result r = run(kOmfsrc + " frames " + fixture("omf/omf2_aunc_pal_fields.omf") +
                           " -o - | head -c 1000 > /dev/null; exit ${PIPESTATUS[0]}",
                       err);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(FramesCommand, RefusesToWriteBinaryToATerminal) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string file = fixture("omf/omf2_aunc_ntsc_full.omf");
    execl(kOmfsrc.c_str(), "omfsrc", "frames", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, size_t(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << seen;
  EXPECT_NE(seen.find("terminal"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("YUV4MPEG2"), std::string::npos);
}

TEST_F(FramesCommand, SnapshotMatchesFfmpegsBt601Conversion) {
  const fs::path png = path("snap.png"), ours = path("ours.rgb"), theirs = path("theirs.rgb"),
                 err = path("err.txt");
  Result r = run(kOmfsrc + " snapshot " + fixture("omf/omf2_aunc_ntsc_full.omf") + " 1 -o " +
                     png.string(),
                 err);
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("ffmpeg -nostdin -v error -y -i " + png.string() + " -f rawvideo -pix_fmt rgb24 " +
              ours.string(),
          err);
  ASSERT_EQ(r.status, 0) << r.err;
  // ffmpeg's own limited-range BT.601 conversion of the source's second frame.
  r = run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt uyvy422 -s 720x486 -i " +
              fixture("media/aunc_ntsc_720x486_uyvy_full.raw") +
              " -vf \"select=eq(n\\,1),scale=in_color_matrix=bt601:in_range=tv:out_range=pc:flags=bicubic+accurate_rnd+full_chroma_int\" "
              "-frames:v 1 -f rawvideo -pix_fmt rgb24 " + theirs.string(),
          err);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> a = readFile(ours), b = readFile(theirs);
  ASSERT_EQ(a.size(), size_t{720} * 486 * 3);
  ASSERT_EQ(b.size(), a.size());
  double sum = 0;
  for (size_t k = 0; k < a.size(); ++k) sum += std::abs(int(a[k]) - int(b[k]));
  // Chroma interpolation differs (ours repeats, ffmpeg interpolates); the
  // matrix and the range must agree.
  EXPECT_LT(sum / a.size(), 3.0);
}

}  // namespace

namespace {

// Pictures y4m cannot carry: NUT through libavformat, read by ffmpeg from a
// pipe with the media's size, rate, aspect and pixel format; PNG as one
// file a frame.  The RGB media's pixels come back as the raw source bytes.
TEST_F(FramesCommand, NutFromAPipeAndPngSequencesCarryEveryPictureType) {
  if (std::system("command -v ffprobe >/dev/null") != 0) GTEST_SKIP() << "no ffprobe";
  const fs::path err = path("err.txt");
  struct Case {
    const char* file;
    const char* probe;  // ffprobe's width,height,sample_aspect_ratio,pix_fmt,r_frame_rate
  } cases[] = {
      {"omf/omf2_rgba_full.omf", "96,64,8:9,bgr0,25/1"},
      {"omf/omf2_cdci444_10bit.omf", "96,64,8:9,yuv444p10le,25/1"},
      {"omf/omf2_dv_ntsc.omf", "720,480,8:9,yuv422p,30000/1001"},
      {"omf/omf2_jfif_ntsc_fields.omf", "720,486,9:10,yuv422p,30000/1001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path probe = path("probe.txt");
    const Result r = run(kOmfsrc + " frames " + fixture(c.file) + " -q --format nut -o - | ffprobe -v error "
                         "-show_entries stream=width,height,sample_aspect_ratio,pix_fmt,r_frame_rate "
                         "-of csv=p=0 - >" + probe.string(), err);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> text = readFile(probe);
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string(c.probe) + "\n");
  }
  const std::string rgba = fixture("omf/omf2_rgba_full.omf");
  const std::vector<uint8_t> source = readFile(fixture("media/rgb24_96x64_3frames.rgb"));
  const fs::path out = path("nut.rgb");
  Result r = run(kOmfsrc + " frames " + rgba + " -o " + path("rgb.nut").string() +
                     " && ffmpeg -nostdin -v error -y -i " + path("rgb.nut").string() +
                     " -f rawvideo -pix_fmt rgb24 " + out.string(),
                 err);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(out) == source);

  r = run(kOmfsrc + " frames " + rgba + " --start 1 -o " + path("seq.png").string(), err);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(path("seq_000000.png")));
  EXPECT_TRUE(fs::exists(path("seq_000002.png")));
  r = run("ffmpeg -nostdin -v error -y -i " + path("seq_000001.png").string() + " -f rawvideo -pix_fmt rgb24 " +
              out.string(),
          err);
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t frameBytes = 96 * 64 * 3;
  EXPECT_TRUE(readFile(out) == std::vector<uint8_t>(source.begin() + frameBytes, source.begin() + 2 * frameBytes));
}

}  // namespace
