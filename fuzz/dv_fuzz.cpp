// DV frames from arbitrary bytes, one DIF sequence of a frame per input: the
// input is laid over a flat DIF sequence (every video DIF block a DC-only
// block per area; see flatSequence) in an exact-size heap buffer, and each of
// its 27 video segments is decoded by the SIMD path (one of them also by the
// scalar reference, which must give the same blocks); the five macroblocks of
// each are then stored into a planar picture where the frame's system puts them
// (the frame driver's own steps), in an exact-size buffer, so that a
// sanitizer sees any store that misses it.
//
// Why one sequence, not the whole frame: every byte of a DV frame that the
// decoder reads belongs to one DIF sequence, and each of the frame's 10 or 12
// sequences is decoded alike, differing only in where its macroblocks go.  A
// whole frame per input decoded 300 segments twice and packed 830 KB, a few
// execs a second under the sanitizers; one sequence keeps every code path
// (segment parse, dequantisation, both DCT modes, the macroblock stores of
// every system) at over a thousand.  The frame driver's loop and the packing,
// whose work does not depend on the bytes, are held to the reference by the
// DV tests.
//
// The sequence is the one the first DIF block's ID names (byte 1, high
// nibble: Dseq, taken modulo the system's sequence count) and the system the
// one its header block declares (DSF, byte 3, top bit: 1 = 625/50; in 625/50
// APT, byte 4, low bits: 1 = 4:1:1), as the DV frame source reads it from the
// frame's first block; inputs of fewer than 5 bytes decode as sequence 0 of
// 625/50 4:2:0.
//
// Why a flat sequence under the input rather than zeros: zero bits are a run
// of the shortest AC code, so zero padding fills every block to its last
// coefficient, the slowest decode there is, for every input however short.
//
// Inputs are up to one DIF sequence (12000 bytes); longer ones are cut.
// fuzz/dv.options gives libFuzzer -max_len=12000.
//
// Corpus (fuzz/corpus/dv): sequences 0 and 5 of frame 0 of each fixture
// system (media/dv25_pal_720x576.dif, media/dv25_ntsc_720x480.dif and the
// DVCPRO25 PAL frame `ffmpeg -f lavfi -i testsrc2=size=720x576:rate=25
// -frames:v 1 -c:v dvvideo -pix_fmt yuv411p -f dv` makes, APT 1); frame 1 of
// the NTSC fixture's first sequence with every 97th byte from offset 480 on
// (past the header, subcode and VAUX blocks, so that the DSF bit stays)
// replaced by Python's random.Random(97).randrange(256) in turn; and 800
// bytes of ones (escapes and invalid codes everywhere).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dv/dv_decoder.h"
#include "dv/dv_frame_layout.h"
#include "dv/dv_packing.h"
#include "dv/dv_segment.h"
#include "platform/cpu/cpu.h"

