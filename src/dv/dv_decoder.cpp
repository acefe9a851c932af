// Frame driver: walks the DIF sequences and video segments of one frame,
// places each segment's five macroblocks in the planar working picture (as
// the frame's system lays them out) and packs that picture into YUY2 at the
// end.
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

DvSystem systemOfDifHeader(const std::uint8_t* header) {
  if ((header[3] & 0x80) == 0) return DvSystem::Dv525_411;
  return (header[4] & 0x07) == 1 ? DvSystem::Dv625_411 : DvSystem::Dv625_420;
}

MacroblockArea macroblockArea(DvSystem system, int s, int v, int m) {
  const int c = superblockColumnOrder[m];
  const int r = (s + superblockRowOffset[m]) % (system == DvSystem::Dv525_411 ? 10 : 12);
  if (system == DvSystem::Dv625_420) {
    const RowCol rc = serpentinePosition()[v];
    return {16 * (9 * c + rc.j), 16 * (3 * r + rc.i), 16, 16, false};
  }
  // 4:1:1: superblock rows of 48 lines whatever the line standard; 625/50
  // only has two rows more.
  const Cell411 cell = macroblockPlace411[c][v];
  const int line = 8 * (6 * r + cell.y);
  if (c == 4 && v >= 24) return {704, line, 16, 16, true};
  return {32 * cell.x, line, 32, 8, false};
}

// The working state lives on the heap: the planar picture alone is about
// 600 KiB, too large for a stack, and a decoder must be cheap to move.
struct DvDecoder::Working {
  // Planar working picture, sized for 625/50: 720x576 luma + 2 x 360x288 for
  // 4:2:0, or + 2 x 180x576 for 4:1:1 (the same bytes); 525/60 uses the first
  // 518400 bytes (720x480 luma + 2 x 180x480). Every byte in use is written by
  // each decode before the packer reads it.
  alignas(32) std::uint8_t planar[720 * 576 + 2 * 360 * 288];
  static_assert(2 * 360 * 288 == 2 * 180 * 576);
  SegmentDecoder segments;
};

DvDecoder::DvDecoder() : work_(std::make_unique<Working>()) {}
DvDecoder::~DvDecoder() = default;
DvDecoder::DvDecoder(DvDecoder&&) noexcept = default;
DvDecoder& DvDecoder::operator=(DvDecoder&&) noexcept = default;

void DvDecoder::decode(DvSystem system, std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch) {
  const int sequences = system == DvSystem::Dv525_411 ? 10 : 12;
  const int height = heightOf(system);
  const bool colour420 = system == DvSystem::Dv625_420;
  const int colourStride = colour420 ? 360 : 180;
  SegmentDecoder& segments = work_->segments;
  std::uint8_t* luma = work_->planar;
  std::uint8_t* vPlane = luma + 720 * height;
  std::uint8_t* uPlane = vPlane + colourStride * (colour420 ? height / 2 : height);
  for (int s = 0; s < sequences; ++s) {
    for (int v = 0; v < kSegmentsPerSequence; ++v) {
      const std::uint8_t* segment = frame + kBlockBytes * (kBlocksPerSequence * s + segmentDifBlock(v));
      const auto& blocks = segments.decode(segment);
      for (int m = 0; m < 5; ++m) {
        const MacroblockArea a = macroblockArea(system, s, v, m);
        const DctBlock* mb = blocks.data() + 6 * m;
        if (colour420) {
          const int c = (a.y / 2) * 360 + a.x / 2;
          storeMacroblock420(mb, luma + a.y * 720 + a.x, vPlane + c, uPlane + c);
        } else {
          const int c = a.y * 180 + a.x / 4;
          if (a.edge) storeEdgeMacroblock411(mb, luma + a.y * 720 + a.x, vPlane + c, uPlane + c);
          else storeMacroblock411(mb, luma + a.y * 720 + a.x, vPlane + c, uPlane + c);
        }
      }
    }
  }
  if (colour420)
    packPlanar420ToYuy2(luma, 720, uPlane, 360, vPlane, 360, dst, pitch, kWidth, height);
  else
    packPlanar411ToYuy2(luma, 720, uPlane, 180, vPlane, 180, dst, pitch, kWidth, height);
}

void DvDecoder::decode625(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch) {
  decode(DvSystem::Dv625_420, frame, dst, pitch);
}
void DvDecoder::decode525(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch) {
  decode(DvSystem::Dv525_411, frame, dst, pitch);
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
