// The reader's MPEG-2 working state (OmfMediaReader::mpeg2Media): where the
// media data's elementary stream lies and how it is read, and the frames
// found in it.  Made by the first frame request (src/frames/mpeg2_frame.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/mpeg2_frame_server.h"
#include "platform/omftk/toolkit/omf_toolkit.h"

namespace omfsrc {

struct Mpeg2Media {
  explicit Mpeg2Media(int64_t frameCount, size_t unitLimit = 0) : server(frameCount, unitLimit) {}

  bool direct = true;          // read [base, base + length) of rawFile; else through the toolkit
  uint64_t base = 0;           // file position of the stream's first byte (direct reads)
  uint64_t length = 0;         // stream length
  omfProperty_t property = 0;  // the media data's data property (0: the whole file is read)
  bool varLenBytes = false;    // revision-1 media data stored as omfi:VarLenBytes
  Mpeg2FrameServer server;
};

}  // namespace omfsrc
