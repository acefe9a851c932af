// Whole DV frames from arbitrary bytes. The input is laid over a flat frame
// (every video DIF block a DC-only block per area; see flatFrame) in an
// exact-size heap buffer and decoded by the SIMD path and the scalar
// reference, which must give the same picture. Every output byte is read so
// that a sanitizer sees any write that missed the picture.
//
// The system follows the header DIF block (DSF, byte 3, top bit: 1 = 625/50;
// in 625/50 APT, byte 4, low bits: 1 = 4:1:1), as the DV frame source chooses
// it, so a real frame decodes as what it is; inputs of fewer than 4 bytes
// decode as 625/50 4:2:0, of 4 bytes with APT 0.
//
// Why a flat frame under the input rather than zeros: zero bits are a run of
// the shortest AC code, so zero padding filled every block of the frame to its
// last coefficient, the slowest decode there is, for every input however short.
// Flat padding takes the DC-only shortcut, so a short input costs little and
// only the input's own bytes reach the code paths beyond it; a real frame
// reaches more of them than any short input and so survives a corpus merge.
//
// Inputs are up to a whole frame (144000 bytes); longer ones are cut. libFuzzer
// must be told so (its default -max_len is 4096 or the largest seed): run it
// with -max_len=144000, which fuzz/dv.options holds for scripts/test.sh.
//
// Corpus (fuzz/corpus/dv): frame 0 of each fixture (media/dv25_pal_720x576.dif,
// media/dv25_ntsc_720x480.dif); frame 0 of `ffmpeg -f lavfi -i
// testsrc2=size=720x576:rate=25 -frames:v 1 -c:v dvvideo -pix_fmt yuv411p -f dv`
// (DVCPRO25 PAL, APT 1: dvcpro_pal_frame0); frame 1 of the NTSC fixture with
// every 97th byte from offset 480 on (past the first header, subcode and VAUX
// blocks, so that the DSF bit stays) replaced by Python's
// random.Random(97).randrange(256) in turn; and 800 bytes of ones (escapes and
// invalid codes everywhere).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dv/dv_decoder.h"
#include "platform/cpu/cpu.h"

namespace {

namespace dv = omfsrc::dv;
namespace cpu = omfsrc::cpu;

// A frame of `sequences` DIF sequences whose video blocks code, in each of
// their six areas, DC 0 in 8-8 mode, class 0 and an immediate end of block
// (QNO 0); all other bytes zero.
std::vector<std::uint8_t> flatFrame(int sequences) {
  std::vector<std::uint8_t> f(static_cast<std::size_t>(150) * 80 * sequences, 0);
  for (int s = 0; s < sequences; ++s)
    for (int b = 7; b < 150; ++b) {
      if ((b - 6) % 16 == 0) continue;  // an audio block every 16 from block 6
      std::uint8_t* blk = f.data() + 80 * (150 * s + b);
      for (int area : {4, 18, 32, 46, 60, 70}) blk[area + 1] = 0x06;  // 9 bits DC, mode, class, then 0110
    }
  return f;
}

const std::vector<std::uint8_t>& flatFrameOf(dv::DvSystem system) {
  static const std::vector<std::uint8_t> f625 = flatFrame(12), f525 = flatFrame(10);
  return system == dv::DvSystem::Dv525_411 ? f525 : f625;
}

dv::DvSystem systemOf(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[5] = {0, 0, 0, 0x80, 0};  // what a short input does not give: 625/50, APT 0
  std::memcpy(header, data, size < sizeof header ? size : sizeof header);
  return dv::systemOfDifHeader(header);
}

unsigned touch(const std::vector<std::uint8_t>& v) {
  unsigned sum = 0;
  for (std::uint8_t b : v) sum += b;
  return sum;
}

std::vector<std::uint8_t> decodeAt(dv::DvDecoder& decoder, cpu::CpuLevel level, const std::uint8_t* data,
                                   std::size_t size, dv::DvSystem system) {
  cpu::setCpuLevel(level);
  std::vector<std::uint8_t> frame = flatFrameOf(system);  // exact size: ASan sees reads past the frame
  std::memcpy(frame.data(), data, size < frame.size() ? size : frame.size());
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(dv::kYuy2Pitch) * dv::heightOf(system));
  decoder.decode(system, frame.data(), picture.data());
  volatile unsigned sink = touch(picture);
  (void)sink;
  return picture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const dv::DvSystem system = systemOf(data, size);
  const cpu::CpuLevel best = cpu::detectedCpuLevel();
  // One decoder per input, so that a replayed input decodes exactly as it did
  // while fuzzing; both paths share it, as frames of one clip would.
  dv::DvDecoder decoder;
  const std::vector<std::uint8_t> reference = decodeAt(decoder, cpu::CpuLevel::Scalar, data, size, system);
  if (best != cpu::CpuLevel::Scalar && decodeAt(decoder, best, data, size, system) != reference) std::abort();
  return 0;
}
