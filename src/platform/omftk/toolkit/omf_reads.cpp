// Typed reads (integers, rationals, lengths, layouts, strings) and raw reads
// (OMReadProp, file offsets, data values, variable-length bytes).
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/omftk/toolkit/omf_internal.h"

namespace bento = omftk::bento;
using namespace omftk::detail;

// ---- typed reads --------------------------------------------------------------

namespace {
// Shared by the signed and unsigned 32-bit reads. It locates the value as an integer and reads
// exactly four bytes. It decodes them in the byte order of the object that holds the property and
// leaves the sign to the caller. If locate or readWhole fails, that status is returned and *out is
// not written.
omfErr_t readInt32Bits(omfHdl_t file, omfObject_t object, omfProperty_t property, uint32_t* out) {
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Integer, &at)) return e;
  uint8_t b[4];
  if (omfErr_t e = readWhole(at, b, 4)) return e;
  *out = omf32(objectLittleEndian(file, *at.object), b);
  return OM_ERR_NONE;
}

// Shared by omfsReadRational and omfsReadExactEditRate. Eight bytes are read as two 32-bit words,
// numerator first. Each word is decoded in the holding object's byte order and then taken as
// signed. The denominator is not checked, so a stored zero is returned as it is.
omfErr_t readRationalValue(omfHdl_t file, omfObject_t object, omfProperty_t property,
                           omfRational_t* value) {
  if (!value) return OM_ERR_NULL_PARAM;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Rational, &at)) return e;
  uint8_t b[8];
  if (omfErr_t e = readWhole(at, b, 8)) return e;
  bool little = objectLittleEndian(file, *at.object);
  value->numerator = int32_t(omf32(little, b));
  value->denominator = int32_t(omf32(little, b + 4));
  return OM_ERR_NONE;
}
}  // namespace

// The unsigned bits are reinterpreted as signed, so stored bits 0xFFFFFFFF come back as -1. *value
// is written only on success.
omfErr_t omfsReadInt32(omfHdl_t file, omfObject_t object, omfProperty_t property, omfInt32* value) {
  if (!value) return OM_ERR_NULL_PARAM;
  uint32_t bits = 0;
  omfErr_t e = readInt32Bits(file, object, property, &bits);
  if (e == OM_ERR_NONE) *value = static_cast<int32_t>(bits);
  return e;
}

// The caller's pointer is passed straight through, so the stored bits are returned unchanged.
omfErr_t omfsReadUInt32(omfHdl_t file, omfObject_t object, omfProperty_t property,
                        omfUInt32* value) {
  if (!value) return OM_ERR_NULL_PARAM;
  return readInt32Bits(file, object, property, value);
}

// Reads exactly two bytes with no sign conversion, so a stored 0xFFFF gives 65535.
omfErr_t omfsReadUInt16(omfHdl_t file, omfObject_t object, omfProperty_t property,
                        uint16_t* value) {
  if (!value) return OM_ERR_NULL_PARAM;
  Located at;
  // Two-byte integers pass the layout check: any integer type of that width.
  if (omfErr_t e = locate(file, object, property, Want::Layout, &at)) return e;
  uint8_t b[2];
  if (omfErr_t e = readWhole(at, b, 2)) return e;
  *value = omf16(objectLittleEndian(file, *at.object), b);
  return OM_ERR_NONE;
}

// Any stored type is accepted, but the value must be exactly one byte long. Any nonzero byte reads
// as true, so a stored 0x02 gives true.
omfErr_t omfsReadBoolean(omfHdl_t file, omfObject_t object, omfProperty_t property,
                         omfBool* value) {
  if (!value) return OM_ERR_NULL_PARAM;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Any, &at)) return e;
  // The length is checked before reading, so a wider value is refused with OM_ERR_BAD_VALUE
  // instead of yielding only its first byte.
  if (at.value->length != 1) return OM_ERR_BAD_VALUE;
  uint8_t b = 0;
  if (omfErr_t e = readWhole(at, &b, 1)) return e;
  *value = b != 0;
  return OM_ERR_NONE;
}

