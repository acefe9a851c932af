// The header walk (which media the clip serves) and the mob walk (the file
// mob's descriptor, the codec and its set-up).  Every step also feeds the info
// report; without a report only the selection and readFileMob have effects.
#include <cstdio>
#include <cstring>

#include "omf/omf_media_reader.h"
#include "omf/picture_geometry.h"

namespace omfsrc {

namespace {

// MediaTypeCode: the class of one media data entry.  Codes below 3 are the
// picture classes the walk selects.
constexpr int32_t kMediaIdat = 0;
constexpr int32_t kMediaJpeg = 1;
constexpr int32_t kMediaMpeg = 2;
constexpr int32_t kMediaTiff = 3;
constexpr int32_t kMediaWave = 4;
constexpr int32_t kMediaAifc = 5;
constexpr int32_t kMediaOther = 20;

// readFileMob result codes (besides toolkit statuses).
constexpr int32_t kBadMediaIndex = 5;
constexpr int32_t kUnrecognised = 84;
constexpr int32_t kSetUpFailed = 96;

bool sameClass(const char (&classId)[5], const char* name) {
  return std::memcmp(classId, name, 4) == 0;
}

bool sameMobId(const omfUID_t& a, const omfUID_t& b) {
  return a.prefix == b.prefix && a.major == b.major && a.minor == b.minor;
}

}  // namespace

void OmfMediaReader::readClassId(omfObject_t object, omfProperty_t property,
                                 char (&classId)[5]) {
  // A class ID is four characters, not terminated; a failed read prints as "".
  std::memset(classId, 0, sizeof classId);
  lastStatus = omfsReadClassID(omfFile, object, property, classId);
  if (lastStatus != 0) std::memset(classId, 0, sizeof classId);
}

int32_t OmfMediaReader::walkHeader() {
  lastStatus = omfsGetHeadObject(omfFile, &headObject);

  dataDefinitionCount = omfsLengthObjRefArray(omfFile, headObject, OMHEADDefinitionObjects);
  report("Data Definition Count: %d\n", dataDefinitionCount);

  const omfProperty_t dictionary = omfVersion == 2 ? OMHEADClassDictionary : OMClassDictionary;
  classDictionaryCount = omfsLengthObjRefArray(omfFile, headObject, dictionary);
  report("Class Dictionary Count: %d\n", classDictionaryCount);
  if (infoEnabled) {
    const omfProperty_t classProperty = omfVersion == 2 ? OMCLSDClass : OMCLSDClassID;
    for (int32_t i = 1; i <= classDictionaryCount; ++i) {
      omfObject_t entry = nullptr;
      lastStatus = omfsGetNthObjRefArray(omfFile, headObject, dictionary, &entry, i);
      char classId[5];
      readClassId(entry, classProperty, classId);
      report("\tClass Dictionary: %s\n", classId);
    }
  }

  mediaCount = omfVersion == 2 ? omfsLengthObjRefArray(omfFile, headObject, OMHEADMediaData)
                               : omfsLengthObjIndex(omfFile, headObject, OMMediaData);
  report("Media Count: %d\n", mediaCount);

  bool selected = false;
  for (int32_t i = 1; i <= mediaCount && !selected; ++i) {
    omfUID_t mobId{0, 0, 0};
    currentObject = nullptr;
    if (omfVersion == 2) {
      lastStatus = omfsGetNthObjRefArray(omfFile, headObject, OMHEADMediaData, &currentObject, i);
      lastStatus = omfsReadUID(omfFile, currentObject, OMMDATMobID, &mobId);
    } else {
      lastStatus = omfsGetNthObjIndex(omfFile, headObject, OMMediaData, i, &mobId, &currentObject);
    }
    if (classifyMedia(currentObject, mobId) < kMediaTiff) {
      selectedMediaMobId = mobId;
      selectedMediaIndex = i;
      selected = true;
    }
  }

  if (infoEnabled) reportObjects();

  if (!selected) {
    // The media list holds no picture media.  The finer messages the system
    // has (TIFF, WAV, AIFF) would need a rule for which entry to name; every
    // failed walk reports the same text.
    setError("Unknown media type");
    return kUnrecognised;
  }
  return 0;
}

int32_t OmfMediaReader::classifyMedia(omfObject_t media, const omfUID_t& mobId) {
  (void)mobId;  // the caller keeps the ID of the entry it selects
  char classId[5];
  readClassId(media, classIdProperty(), classId);
  report("\tMediaType: %s\n", classId);

  int32_t code = kMediaOther;
  if (sameClass(classId, "TIFF")) code = kMediaTiff;
  else if (sameClass(classId, "IDAT")) code = kMediaIdat;
  else if (sameClass(classId, "JPEG")) code = kMediaJpeg;
  else if (sameClass(classId, "MPEG")) code = kMediaMpeg;
  else if (sameClass(classId, "AIFC")) code = kMediaAifc;
  else if (sameClass(classId, "WAVE")) code = kMediaWave;

  const char* propertyName = "OMFI:";
  if (code < kMediaTiff) {
    mediaData = media;
    mediaIsPicture = true;
    if (omfVersion == 2) {
      mediaDataProperty = OMIDATImageData;
      omfErr_t status = 0;
      omfiDatakindLookup(omfFile, "omfi:data:Picture", &mediaDataKind, &status);
      lastStatus = status;
    } else {
      // Revision-1 JPEG and MPEG media keep their frames under the IDAT name.
      propertyName = "OMFI:IDAT:ImageData";
    }
  }

  if (code == kMediaJpeg || code == kMediaMpeg) {
    const char* indexName = code == kMediaJpeg ? "OMFI:JPEG:FrameIndex" : "OMFI:MPEG:FrameIndex";
    omfIterHdl_t iter = nullptr;
    lastStatus = omfiIteratorAlloc(omfFile, &iter);
    if (lastStatus == 0) {
      omfProperty_t property = 0;
      omfType_t type = 0;
      while ((lastStatus = omfiGetNextProperty(iter, media, &property, &type)) == 0) {
        char name[64] = {};
        lastStatus = omfiGetPropertyName(omfFile, property, sizeof name, name);
        report("\t%s\n", name);
        if (std::strcmp(name, indexName) == 0) {
          omfPosition_t position = 0;
          lastStatus = OMGetPropertyFileOffset(omfFile, media, property, 0, type, &position);
          // The stored value begins with a 16-bit element count; the positions
          // the frame fetch reads start 2 bytes further on.
          if (lastStatus == 0) descriptor.FrameIndexOffset = position + 2;
          if (!infoEnabled) break;
        }
      }
      omfiIteratorDispose(omfFile, iter);
    }
  }

  std::snprintf(mediaDataPropertyName, sizeof mediaDataPropertyName, "%s", propertyName);
  return code;
}

int32_t OmfMediaReader::walkMobs() {
  omfInt32 count = 0;
  lastStatus = omfiGetNumMobs(omfFile, kOmfAllMob, &count);
  mobCount = lastStatus == 0 ? count : 0;
  report("Mob Count: %d\n", mobCount);

  omfIterHdl_t iter = nullptr;
  lastStatus = omfiIteratorAlloc(omfFile, &iter);
  if (lastStatus != 0) return 0;
  for (int32_t i = 0; i < mobCount; ++i) {
    omfMobObj_t mob = nullptr;
    lastStatus = omfiGetNextMob(iter, nullptr, &mob);
    if (lastStatus != 0) break;  // fewer mobs than counted: nothing more to visit
    omfErr_t status = 0;
    if (omfiIsACompositionMob(omfFile, mob, &status)) {
      reportMobDump("\tComposition Mob\n", mob);
    } else if (omfiIsAMasterMob(omfFile, mob, &status)) {
      reportMobDump("\tMaster Mob\n", mob);
    } else if (omfiIsAFileMob(omfFile, mob, &status)) {
      readFileMob(mob);  // its failures stay in errorText and the flags
      reportLocators(mob);
    } else if (omfiIsATapeMob(omfFile, mob, &status)) {
      reportMobDump("\tTape Mob\n", mob);
      reportLocators(mob);
    } else if (omfiIsAFilmMob(omfFile, mob, &status)) {
      reportMobDump("\tFilm Mob\n", mob);
      reportLocators(mob);
    } else {
      reportUnknownMob(mob);
    }
  }
  omfiIteratorDispose(omfFile, iter);
  return 0;
}

int32_t OmfMediaReader::readFileMob(omfMobObj_t mob) {
  reportMobDump("\tFile Mob\n", mob);  // includes the descriptor's dump

  omfObject_t desc = nullptr;
  lastStatus = omfmMobGetMediaDescription(omfFile, mob, &desc);
  if (lastStatus != 0) {
    // No descriptor to read: treat the mob like one whose descriptor is of no
    // class the walk knows, and go on with the next mob.
    report("\tUnRecognized Source Mob Subclass\n");
    return 0;
  }

  omfErr_t status = 0;
  auto isA = [&](const char* classId) {
    const bool result = omfsIsTypeOf(omfFile, desc, classId, &status);
    lastStatus = status;
    return result;
  };
  if (!isA("MDES")) {
    report("\tUnRecognized Source Mob Subclass\n");
    return 0;
  }
  report("\t\tOMClassMDES\n");
  if (isA("MDFL")) {
    report("\t\t\tOMClassMDFL\n");
    static const char* const kOther[] = {"TIFD", "WAVD", "AIFD", "RGBA"};
    for (const char* cls : kOther) {
      if (isA(cls)) {
        report("\t\t\t\tOMClass%s\n", cls);
        return 0;
      }
    }
    if (!isA("CDCI")) {
      report("\t\t\t\tUnRecognized MDFL Subclass\n");
      return 0;
    }
    report("\t\t\t\tOMClassCDCI\n");
  } else {
    if (isA("MDFM")) report("\t\t\tOMClassMDFM\n");
    else if (isA("MDTP")) report("\t\t\tOMClassMDTP\n");
    return 0;
  }

  // Component video: is this the file mob of the selected media?
  omfUID_t mobId{0, 0, 0};
  lastStatus = omfiMobGetMobID(omfFile, mob, &mobId);
  if (lastStatus != 0) {
    setError("Error Getting Media Index");
    return lastStatus;
  }
  // Prefix -2 marks an ID some writers give every file mob; accept it as ours.
  if (!sameMobId(mobId, selectedMediaMobId) && mobId.prefix != -2) {
    badMediaIndex = true;
    setError("Bad Media Index");
    badMediaIndexStands = true;
    return kBadMediaIndex;
  }

  readDescriptorValues(omfFile, fileRev, desc, descriptor);
  // Writers that store only Stored sizes are common: without the defaults the
  // media would open as a 0x0 picture.
  fillMissingSizes(descriptor);

  // Compression name: selects the codec and its set-up.
  if (omfsLengthString(omfFile, desc, OMDIDDCompression) != 0) {
    char name[64] = {};
    lastStatus = omfsReadString(omfFile, desc, OMDIDDCompression, name, sizeof name);
    bool known = false;
    codecKind = codecKindFor(name, descriptor, &known);
    if (!known) {
      closeReport();
      setError("\nUnRecognized Codec: %s\n", name);
      return kUnrecognised;
    }
    if (codecKind == CodecKind::Jfif || codecKind == CodecKind::Jpeg || codecKind == CodecKind::Ajpg) {
      if (int32_t rc = setUpJpeg(); rc != 0) return rc;
    }
    if (codecKind == CodecKind::Ajpg) readJpegTables(omfFile, desc, fileRev, descriptor);
  }

  // The dynamic CDCI properties, by the ids this session registered.
  readCdciValues(omfFile, desc, cdciIds, descriptor);
  settlePictureGeometry(descriptor, codecKind);
  return 0;
}

int32_t OmfMediaReader::setUpJpeg() {
  // The JPEG path decodes through row buffers of the stored size: refuse sizes
  // no real media has instead of letting a frame source allocate whatever the
  // file claims.
  const uint32_t width = descriptor.StoredWidth;
  const uint32_t height = descriptor.StoredHeight;
  if (width > kMaxJpegStoredDimension || height > kMaxJpegStoredDimension) {
    closeReport();
    setError("\nStored picture size %u x %u is too large (at most %u x %u)\n", width, height,
             kMaxJpegStoredDimension, kMaxJpegStoredDimension);
    return kSetUpFailed;
  }
  return 0;
}

}  // namespace omfsrc
