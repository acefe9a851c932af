// decodeMpeg2Frame: the reader's MPEG-2 path.  Finds where the media data's
// elementary stream lies (once per reader) and serves frame n from it
// (mpeg2_frame_server.h).
//
// The stream is read straight from the file (rawFile, by offset) when the
// media data is one contiguous byte range of it that lies inside the file,
// which is how OMF writers store video.  The media data's file position comes
// from the toolkit: the stream does not start at byte 0 of the file, and the
// container's own bytes before and after it must not be taken for MPEG-2.
// Media data in several pieces, or a file that could not be opened for direct
// reading, is read through the toolkit instead.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "frames/codec_paths.h"
#include "frames/mpeg2_media.h"
#include "frames/frame_context.h"
#include "frames/frame_fetch.h"
#include "frames/frame_source.h"
#include "frames/mpeg2_frame_decoder.h"

// libmpeg2's header has no C++ linkage guard of its own.
extern "C" {
#include <mpeg2dec/mpeg2.h>
}

namespace omfsrc {

namespace {

std::unique_ptr<Mpeg2Media> locateMpeg2Media(FrameContext& r) {
  const int64_t frameCount = r.descriptor.frameCount;
  auto value = r.media.mediaData != nullptr ? std::make_unique<MediaValue>(r.media) : nullptr;
  if (value && value->size() > 0) {
    auto media = std::make_unique<Mpeg2Media>(frameCount);
    media->length = value->size();
    uint64_t first = 0;
    const bool contiguous = value->contiguous(&first);
    // The toolkit read the same file, so the range lies inside it; checked
    // all the same, as the file may have changed since: a range the file does
    // not hold is read through the toolkit, which says what is wrong with it.
    media->direct = contiguous && r.rawFile != nullptr && r.rawFile->contains(first, media->length);
    media->base = contiguous ? first : 0;
    media->value = std::move(value);
    return media;
  }
  // No media data to be found through the toolkit: the whole file is the
  // stream.  Decoding starts at its first sequence header, past the
  // container's leading bytes, and the scan stops after frameCount frames so
  // that the table of contents behind the media (whose ids look like MPEG-2
  // start codes) is not taken for pictures.
  const uint64_t fileSize = r.rawFile ? r.rawFile->size() : 0;
  if (fileSize == 0) return nullptr;
  const size_t limit = frameCount > 0 ? static_cast<size_t>(std::min<int64_t>(frameCount, INT32_MAX)) : 1;
  auto media = std::make_unique<Mpeg2Media>(0, limit);  // no span guess over a whole file
  media->length = fileSize;
  return media;
}

// The reader's MPEG-2 media (located on the first request) and the byte
// source its frames are read through.  False with the reason in errorText.
class Mpeg2Access {
 public:
  explicit Mpeg2Access(FrameContext& reader) : r_(reader) {}

  bool open(uint32_t n) {
    if (!r_.mpeg2Media) {
      r_.mpeg2Media = locateMpeg2Media(r_);
      if (!r_.mpeg2Media) {
        r_.setError("MPEG-2 frame %u: the media data cannot be read (no media data, and the file "
                    "could not be opened for direct reading)", n);
        return false;
      }
    }
    Mpeg2Media& media = *r_.mpeg2Media;
    // rawFile belongs to the reader; a reader without it reads through the toolkit.
    direct_ = media.direct && r_.rawFile != nullptr;
    fileSource_.emplace(r_.rawFile.get(), media.base, media.length);
    if (!direct_ && !media.value) {
      r_.setError("MPEG-2 frame %u: the file is not open for direct reading", n);
      return false;
    }
    return true;
  }
  Mpeg2Media& media() { return *r_.mpeg2Media; }
  bool direct() const { return direct_; }
  Mpeg2ByteSource& source() {
    return direct_ ? static_cast<Mpeg2ByteSource&>(*fileSource_) : *r_.mpeg2Media->value;
  }

 private:
  FrameContext& r_;
  bool direct_ = false;
  std::optional<io::FileRangeBytes> fileSource_;
};

// The picture the host gets and the frame the stream may code: two fields'
// lines of stored height for the two-field layouts (the stored height is one
// field's), the stored width; without stored sizes, the picture's.
Mpeg2Geometry mpeg2GeometryOf(const MediaDescriptor& d, bool planar422) {
  Mpeg2Geometry g{d.DisplayWidth, d.frameLayout == 2 ? 2 * d.DisplayHeight : d.DisplayHeight,
                  d.DisplayYOffset, planar422};
  const bool twoFields = d.frameLayout == kOmfSeparateFields || d.frameLayout == kOmfMixedFields;
  g.storedWidth = d.StoredWidth;
  g.storedHeight = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{d.StoredHeight} * (twoFields ? 2 : 1),
                                                            UINT32_MAX));
  return g;
}

}  // namespace

