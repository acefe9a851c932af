// Frame driver: walks the DIF sequences and video segments of one frame,
// places each segment's five macroblocks in the planar working picture and
// packs that picture into YUY2 at the end.
#include "dv/dv_decoder.h"

#include "dv/dv_frame_layout.h"

#include "dv/dv_packing.h"
#include "dv/dv_segment.h"
#include "dv/dv_tables.h"

namespace omfsrc::dv {
namespace {

constexpr int kBlockBytes = 80;
constexpr int kBlocksPerSequence = 150;
constexpr int kSegmentsPerSequence = 27;

// (i, j) of each macroblock number in a 625/50 superblock: the inverse of serpentine625.
struct RowCol {
  int i, j;
};
const std::array<RowCol, 27>& serpentinePosition() {
  static const auto table = [] {
    std::array<RowCol, 27> t{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 9; ++j) t[serpentine625[i][j]] = {i, j};
    return t;
  }();
  return table;
}

// First DIF block of video segment v within its sequence: the segment never
// straddles the audio block that follows every 15 video blocks.
inline int segmentDifBlock(int v) { return 7 + 5 * v + v / 3; }

}  // namespace

MacroblockArea macroblockArea(bool pal, int s, int v, int m) {
  const int c = superblockColumnOrder[m];
  const int r = (s + superblockRowOffset[m]) % (pal ? 12 : 10);
  if (pal) {
    const RowCol rc = serpentinePosition()[v];
    return {16 * (9 * c + rc.j), 16 * (3 * r + rc.i), 16, 16, false};
  }
  const Cell525 cell = macroblockPlace525[c][v];
  const int line = 8 * (6 * r + cell.y);
  if (c == 4 && v >= 24) return {704, line, 16, 16, true};
  return {32 * cell.x, line, 32, 8, false};
}

// The working state lives on the heap: the planar picture alone is about
// 600 KiB, too large for a stack, and a decoder must be cheap to move.
struct DvDecoder::Working {
  // Planar working picture, sized for 625/50 (720x576 luma + 2 x 360x288);
  // 525/60 uses the first 518400 bytes (720x480 luma + 2 x 180x480). Every
  // byte in use is written by each decode before the packer reads it.
  alignas(32) std::uint8_t planar[720 * 576 + 2 * 360 * 288];
  SegmentDecoder segments;
};

DvDecoder::DvDecoder() : work_(std::make_unique<Working>()) {}
DvDecoder::~DvDecoder() = default;
DvDecoder::DvDecoder(DvDecoder&&) noexcept = default;
DvDecoder& DvDecoder::operator=(DvDecoder&&) noexcept = default;

void DvDecoder::decode(const std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch, bool pal) {
  const int sequences = pal ? 12 : 10;
  SegmentDecoder& segments = work_->segments;
  std::uint8_t* luma = work_->planar;
  std::uint8_t* vPlane = luma + 720 * (pal ? 576 : 480);
  std::uint8_t* uPlane = vPlane + (pal ? 360 * 288 : 180 * 480);
  for (int s = 0; s < sequences; ++s) {
    for (int v = 0; v < kSegmentsPerSequence; ++v) {
      const std::uint8_t* segment = frame + kBlockBytes * (kBlocksPerSequence * s + segmentDifBlock(v));
      const auto& blocks = segments.decode(segment);
      for (int m = 0; m < 5; ++m) {
        const MacroblockArea a = macroblockArea(pal, s, v, m);
        const DctBlock* mb = blocks.data() + 6 * m;
        if (pal) {
          const int c = (a.y / 2) * 360 + a.x / 2;
          storeMacroblock625(mb, luma + a.y * 720 + a.x, vPlane + c, uPlane + c);
        } else {
          const int c = a.y * 180 + a.x / 4;
          if (a.edge) storeEdgeMacroblock525(mb, luma + a.y * 720 + a.x, vPlane + c, uPlane + c);
          else storeMacroblock525(mb, luma + a.y * 720 + a.x, vPlane + c, uPlane + c);
        }
      }
    }
  }
  if (pal)
    packPlanar420ToYuy2(luma, 720, uPlane, 360, vPlane, 360, dst, pitch, kWidth, kHeight625);
  else
    packPlanar411ToYuy2(luma, 720, uPlane, 180, vPlane, 180, dst, pitch, kWidth, kHeight525);
}

void DvDecoder::decode625(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch) {
  decode(frame, dst, pitch, true);
}
void DvDecoder::decode525(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch) {
  decode(frame, dst, pitch, false);
}

void decodeDvFrame625(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch) {
  DvDecoder().decode625(frame, dst, pitch);
}
void decodeDvFrame525(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch) {
  DvDecoder().decode525(frame, dst, pitch);
}
void decodeDvFrame625(std::uint8_t* frame, std::uint8_t* dst) { DvDecoder().decode625(frame, dst); }
void decodeDvFrame525(std::uint8_t* frame, std::uint8_t* dst) { DvDecoder().decode525(frame, dst); }

}  // namespace omfsrc::dv
