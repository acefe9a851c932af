// The catalogue walk: the media data list, then every mob once (file mobs for
// their descriptors and locators, master mobs for their names).
#include "omf/media_catalogue.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "omf/first_frame_probe.h"
#include "omf/media_recovery.h"
#include "omf/picture_geometry.h"
#include "omf/tiff_image.h"

namespace omfsrc {

namespace {

// Two IDs match only when prefix, major and minor all match.
bool sameUid(const omfUID_t& a, const omfUID_t& b) {
  return a.prefix == b.prefix && a.major == b.major && a.minor == b.minor;
}

// Revision 2 reads the class from OMOOBJObjClass and revision 1 from OMObjID; a null object or a
// failed read gives "".
std::string classIdOf(omfHdl_t file, int32_t revision, omfObject_t object) {
  if (object == nullptr) return {};
  char id[5] = {};
  if (omfsReadClassID(file, object, revision == 2 ? OMOOBJObjClass : OMObjID, id) != 0) return {};
  // A class ID has four characters at most; a shorter one ends at its first NUL.
  id[4] = '\0';
  return std::string(id, strnlen(id, 4));
}

// A zero or negative length, or a failed read, gives ""; the text is read into a 256-byte buffer.
std::string readString(omfHdl_t file, omfObject_t object, omfProperty_t property) {
  if (omfsLengthString(file, object, property) <= 0) return {};
  char text[256] = {};
  if (omfsReadString(file, object, property, text, sizeof text) != 0) return {};
  return text;
}

// The mob's name: MOBJ:Name in revision 2, CPNT:Name in revision 1.
std::string mobName(omfHdl_t file, int32_t revision, omfMobObj_t mob) {
  constexpr omfProperty_t kMobName = 71;   // OMFI:MOBJ:Name
  constexpr omfProperty_t kCpntName = 26;  // OMFI:CPNT:Name
  return readString(file, mob, revision == 2 ? kMobName : kCpntName);
}

// The data property's stored name for a media data class.  Picture classes
// (IDAT and its JPEG and MPEG subclasses) keep their frames under the IDAT
// name in both revisions.
std::string dataPropertyName(const std::string& dataClass, int32_t revision) {
  // Class names are compared exactly; any unlisted class gets "", which later leaves the entry
  // with no data property.
  if (dataClass == "IDAT" || dataClass == "JPEG" || dataClass == "MPEG") return "OMFI:IDAT:ImageData";
  if (dataClass == "TIFF") return revision == 2 ? "OMFI:TIFF:ImageData" : "OMFI:TIFF:Data";
  if (dataClass == "WAVE") return revision == 2 ? "OMFI:WAVE:AudioData" : "OMFI:WAVE:Data";
  if (dataClass == "AIFC") return revision == 2 ? "OMFI:AIFC:AudioData" : "OMFI:AIFC:Data";
  return {};
}

// The mob IDs the source clips of a master mob's tracks point at: revision 2
// keeps them under MOBJ:Slots -> MSLT:Segment, revision 1 under TRKG:Tracks
// -> TRAK:TrackComponent; a segment is a source clip or a sequence of them.
void collectSourceIds(omfHdl_t file, int32_t revision, omfObject_t segment, int depth,
                      std::vector<omfUID_t>& ids) {
  constexpr omfProperty_t kSourceId = 83;        // OMFI:SCLP:SourceID
  constexpr omfProperty_t kComponents2 = 94;     // OMFI:SEQU:Components
  constexpr omfProperty_t kComponents1 = 93;     // OMFI:SEQU:Sequence
  if (segment == nullptr || depth > 4) return;  // nesting deeper than this is not a master mob's
  const std::string cls = classIdOf(file, revision, segment);
  // A source clip adds its SourceID, unless that ID cannot be read.
  if (cls == "SCLP") {
    omfUID_t id{0, 0, 0};
    if (omfsReadUID(file, segment, kSourceId, &id) == 0) ids.push_back(id);
  } else if (cls == "SEQU") {
    const omfProperty_t list = revision == 2 ? kComponents2 : kComponents1;
    const omfInt32 n = omfsLengthObjRefArray(file, segment, list);
    // Object-reference arrays count from 1.
    for (omfInt32 i = 1; i <= n; ++i) {
      omfObject_t part = nullptr;
      if (omfsGetNthObjRefArray(file, segment, list, &part, i) == 0)
        collectSourceIds(file, revision, part, depth + 1, ids);
    }
  }
}

// Collects the source IDs under every slot (revision 2) or track (revision 1). A slot whose
// segment cannot be read is skipped, and the same ID can appear more than once.
std::vector<omfUID_t> masterSourceIds(omfHdl_t file, int32_t revision, omfMobObj_t mob) {
  constexpr omfProperty_t kSlots = 72;           // OMFI:MOBJ:Slots
  constexpr omfProperty_t kSegment = 78;         // OMFI:MSLT:Segment
  constexpr omfProperty_t kTracks = 117;         // OMFI:TRKG:Tracks
  constexpr omfProperty_t kTrackComponent = 111;  // OMFI:TRAK:TrackComponent
  const omfProperty_t list = revision == 2 ? kSlots : kTracks;
  const omfProperty_t segmentRef = revision == 2 ? kSegment : kTrackComponent;
  std::vector<omfUID_t> ids;
  const omfInt32 n = omfsLengthObjRefArray(file, mob, list);
  for (omfInt32 i = 1; i <= n; ++i) {
    omfObject_t slot = nullptr, segment = nullptr;
    if (omfsGetNthObjRefArray(file, mob, list, &slot, i) != 0) continue;
    if (omfsReadObjRef(file, slot, segmentRef, &segment) != 0) continue;
    collectSourceIds(file, revision, segment, 0, ids);
  }
  return ids;
}

// One object from the header's media data list, with the mob ID that ties it to a file mob.
struct DataEntry {
  omfObject_t object = nullptr;
  omfUID_t mobId{0, 0, 0};
  std::string dataClass;
};

// A file mob with its descriptor and non-empty locator paths. used is set once a media data entry
// claims the mob, which keeps it out of the later pass over media held in other files.
struct FileMob {
  omfMobObj_t mob = nullptr;
  omfUID_t mobId{0, 0, 0};
  std::string name;
  omfObject_t descriptor = nullptr;
  std::vector<std::string> paths;
  bool used = false;
};

// TIFF media keep their picture size and compression in the IFD of the TIFF
// file that is their data value, not in the descriptor (whose Summary is only
// a copy without the data tags): read it, and take the sizes from there.
void describeTiff(MediaEntry& e) {
  StoredMedia& s = e.stored;
  e.codec = "TIFF";
  // The TIFF bytes must come from a data property in this file or from an external value file.
  if ((s.mediaData == nullptr || s.dataProperty == 0) && !s.valueFile) {
    e.reason = "TIFF media without a data value in this file";
    return;
  }
  TiffImage image;
  std::string why;
  if (!readTiffMedia(s, image, why)) {
    e.reason = why;
    return;
  }
  MediaDescriptor& d = s.descriptor;
  // The IFD's size replaces the stored, sampled and display sizes alike.
  d.StoredWidth = d.SampledWidth = d.DisplayWidth = image.width;
  d.StoredHeight = d.SampledHeight = d.DisplayHeight = image.height;
  // Two fields per frame give layout 2, which the row counts in describe() and buildCatalogue
  // double.
  d.frameLayout = image.fieldsPerFrame() == 2 ? 2 : 1;
  // Frames are copied to the entry even when recovery set a reason, and then the description
  // stops.
  recoverTiffFrameCount(image, d, e.notes, e.reason);
  e.frames = d.frameCount;
  if (!e.reason.empty()) return;
  // TIFF pictures (RGB, or JPEG YCbCr) are full range and the descriptor
  // states no levels: without these the levels option would stretch 0..0.
  d.blackReferenceLevel = 0;
  d.whiteReferenceLevel = 255;
  d.colorRange = 255;
  // Both served TIFF kinds need three 8-bit samples per pixel.
  const bool eightBit = image.bitsPerSample[0] == 8 && image.bitsPerSample[1] == 8 &&
                        image.bitsPerSample[2] == 8 && image.samplesPerPixel == 3;
  if (image.isJpeg() && eightBit) {
    s.codecKind = CodecKind::TiffJpeg;
    e.codec = "TIFF JPEG";
  } else if (image.compression == 1 && image.photometric == 2 && eightBit) {
    s.codecKind = CodecKind::TiffRgb;
    e.codec = "TIFF RGB";
  } else {
    e.reason = "TIFF compression " + std::to_string(image.compression) + " with photometric " +
               std::to_string(image.photometric) + " and " +
               std::to_string(image.samplesPerPixel) + " samples is not served";
  }
}

// Fills kind, classes, codec, geometry and servability from the descriptor.
void describe(omfHdl_t file, int32_t revision, const CdciPropertyIds& ids, const FileMob* mob,
              MediaEntry& e) {
  StoredMedia& s = e.stored;
  // Without a descriptor, the kind comes from the data class alone: WAVE and AIFC are sound, any
  // other non-empty class is picture, and an empty class is other.
  if (mob == nullptr || mob->descriptor == nullptr) {
    e.kind = e.dataClass == "WAVE" || e.dataClass == "AIFC" ? MediaKind::Sound
             : e.dataClass.empty()                          ? MediaKind::Other
                                                            : MediaKind::Picture;
    e.codec = e.dataClass;
    e.reason = "no file mob describes this media data";
    return;
  }
  omfObject_t desc = mob->descriptor;
  e.descriptorClass = classIdOf(file, revision, desc);
  omfErr_t status = 0;
  auto isA = [&](const char* cls) { return omfsIsTypeOf(file, desc, cls, &status) != 0; };

  // Sound is tested first, so a descriptor of both sound and picture classes counts as sound only.
  const bool sound = isA("WAVD") || isA("AIFD");
  const bool picture = !sound && (isA("DIDD") || isA("TIFD") || isA("RGBA") || isA("CDCI"));
  e.kind = sound ? MediaKind::Sound : picture ? MediaKind::Picture : MediaKind::Other;

  MediaDescriptor& d = s.descriptor;
  readDescriptorValues(file, revision, desc, d);
  // Non-picture media keep only the rate and the MDFL length, read anew; a failed length read
  // gives 0 frames.
  if (!picture) {
    // Only the rate and length mean something for sound and other media.
    MediaDescriptor rateOnly;
    rateOnly.sampleRate = d.sampleRate;
    omfLength_t length = 0;
    rateOnly.frameCount = omfsReadLength(file, desc, OMMDFLLength, &length) == 0 ? length : 0;
    d = rateOnly;
  } else {
    fillMissingSizes(d);
  }
  const bool cdci = isA("CDCI");
  // CDCI values are read after the general descriptor values, so they take precedence for the
  // fields they set.
  if (cdci) readCdciValues(file, desc, ids, d);
  e.compression = readString(file, desc, OMDIDDCompression);
  e.rate = d.sampleRate;
  e.frames = d.frameCount;

  // Sound sets no reason, so it stays servable unless a later check objects.
  if (sound) {
    // Servable as far as the descriptor tells; the stream's own header is
    // checked when a sound source opens it.
    e.codec = isA("WAVD") ? "WAVE" : "AIFC";
  } else if (!picture) {
    e.codec = e.descriptorClass;
    e.reason = "not picture or sound media";
  } else if (isA("RGBA")) {
    e.codec = "RGBA";
    RawPictureValues values;
    readRawPictureValues(file, desc, values);
    std::string why;
    // On failure, the planner's reason becomes the entry's reason and the codec kind is left as it
    // was.
    if (planRawPicture(d, values, true, false, s.raw, why)) {
      s.codecKind = CodecKind::Rgba;
      // Reference levels belong to Y'CbCr: RGB is served as stored.
      d.blackReferenceLevel = 0;
      d.whiteReferenceLevel = 255;
      d.colorRange = 255;
    } else {
      e.reason = why;
    }
  } else if (isA("TIFD")) {
    describeTiff(e);
  } else if (!cdci) {
    e.codec = e.descriptorClass;
    e.reason = "pictures of descriptor class " + e.descriptorClass + " are not served";
  } else if (e.compression.empty()) {
    e.codec = "CDCI";
    e.reason = "CDCI media without a compression name are not served yet";
  } else {
    bool known = false;
    s.codecKind = codecKindFor(e.compression.c_str(), d, &known);
    if (!known) {
      e.codec = e.compression;
      e.reason = "compression \"" + e.compression + "\" is not served yet";
    } else if (s.codecKind == CodecKind::Uncompressed) {
      // An unset subsampling (0) counts as 4:2:2, and an unset component width (0) counts as
      // 8-bit.
      const bool sampled422 = d.horizontalSubsampling == 2 || d.horizontalSubsampling == 0;
      const bool eightBit = d.componentWidth == 8 || d.componentWidth == 0;
      // For example, subsampling 1 with width 10 gives the codec name "AUNC 4:4:4 10-bit".
      e.codec = std::string("AUNC ") + (d.horizontalSubsampling == 1 ? "4:4:4" : "4:2:2");
      if (!eightBit) e.codec += " " + std::to_string(d.componentWidth) + "-bit";
      // 4:2:2 8-bit keeps the uncompressed path; every other layout is
      // read by the raw layout.
      if (!sampled422 || !eightBit) {
        RawPictureValues values;
        readRawPictureValues(file, desc, values);
        std::string why;
        // Only a successful plan moves the media to the raw layout; otherwise the codec name
        // prefixes the planner's reason.
        if (planRawPicture(d, values, false, true, s.raw, why)) s.codecKind = CodecKind::RawCdci;
        else e.reason = e.codec + ": " + why;
      }
    } else {
      e.codec = codecFacts(s.codecKind).listName;
      if (s.codecKind == CodecKind::Jpeg) {
        // Recovery can change frameCount, so the entry's frame count is read again afterwards.
        recoverJpegIndex(s, e.notes, e.reason);
        e.frames = d.frameCount;
      }
      if (s.codecKind == CodecKind::Ajpg) {
        readJpegTables(file, desc, revision, d);
        // AJPG frames are bare scans, and without a quantisation table they cannot be decoded.
        if (d.jpegTables.empty())
          e.reason = "AJPG media without a readable quantisation table value (OMFI:JPED:QntznTbl)";
      }
    }
  }

  // Raw layouts carry their own size; only the others settle the descriptor's geometry for their
  // codec.
  if (picture && s.raw.sampling == RawSampling::None) settlePictureGeometry(d, s.codecKind);
  if (picture && s.raw.sampling != RawSampling::None) {
    e.width = s.raw.width;
    e.height = s.raw.pictureHeight();
  } else if (picture) {
    e.width = d.DisplayWidth;
    // Layout 2 doubles the display height, for example 243 lines to 486; the result is clamped to
    // UINT32_MAX.
    const uint64_t rows = uint64_t{d.DisplayHeight} * (d.frameLayout == 2 ? 2 : 1);
    e.height = rows > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rows);
  }
  if (picture) {
    // Each check runs only while no reason is set, so the first reason found is the one kept.
    if (e.reason.empty() && (e.width == 0 || e.height == 0)) e.reason = "the descriptor gives no picture size";
    if (e.reason.empty() && e.frames <= 0) e.reason = "the descriptor gives no frames";
    // A limit of 0 means the codec has no stored-size limit.
    const uint32_t limit = codecFacts(s.codecKind).maxStoredDimension;
    if (e.reason.empty() && limit != 0 && (d.StoredWidth > limit || d.StoredHeight > limit))
      e.reason = "the stored picture is larger than " + std::to_string(limit) + " x " +
                 std::to_string(limit);
  }
}

// The descriptor's IsOMFI; absent counts as true, the toolkit's default.
bool isOmfi(omfHdl_t file, omfObject_t descriptor) {
  // A null descriptor, a missing property or a failed read all count as true; only a stored zero
  // byte gives false.
  if (descriptor == nullptr) return true;
  omfType_t type = 0;
  const omfProperty_t property = findPropertyByName(file, descriptor, "OMFI:MDFL:IsOMFI", &type);
  uint8_t value = 1;
  if (property == 0 || OMReadProp(file, descriptor, property, 0, kOmfNeverSwab, type, 1, &value) != 0) return true;
  return value != 0;
}

}  // namespace

