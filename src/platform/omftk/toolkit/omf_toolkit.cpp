// The toolkit calls over a Bento container.  See omf_toolkit.h for the
// contract; this file maps numeric property/type ids to the names a file
// stores, decodes OMF values in the right byte order and walks mobs.
#include "platform/omftk/toolkit/omf_toolkit.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/omftk/bento/container.h"
#include "platform/omftk/toolkit/omf_file.h"
#include "platform/omftk/toolkit/omf_tables.h"

using omftk::bento::Container;
namespace bento = omftk::bento;

namespace {

// Live handles, so that a stale or foreign handle gives a status rather than
// a crash.  The system is single-threaded; the lock keeps tests honest.
std::mutex gRegistryLock;
// Each set holds the raw pointers handed out by the matching begin, open or alloc call. The live*
// checks test only membership, and every record is erased from its set before it is deleted, so a
// freed handle passed back later fails the check instead of being dereferenced.
std::unordered_set<omfSessionRec*> gSessions;
std::unordered_set<omfFileRec*> gFiles;
std::unordered_set<omfIteratorRec*> gIterators;

// Null counts as not live. The lookup only compares pointer values and never reads through the
// handle.
bool liveSession(omfSessionHdl_t s) {
  std::lock_guard lock(gRegistryLock);
  return s && gSessions.count(s);
}
bool liveFile(omfHdl_t f) {
  std::lock_guard lock(gRegistryLock);
  return f && gFiles.count(f);
}
bool liveIterator(omfIterHdl_t i) {
  std::lock_guard lock(gRegistryLock);
  return i && gIterators.count(i);
}

// Compared with an object's stored byte order to decide whether OMReadProp and omfsReadDataValue
// must reverse the bytes of each item.
constexpr bool kHostLittle = std::endian::native == std::endian::little;

// Maps container status codes to toolkit codes. ReadFailed becomes OM_ERR_FILE_OPEN, and Immediate
// or any value outside the switch becomes OM_ERR_BAD_VALUE.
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
  return OM_ERR_BAD_VALUE;
}

// Packs four characters most significant first, so a tag such as "HEAD" becomes one comparable
// integer whatever the host order. Four bytes must be readable, and no terminator is needed.
uint32_t pack4(const char* c) {
  return uint32_t{uint8_t(c[0])} << 24 | uint32_t{uint8_t(c[1])} << 16 |
         uint32_t{uint8_t(c[2])} << 8 | uint32_t{uint8_t(c[3])};
}
// Inverse of pack4. It writes exactly four characters and no terminator.
void unpack4(uint32_t v, char* c) {
  c[0] = char(v >> 24);
  c[1] = char(v >> 16);
  c[2] = char(v >> 8);
  c[3] = char(v);
}

// ---- names <-> ids ------------------------------------------------------------

struct NameTables {
  // Maps each stored name to its API id, with one map per revision column. The keys are views of
  // the static table strings, so they stay valid for the whole program.
  std::unordered_map<std::string_view, omfProperty_t> rev1Props, rev2Props;
  std::unordered_map<std::string_view, omfType_t> rev1Types, rev2Types;
};

// Built once, on the first call. emplace keeps the first id when two table rows share a name in
// the same column.
const NameTables& nameTables() {
  static const NameTables tables = [] {
    NameTables t;
    for (const auto& p : omftk::kPropertyTable) {
      if (p.rev1Name) t.rev1Props.emplace(p.rev1Name, p.id);
      if (p.rev2Name) t.rev2Props.emplace(p.rev2Name, p.id);
    }
    for (const auto& ty : omftk::kTypeTable) {
      if (ty.rev1Name) t.rev1Types.emplace(ty.rev1Name, ty.id);
      if (ty.rev2Name) t.rev2Types.emplace(ty.rev2Name, ty.id);
    }
    return t;
  }();
  return tables;
}

// The stored name of API property `id` in a file of this revision family: its
// own column first, then the other one (a file may carry a name of the other
// revision; the id the iterator hands out must name it back).
const char* staticPropertyName(omfProperty_t id, bool revision2) {
  // Ids outside the static range give null, so propertyName goes on to the session's dynamic
  // names. The last-marker id 246 falls into neither range.
  if (id < 0 || id >= omftk::kStaticPropertyCount) return nullptr;
  const auto& p = omftk::kPropertyTable[static_cast<size_t>(id)];
  const char* own = revision2 ? p.rev2Name : p.rev1Name;
  const char* other = revision2 ? p.rev1Name : p.rev2Name;
  return own ? own : other;
}

// A static name is copied into `scratch` so that both cases can hand back a std::string pointer. A
// dynamic name points into the session's vector, and that pointer can move if dynamicProperty
// appends later. Null means the id is unknown to this file.
const std::string* propertyName(omfFileRec* f, omfProperty_t id, std::string* scratch) {
  if (const char* s = staticPropertyName(id, f->revision2)) {
    *scratch = s;
    return scratch;
  }
  // The unsigned subtraction wraps for ids below the dynamic range, which is why the `id >=` test
  // guards it. For example, id 249 gives dyn 2, the third name registered in the session.
  size_t dyn = static_cast<size_t>(id) - omftk::kFirstDynamicProperty;
  if (id >= omftk::kFirstDynamicProperty && dyn < f->session->dynamicProperties.size())
    return &f->session->dynamicProperties[dyn];
  return nullptr;
}

// Returns the id already given to `name`, or appends the name and gives it the next id: the first
// new name gets 247, the second 248. Ids are per session and depend on registration order, not on
// which file holds the name. No static-table check is made here.
omfProperty_t dynamicProperty(omfSessionRec* s, const std::string& name) {
  auto it = s->dynamicPropertyIds.find(name);
  if (it != s->dynamicPropertyIds.end()) return it->second;
  omfProperty_t id =
      omftk::kFirstDynamicProperty + static_cast<omfProperty_t>(s->dynamicProperties.size());
  s->dynamicProperties.push_back(name);
  s->dynamicPropertyIds.emplace(name, id);
  return id;
}

// Looks in the file's own revision column, then the other column, then the session's dynamic
// names. This never fails, because an unknown name is registered as a new dynamic property.
omfProperty_t propertyIdForName(omfSessionRec* s, const std::string& name, bool revision2) {
  const auto& t = nameTables();
  const auto& own = revision2 ? t.rev2Props : t.rev1Props;
  const auto& other = revision2 ? t.rev1Props : t.rev2Props;
  if (auto it = own.find(name); it != own.end()) return it->second;
  if (auto it = other.find(name); it != other.end()) return it->second;
  return dynamicProperty(s, name);
}

// Same three-step lookup as propertyIdForName, for type names. New dynamic type ids start at 57
// and are kept apart from the dynamic property ids.
omfType_t typeIdForName(omfSessionRec* s, const std::string& name, bool revision2) {
  const auto& t = nameTables();
  const auto& own = revision2 ? t.rev2Types : t.rev1Types;
  const auto& other = revision2 ? t.rev1Types : t.rev2Types;
  if (auto it = own.find(name); it != own.end()) return it->second;
  if (auto it = other.find(name); it != other.end()) return it->second;
  auto it = s->dynamicTypeIds.find(name);
  if (it != s->dynamicTypeIds.end()) return it->second;
  omfType_t id = omftk::kFirstDynamicType + static_cast<omfType_t>(s->dynamicTypes.size());
  s->dynamicTypes.push_back(name);
  s->dynamicTypeIds.emplace(name, id);
  return id;
}

// Gives an empty view when the container has no global name for the value's type. An empty name
// matches none of the names in `accepts`, and isIntegerType treats it as an integer.
std::string_view typeNameOf(omfFileRec* f, const bento::Value& v) {
  const std::string* n = f->container->globalName(v.type);
  return n ? std::string_view(*n) : std::string_view();
}

// Only static type ids whose table row sets swabIfNeeded are swapped. Dynamic and out-of-range ids
// never are.
bool typeSwabs(omfType_t type) {
  return type >= 0 && type < omftk::kStaticTypeCount &&
         omftk::kTypeTable[static_cast<size_t>(type)].swabIfNeeded;
}

// ---- handles ------------------------------------------------------------------

bool ownsObject(omfFileRec* f, omfObject_t o) {
  // A handle belongs to the file only if it points exactly at the start of an element of `objects`
  // or of `fakeDatakinds`. The comparison is done on integers, so a pointer from another file or
  // from anywhere else can be tested without being read.
  if (!o) return false;
  auto p = reinterpret_cast<uintptr_t>(o);
  auto b = reinterpret_cast<uintptr_t>(f->objects.data());
  if (!f->objects.empty() && p >= b && p < b + f->objects.size() * sizeof(omfObjectRec) &&
      (p - b) % sizeof(omfObjectRec) == 0)
    return true;
  // `sizeof f->fakeDatakinds` is the byte size of the whole array, so this accepts each of the
  // synthesised datakind records.
  auto fb = reinterpret_cast<uintptr_t>(f->fakeDatakinds.data());
  return p >= fb && p < fb + sizeof f->fakeDatakinds && (p - fb) % sizeof(omfObjectRec) == 0;
}

