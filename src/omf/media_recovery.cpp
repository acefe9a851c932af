/*
 * Recovers the frame count, the JPEG frame index and the picture size from a media's own bytes
 * when its descriptor lacks them. recoverTiffFrameCount works from an already parsed TiffImage.
 * recoverJpegIndex reads the data through a MediaValue and walks its JPEG images. Each step
 * changes the descriptor or media only when that value is missing, records what it did in notes,
 * and writes reason only when nothing usable is found.
 */
#include "omf/media_recovery.h"

#include <memory>

#include "omf/jpeg_image_walk.h"
#include "omf/media_value.h"

namespace omfsrc {

namespace {

// A Length stored as 0 counts the same as no Length.
bool descriptorGivesFrames(const MediaDescriptor& d) { return d.frameCountStored && d.frameCount > 0; }

}  // namespace

void recoverTiffFrameCount(const TiffImage& image, MediaDescriptor& d, std::vector<std::string>& notes,
                           std::string& reason) {
  // A usable stored count wins; notes and reason stay untouched.
  if (descriptorGivesFrames(d)) return;
  int64_t frames = 0;
  const char* note = nullptr;
  if (image.isJpeg()) {
    // One fewer frame than offsets: 5 offsets give 4 frames, and 0 or 1 offsets give none.
    frames = image.frameOffsets.size() > 1 ? static_cast<int64_t>(image.frameOffsets.size() - 1) : 0;
    note = "frame count from the TIFF IFD";
  } else {
    // Three bytes per pixel per field, computed in 64 bits: 720 x 486 x 3 x 1 is 1,049,760.
    const uint64_t frameBytes = uint64_t{image.width} * image.height * 3 * image.fieldsPerFrame();
    // Pixel data runs from byte 8 up to the IFD; an IFD offset at 8 or below leaves none.
    const uint64_t pixelBytes = image.ifdOffset > 8 ? image.ifdOffset - 8 : 0;
    // Truncating division drops a partial last frame; a zero frame size gives 0 rather than
    // dividing by zero.
    frames = frameBytes > 0 ? static_cast<int64_t>(pixelBytes / frameBytes) : 0;
    note = "frame count from the TIFF data length";
  }
  d.frameCount = frames;
  // The count is written even when it is 0, but a note is added only for a positive count.
  if (frames <= 0) {
    reason = "the TIFF data holds no frames";
    return;
  }
  notes.push_back(note);
}

void recoverJpegIndex(StoredMedia& media, std::vector<std::string>& notes, std::string& reason) {
  MediaDescriptor& d = media.descriptor;
  if (media.codecKind != CodecKind::Jpeg || d.FrameIndexOffset != 0) return;
  const MediaValue value(media);
  // Returns without setting reason.
  if (!value.valid()) return;  // the media's own reason says so
  const JpegImageWalk walk = walkJpegImages(value);
  const size_t fields = d.frameLayout == kOmfSeparateFields ? 2 : 1;
  // An odd leftover image is dropped: 7 images in two fields give 3 frames.
  const size_t frames = walk.starts.size() / fields;
  if (frames == 0) {
    reason = walk.starts.empty() ? "the JPEG data holds no frame index and no complete JPEG image"
                                 : "the JPEG data holds no frame index and one image, where a frame has two fields";
    if (!walk.stoppedBecause.empty()) reason += " (" + walk.stoppedBecause + ")";
    return;
  }
  auto index = std::make_shared<std::vector<uint64_t>>();
  index->reserve(frames + 1);
  // Entry k is the first image of frame k: starts[0], starts[2], starts[4] with two fields.
  for (size_t k = 0; k < frames; ++k) index->push_back(walk.starts[k * fields]);
  // The closing entry is the first unused image (starts[6] for 7 images) or the walk's end, so
  // frame k spans index[k] to index[k+1].
  index->push_back(frames * fields < walk.starts.size() ? walk.starts[frames * fields] : walk.end);
  media.recoveredFrameIndex = index;
  notes.push_back("frame index from walking the JPEG images");
  if (!walk.stoppedBecause.empty()) notes.push_back("the image walk stopped early: " + walk.stoppedBecause);
  if (!descriptorGivesFrames(d)) {
    d.frameCount = static_cast<int64_t>(frames);
    notes.push_back("frame count from the JPEG images");
  }
  // The size is taken only when a stored dimension is 0; the derived sizes are cleared so that
  // fillMissingSizes works from the new stored size alone.
  if ((d.StoredWidth == 0 || d.StoredHeight == 0) && walk.width > 0 && walk.height > 0) {
    d.StoredWidth = walk.width;
    d.StoredHeight = walk.height;
    d.SampledWidth = d.SampledHeight = d.DisplayWidth = d.DisplayHeight = 0;
    fillMissingSizes(d);
    notes.push_back("picture size from the JPEG frame header (SOF)");
  }
}

}  // namespace omfsrc
