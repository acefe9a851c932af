// The catalogue: every media described by a file mob of an OMF file, picture
// and sound alike, in one walk.  Index 1 is the first entry of the file's
// media data list; the media data list comes first, in its order, then the
// file mobs whose data is not in this file, in mob order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "omf/media_descriptor.h"
#include "omf/source_timecode.h"
#include "platform/omftk/toolkit/omf_toolkit.h"

namespace omfsrc {

enum class MediaKind { Picture, Sound, Other };
enum class MediaLocation { Embedded, External, Missing };

const char* mediaKindName(MediaKind kind);          // "picture", "sound", "other"
const char* mediaLocationName(MediaLocation where);  // "embedded", "external", "missing"
// "full_frame", "separate_fields", "one_field", "mixed_fields" or "" (none stored).
const char* frameLayoutName(int32_t frameLayout);

struct MediaEntry {
  int index = 0;  // 1-based
  omfUID_t mobId{0, 0, 0};
  std::string name;                      // the file mob's name ("" when it has none)
  std::vector<std::string> masterNames;  // names of the master mobs that point at it
  std::vector<omfUID_t> masterMobIds;     // IDs of the master mobs that point at it, each once
  MediaKind kind = MediaKind::Other;
  std::string dataClass;        // the media data object's class ("IDAT", "JPEG", ...; "" if none here)
  std::string descriptorClass;  // "CDCI", "JPED", "RGBA", "TIFD", "WAVD", "AIFD", ... ("" if none)
  std::string compression;      // the descriptor's Compression ("" when absent)
  std::string codec;            // what omfsrc calls it: "AUNC 4:2:2", "JFIF", "DV/C PAL", ...
  uint32_t width = 0;           // the served picture: Display sizes, both fields
  uint32_t height = 0;
  int64_t frames = 0;           // Length: frames, or sample frames for sound
  omfRational_t rate{0, 0};
  MediaLocation location = MediaLocation::Missing;
  std::vector<std::string> paths;  // the locators' paths, in order
  std::string resolvedPath;        // external: the file the data was found in
  // The start timecode of the media's first frame: the timecode track of the
  // source mob its file mob's clip leads to, plus the clip's offset into it;
  // else a timecode track of a master mob that uses it.  None when the chain
  // is broken or holds no timecode.
  std::optional<Timecode> timecode;
  bool servable = false;
  std::string reason;  // why not, when not servable
  // What a reader should know of this media, in the order found: what was
  // taken from the data because the descriptor lost it ("frame count from
  // the TIFF IFD"), and where the stored data says less than the descriptor
  // (`frames` then counts what the data holds): "descriptor says 2147483647
  // frames, the data holds 1".
  std::vector<std::string> notes;
  // What a frame source needs; mediaData is null unless embedded.
  StoredMedia stored;
};

// Orders mob IDs, for maps keyed by them.
struct UidLess {
  bool operator()(const omfUID_t& a, const omfUID_t& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.major != b.major) return a.major < b.major;
    return a.minor < b.minor;
  }
};

struct MediaCatalogue {
  int32_t revision = 0;  // 1 or 2 (IMA files count as 1)
  std::vector<MediaEntry> media;

  // What the walk over the file's mobs saw besides the media, so that
  // nothing walks the mob list again: every mob by ID, and the composition
  // mobs in mob order. Handles of the catalogued file, valid while it is open.
  bool mobsWalked = false;
  std::map<omfUID_t, omfMobObj_t, UidLess> mobsById;
  std::vector<omfMobObj_t> compositionMobs;

  // The entry with 1-based `index`, or null.
  const MediaEntry* find(int index) const;
  // The first servable picture media, or null.
  const MediaEntry* firstServablePicture() const;
  // The entry whose media data has this mob ID, or null.
  const MediaEntry* findByMobId(const omfUID_t& mobId) const;
};

// Where the data of a file mob that has none in this file was found.
struct ExternalData {
  std::string path;  // the file opened; empty: not found
  // IsOMFI true: the other file's catalogue entry with the same mob ID (its
  // handles belong to the other file, which the resolver keeps open).
  const MediaEntry* entry = nullptr;
  // IsOMFI false: the raw file, whole the data value.
  std::shared_ptr<const io::RegularFile> rawFile;
  std::vector<std::string> tried;  // "path (why not)", in the order tried
};
// Follows a file mob's locator paths; `isOmfi` is the descriptor's IsOMFI.
using ExternalResolver =
    std::function<ExternalData(const omfUID_t& mobId, const std::vector<std::string>& paths, bool isOmfi)>;

// Walks `file` (opened from `path`) once and lists its media.  Never fails:
// what cannot be read is listed with a reason.  Without a resolver, media
// kept in other files are listed unservable.
MediaCatalogue buildCatalogue(omfHdl_t file, const std::string& path, const CdciPropertyIds& ids,
                              const ExternalResolver& resolver = {});

}  // namespace omfsrc
