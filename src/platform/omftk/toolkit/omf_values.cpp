// Finding a property's value on an object, reading and decoding it in the
// object's byte order, class tags and the class hierarchy, references.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/omftk/toolkit/omf_internal.h"

namespace omftk::detail {

// Maps each bento reader status onto a toolkit error code: a failed read surfaces as
// OM_ERR_FILE_OPEN and an Immediate status as OM_ERR_BAD_VALUE.
omfErr_t fromBento(bento::Status s) {
  switch (s) {
    case bento::Status::Ok: return OM_ERR_NONE;
    case bento::Status::NotBento: return OM_ERR_NOT_OMF;
    case bento::Status::BadToc: return OM_ERR_BAD_TOC;
    case bento::Status::TooLarge: return OM_ERR_TOO_LARGE;
    case bento::Status::EndOfData: return OM_ERR_END_OF_DATA;
    case bento::Status::ReadFailed: return OM_ERR_FILE_OPEN;
    case bento::Status::BadReference: return OM_ERR_BAD_REFERENCE;
    case bento::Status::Immediate: return OM_ERR_BAD_VALUE;
  }
  // Reached only for a status outside the listed enumerators, which is also reported as a bad
  // value.
  return OM_ERR_BAD_VALUE;
}

namespace {

// Type names that are not plain integers; everything else of the right width
// is read as an integer, since writers disagree on Int32/UInt32/Long.
bool isIntegerType(std::string_view t) {
  // A deny-list: any type name not in this set, unknown names included, counts as an integer, so
  // accepts() decides by width instead. The set is built on first use and its views point at
  // string literals, so they stay valid.
  static const std::unordered_set<std::string_view> notIntegers = {
      "omfi:String",        "omfi:UniqueName",    "omfi:ClassID",        "omfi:ObjectTag",
      "omfi:ObjRef",        "omfi:ObjRefArray",   "omfi:MobIndex",       "omfi:DataValue",
      "omfi:VarLenBytes",   "omfi:VersionType",   "omfi:CompCodeArray",  "omfi:CompSizeArray",
      "omfi:UID",           "omfi:Rational",      "omfi:ExactEditRate",  "omfi:TimeStamp",
      "omfi:ProductVersion", "omfi:Int32Array",   "omfi:Position32Array", "omfi:Position64Array",
      "omfi:NoType"};
  return !notIntegers.count(t);
}

// Whether one stored value of type t and `length` bytes can serve the requested kind. Integer
// needs exactly 4 bytes and Layout exactly 2, both of a type not on the deny-list; Any and
// DataValue take every value.
bool accepts(Want want, std::string_view t, uint64_t length) {
  switch (want) {
    case Want::Any: return true;
    case Want::Integer: return length == 4 && isIntegerType(t);
    case Want::Rational: return t == "omfi:Rational" || t == "omfi:ExactEditRate";
    case Want::Length:
      return t == "omfi:Length64" || t == "omfi:Length32" || t == "omfi:Long" ||
             t == "omfi:Int32" || t == "omfi:Int64" || t == "omfi:UInt32" || t == "omfi:Ulong" ||
             t == "omfi:Position32" || t == "omfi:Position64";
    case Want::Layout: return length == 2 && isIntegerType(t);
    case Want::String: return t == "omfi:String" || t == "omfi:UniqueName";
    case Want::ClassTag: return t == "omfi:ClassID" || t == "omfi:ObjectTag";
    case Want::Uid: return t == "omfi:UID";
    case Want::DataValue: return true;
  }
  return false;
}

}  // namespace

// Checks the object, maps the property to its name and the name to the container's property id,
// then scans the object's values for that id. The first acceptable value is kept unless `prefer`
// is set, in which case a value of exactly that type replaces it and ends the scan. For example,
// values Int32 then Rational with Want::Any and prefer "omfi:Rational" first keep Int32, then
// replace it with Rational and stop.
omfErr_t locate(omfHdl_t file, omfObject_t object, omfProperty_t property, Want want,
                Located* out, std::string_view prefer) {
  const bento::Object* entry = nullptr;
  if (omfErr_t e = checkObject(file, object, &entry)) return e;
  std::string scratch;
  const std::string* name = propertyName(file, property, &scratch);
  if (!name) return OM_ERR_BAD_PROP_ID;
  auto it = file->bentoPropertyByName.find(*name);
  // A name the container never registered can be on no object in the file.
  if (it == file->bentoPropertyByName.end()) return OM_ERR_PROP_NOT_PRESENT;
  const uint32_t bentoId = it->second;
  const bento::Value* found = nullptr;
  bool any = false;
  for (const bento::Value& v : file->container->values(*entry)) {
    if (v.property != bentoId) continue;
    any = true;
    std::string_view t = typeNameOf(file, v);
    if (!accepts(want, t, v.length)) continue;
    if (!found || (!prefer.empty() && t == prefer)) found = &v;
    if (prefer.empty() || t == prefer) break;
  }
  // A property present only in unacceptable types gives BAD_TYPE; one with no value on this object
  // gives PROP_NOT_PRESENT.
  if (!found) return any ? OM_ERR_BAD_TYPE : OM_ERR_PROP_NOT_PRESENT;
  *out = {file, entry, found};
  return OM_ERR_NONE;
}

// `got` may be null: a local absorbs the byte count, so callers that only need the status can pass
// nullptr.
omfErr_t readAt(const Located& at, uint64_t offset, void* buffer, size_t size, size_t* got) {
  size_t scratch = 0;
  if (!got) got = &scratch;
  return fromBento(at.file->container->read(*at.value, offset, buffer, size, got));
}

// Reads exactly `size` bytes at the start of a value that must be that long.
omfErr_t readWhole(const Located& at, void* buffer, size_t size) {
  // A length mismatch is refused before reading, so a value shorter or longer than expected never
  // yields partial data.
  if (at.value->length != size) return OM_ERR_BAD_VALUE;
  return readAt(at, 0, buffer, size, nullptr);
}

// Null when the name is not in the property table or the object has no value for its id.
const bento::Value* valueByName(omfFileRec* f, const bento::Object& o, std::string_view name) {
  auto it = f->bentoPropertyByName.find(std::string(name));
  if (it == f->bentoPropertyByName.end()) return nullptr;
  return f->container->findValue(o, it->second);
}

bool readSmall(omfFileRec* f, const bento::Value* v, uint8_t* out, size_t n) {
  size_t got = 0;
  // True only for a present value exactly n bytes long whose read reports Ok; the byte count in
  // got is not checked.
  return v && v->length == n && f->container->read(*v, 0, out, n, &got) == bento::Status::Ok;
}

// Reads a two-byte marker, where "II" means little-endian and "MM" big-endian. Any other content
// or length returns false and leaves *little untouched, and objectLittleEndian relies on this to
// keep its default.
bool byteOrderValue(omfFileRec* f, const bento::Value* v, bool* little) {
  uint8_t b[2];
  if (!readSmall(f, v, b, 2)) return false;
  if (b[0] == 'I' && b[1] == 'I') *little = true;
  else if (b[0] == 'M' && b[1] == 'M') *little = false;
  else return false;
  return true;
}

// Class of an object, by the revision's class-tag property or the other one.
bool classTag(omfFileRec* f, const bento::Object& o, uint32_t* tag) {
  // Revision 2 tries OOBJ:ObjClass first and revision 1 tries ObjID first, each falling back to
  // the other name. The four bytes are packed as read, with no byte-order conversion.
  const char* first = f->revision2 ? "OMFI:OOBJ:ObjClass" : "OMFI:ObjID";
  const char* second = f->revision2 ? "OMFI:ObjID" : "OMFI:OOBJ:ObjClass";
  uint8_t b[4];
  // The second read runs only when the first fails, so b holds whichever one succeeded.
  if (readSmall(f, valueByName(f, o, first), b, 4) || readSmall(f, valueByName(f, o, second), b, 4)) {
    *tag = pack4(reinterpret_cast<const char*>(b));
    return true;
  }
  return false;
}

// Does class `cls` equal `target` or derive from it?  Bounded, so a class
// dictionary whose parents loop ends with OM_ERR_CYCLE.
omfErr_t classIsA(omfFileRec* f, uint32_t cls, uint32_t target, bool* result) {
  // Follows parent links for at most 64 steps. A parent of 0, or a class missing from
  // classParents, ends the chain with false. For example, with parents A→B→C, classIsA(A, C)
  // matches on the third iteration.
  for (int depth = 0; depth < 64; ++depth) {
    if (cls == target) {
      *result = true;
      return OM_ERR_NONE;
    }
    auto it = f->classParents.find(cls);
    if (it == f->classParents.end() || it->second == 0) {
      *result = false;
      return OM_ERR_NONE;
    }
    cls = it->second;
  }
  *result = false;
  // Reached only after 64 steps without meeting the target or a root, which is treated as a loop
  // in the parent table.
  return OM_ERR_CYCLE;
}

// `target` is a four-character tag. An object with neither class-tag property gives
// PROP_NOT_PRESENT with *result false.
omfErr_t objectIsA(omfFileRec* f, const bento::Object& o, const char* target, bool* result) {
  uint32_t tag;
  if (!classTag(f, o, &tag)) {
    *result = false;
    return OM_ERR_PROP_NOT_PRESENT;
  }
  return classIsA(f, tag, pack4(target), result);
}

// Resolves reference `index` (1-based) of an array whose elements are
// `elementSize` bytes and start `skip` bytes into the element.
omfErr_t nthReference(const Located& at, int32_t index, size_t elementSize, size_t skip,
                      omfObject_t* element, uint8_t* elementBytes) {
  uint64_t length = at.value->length;
  // The first two bytes come before the elements. For example, length 34 with elementSize 8 gives
  // (34-2)/8 = 4 elements, and a length below 2 gives 0, so every index fails.
  uint64_t count = length < 2 ? 0 : (length - 2) / elementSize;
  if (index < 1 || static_cast<uint64_t>(index) > count) return OM_ERR_BAD_INDEX;
  // buf holds 32 bytes, so elementSize must not exceed 32; elementBytes, when given, receives the
  // raw element.
  uint8_t buf[32];
  if (omfErr_t e = readAt(at, 2 + uint64_t(index - 1) * elementSize, buf, elementSize, nullptr))
    return e;
  if (elementBytes) std::memcpy(elementBytes, buf, elementSize);
  // The key is read with the container's u32 at offset `skip` inside the element, resolved through
  // the value to an object id and then mapped to a handle.
  uint32_t key = at.file->container->u32(buf + skip);
  uint32_t id = 0;
  if (omfErr_t e = fromBento(at.file->container->resolveReference(*at.value, key, &id))) return e;
  *element = handleFor(at.file, id);
  return *element ? OM_ERR_NONE : OM_ERR_BAD_REFERENCE;
}

// Object references take 4 bytes in revision 2 files and 8 in revision 1 files.
size_t refSize(omfFileRec* f) { return f->revision2 ? 4 : 8; }

// Reads the first four bytes of the value as a reference key, whatever its declared type, and
// resolves it as nthReference does. Values shorter than 4 bytes are refused, and for longer ones
// only the prefix is read.
omfErr_t readObjRef(omfHdl_t file, omfObject_t object, omfProperty_t property, omfObject_t* out) {
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Any, &at)) return e;
  if (at.value->length < 4) return OM_ERR_BAD_VALUE;
  uint8_t buf[4];
  if (omfErr_t e = readAt(at, 0, buf, 4, nullptr)) return e;
  uint32_t id = 0;
  if (omfErr_t e = fromBento(file->container->resolveReference(*at.value, file->container->u32(buf), &id)))
    return e;
  *out = handleFor(file, id);
  return *out ? OM_ERR_NONE : OM_ERR_BAD_REFERENCE;
}

