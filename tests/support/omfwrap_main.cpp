// omfwrap: wraps raw media into an OMF file, for tests that make media with
// ffmpeg and for the bundled sample.
//
//   omfwrap --codec DV/C --rate 25/1 --rev 2 in.dif out.omf
//   omfwrap --codec AUNC --width 720 --height 296 --layout 1 --rate 25/1 in.uyvy out.omf
//   omfwrap --codec MPG2 --frame-size 250000 in.m2v out.omf
//   omfwrap --codec JFIF --fields dir/ out.omf      (dir: field JPEGs, two per frame, by name)
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "support/omf_writer.h"

using namespace omfsrc::testing;

namespace {

// Accepts "num/den" or a bare "num": sscanf then stops after one field and den keeps its 1, so
// "25" gives 25/1. Text that starts with no number, or a zero or negative part, is refused.
bool parseRate(const std::string& s, Rational& r) {
  int num = 0, den = 1;
  if (std::sscanf(s.c_str(), "%d/%d", &num, &den) < 1 || den <= 0 || num <= 0) return false;
  r = {num, den};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Wrap raw video media into an OMF Interchange file"};
  // Defaults: DV/C at 25/1, revision 2, little-endian. A height of 0 leaves the height to the
  // media or to the codec default.
  std::string codec = "DV/C", rate = "25/1", rev = "2", order = "II", fieldsDir;
  // A layout of -1 and, below, a frame count of -1 mean the option was not given; main tests for
  // them before it overrides the writer's defaults.
  int width = 720, height = 0, layout = -1, fill = 4;
  uint64_t frameSize = 0, segmentSize = 0;
  int64_t frames = -1;
  std::vector<int32_t> lineMap;
  std::vector<std::string> files;
  // The check() validators make CLI11 refuse values outside these sets and ranges, so the branches
  // below meet only values that were accepted.
  app.add_option("--codec", codec, "AUNC, JFIF, DV/C or MPG2")->check(CLI::IsMember({"AUNC", "JFIF", "DV/C", "MPG2"}));
  app.add_option("--width", width, "stored width")->check(CLI::Range(1, 1 << 16));
  app.add_option("--height", height, "stored height (per field for two-field media); 0 = from the media or codec default")
      ->check(CLI::Range(0, 1 << 16));
  app.add_option("--rate", rate, "frame rate as num/den");
  app.add_option("--rev", rev, "OMF revision: 1, ima or 2")->check(CLI::IsMember({"1", "ima", "IMA", "2"}));
  app.add_option("--byte-order", order, "II (little-endian) or MM (big-endian)")->check(CLI::IsMember({"II", "MM"}));
  app.add_option("--layout", layout, "stored FrameLayout: 0 full frame, 1 separate fields, 2 one field, 3 mixed")
      ->check(CLI::Range(0, 3));
  app.add_option("--frame-size", frameSize, "bytes per frame when constant");
  app.add_option("--frames", frames, "frame count (default: from the data)");
  app.add_option("--line-map", lineMap, "VideoLineMap entries")->delimiter(',');
  app.add_option("--fill", fill, "AUNC: FF FF FF D9 fill bytes after each field")->check(CLI::Range(0, 64));
  app.add_option("--segment-size", segmentSize, "split the image data into segments of this many bytes");
  app.add_option("--fields", fieldsDir, "JFIF: directory of field JPEG files (two per frame, in name order)");
  app.add_option("files", files, "input media then output OMF (JFIF: output only)")->required();
  // On bad options or --help, CLI11_PARSE returns from main with CLI11's own exit code before any
  // file is touched.
  CLI11_PARSE(app, argc, argv);

  VideoWrapOptions o;
  o.codec = codec;
  o.width = width;
  o.height = height;
  if (!parseRate(rate, o.rate)) {
    std::fprintf(stderr, "omfwrap: bad --rate %s\n", rate.c_str());
    return 2;
  }
  // The IsMember check leaves only "1", "2", "ima" and "IMA" here, so any value other than "1" or
  // "2" means IMA.
  o.revision = rev == "1" ? OmfRevision::Rev1 : rev == "2" ? OmfRevision::Rev2 : OmfRevision::IMA;
  o.byteOrder = order == "II" ? Endian::Little : Endian::Big;
  // Only options that were given override VideoWrapOptions' defaults: a frame size of 0, a frame
  // count of -1 and an empty line map also mean "not given".
  if (layout >= 0) o.layout = static_cast<int16_t>(layout);
  if (frameSize) o.frameSize = frameSize;
  if (frames >= 0) o.frames = frames;
  if (!lineMap.empty()) o.lineMap = lineMap;
  o.auncFill = fill;
  o.segmentSize = segmentSize;
  try {
    std::string out;
    if (codec == "JFIF") {
      // JFIF media comes from the --fields directory, so the positional list holds only the output
      // path.
      if (fieldsDir.empty() || files.size() != 1) {
        std::fprintf(stderr, "omfwrap: JFIF takes --fields DIR and one output file\n");
        return 2;
      }
      // directory_iterator yields entries in no set order, so the sort below puts the fields in
      // name order, e.g. frame00_field1.jpg before frame00_field2.jpg, which keeps each frame's
      // two fields adjacent.
      for (const auto& e : std::filesystem::directory_iterator(fieldsDir)) {
        std::string ext = e.path().extension().string();
        // The extension is lowercased so that .JPG and .Jpeg files are taken too.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (e.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) o.jpegFields.push_back(e.path());
      }
      std::sort(o.jpegFields.begin(), o.jpegFields.end());
      out = files[0];
    } else {
      if (files.size() != 2) {
        std::fprintf(stderr, "omfwrap: expected an input media file and an output file\n");
        return 2;
      }
      o.data = DataSource::file(files[0]);
      out = files[1];
    }
    // Errors from the writer or the filesystem are thrown and reach the catch below, which exits
    // with 1; usage errors exit with 2.
    WrittenOmf w = writeVideoOmf(out, o);
    // Only the first media's data offset and size are reported.
    std::printf("%s: %llu bytes, image data at %llu, %llu bytes\n", out.c_str(),
                static_cast<unsigned long long>(w.fileSize), static_cast<unsigned long long>(w.media[0].dataOffset),
                static_cast<unsigned long long>(w.media[0].dataSize));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "omfwrap: %s\n", e.what());
    return 1;
  }
  return 0;
}