// Checks file and object; a real (not synthesised) object gives its container entry.
omfErr_t checkObject(omfHdl_t file, omfObject_t object, const bento::Object** entry) {
  // The checks run in this order: null, liveness, ownership, then fakeness. Synthesised datakinds
  // (fakeDatakind >= 0) have no container entry, because their index is UINT32_MAX, so they are
  // rejected before `objects()[index]` is read.
  if (!file || !object) return OM_ERR_NULL_PARAM;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  if (!ownsObject(file, object) || object->fakeDatakind >= 0) return OM_ERR_BAD_OBJECT;
  *entry = &file->container->objects()[object->index];
  return OM_ERR_NONE;
}

// Finds the handle by the container entry's position. This relies on `f->objects` running parallel
// to `container->objects()`, which omfsOpenFile sets up. Null means the id is not in the
// container.
omfObject_t handleFor(omfFileRec* f, uint32_t objectId) {
  const bento::Object* o = f->container->findObject(objectId);
  if (!o) return nullptr;
  return &f->objects[static_cast<size_t>(o - f->container->objects().data())];
}

// ---- value lookup -------------------------------------------------------------

// Type names that are not plain integers; everything else of the right width
// is read as an integer, since writers disagree on Int32/UInt32/Long.
bool isIntegerType(std::string_view t) {
  // Only these names are ruled out. Any other name, including unknown and empty ones, counts as an
  // integer when its width fits.
  static const std::unordered_set<std::string_view> notIntegers = {
      "omfi:String",        "omfi:UniqueName",    "omfi:ClassID",        "omfi:ObjectTag",
      "omfi:ObjRef",        "omfi:ObjRefArray",   "omfi:MobIndex",       "omfi:DataValue",
      "omfi:VarLenBytes",   "omfi:VersionType",   "omfi:CompCodeArray",  "omfi:CompSizeArray",
      "omfi:UID",           "omfi:Rational",      "omfi:ExactEditRate",  "omfi:TimeStamp",
      "omfi:ProductVersion", "omfi:Int32Array",   "omfi:Position32Array", "omfi:Position64Array",
      "omfi:NoType"};
  return !notIntegers.count(t);
}

// The filters for locate. Any and DataValue accept every type; they differ only in the preference
// their callers pass.
enum class Want { Any, Integer, Rational, Length, Layout, String, ClassTag, Uid, DataValue };

// Integer needs exactly 4 bytes and Layout exactly 2. Length is chosen by name alone, and
// omfsReadLength checks its 4- or 8-byte width afterwards.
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

// The file, container object and value found by locate. The pointers refer into container storage
// and stay valid while the file is open.
struct Located {
  omfFileRec* file;
  const bento::Object* object;
  const bento::Value* value;
};

// Finds (object, property) with a type `want` accepts.  `prefer` names a type
// that wins over other acceptable ones (Length64 over Length32, DataValue over
// VarLenBytes).
omfErr_t locate(omfHdl_t file, omfObject_t object, omfProperty_t property, Want want,
                Located* out, std::string_view prefer = {}) {
  // Maps the API id to the stored name for this file, then maps the name to the container's
  // property id. A name the file never uses gives OM_ERR_PROP_NOT_PRESENT. The object's values are
  // then scanned for that property. OM_ERR_BAD_TYPE means the property is there, but under no
  // acceptable type.
  const bento::Object* entry = nullptr;
  if (omfErr_t e = checkObject(file, object, &entry)) return e;
  std::string scratch;
  const std::string* name = propertyName(file, property, &scratch);
  if (!name) return OM_ERR_BAD_PROP_ID;
  auto it = file->bentoPropertyByName.find(*name);
  if (it == file->bentoPropertyByName.end()) return OM_ERR_PROP_NOT_PRESENT;
  const uint32_t bentoId = it->second;
  const bento::Value* found = nullptr;
  bool any = false;
  for (const bento::Value& v : file->container->values(*entry)) {
    if (v.property != bentoId) continue;
    any = true;
    std::string_view t = typeNameOf(file, v);
    if (!accepts(want, t, v.length)) continue;
    // Without `prefer`, the first acceptable value wins and the loop stops. With `prefer`, the
    // first acceptable value is kept until a preferred one turns up. Example: Length32, then
    // Length64, with prefer Length64 gives Length32 after the first pass and Length64 with a break
    // on the second; without a Length64, Length32 stays.
    if (!found || (!prefer.empty() && t == prefer)) found = &v;
    if (prefer.empty() || t == prefer) break;
  }
  if (!found) return any ? OM_ERR_BAD_TYPE : OM_ERR_PROP_NOT_PRESENT;
  *out = {file, entry, found};
  return OM_ERR_NONE;
}

// `got` is optional. The container's read status is passed back as a toolkit code.
omfErr_t readAt(const Located& at, uint64_t offset, void* buffer, size_t size, size_t* got) {
  size_t scratch = 0;
  if (!got) got = &scratch;
  return fromBento(at.file->container->read(*at.value, offset, buffer, size, got));
}

// Reads exactly `size` bytes at the start of a value that must be that long.
omfErr_t readWhole(const Located& at, void* buffer, size_t size) {
  // The length must match exactly, so a 4-byte read of a 2-byte value gives OM_ERR_BAD_VALUE
  // instead of a short read.
  if (at.value->length != size) return OM_ERR_BAD_VALUE;
  return readAt(at, 0, buffer, size, nullptr);
}

// Decodes in the stored order whatever the host order. Bytes 01 02 give 0x0201 when little and
// 0x0102 when big.
uint16_t omf16(bool little, const uint8_t* p) {
  return little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[1] | p[0] << 8);
}
uint32_t omf32(bool little, const uint8_t* p) {
  return little ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24)
                : (uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24);
}
// Takes two 32-bit halves, with the low half first in little order. For little bytes 01 00 00 00
// 02 00 00 00, a = 1 and b = 2, giving 0x0000000200000001.
uint64_t omf64(bool little, const uint8_t* p) {
  uint64_t a = omf32(little, p), b = omf32(little, p + 4);
  return little ? (a | b << 32) : (b | a << 32);
}

void swapItem(uint8_t* p, size_t n) { std::reverse(p, p + n); }

// Finds an object's value by stored name (for names that have no API id use).
const bento::Value* valueByName(omfFileRec* f, const bento::Object& o, std::string_view name) {
  // Null when the file never names the property. Otherwise it returns whatever the container's
  // findValue gives for this object.
  auto it = f->bentoPropertyByName.find(std::string(name));
  if (it == f->bentoPropertyByName.end()) return nullptr;
  return f->container->findValue(o, it->second);
}

// False for a null value, a length other than `n`, or a failed read. That lets callers pass
// valueByName's result straight in and chain fallbacks.
bool readSmall(omfFileRec* f, const bento::Value* v, uint8_t* out, size_t n) {
  size_t got = 0;
  return v && v->length == n && f->container->read(*v, 0, out, n, &got) == bento::Status::Ok;
}

// "II" means little and "MM" means big. Anything else returns false and leaves *little untouched,
// so callers keep their default.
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
  // Revision 2 tries ObjClass first and revision 1 tries ObjID first, and each falls back to the
  // other. Only a value of exactly 4 bytes counts.
  const char* first = f->revision2 ? "OMFI:OOBJ:ObjClass" : "OMFI:ObjID";
  const char* second = f->revision2 ? "OMFI:ObjID" : "OMFI:OOBJ:ObjClass";
  uint8_t b[4];
  if (readSmall(f, valueByName(f, o, first), b, 4) || readSmall(f, valueByName(f, o, second), b, 4)) {
    *tag = pack4(reinterpret_cast<const char*>(b));
    return true;
  }
  return false;
}

// Does class `cls` equal `target` or derive from it?  Bounded, so a class
// dictionary whose parents loop ends with OM_ERR_CYCLE.
omfErr_t classIsA(omfFileRec* f, uint32_t cls, uint32_t target, bool* result) {
  // Walks up classParents, where 0 marks a root and a class missing from the map also ends the
  // walk with false. After 64 steps the chain is reported as a cycle, even one that is merely that
  // deep.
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
  return OM_ERR_CYCLE;
}

// `target` is a four-character tag such as "MOBJ". An object with no readable tag gives false with
// OM_ERR_PROP_NOT_PRESENT.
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
  // The array is a 2-byte header followed by elements, and the count comes from the byte length.
  // Example: length 26 with 8-byte elements gives 3, so indexes 1 to 3 are valid and index 2
  // starts at byte 2 + 8 = 10. `buf` holds up to 32 bytes; the callers shown pass 4, 8 or 20.
  uint64_t length = at.value->length;
  uint64_t count = length < 2 ? 0 : (length - 2) / elementSize;
  if (index < 1 || static_cast<uint64_t>(index) > count) return OM_ERR_BAD_INDEX;
  uint8_t buf[32];
  if (omfErr_t e = readAt(at, 2 + uint64_t(index - 1) * elementSize, buf, elementSize, nullptr))
    return e;
  // The raw element is copied before the reference is resolved, so a caller still gets its bytes
  // (the UID of a mob index) when resolution fails.
  if (elementBytes) std::memcpy(elementBytes, buf, elementSize);
  // The key is read in the container's byte order, not the OMF order, and is resolved through the
  // value's own reference table.
  uint32_t key = at.file->container->u32(buf + skip);
  uint32_t id = 0;
  if (omfErr_t e = fromBento(at.file->container->resolveReference(*at.value, key, &id))) return e;
  *element = handleFor(at.file, id);
  return *element ? OM_ERR_NONE : OM_ERR_BAD_REFERENCE;
}

