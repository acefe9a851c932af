/*
 * Serves a composition's conformed picture track on the command line. openCompositionPicture opens
 * the file, reads its compositions, picks one and conforms a picture track. writeCompositionFrames
 * streams a frame range as YUV4MPEG2 or raw planes to a file or standard output, and
 * writeCompositionSnapshot writes one frame as a PNG. Both writers take header and colour details
 * from the first media's descriptor, or from a default descriptor when there is none. Frames go
 * out through writeAll, and a file output is committed only after the last frame.
 */
#include "composition_frames.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "omf/picture_geometry.h"
#include "output_file.h"
#include "picture_export.h"
#include "png_output.h"
#include "progress.h"
#include "served_media.h"

namespace omfsrc::cli {

namespace {

// Writes all of `data`, looping over partial writes.  False on an error or a
// closed pipe (`closed` then says which: a reader that went away is no fault).
bool writeAll(int fd, const void* data, std::size_t size, bool& closed, int& error) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      // A write interrupted by a signal is simply retried, so no bytes are lost.
      if (errno == EINTR) continue;
      closed = errno == EPIPE;
      // A closed pipe leaves error at 0, so the caller stops writing without reporting a failure.
      error = closed ? 0 : errno;
      return false;
    }
    // write may take fewer bytes than asked; the pointer and count move on by what was written.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Precondition: o.picture is non-null. The result is null when the catalogue has no entry for the
// picture's first media.
const MediaDescriptor* firstDescriptor(const OpenedCompositionPicture& o) {
  const MediaEntry* e = o.file.catalogue().find(o.picture->firstMediaIndex());
  return e == nullptr ? nullptr : &e->stored.descriptor;
}

}  // namespace

bool openCompositionPicture(const std::string& path, int composition, int track, bool quiet,
                            OpenedCompositionPicture& out, std::string& error, bool pictureOptional) {
  auto fail = [&](const std::string& why) {
    error = "omfsrc: " + path + ": " + why;
    return false;
  };
  std::string resolved;
  // resolveFile writes its own complete message, so its failure is not wrapped by fail.
  if (!resolveFile(path, resolved, error)) return false;
  if (Status opened = out.file.open(resolved); !opened) return fail(opened.error().message);
  Result<composition::CompositionSet> set = composition::readCompositions(out.file.reader().omfFile, out.file.catalogue());
  if (!set) return fail(set.error().message);
  out.set = std::move(set.value());
  out.composition = out.set.find(composition);
  // The message tells a file without compositions apart from an index out of range.
  if (out.composition == nullptr)
    return fail(out.set.compositions.empty() ? std::string("the file holds no composition")
                                             : "no composition " + std::to_string(composition) + " (the file has " +
                                                   std::to_string(out.set.compositions.size()) + ")");
  Result<std::unique_ptr<conform::CompositionPicture>> picture =
      conform::CompositionPicture::open(out.file, *out.composition, track);
  // A missing picture is accepted only when it is optional, the default track 0 was asked for, and
  // the error kind is NotFound; out.picture then stays null. An explicit track or any other error
  // still fails.
  if (!picture && pictureOptional && track == 0 && picture.error().kind == ErrorKind::NotFound) return true;
  if (!picture) return fail(picture.error().message);
  out.picture = std::move(picture.value());
  if (!quiet)
    for (const std::string& n : out.picture->notes()) std::fprintf(stderr, "omfsrc: %s: %s\n", path.c_str(), n.c_str());
  return true;
}