namespace {

namespace dv = omfsrc::dv;
namespace cpu = omfsrc::cpu;

constexpr std::size_t kBlockBytes = 80;
constexpr int kBlocksPerSequence = 150;
constexpr std::size_t kSequenceBytes = kBlockBytes * kBlocksPerSequence;  // 12000
constexpr int kSegmentsPerSequence = 27;

// First DIF block of video segment v within its sequence (as the frame
// driver has it): a segment never straddles the audio block that follows
// every 15 video blocks.
constexpr int segmentDifBlock(int v) { return 7 + 5 * v + v / 3; }

// One DIF sequence whose video blocks code, in each of their six areas, DC 0
// in 8-8 mode, class 0 and an immediate end of block (QNO 0); all other bytes
// zero.
std::vector<std::uint8_t> flatSequence() {
  std::vector<std::uint8_t> f(kSequenceBytes, 0);
  for (int b = 7; b < kBlocksPerSequence; ++b) {
    if ((b - 6) % 16 == 0) continue;  // an audio block every 16 from block 6
    std::uint8_t* blk = f.data() + kBlockBytes * b;
    for (int area : {4, 18, 32, 46, 60, 70}) blk[area + 1] = 0x06;  // 9 bits DC, mode, class, then 0110
  }
  return f;
}

// The planar picture of one frame, as the frame driver's working picture:
// 720 x height luma, then V and U (360 x height/2 each for 4:2:0, 180 x
// height for 4:1:1: the same bytes).  One exact-size heap buffer per system,
// made once: clearing 830 KB for every input cost more than the decode, and
// ASan checks every store against the buffer's bounds all the same.
struct Planar {
  explicit Planar(dv::DvSystem system)
      : height(dv::heightOf(system)), bytes(std::size_t{720} * height * 2, 0) {}
  int height;
  std::vector<std::uint8_t> bytes;
};

Planar& planarOf(dv::DvSystem system) {
  static Planar p625(dv::DvSystem::Dv625_420), p525(dv::DvSystem::Dv525_411);
  return system == dv::DvSystem::Dv525_411 ? p525 : p625;
}

void storeSegment(dv::DvSystem system, int s, int v, const dv::DctBlock* blocks, Planar& p) {
  const bool colour420 = system == dv::DvSystem::Dv625_420;
  std::uint8_t* luma = p.bytes.data();
  std::uint8_t* vPlane = luma + std::size_t{720} * p.height;
  std::uint8_t* uPlane = vPlane + (colour420 ? std::size_t{360} * (p.height / 2) : std::size_t{180} * p.height);
  for (int m = 0; m < 5; ++m) {
    const dv::MacroblockArea a = dv::macroblockArea(system, s, v, m);
    const dv::DctBlock* mb = blocks + 6 * m;
    if (colour420) {
      const int c = (a.y / 2) * 360 + a.x / 2;
      dv::storeMacroblock420(mb, luma + a.y * 720 + a.x, vPlane + c, uPlane + c);
    } else {
      const int c = a.y * 180 + a.x / 4;
      if (a.edge) dv::storeEdgeMacroblock411(mb, luma + a.y * 720 + a.x, vPlane + c, uPlane + c);
      else dv::storeMacroblock411(mb, luma + a.y * 720 + a.x, vPlane + c, uPlane + c);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::vector<std::uint8_t> flat = flatSequence();
  std::uint8_t header[5] = {0, 0, 0, 0x80, 0};  // what a short input does not give: 625/50, APT 0
  std::memcpy(header, data, size < sizeof header ? size : sizeof header);
  const dv::DvSystem system = dv::systemOfDifHeader(header);
  const int sequences = system == dv::DvSystem::Dv525_411 ? 10 : 12;
  const int s = (header[1] >> 4) % sequences;

  // Exact size: ASan sees a read past the sequence.
  std::vector<std::uint8_t> sequence = flat;
  std::memcpy(sequence.data(), data, size < sequence.size() ? size : sequence.size());

  // Every segment is decoded on the path the processor's best level selects
  // (the one the DV source uses) and its blocks stored.  The header block's
  // byte 5 picks one segment (values 0..26 of it modulo 54; none for the
  // rest) that the scalar reference decodes too, which must agree.  The
  // reference costs ten times the fast path under the sanitizers: held to it
  // on every segment, a thousand execs a second are out of reach, and
  // libFuzzer reaches each segment through the choice all the same.  A
  // segment decoder keeps nothing from one segment to the next, so one of
  // each kind serves every input.
  const cpu::CpuLevel best = cpu::detectedCpuLevel();
  const int checked = (size > 5 ? data[5] : 0) % (2 * kSegmentsPerSequence);
  static dv::SegmentDecoder reference, fast;
  Planar& picture = planarOf(system);
  for (int v = 0; v < kSegmentsPerSequence; ++v) {
    const std::uint8_t* segment = sequence.data() + kBlockBytes * segmentDifBlock(v);
    cpu::setCpuLevel(best);
    const std::array<dv::DctBlock, dv::kBlocksPerSegment>& got = fast.decode(segment);
    if (v == checked && best != cpu::CpuLevel::Scalar) {
      cpu::setCpuLevel(cpu::CpuLevel::Scalar);
      const std::array<dv::DctBlock, dv::kBlocksPerSegment>& want = reference.decode(segment);
      if (std::memcmp(got.data(), want.data(), sizeof want) != 0) std::abort();
    }
    storeSegment(system, s, v, got.data(), picture);
  }
  return 0;
}