// Element size of an object-reference array: 4 bytes in revision 2, 8 in revision 1 and IMA.
size_t refSize(omfFileRec* f) { return f->revision2 ? 4 : 8; }

// Accepts any type and any length of at least 4 bytes, and resolves only the first 4 bytes as a
// reference key.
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
  // Width, not type name, decides the read. A 2-byte value is sign-extended from int16 and a
  // 4-byte one from int32, both in the object's byte order. Any other width gives
  // OM_ERR_BAD_VALUE.
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Any, &at)) return e;
  uint8_t b[4];
  bool little = omftk::detail::objectLittleEndian(file, *at.object);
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

// Copies at most size-1 bytes, then cuts at the first NUL. Example: stored "abc\0" (length 4) with
// size 10 reads 4 bytes and ends at index 3. With size 3 it reads "ab". A read error is still
// returned, with whatever was read terminated.
omfErr_t copyString(const Located& at, char* buffer, int32_t size) {
  if (size <= 0) return OM_ERR_SMALL_BUFFER;
  size_t want = static_cast<size_t>(std::min<uint64_t>(at.value->length, uint64_t(size - 1)));
  size_t got = 0;
  omfErr_t e = readAt(at, 0, buffer, want, &got);
  buffer[got] = '\0';
  buffer[strnlen(buffer, got)] = '\0';
  return e;
}

// `size` must be positive, which both callers check first. Longer names are cut to size-1
// characters.
void copyName(const std::string& s, int32_t size, char* out) {
  size_t n = std::min(s.size(), static_cast<size_t>(size - 1));
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

// ---- open ---------------------------------------------------------------------

omfErr_t detectRevision(omfFileRec* f) {
  // The first of the two version properties that reads as exactly 2 bytes decides. Major 1 means
  // revision 1 whatever the minor. 2.0 means revision 2. Anything else is refused. If neither
  // property is present, the revision is left as it was.
  const bento::Object& head = f->container->objects()[f->head->index];
  for (const char* name : {"OMFI:HEAD:Version", "OMFI:Version"}) {
    uint8_t v[2];
    if (!readSmall(f, valueByName(f, head, name), v, 2)) continue;
    if (v[0] == 1) {
      f->revision = kOmfRev1x;
    } else if (v[0] == 2 && v[1] == 0) {
      f->revision = kOmfRev2x;
    } else {
      return OM_ERR_BAD_HEAD;  // 2.x with x > 0, or a later major: not a revision we know
    }
    break;
  }
  // A revision-1 file in a container whose TOC format is 2 or more is treated as IMA.
  if (f->revision == kOmfRev1x && f->container->tocFormat() >= 2) f->revision = kOmfRevIMA;
  // The flag that picks the name column, class-tag order and array layout throughout this file.
  f->revision2 = f->revision == kOmfRev2x;
  return OM_ERR_NONE;
}

// Adds the file's class dictionary entries for classes the built-in table
// does not know.  Files describe CDCI and MDFL without a parent, so letting
// them override the built-in hierarchy would lose every CDCI file mob.
void mergeClassDictionary(omfFileRec* f) {
  // Built-in classes go in first. emplace never overwrites, so the file's dictionary can only add
  // classes. An empty parent string becomes 0, the root marker.
  for (const auto& c : omftk::builtInClasses(f->revision2))
    f->classParents.emplace(pack4(c.id), c.parent[0] ? pack4(c.parent) : 0);
  omfObject_t head = f->head;
  omfProperty_t dict = f->revision2 ? OMHEADClassDictionary : OMClassDictionary;
  // Goes through the public calls, which require the file to be registered as live already;
  // omfsOpenFile does that just before calling here.
  int32_t n = omfsLengthObjRefArray(f, head, dict);
  // Reads a dictionary entry's class under either class-id property and packs it. It returns false
  // when neither is readable.
  auto clsdClass = [&](omfObject_t o, uint32_t* cls) {
    char id[4];
    if (omfsReadClassID(f, o, OMCLSDClass, id) == OM_ERR_NONE ||
        omfsReadClassID(f, o, OMCLSDClassID, id) == OM_ERR_NONE) {
      *cls = pack4(id);
      return true;
    }
    return false;
  };
  for (int32_t i = 1; i <= n; ++i) {
    omfObject_t entry = nullptr;
    if (omfsGetNthObjRefArray(f, head, dict, &entry, i) != OM_ERR_NONE) continue;
    uint32_t cls = 0;
    // Entries with no readable class, or whose class is already known, are skipped, so the first
    // dictionary entry for a class wins.
    if (!clsdClass(entry, &cls) || f->classParents.count(cls)) continue;
    uint32_t parent = 0;
    omfObject_t parentObj = nullptr;
    // The parent is optional. A missing ParentClass, or a parent without a readable class, leaves
    // 0 (root).
    if (readObjRef(f, entry, OMCLSDParentClass, &parentObj) == OM_ERR_NONE) clsdClass(parentObj, &parent);
    // A class naming itself as its parent is stored as a root, so classIsA ends at once instead of
    // using up its step bound.
    f->classParents.emplace(cls, parent == cls ? 0 : parent);
  }
}

// Revision 2 takes the head's Mobs array. Revision 1 takes the composition and source mob indexes.
// Entries whose reference does not resolve are left out.
void buildMobList(omfFileRec* f) {
  std::vector<omfObjectRec*> mobs;
  omfObject_t head = f->head;
  if (f->revision2) {
    int32_t n = omfsLengthObjRefArray(f, head, OMHEADMobs);
    for (int32_t i = 1; i <= n; ++i) {
      omfObject_t m = nullptr;
      if (omfsGetNthObjRefArray(f, head, OMHEADMobs, &m, i) == OM_ERR_NONE) mobs.push_back(m);
    }
  } else {
    for (omfProperty_t index : {OMCompositionMobs, OMSourceMobs}) {
      int32_t n = omfsLengthObjIndex(f, head, index);
      for (int32_t i = 1; i <= n; ++i) {
        omfObject_t m = nullptr;
        omfUID_t uid;
        if (omfsGetNthObjIndex(f, head, index, i, &uid, &m) == OM_ERR_NONE) mobs.push_back(m);
      }
    }
  }
  // File order: the order the objects were written, i.e. ascending id.
  std::sort(mobs.begin(), mobs.end(), [](omfObjectRec* a, omfObjectRec* b) { return a->index < b->index; });
  // Sorting by index makes duplicates adjacent, for example a mob listed twice, so unique drops
  // the repeats.
  mobs.erase(std::unique(mobs.begin(), mobs.end()), mobs.end());
  f->mobs = std::move(mobs);
}

// Indexed by the number fakeDatakindFor returns, so entry k names fakeDatakinds[k].
const char* const kFakeDatakindNames[4] = {"omfi:data:Picture", "omfi:data:Sound",
                                            "omfi:data:Timecode", "omfi:data:Edgecode"};

// Revision-1 datakinds: the toolkit folds related kinds into one.
int fakeDatakindFor(std::string_view name) {
  // Gives 0 for Picture, PictureWithMatte, Color and Matte, 1 for Sound and StereoSound, 2 for
  // Timecode and 3 for Edgecode. Any other name gives -1.
  if (name == "omfi:data:Picture" || name == "omfi:data:PictureWithMatte" ||
      name == "omfi:data:Color" || name == "omfi:data:Matte")
    return 0;
  if (name == "omfi:data:Sound" || name == "omfi:data:StereoSound") return 1;
  if (name == "omfi:data:Timecode") return 2;
  if (name == "omfi:data:Edgecode") return 3;
  return -1;
}

void registerCodecProperties(omfSessionRec* s) {
  // What the media layer's codecs register when it starts (CDCI codec order
  // first), so their ids do not depend on the files opened later.
  static const char* const names[] = {
      "OMFI:CDCI:ComponentWidth",      "OMFI:CDCI:HorizontalSubsampling",
      "OMFI:CDCI:ColorSiting",         "OMFI:CDCI:BlackReferenceLevel",
      "OMFI:CDCI:WhiteReferenceLevel", "OMFI:CDCI:ColorRange",
      "OMFI:CDCI:PaddingBits",         "OMFI:CDCI:VerticalSubsampling",
      "OMFI:DIDD:DIDResolutionID",     "OMFI:DIDD:DIDCompressMethod",
      "OMFI:DIDD:FirstFrameOffset",    "OMFI:JPEG:FrameIndex",
      "OMFI:JPEG:FrameIndexExt",       "OMFI:JPED:OffsetToFrameIndexes",
      "OMFI:DIDD:FrameIndexByteOrder"};
  // Each name takes the next dynamic id. In a fresh session these 15 names get 247 to 261 in the
  // order listed. Names registered earlier, by an open file or by omfsRegisterDynamicProp, keep
  // the ids they already have.
  for (const char* n : names) dynamicProperty(s, n);
}

// Unregisters the file and its iterators under the lock before freeing anything, so later live
// checks fail. Iterators die with their file, and the file leaves its session's set. `f` must be
// live.
void destroyFile(omfFileRec* f) {
  {
    std::lock_guard lock(gRegistryLock);
    gFiles.erase(f);
    for (omfIteratorRec* it : f->iterators) gIterators.erase(it);
  }
  for (omfIteratorRec* it : f->iterators) delete it;
  f->session->files.erase(f);
  delete f;
}

}  // namespace

