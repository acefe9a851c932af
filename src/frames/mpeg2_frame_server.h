// Serves frame n of an MPEG-2 elementary stream in display order: the
// per-reader MPEG-2 working state (where frames are) and the decoder, kept
// from request to request.
//
// Frames are found in one of two ways, both exact:
//  - constant span: an intra-only stream whose first two units are single I
//    frames of S bytes, each opening with a sequence header, and whose length
//    is a whole number of such units (IMX).  Frame n is the unit at n x S; each
//    request checks that a sequence header starts there and that the decoder
//    outputs an I picture, and falls back to the index when not;
//  - index: one scan of the whole stream for its units (built on the first
//    request that needs it), planned per frame as mpeg2_stream_index.h says.
// The constant-span path costs nothing up front, which matters for IMX files
// of tens of gigabytes; the scan reads the stream once.
//
// On the index path the decoder keeps its reference pictures after a request:
// a request for a later frame whose decoding would start no later in the
// stream than where the decoder stands goes on from there (a frame served in
// order costs one picture's decoding, not its GOP's).  Any other request
// starts again at the I unit its references begin at.  Every picture the kept
// decoder outputs is checked against the display order (type and temporal
// reference); on a mismatch the request is decoded afresh.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "frames/mpeg2_frame_decoder.h"
#include "frames/mpeg2_stream_index.h"

namespace omfsrc {

class Mpeg2FrameServer {
 public:
  // frameCount: the descriptor's Length.  unitLimit: stop the scan after this
  // many units (0 = whole stream); used when the stream's end is unknown and
  // other data follows it.
  explicit Mpeg2FrameServer(int64_t frameCount, size_t unitLimit = 0)
      : frameCount_(frameCount), unitLimit_(unitLimit) {}

  // Writes frame n at dst (mpeg2PictureBytes(g) bytes).  False: nothing usable was
  // written and *error says why.
  bool serve(Mpeg2ByteSource& source, uint32_t n, const Mpeg2Geometry& g, uint8_t* dst,
             std::string* error, mpeg2dec_s** decoderSlot = nullptr);

  // Where coded frame n (decoding order) lies, for a copy of the stream.
  struct StoredUnit {
    Mpeg2ByteRange range;
    int64_t displayNumber = 0;
    bool key = false;          // an I frame
    int32_t reorderDelay = 0;  // the stream's: 0 without B pictures, else the most any unit
                               // comes before the frame it shows
  };
  // From the constant span when the stream has one (nothing is scanned), else
  // from the index.  False with the reason in *error.
  bool locateStoredFrame(Mpeg2ByteSource& source, uint32_t n, StoredUnit& unit, std::string* error);

  // Stream offset of the first byte fed for the last request.
  uint64_t lastRequestOffset() const { return lastRequestOffset_; }
  // Bytes of the first frame (its unit, headers included); 0 until known.
  uint64_t firstFrameBytes() const { return firstFrameBytes_; }
  uint64_t constantSpan() const { return span_; }
  bool indexed() const { return indexed_; }
  const Mpeg2StreamIndex& index() const { return index_; }

 private:
  // Constant-span attempt; true when frame n was copied.
  bool serveBySpan(Mpeg2ByteSource& source, uint32_t n, const Mpeg2Geometry& g, uint8_t* dst,
                   mpeg2dec_s** decoderSlot, bool* noDecoder, bool* tooLarge);
  // The error of a request whose stream codes a larger picture than g's stored frame.
  std::string tooLargeText(uint32_t n, const Mpeg2Geometry& g) const;
  // Index path with the kept decoder: starts at plan.firstUnit unless the
  // decoder can go on to frame n.
  Mpeg2PassResult serveOnward(Mpeg2ByteSource& source, uint32_t n, const Mpeg2DecodePlan& plan,
                              const Mpeg2Geometry& g, uint8_t* dst, mpeg2dec_s** decoderSlot);
  Mpeg2PassResult decodeOnward(Mpeg2ByteSource& source, uint32_t n, const Mpeg2Geometry& g, uint8_t* dst);
  // Picks the next unit to feed for frame n (B units shown before n, and B
  // units with no picture data, are left out) and notes what it outputs.
  bool nextUnitToFeed(uint32_t n);
  void mapDisplayNumbers();

  int64_t frameCount_;
  size_t unitLimit_;
  bool spanChecked_ = false;
  uint64_t span_ = 0;
  bool indexed_ = false;
  Mpeg2StreamIndex index_;
  std::vector<uint32_t> displayOfUnit_;  // unit index -> display number; made for copies
  int32_t reorderDelay_ = 0;
  Mpeg2PictureBuffers buffers_;
  Mpeg2DecoderPtr decoder_;  // kept from request to request, by both paths

  // Where the kept decoder stands on the index path.
  bool live_ = false;               // it can go on from here
  uint32_t nextUnit_ = 0;           // next unit (coded order) to consider feeding
  Mpeg2ByteRange feeding_;          // bytes still to feed of the unit being fed
  int64_t heldReference_ = -1;      // display number of the reference it holds back
  std::deque<uint32_t> expected_;   // display numbers of the pictures it will output next
  int64_t lastOutput_ = -1;         // display number of the last picture it output
  bool endFed_ = false;
  // libmpeg2 reads the bytes it was handed until it asks for more, which may
  // be in a later request.
  std::array<uint8_t, 4096> feed_{};

  uint64_t lastRequestOffset_ = 0;
  uint64_t firstFrameBytes_ = 0;
};

}  // namespace omfsrc
