#include "media/media_file.h"

#include "omf/media_value.h"
#include "platform/io/regular_file.h"
#include "media/stored_extent.h"
#include "omf/picture_geometry.h"
#include "platform/paths/media_folders.h"

namespace omfsrc {

MediaFile::MediaFile()
    : reader_(std::make_unique<OmfMediaReader>()), folderOptions_(defaultMediaFolderOptions()) {}

MediaFile::~MediaFile() {
  for (auto& external : externals_) external->reader->teardown();
  reader_->teardown();
}

namespace {

// True when `file` ends in a container label (the Bento magic, at end - 24).
// A locator's file without one is raw media whatever the descriptor's
// IsOMFI says: Premiere marks the plain WAV files of its "separate audio"
// export as OMF files.
bool isOmfContainer(const io::RegularFile& file) {
  static constexpr uint8_t kMagic[8] = {0xA4, 0x43, 0x4D, 0xA5, 0x48, 0x64, 0x72, 0xD7};
  uint8_t label[8] = {};
  return file.size() >= 24 && file.read(file.size() - 24, label, sizeof label) &&
         std::memcmp(label, kMagic, sizeof kMagic) == 0;
}

bool sameMobId(const omfUID_t& a, const omfUID_t& b) {
  return a.prefix == b.prefix && a.major == b.major && a.minor == b.minor;
}

}  // namespace

const MediaFile::ExternalOmf* MediaFile::openExternalOmf(const std::string& path, std::string& why) {
  for (const auto& external : externals_)
    if (external->path == path) return external.get();
  // Checked first: says why in words, and the reader then never meets a
  // FIFO or a device.
  if (!io::RegularFile::open(path, &why)) return nullptr;
  auto external = std::make_unique<ExternalOmf>();
  external->path = path;
  external->reader = std::make_unique<OmfMediaReader>();
  if (external->reader->openFile(path.c_str()) < 0) {
    why = "not an OMF file that opens";
    external->reader->teardown();
    return nullptr;
  }
  // Its own media only: a chain of files pointing on is not followed.
  external->catalogue =
      buildCatalogue(external->reader->omfFile, path, external->reader->cdciIds);
  externals_.push_back(std::move(external));
  return externals_.back().get();
}

ExternalData MediaFile::findExternal(const omfUID_t& mobId, const std::vector<std::string>& paths,
                                     bool isOmfi) {
  ExternalData found;
  for (const std::string& locator : paths) {
    for (const paths::LocatorCandidate& candidate : paths::locatorCandidates(locator, folders_)) {
      if (candidate.path.empty()) {
        found.tried.push_back(candidate.why);
        continue;
      }
      std::string why;
      std::unique_ptr<io::RegularFile> file = io::RegularFile::open(candidate.path, &why);
      if (!file) {
        found.tried.push_back(candidate.path + ": " + why);
        continue;
      }
      if (isOmfi && isOmfContainer(*file)) {
        if (const ExternalOmf* other = openExternalOmf(candidate.path, why)) {
          for (const MediaEntry& e : other->catalogue.media)
            if (e.location == MediaLocation::Embedded && sameMobId(e.mobId, mobId)) {
              found.path = candidate.path;
              found.entry = &e;
              return found;
            }
          why = "no media data with this mob ID";
        }
        found.tried.push_back(candidate.path + ": " + why);
        continue;
      }
      found.path = candidate.path;
      found.rawFile = std::move(file);
      return found;
    }
  }
  return found;
}

int MediaFile::open(const std::string& path, const std::string& reportPath) {
  path_ = path;
  folders_ = paths::mediaFoldersFor(path, folderOptions_);
  if (!reportPath.empty()) reader_->openInfoFile(reportPath.c_str());
  const int32_t result = reader_->openFile(path.c_str());
  if (result < 0) return -1;
  walkFound_ = result == 1;
  catalogue_ = buildCatalogue(
      reader_->omfFile, reader_->omfPath, reader_->cdciIds,
      [this](const omfUID_t& mobId, const std::vector<std::string>& paths, bool isOmfi) {
        return findExternal(mobId, paths, isOmfi);
      });
  boundByStoredData(catalogue_);
  return result == 1 ? 1 : 0;
}

std::string MediaFile::openFailureReason() const {
  switch (reader_->lastStatus) {
    case OM_ERR_FILE_OPEN: {
      // The toolkit says only that the open failed; the file itself says why.
      std::string why;
      if (!io::RegularFile::open(path_, &why)) return why;
      return "cannot be read";
    }
    case OM_ERR_NOT_OMF:
      return "not an OMF file (no container label)";
    case OM_ERR_BAD_TOC:
      return "damaged OMF file (its table of contents is unreadable)";
    case OM_ERR_BAD_HEAD:
      return "damaged OMF file (no usable header object)";
    case OM_ERR_NONE:
      return reader_->error();
    default:
      return std::string("damaged OMF file (") + omfsGetErrorString(reader_->lastStatus) + ")";
  }
}

namespace {

// The walk reads 4:2:2 media only (it stops at an RGBA descriptor): the
// catalogue's plan serves the raw kinds. Nor does the walk recover what the
// descriptor lost from the data, or settle the AJPG and JPEG pictures as the
// catalogue does.
bool servedFromPlan(const MediaEntry& e) {
  const CodecKind k = e.stored.codecKind;
  return e.servable && (k == CodecKind::RawCdci || k == CodecKind::Rgba || k == CodecKind::Jpeg || k == CodecKind::Ajpg);
}

bool hasPicture(const MediaDescriptor& d) {
  return d.frameCount > 0 && d.DisplayWidth != 0 && d.DisplayHeight != 0;
}

}  // namespace

// One rule: the walk's media (the first picture entry of the media data
// list) when it gives a picture; otherwise the first servable picture media
// of the catalogue, the reader's text saying so; otherwise the walk's media as
// it is (or nothing, when the walk found none).
MediaSelection MediaFile::defaultSelection() {
  MediaSelection selection;
  const MediaEntry* walked = nullptr;
  if (walkFound_) {
    selection.media = reader_->selectedMedia();
    walked = catalogue_.findByMobId(reader_->selectedMediaMobId);
    if (walked != nullptr) {
      selection.index = walked->index;
      // The walk read the descriptor's Length; the catalogue knows what the
      // data holds.
      if (walked->stored.descriptor.frameCount < selection.media.descriptor.frameCount)
        selection.media.descriptor.frameCount = walked->stored.descriptor.frameCount;
      if (servedFromPlan(*walked)) {
        selection.media = walked->stored;
        // Past an RGBA descriptor the walk went on to the next file mob and
        // found it was not the selected media's: not a fault of this media.
        if (reader_->badMediaIndexStands) reader_->setError("No Error");
      }
    }
    if (hasPicture(selection.media.descriptor)) return selection;
  }

  // The header walk picked nothing (it knows no TIFF, and no media kept in
  // other files), or its media gives no picture: the catalogue may still hold
  // picture media to serve instead.
  const MediaEntry* other = catalogue_.firstServablePicture();
  if (other == nullptr) return selection;  // nothing better: served as it is
  if (!walkFound_) {
    reader_->setError("%s; serving media %d instead", std::string(reader_->error()).c_str(),
                      other->index);
  } else if (walked != nullptr) {
    const std::string why = walked->reason.empty() ? "no frames" : walked->reason;
    reader_->setError("Media %d (%s) cannot be served: %s; serving media %d instead", walked->index,
                      walked->codec.c_str(), why.c_str(), other->index);
  } else {
    reader_->setError("The selected media cannot be served; serving media %d instead",
                      other->index);
  }
  selection.index = other->index;
  selection.fallback = true;
  selection.media = other->stored;
  return selection;
}

namespace {

// Catalogue media `index` when it is of `kind` and can be served; otherwise
// the reason people see ("media 4 is sound media (WAVE), not picture media").
Result<MediaSelection> selectOfKind(const MediaCatalogue& catalogue, int index, MediaKind kind) {
  const MediaEntry* e = catalogue.find(index);
  if (e == nullptr) {
    return Error::notFound("media " + std::to_string(index) + " does not exist (the file holds " +
                           std::to_string(catalogue.media.size()) + " media)");
  }
  if (e->kind != kind) {
    return Error::unsupported("media " + std::to_string(index) + " is " + mediaKindName(e->kind) +
                              " media (" + e->codec + "), not " + mediaKindName(kind) + " media");
  }
  if (!e->servable) {
    return Error::unsupported("media " + std::to_string(index) + " (" + e->codec +
                              ") cannot be served: " + e->reason);
  }
  MediaSelection selection;
  selection.index = index;
  selection.media = e->stored;
  return selection;
}

}  // namespace

Result<MediaSelection> MediaFile::select(int index) const {
  return selectOfKind(catalogue_, index, MediaKind::Picture);
}

Result<MediaSelection> MediaFile::selectSound(int index) const {
  return selectOfKind(catalogue_, index, MediaKind::Sound);
}

Result<std::unique_ptr<audio::SoundSource>> MediaFile::openSoundSource(
    const MediaSelection& selection) const {
  const StoredMedia& m = selection.media;
  audio::SoundDescriptor expected;
  expected.rateNumerator = m.descriptor.sampleRate.numerator;
  expected.rateDenominator = m.descriptor.sampleRate.denominator;
  expected.length = m.descriptor.frameCount;
  if (!m.valueFile && (m.mediaData == nullptr || m.dataProperty == 0))
    return Error::notFound("the media data is not in this file");
  std::string why;
  std::unique_ptr<audio::SoundSource> source = audio::SoundSource::open(std::make_unique<MediaValue>(m), expected, why);
  if (!source) return Error::unsupported(why);
  return source;
}

std::unique_ptr<FrameSource> MediaFile::openFrameSource(const MediaSelection& selection,
                                                        int32_t fieldOrder, bool nativeChroma) {
  FrameSourceOptions options;
  // -1 asks for the media's own order: its VideoLineMap's, where it has one.
  options.fieldOrder = fieldOrderFor(selection.media.descriptor, fieldOrder);
  options.nativeChroma = nativeChroma;
  OmfMediaReader* reader = reader_.get();
  options.report = [reader](const char* line) { reader->report("%s", line); };
  options.initialError = reader_->error();
  return makeFrameSource(selection.media, options);
}

}  // namespace omfsrc
