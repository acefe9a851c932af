/*
 * Keeps one constant row of codec facts per CodecKind and answers two lookups over it: by kind, as
 * a direct array index, and by a descriptor's Compression name, as a linear scan. Compile-time
 * checks tie the row order to the enum so the index lookup stays right when kinds are added. The
 * name lookup takes the first matching row, then moves DV/C to PAL by stored height.
 */
#include "omf/codec_table.h"

#include <array>
#include <cstring>

namespace omfsrc {

namespace {

using Order = FieldOrderRule;
using Essence = StoredEssence;

// DV's frame sizes: 10 (525/60) or 12 (625/50) DIF sequences of 150 blocks
// of 80 bytes.
constexpr uint32_t kDvFrameBytes525 = 10 * 150 * 80;
// 12 * 150 * 80 = 144,000 bytes; the 525/60 size above is 120,000.
constexpr uint32_t kDvFrameBytes625 = 12 * 150 * 80;

// Columns: kind, compression, label, listName, field order, frameParallel,
// storedEssence, needsIndex, rawFileAllowed, fixedFrameBytes, videoRange,
// maxStoredDimension.
constexpr std::array<CodecFacts, kCodecKindCount> kCodecTable{{
    {CodecKind::Unknown, nullptr, "RGBA", "", Order::Descriptor, true, Essence::None, false, true,
     0, false, 0},
    {CodecKind::Uncompressed, "AUNC", "CDCI", nullptr, Order::Descriptor, true, Essence::None,
     false, true, 0, false, 0},
    {CodecKind::Jfif, "JFIF", "JPEG", "JFIF", Order::Descriptor, true, Essence::Jpeg, true, false,
     0, false, kMaxJpegStoredDimension},
    {CodecKind::DvNtsc, "DV/C", "DV/C NTSC", "DV/C NTSC", Order::BottomFirst, true, Essence::Dv25,
     false, true, kDvFrameBytes525, true, 0},
    {CodecKind::DvPal, "DV/C", "DV/C PAL", "DV/C PAL", Order::BottomFirst, true, Essence::Dv25,
     false, true, kDvFrameBytes625, true, 0},
    {CodecKind::Mpeg2, "MPG2", "Mpeg2", "MPG2", Order::Stream, false, Essence::Mpeg2, true, false,
     0, true, 0},
    {CodecKind::Jpeg, "JPEG", "JPEG", "JPEG", Order::Descriptor, true, Essence::None, true, false,
     0, false, kMaxJpegStoredDimension},
    {CodecKind::Ajpg, "AJPG", "AJPG", "AJPG", Order::Descriptor, true, Essence::None, true, false,
     0, false, kMaxJpegStoredDimension},
    {CodecKind::TiffJpeg, nullptr, "TIFF JPEG", "TIFF JPEG", Order::Descriptor, true,
     Essence::None, false, true, 0, false, kMaxJpegStoredDimension},
    {CodecKind::TiffRgb, nullptr, "TIFF RGB", "TIFF RGB", Order::Descriptor, true, Essence::None,
     false, true, 0, false, kMaxJpegStoredDimension},
    {CodecKind::RawCdci, nullptr, "CDCI", nullptr, Order::Descriptor, true, Essence::None, false,
     true, 0, false, 0},
    {CodecKind::Rgba, nullptr, "RGBA", nullptr, Order::Descriptor, true, Essence::None, false,
     true, 0, false, 0},
}};

// Row i describes kind i: the lookup is an index.
constexpr bool rowsInOrder() {
  // Each row's kind must equal its position; a row out of order fails the static_assert below and
  // stops the build.
  for (size_t i = 0; i < kCodecTable.size(); ++i)
    if (static_cast<size_t>(kCodecTable[i].kind) != i) return false;
  return true;
}
static_assert(rowsInOrder(), "kCodecTable's rows must follow CodecKind's order");
// Ties the array length to the enum: adding a kind without raising kKodecKindCount fails here.
static_assert(static_cast<size_t>(CodecKind::Rgba) + 1 == kCodecKindCount,
              "kCodecKindCount must count every CodecKind");

}  // namespace

const CodecFacts& codecFacts(CodecKind kind) {
  const auto i = static_cast<size_t>(kind);
  // A negative kind becomes a huge size_t after the cast, so it also falls back to the Unknown row
  // instead of reading past the array.
  return i < kCodecTable.size() ? kCodecTable[i] : kCodecTable[0];
}

const CodecFacts* codecForCompression(const char* compression, uint32_t storedHeight) {
  if (compression == nullptr) return nullptr;
  const CodecFacts* found = nullptr;
  for (const CodecFacts& row : kCodecTable) {
    // Rows without a Compression name are skipped. Both DV rows carry "DV/C" and DvNtsc comes
    // first, so the scan always stops there for that name.
    if (row.compression == nullptr || std::strcmp(row.compression, compression) != 0) continue;
    found = &row;
    break;
  }
  // StoredHeight 288 or 576, or even 0, gives DvPal; only 240 and 480 stay DvNtsc.
  if (found != nullptr && found->kind == CodecKind::DvNtsc && storedHeight != 240 &&
      storedHeight != 480)
    return &codecFacts(CodecKind::DvPal);
  // Null when no row carries the name.
  return found;
}

}  // namespace omfsrc
