// Fuzz target for the whole path a clip takes: the input is an OMF file,
// opened through MediaFile the way OMFInput opens it (the walks, the default
// selection and its source), then every servable picture media of its
// catalogue gets a source of its own, prepared, and frames read from it: the
// first, one in the middle and the last.  Every codec path (uncompressed,
// JFIF, DV, MPEG-2, the BGR24 bytes of unknown codecs) is reached this way,
// with the direct reads of the file (JFIF frame index, relocation scan,
// MPEG-2 stream) next to the toolkit's.
//
// The input lives in a memory file (memfd) named by its /proc/self/fd path:
// the toolkit and the sources open files by path, and a memfd is a regular
// file to them.  Every picture is an exact-size heap buffer, read whole
// afterwards, so that a write outside it or a byte left unwritten shows.
//
// Caps that keep one input cheap, not limits of the library: at most 8 media
// per file, pictures up to 32 MiB, JPEG stored pictures up to 4096 x 4096
// (the library's own limit is 16384 x 16384, whose row buffers alone are
// 768 MiB).
//
// Corpus (fuzz/corpus/open_fetch): the reference writer's smaller fixtures
// (fixtures/omf: JPEG full frame, TIFF/JPEG in revisions 1 and 2, TIFF RGB,
// RGBA, CDCI 4:4:4 8- and 10-bit, many media, sound only, no picture media,
// external media, two CDCI mobs with a bad index) and files the test writer
// made (omfwrap, writer_*): from ffmpeg's testsrc a DV PAL frame (revision 2),
// a DV NTSC frame (revision 1), two 64x32 uncompressed 4:2:2 frames (full
// frame, revision 2; fields, revision 1 big-endian) and three 5-frame 176x144
// MPEG-2 streams (I/P revision 2, with B frames revision 1, intra-only with a
// frame size revision 2); one frame (two fields) of
// fixtures/media/jfif_pal_720x296_fields.  libFuzzer's default -max_len (the
// largest seed) covers them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frames/frame_source.h"
#include "media/served_clip.h"
#include "touch.h"

namespace {

constexpr size_t kMaxMedia = 8;
constexpr size_t kMaxPictureBytes = size_t{32} << 20;
constexpr uint32_t kMaxJpegDimension = 4096;

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool affordable(const omfsrc::StoredMedia& media) {
  const omfsrc::MediaDescriptor& d = media.descriptor;
  return media.codecKind != omfsrc::CodecKind::Jfif ||
         (d.StoredWidth <= kMaxJpegDimension && d.StoredHeight <= kMaxJpegDimension);
}

// Reads the first, a middle and the last frame of `source`, prepared first
// unless serve() did that already.
void readFrames(omfsrc::FrameSource& source, bool prepare) {
  if (prepare && !source.prepare()) return;
  const size_t size = source.pictureByteSize();
  if (size == 0 || size > kMaxPictureBytes) return;
  const int64_t count = std::min<int64_t>(source.frameCount(), int64_t{UINT32_MAX});
  if (count <= 0) return;
  const uint32_t last = static_cast<uint32_t>(count - 1);
  for (uint32_t n : {0u, last / 2, last}) {
    std::unique_ptr<uint8_t[]> picture(new uint8_t[size]);
    if (!source.readFrame(n, picture.get(), size)) {
      volatile char first = source.error()[0];
      (void)first;
      continue;
    }
    volatile uint8_t sink = omfsrc::fuzz::touch(picture.get(), size);
    (void)sink;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("omf", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (writeAll(fd, data, size)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    omfsrc::ServedClip clip;
    omfsrc::MediaFile& file = clip.file();
    omfsrc::ServeRequest request;
    std::string why;
    // The clip's way in: the default media, with its fallback.
    if (clip.serve(path, request, why) == omfsrc::ServeResult::Served &&
        affordable(clip.selection().media)) {
      readFrames(*clip.servedSource(), false);
    }
    // Then every servable picture media on its own.
    size_t served = 0;
    for (const omfsrc::MediaEntry& entry : file.catalogue().media) {
      if (served == kMaxMedia) break;
      if (entry.kind != omfsrc::MediaKind::Picture || !entry.servable) continue;
      omfsrc::Result<omfsrc::MediaSelection> selection = file.select(entry.index);
      if (!selection || !affordable(selection->media)) continue;
      ++served;
      std::unique_ptr<omfsrc::FrameSource> source = file.openFrameSource(*selection);
      readFrames(*source, true);
    }
  }
  ::close(fd);
  return 0;
}
