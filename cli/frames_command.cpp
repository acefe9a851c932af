// omfsrc frames FILE: serves the frames of the file's media (the one OMFInput
// serves, or --media N) and writes them as a YUV4MPEG2 stream or raw rows.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "command.h"
#include "composition_frames.h"
#include "convert/picture_convert.h"
#include "frame_pipeline.h"
#include "export/media_exporter.h"
#include "export/video_description.h"
#include "output_file.h"
#include "png_output.h"
#include "picture_export.h"
#include "progress.h"
#include "served_media.h"
#include "omf/picture_geometry.h"

namespace omfsrc::cli {
namespace {

// Writes to a file descriptor, looping over partial writes.  A closed pipe
// (EPIPE) ends the output quietly: the reader has all it wanted.
class OutputStream {
 public:
  OutputStream(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~OutputStream() { close(); }
  // False when the stream has ended (closed pipe or error): stop writing.
  bool write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0 && !ended_) {
      const ssize_t n = ::write(fd_, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        ended_ = true;
        if (errno != EPIPE) error_ = errno;
        break;
      }
      p += n;
      size -= size_t(n);
    }
    return !ended_;
  }
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }
  bool close() {
    if (owned_ && fd_ >= 0) {
      if (::close(fd_) != 0 && error_ == 0) error_ = errno;
      fd_ = -1;
    }
    return error_ == 0;
  }

 private:
  int fd_;
  bool owned_;
  bool ended_ = false;
  int error_ = 0;
};

struct FramesOptions {
  CommandRequest request = pictureRequest();
  std::string output = "-";
  int start = 0;
  int end = -1;  // last frame to write, inclusive; -1: the clip's last
  std::string format;  // "": as the output's name says, else y4m
  bool quiet = false;
  int threads = 0;  // 0: one per processor
  int composition = 0;  // a composition's picture instead of a media's
  int track = 0;        // with composition: its picture track with this TrackID; 0 the first
};

constexpr int kUsage = 2;

// The format an output name's extension asks for: "" for a name that names
// none (no extension, "-", a device, ".out"), "?" for an extension of a
// container or image format that frames does not write (.mp4 must not
// silently hold y4m).
std::string formatForName(const std::string& path) {
  if (path == "-") return {};
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".y4m") return "y4m";
  if (ext == ".raw" || ext == ".yuv" || ext == ".rgb" || ext == ".bgr") return "raw";
  if (ext == ".nut") return "nut";
  if (ext == ".png") return "png";
  static const char* const kOthers[] = {
      ".mp4", ".m4v", ".mkv", ".mka", ".mov", ".qt",  ".avi", ".webm", ".mxf", ".ts",  ".m2ts",
      ".mts", ".mpg", ".mpeg", ".m2v", ".dv", ".flv", ".ogv", ".jpg", ".jpeg",
      ".tif", ".tiff", ".bmp", ".gif", ".exr", ".dpx", ".wav", ".aif", ".aiff", ".flac", ".omf"};
  for (const char* other : kOthers)
    if (ext == other) return "?";
  return {};
}

// What the raw bytes are, in ffmpeg's words where it has them: "96x64
// rgb24, 25/1 fps" ("-f rawvideo -pix_fmt rgb24 -s 96x64 -r 25").
std::string rawLayout(const PictureFormat& f) {
  std::string pixels;
  const bool le = true;
  switch (f.pixelType) {
    case PixelType::YUY2: pixels = "yuyv422"; break;
    case PixelType::YV12: pixels = "yuv420p with the V plane before U (YV12)"; break;
    case PixelType::BGR24: pixels = "bgr24 (the stored bytes)"; break;
    case PixelType::BGR32: pixels = "bgra, bottom row first"; break;
    case PixelType::RGB24: pixels = "rgb24"; break;
    case PixelType::RGBA32: pixels = "rgba"; break;
    case PixelType::YUV444P8: pixels = "yuv444p"; break;
    case PixelType::YUV422P8: pixels = "yuv422p"; break;
    case PixelType::YUV444P16:
    case PixelType::YUV422P16:
      pixels = std::string(f.pixelType == PixelType::YUV444P16 ? "yuv444p" : "yuv422p") +
               (f.bitDepth == 8 ? "" : std::to_string(f.bitDepth) + (le ? "le" : "be"));
      break;
  }
  return std::to_string(f.width) + "x" + std::to_string(f.height) + " " + pixels;
}

