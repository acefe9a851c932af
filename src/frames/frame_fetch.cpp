// The frame fetch shared by the sources that read their frames through the
// toolkit: first-request preparation, the frame's position in the media data,
// the toolkit read, and the relocation of files whose media index is
// inconsistent.
#include "frames/frame_fetch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "dv/dv_decoder.h"
#include "frames/codec_paths.h"
#include "frames/file_scan.h"
#include "frames/frame_context.h"

namespace omfsrc {

namespace {

// FirstFrameOffset when the descriptor's property position could not be learned.
constexpr uint32_t kUnknownFirstFrameOffset = 0xFFFFFFFF;

// Reads `size` bytes of the media data from `position` into `buffer`.
// Whatever a short or failed read leaves undelivered is zeroed, so a frame
// beyond the stored data becomes a flat picture rather than whatever the
// buffer held before.
void readMediaBytes(FrameContext& r, uint64_t position, uint8_t* buffer, uint32_t size) {
  const size_t got = r.value ? r.value->readZeroFilled(position, buffer, size)
                             : (std::memset(buffer, 0, size), size_t{0});
  r.lastStatus = got == size ? OM_ERR_NONE : OM_ERR_END_OF_DATA;
}

// The fetch buffer's read: `size` bytes from readOffset, and the byte after
// them zeroed (the buffer holds frameByteSize + 1 bytes for that terminator).
void readIntoFetchBuffer(FrameContext& r, uint8_t* buffer, uint32_t size) {
  readMediaBytes(r, r.readOffset, buffer, size);
  buffer[size] = 0;
}

}  // namespace

uint64_t storedFrameByteSize(const MediaDescriptor& d, uint64_t mediaDataLength) {
  const unsigned __int128 area = static_cast<unsigned __int128>(d.StoredWidth) * d.StoredHeight;
  if (mediaDataLength <= 4 * area) return mediaDataLength;  // the whole property is one frame
  // Here 4 x area < mediaDataLength < 2^64, so neither size below overflows.
  const auto a = static_cast<uint64_t>(area);
  return d.frameLayout == 2 ? 4 * a + 8 : 2 * a + 4;
}

bool prepareMedia(FrameContext& r, uint32_t /*n*/) {
  // Every kind but MPEG-2 (which finds its own stream) reads its frames
  // through the media data value, DV included: DV's frame size is fixed, but
  // its frames still have to be read from the right property.
  if (r.codecKind != CodecKind::Mpeg2 && !r.value) r.value = std::make_unique<MediaValue>(r.media);

  const CodecFacts& codec = codecFacts(r.codecKind);
  if (codec.fixedFrameBytes != 0) {
    r.mediaDataLength = r.frameByteSize = codec.fixedFrameBytes;
  } else if (r.codecKind == CodecKind::Mpeg2) {  // the MPEG-2 path learns its own frame size
    r.mediaDataLength = r.frameByteSize = 0;
  } else {
    {
      const uint64_t length = r.value->size();
      const uint64_t size = storedFrameByteSize(r.descriptor, length);
      if (size > kMaxFrameByteSize) {
        r.setError("Frame size %llu is too large (StoredWidth %u, StoredHeight %u)",
                   static_cast<unsigned long long>(size), r.descriptor.StoredWidth,
                   r.descriptor.StoredHeight);
        return false;
      }
      r.mediaDataFullLength = length;
      r.mediaDataLength = length > std::numeric_limits<uint32_t>::max()
                              ? std::numeric_limits<uint32_t>::max()
                              : static_cast<uint32_t>(length);
      r.frameByteSize = static_cast<uint32_t>(size);
    }
  }

  if (r.codecKind == CodecKind::Jfif && !loadFrameIndex(r)) {
    r.setError("Cannot read Jpeg Frame Index List");
    return false;
  }
  return true;
}

int64_t mediaDataOffsetOfFilePosition(FrameContext& r, uint64_t filePosition) {
  if (!r.value) r.value = std::make_unique<MediaValue>(r.media);
  uint64_t start = 0;
  if (!r.value->filePosition(0, &start) || filePosition < start) return -1;
  const uint64_t offset = filePosition - start;
  // A value stored in several segments is not contiguous in the file: the
  // offset is only right when the byte there really sits at filePosition.
  uint64_t check = 0;
  if (!r.value->filePosition(offset, &check) || check != filePosition ||
      offset > static_cast<uint64_t>(INT64_MAX))
    return -1;
  return static_cast<int64_t>(offset);
}

uint8_t* fetchFrameBytes(FrameContext& r, uint32_t n, uint32_t* frameSize) {
  MediaDescriptor& d = r.descriptor;
  // Bytes to read: one frame's span.  A JFIF frame's span is known from its
  // index entry and is usually a small fraction of frameByteSize (which is
  // sized for an uncompressed frame), so only that much is read.
  uint32_t size = r.frameByteSize;
  // Position.  Products are 64-bit: media data beyond 4 GiB must not wrap
  // around to an earlier frame.
  const uint64_t step = uint64_t{n} * r.frameByteSize;
  if (r.codecKind == CodecKind::Jfif) {
    if (r.frameIndex.empty()) {
      r.setError("Cannot read Jpeg Frame Index List");
      return nullptr;
    }
    if (n >= r.frameIndex.size()) {
      r.setError("Frame %u is not in the Jpeg Frame Index List (%zu entries)", n,
                 r.frameIndex.size());
      return nullptr;
    }
    const FrameIndexEntry& entry = r.frameIndex[n];
    r.readOffset = entry.frameStart;
    if (entry.frameEnd > entry.frameStart && entry.frameEnd - entry.frameStart < size) {
      size = entry.frameEnd - entry.frameStart;
    }
  } else {
    r.readOffset = step + (r.firstFetchPending ? 0 : d.FirstFrameOffset);
  }

  // One buffer for the source's whole life: a fresh allocation per frame
  // makes the allocator hand the pages back and fault them in again on every
  // request, which costs more than the read itself for uncompressed media.
  if (r.fetchBuffer.size() != size_t{r.frameByteSize} + 1) r.fetchBuffer.assign(size_t{r.frameByteSize} + 1, 0);
  uint8_t* buffer = r.fetchBuffer.data();
  readIntoFetchBuffer(r, buffer, size);

  // Relocation of the first frame, on the first request of a file whose media
  // index was found inconsistent.
  if (!r.badMediaIndex) {
    r.firstFetchPending = false;
    d.FirstFrameOffset = 0;
  } else if (r.firstFetchPending) {
    r.firstFetchPending = false;
    if (d.FirstFrameOffset != 0 && d.FirstFrameOffset != kUnknownFirstFrameOffset) {
      r.readOffset = d.FirstFrameOffset + step;
      size = r.frameByteSize;  // relocated: the index span no longer applies
      readIntoFetchBuffer(r, buffer, size);
    } else {
      // The scan finds a position in the FILE; the toolkit reads at offsets
      // inside the media data value.  Only a position that lies inside the
      // value relocates the frames, as an offset from the value's start.
      // The file is open for this one scan only: a source that holds no
      // descriptor between requests cannot run a host out of them.
      const uint32_t found = r.openRawFile() ? scanFileForFirstFrame(*r.rawFile, r.codecKind) : 0;
      r.rawFile.reset();
      const int64_t offset = found != 0 ? mediaDataOffsetOfFilePosition(r, found) : -1;
      if (offset > 0 && offset <= std::numeric_limits<uint32_t>::max()) {
        d.FirstFrameOffset = static_cast<uint32_t>(offset);
        r.readOffset = d.FirstFrameOffset + step;
        size = r.frameByteSize;
        readIntoFetchBuffer(r, buffer, size);
      } else {
        d.FirstFrameOffset = 0;  // found at the start of the data, or nothing: keep the first read
      }
    }
  }
  if (frameSize != nullptr) *frameSize = size;
  return buffer;
}

bool readFrameRange(FrameContext& r, uint32_t n, uint64_t offset, uint8_t* dst, uint32_t length) {
  if (r.codecKind == CodecKind::Jfif || r.codecKind == CodecKind::Mpeg2 || r.frameByteSize == 0) return false;
  // The first request of a file whose first frame may have to be relocated
  // goes through fetchFrameBytes, which owns the relocation.
  if (r.badMediaIndex && r.firstFetchPending) return false;
  if (offset > r.frameByteSize || r.frameByteSize - offset < length) return false;
  MediaDescriptor& d = r.descriptor;
  // As fetchFrameBytes settles it after its first read.
  if (!r.badMediaIndex) {
    r.firstFetchPending = false;
    d.FirstFrameOffset = 0;
  }
  const uint64_t start = uint64_t{n} * r.frameByteSize + d.FirstFrameOffset;
  // A frame that runs past the end of the media data takes the buffered path,
  // which zero-fills the frame as a whole; here every byte asked for exists.
  if (start > r.mediaDataFullLength || r.mediaDataFullLength - start < r.frameByteSize)
    return false;
  r.readOffset = start;
  readMediaBytes(r, start + offset, dst, length);
  return true;
}

}  // namespace omfsrc
