// Fuzz target: the JFIF frame index and field bytes.
//
// Input layout:
//   bytes 0..7   picture: layout/order flags, stored and display sizes, display
//                offset, where the frame was read from, picture capacity cut
//   bytes 8..15  two little-endian index positions: the frame's start and end
//   bytes 16..   the frame's bytes as the read buffer holds them
// The frame bytes are copied into an exact-size heap buffer and the picture is
// an exact-size heap buffer too, so any stray access shows under ASan.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frames/jpeg/jfif_field_decoder.h"
#include "frames/jpeg/jfif_frame_index.h"
#include "frames/jpeg/jpeg_decompressor.h"

namespace {

struct Decoder {
  omfsrc::JpegDecompressor jpeg;
  bool ok = false;
  Decoder() {
    std::string err;
    ok = jpeg.create(err);
    // libjpeg's messages would flood the run; the outcome is all that matters.
    jpeg.errorManager.output_message = [](j_common_ptr) {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  static Decoder decoder;  // one per process, as the reader keeps one per file
  if (!decoder.ok) return 0;

  const uint8_t flags = data[0];
  omfsrc::JfifPictureGeometry g;
  g.frameLayout = (flags & 1) ? 2 : 1;
  static const int32_t kOrders[4] = {-1, 0, 1, 7};
  g.fieldOrder = kOrders[(flags >> 1) & 3];
  // Sizes capped at 263 x 256 so that one run stays small.
  g.StoredWidth = 8u + data[1];
  g.StoredHeight = 1u + data[2];
  g.DisplayWidth = 8u + data[3];
  g.DisplayHeight = 1u + data[4];
  g.DisplayYOffset = static_cast<int8_t>(data[5]);
  const bool readAtZero = (data[6] & 1) != 0;
  const size_t capacityCut = data[7];

  std::vector<omfsrc::FrameIndexEntry> index;
  std::string why;
  if (!omfsrc::parseFrameIndex(data + 8, 8, 1, index, why)) return 0;
  omfsrc::FrameIndexEntry& e = index[0];

  const size_t frameSize = size - 16;
  std::unique_ptr<uint8_t[]> frame(new uint8_t[frameSize ? frameSize : 1]);
  if (frameSize) std::memcpy(frame.get(), data + 16, frameSize);

  const uint64_t readOffset = readAtZero ? 0 : e.frameStart;
  e.secondFieldStart = omfsrc::secondFieldStart(frame.get(), frameSize, readOffset, g.frameLayout);
  omfsrc::JfifFieldRegions regions;
  if (!omfsrc::jfifFieldRegions(e, g.frameLayout, frame.get(), frameSize, regions, why)) return 0;

  omfsrc::JfifRowBuffers rows(g.StoredHeight, std::vector<uint8_t>(size_t(3) * g.StoredWidth));
  const size_t pictureRows = g.frameLayout == 2 ? 2 * size_t(g.DisplayHeight) : g.DisplayHeight;
  size_t capacity = 2 * size_t(g.DisplayWidth) * pictureRows;
  capacity -= capacityCut < capacity ? capacityCut : capacity;
  std::unique_ptr<uint8_t[]> picture(new uint8_t[capacity ? capacity : 1]);
  std::memset(picture.get(), 0, capacity);
  omfsrc::decodeJfifImages(decoder.jpeg, rows, g, frame.get(), regions, picture.get(), capacity, why);

  // Touch every output byte so that uninitialised or stray writes surface.
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < capacity; ++i) sink = sink ^ picture[i];
  for (const auto& row : rows) {
    for (uint8_t b : row) sink = sink ^ b;
  }
  return 0;
}
