// Lists on an object (ObjRefArray, mob index), iterators over objects and
// their properties, classes and datakinds.
#include <new>
#include <string>
#include <string_view>

#include "platform/omftk/toolkit/omf_internal.h"

namespace bento = omftk::bento;
using namespace omftk::detail;

namespace {

// Maps a full datakind name to a slot in fakeDatakinds: 0 covers the picture family (Picture,
// PictureWithMatte, Color, Matte), 1 covers Sound and StereoSound, 2 is Timecode, 3 is Edgecode,
// and -1 means anything else.
int fakeDatakindFor(std::string_view name) {
  if (name == "omfi:data:Picture" || name == "omfi:data:PictureWithMatte" ||
      name == "omfi:data:Color" || name == "omfi:data:Matte")
    return 0;
  if (name == "omfi:data:Sound" || name == "omfi:data:StereoSound") return 1;
  if (name == "omfi:data:Timecode") return 2;
  if (name == "omfi:data:Edgecode") return 3;
  return -1;
}

// Objects the iterator and the dump show: the ones with at least one OMFI:
// property.  That leaves out global-name descriptors and reference records,
// which belong to the container, not to the OMF model.
bool isOmfObject(omfFileRec* f, const bento::Object& o) {
  for (const bento::Value& v : f->container->values(o)) {
    const std::string* n = f->container->globalName(v.property);
    // The same test inspectFile applies, so the object iterator and the dump agree on which
    // objects exist.
    if (v.property >= bento::kFirstUserId && n && n->starts_with("OMFI:")) return true;
  }
  return false;
}
}  // namespace

// ---- lists --------------------------------------------------------------------

omfErr_t omfsGetHeadObject(omfHdl_t file, omfObject_t* head) {
  if (!file || !head) return OM_ERR_NULL_PARAM;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  *head = file->head;
  return OM_ERR_NONE;
}

// Counts come from the byte length (the stored 16-bit count is 0xFFFF beyond
// 4095 entries and may be missing altogether for empty arrays).
omfInt32 omfsLengthObjRefArray(omfHdl_t file, omfObject_t object, omfProperty_t property) {
  Located at;
  // A missing property, or any other failure of locate, reads as an empty array rather than an
  // error.
  if (locate(file, object, property, Want::Any, &at) != OM_ERR_NONE) return 0;
  uint64_t len = at.value->length;
  // The value is a 2-byte header followed by refSize-byte entries. With 4-byte references, length
  // 14 gives (14 - 2) / 4 = 3, and lengths 0 or 1 give 0.
  uint64_t n = len < 2 ? 0 : (len - 2) / refSize(file);
  return static_cast<omfInt32>(std::min<uint64_t>(n, INT32_MAX));
}

omfInt32 omfsLengthObjIndex(omfHdl_t file, omfObject_t object, omfProperty_t property) {
  Located at;
  if (locate(file, object, property, Want::Any, &at) != OM_ERR_NONE) return 0;
  uint64_t len = at.value->length;
  // Mob-index entries are a fixed 20 bytes, so length 42 gives (42 - 2) / 20 = 2.
  uint64_t n = len < 2 ? 0 : (len - 2) / 20;
  return static_cast<omfInt32>(std::min<uint64_t>(n, INT32_MAX));
}

omfErr_t omfsGetNthObjRefArray(omfHdl_t file, omfObject_t object, omfProperty_t property,
                               omfObject_t* element, omfInt32 index) {
  if (!element) return OM_ERR_NULL_PARAM;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Any, &at)) return e;
  // index is 1-based, and the reference starts at byte 0 of each element.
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
  // The reference is read at byte 12 of the entry, and the whole 20-byte entry is copied into
  // entry for decoding the UID.
  omfErr_t e = nthReference(at, index, 20, 12, &found, entry);
  // A bad reference still yields its UID: the UID is decoded, found is stored, and
  // OM_ERR_BAD_REFERENCE is returned at the end.
  if (e != OM_ERR_NONE && e != OM_ERR_BAD_REFERENCE) return e;
  bool little = objectLittleEndian(file, *at.object);
  mobId->prefix = int32_t(omf32(little, entry));
  mobId->major = omf32(little, entry + 4);
  mobId->minor = omf32(little, entry + 8);
  *element = found;
  return e;
}

omfErr_t omfsReadUID(omfHdl_t file, omfObject_t object, omfProperty_t property, omfUID_t* uid) {
  if (!uid) return OM_ERR_NULL_PARAM;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::Uid, &at)) return e;
  uint8_t b[12];
  // The UID value must be exactly 12 bytes long; its three words are decoded in the object's OMF
  // byte order.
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
  // The record starts with every position at zero. It is put in the file's set and in the global
  // registry, so removeFile can invalidate it.
  auto* it = new (std::nothrow) omfIteratorRec{file};
  if (!it) return OM_ERR_NO_MEMORY;
  file->iterators.insert(it);
  addIterator(it);
  *iterator = it;
  return OM_ERR_NONE;
}

