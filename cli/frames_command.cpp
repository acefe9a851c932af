// omfsrc frames FILE: serves the frames of the file's media (the one OMFInput
// serves, or --media N) and writes them as a YUV4MPEG2 stream or raw rows.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "command.h"
#include "frame_pipeline.h"
#include "output_file.h"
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
  std::string format = "y4m";
  bool quiet = false;
  int threads = 0;  // 0: one per processor
};

int runFrames(const FramesOptions& o) {
  const bool toStdout = o.output == "-";
  if (toStdout && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr,
                 "omfsrc: refusing to write binary video to a terminal; "
                 "use -o FILE or a pipe\n");
    return 1;
  }
  if (o.format != "y4m" && o.format != "raw") {
    std::fprintf(stderr, "omfsrc: unknown format \"%s\" (y4m or raw)\n", o.format.c_str());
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
      std::fprintf(stderr, "omfsrc: %s: media %d: %s\n", o.request.file.c_str(), entry->index,
                   note.c_str());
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
  if (y4m && format.pixelType == PixelType::BGR24) {
    std::fprintf(stderr,
                 "omfsrc: %s: the media's codec is not recognised, so its pictures are not YUV; "
                 "use --format raw\n",
                 o.request.file.c_str());
    return 1;
  }
  if (y4m && colourTag == nullptr) {
    std::fprintf(stderr,
                 "omfsrc: %s: the media is RGB (%s) and y4m carries only YUV; use --format raw "
                 "for its rows or snapshot for a PNG\n",
                 o.request.file.c_str(), pixelTypeName(format.pixelType));
    return 1;
  }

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
      yv12ToPlanar420(picture.data(), width, height, scratch.data());
    else
      yuy2ToPlanar422(picture.data(), width, height, scratch.data());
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
    std::fprintf(stderr, "omfsrc: %s: %s\n", toStdout ? "standard output" : o.output.c_str(),
                 std::strerror(out.error()));
    return 1;
  }
  if (!toStdout && !file.commit(error)) {
    std::fprintf(stderr, "omfsrc: %s\n", error.c_str());
    return 1;
  }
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
      ->check(CLI::Range(1, 64));
  cmd->add_flag("--levels", options->request.levels, "Expand the stated reference levels to 0..255");
  cmd->add_option("--format", options->format, "y4m (planar, the media's own sampling) or raw (rows as served)")
      ->check(CLI::IsMember({"y4m", "raw"}));
  cmd->callback([options, &exitCode] { exitCode = runFrames(*options); });
});

}  // namespace
}  // namespace omfsrc::cli
