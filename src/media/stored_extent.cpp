#include "media/stored_extent.h"

#include <algorithm>
#include <string>

#include "audio/sound_source.h"
#include "frames/frame_fetch.h"
#include "omf/media_value.h"

namespace omfsrc {
namespace {

// A DIF frame: 10 (525/60) or 12 (625/50) DIF sequences of 150 blocks of 80 bytes.
constexpr uint64_t kDifFrame525 = 120000;
constexpr uint64_t kDifFrame625 = 144000;

struct FrameExtent {
  uint64_t first = 0;  // where frame 0 starts in the data
  uint64_t step = 0;   // bytes from one frame to the next
  uint64_t whole = 0;  // bytes a whole frame needs (a last frame may lack its trailing fill)
};

// Frame positions of the codecs whose frames have one fixed size; nothing for the others.
std::optional<FrameExtent> frameExtent(const StoredMedia& media, uint64_t length) {
  const MediaDescriptor& d = media.descriptor;
  switch (media.codecKind) {
    case CodecKind::DvNtsc:
      return FrameExtent{0, kDifFrame525, kDifFrame525};
    case CodecKind::DvPal:
      return FrameExtent{0, kDifFrame625, kDifFrame625};
    case CodecKind::RawCdci:
    case CodecKind::Rgba:
      if (media.raw.frameStride == 0) return std::nullopt;
      return FrameExtent{media.raw.firstFrameOffset, media.raw.frameStride,
                         media.raw.neededFrameBytes()};
    case CodecKind::Unknown:
    case CodecKind::Uncompressed: {
      const uint64_t area = uint64_t{d.StoredWidth} * d.StoredHeight;
      if (area == 0) return std::nullopt;
      // Each stored field is followed by a 4-byte fill, which the last frame may lack.
      const uint64_t whole = d.frameLayout == 2 ? 4 * area + 4 : 2 * area;
      return FrameExtent{0, storedFrameByteSize(d, length), whole};
    }
    default:
      return std::nullopt;
  }
}

// Frames in `length` bytes at the extent's positions, the last one possibly short.
uint64_t heldFrames(const FrameExtent& extent, uint64_t length) {
  const uint64_t data = length > extent.first ? length - extent.first : 0;
  return data / extent.step + (data % extent.step != 0 ? 1 : 0);
}

uint64_t valueLength(const StoredMedia& media) {
  if (media.valueFile) return media.valueFile->size();
  const MediaValue value(media);
  return value.valid() ? value.length() : 0;
}

void boundPicture(MediaEntry& e) {
  const uint64_t length = valueLength(e.stored);
  const std::optional<FrameExtent> extent = frameExtent(e.stored, length);
  if (!extent || extent->step == 0) return;
  if (e.stored.valueFile && length - std::min(length, extent->first) < extent->whole) {
    e.servable = false;
    e.reason = "the file " + e.resolvedPath + " holds " + std::to_string(length) +
               " bytes, less than one frame of " + std::to_string(extent->whole) + " bytes";
    return;
  }
  const int64_t claimed = e.stored.descriptor.frameCount;
  const uint64_t held = heldFrames(*extent, length);
  if (claimed <= 0 || static_cast<uint64_t>(claimed) <= held) return;
  e.notes.push_back("descriptor says " + std::to_string(claimed) + " frames, the data holds " +
                    std::to_string(held));
  e.frames = static_cast<int64_t>(held);
  e.stored.descriptor.frameCount = static_cast<int64_t>(held);
}

void boundSound(MediaEntry& e) {
  if (!e.stored.valueFile && (e.stored.mediaData == nullptr || e.stored.dataProperty == 0)) return;
  std::unique_ptr<io::ByteSource> bytes = std::make_unique<MediaValue>(e.stored);
  std::string why;
  const std::unique_ptr<audio::SoundSource> sound =
      audio::SoundSource::open(std::move(bytes), audio::SoundDescriptor{}, why);
  if (!sound) {
    // Embedded streams keep their listing: opening them says why.  A file a
    // locator names is media only when it holds the stream.
    if (e.stored.valueFile) {
      e.servable = false;
      e.reason = "the file " + e.resolvedPath + " is not a sound stream that opens: " + why;
    }
    return;
  }
  const int64_t held = sound->format().frames;
  // A descriptor without a length (a raw file's WAVE, found through a
  // locator) counts what the stream holds.
  if (e.frames == 0) e.frames = held;
  if (e.frames <= held) return;
  e.notes.push_back("descriptor says " + std::to_string(e.frames) + " sample frames, the data holds " +
                    std::to_string(held));
  e.frames = held;
}

}  // namespace

std::optional<int64_t> framesTheDataHolds(const StoredMedia& media) {
  const uint64_t length = valueLength(media);
  const std::optional<FrameExtent> extent = frameExtent(media, length);
  if (!extent || extent->step == 0) return std::nullopt;
  return static_cast<int64_t>(heldFrames(*extent, length));
}

void boundByStoredData(MediaCatalogue& catalogue) {
  for (MediaEntry& e : catalogue.media) {
    if (!e.servable) continue;
    if (e.kind == MediaKind::Picture) boundPicture(e);
    else if (e.kind == MediaKind::Sound) boundSound(e);
  }
}

}  // namespace omfsrc