omfErr_t omfiIteratorDispose(omfHdl_t file, omfIterHdl_t iterator) {
  if (!file || !iterator) return OM_ERR_NULL_PARAM;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  // An iterator belonging to another file is rejected before anything is erased or deleted.
  if (!liveIterator(iterator) || iterator->file != file) return OM_ERR_BAD_ITERATOR;
  file->iterators.erase(iterator);
  removeIterator(iterator);
  delete iterator;
  return OM_ERR_NONE;
}


omfErr_t omfiGetNextObject(omfIterHdl_t iterator, omfObject_t* object) {
  if (!iterator || !object) return OM_ERR_NULL_PARAM;
  if (!liveIterator(iterator)) return OM_ERR_BAD_ITERATOR;
  omfFileRec* f = iterator->file;
  const auto& objs = f->container->objects();
  while (iterator->objectPos < objs.size()) {
    size_t i = iterator->objectPos++;
    // objectPos moves past skipped entries as well, so the TOC object and container-only objects
    // are never looked at again.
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
  // Asking about a different object restarts its property walk from the first value.
  if (iterator->propertyObject != object) {
    iterator->propertyObject = object;
    iterator->propertyPos = 0;
  }
  auto values = f->container->values(*entry);
  while (iterator->propertyPos < values.size()) {
    const bento::Value& v = values[iterator->propertyPos++];
    auto it = f->apiPropertyByBento.find(v.property);
    // A value is reported only when its Bento property has an API id and an OMFI: name.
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
  // The buffer size is checked before the handle, so a bad size on a stale handle reports
  // OM_ERR_SMALL_BUFFER.
  if (size <= 0) return OM_ERR_SMALL_BUFFER;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  std::string scratch;
  const std::string* n = propertyName(file, property, &scratch);
  if (!n) {
    name[0] = '\0';
    return OM_ERR_BAD_PROP_ID;
  }
  copyName(*n, size, name);
  return OM_ERR_NONE;
}

// ---- classes ------------------------------------------------------------------

omfErr_t omfsReadClassID(omfHdl_t file, omfObject_t object, omfProperty_t property,
                         omfClassID_t classId) {
  if (!classId) return OM_ERR_NULL_PARAM;
  Located at;
  if (omfErr_t e = locate(file, object, property, Want::ClassTag, &at)) return e;
  // The stored class value must be exactly four bytes, matching omfClassID_t.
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
  if ((*status = checkObject(file, object, &entry)) != OM_ERR_NONE) return false;
  bool result = false;
  *status = objectIsA(file, *entry, classId, &result);
  return result;
}

omfErr_t omfsClassFindSuperClass(omfHdl_t file, const omfClassID_t classId,
                                 omfClassID_t superClass, omfBool* found) {
  if (!file || !classId || !superClass || !found) return OM_ERR_NULL_PARAM;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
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
  // A short name gets the prefix, so "Sound" becomes "omfi:data:Sound".
  std::string full = std::string_view(name).starts_with("omfi:data:") ? name : std::string("omfi:data:") + name;
  if (!file->revision2) {
    // Revision 1 answers with a synthesised record. For example, "Color" maps to slot 0, the
    // Picture record.
    int k = fakeDatakindFor(full);
    *status = k < 0 ? OM_ERR_BAD_DATAKIND : OM_ERR_NONE;
    if (k >= 0) *datakind = &file->fakeDatakinds[size_t(k)];
    return k >= 0;
  }
  // Revision 2 scans the head's definition objects in order (1-based). Entries that fail to
  // resolve or lack a DatakindID are skipped.
  int32_t n = omfsLengthObjRefArray(file, file->head, OMHEADDefinitionObjects);
  for (int32_t i = 1; i <= n; ++i) {
    omfObject_t def = nullptr;
    if (omfsGetNthObjRefArray(file, file->head, OMHEADDefinitionObjects, &def, i) != OM_ERR_NONE)
      continue;
    char id[80];
    Located at;
    if (locate(file, def, 32 /* OMDDEFDatakindID */, Want::String, &at) != OM_ERR_NONE) continue;
    // copyString keeps at most 79 bytes, so a stored id longer than that is cut and cannot equal a
    // longer requested name.
    if (copyString(at, id, sizeof id) == OM_ERR_NONE && full == id) {
      *datakind = def;
      *status = OM_ERR_NONE;
      return true;
    }
  }
  *status = OM_ERR_BAD_DATAKIND;
  return false;
}
