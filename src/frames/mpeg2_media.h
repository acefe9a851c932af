// The reader's MPEG-2 working state (OmfMediaReader::mpeg2Media): where the
// media data's elementary stream lies and how it is read, and the frames
// found in it.  Made by the first frame request (src/frames/mpeg2_frame.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frames/mpeg2_frame_server.h"
#include "omf/media_value.h"

namespace omfsrc {

struct Mpeg2Media {
  explicit Mpeg2Media(int64_t frameCount, size_t unitLimit = 0) : server(frameCount, unitLimit) {}

  bool direct = true;   // read [base, base + length) of rawFile; else through `value`
  uint64_t base = 0;    // file position of the stream's first byte (direct reads)
  uint64_t length = 0;  // stream length
  // The media data's value, read through the toolkit; null when there is
  // none and the whole file is read.
  std::unique_ptr<MediaValue> value;
  Mpeg2FrameServer server;
};

}  // namespace omfsrc