omfErr_t omfsReadRational(omfHdl_t file, omfObject_t object, omfProperty_t property,
                          omfRational_t* value) {
  return readRationalValue(file, object, property, value);
}

// Same path as omfsReadRational: the fraction is returned exactly as stored and is not reduced.
omfErr_t omfsReadExactEditRate(omfHdl_t file, omfObject_t object, omfProperty_t property,
                               omfRational_t* value) {
  return readRationalValue(file, object, property, value);
}

// Accepts a stored value of 8 or 4 bytes, with omfi:Length64 as the type name handed to locate.
// Eight bytes are taken as a signed 64-bit count. Four bytes are sign-extended unless the value's
// type name is omfi:UInt32 or omfi:Ulong.
omfErr_t omfsReadLength(omfHdl_t file, omfObject_t object, omfProperty_t property,
                        omfLength_t* value) {
  if (!value) return OM_ERR_NULL_PARAM;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Length, &at, "omfi:Length64")) return e;
  bool little = objectLittleEndian(file, *at.object);
  uint8_t b[8];
  if (at.value->length == 8) {
    if (omfErr_t e = readWhole(at, b, 8)) return e;
    *value = static_cast<int64_t>(omf64(little, b));
  } else if (at.value->length == 4) {
    if (omfErr_t e = readWhole(at, b, 4)) return e;
    std::string_view t = typeNameOf(file, *at.value);
    // Example: stored bits 0xFFFFFFFE give 4294967294 under omfi:UInt32 or omfi:Ulong, and -2
    // under any other type name.
    uint32_t bits = omf32(little, b);
    *value = (t == "omfi:UInt32" || t == "omfi:Ulong") ? int64_t{bits} : int64_t{int32_t(bits)};
  } else {
    // Any other stored length, zero included, is refused.
    return OM_ERR_BAD_VALUE;
  }
  return OM_ERR_NONE;
}

// The two bytes are read as a signed 16-bit word, so 0xFFFF becomes -1 and is refused along with
// codes above 3. A valid code maps onto the enum by adding one, so a stored 1 (separate fields)
// becomes enum value 2.
omfErr_t omfsReadLayoutType(omfHdl_t file, omfObject_t object, omfProperty_t property,
                            omfFrameLayout_t* value) {
  if (!value) return OM_ERR_NULL_PARAM;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Layout, &at)) return e;
  uint8_t b[2];
  if (omfErr_t e = readWhole(at, b, 2)) return e;
  int16_t stored = int16_t(omf16(objectLittleEndian(file, *at.object), b));
  // Stored 0 full frame, 1 separate fields, 2 one field, 3 mixed fields.
  if (stored < 0 || stored > 3) return OM_ERR_BAD_VALUE;
  *value = static_cast<omfFrameLayout_t>(stored + 1);
  return OM_ERR_NONE;
}

// Returns the text length without the terminator, or 0 when the property cannot be located. It
// reads in 256-byte chunks and stops at the first NUL or at a short chunk. Example: a 300-byte
// value whose NUL sits at byte 270 counts 256 from the first chunk and 14 from the second, giving
// 270. The total is clamped to INT32_MAX.
omfInt32 omfsLengthString(omfHdl_t file, omfObject_t object, omfProperty_t property) {
  Located at;
  if (locate(file, object, property, Want::String, &at) != OM_ERR_NONE) return 0;
  // The stored length counts the terminator; the text ends at the first NUL.
  char buf[256];
  uint64_t length = 0;
  for (uint64_t off = 0; off < at.value->length; off += sizeof buf) {
    size_t got = 0;
    readAt(at, off, buf, sizeof buf, &got);
    size_t n = strnlen(buf, got);
    length += n;
    if (n < got || got < sizeof buf) break;
  }
  return static_cast<omfInt32>(std::min<uint64_t>(length, INT32_MAX));
}

