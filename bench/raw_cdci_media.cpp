// Writes an OMF file of uncompressed CDCI 4:4:4 8-bit media for scripts/bench.sh
// (omfwrap makes 4:2:2 AUNC only): the picture bytes are a cheap hash of their
// position, so the file costs no encoder and compresses nothing away.
//
//   raw_cdci_media OUT.omf FRAMES [WIDTH HEIGHT]      (default 720x576)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "support/omf_writer.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: raw_cdci_media OUT.omf FRAMES [WIDTH HEIGHT]\n");
    return 2;
  }
  const long frames = std::atol(argv[2]);
  const long width = argc == 5 ? std::atol(argv[3]) : 720;
  const long height = argc == 5 ? std::atol(argv[4]) : 576;
  if (frames < 1 || frames > 100000 || width < 1 || width > 8192 || height < 1 || height > 8192) {
    std::fprintf(stderr, "raw_cdci_media: frames 1..100000, sizes 1..8192\n");
    return 2;
  }
  namespace t = omfsrc::testing;
  // The stored layout the raw picture source reads: 3 bytes a pixel, then the
  // 4-byte fill after each frame, as the reference writer's CDCI codec leaves it.
  constexpr uint64_t kFill = 4;
  const uint64_t frameStride = uint64_t(width) * uint64_t(height) * 3 + kFill;
  t::MediaSpec m;
  t::CdciDescriptor& d = m.descriptor;
  d.StoredWidth = int32_t(width);
  d.StoredHeight = int32_t(height);
  d.FrameLayout = 0;
  d.Length = frames;
  d.SampleRate = t::Rational{25, 1};
  d.ImageAlignmentFactor = 1;
  d.Compression = "AUNC";
  d.ComponentWidth = 8;
  d.HorizontalSubsampling = 1;
  d.PaddingBits = 0;
  d.ClientFillStart = 0;
  d.ClientFillEnd = int32_t(kFill);
  m.data = t::DataSource::generated(frameStride * uint64_t(frames), [](uint64_t at, uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = uint8_t((at + i) * 2654435761u >> 13);
  });
  t::OmfFileSpec fileSpec;
  fileSpec.media = {m};
  try {
    t::writeOmf(argv[1], fileSpec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "raw_cdci_media: %s\n", e.what());
    return 1;
  }
  return 0;
}
