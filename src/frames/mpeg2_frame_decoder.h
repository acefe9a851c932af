// One MPEG-2 decoding pass with libmpeg2, and the copy of its picture into
// the host's YV12 frame.
//
// A pass owns a fresh decoder: it feeds the byte ranges of a plan
// (mpeg2_stream_index.h) in reads of at most 4096 bytes, then a sequence end
// code so that the last reference picture is output too, counts the pictures
// the decoder outputs and copies the plan's target.  No decoding state carries
// from one request to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frames/mpeg2_stream_index.h"

struct mpeg2dec_s;

namespace omfsrc {

// libmpeg2 chooses its IDCT and motion compensation once per process, at the
// first mpeg2_accel or mpeg2_init call, and its SIMD routines round
// differently from the C ones.  Pinning the plain C routines makes every
// decode, ours and the tests' references, the same on every machine.  Returns
// the acceleration in force (0).  Called before any decoder is created.
uint32_t pinMpeg2Acceleration();

struct Mpeg2DecoderCloser {
  void operator()(mpeg2dec_s* decoder) const noexcept;
};
using Mpeg2DecoderPtr = std::unique_ptr<mpeg2dec_s, Mpeg2DecoderCloser>;

// A decoder with the pinned acceleration; null when libmpeg2 cannot allocate one.
Mpeg2DecoderPtr createMpeg2Decoder();

// The output picture: Y (width x height), then V, then U ((height + 1) / 2
// rows of width / 2 bytes each), back to back.  lineOffset is DisplayYOffset:
// field lines, so 2 x lineOffset rows of the decoded picture are skipped.
struct Yv12Geometry {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t lineOffset = 0;
};
uint64_t yv12ByteSize(const Yv12Geometry& g);

// A decoded picture as libmpeg2 holds it: planes with rows width and
// chromaWidth bytes apart, height and chromaHeight rows.
struct DecodedPlanes {
  const uint8_t* y = nullptr;
  const uint8_t* cb = nullptr;
  const uint8_t* cr = nullptr;
  uint32_t width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
};

// Copies the picture area into dst (yv12ByteSize(g) bytes).  Chroma row j of
// the output is taken from the source row that covers luma row 2j + 2 x
// lineOffset: every other row of 4:2:2 chroma, every row of 4:2:0 chroma.
// Whatever the descriptor asks for beyond the decoded planes (a wider picture,
// rows past the bottom, a negative offset) is written as black; nothing is
// read outside the planes.
void copyToYv12(const DecodedPlanes& planes, const Yv12Geometry& g, uint8_t* dst);

enum class Mpeg2PassResult {
  Copied,        // the target picture is in dst
  NoPicture,     // the bytes ran out before the target was output
  WrongPicture,  // the target output is not the picture the plan expects
  NoDecoder,     // mpeg2_init failed
};

struct Mpeg2PassStats {
  uint64_t bytesFed = 0;
  uint32_t outputs = 0;  // pictures the decoder output
};

// Runs one pass of `plan` over `source`.  While the pass runs, *decoderSlot
// (the reader's mpeg2Decoder, when given) names the decoder; it is null again
// afterwards.  dst must hold yv12ByteSize(g) bytes.
Mpeg2PassResult runMpeg2Pass(Mpeg2ByteSource& source, const Mpeg2DecodePlan& plan,
                             const Yv12Geometry& g, uint8_t* dst, mpeg2dec_s** decoderSlot = nullptr,
                             Mpeg2PassStats* stats = nullptr);

}  // namespace omfsrc
