// The installed API over MediaFile: what a program outside sees of a file is
// its catalogue in plain values, and frames of the media it names; the
// toolkit, the reader and the sources stay inside.
#include <omfsrc/frame_reader.h>
#include <omfsrc/omf_file.h>

#include <utility>

#include "frames/frame_source.h"
#include "media/media_file.h"

namespace omfsrc::api {

// State shared by an OmfFile and every FrameReader opened from it through a shared_ptr, so the
// MediaFile stays open until the last of them is gone, even after the OmfFile itself is destroyed.
struct OmfFile::Impl {
  MediaFile file;
  // Stays -1 only until open() succeeds; after that it is 1 when walkFoundMedia() found media and
  // 0 when it did not, and defaultMedia() and openFrames() test it for 0.
  int opened = -1;  // MediaFile::open's answer
  MediaSelection defaultSelection;
  // Filled once by open() from the catalogue, so media() hands out the same vector for the life of
  // the file.
  std::vector<MediaInfo> media;
};

struct FrameReader::Impl {
  // Declared first, so that it goes last: the source reads through its file.
  std::shared_ptr<OmfFile::Impl> file;
  int index = 0;
  std::unique_ptr<FrameSource> source;
  // The rate comes from the selected media's descriptor, not from the frame source, so it is
  // whatever the descriptor's SampleRate says.
  int32_t rateNumerator = 0;
  int32_t rateDenominator = 0;
};

namespace {

// Maps the reader's kind onto the installed enum; Other, and any value outside the three listed,
// becomes MediaKind::Other.
MediaKind kindOf(omfsrc::MediaKind kind) {
  switch (kind) {
    case omfsrc::MediaKind::Picture:
      return MediaKind::Picture;
    case omfsrc::MediaKind::Sound:
      return MediaKind::Sound;
    case omfsrc::MediaKind::Other:
      break;
  }
  return MediaKind::Other;
}

// Copies a catalogue entry into plain values: length is the entry's frames, and external is true
// for every location other than Embedded.
MediaInfo infoOf(const MediaEntry& e) {
  MediaInfo m;
  m.index = e.index;
  m.kind = kindOf(e.kind);
  m.name = e.name;
  m.codec = e.codec;
  m.width = e.width;
  m.height = e.height;
  m.length = e.frames;
  m.rateNumerator = e.rate.numerator;
  m.rateDenominator = e.rate.denominator;
  m.external = e.location != MediaLocation::Embedded;
  m.servable = e.servable;
  m.reason = e.reason;
  return m;
}

}  // namespace

OmfFile::OmfFile(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
OmfFile::~OmfFile() = default;

std::unique_ptr<OmfFile> OmfFile::open(const std::string& path, std::string& why) {
  auto impl = std::make_shared<Impl>();
  // On failure no OmfFile is made, and the Impl created above is freed with the returned null.
  if (Status status = impl->file.open(path); !status) {
    why = status.error().message;
    return nullptr;
  }
  impl->opened = impl->file.walkFoundMedia() ? 1 : 0;
  impl->defaultSelection = impl->file.defaultSelection();
  for (const MediaEntry& e : impl->file.catalogue().media) impl->media.push_back(infoOf(e));
  return std::unique_ptr<OmfFile>(new OmfFile(std::move(impl)));
}

int OmfFile::revision() const { return impl_->file.catalogue().revision; }

const std::vector<MediaInfo>& OmfFile::media() const { return impl_->media; }

// Index 0 selects the default media, so openFrames(0) refuses exactly when this returns 0.
int OmfFile::defaultMedia() const {
  // A walk that found nothing and a catalogue with nothing better: none.
  if (impl_->opened == 0 && !impl_->defaultSelection.fallback) return 0;
  return impl_->defaultSelection.index;
}

std::unique_ptr<FrameReader> OmfFile::openFrames(int index, std::string& why) {
  MediaSelection selection;
  if (index == 0) {
    if (impl_->opened == 0 && !impl_->defaultSelection.fallback) {
      why = "no picture media that can be served";
      return nullptr;
    }
    selection = impl_->defaultSelection;
  } else if (Result<MediaSelection> asked = impl_->file.select(index)) {
    selection = std::move(*asked);
  } else {
    why = asked.error().message;
    return nullptr;
  }
  auto reader = std::make_unique<FrameReader::Impl>();
  // The reader shares the file's Impl, so frames stay readable after the OmfFile is destroyed.
  reader->file = impl_;
  reader->index = selection.index;
  reader->rateNumerator = selection.media.descriptor.sampleRate.numerator;
  reader->rateDenominator = selection.media.descriptor.sampleRate.denominator;
  // Pictures in the media's own sampling, as the tool writes them.
  reader->source = impl_->file.openFrameSource(selection, -1, true);
  // A source that fails to open is discarded with the Impl, so the caller never receives a reader
  // that cannot decode.
  if (!reader->source->open()) {
    why = reader->source->error();
    return nullptr;
  }
  return std::make_unique<FrameReader>(std::move(reader));
}

FrameReader::FrameReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrameReader::~FrameReader() = default;

int FrameReader::index() const { return impl_->index; }
uint32_t FrameReader::width() const { return impl_->source->format().width; }
uint32_t FrameReader::height() const { return impl_->source->format().height; }
std::string FrameReader::pixelFormat() const { return pixelTypeName(impl_->source->format().pixelType); }
int64_t FrameReader::frameCount() const { return impl_->source->frameCount(); }
int32_t FrameReader::rateNumerator() const { return impl_->rateNumerator; }
int32_t FrameReader::rateDenominator() const { return impl_->rateDenominator; }
size_t FrameReader::frameBytes() const { return impl_->source->pictureByteSize(); }

// Checks the range before the buffer: with frameCount() 10, n = 10 gives "frame 10 is outside the
// media (frames 0..9)". After the range check the cast to uint32_t below cannot go negative.
bool FrameReader::read(int64_t n, uint8_t* dst, size_t size, std::string& why) {
  if (n < 0 || n >= frameCount()) {
    why = "frame " + std::to_string(n) + " is outside the media (frames 0.." +
          std::to_string(frameCount() - 1) + ")";
    return false;
  }
  if (dst == nullptr || size < frameBytes()) {
    why = "the buffer holds " + std::to_string(size) + " bytes; a frame takes " +
          std::to_string(frameBytes());
    return false;
  }
  if (!impl_->source->readFrame(static_cast<uint32_t>(n), dst, size)) {
    why = impl_->source->error();
    return false;
  }
  return true;
}

}  // namespace omfsrc::api
