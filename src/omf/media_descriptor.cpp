// Descriptor reads shared by the mob walk (the media OMFInput serves by
// default) and the catalogue (every media of the file).
#include "omf/media_descriptor.h"

#include <cstring>

namespace omfsrc {

namespace {

// FirstFrameOffset when the property's position cannot be learned.
constexpr uint32_t kFirstFrameOffsetUnknown = 0xFFFFFFFF;

}  // namespace

// Each of the seven CDCI names is registered with the session under the "CDCI" class. The slot
// order of kCdci must match CdciPropertyIds, because readCdciValues reads the ids by slot number.
CdciPropertyIds registerCdciProperties(omfSessionHdl_t session) {
  struct Dynamic {
    const char* name;
    omfType_t type;
  };
  // ColorSiting is registered so the name resolves, but never read.
  static constexpr Dynamic kCdci[CdciPropertyIds::kCount] = {
      {"ComponentWidth", OMVersionType},     // 25
      {"HorizontalSubsampling", OMBoolean},  // 2
      {"ColorSiting", OMBoolean},            // 2
      {"BlackReferenceLevel", OMInt32},      // 9
      {"WhiteReferenceLevel", OMInt32},      // 9
      {"ColorRange", OMInt32},               // 9
      {"PaddingBits", OMInt32},              // 9
  };
  CdciPropertyIds ids;
  for (int i = 0; i < CdciPropertyIds::kCount; ++i) {
    omfProperty_t id = 0;
    // Only a zero status stores the id. A failed registration leaves its slot at 0, and
    // readCdciValues then falls back to that property's default.
    if (omfsRegisterDynamicProp(session, 2, kCdci[i].name, "CDCI", kCdci[i].type, 0, &id) == 0)
      ids.id[i] = id;
  }
  return ids;
}

// Walks the object's properties with a toolkit iterator and compares each stored name with `name`,
// returning the first match. The loop also ends when the iterator errs or yields property 0. If
// the iterator cannot be allocated, the result is 0.
omfProperty_t findPropertyByName(omfHdl_t file, omfObject_t object, const char* name,
                                 omfType_t* typeOut) {
  omfIterHdl_t iter = nullptr;
  if (omfiIteratorAlloc(file, &iter) != 0) return 0;
  omfProperty_t found = 0;
  omfProperty_t property = 0;
  omfType_t type = 0;
  while (omfiGetNextProperty(iter, object, &property, &type) == 0 && property != 0) {
    char stored[64] = {};
    if (omfiGetPropertyName(file, property, sizeof stored, stored) == 0 &&
        std::strcmp(stored, name) == 0) {
      found = property;
      if (typeOut != nullptr) *typeOut = type;
      break;
    }
  }
  // Reached after a match's break as well as after the end of the walk, so each allocated iterator
  // is disposed.
  omfiIteratorDispose(file, iter);
  return found;
}

void readDescriptorValues(omfHdl_t file, int32_t fileRev, omfObject_t desc, MediaDescriptor& d) {
  omfType_t type = 0;
  // FirstFrameOffset is set to the file position of the property's value, not to the value itself.
  // If that position cannot be learned, it gets the 0xFFFFFFFF marker. An absent property leaves
  // the field as it was.
  if (const omfProperty_t property = findPropertyByName(file, desc, "OMFI:DIDD:FirstFrameOffset", &type)) {
    omfPosition_t position = 0;
    const omfErr_t status = OMGetPropertyFileOffset(file, desc, property, 0, type, &position);
    d.FirstFrameOffset = status == 0 ? static_cast<uint32_t>(position) : kFirstFrameOffsetUnknown;
  }

  // Sizes are stored as UInt32 by some writers and Int32 by others.
  auto readSize = [&](omfProperty_t property, uint32_t& field) {
    omfUInt32 u = 0;
    if (omfsReadUInt32(file, desc, property, &u) == 0) {
      field = u;
      return;
    }
    omfInt32 s = 0;
    field = omfsReadInt32(file, desc, property, &s) == 0 ? static_cast<uint32_t>(s) : 0;
  };
  auto readInt = [&](omfProperty_t property, int32_t& field) {
    omfInt32 s = 0;
    field = omfsReadInt32(file, desc, property, &s) == 0 ? s : 0;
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
  // An absent layout stores 0, which frameLayoutName reports as "".
  d.frameLayout = omfsReadLayoutType(file, desc, OMDIDDFrameLayout, &layout) == 0 ? layout : 0;

  readInt(OMDIDDAlphaTransparency, d.alphaTransparency);

  omfRational_t ratio{0, 1};
  // An absent ratio gives {0, 1} here, not the struct's initial {0, 0}.
  d.aspectRatio = omfsReadRational(file, desc, OMDIDDImageAspectRatio, &ratio) == 0
                      ? ratio
                      : omfRational_t{0, 1};

  omfLength_t length = 0;
  // frameCountStored records whether Length was present, which lets callers tell a stored count of
  // 1 from the default of 1.
  d.frameCountStored = omfsReadLength(file, desc, OMMDFLLength, &length) == 0;
  d.frameCount = d.frameCountStored ? length : 1;

  // Revision 1 stores the rate as an exact edit rate, revision 2 as a rational.
  omfRational_t rate{0, 0};
  // A fileRev other than 2 (revision 1 or IMA) uses the exact edit rate read. A missing rate
  // becomes 29970/1000, that is 29.97.
  const omfErr_t rateStatus = fileRev == 2
                                  ? omfsReadRational(file, desc, OMMDFLSampleRate, &rate)
                                  : omfsReadExactEditRate(file, desc, OMMDFLSampleRate, &rate);
  d.sampleRate = rateStatus == 0 ? rate : omfRational_t{29970, 1000};

  readInt(OMDIDDFieldAlignment, d.alignmentFactor);

  // VideoLineMap holds raw Int32 values with no element count in front, so its
  // first two entries are read at value offsets 0 and 4.
  int32_t line = 0;
  // The offsets 0 and 4 are byte offsets into the value, one Int32 each. The two defaults differ
  // (9998 and 9999), so each entry shows on its own whether its read failed.
  d.videoLineMap0 = OMReadProp(file, desc, OMDIDDVideoLineMap, 0, kOmfNeverSwab, OMInt32Array,
                               sizeof line, &line) == 0
                        ? line
                        : 9998;
  d.videoLineMap1 = OMReadProp(file, desc, OMDIDDVideoLineMap, 4, kOmfNeverSwab, OMInt32Array,
                               sizeof line, &line) == 0
                        ? line
                        : 9999;
}

// Reads slots 0, 1 and 3 to 6 and skips slot 2 (ColorSiting). ComponentWidth is read as Int32 and
// the levels as UInt32. PaddingBits is read as a raw Int16 at offset 0 with no swab.
void readCdciValues(omfHdl_t file, omfObject_t desc, const CdciPropertyIds& ids,
                    MediaDescriptor& d) {
  omfInt32 i32 = 0;
  omfUInt32 u32 = 0;
  d.componentWidth = omfsReadInt32(file, desc, ids.id[0], &i32) == 0 ? i32 : 0;
  d.horizontalSubsampling = omfsReadUInt32(file, desc, ids.id[1], &u32) == 0 ? u32 : 0;
  d.blackReferenceLevel = omfsReadUInt32(file, desc, ids.id[3], &u32) == 0 ? u32 : 0;
  d.whiteReferenceLevel = omfsReadUInt32(file, desc, ids.id[4], &u32) == 0 ? u32 : 255;
  d.colorRange = omfsReadUInt32(file, desc, ids.id[5], &u32) == 0 ? u32 : 255;
  int16_t padding = 0;
  d.paddingBits = OMReadProp(file, desc, ids.id[6], 0, kOmfNeverSwab, OMInt16, sizeof padding,
                             &padding) == 0
                      ? padding
                      : 0;
}

// The tables are cleared first, so any early return leaves them empty. The stored type decides
// both how the length is taken and how the bytes are read.
void readJpegTables(omfHdl_t file, omfObject_t desc, int32_t fileRev, MediaDescriptor& d) {
  d.jpegTables.clear();
  omfType_t type = 0;
  omfProperty_t property = findPropertyByName(
      file, desc, fileRev == 2 ? "OMFI:JPED:QntznTbl" : "OMFI:JPED:QuantizationTables", &type);
  if (property == 0) return;
  const bool varLen = type == OMVarLenBytes;
  const omfLength_t length = varLen ? omfsLengthVarLenBytes(file, desc, property)
                                    : omfsLengthDataValue(file, desc, property);
  // A length of 0 or less, or one above 4096 bytes, is rejected before anything is allocated.
  if (length <= 0 || length > static_cast<omfLength_t>(kMaxJpegTablesBytes)) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  omfErr_t status = 0;
  size_t got = 0;
  if (varLen) {
    omfInt32 n = 0;
    status = omfsReadVarLenBytes(file, desc, property, 0, static_cast<omfInt32>(bytes.size()),
                                 bytes.data(), &n);
    // A negative count becomes 0. That cannot equal the buffer size, so the check below rejects
    // it.
    got = n > 0 ? static_cast<size_t>(n) : 0;
  } else {
    omfUInt32 n = 0;
    status = omfsReadDataValue(file, desc, property, nullptr, bytes.data(), 0,
                               static_cast<omfUInt32>(bytes.size()), &n);
    got = n;
  }
  // Only a complete read is kept. A short read leaves jpegTables empty.
  if (status != 0 || got != bytes.size()) return;
  d.jpegTables = std::move(bytes);
}

// The Sampled sizes are filled before the Display sizes, so a descriptor with only Stored sizes of
// 720x486 gets Sampled 720x486 and then Display 720x486.
void fillMissingSizes(MediaDescriptor& d) {
  // Each axis on its own: a writer that stored only a display height keeps it.
  if (d.SampledWidth == 0) {
    d.SampledWidth = d.StoredWidth;
    d.SampledXOffset = 0;
  }
  if (d.SampledHeight == 0) {
    d.SampledHeight = d.StoredHeight;
    d.SampledYOffset = 0;
  }
  if (d.DisplayWidth == 0) {
    d.DisplayWidth = d.SampledWidth;
    d.DisplayXOffset = 0;
  }
  if (d.DisplayHeight == 0) {
    d.DisplayHeight = d.SampledHeight;
    d.DisplayYOffset = 0;
  }
}

// `known` is dereferenced without a check, so it must not be null. The row is looked up by both
// the compression name and StoredHeight.
CodecKind codecKindFor(const char* name, const MediaDescriptor& d, bool* known) {
  const CodecFacts* row = codecForCompression(name, d.StoredHeight);
  *known = row != nullptr;
  return row != nullptr ? row->kind : CodecKind::Unknown;
}

}  // namespace omfsrc
