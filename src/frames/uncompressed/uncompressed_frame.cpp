#include "frames/uncompressed/uncompressed_frame.h"

#include <algorithm>
#include <cstring>

#include "frames/frame_context.h"
#include "frames/frame_fetch.h"
#include "frames/frame_source.h"

namespace omfsrc {

namespace {

// Black in YUY2 video range: Y 16, Cb and Cr 128.
void fillBlackRow(uint8_t* dst, size_t lineBytes) {
  for (size_t k = 0; k + 1 < lineBytes; k += 2) {
    dst[k] = 0x10;
    dst[k + 1] = 0x80;
  }
}

// Places stored line `line` of a field whose lines begin at byte `base` of the
// frame, or black when that line is not inside the stored field and the frame.
void placeLine(const uint8_t* frame, size_t frameSize, uint64_t base, int64_t line,
               uint32_t storedLines, size_t lineBytes, uint8_t* row) {
  if (line >= 0 && static_cast<uint64_t>(line) < storedLines) {
    const uint64_t start = base + static_cast<uint64_t>(line) * lineBytes;
    if (start <= frameSize && frameSize - start >= lineBytes) {
      convertUncompressedLine(frame + start, row, lineBytes);
      return;
    }
  }
  fillBlackRow(row, lineBytes);
}

}  // namespace

void swapBytePairs(const uint8_t* src, uint8_t* dst, size_t pairs) {
  // Sixteen bytes at a time as eight 16-bit lanes (the compiler's generic
  // vectors: SSE2 on x86-64, NEON on arm64, no dispatch needed).  Each block
  // is loaded whole before it is stored, so src == dst is safe.
  using Lanes = uint16_t __attribute__((vector_size(16)));
  size_t k = 0;
  for (; k + 8 <= pairs; k += 8) {
    Lanes v;
    std::memcpy(&v, src + 2 * k, sizeof v);
    v = (v << 8) | (v >> 8);  // swaps the two bytes of every lane, whatever the byte order
    std::memcpy(dst + 2 * k, &v, sizeof v);
  }
  for (; k < pairs; ++k) {
    const uint8_t a = src[2 * k], b = src[2 * k + 1];
    dst[2 * k] = b;
    dst[2 * k + 1] = a;
  }
}

void convertUncompressedLine(const uint8_t* src, uint8_t* dst, size_t lineBytes) {
  // Cb Y0 Cr Y1 -> Y0 Cb Y1 Cr is a swap within each byte pair; an odd
  // width's last Cb Y pair becomes Y Cb the same way.
  swapBytePairs(src, dst, lineBytes / 2);
}

bool readUncompressedFrameDirect(FrameContext& r, uint32_t n, uint8_t* dst, size_t dstSize) {
  const MediaDescriptor& d = r.descriptor;
  // Two fields interleave line by line: one read cannot place them.
  if (d.frameLayout == 2) return false;
  const size_t lineBytes = 2 * static_cast<size_t>(d.DisplayWidth);
  if (lineBytes == 0) return false;
  // The rows copyUncompressedFrame would place: the last min(StoredHeight,
  // DisplayHeight) stored lines, as many as dst holds.  They are back to back
  // both in the stored frame and in the picture.
  const int64_t skip = static_cast<int64_t>(d.StoredHeight) - d.DisplayHeight;
  const uint64_t first = skip > 0 ? static_cast<uint64_t>(skip) : 0;
  const uint64_t rows = std::min<uint64_t>(d.StoredHeight - first, dstSize / lineBytes);
  // Lines that end inside the stored frame; those beyond it become black.
  const uint64_t storedLines = r.frameByteSize / lineBytes;
  const uint64_t shown = storedLines > first ? std::min(rows, storedLines - first) : 0;
  // shown x lineBytes <= frameByteSize, which prepareMedia bounded to 1 GiB.
  const auto length = static_cast<uint32_t>(shown * lineBytes);
  if (!readFrameRange(r, n, first * lineBytes, dst, length)) return false;
  swapBytePairs(dst, dst, length / 2);
  for (uint64_t row = shown; row < rows; ++row) fillBlackRow(dst + row * lineBytes, lineBytes);
  return true;
}

void copyUncompressedFrame(const MediaDescriptor& d, int32_t fieldOrder, const uint8_t* frame,
                           size_t frameSize, uint8_t* dst, size_t dstSize) {
  const size_t lineBytes = 2 * static_cast<size_t>(d.DisplayWidth);
  if (lineBytes == 0) return;
  const uint64_t capacityRows = dstSize / lineBytes;

  if (d.frameLayout != 2) {
    // The last min(StoredHeight, DisplayHeight) stored lines are shown.
    const int64_t skip = static_cast<int64_t>(d.StoredHeight) - d.DisplayHeight;
    const uint64_t first = skip > 0 ? static_cast<uint64_t>(skip) : 0;
    const uint64_t rows = d.StoredHeight - first;
    for (uint64_t r = 0; r < rows && r < capacityRows; ++r) {
      placeLine(frame, frameSize, 0, static_cast<int64_t>(first + r), d.StoredHeight, lineBytes,
                dst + r * lineBytes);
    }
    return;
  }

  // Two fields: field 1's lines from byte 0, field 2's from 4 bytes after the
  // end of field 1's StoredHeight lines; each supplies every other row.
  const bool top = firstFieldOnTop(fieldOrder, d.DisplayHeight);
  const uint64_t field2Base = 4 + static_cast<uint64_t>(d.StoredHeight) * lineBytes;
  const uint64_t field1Row = top ? 0 : 1;
  const uint64_t field2Row = top ? 1 : 0;
  for (uint64_t j = 0; j < d.DisplayHeight; ++j) {
    const int64_t line = static_cast<int64_t>(d.DisplayYOffset) + static_cast<int64_t>(j);
    const uint64_t row2 = field2Row + 2 * j;
    if (row2 < capacityRows) {
      placeLine(frame, frameSize, field2Base, line, d.StoredHeight, lineBytes,
                dst + row2 * lineBytes);
    }
    const uint64_t row1 = field1Row + 2 * j;
    if (row1 < capacityRows) {
      placeLine(frame, frameSize, 0, line, d.StoredHeight, lineBytes, dst + row1 * lineBytes);
    }
    if (row1 >= capacityRows && row2 >= capacityRows) break;
  }
}

}  // namespace omfsrc
