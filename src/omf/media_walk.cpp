// The header walk (which media the clip serves) and the mob walk (the file
// mob's descriptor, the codec and its set-up).  Every step also feeds the info
// report; without a report only the selection and readFileMob have effects.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// libmpeg2's header has no C++ linkage guard of its own.
extern "C" {
#include <mpeg2dec/mpeg2.h>
}

#include "omf/jpeg_decompressor.h"
#include "omf/omf_media_reader.h"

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

constexpr uint32_t kFirstFrameOffsetUnknown = 0xFFFFFFFF;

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
    return kBadMediaIndex;
  }

  readDescriptorValues(desc);

  // Compression name: selects the codec and its set-up.
  if (omfsLengthString(omfFile, desc, OMDIDDCompression) != 0) {
    char name[64] = {};
    lastStatus = omfsReadString(omfFile, desc, OMDIDDCompression, name, sizeof name);
    MediaDescriptor& d = descriptor;
    if (std::strcmp(name, "JFIF") == 0) {
      codecKind = CodecJfif;
      if (int32_t rc = setUpJpeg(); rc != 0) return rc;
    } else if (std::strcmp(name, "DV/C") == 0) {
      if (d.DisplayHeight == 0) {
        d.DisplayWidth = d.StoredWidth;
        d.SampledWidth = d.StoredWidth;
        d.DisplayHeight = d.StoredHeight;
        d.SampledHeight = d.StoredHeight;
      }
      codecKind = (d.StoredHeight == 240 || d.StoredHeight == 480) ? CodecDvNtsc : CodecDvPal;
    } else if (std::strcmp(name, "AUNC") == 0) {
      codecKind = CodecUncompressed;
    } else if (std::strcmp(name, "MPG2") == 0) {
      codecKind = CodecMpeg2;
      if (int32_t rc = setUpMpeg2(); rc != 0) return rc;
    } else {
      closeReport();
      setError("\nUnRecognized Codec: %s\n", name);
      return kUnrecognised;
    }
  }

  // The dynamic CDCI properties, by the ids this session registered.
  omfInt32 i32 = 0;
  omfUInt32 u32 = 0;
  MediaDescriptor& d = descriptor;
  lastStatus = omfsReadInt32(omfFile, desc, cdciPropertyIds[0], &i32);
  d.componentWidth = lastStatus == 0 ? i32 : 0;
  lastStatus = omfsReadUInt32(omfFile, desc, cdciPropertyIds[1], &u32);
  d.horizontalSubsampling = lastStatus == 0 ? u32 : 0;
  lastStatus = omfsReadUInt32(omfFile, desc, cdciPropertyIds[3], &u32);
  d.blackReferenceLevel = lastStatus == 0 ? u32 : 0;
  lastStatus = omfsReadUInt32(omfFile, desc, cdciPropertyIds[4], &u32);
  d.whiteReferenceLevel = lastStatus == 0 ? u32 : 255;
  lastStatus = omfsReadUInt32(omfFile, desc, cdciPropertyIds[5], &u32);
  d.colorRange = lastStatus == 0 ? u32 : 255;
  int16_t padding = 0;
  lastStatus = OMReadProp(omfFile, desc, cdciPropertyIds[6], 0, kOmfNeverSwab, OMInt16,
                          sizeof padding, &padding);
  d.paddingBits = lastStatus == 0 ? padding : 0;
  return 0;
}

