#include "frames/uncompressed_frame.h"

#include <cstring>

#include "frames/frame_context.h"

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

void convertUncompressedLine(const uint8_t* src, uint8_t* dst, size_t lineBytes) {
  size_t k = 0;
  for (; k + 4 <= lineBytes; k += 4) {
    uint32_t g;
    std::memcpy(&g, src + k, 4);
    // s0 s1 s2 s3 -> s1 s0 s3 s2: swap the bytes within each 16-bit half.
    g = ((g & 0x00FF00FFu) << 8) | ((g >> 8) & 0x00FF00FFu);
    std::memcpy(dst + k, &g, 4);
  }
  if (lineBytes - k >= 2) {  // odd DisplayWidth: the last pixel's Cb Y
    dst[k] = src[k + 1];
    dst[k + 1] = src[k];
  }
}

bool firstFieldOnTop(int32_t fieldOrder, uint32_t displayHeight) {
  if (fieldOrder == 0) return false;
  if (fieldOrder == -1) return displayHeight == 288;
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