// An out-of-range value leaves the switch and also gets "other".
const char* mediaKindName(MediaKind kind) {
  switch (kind) {
    case MediaKind::Picture:
      return "picture";
    case MediaKind::Sound:
      return "sound";
    case MediaKind::Other:
      break;
  }
  return "other";
}

// An out-of-range value leaves the switch and also gets "missing".
const char* mediaLocationName(MediaLocation where) {
  switch (where) {
    case MediaLocation::Embedded:
      return "embedded";
    case MediaLocation::External:
      return "external";
    case MediaLocation::Missing:
      break;
  }
  return "missing";
}

// An unknown layout gives "".
const char* frameLayoutName(int32_t layout) {
  switch (layout) {
    case kOmfFullFrame:
      return "full_frame";
    case kOmfSeparateFields:
      return "separate_fields";
    case kOmfOneField:
      return "one_field";
    case kOmfMixedFields:
      return "mixed_fields";
    default:
      return "";
  }
}

// Indexes are 1-based, matching MediaEntry::index; 0, negatives and values past the end give
// nullptr.
const MediaEntry* MediaCatalogue::find(int index) const {
  if (index < 1 || static_cast<size_t>(index) > media.size()) return nullptr;
  return &media[static_cast<size_t>(index) - 1];
}

// Searches in catalogue order, so media embedded in this file are found before external ones.
const MediaEntry* MediaCatalogue::firstServablePicture() const {
  for (const MediaEntry& e : media)
    if (e.kind == MediaKind::Picture && e.servable) return &e;
  return nullptr;
}