// Reads a 2- or 4-byte integer in the object's byte order.
omfErr_t readSmallInt(omfHdl_t file, omfObject_t object, omfProperty_t property, int64_t* value) {
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Any, &at)) return e;
  uint8_t b[4];
  // Byte order can differ per object in revision 1, so it is taken from the located object.
  bool little = omftk::detail::objectLittleEndian(file, *at.object);
  // Both widths are sign-extended: for example, big-endian bytes FF FE give 0xFFFE, which becomes
  // -2.
  if (at.value->length == 2) {
    if (omfErr_t e = readWhole(at, b, 2)) return e;
    *value = int16_t(omf16(little, b));
  } else if (at.value->length == 4) {
    if (omfErr_t e = readWhole(at, b, 4)) return e;
    *value = int32_t(omf32(little, b));
  } else {
    return OM_ERR_BAD_VALUE;
  }
  return OM_ERR_NONE;
}

// Copies at most size-1 bytes, then terminates after the bytes read and again at the first
// embedded NUL, so the buffer is a C string even if the read fails (got starts at 0). For example,
// size 8 with a 20-byte value copies 7 bytes.
omfErr_t copyString(const Located& at, char* buffer, int32_t size) {
  if (size <= 0) return OM_ERR_SMALL_BUFFER;
  size_t want = static_cast<size_t>(std::min<uint64_t>(at.value->length, uint64_t(size - 1)));
  size_t got = 0;
  omfErr_t e = readAt(at, 0, buffer, want, &got);
  buffer[got] = '\0';
  buffer[strnlen(buffer, got)] = '\0';
  return e;
}

// Truncates to size-1 characters plus a terminator, so size must be at least 1.
void copyName(const std::string& s, int32_t size, char* out) {
  size_t n = std::min(s.size(), static_cast<size_t>(size - 1));
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

// Fills exactly four chars and adds no terminator.
bool classTagOf(omfFileRec* file, const bento::Object& object, char tag[4]) {
  uint32_t t;
  if (!classTag(file, object, &t)) return false;
  unpack4(t, tag);
  return true;
}

// Revision 1 lets any object carry its own ByteOrder; revision 2 only the head's counts.
bool objectLittleEndian(omfFileRec* f, const bento::Object& o) {
  // Starts from the file-wide order. In revision 1 a readable OMFI:ByteOrder on the object
  // overrides it; otherwise the default stands.
  bool little = f->omfLittleEndian;
  if (!f->revision2) byteOrderValue(f, valueByName(f, o, "OMFI:ByteOrder"), &little);
  return little;
}

}  // namespace omftk::detail