bool decodeMpeg2Frame(FrameContext& reader, uint32_t n, uint8_t* dst, size_t dstSize,
                      bool planar422) {
  const MediaDescriptor& d = reader.descriptor;
  const Mpeg2Geometry g = mpeg2GeometryOf(d, planar422);
  const uint64_t needed = mpeg2PictureBytes(g);
  if (dst == nullptr || needed > dstSize) {
    reader.setError("MPEG-2 frame %u: the picture needs %" PRIu64 " bytes, %zu given", n, needed,
                    dst == nullptr ? size_t{0} : dstSize);
    return false;
  }
  Mpeg2Access access(reader);
  if (!access.open(n)) return false;
  Mpeg2Media& media = access.media();

  std::string error;
  const bool served = media.server.serve(access.source(), n, g, dst, &error, &reader.mpeg2Decoder);
  reader.readOffset = (access.direct() ? media.base : 0) + media.server.lastRequestOffset();
  if (reader.frameByteSize == 0 && media.server.firstFrameBytes() != 0) {
    reader.frameByteSize = static_cast<uint32_t>(
        std::min<uint64_t>(media.server.firstFrameBytes(), std::numeric_limits<uint32_t>::max()));
  }
  if (!served) reader.setError("%s", error.c_str());
  return served;
}

Mpeg2StreamStart probeMpeg2Stream(FrameContext& reader) {
  Mpeg2StreamStart start;
  Mpeg2Access access(reader);
  if (!access.open(0)) return start;
  Mpeg2DecoderPtr decoder = createMpeg2Decoder();
  if (!decoder) return start;
  const mpeg2_info_t* info = mpeg2_info(decoder.get());
  const Mpeg2Geometry geometry = mpeg2GeometryOf(reader.descriptor, false);
  Mpeg2ByteSource& source = access.source();
  const uint64_t limit = std::min(source.size(), kMpeg2ProbeBytes);
  uint8_t feed[4096];
  for (uint64_t pos = 0;;) {
    const mpeg2_state_t state = mpeg2_parse(decoder.get());
    if (state == STATE_BUFFER) {
      if (pos >= limit) break;
      const size_t got = source.read(pos, feed, static_cast<size_t>(std::min<uint64_t>(sizeof feed, limit - pos)));
      if (got == 0) break;
      mpeg2_buffer(decoder.get(), feed, feed + got);
      pos += got;
      continue;
    }
    if (state == STATE_END || state == STATE_INVALID_END) break;
    // A sequence larger than the stored frame is not probed further: no
    // buffers are sized from its claim, and its frames fail when asked for.
    if (state == STATE_SEQUENCE &&
        !mpeg2SequenceFits(geometry, info->sequence->picture_width, info->sequence->picture_height)) {
      break;
    }
    if (state != STATE_PICTURE || info->current_picture == nullptr || info->sequence == nullptr) continue;
    const mpeg2_sequence_t& s = *info->sequence;
    if (!(s.flags & SEQ_FLAG_MPEG2)) {
      start.chromaFormat = 1;  // MPEG-1: always 4:2:0, and no field order
      break;
    }
    start.chromaFormat = s.chroma_width == s.width ? 3 : s.chroma_height == s.height ? 2 : 1;
    const uint32_t flags = info->current_picture->flags;
    start.fieldOrder = (s.flags & SEQ_FLAG_PROGRESSIVE_SEQUENCE) || (flags & PIC_FLAG_PROGRESSIVE_FRAME)
                           ? StreamFieldOrder::Progressive
                       : (flags & PIC_FLAG_TOP_FIELD_FIRST) ? StreamFieldOrder::TopFirst
                                                            : StreamFieldOrder::BottomFirst;
    break;
  }
  return start;
}

bool readMpeg2StoredFrame(FrameContext& reader, uint32_t n, StoredFrame& out) {
  Mpeg2Access access(reader);
  if (!access.open(n)) return false;
  Mpeg2FrameServer::StoredUnit unit;
  std::string error;
  if (!access.media().server.locateStoredFrame(access.source(), n, unit, &error)) {
    reader.setError("%s", error.c_str());
    return false;
  }
  // The unit's size comes from start codes in the file: a damaged stream can
  // make one unit of its whole length.
  const uint64_t size = unit.range.end - unit.range.start;
  if (size > kMaxFrameByteSize) {
    reader.setError("MPEG-2 frame %u: %" PRIu64 " bytes is too large for one coded frame", n, size);
    return false;
  }
  out.bytes.resize(static_cast<size_t>(size));
  if (access.source().read(unit.range.start, out.bytes.data(), out.bytes.size()) != size) {
    reader.setError("MPEG-2 frame %u: cannot read its %" PRIu64 " bytes at stream offset %" PRIu64,
                    n, size, unit.range.start);
    return false;
  }
  out.displayNumber = unit.displayNumber;
  out.key = unit.key;
  out.reorderDelay = unit.reorderDelay;
  return true;
}

}  // namespace omfsrc