// --format nut: the frames through libavformat's NUT muxer as raw video in
// the media's own sampling, with its size, rate, aspect and pixel format,
// to a file or a pipe (the exporter's raw mode).
int writeNut(const FramesOptions& o, ServedMedia& media, int last);
// --format png: one PNG a frame, "NAME_000012.png" for frame 12 of -o
// NAME.png (or the name's own %d pattern).
int writePngSequence(const FramesOptions& o, ServedMedia& media, int last);

int runFrames(FramesOptions o) {
  const bool toStdout = o.output == "-";
  const std::string named = formatForName(o.output);
  if (named == "?") {
    std::fprintf(stderr,
                 "omfsrc frames: %s: frames writes y4m (.y4m), NUT (.nut), PNG pictures (.png) or "
                 "raw rows (.raw, .yuv), not %s; `omfsrc export` writes .mkv and .mov\n",
                 o.output.c_str(), std::filesystem::path(o.output).extension().string().c_str());
    return kUsage;
  }
  if (!named.empty() && !o.format.empty() && named != o.format) {
    std::fprintf(stderr, "omfsrc frames: %s: the name says %s but --format says %s\n",
                 o.output.c_str(), named.c_str(), o.format.c_str());
    return kUsage;
  }
  if (o.format.empty()) o.format = named.empty() ? "y4m" : named;
  if (o.end >= 0 && o.end < o.start) {
    std::fprintf(stderr, "omfsrc: %s: --start %d --end %d is not a range of frames\n",
                 o.request.file.c_str(), o.start, o.end);
    return kUsage;
  }
  if (o.track != 0 && o.composition == 0) {
    std::fprintf(stderr, "omfsrc frames: --track goes with --composition N\n");
    return kUsage;
  }
  if (o.composition > 0) {
    if (o.format != "y4m" && o.format != "raw") {
      std::fprintf(stderr, "omfsrc frames: --composition writes y4m or raw rows, not %s\n", o.format.c_str());
      return kUsage;
    }
    if (o.request.media != 0 || o.request.levels) {
      std::fprintf(stderr, "omfsrc frames: --composition N takes no --media or --levels\n");
      return kUsage;
    }
    return writeCompositionFrames({o.request.file, o.output, o.composition, o.track, o.start, o.end, o.format, o.quiet});
  }
  if (toStdout && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr,
                 "omfsrc: refusing to write binary video to a terminal; "
                 "use -o FILE or a pipe\n");
    return 1;
  }

  ServedMedia media;
  std::string error;
  if (!media.open(o.request, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const MediaEntry* entry = media.file().catalogue().find(media.selection().index);
  if (!o.quiet && entry != nullptr)
    for (const std::string& note : entry->notes)
      std::fprintf(stderr, "omfsrc: %s: media %d: %s\n", o.request.file.c_str(), entry->index, note.c_str());
  const int frames = media.frameCount();
  if (frames <= 0) {
    std::fprintf(stderr, "omfsrc: %s: the media has no frames\n", o.request.file.c_str());
    return 1;
  }
  int last = o.end < 0 ? frames - 1 : o.end;
  if (last >= frames) {
    // As ffmpeg and vspipe do: an end past the clip stops at its last frame.
    if (!o.quiet)
      std::fprintf(stderr, "omfsrc: %s: --end %d is past the last frame; stopping at frame %d\n",
                   o.request.file.c_str(), last, frames - 1);
    last = frames - 1;
  }
  if (o.start < 0 || o.start > last) {
    std::fprintf(stderr, "omfsrc: %s: --start %d is outside the clip (frames 0..%d)\n",
                 o.request.file.c_str(), o.start, last);
    return 1;
  }
  const PictureFormat& format = media.format();
  const bool yv12 = format.pixelType == PixelType::YV12;
  const bool yuy2 = format.pixelType == PixelType::YUY2;
  const bool y4m = o.format == "y4m";
  const char* colourTag = y4mColourTag(format);
  if (format.pixelType == PixelType::BGR24 && o.format != "raw") {
    std::fprintf(stderr,
                 "omfsrc: %s: the media's codec is not recognised, so its pictures are not known "
                 "to be YUV or RGB; use --format raw for its bytes (%s)\n",
                 o.request.file.c_str(), rawLayout(format).c_str());
    return 1;
  }
  if (y4m && colourTag == nullptr) {
    std::fprintf(stderr,
                 "omfsrc: %s: the media is RGB (%s) and y4m carries only YUV; use --format nut "
                 "(ffmpeg reads it, also from a pipe), --format png for one picture a frame, or "
                 "--format raw for its rows (%s)\n",
                 o.request.file.c_str(), pixelTypeName(format.pixelType), rawLayout(format).c_str());
    return 1;
  }
  if (o.format == "nut") return writeNut(o, media, last);
  if (o.format == "png") return writePngSequence(o, media, last);
  if (o.format == "raw" && !o.quiet)
    std::fprintf(stderr, "omfsrc: %s: raw rows: %s\n", o.request.file.c_str(), rawLayout(format).c_str());

  // A file is written under a temporary name and renamed when whole: a run
  // that fails leaves no partial file.
  int fd = STDOUT_FILENO;
  OutputFile file;
  if (!toStdout) {
    if (!file.create(o.output, error)) {
      std::fprintf(stderr, "omfsrc: %s\n", error.c_str());
      return 1;
    }
    fd = file.fd();
  }
  // A reader that goes away (`| head -c`, a player closed early) ends the
  // stream normally: EPIPE instead of a fatal signal.
  std::signal(SIGPIPE, SIG_IGN);
  OutputStream out(fd, false);

  const MediaDescriptor& d = media.descriptor();
  bool stopped = false;
  if (y4m) {
    const PixelAspect aspect = pixelAspect(d.aspectRatio, format.width, format.height);
    // The rate as a frameserver holds it (unsigned), then back to y4m's ints.
    const omfRational_t rate = standardRate({int32_t(uint32_t(d.sampleRate.numerator)),
                                             int32_t(uint32_t(d.sampleRate.denominator))});
    std::string header = y4mStreamHeader(format.width, format.height, rate,
                                         y4mInterlacing(media.source().streamFieldOrder(), d.frameLayout,
                                                        fieldOrderFor(d, o.request.order), d.DisplayHeight),
                                         aspect, colourTag);
    // Full range when --levels expanded the picture to 0..255, or when the
    // descriptor states 0..255 itself; otherwise video levels.
    const bool full = media.levelsApplied() ||
                      (d.blackReferenceLevel == 0 && d.whiteReferenceLevel >= 255);
    header.insert(header.size() - 1, full ? " XCOLORRANGE=FULL" : " XCOLORRANGE=LIMITED");
    stopped = !out.write(header.data(), header.size());
  }

  // Frames are decoded by several threads when the codec allows it, and
  // written in order: the output is the same whatever the thread count.
  const int asked = o.threads > 0 ? o.threads : int(std::max(1u, std::thread::hardware_concurrency()));
  // The payload each frame becomes: y4m's planes, or the rows as served.
  // Workers convert as well as decode, so the writer only writes.
  const bool convert = y4m && (yv12 || yuy2);
  FramePipeline pipeline([convert, yv12, width = format.width, height = format.height](
                             std::vector<uint8_t>& picture, std::vector<uint8_t>& scratch) {
    if (!convert) return;  // the native planar types are y4m's payload as they are
    scratch.resize(y4mFrameBytes(width, height, yv12));
    if (yv12)
      yv12ToPlanar420(picture.data(), width, height,
                      contiguousPlanes(scratch.data(), width, height, (height + 1) / 2));
    else
      yuy2ToPlanar422(picture.data(), width, height,
                      contiguousPlanes(scratch.data(), width, height, height));
    picture.swap(scratch);
  });
  if (!pipeline.start(media, o.request, FramePipeline::usefulThreads(media, asked), o.start, last,
                      error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  Progress progress(last - o.start + 1, o.quiet);
  std::vector<uint8_t> payload;
  for (int n = o.start; n <= last && !stopped; ++n) {
    if (!pipeline.next(payload, error)) {
      progress.finish();
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    if (y4m) {
      static constexpr char kFrame[] = "FRAME\n";
      stopped = !out.write(kFrame, sizeof kFrame - 1);
    }
    stopped = stopped || !out.write(payload.data(), payload.size());
    progress.update(n - o.start + 1);
  }
  progress.finish();
  if (out.failed()) {
    std::fprintf(stderr, "omfsrc: %s: cannot write: %s\n",
                 toStdout ? "standard output" : o.output.c_str(), std::strerror(out.error()));
    return 1;
  }
  if (!toStdout && !file.commit(error)) {
    std::fprintf(stderr, "omfsrc: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int writeNut(const FramesOptions& o, ServedMedia& media, int last) {
  const MediaSelection& selection = media.selection();
  exporting::ExportRequest request;
  request.outputPath = o.output;
  request.container = exporting::Container::Nut;
  request.videoMode = exporting::VideoMode::Raw;
  request.firstFrame = o.start;
  request.lastFrame = last;
  request.descriptor = selection.media.descriptor;
  request.codecKind = selection.media.codecKind;
  request.video = exporting::describeVideo(request.descriptor, request.codecKind, o.request.order);
  request.threads = o.threads > 0 ? o.threads : int(std::max(1u, std::thread::hardware_concurrency()));
  request.openCopy = [path = media.resolvedPath(), &o](std::string& why) {
    auto copy = std::make_unique<ServedClip>();
    ServeRequest serve;
    serve.media = o.request.media;
    serve.fieldOrder = o.request.order;
    serve.nativeChroma = true;
    if (copy->serve(path, serve, why) != ServeResult::Served || copy->servedSource() == nullptr) {
      why = "cannot open " + o.request.file + " again for a decoding thread" +
            (why.empty() ? std::string() : ": " + why);
      return std::unique_ptr<ServedClip>();
    }
    return copy;
  };
  if (o.request.levels) {
    std::fprintf(stderr, "omfsrc: %s: --levels is for y4m and raw; NUT keeps the stored levels and says which\n",
                 o.request.file.c_str());
    return 1;
  }
  exporting::showOnlyLibavErrors();
  std::signal(SIGPIPE, SIG_IGN);
  Progress progress(last - o.start + 1, o.quiet);
  exporting::ExportSummary summary;
  std::string error;
  const bool done = exporting::exportMedia(
      media.source(), request, {},
      [&](int64_t framesDone, int64_t) {
        progress.update(int(framesDone));
        return true;
      },
      summary, error);
  progress.finish();
  if (!done) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", o.output == "-" ? "standard output" : o.output.c_str(),
                 error.c_str());
    return 1;
  }
  return 0;
}

// `pattern` with its one "%d" / "%0Nd" replaced by n (checked before: the
// name is the user's, so it is never handed to printf as a format).
std::string frameName(const std::string& pattern, int n) {
  const size_t percent = pattern.find('%');
  size_t k = percent + 1;
  size_t width = 0;
  while (std::isdigit(static_cast<unsigned char>(pattern[k]))) width = std::min<size_t>(width * 10 + size_t(pattern[k++] - '0'), 32);
  std::string number = std::to_string(n);
  if (number.size() < width) number.insert(0, width - number.size(), '0');
  return pattern.substr(0, percent) + number + pattern.substr(k + 1);
}

int writePngSequence(const FramesOptions& o, ServedMedia& media, int last) {
  if (o.output == "-") {
    std::fprintf(stderr, "omfsrc: %s: --format png writes one file a frame; give -o NAME.png\n",
                 o.request.file.c_str());
    return 2;
  }
  // NAME.png -> NAME_%06d.png, unless the name has its own "%d" (or "%0Nd").
  std::string pattern = o.output;
  const size_t percent = pattern.find('%');
  if (percent == std::string::npos) {
    const size_t dot = pattern.rfind('.');
    const size_t slash = pattern.rfind('/');
    const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? pattern.size() : dot;
    pattern.insert(at, "_%06d");
  } else {
    size_t k = percent + 1;
    while (k < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[k]))) ++k;
    if (k >= pattern.size() || pattern[k] != 'd' || pattern.find('%', k) != std::string::npos) {
      std::fprintf(stderr, "omfsrc frames: %s: the name may hold one %%d (or %%06d) for the frame number\n",
                   o.output.c_str());
      return 2;
    }
  }
  Progress progress(last - o.start + 1, o.quiet);
  std::vector<uint8_t> served;
  std::string error;
  for (int n = o.start; n <= last; ++n) {
    if (!media.readFrame(n, served, error)) {
      progress.finish();
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    if (!writeFramePng(frameName(pattern, n), served, media.format(), media.descriptor(), error)) {
      progress.finish();
      std::fprintf(stderr, "omfsrc: %s\n", error.c_str());
      return 1;
    }
    progress.update(n - o.start + 1);
  }
  progress.finish();
  return 0;
}

const CommandRegistrar registrar("frames", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<FramesOptions>();
  CLI::App* cmd = app.add_subcommand("frames", "Write an OMF file's frames as y4m or raw video");
  cmd->add_option("FILE", options->request.file, "OMF file")->required();
  addMediaOption(*cmd, options->request.media);
  cmd->add_option("-o,--output", options->output, "Output file, or - for standard output");
  cmd->add_option("--start", options->start, "First frame to write")->check(frameNumberRange());
  cmd->add_option("--end", options->end, "Last frame to write (inclusive; default: the last)")
      ->check(frameNumberRange());
  addOrderOption(*cmd, options->request.order);
  cmd->add_flag("-q,--quiet", options->quiet, "No progress line and no notes");
  cmd->add_option("--threads", options->threads,
                  "Frames decoded at once (default: one per processor; MPEG-2 uses one)")
      ->check(wholeNumber(1, 64, "a thread count"));
  cmd->add_flag("--levels", options->request.levels, "Expand the stated reference levels to 0..255");
  cmd->add_option("--format", options->format,
                  "y4m (planar YUV, the media's own sampling), nut (every picture type, with its "
                  "size, rate, aspect and pixel format), png (one RGB picture a frame, "
                  "NAME_000000.png...) or raw (rows as served); default: as the output's name says, else y4m")
      ->check(oneOf({"y4m", "nut", "png", "raw"}));
  cmd->add_option("--composition", options->composition,
                  "Write composition N's picture (as `omfsrc compositions` numbers them), conformed")
      ->check(wholeNumber(1, INT_MAX, "a composition number"));
  cmd->add_option("--track", options->track, "With --composition: the picture track with this TrackID")
      ->check(wholeNumber(1, INT_MAX, "a track number"));
  cmd->callback([options, &exitCode] { exitCode = runFrames(*options); });
});

}  // namespace
}  // namespace omfsrc::cli
