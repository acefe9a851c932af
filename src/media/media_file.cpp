#include "media/media_file.h"

#include <cstring>

#include "omf/media_value.h"
#include "platform/io/regular_file.h"

namespace omfsrc {

MediaFile::MediaFile() : reader_(std::make_unique<OmfMediaReader>()) {}

MediaFile::~MediaFile() {
  sound_.reset();   // reads through the toolkit file that teardown closes
  source_.reset();  // may read another file's handles
  for (auto& external : externals_) external->reader->teardown();
  reader_->teardown();
}

namespace {

// The files a locator path may name, in the order they are tried.
std::vector<std::string> candidatePaths(const std::string& locator, const std::string& omfPath) {
  const size_t slash = omfPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : omfPath.substr(0, slash + 1);
  const bool foreign = locator.find('\\') != std::string::npos ||
                       (locator.find(':') != std::string::npos && locator[0] != '/');
  if (foreign) {
    // A Windows or Mac path means nothing here but its file name.
    const size_t cut = locator.find_last_of("\\/:");
    const std::string name = cut == std::string::npos ? locator : locator.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return {};
    return {folder + name};
  }
  if (locator[0] == '/') return {locator};
  std::vector<std::string> out{folder + locator};
  if (!folder.empty()) out.push_back(locator);
  return out;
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
    for (const std::string& candidate : candidatePaths(locator, path_)) {
      std::string why;
      if (isOmfi) {
        if (const ExternalOmf* other = openExternalOmf(candidate, why)) {
          for (const MediaEntry& e : other->catalogue.media)
            if (e.location == MediaLocation::Embedded && sameMobId(e.mobId, mobId)) {
              found.path = candidate;
              found.entry = &e;
              return found;
            }
          why = "no media data with this mob ID";
        }
      } else if (auto raw = io::RegularFile::open(candidate, &why)) {
        found.path = candidate;
        found.rawFile = std::move(raw);
        return found;
      }
      found.tried.push_back(candidate + ": " + why);
    }
  }
  return found;
}

int MediaFile::open(const std::string& path, const std::string& reportPath) {
  path_ = path;
  if (!reportPath.empty()) reader_->openInfoFile(reportPath.c_str());
  const int32_t result = reader_->openFile(path.c_str());
  if (result < 0) return -1;
  walkFound_ = result == 1;
  catalogue_ = buildCatalogue(
      reader_->omfFile, reader_->omfPath, reader_->cdciIds,
      [this](const omfUID_t& mobId, const std::vector<std::string>& paths, bool isOmfi) {
        return findExternal(mobId, paths, isOmfi);
      });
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

MediaSelection MediaFile::defaultSelection() {
  MediaSelection selection;
  if (!walkFound_) {
    // The header walk picked nothing (it knows no TIFF, and no media kept
    // in other files): the catalogue may still hold picture media.
    const MediaEntry* other = catalogue_.firstServablePicture();
    if (other == nullptr) return selection;
    reader_->setError("%s; serving media %d instead", std::string(reader_->error()).c_str(),
                      other->index);
    selection.index = other->index;
    selection.fallback = true;
    selection.media = other->stored;
    return selection;
  }
  selection.media = reader_->selectedMedia();
  if (const MediaEntry* e = catalogue_.findByMobId(reader_->selectedMediaMobId)) {
    selection.index = e->index;
    // The walk reads 4:2:2 media only (it stops at an RGBA descriptor): the
    // catalogue's plan serves the raw kinds.
    if (e->servable && (e->stored.codecKind == CodecKind::RawCdci || e->stored.codecKind == CodecKind::Rgba)) {
      selection.media = e->stored;
      // Past an RGBA descriptor the walk went on to the next file mob and
      // found it was not the selected media's: not a fault of this media.
      if (reader_->badMediaIndex && std::strcmp(reader_->error(), "Bad Media Index") == 0)
        reader_->setError("No Error");
    }
  }

  const MediaDescriptor& d = selection.media.descriptor;
  const bool empty = d.frameCount <= 0 || d.DisplayWidth == 0 || d.DisplayHeight == 0;
  if (!empty) return selection;
  const MediaEntry* other = catalogue_.firstServablePicture();
  if (other == nullptr) return selection;  // nothing better: served as it is

  const MediaEntry* first = catalogue_.find(selection.index);
  std::string why = first != nullptr && !first->reason.empty() ? first->reason : "no frames";
  if (first != nullptr)
    reader_->setError("Media %d (%s) cannot be served: %s; serving media %d instead", first->index,
                      first->codec.c_str(), why.c_str(), other->index);
  else
    reader_->setError("The selected media cannot be served; serving media %d instead",
                      other->index);
  selection.index = other->index;
  selection.fallback = true;
  selection.media = other->stored;
  return selection;
}

namespace {

// Catalogue media `index` when it is of `kind` and can be served; otherwise
// false with the reason people see ("media 4 is sound media (WAVE), not
// picture media").
bool selectOfKind(const MediaCatalogue& catalogue, int index, MediaKind kind,
                  MediaSelection& selection, std::string& why) {
  const MediaEntry* e = catalogue.find(index);
  if (e == nullptr) {
    why = "media " + std::to_string(index) + " does not exist (the file holds " +
          std::to_string(catalogue.media.size()) + " media)";
    return false;
  }
  if (e->kind != kind) {
    why = "media " + std::to_string(index) + " is " + mediaKindName(e->kind) + " media (" +
          e->codec + "), not " + mediaKindName(kind) + " media";
    return false;
  }
  if (!e->servable) {
    why = "media " + std::to_string(index) + " (" + e->codec + ") cannot be served: " + e->reason;
    return false;
  }
  selection = MediaSelection{};
  selection.index = index;
  selection.media = e->stored;
  return true;
}

}  // namespace

bool MediaFile::select(int index, MediaSelection& selection, std::string& why) const {
  return selectOfKind(catalogue_, index, MediaKind::Picture, selection, why);
}

bool MediaFile::selectSound(int index, MediaSelection& selection, std::string& why) const {
  return selectOfKind(catalogue_, index, MediaKind::Sound, selection, why);
}

std::unique_ptr<audio::SoundSource> MediaFile::openSoundSource(const MediaSelection& selection,
                                                               std::string& why) const {
  const StoredMedia& m = selection.media;
  audio::SoundDescriptor expected;
  expected.rateNumerator = m.descriptor.sampleRate.numerator;
  expected.rateDenominator = m.descriptor.sampleRate.denominator;
  expected.length = m.descriptor.frameCount;
  if (!m.valueFile && (m.mediaData == nullptr || m.dataProperty == 0)) {
    why = "the media data is not in this file";
    return nullptr;
  }
  return audio::SoundSource::open(std::make_unique<MediaValue>(m), expected, why);
}

std::unique_ptr<FrameSource> MediaFile::openFrameSource(const MediaSelection& selection,
                                                        int32_t fieldOrder, bool nativeChroma) {
  FrameSourceOptions options;
  options.fieldOrder = fieldOrder;
  options.nativeChroma = nativeChroma;
  OmfMediaReader* reader = reader_.get();
  options.report = [reader](const char* line) { reader->report("%s", line); };
  options.initialError = reader_->error();
  return makeFrameSource(selection.media, options);
}

ServeResult MediaFile::serve(const std::string& path, const ServeRequest& request,
                             std::string& why) {
  if (!request.reportError.empty())
    reader_->setError("Unable to open infoFile:\n%s", request.reportError.c_str());
  const int opened = open(path, request.reportPath);
  // Without a media index the walk's own failure is the caller's; with one,
  // the catalogue decides.  A file without picture media serves its sound
  // alone when sound is asked for.
  // The walk may find nothing where the catalogue still finds picture media.
  const bool noWalkMedia = opened == 0 && request.media == 0;
  const bool fallback = noWalkMedia && catalogue_.firstServablePicture() != nullptr;
  const bool audioOnly = noWalkMedia && !fallback && request.audio > 0;
  if (opened < 0 || (noWalkMedia && !fallback && !audioOnly)) {
    why = reader_->error();
    return ServeResult::NotOpened;
  }
  if (request.audio > 0) {
    MediaSelection sound;
    if (!selectSound(request.audio, sound, why)) return ServeResult::Refused;
    std::string reason;
    sound_ = openSoundSource(sound, reason);
    if (!sound_) {
      const MediaEntry* e = catalogue_.find(request.audio);
      why = "media " + std::to_string(request.audio) + " (" + e->codec + ") cannot be served: " + reason;
      return ServeResult::Refused;
    }
  }
  if (audioOnly) return ServeResult::Served;
  if (request.media == 0) {
    selection_ = defaultSelection();
  } else if (!select(request.media, selection_, why)) {
    return ServeResult::Refused;
  }
  source_ = openFrameSource(selection_, request.fieldOrder, request.nativeChroma);
  source_->open();
  return ServeResult::Served;
}

}  // namespace omfsrc