int writeCompositionFrames(const CompositionFramesRequest& r) {
  const bool toStdout = r.output == "-";
  if (toStdout && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "omfsrc: refusing to write binary video to a terminal; use -o FILE or a pipe\n");
    return 1;
  }
  OpenedCompositionPicture o;
  std::string error;
  if (!openCompositionPicture(r.file, r.composition, r.track, r.quiet, o, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  conform::CompositionPicture& pic = *o.picture;
  const std::int64_t frames = pic.frameCount();
  // An empty track is rejected before the range checks, where last would otherwise be -1.
  if (frames <= 0) {
    std::fprintf(stderr, "omfsrc: %s: the picture track has no frames\n", r.file.c_str());
    return 1;
  }
  // An end past the track is clamped with a note instead of failing: with 100 frames, --end 150
  // stops at 99.
  std::int64_t last = r.end < 0 ? frames - 1 : r.end;
  if (last >= frames) {
    if (!r.quiet)
      std::fprintf(stderr, "omfsrc: %s: --end %d is past the last frame; stopping at frame %lld\n", r.file.c_str(),
                   r.end, static_cast<long long>(frames - 1));
    last = frames - 1;
  }
  // start is checked against the clamped last: with 100 frames, --start 120 fails.
  if (r.start < 0 || r.start > last) {
    std::fprintf(stderr, "omfsrc: %s: --start %d is outside the track (frames 0..%lld)\n", r.file.c_str(), r.start,
                 static_cast<long long>(last));
    return 1;
  }
  const PictureFormat& format = pic.format();
  // Any format other than "raw", an empty one included, writes YUV4MPEG2.
  const bool y4m = r.format != "raw";
  // Raw output has no header, so its geometry and rate are reported on standard error instead.
  if (!y4m && !r.quiet)
    std::fprintf(stderr, "omfsrc: %s: raw rows: %ux%u %s, planes back to back, %lld/%lld fps\n", r.file.c_str(),
                 format.width, format.height, pixelTypeName(format.pixelType),
                 static_cast<long long>(pic.frameRate().num), static_cast<long long>(pic.frameRate().den));

  int fd = STDOUT_FILENO;
  OutputFile file;
  if (!toStdout) {
    if (!file.create(r.output, error)) {
      std::fprintf(stderr, "omfsrc: %s\n", error.c_str());
      return 1;
    }
    fd = file.fd();
  }
  // With SIGPIPE ignored, writeAll sees EPIPE and can treat a departed reader as a normal stop.
  std::signal(SIGPIPE, SIG_IGN);
  bool closed = false;
  int writeError = 0;
  bool ok = true;
  if (y4m) {
    const MediaDescriptor* d = firstDescriptor(o);
    const MediaDescriptor none;
    const MediaDescriptor& desc = d != nullptr ? *d : none;
    // The header's rate goes through standardRate; the raw note prints the picture's own rate.
    const omfRational_t rate = standardRate({static_cast<int32_t>(pic.frameRate().num),
                                             static_cast<int32_t>(pic.frameRate().den)});
    std::string header = y4mStreamHeader(format.width, format.height, rate,
                                         y4mInterlacing(desc.frameLayout, fieldOrderFor(desc, -1), desc.DisplayHeight),
                                         pixelAspect(desc.aspectRatio, format.width, format.height),
                                         y4mColourTag(format));
    // FULL is chosen only for a black level of 0 and a white level of at least 255; every other
    // pair gives LIMITED.
    const bool full = desc.blackReferenceLevel == 0 && desc.whiteReferenceLevel >= 255;
    // The tag is inserted before the header's final character, which stays last.
    header.insert(header.size() - 1, full ? " XCOLORRANGE=FULL" : " XCOLORRANGE=LIMITED");
    ok = writeAll(fd, header.data(), header.size(), closed, writeError);
  }
  // One frame buffer of the picture's frame size is reused for every frame.
  std::vector<std::uint8_t> frame(pic.frameBytes());
  Progress progress(last - r.start + 1, r.quiet);
  // The loop also ends once ok is false, after a closed pipe or a write error.
  for (std::int64_t n = r.start; n <= last && ok; ++n) {
    const Result<void> read = pic.readFrame(n, frame.data(), frame.size());
    // Progress is finished first so the error message is not mixed into the progress display.
    if (!read) {
      progress.finish();
      std::fprintf(stderr, "omfsrc: %s: output frame %lld: %s\n", r.file.c_str(), static_cast<long long>(n),
                   read.error().message.c_str());
      return 1;
    }
    static constexpr char kFrame[] = "FRAME\n";
    // Only YUV4MPEG2 has a FRAME marker before each frame; sizeof - 1 leaves out the terminating
    // NUL.
    ok = (!y4m || writeAll(fd, kFrame, sizeof kFrame - 1, closed, writeError)) &&
         writeAll(fd, frame.data(), frame.size(), closed, writeError);
    // Counts frames done: starting at 10, frame 12 reports 3.
    progress.update(n - r.start + 1);
  }
  progress.finish();
  // Only a real write error fails here; a closed reader falls through to a commit and exit code 0.
  if (writeError != 0) {
    std::fprintf(stderr, "omfsrc: %s: cannot write: %s\n", toStdout ? "standard output" : r.output.c_str(),
                 std::strerror(writeError));
    return 1;
  }
  if (!toStdout && !file.commit(error)) {
    std::fprintf(stderr, "omfsrc: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int writeCompositionSnapshot(const std::string& path, int composition, int track, int frame,
                             const std::string& output) {
  OpenedCompositionPicture o;
  std::string error;
  if (!openCompositionPicture(path, composition, track, false, o, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  conform::CompositionPicture& pic = *o.picture;
  // The frame is checked against the track before reading: with 100 frames, 0 to 99 are valid.
  if (frame < 0 || frame >= pic.frameCount()) {
    std::fprintf(stderr, "omfsrc: %s: frame %d is outside the track (frames 0..%lld)\n", path.c_str(), frame,
                 static_cast<long long>(pic.frameCount() - 1));
    return 1;
  }
  std::vector<std::uint8_t> served(pic.frameBytes());
  if (const Result<void> read = pic.readFrame(frame, served.data(), served.size()); !read) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", path.c_str(), read.error().message.c_str());
    return 1;
  }
  const MediaDescriptor* d = firstDescriptor(o);
  const MediaDescriptor none;
  if (!writeFramePng(output, served, pic.format(), d != nullptr ? *d : none, error)) {
    std::fprintf(stderr, "omfsrc: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace omfsrc::cli