// FirstFrameOffset and the fixed descriptor properties (the steps between the
// mob ID check and the compression name).
void OmfMediaReader::readDescriptorValues(omfObject_t desc) {
  MediaDescriptor& d = descriptor;

  omfIterHdl_t iter = nullptr;
  lastStatus = omfiIteratorAlloc(omfFile, &iter);
  if (lastStatus == 0) {
    omfProperty_t property = 0;
    omfType_t type = 0;
    while ((lastStatus = omfiGetNextProperty(iter, desc, &property, &type)) == 0) {
      char name[64] = {};
      lastStatus = omfiGetPropertyName(omfFile, property, sizeof name, name);
      if (std::strcmp(name, "OMFI:DIDD:FirstFrameOffset") == 0) {
        omfPosition_t position = 0;
        lastStatus = OMGetPropertyFileOffset(omfFile, desc, property, 0, type, &position);
        d.FirstFrameOffset =
            lastStatus == 0 ? static_cast<uint32_t>(position) : kFirstFrameOffsetUnknown;
        break;
      }
    }
    omfiIteratorDispose(omfFile, iter);
  }

  // Sizes are stored as UInt32 by some writers and Int32 by others.
  auto readSize = [&](omfProperty_t property, uint32_t& field) {
    omfUInt32 u = 0;
    lastStatus = omfsReadUInt32(omfFile, desc, property, &u);
    if (lastStatus == 0) {
      field = u;
      return;
    }
    omfInt32 s = 0;
    lastStatus = omfsReadInt32(omfFile, desc, property, &s);
    field = lastStatus == 0 ? static_cast<uint32_t>(s) : 0;
  };
  auto readInt = [&](omfProperty_t property, int32_t& field) {
    omfInt32 s = 0;
    lastStatus = omfsReadInt32(omfFile, desc, property, &s);
    field = lastStatus == 0 ? s : 0;
  };

  readSize(OMDIDDStoredHeight, d.StoredHeight);
  readSize(OMDIDDStoredWidth, d.StoredWidth);
  readSize(OMDIDDSampledHeight, d.SampledHeight);
  readSize(OMDIDDSampledWidth, d.SampledWidth);
  readInt(OMDIDDSampledXOffset, d.SampledXOffset);
  readInt(OMDIDDSampledYOffset, d.SampledYOffset);
  readSize(OMDIDDDisplayHeight, d.DisplayHeight);
  readSize(OMDIDDDisplayWidth, d.DisplayWidth);
  readInt(OMDIDDDisplayXOffset, d.DisplayXOffset);
  readInt(OMDIDDDisplayYOffset, d.DisplayYOffset);

  omfFrameLayout_t layout = kOmfNoLayout;
  lastStatus = omfsReadLayoutType(omfFile, desc, OMDIDDFrameLayout, &layout);
  d.frameLayout = lastStatus == 0 ? layout : 0;

  readInt(OMDIDDAlphaTransparency, d.alphaTransparency);

  omfRational_t ratio{0, 1};
  lastStatus = omfsReadRational(omfFile, desc, OMDIDDImageAspectRatio, &ratio);
  d.aspectRatio = lastStatus == 0 ? ratio : omfRational_t{0, 1};

  omfLength_t length = 0;
  lastStatus = omfsReadLength(omfFile, desc, OMMDFLLength, &length);
  d.frameCount = lastStatus == 0 ? length : 1;

  // Revision 1 stores the rate as an exact edit rate, revision 2 as a rational.
  omfRational_t rate{0, 0};
  lastStatus = fileRev == 2 ? omfsReadRational(omfFile, desc, OMMDFLSampleRate, &rate)
                            : omfsReadExactEditRate(omfFile, desc, OMMDFLSampleRate, &rate);
  d.sampleRate = lastStatus == 0 ? rate : omfRational_t{29970, 1000};

  readInt(OMDIDDFieldAlignment, d.alignmentFactor);

  // VideoLineMap holds raw Int32 values with no element count in front, so its
  // first two entries are read at value offsets 0 and 4.
  int32_t line = 0;
  lastStatus = OMReadProp(omfFile, desc, OMDIDDVideoLineMap, 0, kOmfNeverSwab, OMInt32Array,
                          sizeof line, &line);
  d.videoLineMap0 = lastStatus == 0 ? line : 9998;
  lastStatus = OMReadProp(omfFile, desc, OMDIDDVideoLineMap, 4, kOmfNeverSwab, OMInt32Array,
                          sizeof line, &line);
  d.videoLineMap1 = lastStatus == 0 ? line : 9999;
}

int32_t OmfMediaReader::setUpJpeg() {
  // Every failure leaves no half-made JPEG state behind: the frame fetch finds
  // no decompressor and no rows, and the message says why.
  auto fail = [&]() {
    jpeg.reset();
    std::vector<std::vector<uint8_t>>().swap(rowBuffers);
    closeReport();
    return kSetUpFailed;
  };

  std::string libjpegMessage;
  jpeg = std::make_unique<JpegDecompressor>();
  if (!jpeg->create(libjpegMessage)) {
    setError("\nUnable to create jpeg decompression object\n");
    return fail();
  }

  // The row buffers' size comes from the descriptor: refuse sizes no real
  // media has instead of allocating whatever the file claims.
  const uint32_t width = descriptor.StoredWidth;
  const uint32_t height = descriptor.StoredHeight;
  if (width > kMaxRowBufferDimension || height > kMaxRowBufferDimension) {
    setError("\nStored picture size %u x %u is too large (at most %u x %u)\n", width, height,
             kMaxRowBufferDimension, kMaxRowBufferDimension);
    return fail();
  }
  try {
    std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(size_t{3} * width));
    rowBuffers.swap(rows);
  } catch (const std::bad_alloc&) {
    setError("\nUnable to allocate the jpeg row buffers\n");
    return fail();
  }
  return 0;
}

int32_t OmfMediaReader::setUpMpeg2() {
  // The decoder reads the file itself; open the direct stream now.
  rawFile.reset(std::fopen(omfPath, "rb"));
  if (rawFile) std::fseek(rawFile.get(), 0, SEEK_END);

  // Only proves a decoder can be made; the one used for frames is created when
  // frames are decoded.
  mpeg2dec_t* probe = mpeg2_init();
  if (probe == nullptr) {
    closeReport();
    setError("\nCould not allocate an mpeg2 decoder object.\n");
    return kSetUpFailed;
  }
  mpeg2_close(probe);
  return 0;
}

}  // namespace omfsrc