// Only embedded entries match, so an external entry with the same mob ID is never returned.
const MediaEntry* MediaCatalogue::findByMobId(const omfUID_t& mobId) const {
  for (const MediaEntry& e : media)
    if (e.location == MediaLocation::Embedded && sameUid(e.mobId, mobId)) return &e;
  return nullptr;
}

// Lists the media data in this file first, then the file mobs that no data entry claimed, then
// attaches master mob names and IDs; each entry's index follows this order.
MediaCatalogue buildCatalogue(omfHdl_t file, const std::string& path, const CdciPropertyIds& ids,
                              const ExternalResolver& resolver) {
  MediaCatalogue catalogue;
  omfFileRev_t rev = kOmfRev1x;
  // An unreadable revision is treated as revision 1.
  if (omfsFileGetRev(file, &rev) != 0) rev = kOmfRev1x;
  const int32_t revision = rev == kOmfRev2x ? 2 : 1;
  catalogue.revision = revision;

  // The media data list.
  std::vector<DataEntry> data;
  omfObject_t head = nullptr;
  if (omfsGetHeadObject(file, &head) == 0) {
    const omfInt32 count = revision == 2 ? omfsLengthObjRefArray(file, head, OMHEADMediaData)
                                         : omfsLengthObjIndex(file, head, OMMediaData);
    for (omfInt32 i = 1; i <= count; ++i) {
      DataEntry entry;
      const omfErr_t status =
          revision == 2
              ? omfsGetNthObjRefArray(file, head, OMHEADMediaData, &entry.object, i)
              : omfsGetNthObjIndex(file, head, OMMediaData, i, &entry.mobId, &entry.object);
      if (status != 0) continue;
      if (revision == 2 && omfsReadUID(file, entry.object, OMMDATMobID, &entry.mobId) != 0) continue;
      entry.dataClass = classIdOf(file, revision, entry.object);
      data.push_back(std::move(entry));
    }
  }

  // Every mob once: file mobs with their descriptors and locators.
  std::vector<FileMob> fileMobs;
  struct MasterMob {
    omfMobObj_t mob = nullptr;
    std::string name;
    omfUID_t mobId{0, 0, 0};
    std::vector<omfUID_t> sources;
  };
  std::vector<MasterMob> masters;
  std::map<omfUID_t, omfMobObj_t, UidLess> mobById;  // every mob, for the timecode chains
  omfInt32 mobCount = 0;
  omfIterHdl_t iter = nullptr;
  // If either the count or the iterator fails, no mob is walked and mobsWalked stays false.
  if (omfiGetNumMobs(file, kOmfAllMob, &mobCount) == 0 && omfiIteratorAlloc(file, &iter) == 0) {
    for (omfInt32 i = 0; i < mobCount; ++i) {
      omfMobObj_t mob = nullptr;
      // The walk stops at the first failed step, even if fewer than mobCount mobs were seen.
      if (omfiGetNextMob(iter, nullptr, &mob) != 0) break;
      omfErr_t status = 0;
      omfUID_t mobId{0, 0, 0};
      // Every mob with an ID goes into the map before the kind checks, so composition and master
      // mobs are included.
      if (omfiMobGetMobID(file, mob, &mobId) == 0) mobById.emplace(mobId, mob);
      if (omfiIsACompositionMob(file, mob, &status)) {
        catalogue.compositionMobs.push_back(mob);
        continue;
      }
      if (omfiIsAMasterMob(file, mob, &status)) {
        MasterMob& master = masters.emplace_back();
        master.mob = mob;
        master.name = mobName(file, revision, mob);
        if (omfiMobGetMobID(file, mob, &master.mobId) != 0) master.mobId = omfUID_t{0, 0, 0};
        master.sources = masterSourceIds(file, revision, mob);
        continue;
      }
      if (!omfiIsAFileMob(file, mob, &status)) continue;
      FileMob f;
      f.mob = mob;
      // A file mob without an ID cannot be matched to any data, so it is dropped.
      if (omfiMobGetMobID(file, mob, &f.mobId) != 0) continue;
      f.name = mobName(file, revision, mob);
      if (omfmMobGetMediaDescription(file, mob, &f.descriptor) != 0) f.descriptor = nullptr;
      omfIterHdl_t locators = nullptr;
      if (omfiIteratorAlloc(file, &locators) == 0) {
        omfObject_t locator = nullptr;
        while (omfmMobGetNextLocator(locators, mob, &locator) == 0) {
          char text[1024] = {};
          omfClassID_t type = {};
          // Locators whose info cannot be read, or whose path is empty, add no path.
          if (omfmLocatorGetInfo(file, locator, type, sizeof text, text) == 0 && text[0] != '\0')
            f.paths.emplace_back(text);
        }
        omfiIteratorDispose(file, locators);
      }
      fileMobs.push_back(std::move(f));
    }
    omfiIteratorDispose(file, iter);
    catalogue.mobsWalked = true;
  }

  // emplace keeps the first file mob when an ID repeats.
  std::map<omfUID_t, size_t, UidLess> fileMobById;
  for (size_t i = 0; i < fileMobs.size(); ++i) fileMobById.emplace(fileMobs[i].mobId, i);

  omfDDefObj_t pictureKind = nullptr;
  if (revision == 2) {
    omfErr_t status = 0;
    // Only revision 2 looks up the picture data kind; revision 1 leaves it null.
    omfiDatakindLookup(file, "omfi:data:Picture", &pictureKind, &status);
  }

  const MobLookup findMob = [&](const omfUID_t& id) -> omfMobObj_t {
    auto it = mobById.find(id);
    return it == mobById.end() ? nullptr : it->second;
  };

  // The index is set before push_back, so it equals the entry's 1-based position in media.
  auto base = [&](MediaEntry& e) {
    e.index = static_cast<int>(catalogue.media.size()) + 1;
    e.stored.file = file;
    e.stored.fileRev = revision;
    e.stored.path = path;
  };

  for (const DataEntry& entry : data) {
    MediaEntry e;
    base(e);
    e.mobId = entry.mobId;
    e.dataClass = entry.dataClass;
    e.location = MediaLocation::Embedded;
    FileMob* mob = nullptr;
    if (auto it = fileMobById.find(entry.mobId); it != fileMobById.end()) {
      mob = &fileMobs[it->second];
      // Marks the file mob as claimed, so the external pass skips it.
      mob->used = true;
      e.name = mob->name;
      e.paths = mob->paths;
    }
    StoredMedia& s = e.stored;
    s.mediaData = entry.object;
    // Only the picture data classes get a data kind.
    s.isPicture = entry.dataClass == "IDAT" || entry.dataClass == "JPEG" || entry.dataClass == "MPEG";
    s.dataPropertyName = dataPropertyName(entry.dataClass, revision);
    s.dataProperty =
        s.dataPropertyName.empty() ? 0 : findPropertyByName(file, entry.object, s.dataPropertyName.c_str());
    if (s.isPicture) s.dataKind = pictureKind;
    // Where the frame index lies, before describe(): media without one have
    // it recovered from their data there.
    int64_t frameIndexOffset = 0;
    if (entry.dataClass == "JPEG" || entry.dataClass == "MPEG") {
      // The stored index value begins with a 16-bit element count; the
      // positions start 2 bytes further on.
      const char* indexName = entry.dataClass == "JPEG" ? "OMFI:JPEG:FrameIndex" : "OMFI:MPEG:FrameIndex";
      omfType_t type = 0;
      const omfProperty_t index = findPropertyByName(file, entry.object, indexName, &type);
      omfPosition_t position = 0;
      if (index != 0 && OMGetPropertyFileOffset(file, entry.object, index, 0, type, &position) == 0)
        frameIndexOffset = position + 2;
    }
    // Set before describe() so that JPEG index recovery can read the stored index. It is set again
    // after, because the non-picture path replaces the whole descriptor and would lose it.
    s.descriptor.FrameIndexOffset = frameIndexOffset;
    describe(file, revision, ids, mob, e);
    s.descriptor.FrameIndexOffset = frameIndexOffset;
    if (mob != nullptr) e.timecode = sourceTimecode(file, revision, mob->mob, findMob);
    if (e.reason.empty() && s.dataProperty == 0) e.reason = "the media data has no data property";
    // The probe reads the data, so it runs only on pictures that no earlier check refused.
    if (e.reason.empty() && e.kind == MediaKind::Picture) e.reason = probeFirstFrame(s);
    e.servable = e.reason.empty();
    catalogue.media.push_back(std::move(e));
  }

  // File mobs whose data is not in this file.
  for (FileMob& mob : fileMobs) {
    if (mob.used) continue;
    MediaEntry e;
    base(e);
    e.mobId = mob.mobId;
    e.name = mob.name;
    e.paths = mob.paths;
    // Provisional; Missing is set again below when no other file is found.
    e.location = mob.paths.empty() ? MediaLocation::Missing : MediaLocation::External;
    describe(file, revision, ids, &mob, e);
    e.timecode = sourceTimecode(file, revision, mob.mob, findMob);
    ExternalData found;
    // The resolver is consulted only when one is given and the mob has locator paths.
    if (resolver && !mob.paths.empty())
      found = resolver(mob.mobId, mob.paths, isOmfi(file, mob.descriptor));
    if (found.entry != nullptr) {
      // The other file describes its own media: take its description whole,
      // keeping this file's numbering, names and locators.
      const MediaEntry& other = *found.entry;
      e.kind = other.kind;
      e.dataClass = other.dataClass;
      e.descriptorClass = other.descriptorClass;
      e.compression = other.compression;
      e.codec = other.codec;
      e.width = other.width;
      e.height = other.height;
      e.frames = other.frames;
      e.rate = other.rate;
      // The stored description is copied whole, so a request reads the media the way the other
      // file describes it.
      e.stored = other.stored;
      e.servable = other.servable;
      e.reason = other.reason;
      e.notes = other.notes;
      // This file's timecode is kept when it has one.
      if (!e.timecode) e.timecode = other.timecode;
    } else if (found.rawFile) {
      e.stored.valueFile = found.rawFile;
      e.stored.isPicture = e.kind == MediaKind::Picture;
      // The first describeTiff() found no data value and set a reason. With the raw file attached,
      // that reason is cleared and the IFD is read again to take its size.
      if (e.descriptorClass == "TIFD") {
        e.reason.clear();
        describeTiff(e);
        e.width = e.stored.descriptor.DisplayWidth;
        // Layout 2 doubles the display height here too.
        e.height = e.stored.descriptor.DisplayHeight * (e.stored.descriptor.frameLayout == 2 ? 2 : 1);
      }
      // Some codecs find their frames through an index or positions in the
      // OMF file, which a raw file does not have.
      const bool allowed = codecFacts(e.stored.codecKind).rawFileAllowed;
      if (e.reason.empty() && e.kind == MediaKind::Picture && !allowed)
        e.reason = e.codec + " media in a raw file are not served";
      // The probe runs against the raw file now held in valueFile.
      if (e.reason.empty() && e.kind == MediaKind::Picture) e.reason = probeFirstFrame(e.stored);
      e.servable = e.reason.empty();
    } else {
      e.location = MediaLocation::Missing;
      e.reason = mob.paths.empty() ? "the media data is not in this file and no locator names another"
                 : !resolver       ? "the media data is in another file"
                                   : "no locator names a file that holds it";
      // Every attempt is listed, for example " (tried a; b)" after two tries.
      if (!found.tried.empty()) {
        e.reason += " (tried ";
        for (size_t i = 0; i < found.tried.size(); ++i)
          e.reason += (i ? "; " : "") + found.tried[i];
        e.reason += ")";
      }
      e.servable = false;
    }
    // Recorded whenever the resolver reports a path, even if nothing was found there.
    if (!found.path.empty()) e.resolvedPath = found.path;
    catalogue.media.push_back(std::move(e));
  }
  // Master mob names and IDs, each once per media it points at.
  for (MediaEntry& e : catalogue.media)
    for (const MasterMob& master : masters)
      for (const omfUID_t& id : master.sources) {
        // Every pairing of entry, master and source ID is checked; a repeated name or mob ID is
        // added only once.
        if (!sameUid(id, e.mobId)) continue;
        const std::string& name = master.name;
        if (!name.empty() &&
            std::find(e.masterNames.begin(), e.masterNames.end(), name) == e.masterNames.end())
          e.masterNames.push_back(name);
        const bool known = std::any_of(e.masterMobIds.begin(), e.masterMobIds.end(),
                                       [&](const omfUID_t& m) { return sameUid(m, master.mobId); });
        if (!known) e.masterMobIds.push_back(master.mobId);
        // A master mob's own timecode track, where the source chain gave none.
        if (!e.timecode) e.timecode = ownTimecode(file, revision, master.mob);
      }
  // Moved only at the end, because findMob reads mobById by reference during both passes above.
  catalogue.mobsById = std::move(mobById);
  return catalogue;
}

}  // namespace omfsrc
