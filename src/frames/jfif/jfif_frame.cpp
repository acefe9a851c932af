// The JFIF path as readFrame drives it: the frame index on the first request,
// the second field's start after each read, and the frame's decode.
#include <string>

#include "frames/jfif/jfif_frame.h"
#include "frames/jpeg/jfif_field_decoder.h"
#include "frames/jpeg/jfif_frame_index.h"
#include "frames/frame_context.h"

namespace omfsrc {

bool loadFrameIndex(FrameContext& reader) {
  // The file is open for this one read only: a source that holds no
  // descriptor between requests cannot run a host out of them.
  if (!reader.openRawFile()) {
    reader.setError("Unable to open OMF file to read Jpeg Frame Index\n%s", reader.omfPath.c_str());
    return false;
  }
  std::string why;
  const bool loaded = readFrameIndex(*reader.rawFile, reader.descriptor.FrameIndexOffset,
                                     reader.descriptor.frameCount, reader.frameIndex, why,
                                     reader.mediaDataLength);
  reader.rawFile.reset();
  if (!loaded) {
    reader.setError("%s", why.c_str());
    return false;
  }
  if (!reader.frameIndex.empty()) {
    reader.report("1st JpegFrameIndex Read: %d\n",
                  static_cast<int>(reader.frameIndex.front().frameStart));
  }
  return true;
}

namespace {

// Derives the second-field start of frame n from the frame's bytes and the
// offset they were read from, into frameIndex[n].
void storeSecondFieldStart(FrameContext& reader, const uint8_t* frame, size_t frameSize,
                           uint32_t n) {
  if (n >= reader.frameIndex.size()) return;
  reader.frameIndex[n].secondFieldStart =
      secondFieldStart(frame, frameSize, reader.readOffset, reader.descriptor.frameLayout);
}

}  // namespace

bool decodeJfifFrame(FrameContext& reader, const uint8_t* frame, size_t frameSize, uint32_t n,
                     uint8_t* dst, size_t dstSize) {
  storeSecondFieldStart(reader, frame, frameSize, n);
  if (!reader.jpeg || !reader.jpeg->created() || reader.rowBuffers.empty()) {
    reader.setError("Jpeg decompressor not available");
    return false;
  }
  if (n >= reader.frameIndex.size()) {
    reader.setError("Frame %u is not in the Jpeg Frame Index List", n);
    return false;
  }
  std::string why;
  JfifFieldRegions regions;
  if (!jfifFieldRegions(reader.frameIndex[n], reader.descriptor.frameLayout, frame, frameSize,
                        regions, why)) {
    reader.setError("%s", why.c_str());
    return false;
  }
  const MediaDescriptor& d = reader.descriptor;
  const JfifPictureGeometry geometry{d.StoredWidth,    d.StoredHeight, d.DisplayWidth,
                                     d.DisplayHeight,  d.DisplayYOffset, d.frameLayout,
                                     reader.fieldOrder};
  if (!decodeJfifImages(*reader.jpeg, reader.rowBuffers, geometry, frame, regions, dst, dstSize,
                        why)) {
    // libjpeg's reason, or what our own size checks found.
    if (!why.empty()) reader.setError("%s", why.c_str());
    return false;
  }
  return true;
}

bool copyJfifFrame(FrameContext& reader, const uint8_t* frame, size_t frameSize, uint32_t n,
                   std::vector<uint8_t>& out) {
  storeSecondFieldStart(reader, frame, frameSize, n);
  if (n >= reader.frameIndex.size()) {
    reader.setError("Frame %u is not in the Jpeg Frame Index List", n);
    return false;
  }
  std::string why;
  JfifFieldRegions regions;
  if (!jfifFieldRegions(reader.frameIndex[n], reader.descriptor.frameLayout, frame, frameSize,
                        regions, why)) {
    reader.setError("%s", why.c_str());
    return false;
  }
  out.assign(frame + regions.firstOffset, frame + regions.firstOffset + regions.firstLength);
  if (regions.twoImages)
    out.insert(out.end(), frame + regions.secondOffset,
               frame + regions.secondOffset + regions.secondLength);
  return true;
}

}  // namespace omfsrc