// ---- internal helpers shared with omf_inspect.cpp -------------------------------

namespace omftk::detail {

// Lets code outside this file test a handle against the same registry.
bool isOpenFile(omfHdl_t file) { return liveFile(file); }

// Writes the four tag characters without a terminator, or returns false and leaves `tag`
// untouched.
bool classTagOf(omfFileRec* file, const bento::Object& object, char tag[4]) {
  uint32_t t;
  if (!classTag(file, object, &t)) return false;
  unpack4(t, tag);
  return true;
}

// Revision 1 lets any object carry its own ByteOrder; revision 2 only the head's counts.
bool objectLittleEndian(omfFileRec* f, const bento::Object& o) {
  // The head's byte order is the default. In revision 1, an object's own ByteOrder overrides it
  // when that value reads as "II" or "MM".
  bool little = f->omfLittleEndian;
  if (!f->revision2) byteOrderValue(f, valueByName(f, o, "OMFI:ByteOrder"), &little);
  return little;
}

}  // namespace omftk::detail

using omftk::detail::objectLittleEndian;

// ---- session and file -----------------------------------------------------------

omfErr_t omfsBeginSession(const void* /*productIdentification*/, omfSessionHdl_t* session) {
  // The product identification is ignored. nothrow new turns an allocation failure into a status
  // instead of an exception.
  if (!session) return OM_ERR_NULL_PARAM;
  auto* s = new (std::nothrow) omfSessionRec();
  if (!s) return OM_ERR_NO_MEMORY;
  std::lock_guard lock(gRegistryLock);
  gSessions.insert(s);
  *session = s;
  return OM_ERR_NONE;
}

// The mediaLayer flag makes codec registration happen once per session, however often this is
// called.
omfErr_t omfmInit(omfSessionHdl_t session) {
  if (!liveSession(session)) return OM_ERR_BAD_SESSION;
  if (!session->mediaLayer) registerCodecProperties(session);
  session->mediaLayer = true;
  return OM_ERR_NONE;
}

omfErr_t omfsEndSession(omfSessionHdl_t session) {
  if (!liveSession(session)) return OM_ERR_BAD_SESSION;
  // Files left open die with their session.
  std::vector<omfFileRec*> open(session->files.begin(), session->files.end());
  for (omfFileRec* f : open) destroyFile(f);
  {
    std::lock_guard lock(gRegistryLock);
    gSessions.erase(session);
  }
  delete session;
  return OM_ERR_NONE;
}

omfErr_t omfsOpenFile(const char* path, omfSessionHdl_t session, omfHdl_t* file) {
  // The output is cleared first, so every failure below leaves it null.
  if (!path || !file) return OM_ERR_NULL_PARAM;
  *file = nullptr;
  if (!liveSession(session)) return OM_ERR_BAD_SESSION;
  auto source = bento::FileByteSource::open(path, nullptr);
  if (!source) return OM_ERR_FILE_OPEN;
  // Owned by unique_ptr until the end, so each early return frees the record.
  auto f = std::make_unique<omfFileRec>();
  f->session = session;
  try {
    if (omfErr_t e = fromBento(Container::open(std::move(source), &f->container, nullptr))) return e;
    const auto& objs = f->container->objects();
    f->objects.resize(objs.size());
    // One handle per container object, at the same index. fakeDatakind -1 marks a real object. The
    // four synthesised datakinds get index UINT32_MAX and their slot number k.
    for (size_t i = 0; i < objs.size(); ++i) f->objects[i] = {f.get(), static_cast<uint32_t>(i), -1};
    for (int k = 0; k < 4; ++k) f->fakeDatakinds[size_t(k)] = {f.get(), UINT32_MAX, k};
    // The head is the container object whose id is kTocObjectId.
    const bento::Object* head = f->container->findObject(bento::kTocObjectId);
    if (!head) return OM_ERR_BAD_HEAD;
    f->head = &f->objects[static_cast<size_t>(head - objs.data())];
    // Filled before detectRevision, because valueByName looks names up here.
    for (uint32_t id : f->container->propertyDescriptors())
      f->bentoPropertyByName.emplace(*f->container->globalName(id), id);
    if (omfErr_t e = detectRevision(f.get())) return e;
    // Built after the revision is known, since the name column depends on it. OMFI names this file
    // uses that are absent from the tables become dynamic ids in the session now.
    for (const auto& [name, id] : f->bentoPropertyByName)
      f->apiPropertyByBento.emplace(id, propertyIdForName(session, name, f->revision2));
    uint32_t tag = 0;
    // The head must carry a readable class tag equal to "HEAD".
    if (!classTag(f.get(), *head, &tag) || tag != pack4("HEAD")) return OM_ERR_BAD_HEAD;
    bool little = true;
    const char* order = f->revision2 ? "OMFI:HEAD:ByteOrder" : "OMFI:ByteOrder";
    // If the head has no recognisable byte order, omfLittleEndian keeps its record default.
    if (byteOrderValue(f.get(), valueByName(f.get(), *head, order), &little)) f->omfLittleEndian = little;
    // The lookups below go through the public calls, which want a live handle.
    {
      // Registered before the two steps below, because they call public functions that check
      // liveFile.
      std::lock_guard lock(gRegistryLock);
      gFiles.insert(f.get());
    }
    mergeClassDictionary(f.get());
    buildMobList(f.get());
  } catch (const std::bad_alloc&) {
    std::lock_guard lock(gRegistryLock);
    gFiles.erase(f.get());
    return OM_ERR_NO_MEMORY;
  }
  // The file joins its session only when every step has succeeded.
  session->files.insert(f.get());
  *file = f.release();
  return OM_ERR_NONE;
}

omfErr_t omfsCloseFile(omfHdl_t file) {
  if (!file) return OM_ERR_NULL_PARAM;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  destroyFile(file);
  return OM_ERR_NONE;
}

omfErr_t omfsFileGetRev(omfHdl_t file, omfFileRev_t* revision) {
  if (!file || !revision) return OM_ERR_NULL_PARAM;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  *revision = file->revision;
  return OM_ERR_NONE;
}

omfErr_t omfsRegisterDynamicProp(omfSessionHdl_t session, int32_t /*revisionSet*/, const char* name,
                                 const char* classId, omfType_t /*type*/, int32_t /*option*/,
                                 omfProperty_t* property) {
  // Builds "OMFI:" plus up to four characters of `classId`, ':' and `name`. For example "CDCI" and
  // "ColorRange" give "OMFI:CDCI:ColorRange", which omfmInit already registered, so its id comes
  // back. The revision-2 column is searched before the revision-1 one for any file. The revision
  // set, type and option are ignored.
  if (!name || !classId || !property) return OM_ERR_NULL_PARAM;
  if (!liveSession(session)) return OM_ERR_BAD_SESSION;
  std::string full = "OMFI:";
  full.append(classId, strnlen(classId, 4));
  full += ':';
  full += name;
  const auto& t = nameTables();
  if (auto it = t.rev2Props.find(full); it != t.rev2Props.end()) {
    *property = it->second;
  } else if (auto it1 = t.rev1Props.find(full); it1 != t.rev1Props.end()) {
    *property = it1->second;
  } else {
    *property = dynamicProperty(session, full);
  }
  return OM_ERR_NONE;
}

// Returns static text; any code not listed gives "Unknown error".
const char* omfsGetErrorString(omfErr_t status) {
  switch (status) {
    case OM_ERR_NONE: return "Success";
    case OM_ERR_NULL_PARAM: return "A required argument was null";
    case OM_ERR_BAD_SESSION: return "Session not begun or already ended";
    case OM_ERR_BAD_FHDL: return "File handle is not open";
    case OM_ERR_FILE_OPEN: return "The file could not be opened or read";
    case OM_ERR_NOT_OMF: return "Not an OMF file: no container label at the end of the file";
    case OM_ERR_BAD_TOC: return "The container's table of contents is damaged";
    case OM_ERR_BAD_HEAD: return "No head object or no supported OMF version";
    case OM_ERR_BAD_OBJECT: return "Object handle does not name an object of this file";
    case OM_ERR_PROP_NOT_PRESENT: return "Property not present on this object";
    case OM_ERR_BAD_TYPE: return "Property stored under an unexpected type";
    case OM_ERR_BAD_INDEX: return "List index out of range";
    case OM_ERR_BAD_REFERENCE: return "Reference to an object the file does not hold";
    case OM_ERR_END_OF_DATA: return "Read past the end of the value";
    case OM_ERR_NO_MORE_OBJECTS: return "No more objects";
    case OM_ERR_BAD_PROP_ID: return "Property id unknown in this file's revision";
    case OM_ERR_NOT_A_MOB: return "Object is not a mob";
    case OM_ERR_NO_DESCRIPTOR: return "Mob has no media descriptor";
    case OM_ERR_BAD_DATAKIND: return "Datakind name unknown";
    case OM_ERR_SMALL_BUFFER: return "Buffer too small";
    case OM_ERR_BAD_VALUE: return "Stored value has the wrong size or is malformed";
    case OM_ERR_TOO_LARGE: return "A size in the file exceeds what can be handled";
    case OM_ERR_CYCLE: return "A reference chain loops";
    case OM_ERR_NO_MEMORY: return "Out of memory";
    case OM_ERR_BAD_ITERATOR: return "Iterator handle is not valid";
    default: return "Unknown error";
  }
}

