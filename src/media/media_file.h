// MediaFile: the library's front door.  Opens an OMF file once, the way
// OMFInput always has (the walks, the default selection, the info report),
// lists every media in it (the catalogue) and makes a frame source for the
// media a caller selects.  The plug-in's clip and the omfsrc tool both stand
// on it.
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

namespace omfsrc {

// How OMFInput opens a file, for serve().
struct ServeRequest {
  std::string reportPath;   // the info report's name; empty: no report
  std::string reportError;  // a report was asked for but cannot be named: why
  int media = 0;            // 0: the default selection; N: catalogue media N
  int32_t fieldOrder = -1;
  int audio = 0;            // 0: no sound; N: catalogue media N, which must be sound media
  bool nativeChroma = false;  // FrameSourceOptions::nativeChroma (the tool; OMFInput keeps it off)
};

enum class ServeResult {
  Served,     // selection() and servedSource() are ready (servedSource() is null for an
              // audio-only request: no picture media and `audio` set); servedSound() when asked for
  NotOpened,  // the file did not open, or its walk failed with no media asked for: `why` is the reader's text
  Refused,    // the asked-for media cannot be served: `why` says so ("media 4 is sound media ...")
};

// One media chosen to serve.
struct MediaSelection {
  int index = 0;         // catalogue index (0: the walk's media has no catalogue entry)
  bool fallback = false;  // the default media could not be served; this one is served instead
  StoredMedia media;
};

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
  // mob's locators, in order: a relative path in this file's folder, then
  // in the current directory; an absolute POSIX path as given; a Windows
  // or Mac path (drive letter, backslashes, colons) by its last component
  // in this file's folder.  Only regular files are opened.
  int open(const std::string& path, const std::string& reportPath = {});
  // Further folders where media kept in other files are looked for, by the
  // locator's file name, after the places open() tries (an archive's media
  // folder moved to another disk).  Set before open() or serve().
  void setMediaFolders(std::vector<std::string> folders) { mediaFolders_ = std::move(folders); }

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
  // served.  False with the reason in `why` ("media 4 is sound media ...").
  bool select(int index, MediaSelection& selection, std::string& why) const;

  // Catalogue media `index` (1-based), when it is sound media that can be
  // served.  False with the reason in `why` ("media 2 is picture media ...").
  bool selectSound(int index, MediaSelection& selection, std::string& why) const;
  // A sound source over the selection's stream, read in place from the media
  // data value.  Null with the reason in `why` when the stream is refused.
  std::unique_ptr<audio::SoundSource> openSoundSource(const MediaSelection& selection,
                                                      std::string& why) const;

  // A source for the selection.  Report lines it writes go to this file's
  // report; its initial message is the reader's.
  std::unique_ptr<FrameSource> openFrameSource(const MediaSelection& selection,
                                               int32_t fieldOrder = -1, bool nativeChroma = false);

  // Opens `path` and selects its media the way OMFInput does, for the clip
  // and the tool alike: the report (or the reason it cannot be named, which
  // then waits in the reader's text), the walks, the default selection or
  // media `request.media`, and its source, prepared.  A codec set-up that
  // fails leaves its reason in the source and every frame request then fails
  // with it; the media is still served.
  ServeResult serve(const std::string& path, const ServeRequest& request, std::string& why);
  const MediaSelection& selection() const { return selection_; }
  // The source serve() made; null before a successful serve().
  FrameSource* servedSource() { return source_.get(); }
  const FrameSource* servedSource() const { return source_.get(); }
  // The sound source serve() made for `audio`; null when none was asked for.
  audio::SoundSource* servedSound() { return sound_.get(); }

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
  std::vector<std::string> mediaFolders_;  // setMediaFolders
  bool walkFound_ = false;  // the header walk found the default media
  MediaCatalogue catalogue_;
  MediaSelection selection_;
  std::unique_ptr<audio::SoundSource> sound_;
  std::unique_ptr<FrameSource> source_;  // declared last: goes before the file it reads
};

}  // namespace omfsrc
