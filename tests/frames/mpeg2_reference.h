// Test-side references for the MPEG-2 path: libmpeg2 decoding a whole
// elementary stream front to back (the way a player does), and the YV12
// picture the host should get from one decoded picture, written out plainly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <mpeg2dec/mpeg2.h>
}

#include "frames/mpeg2/mpeg2_frame_decoder.h"

namespace omfsrc::testing {

inline std::vector<uint8_t> readFileBytes(const std::string& path, uint64_t offset = 0,
                                          uint64_t size = UINT64_MAX) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  in.seekg(0, std::ios::end);
  const uint64_t fileSize = static_cast<uint64_t>(in.tellg());
  if (offset > fileSize) throw std::runtime_error("offset past end of " + path);
  size = std::min(size, fileSize - offset);
  std::vector<uint8_t> bytes(size);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  return bytes;
}

struct ReferencePicture {
  uint32_t width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
  std::vector<uint8_t> y, cb, cr;
};

// Every picture libmpeg2 outputs for the stream, in output (display) order.
// The stream is fed in one piece, then a sequence end code.
inline std::vector<ReferencePicture> decodeWholeStream(std::vector<uint8_t> stream) {
  omfsrc::pinMpeg2Acceleration();
  mpeg2dec_t* decoder = mpeg2_init();
  if (!decoder) throw std::runtime_error("mpeg2_init failed");
  const mpeg2_info_t* info = mpeg2_info(decoder);
  static uint8_t end[4] = {0, 0, 1, 0xB7};
  int fed = 0;
  std::vector<ReferencePicture> out;
  for (;;) {
    const mpeg2_state_t state = mpeg2_parse(decoder);
    if (state == STATE_BUFFER) {
      if (fed == 0) {
        mpeg2_buffer(decoder, stream.data(), stream.data() + stream.size());
      } else if (fed == 1) {
        mpeg2_buffer(decoder, end, end + 4);
      } else {
        break;
      }
      ++fed;
      continue;
    }
    if ((state == STATE_SLICE || state == STATE_END) && info->display_fbuf) {
      const mpeg2_sequence_t& s = *info->sequence;
      ReferencePicture p;
      p.width = s.width;
      p.height = s.height;
      p.chromaWidth = s.chroma_width;
      p.chromaHeight = s.chroma_height;
      const uint8_t* const* b = info->display_fbuf->buf;
      p.y.assign(b[0], b[0] + size_t{s.width} * s.height);
      p.cb.assign(b[1], b[1] + size_t{s.chroma_width} * s.chroma_height);
      p.cr.assign(b[2], b[2] + size_t{s.chroma_width} * s.chroma_height);
      out.push_back(std::move(p));
    }
  }
  mpeg2_close(decoder);
  return out;
}

// The host picture for a decoded picture of the same width: luma rows from
// 2 x lineOffset on; chroma row j from the source chroma row under luma row
// 2j + 2 x lineOffset (so every other row of 4:2:2 chroma); V before U.
inline std::vector<uint8_t> expectedYv12(const ReferencePicture& p, uint32_t width, uint32_t height,
                                         int32_t lineOffset) {
  std::vector<uint8_t> out;
  const uint32_t skip = 2 * static_cast<uint32_t>(lineOffset);
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* row = p.y.data() + size_t{r + skip} * p.width;
    out.insert(out.end(), row, row + width);
  }
  const bool fullHeightChroma = p.chromaHeight == p.height;
  for (const std::vector<uint8_t>* plane : {&p.cr, &p.cb}) {
    for (uint32_t j = 0; j < (height + 1) / 2; ++j) {
      const uint32_t src = fullHeightChroma ? 2 * j + skip : j + skip / 2;
      const uint8_t* row = plane->data() + size_t{src} * p.chromaWidth;
      out.insert(out.end(), row, row + width / 2);
    }
  }
  return out;
}

}  // namespace omfsrc::testing