// ---- lists --------------------------------------------------------------------

omfErr_t omfsGetHeadObject(omfHdl_t file, omfObject_t* head) {
  // The head is fixed at open time, so this only checks the handles.
  if (!file || !head) return OM_ERR_NULL_PARAM;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  *head = file->head;
  return OM_ERR_NONE;
}

// Counts come from the byte length (the stored 16-bit count is 0xFFFF beyond
// 4095 entries and may be missing altogether for empty arrays).
omfInt32 omfsLengthObjRefArray(omfHdl_t file, omfObject_t object, omfProperty_t property) {
  // Any lookup failure returns 0, so an absent property and an empty array look the same. Example:
  // a 14-byte value holds (14-2)/4 = 3 references in revision 2 but 1 in revision 1. Counts are
  // capped at INT32_MAX.
  Located at;
  if (locate(file, object, property, Want::Any, &at) != OM_ERR_NONE) return 0;
  uint64_t len = at.value->length;
  uint64_t n = len < 2 ? 0 : (len - 2) / refSize(file);
  return static_cast<omfInt32>(std::min<uint64_t>(n, INT32_MAX));
}

omfInt32 omfsLengthObjIndex(omfHdl_t file, omfObject_t object, omfProperty_t property) {
  Located at;
  if (locate(file, object, property, Want::Any, &at) != OM_ERR_NONE) return 0;
  uint64_t len = at.value->length;
  // Mob-index entries are 20 bytes, so a 42-byte value gives (42-2)/20 = 2 entries.
  uint64_t n = len < 2 ? 0 : (len - 2) / 20;
  return static_cast<omfInt32>(std::min<uint64_t>(n, INT32_MAX));
}

omfErr_t omfsGetNthObjRefArray(omfHdl_t file, omfObject_t object, omfProperty_t property,
                               omfObject_t* element, omfInt32 index) {
  if (!element) return OM_ERR_NULL_PARAM;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Any, &at)) return e;
  // Skip 0: in these arrays the reference key opens each element.
  return nthReference(at, index, refSize(file), 0, element, nullptr);
}

// Mob-index entries: UID (12 bytes, OMF order), then a reference (4-byte key in
// container order and 4 zero bytes).
omfErr_t omfsGetNthObjIndex(omfHdl_t file, omfObject_t object, omfProperty_t property,
                            omfInt32 index, omfUID_t* mobId, omfObject_t* element) {
  if (!element || !mobId) return OM_ERR_NULL_PARAM;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Any, &at)) return e;
  uint8_t entry[20];
  omfObject_t found = nullptr;
  // OM_ERR_BAD_REFERENCE is let through. The UID below is still decoded from the copied bytes,
  // *element is null, and the status tells the caller what happened.
  omfErr_t e = nthReference(at, index, 20, 12, &found, entry);
  if (e != OM_ERR_NONE && e != OM_ERR_BAD_REFERENCE) return e;
  bool little = objectLittleEndian(file, *at.object);
  // The UID fields are read in the object's OMF byte order, unlike the reference key.
  mobId->prefix = int32_t(omf32(little, entry));
  mobId->major = omf32(little, entry + 4);
  mobId->minor = omf32(little, entry + 8);
  *element = found;
  return e;
}

omfErr_t omfsReadUID(omfHdl_t file, omfObject_t object, omfProperty_t property, omfUID_t* uid) {
  if (!uid) return OM_ERR_NULL_PARAM;
  Located at;
  // Only an omfi:UID value of exactly 12 bytes is accepted: prefix, major and minor, each 4 bytes.
  if (omfErr_t e = locate(file, object, property, Want::Uid, &at)) return e;
  uint8_t b[12];
  if (omfErr_t e = readWhole(at, b, 12)) return e;
  bool little = objectLittleEndian(file, *at.object);
  uid->prefix = int32_t(omf32(little, b));
  uid->major = omf32(little, b + 4);
  uid->minor = omf32(little, b + 8);
  return OM_ERR_NONE;
}

// ---- walking ------------------------------------------------------------------

omfErr_t omfiIteratorAlloc(omfHdl_t file, omfIterHdl_t* iterator) {
  if (!file || !iterator) return OM_ERR_NULL_PARAM;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  // A new iterator has its file set and every cursor in its default state. It goes into the file's
  // set first, so destroyFile can delete it with the file.
  auto* it = new (std::nothrow) omfIteratorRec{file};
  if (!it) return OM_ERR_NO_MEMORY;
  file->iterators.insert(it);
  std::lock_guard lock(gRegistryLock);
  gIterators.insert(it);
  *iterator = it;
  return OM_ERR_NONE;
}

omfErr_t omfiIteratorDispose(omfHdl_t file, omfIterHdl_t iterator) {
  if (!file || !iterator) return OM_ERR_NULL_PARAM;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  // An iterator must belong to the file it is disposed with.
  if (!liveIterator(iterator) || iterator->file != file) return OM_ERR_BAD_ITERATOR;
  file->iterators.erase(iterator);
  {
    std::lock_guard lock(gRegistryLock);
    gIterators.erase(iterator);
  }
  delete iterator;
  return OM_ERR_NONE;
}

namespace {
// Objects the iterator and the dump show: the ones with at least one OMFI:
// property.  That leaves out global-name descriptors and reference records,
// which belong to the container, not to the OMF model.
bool isOmfObject(omfFileRec* f, const bento::Object& o) {
  for (const bento::Value& v : f->container->values(o)) {
    const std::string* n = f->container->globalName(v.property);
    // Property ids below kFirstUserId are the container's own and do not count, even if named
    // "OMFI:".
    if (v.property >= bento::kFirstUserId && n && n->starts_with("OMFI:")) return true;
  }
  return false;
}
}  // namespace

omfErr_t omfiGetNextObject(omfIterHdl_t iterator, omfObject_t* object) {
  if (!iterator || !object) return OM_ERR_NULL_PARAM;
  if (!liveIterator(iterator)) return OM_ERR_BAD_ITERATOR;
  omfFileRec* f = iterator->file;
  const auto& objs = f->container->objects();
  // objectPos persists across calls. The TOC object, which is the head, and any object without an
  // OMFI: property are skipped. Handles share the container's index.
  while (iterator->objectPos < objs.size()) {
    size_t i = iterator->objectPos++;
    if (objs[i].id == bento::kTocObjectId || !isOmfObject(f, objs[i])) continue;
    *object = &f->objects[i];
    return OM_ERR_NONE;
  }
  return OM_ERR_NO_MORE_OBJECTS;
}

omfErr_t omfiGetNextProperty(omfIterHdl_t iterator, omfObject_t object, omfProperty_t* property,
                             omfType_t* type) {
  if (!iterator || !object || !property || !type) return OM_ERR_NULL_PARAM;
  if (!liveIterator(iterator)) return OM_ERR_BAD_ITERATOR;
  omfFileRec* f = iterator->file;
  const bento::Object* entry = nullptr;
  if (omfErr_t e = checkObject(f, object, &entry)) return e;
  // Passing a different object resets the cursor, so alternating between two objects restarts each
  // from its first value.
  if (iterator->propertyObject != object) {
    iterator->propertyObject = object;
    iterator->propertyPos = 0;
  }
  auto values = f->container->values(*entry);
  while (iterator->propertyPos < values.size()) {
    const bento::Value& v = values[iterator->propertyPos++];
    // Values whose container property was not mapped at open time are skipped, as are values not
    // named "OMFI:". The type id comes from the value's stored type name, registering a dynamic
    // type if it is new.
    auto it = f->apiPropertyByBento.find(v.property);
    if (it == f->apiPropertyByBento.end()) continue;
    const std::string* name = f->container->globalName(v.property);
    if (!name || !name->starts_with("OMFI:")) continue;
    *property = it->second;
    *type = typeIdForName(f->session, std::string(typeNameOf(f, v)), f->revision2);
    return OM_ERR_NONE;
  }
  return OM_ERR_NO_MORE_OBJECTS;
}

omfErr_t omfiGetPropertyName(omfHdl_t file, omfProperty_t property, omfInt32 size, char* name) {
  if (!file || !name) return OM_ERR_NULL_PARAM;
  if (size <= 0) return OM_ERR_SMALL_BUFFER;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  std::string scratch;
  const std::string* n = propertyName(file, property, &scratch);
  // The buffer is cleared for an id this file cannot name. A known name longer than the buffer is
  // cut without an error.
  if (!n) {
    name[0] = '\0';
    return OM_ERR_BAD_PROP_ID;
  }
  copyName(*n, size, name);
  return OM_ERR_NONE;
}

