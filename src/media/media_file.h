// MediaFile: the library's front door.  Opens an OMF file once, the way
// OMFInput always has (the walks, the default selection, the info report),
// lists every media in it (the catalogue) and makes a frame source for the
// media a caller selects.  What one clip serves from it (the chosen media and
// its sources) is a ServedClip (media/served_clip.h).
//
// Not thread-safe: the toolkit file it owns is used by one thread at a time,
// and so are the sources made from it (they share that file).  Owners that
// serve several threads serialise their calls.  Sources must not outlive the
// MediaFile that made them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_source.h"
#include "frames/frame_source.h"
#include "omf/media_catalogue.h"
#include "omf/omf_media_reader.h"
#include "platform/result/result.h"
#include "platform/paths/media_folders.h"

namespace omfsrc {

// One media chosen to serve.
struct MediaSelection {
  int index = 0;         // catalogue index (0: the walk's media has no catalogue entry)
  bool fallback = false;  // the default media could not be served; this one is served instead
  StoredMedia media;
};

// The media folder options every new MediaFile starts with: none beyond the
// file's folder and the current directory, confined.  The tool sets them
// once from its command line (--media-path, --allow-any-locator) before it
// opens any file, and never again; the plug-ins never set them, so they keep
// the confinement.
const paths::MediaFolderOptions& defaultMediaFolderOptions();
void setDefaultMediaFolderOptions(const paths::MediaFolderOptions& options);

class MediaFile {
 public:
  MediaFile();
  ~MediaFile();
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  // Opens `path`; with a non-empty `reportPath` the info report is written
  // there along the way.  1: opened and the walks found the default media.
  // 0: opened, but the header walk found no picture media (the catalogue is
  // still there; the reader's text says why).  -1: not opened (reason in
  // error()).  Media kept in other files are looked for along their file
  // mob's locators, in order, inside the media folders only
  // (platform/paths/media_folders.h): this file's folder, the --media-path
  // and OMFSRC_MEDIA_PATH folders, the current directory.  Only regular
  // files are opened; one that is not an OMF container is raw media.
  int open(const std::string& path, const std::string& reportPath = {});

  // Where locators may lead; before open().  A new MediaFile takes the
  // process default (defaultMediaFolderOptions()).
  void setMediaFolderOptions(const paths::MediaFolderOptions& options) { folderOptions_ = options; }

  const char* error() const { return reader_->error(); }
  // Why open() or serve() could not open the file, in words for people and
  // without the toolkit's status numbers: "no such file", "is a directory",
  // "not an OMF file (no container label)", ...  The reader's own text
  // (error()) stays as OMFInput words it.
  std::string openFailureReason() const;
  const OmfMediaReader& reader() const { return *reader_; }
  OmfMediaReader& reader() { return *reader_; }
  const MediaCatalogue& catalogue() const { return catalogue_; }

  // The media OMFInput serves when no media is asked for: the walk's
  // selection, unless the walk found none or that gives no frames or a 0x0
  // picture while the file holds servable picture media; then the first of
  // those, and the reader's text says so ("... serving media N instead").
  MediaSelection defaultSelection();

  // Catalogue media `index` (1-based), when it is picture media that can be
  // served.  Otherwise an Error (NotFound: no such media; Unsupported: of
  // another kind, or not servable) whose message people see ("media 4 is
  // sound media ...").
  Result<MediaSelection> select(int index) const;

  // Catalogue media `index` (1-based), when it is sound media that can be
  // served; errors as select() ("media 2 is picture media ...").
  Result<MediaSelection> selectSound(int index) const;
  // A sound source over the selection's stream, read in place from the media
  // data value; an Error saying why when the stream is refused.
  Result<std::unique_ptr<audio::SoundSource>> openSoundSource(const MediaSelection& selection) const;

  // A source for the selection.  Report lines it writes go to this file's
  // report; its initial message is the reader's.
  std::unique_ptr<FrameSource> openFrameSource(const MediaSelection& selection,
                                               int32_t fieldOrder = -1, bool nativeChroma = false);

 private:
  // Another OMF file that holds media of this one (a locator with IsOMFI
  // true): open as long as this file, its catalogue pointing into it.
  struct ExternalOmf {
    std::string path;
    std::unique_ptr<OmfMediaReader> reader;
    MediaCatalogue catalogue;
  };
  // Follows a file mob's locators (see open()).
  ExternalData findExternal(const omfUID_t& mobId, const std::vector<std::string>& paths, bool isOmfi);
  const ExternalOmf* openExternalOmf(const std::string& path, std::string& why);

  std::unique_ptr<OmfMediaReader> reader_;
  std::vector<std::unique_ptr<ExternalOmf>> externals_;
  std::string path_;  // as open() was given it
  paths::MediaFolderOptions folderOptions_;
  paths::MediaFolders folders_;  // for path_, made by open()
  bool walkFound_ = false;  // the header walk found the default media
  MediaCatalogue catalogue_;
};

}  // namespace omfsrc