omfErr_t omfsReadString(omfHdl_t file, omfObject_t object, omfProperty_t property, char* buffer,
                        omfInt32 size) {
  if (!buffer) return OM_ERR_NULL_PARAM;
  // A zero or negative size is refused before anything is written, because writing buffer[0] needs
  // at least one byte.
  if (size <= 0) return OM_ERR_SMALL_BUFFER;
  // Set before the lookup, so a failed locate still leaves the caller an empty C string.
  buffer[0] = '\0';
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::String, &at)) return e;
  omfErr_t e = copyString(at, buffer, size);
  // OM_ERR_END_OF_DATA from copyString is reported as OM_ERR_NONE; every other status passes
  // through unchanged.
  return e == OM_ERR_END_OF_DATA ? OM_ERR_NONE : e;
}

// ---- raw reads ----------------------------------------------------------------

namespace {
// The value of (object, property) under `type` when the file has it so, else
// under any type: the id names the property, the type only picks among
// several stored types.
omfErr_t locateTyped(omfHdl_t file, omfObject_t object, omfProperty_t property, omfType_t type,
                     Located* at) {
  // The object handle is validated first, so a bad handle reports checkObject's status rather than
  // a lookup failure.
  const bento::Object* entry = nullptr;
  if (omfErr_t e = checkObject(file, object, &entry)) return e;
  return locate(file, object, property, Want::Any, at, typeNameForId(file, type));
}

// Only negative values are rejected; no upper bound is checked here.
omfErr_t checkRange(omfPosition_t offset, int64_t size) {
  if (offset < 0 || size < 0) return OM_ERR_BAD_INDEX;
  return OM_ERR_NONE;
}
}  // namespace

// Copies size raw bytes from offset into buffer. The bytes go to swapItem as a single item only
// when readAt returned OM_ERR_NONE, swab is kOmfSwabIfNeeded, size is 2, 4 or 8, typeSwabs accepts
// the type, and the holder's byte order differs from the host's. Any other size, such as a 16-byte
// array, comes back as stored.
omfErr_t OMReadProp(omfHdl_t file, omfObject_t object, omfProperty_t property,
                    omfPosition_t offset, omfSwabCheck_t swab, omfType_t type, omfInt32 size,
                    void* buffer) {
  if (!buffer) return OM_ERR_NULL_PARAM;
  if (omfErr_t e = checkRange(offset, size)) return e;
  Located at;
  if (omfErr_t e = locateTyped(file, object, property, type, &at)) return e;
  size_t got = 0;
  omfErr_t e = readAt(at, static_cast<uint64_t>(offset), buffer, static_cast<size_t>(size), &got);
  if (e == OM_ERR_NONE && swab == kOmfSwabIfNeeded && (size == 2 || size == 4 || size == 8) &&
      typeSwabs(type) && objectLittleEndian(file, *at.object) != kHostLittle)
    swapItem(static_cast<uint8_t*>(buffer), static_cast<size_t>(size));
  return e;
}

// Gives the file position of byte offset within the value, computed by the container's
// filePosition, with its status converted by fromBento. Only a negative offset is rejected here.
omfErr_t OMGetPropertyFileOffset(omfHdl_t file, omfObject_t object, omfProperty_t property,
                                 omfPosition_t offset, omfType_t type, omfPosition_t* position) {
  if (!position) return OM_ERR_NULL_PARAM;
  if (offset < 0) return OM_ERR_BAD_INDEX;
  Located at;
  if (omfErr_t e = locateTyped(file, object, property, type, &at)) return e;
  uint64_t pos = 0;
  if (omfErr_t e = fromBento(file->container->filePosition(*at.value, uint64_t(offset), &pos))) return e;
  *position = static_cast<omfPosition_t>(pos);
  return OM_ERR_NONE;
}