namespace {

// Revision 2 reads the source mob's MediaDescription and revision 1 reads property 70. An absent
// property becomes OM_ERR_NO_DESCRIPTOR; other errors pass through.
omfErr_t mediaDescriptor(omfHdl_t file, omfObject_t mob, omfObject_t* descriptor) {
  omfErr_t e = readObjRef(file, mob, file->revision2 ? OMSMOBMediaDescription : 70 /* OMMOBJPhysicalMedia */,
                          descriptor);
  return e == OM_ERR_PROP_NOT_PRESENT ? OM_ERR_NO_DESCRIPTOR : e;
}

// Checks that `mob` is a mob of `file`; leaves its container entry in `entry`.
omfErr_t checkMob(omfHdl_t file, omfObject_t mob, const bento::Object** entry) {
  // Only OM_ERR_CYCLE is passed on. Any other class-lookup failure, such as a missing tag, becomes
  // OM_ERR_NOT_A_MOB.
  if (omfErr_t e = checkObject(file, mob, entry)) return e;
  bool isMob = false;
  omfErr_t e = objectIsA(file, **entry, "MOBJ", &isMob);
  if (e == OM_ERR_CYCLE) return e;
  return isMob ? OM_ERR_NONE : OM_ERR_NOT_A_MOB;
}

// Revision-1 mob kinds (class MOBJ for every mob; the kind is in the values).
enum class Rev1Kind { Composition, Master, Source, Other };

// A missing usage code is not an error; *hasUsage reports whether there was one. Other failures,
// such as a wrong width, are returned.
omfErr_t rev1Usage(omfHdl_t file, omfObject_t mob, bool* hasUsage, int64_t* usage) {
  omfErr_t e = readSmallInt(file, mob, 68 /* OMMOBJUsageCode */, usage);
  *hasUsage = e == OM_ERR_NONE;
  return e == OM_ERR_PROP_NOT_PRESENT ? OM_ERR_NONE : e;
}

// Tests one mob kind; `kind` is the omfMobKind_t value.
bool mobIsKind(omfHdl_t file, omfObject_t mob, omfMobKind_t kind, omfErr_t* status) {
  // *status takes checkMob's result. A later class-lookup error overwrites it while a result is
  // still computed, and kOmfAllMob is true for every valid mob.
  const bento::Object* entry = nullptr;
  *status = checkMob(file, mob, &entry);
  if (*status != OM_ERR_NONE) return false;
  if (kind == kOmfAllMob) return true;
  bool result = false;
  // Revision 2 decides by class: composition and master by the mob's class. File, tape and film
  // mobs need class SMOB and a descriptor that derives from one of the classes listed.
  if (file->revision2) {
    auto classIs = [&](const bento::Object& o, const char* c) {
      bool r = false;
      omfErr_t e = objectIsA(file, o, c, &r);
      if (e != OM_ERR_NONE) *status = e;
      return r;
    };
    auto descriptorIs = [&](std::initializer_list<const char*> classes) {
      omfObject_t d = nullptr;
      if (mediaDescriptor(file, mob, &d) != OM_ERR_NONE) return false;
      const bento::Object& de = file->container->objects()[d->index];
      for (const char* c : classes)
        if (classIs(de, c)) return true;
      return false;
    };
    switch (kind) {
      case kOmfCompMob: result = classIs(*entry, "CMOB"); break;
      case kOmfMasterMob: result = classIs(*entry, "MMOB"); break;
      case kOmfFileMob: result = classIs(*entry, "SMOB") && descriptorIs({"MDFL"}); break;
      case kOmfTapeMob: result = classIs(*entry, "SMOB") && descriptorIs({"MDTP", "GMFL"}); break;
      case kOmfFilmMob: result = classIs(*entry, "SMOB") && descriptorIs({"MDFM"}); break;
      case kOmfPrimaryMob: {
        // Primary means the mob is listed in the head's array 130, found by a linear scan that
        // stops at the first match.
        int32_t n = omfsLengthObjRefArray(file, file->head, 130 /* OMHEADPrimaryMobs */);
        for (int32_t i = 1; i <= n && !result; ++i) {
          omfObject_t m = nullptr;
          if (omfsGetNthObjRefArray(file, file->head, 130, &m, i) == OM_ERR_NONE) result = m == mob;
        }
        break;
      }
      default: break;
    }
    return result;
  }
  // Revision 1 decides from the usage code and the descriptor's MobKind. mobKind stays -1 when
  // there is no descriptor or the value cannot be read, so it then matches no kind.
  bool hasUsage = false;
  int64_t usage = 0;
  if (omfErr_t e = rev1Usage(file, mob, &hasUsage, &usage)) {
    *status = e;
    return false;
  }
  omfObject_t d = nullptr;
  // Any descriptor failure here only means no media; it is not reported in *status.
  omfErr_t de = mediaDescriptor(file, mob, &d);
  bool hasMedia = de == OM_ERR_NONE;
  int64_t mobKind = -1;
  if (hasMedia) readSmallInt(file, d, 59 /* OMMDESMobKind */, &mobKind);
  switch (kind) {
    case kOmfCompMob:
      // A composition mob has no descriptor, and its usage code is absent, 0, or from 2 to 6.
      result = !hasMedia && (!hasUsage || usage == 0 || (usage >= 2 && usage <= 6));
      break;
    case kOmfMasterMob: result = hasUsage && (usage == 7 || usage == 1); break;
    case kOmfFileMob: result = mobKind == 1; break;
    case kOmfTapeMob: result = mobKind == 2 || mobKind == 4; break;
    case kOmfFilmMob: result = mobKind == 3; break;
    // Primary and every other kind are false in revision 1.
    default: break;
  }
  return result;
}

}  // namespace

omfErr_t omfiGetNumMobs(omfHdl_t file, omfMobKind_t kind, omfInt32* count) {
  if (!file || !count) return OM_ERR_NULL_PARAM;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  int32_t n = 0;
  for (omfObjectRec* m : file->mobs) {
    omfErr_t status;
    // Each mob's status is thrown away, so a mob whose test fails is simply not counted.
    // kOmfAllMob counts the whole list without testing.
    if (kind == kOmfAllMob || mobIsKind(file, m, kind, &status)) ++n;
  }
  *count = n;
  return OM_ERR_NONE;
}

// The criteria are ignored. Every mob comes back in file order, from a cursor kept per iterator.
omfErr_t omfiGetNextMob(omfIterHdl_t iterator, const omfSearchCrit_t* /*criteria*/,
                        omfMobObj_t* mob) {
  if (!iterator || !mob) return OM_ERR_NULL_PARAM;
  if (!liveIterator(iterator)) return OM_ERR_BAD_ITERATOR;
  omfFileRec* f = iterator->file;
  if (iterator->mobPos >= f->mobs.size()) return OM_ERR_NO_MORE_OBJECTS;
  *mob = f->mobs[iterator->mobPos++];
  return OM_ERR_NONE;
}

namespace {
// `status` is optional. Handle checks come first, then the kind test, which also fills *status.
omfBool mobTest(omfHdl_t file, omfMobObj_t mob, omfErr_t* status, omfMobKind_t kind) {
  omfErr_t scratch;
  if (!status) status = &scratch;
  if (!file || !mob) {
    *status = OM_ERR_NULL_PARAM;
    return false;
  }
  if (!liveFile(file)) {
    *status = OM_ERR_BAD_FHDL;
    return false;
  }
  return mobIsKind(file, mob, kind, status);
}
}  // namespace

omfBool omfiIsACompositionMob(omfHdl_t file, omfMobObj_t mob, omfErr_t* status) {
  return mobTest(file, mob, status, kOmfCompMob);
}
omfBool omfiIsAMasterMob(omfHdl_t file, omfMobObj_t mob, omfErr_t* status) {
  return mobTest(file, mob, status, kOmfMasterMob);
}
omfBool omfiIsAFileMob(omfHdl_t file, omfMobObj_t mob, omfErr_t* status) {
  return mobTest(file, mob, status, kOmfFileMob);
}
omfBool omfiIsATapeMob(omfHdl_t file, omfMobObj_t mob, omfErr_t* status) {
  return mobTest(file, mob, status, kOmfTapeMob);
}
omfBool omfiIsAFilmMob(omfHdl_t file, omfMobObj_t mob, omfErr_t* status) {
  return mobTest(file, mob, status, kOmfFilmMob);
}

omfErr_t omfiMobGetNumSlots(omfHdl_t file, omfObject_t mob, omfInt32* count) {
  if (!count) return OM_ERR_NULL_PARAM;
  const bento::Object* entry = nullptr;
  if (omfErr_t e = checkMob(file, mob, &entry)) return e;
  *count = omfsLengthObjRefArray(file, mob, file->revision2 ? OMMOBJSlots : 117 /* OMTRKGTracks */);
  return OM_ERR_NONE;
}

omfErr_t omfiMobGetMobID(omfHdl_t file, omfMobObj_t mob, omfUID_t* mobId) {
  if (!mobId) return OM_ERR_NULL_PARAM;
  const bento::Object* entry = nullptr;
  if (omfErr_t e = checkMob(file, mob, &entry)) return e;
  // The mob check comes first, so a non-mob gives OM_ERR_NOT_A_MOB, not a property error.
  return omfsReadUID(file, mob, OMMOBJMobID, mobId);
}

omfErr_t omfmMobGetMediaDescription(omfHdl_t file, omfMobObj_t mob, omfObject_t* descriptor) {
  if (!descriptor) return OM_ERR_NULL_PARAM;
  const bento::Object* entry = nullptr;
  if (omfErr_t e = checkMob(file, mob, &entry)) return e;
  return mediaDescriptor(file, mob, descriptor);
}

