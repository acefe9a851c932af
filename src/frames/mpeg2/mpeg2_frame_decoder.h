// One MPEG-2 decoding pass with libmpeg2, and the copy of its picture into
// the host's YV12 frame (or, for the tool, planar 4:2:2 with every chroma row).
//
// A pass starts from a decoder reset to its initial state (a new one, or the
// reader's kept one: allocating libmpeg2's buffers costs more than decoding an
// intra frame), feeds the byte ranges of a plan (mpeg2_stream_index.h) in
// reads of at most 4096 bytes, then a sequence end code so that the last
// reference picture is output too, counts the pictures the decoder outputs and
// copies the plan's target.  Mpeg2FrameServer also keeps a decoder going from
// one request to the next for frames served in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frames/mpeg2/mpeg2_stream_index.h"

struct mpeg2dec_s;
struct mpeg2_info_s;
struct mpeg2_sequence_s;

namespace omfsrc {

// libmpeg2 chooses its IDCT and motion compensation once per process, at the
// first mpeg2_accel or mpeg2_init call, from what the CPU offers, and its SIMD
// routines round differently from its C ones.  Pinning one fixed set makes
// every decode, ours and the tests' references, the same on every machine.
// On x86-64 the set is MMX, MMXEXT and SSE2, which every x86-64 CPU has (and
// which decode as fast as anything newer libmpeg2 knows); elsewhere the C
// routines.  Returns the acceleration in force; called before any decoder
// exists (at static initialisation of this library's users).
#if defined(__x86_64__)
inline constexpr uint32_t kMpeg2Acceleration = 0x1 | 0x4 | 0x8;  // X86_MMX | X86_MMXEXT | X86_SSE2
#else
inline constexpr uint32_t kMpeg2Acceleration = 0;
#endif
uint32_t pinMpeg2Acceleration();

struct Mpeg2DecoderCloser {
  void operator()(mpeg2dec_s* decoder) const noexcept;
};
using Mpeg2DecoderPtr = std::unique_ptr<mpeg2dec_s, Mpeg2DecoderCloser>;

// A decoder with the pinned acceleration; null when libmpeg2 cannot allocate one.
Mpeg2DecoderPtr createMpeg2Decoder();

// The output picture.  YV12 (the frameserver's): Y (width x height), then V,
// then U ((height + 1) / 2 rows of width / 2 bytes each), back to back.
// planar422 (PixelType::YUV422P8): Y, then Cb, then Cr, each chroma plane
// height rows of (width + 1) / 2 bytes.  lineOffset is DisplayYOffset: field
// lines, so 2 x lineOffset rows of the decoded picture are skipped.
//
// storedWidth x storedHeight is the descriptor's stored frame (both fields):
// the largest picture the stream may code, once rounded up to whole
// macroblocks.  0 takes the output picture's size (with the lines lineOffset
// skips).  A sequence header (with
// its extension) is the stream's own claim, and libmpeg2's picture buffers
// are sized from it: a stream that claims more than the descriptor stores is
// refused before anything is allocated for it.
struct Mpeg2Geometry {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t lineOffset = 0;
  bool planar422 = false;
  uint32_t storedWidth = 0;
  uint32_t storedHeight = 0;
};
uint64_t mpeg2PictureBytes(const Mpeg2Geometry& g);

// Largest width or height of a coded picture whatever the descriptor says:
// above every MPEG-2 level (1920 x 1152), and three 4:4:4 buffer sets of it
// stay near 150 MB.
inline constexpr uint32_t kMaxMpeg2CodedDimension = 4096;

// Whether a sequence that codes codedWidth x codedHeight (the sequence
// header's sizes with their extension bits) fits the geometry's stored frame
// rounded up to whole macroblocks (16 columns, 32 lines: an interlaced
// sequence's macroblock rows) and kMaxMpeg2CodedDimension.
bool mpeg2SequenceFits(const Mpeg2Geometry& g, uint32_t codedWidth, uint32_t codedHeight);

// A decoded picture as libmpeg2 holds it: planes with rows width and
// chromaWidth bytes apart, height and chromaHeight rows.
struct DecodedPlanes {
  const uint8_t* y = nullptr;
  const uint8_t* cb = nullptr;
  const uint8_t* cr = nullptr;
  uint32_t width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
};

// Copies the picture area into dst (mpeg2PictureBytes(g) bytes).  YV12 chroma
// row j is taken from the source row that covers luma row 2j + 2 x
// lineOffset: every other row of 4:2:2 chroma, every row of 4:2:0 chroma.
// planar422 chroma row j covers luma row j + 2 x lineOffset: every row of
// 4:2:2 chroma (4:2:0 rows are repeated).
// Whatever the descriptor asks for beyond the decoded planes (a wider picture,
// rows past the bottom, a negative offset) is written as black; nothing is
// read outside the planes.
void copyDecodedPicture(const DecodedPlanes& planes, const Mpeg2Geometry& g, uint8_t* dst);

// The three picture buffers libmpeg2 decodes into: ours rather than its own,
// so that every pass starts them black.  A picture whose slices are missing
// or cut short (a damaged or truncated file) shows black where nothing was
// decoded, never what the memory held before.  Kept from pass to pass (only
// the black fill is redone): fresh buffers of this size every request cost
// more in page faults than the decoding itself.  A new sequence within a pass
// (another picture size) gets three more.  Only buffers the decoder has
// written since their last fill are filled again: an intra-only pass decodes
// into one buffer of the three, and filling all three cost as much as a tenth
// of the decoding.
class Mpeg2PictureBuffers {
 public:
  void beginPass();
  // Sets handed out since beginPass().
  size_t used() const { return used_ / 3; }
  // At STATE_SEQUENCE: hands the decoder three black buffers for the
  // sequence.  False, with nothing allocated, when the sequence's coded size
  // does not fit the geometry (mpeg2SequenceFits); refused() then names it.
  bool provide(mpeg2dec_s* decoder, const struct mpeg2_sequence_s& sequence, const Mpeg2Geometry& g);
  struct CodedSize {
    uint32_t width = 0, height = 0;
  };
  // The coded size of the last sequence provide() refused (0 x 0: none).
  CodedSize refused() const { return refused_; }
  // After every mpeg2_parse: notes the buffer the decoder decodes into
  // (current_fbuf, set from STATE_PICTURE on, before any slice is decoded),
  // so that the next provide() fills it again.  Every buffer written is seen
  // here: a buffer the decoder has not named is still black.
  void noteDecoding(const struct mpeg2_info_s& info);

