// What the toolkit's source files share (toolkit layer only; nothing outside
// src/platform/omftk/toolkit includes this).  The public calls live in one file
// per concern:
//   omf_session.cpp  sessions and files: open, close, revision, dynamic ids, status text
//   omf_objects.cpp  lists, iterators over objects and properties, classes, datakinds
//   omf_mobs.cpp     mob kinds, the mob walk, media descriptors, locators
//   omf_reads.cpp    typed and raw property reads
// and the helpers below in:
//   omf_handles.cpp  the live-handle registry and handle checks
//   omf_names.cpp    property and type names <-> numeric ids
//   omf_values.cpp   finding a value, reading and decoding it, class tags
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/omftk/bento/container.h"
#include "platform/omftk/toolkit/omf_file.h"
#include "platform/omftk/toolkit/omf_toolkit.h"

namespace omftk::detail {

// ---- handles (omf_handles.cpp) ------------------------------------------------
// Live handles, so that a stale or foreign handle gives a status rather than a
// crash.  The add/remove calls keep the registry in step with the records;
// they never delete anything.

bool liveSession(omfSessionHdl_t s);
bool liveFile(omfHdl_t f);
bool liveIterator(omfIterHdl_t i);
void addSession(omfSessionRec* s);
void removeSession(omfSessionRec* s);
void addFile(omfFileRec* f);
// Forgets the file and every iterator it still owns.
void removeFile(omfFileRec* f);
void addIterator(omfIteratorRec* i);
void removeIterator(omfIteratorRec* i);

// True when `o` points at one of `f`'s object records (real or synthesised).
bool ownsObject(omfFileRec* f, omfObject_t o);
// Checks file and object; a real (not synthesised) object gives its container entry.
omfErr_t checkObject(omfHdl_t file, omfObject_t object, const bento::Object** entry);
// The handle of container object `objectId`, or null when the file has none.
omfObject_t handleFor(omfFileRec* f, uint32_t objectId);

// ---- names <-> ids (omf_names.cpp) --------------------------------------------

struct NameTables {
  std::unordered_map<std::string_view, omfProperty_t> rev1Props, rev2Props;
  std::unordered_map<std::string_view, omfType_t> rev1Types, rev2Types;
};
// Built once from the static property and type tables.
const NameTables& nameTables();

// The stored name of property `id` for this file, or null for an unknown id;
// static names are copied into `scratch`, dynamic ones point into the session.
const std::string* propertyName(omfFileRec* f, omfProperty_t id, std::string* scratch);
// The session's id for a name outside the static table, handed out on first use.
omfProperty_t dynamicProperty(omfSessionRec* s, const std::string& name);
omfProperty_t propertyIdForName(omfSessionRec* s, const std::string& name, bool revision2);
omfType_t typeIdForName(omfSessionRec* s, const std::string& name, bool revision2);
// The stored type name of a value ("" when the descriptor has none).
std::string_view typeNameOf(omfFileRec* f, const bento::Value& v);
// The stored type name for type id `type` in this file ("" when unknown).
std::string_view typeNameForId(omfFileRec* f, omfType_t type);
// True when OMReadProp may swap a 2/4/8-byte item of this type.
bool typeSwabs(omfType_t type);

// ---- values (omf_values.cpp) ----------------------------------------------------

constexpr bool kHostLittle = std::endian::native == std::endian::little;

omfErr_t fromBento(bento::Status s);

// Class ids packed big-end first, so that "MOBJ" compares as one integer.
inline uint32_t pack4(const char* c) {
  return uint32_t{uint8_t(c[0])} << 24 | uint32_t{uint8_t(c[1])} << 16 |
         uint32_t{uint8_t(c[2])} << 8 | uint32_t{uint8_t(c[3])};
}
inline void unpack4(uint32_t v, char* c) {
  c[0] = char(v >> 24);
  c[1] = char(v >> 16);
  c[2] = char(v >> 8);
  c[3] = char(v);
}

// Integers in an OMF object's byte order (not the container's).
inline uint16_t omf16(bool little, const uint8_t* p) {
  return little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[1] | p[0] << 8);
}
inline uint32_t omf32(bool little, const uint8_t* p) {
  return little ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24)
                : (uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24);
}
inline uint64_t omf64(bool little, const uint8_t* p) {
  uint64_t a = omf32(little, p), b = omf32(little, p + 4);
  return little ? (a | b << 32) : (b | a << 32);
}
inline void swapItem(uint8_t* p, size_t n) { std::reverse(p, p + n); }

// What a typed read accepts as the stored type of its value.
enum class Want { Any, Integer, Rational, Length, Layout, String, ClassTag, Uid, DataValue };

struct Located {
  omfFileRec* file;
  const bento::Object* object;
  const bento::Value* value;
};

// Finds (object, property) with a type `want` accepts.  `prefer` names a type
// that wins over other acceptable ones (Length64 over Length32, DataValue over
// VarLenBytes).
omfErr_t locate(omfHdl_t file, omfObject_t object, omfProperty_t property, Want want,
                Located* out, std::string_view prefer = {});
omfErr_t readAt(const Located& at, uint64_t offset, void* buffer, size_t size, size_t* got);
// Reads exactly `size` bytes at the start of a value that must be that long.
omfErr_t readWhole(const Located& at, void* buffer, size_t size);
// Finds an object's value by stored name (for names that have no API id use).
const bento::Value* valueByName(omfFileRec* f, const bento::Object& o, std::string_view name);
// Reads a value that must be exactly `n` bytes; false when absent or of another size.
bool readSmall(omfFileRec* f, const bento::Value* v, uint8_t* out, size_t n);
// Decodes a ByteOrder value ("II" or "MM").
bool byteOrderValue(omfFileRec* f, const bento::Value* v, bool* little);
// Class of an object, by the revision's class-tag property or the other one.
bool classTag(omfFileRec* f, const bento::Object& o, uint32_t* tag);
// Does class `cls` equal `target` or derive from it?  Bounded, so a class
// dictionary whose parents loop ends with OM_ERR_CYCLE.
omfErr_t classIsA(omfFileRec* f, uint32_t cls, uint32_t target, bool* result);
omfErr_t objectIsA(omfFileRec* f, const bento::Object& o, const char* target, bool* result);
// Resolves reference `index` (1-based) of an array whose elements are
// `elementSize` bytes and start `skip` bytes into the element.
omfErr_t nthReference(const Located& at, int32_t index, size_t elementSize, size_t skip,
                      omfObject_t* element, uint8_t* elementBytes);
// Bytes per object reference in an ObjRefArray of this file.
size_t refSize(omfFileRec* f);
omfErr_t readObjRef(omfHdl_t file, omfObject_t object, omfProperty_t property, omfObject_t* out);
// Reads a 2- or 4-byte integer in the object's byte order.
omfErr_t readSmallInt(omfHdl_t file, omfObject_t object, omfProperty_t property, int64_t* value);
// Copies at most size - 1 bytes of a string value, cut at its first NUL, and terminates.
omfErr_t copyString(const Located& at, char* buffer, int32_t size);
void copyName(const std::string& s, int32_t size, char* out);

}  // namespace omftk::detail