omfErr_t omfmMobGetNextLocator(omfIterHdl_t iterator, omfMobObj_t mob, omfObject_t* locator) {
  if (!iterator || !locator) return OM_ERR_NULL_PARAM;
  if (!liveIterator(iterator)) return OM_ERR_BAD_ITERATOR;
  omfFileRec* f = iterator->file;
  omfObject_t d = nullptr;
  if (omfErr_t e = omfmMobGetMediaDescription(f, mob, &d)) return e;
  // The locator cursor is per mob and restarts when the mob changes. locatorPos counts the
  // locators already handed out.
  if (iterator->locatorMob != mob) {
    iterator->locatorMob = mob;
    iterator->locatorPos = 0;
  }
  int32_t n = omfsLengthObjRefArray(f, d, OMMDESLocator);
  if (iterator->locatorPos >= n) return OM_ERR_NO_MORE_OBJECTS;
  // The pre-increment turns the count into the 1-based index, so the first call asks for 1. The
  // cursor moves on even if that fetch fails.
  return omfsGetNthObjRefArray(f, d, OMMDESLocator, locator, ++iterator->locatorPos);
}

omfErr_t omfmLocatorGetInfo(omfHdl_t file, omfObject_t locator, omfClassID_t type,
                            omfInt32 pathSize, char* path) {
  if (!path) return OM_ERR_NULL_PARAM;
  if (pathSize <= 0) return OM_ERR_SMALL_BUFFER;
  // The path is cleared first, so every early return leaves an empty string. `type` is optional.
  path[0] = '\0';
  const bento::Object* entry = nullptr;
  if (omfErr_t e = checkObject(file, locator, &entry)) return e;
  uint32_t tag = 0;
  if (!classTag(file, *entry, &tag)) return OM_ERR_PROP_NOT_PRESENT;
  if (type) unpack4(tag, type);
  // The readable path of each locator class.  WINL keeps its path text in
  // PathName; its Shortcut is a binary shell link, used only as a fallback.
  static const std::pair<const char*, const char*> pathProperty[] = {
      {"DOSL", "OMFI:DOSL:PathName"}, {"UNXL", "OMFI:UNXL:PathName"}, {"TXTL", "OMFI:TXTL:Name"},
      {"MACL", "OMFI:MACL:FileName"}, {"NETL", "OMFI:NETL:URLString"}, {"WINL", "OMFI:WINL:PathName"},
      {"WINL", "OMFI:WINL:Shortcut"}};
  // The first row that matches the class and has a value wins, so WINL's PathName is used before
  // Shortcut. A class with no row, or no value, returns success with an empty path.
  for (const auto& [cls, name] : pathProperty) {
    if (pack4(cls) != tag) continue;
    const bento::Value* v = valueByName(file, *entry, name);
    if (!v) continue;
    Located at{file, entry, v};
    // Unlike omfsReadString, an end-of-data status from copyString is returned as is.
    return copyString(at, path, pathSize);
  }
  return OM_ERR_NONE;
}

// ---- classes ------------------------------------------------------------------

omfErr_t omfsReadClassID(omfHdl_t file, omfObject_t object, omfProperty_t property,
                         omfClassID_t classId) {
  if (!classId) return OM_ERR_NULL_PARAM;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::ClassTag, &at)) return e;
  // The class tag is copied as 4 bytes without a terminator. Any other width gives
  // OM_ERR_BAD_VALUE.
  return readWhole(at, classId, 4);
}

omfBool omfsIsTypeOf(omfHdl_t file, omfObject_t object, const omfClassID_t classId,
                     omfErr_t* status) {
  omfErr_t scratch;
  if (!status) status = &scratch;
  const bento::Object* entry = nullptr;
  if (!classId) {
    *status = OM_ERR_NULL_PARAM;
    return false;
  }
  // `status` is optional. An untagged object gives false with OM_ERR_PROP_NOT_PRESENT.
  if ((*status = checkObject(file, object, &entry)) != OM_ERR_NONE) return false;
  bool result = false;
  *status = objectIsA(file, *entry, classId, &result);
  return result;
}

omfErr_t omfsClassFindSuperClass(omfHdl_t file, const omfClassID_t classId,
                                 omfClassID_t superClass, omfBool* found) {
  if (!file || !classId || !superClass || !found) return OM_ERR_NULL_PARAM;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  // Only one level up. Unknown classes and roots give *found false, leave superClass untouched and
  // still return OM_ERR_NONE.
  auto it = file->classParents.find(pack4(classId));
  *found = it != file->classParents.end() && it->second != 0;
  if (*found) unpack4(it->second, superClass);
  return OM_ERR_NONE;
}

omfBool omfiDatakindLookup(omfHdl_t file, const char* name, omfDDefObj_t* datakind,
                           omfErr_t* status) {
  omfErr_t scratch;
  if (!status) status = &scratch;
  if (!file || !name || !datakind) {
    *status = OM_ERR_NULL_PARAM;
    return false;
  }
  if (!liveFile(file)) {
    *status = OM_ERR_BAD_FHDL;
    return false;
  }
  // The prefix is added when missing, so "Sound" and "omfi:data:Sound" look up the same kind.
  std::string full = std::string_view(name).starts_with("omfi:data:") ? name : std::string("omfi:data:") + name;
  // Revision 1 has no datakind objects. Names map to the four synthesised records, so
  // "StereoSound" gives the Sound record.
  if (!file->revision2) {
    int k = fakeDatakindFor(full);
    *status = k < 0 ? OM_ERR_BAD_DATAKIND : OM_ERR_NONE;
    if (k >= 0) *datakind = &file->fakeDatakinds[size_t(k)];
    return k >= 0;
  }
  // Revision 2 scans the head's definition objects for a DatakindID (property 32) equal to the
  // full name. Ids longer than 79 characters are cut and so never match.
  int32_t n = omfsLengthObjRefArray(file, file->head, OMHEADDefinitionObjects);
  for (int32_t i = 1; i <= n; ++i) {
    omfObject_t def = nullptr;
    if (omfsGetNthObjRefArray(file, file->head, OMHEADDefinitionObjects, &def, i) != OM_ERR_NONE)
      continue;
    char id[80];
    Located at;
    if (locate(file, def, 32 /* OMDDEFDatakindID */, Want::String, &at) != OM_ERR_NONE) continue;
    if (copyString(at, id, sizeof id) == OM_ERR_NONE && full == id) {
      *datakind = def;
      *status = OM_ERR_NONE;
      return true;
    }
  }
  *status = OM_ERR_BAD_DATAKIND;
  return false;
}

// ---- typed reads --------------------------------------------------------------

namespace {
// Gives the raw 32 bits in host order; the caller picks the signedness.
omfErr_t readInt32Bits(omfHdl_t file, omfObject_t object, omfProperty_t property, uint32_t* out) {
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Integer, &at)) return e;
  uint8_t b[4];
  if (omfErr_t e = readWhole(at, b, 4)) return e;
  *out = omf32(objectLittleEndian(file, *at.object), b);
  return OM_ERR_NONE;
}

// 8 bytes: numerator, then denominator, each a signed 32-bit value in the object's order.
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

omfErr_t omfsReadInt32(omfHdl_t file, omfObject_t object, omfProperty_t property, omfInt32* value) {
  if (!value) return OM_ERR_NULL_PARAM;
  uint32_t bits = 0;
  omfErr_t e = readInt32Bits(file, object, property, &bits);
  // The bits are reinterpreted, so 0xFFFFFFFF reads as -1. On error *value is left untouched.
  if (e == OM_ERR_NONE) *value = static_cast<int32_t>(bits);
  return e;
}

omfErr_t omfsReadUInt32(omfHdl_t file, omfObject_t object, omfProperty_t property,
                        omfUInt32* value) {
  if (!value) return OM_ERR_NULL_PARAM;
  return readInt32Bits(file, object, property, value);
}

omfErr_t omfsReadRational(omfHdl_t file, omfObject_t object, omfProperty_t property,
                          omfRational_t* value) {
  return readRationalValue(file, object, property, value);
}

omfErr_t omfsReadExactEditRate(omfHdl_t file, omfObject_t object, omfProperty_t property,
                               omfRational_t* value) {
  return readRationalValue(file, object, property, value);
}

omfErr_t omfsReadLength(omfHdl_t file, omfObject_t object, omfProperty_t property,
                        omfLength_t* value) {
  if (!value) return OM_ERR_NULL_PARAM;
  Located at;
  // Length64 wins over other length types. An 8-byte value is read as signed 64-bit. A 4-byte
  // value is sign-extended unless its type is UInt32 or Ulong: bits 0xFFFFFFFF give -1 as Int32
  // but 4294967295 as UInt32.
  if (omfErr_t e = locate(file, object, property, Want::Length, &at, "omfi:Length64")) return e;
  bool little = objectLittleEndian(file, *at.object);
  uint8_t b[8];
  if (at.value->length == 8) {
    if (omfErr_t e = readWhole(at, b, 8)) return e;
    *value = static_cast<int64_t>(omf64(little, b));
  } else if (at.value->length == 4) {
    if (omfErr_t e = readWhole(at, b, 4)) return e;
    std::string_view t = typeNameOf(file, *at.value);
    uint32_t bits = omf32(little, b);
    *value = (t == "omfi:UInt32" || t == "omfi:Ulong") ? int64_t{bits} : int64_t{int32_t(bits)};
  } else {
    return OM_ERR_BAD_VALUE;
  }
  return OM_ERR_NONE;
}