 private:
  struct Set {
    std::unique_ptr<uint8_t[]> block;
    size_t bytes = 0;
    size_t luma = 0, chroma = 0;  // the plane sizes of the layout last filled
    bool written = true;  // holds anything but black (true until first filled)
  };
  std::vector<Set> sets_;
  size_t used_ = 0;
  size_t passLuma_ = 0, passChroma_ = 0;  // the layout of this pass's first sequence
  CodedSize refused_;
};

enum class Mpeg2PassResult {
  Copied,        // the target picture is in dst
  NoPicture,     // the bytes ran out before the target was output
  WrongPicture,  // the target output is not the picture the plan expects
  NoDecoder,     // mpeg2_init failed
  TooLarge,      // a sequence codes a larger picture than the stored frame (buffers' refused())
};

struct Mpeg2PassStats {
  uint64_t bytesFed = 0;
  uint32_t outputs = 0;  // pictures the decoder output
};

// Runs one pass of `plan` over `source`.  dst must hold mpeg2PictureBytes(g) bytes.  kept: a decoder to reset
// and use (made and stored there when null); without it the pass makes its own.
Mpeg2PassResult runMpeg2Pass(Mpeg2ByteSource& source, const Mpeg2DecodePlan& plan,
                             const Mpeg2Geometry& g, uint8_t* dst, Mpeg2PassStats* stats = nullptr,
                             Mpeg2PictureBuffers* buffers = nullptr, Mpeg2DecoderPtr* kept = nullptr);

// Resets a decoder to the state mpeg2_init leaves it in (no sequence, no
// reference pictures, looking for a sequence header).
void resetMpeg2Decoder(mpeg2dec_s* decoder);

// The decoded planes of libmpeg2's display picture; empty planes (y null)
// when there is none.
DecodedPlanes displayedPlanes(const mpeg2dec_s* decoder);

}  // namespace omfsrc