// *bytesRead is zeroed first, then set to the count readAt copied, even when readAt reports an
// error.
omfErr_t omfsReadDataValue(omfHdl_t file, omfObject_t object, omfProperty_t property,
                           omfDDefObj_t datakind, void* buffer, omfPosition_t offset,
                           omfUInt32 size, omfUInt32* bytesRead) {
  if (!buffer || !bytesRead) return OM_ERR_NULL_PARAM;
  *bytesRead = 0;
  if (offset < 0) return OM_ERR_BAD_INDEX;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::DataValue, &at, "omfi:DataValue")) return e;
  size_t got = 0;
  omfErr_t e = readAt(at, static_cast<uint64_t>(offset), buffer, size, &got);
  *bytesRead = static_cast<omfUInt32>(got);
  // Numeric datakinds come back in host order; media bytes stay as stored.
  if (datakind && ownsObject(file, datakind) && datakind->fakeDatakind < 0 &&
      objectLittleEndian(file, *at.object) != kHostLittle) {
    char kind[80] = {};
    Located dk;
    // The datakind name is read from property 32 into an 80-byte buffer. If that property cannot
    // be located, the name stays empty and no swap happens.
    if (locate(file, datakind, 32, Want::String, &dk) == OM_ERR_NONE) copyString(dk, kind, sizeof kind);
    std::string_view k(kind);
    // Int16 and UInt16 swap in 2-byte items; Int32, UInt32 and Rational swap in 4-byte items. A
    // Rational is therefore swapped word by word, numerator and denominator separately.
    size_t item = (k == "omfi:data:Int16" || k == "omfi:data:UInt16") ? 2
                  : (k == "omfi:data:Int32" || k == "omfi:data:UInt32" || k == "omfi:data:Rational") ? 4
                                                                                                     : 0;
    // Swapping starts only when offset is a multiple of the item size, so items line up, and a
    // trailing partial item is left as read. Example: with 4-byte items, offset 6 skips swapping
    // entirely, while offset 0 and got 10 swap bytes 0 to 7 and leave the last two.
    if (item && offset % static_cast<omfPosition_t>(item) == 0)
      for (size_t i = 0; i + item <= got; i += item) swapItem(static_cast<uint8_t*>(buffer) + i, item);
  }
  return e;
}

// Same shape as omfsReadDataValue, but located under omfi:VarLenBytes and never byte-swapped. A
// negative offset or size is refused after *bytesRead has been zeroed.
omfErr_t omfsReadVarLenBytes(omfHdl_t file, omfObject_t object, omfProperty_t property,
                             omfPosition_t offset, omfInt32 size, void* buffer,
                             omfInt32* bytesRead) {
  if (!buffer || !bytesRead) return OM_ERR_NULL_PARAM;
  *bytesRead = 0;
  if (omfErr_t e = checkRange(offset, size)) return e;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::DataValue, &at, "omfi:VarLenBytes")) return e;
  size_t got = 0;
  omfErr_t e = readAt(at, static_cast<uint64_t>(offset), buffer, static_cast<size_t>(size), &got);
  *bytesRead = static_cast<omfInt32>(got);
  return e;
}

// Returns the stored byte length, or 0 if the value cannot be located. The length is clamped to
// INT64_MAX to fit the signed result.
omfLength_t omfsLengthDataValue(omfHdl_t file, omfObject_t object, omfProperty_t property) {
  Located at;
  if (locate(file, object, property, Want::DataValue, &at, "omfi:DataValue") != OM_ERR_NONE) return 0;
  return static_cast<omfLength_t>(std::min<uint64_t>(at.value->length, INT64_MAX));
}

omfLength_t omfsLengthVarLenBytes(omfHdl_t file, omfObject_t object, omfProperty_t property) {
  Located at;
  if (locate(file, object, property, Want::DataValue, &at, "omfi:VarLenBytes") != OM_ERR_NONE) return 0;
  return static_cast<omfLength_t>(std::min<uint64_t>(at.value->length, INT64_MAX));
}