omfErr_t omfsReadLayoutType(omfHdl_t file, omfObject_t object, omfProperty_t property,
                            omfFrameLayout_t* value) {
  if (!value) return OM_ERR_NULL_PARAM;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Layout, &at)) return e;
  uint8_t b[2];
  if (omfErr_t e = readWhole(at, b, 2)) return e;
  // The stored value is shifted up by one into the enum, so a stored 1 gives 2. Values outside 0
  // to 3 are refused.
  int16_t stored = int16_t(omf16(objectLittleEndian(file, *at.object), b));
  // Stored 0 full frame, 1 separate fields, 2 one field, 3 mixed fields.
  if (stored < 0 || stored > 3) return OM_ERR_BAD_VALUE;
  *value = static_cast<omfFrameLayout_t>(stored + 1);
  return OM_ERR_NONE;
}

omfInt32 omfsLengthString(omfHdl_t file, omfObject_t object, omfProperty_t property) {
  Located at;
  if (locate(file, object, property, Want::String, &at) != OM_ERR_NONE) return 0;
  // The stored length counts the terminator; the text ends at the first NUL.
  char buf[256];
  uint64_t length = 0;
  // Reads 256-byte chunks until the first NUL, a short read or the end. Read errors are not
  // returned; a failed read gives got 0 and stops. Example: "abc\0" returns 3. Absent strings give
  // 0.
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
  if (size <= 0) return OM_ERR_SMALL_BUFFER;
  buffer[0] = '\0';
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::String, &at)) return e;
  omfErr_t e = copyString(at, buffer, size);
  // End of data is taken as success, and the buffer holds the terminated text that was read.
  return e == OM_ERR_END_OF_DATA ? OM_ERR_NONE : e;
}

// ---- raw reads ----------------------------------------------------------------

namespace {
// Resolves a type id the way staticPropertyName resolves property ids, own column first, with
// dynamic ids from the session. Unknown ids give an empty name.
std::string_view typeNameForId(omfFileRec* f, omfType_t type) {
  if (type >= 0 && type < omftk::kStaticTypeCount) {
    const auto& t = omftk::kTypeTable[static_cast<size_t>(type)];
    const char* own = f->revision2 ? t.rev2Name : t.rev1Name;
    const char* other = f->revision2 ? t.rev1Name : t.rev2Name;
    const char* n = own ? own : other;
    return n ? n : std::string_view();
  }
  size_t dyn = static_cast<size_t>(type) - omftk::kFirstDynamicType;
  if (type >= omftk::kFirstDynamicType && dyn < f->session->dynamicTypes.size())
    return f->session->dynamicTypes[dyn];
  return {};
}

// The value of (object, property) under `type` when the file has it so, else
// under any type: the id names the property, the type only picks among
// several stored types.
omfErr_t locateTyped(omfHdl_t file, omfObject_t object, omfProperty_t property, omfType_t type,
                     Located* at) {
  const bento::Object* entry = nullptr;
  if (omfErr_t e = checkObject(file, object, &entry)) return e;
  // An empty name means no preference, so the first value of the property is used whatever its
  // type.
  return locate(file, object, property, Want::Any, at, typeNameForId(file, type));
}

omfErr_t checkRange(omfPosition_t offset, int64_t size) {
  // Only negative values are refused. Reading past the end is left to the container read.
  if (offset < 0 || size < 0) return OM_ERR_BAD_INDEX;
  return OM_ERR_NONE;
}
}  // namespace

omfErr_t OMReadProp(omfHdl_t file, omfObject_t object, omfProperty_t property,
                    omfPosition_t offset, omfSwabCheck_t swab, omfType_t type, omfInt32 size,
                    void* buffer) {
  if (!buffer) return OM_ERR_NULL_PARAM;
  if (omfErr_t e = checkRange(offset, size)) return e;
  Located at;
  if (omfErr_t e = locateTyped(file, object, property, type, &at)) return e;
  size_t got = 0;
  omfErr_t e = readAt(at, static_cast<uint64_t>(offset), buffer, static_cast<size_t>(size), &got);
  // Only a single 2-, 4- or 8-byte item of a static type flagged swabIfNeeded is reversed, and
  // only when the object's order differs from the host's. For example, big-endian bytes 00 00 00
  // 2A become 2A 00 00 00 on a little host. Larger buffers are never swapped.
  if (e == OM_ERR_NONE && swab == kOmfSwabIfNeeded && (size == 2 || size == 4 || size == 8) &&
      typeSwabs(type) && objectLittleEndian(file, *at.object) != kHostLittle)
    swapItem(static_cast<uint8_t*>(buffer), static_cast<size_t>(size));
  return e;
}

omfErr_t OMGetPropertyFileOffset(omfHdl_t file, omfObject_t object, omfProperty_t property,
                                 omfPosition_t offset, omfType_t type, omfPosition_t* position) {
  if (!position) return OM_ERR_NULL_PARAM;
  if (offset < 0) return OM_ERR_BAD_INDEX;
  Located at;
  if (omfErr_t e = locateTyped(file, object, property, type, &at)) return e;
  uint64_t pos = 0;
  // The container turns the byte offset within the value into an absolute file position.
  if (omfErr_t e = fromBento(file->container->filePosition(*at.value, uint64_t(offset), &pos))) return e;
  *position = static_cast<omfPosition_t>(pos);
  return OM_ERR_NONE;
}

omfErr_t omfsReadDataValue(omfHdl_t file, omfObject_t object, omfProperty_t property,
                           omfDDefObj_t datakind, void* buffer, omfPosition_t offset,
                           omfUInt32 size, omfUInt32* bytesRead) {
  if (!buffer || !bytesRead) return OM_ERR_NULL_PARAM;
  *bytesRead = 0;
  if (offset < 0) return OM_ERR_BAD_INDEX;
  Located at;
  // DataValue wins over VarLenBytes. *bytesRead holds what was read even when an error is
  // returned.
  if (omfErr_t e = locate(file, object, property, Want::DataValue, &at, "omfi:DataValue")) return e;
  size_t got = 0;
  omfErr_t e = readAt(at, static_cast<uint64_t>(offset), buffer, size, &got);
  *bytesRead = static_cast<omfUInt32>(got);
  // Numeric datakinds come back in host order; media bytes stay as stored.
  if (datakind && ownsObject(file, datakind) && datakind->fakeDatakind < 0 &&
      objectLittleEndian(file, *at.object) != kHostLittle) {
    // Zeroed so that a datakind without a readable id leaves an empty name and nothing is swapped.
    char kind[80] = {};
    Located dk;
    if (locate(file, datakind, 32, Want::String, &dk) == OM_ERR_NONE) copyString(dk, kind, sizeof kind);
    std::string_view k(kind);
    size_t item = (k == "omfi:data:Int16" || k == "omfi:data:UInt16") ? 2
                  : (k == "omfi:data:Int32" || k == "omfi:data:UInt32" || k == "omfi:data:Rational") ? 4
                                                                                                     : 0;
    // Whole items in the bytes read are swapped, and only when `offset` falls on an item boundary.
    // Rational swaps each 4-byte field. Example: Int16 with 5 bytes read swaps the items at 0 and
    // 2 and leaves byte 4.
    if (item && offset % static_cast<omfPosition_t>(item) == 0)
      for (size_t i = 0; i + item <= got; i += item) swapItem(static_cast<uint8_t*>(buffer) + i, item);
  }
  return e;
}

omfErr_t omfsReadVarLenBytes(omfHdl_t file, omfObject_t object, omfProperty_t property,
                             omfPosition_t offset, omfInt32 size, void* buffer,
                             omfInt32* bytesRead) {
  if (!buffer || !bytesRead) return OM_ERR_NULL_PARAM;
  *bytesRead = 0;
  if (omfErr_t e = checkRange(offset, size)) return e;
  Located at;
  // VarLenBytes wins over DataValue. The bytes are returned exactly as stored, with no swapping.
  if (omfErr_t e = locate(file, object, property, Want::DataValue, &at, "omfi:VarLenBytes")) return e;
  size_t got = 0;
  omfErr_t e = readAt(at, static_cast<uint64_t>(offset), buffer, static_cast<size_t>(size), &got);
  *bytesRead = static_cast<omfInt32>(got);
  return e;
}

omfLength_t omfsLengthDataValue(omfHdl_t file, omfObject_t object, omfProperty_t property) {
  Located at;
  // The byte length of the value chosen as omfsReadDataValue chooses it. An absent value gives 0.
  if (locate(file, object, property, Want::DataValue, &at, "omfi:DataValue") != OM_ERR_NONE) return 0;
  return static_cast<omfLength_t>(std::min<uint64_t>(at.value->length, INT64_MAX));
}

omfLength_t omfsLengthVarLenBytes(omfHdl_t file, omfObject_t object, omfProperty_t property) {
  Located at;
  // Same rule as omfsLengthDataValue, but VarLenBytes wins when both types are stored.
  if (locate(file, object, property, Want::DataValue, &at, "omfi:VarLenBytes") != OM_ERR_NONE) return 0;
  return static_cast<omfLength_t>(std::min<uint64_t>(at.value->length, INT64_MAX));
}
