// Sessions and files: begin and end a session, open a file (container, head,
// revision, class dictionary, mob list), close it, register dynamic property
// ids, and the text of every status.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/omftk/toolkit/omf_internal.h"
#include "platform/omftk/toolkit/omf_tables.h"

using omftk::bento::Container;
namespace bento = omftk::bento;
using namespace omftk::detail;

namespace {

// Reads a two-byte version from the head and takes the first of the two names that can be read.
// Major 1 gives revision 1, and major 2 with minor 0 gives revision 2. If neither name reads,
// f->revision keeps the value it already had.
omfErr_t detectRevision(omfFileRec* f) {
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
  // A revision-1 file whose container has a table-of-contents format of 2 or above becomes
  // kOmfRevIMA. revision2 is true only for 2.x, so IMA files follow the revision-1 paths.
  if (f->revision == kOmfRev1x && f->container->tocFormat() >= 2) f->revision = kOmfRevIMA;
  f->revision2 = f->revision == kOmfRev2x;
  return OM_ERR_NONE;
}

// Adds the file's class dictionary entries for classes the built-in table
// does not know.  Files describe CDCI and MDFL without a parent, so letting
// them override the built-in hierarchy would lose every CDCI file mob.
void mergeClassDictionary(omfFileRec* f) {
  // Built-in rows go in first, and emplace never overwrites an existing key. A file entry for a
  // class already present is therefore ignored, and an empty built-in parent is stored as 0.
  for (const auto& c : omftk::builtInClasses(f->revision2))
    f->classParents.emplace(pack4(c.id), c.parent[0] ? pack4(c.parent) : 0);
  omfObject_t head = f->head;
  omfProperty_t dict = f->revision2 ? OMHEADClassDictionary : OMClassDictionary;
  int32_t n = omfsLengthObjRefArray(f, head, dict);
  // Takes the class from whichever of the two class properties reads first.
  auto clsdClass = [&](omfObject_t o, uint32_t* cls) {
    char id[4];
    if (omfsReadClassID(f, o, OMCLSDClass, id) == OM_ERR_NONE ||
        omfsReadClassID(f, o, OMCLSDClassID, id) == OM_ERR_NONE) {
      *cls = pack4(id);
      return true;
    }
    return false;
  };
  // Object reference arrays are indexed from 1. Entries that fail to load, or that name no class,
  // are skipped.
  for (int32_t i = 1; i <= n; ++i) {
    omfObject_t entry = nullptr;
    if (omfsGetNthObjRefArray(f, head, dict, &entry, i) != OM_ERR_NONE) continue;
    uint32_t cls = 0;
    if (!clsdClass(entry, &cls) || f->classParents.count(cls)) continue;
    uint32_t parent = 0;
    omfObject_t parentObj = nullptr;
    if (readObjRef(f, entry, OMCLSDParentClass, &parentObj) == OM_ERR_NONE) clsdClass(parentObj, &parent);
    // A parent that cannot be read stays 0. A class naming itself as parent is also stored as 0,
    // so its chain ends instead of pointing back at itself.
    f->classParents.emplace(cls, parent == cls ? 0 : parent);
  }
}

// Revision-2 files list their mobs in one object reference array on the head. Other files use the
// composition and source mob indexes in turn. Sorting by index brings copies of one pointer
// together, so unique then keeps a mob listed twice, or in both indexes, only once.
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
  mobs.erase(std::unique(mobs.begin(), mobs.end()), mobs.end());
  f->mobs = std::move(mobs);
}

// Runs once per session, on the first omfmInit call, and registers the names in the array's order.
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
  for (const char* n : names) dynamicProperty(s, n);
}

// removeFile runs first, so the handle is no longer registered before its iterators and the record
// itself are freed.
void destroyFile(omfFileRec* f) {
  removeFile(f);
  for (omfIteratorRec* it : f->iterators) delete it;
  f->session->files.erase(f);
  delete f;
}

}  // namespace

// ---- session and file -----------------------------------------------------------

omfErr_t omfsBeginSession(const void* /*productIdentification*/, omfSessionHdl_t* session) {
  if (!session) return OM_ERR_NULL_PARAM;
  // The nothrow form turns allocation failure into OM_ERR_NO_MEMORY instead of an exception. The
  // record is registered before its handle is handed out.
  auto* s = new (std::nothrow) omfSessionRec();
  if (!s) return OM_ERR_NO_MEMORY;
  addSession(s);
  *session = s;
  return OM_ERR_NONE;
}

// The mediaLayer flag makes repeat calls harmless: codec property names are registered only on the
// first call for a session.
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
  removeSession(session);
  delete session;
  return OM_ERR_NONE;
}

omfErr_t omfsOpenFile(const char* path, omfSessionHdl_t session, omfHdl_t* file) {
  if (!path || !file) return OM_ERR_NULL_PARAM;
  *file = nullptr;
  if (!liveSession(session)) return OM_ERR_BAD_SESSION;
  auto source = bento::FileByteSource::open(path, nullptr);
  if (!source) return OM_ERR_FILE_OPEN;
  // The record stays owned by unique_ptr until the end, so every early return frees it.
  auto f = std::make_unique<omfFileRec>();
  f->session = session;
  try {
    if (omfErr_t e = fromBento(Container::open(std::move(source), &f->container, nullptr))) return e;
    const auto& objs = f->container->objects();
    f->objects.resize(objs.size());
    // There is one record per container object, at the same index and with fakeDatakind -1. The
    // four fake datakinds get index UINT32_MAX and slot numbers 0 to 3.
    for (size_t i = 0; i < objs.size(); ++i) f->objects[i] = {f.get(), static_cast<uint32_t>(i), -1};
    for (int k = 0; k < 4; ++k) f->fakeDatakinds[size_t(k)] = {f.get(), UINT32_MAX, k};
    const bento::Object* head = f->container->findObject(bento::kTocObjectId);
    if (!head) return OM_ERR_BAD_HEAD;
    // The head handle is the record at the same position as the table-of-contents object in the
    // container's array.
    f->head = &f->objects[static_cast<size_t>(head - objs.data())];
    for (uint32_t id : f->container->propertyDescriptors())
      f->bentoPropertyByName.emplace(*f->container->globalName(id), id);
    // The revision must be known before API ids are assigned, because propertyIdForName takes the
    // revision2 flag.
    if (omfErr_t e = detectRevision(f.get())) return e;
    for (const auto& [name, id] : f->bentoPropertyByName)
      f->apiPropertyByBento.emplace(id, propertyIdForName(session, name, f->revision2));
    uint32_t tag = 0;
    if (!classTag(f.get(), *head, &tag) || tag != pack4("HEAD")) return OM_ERR_BAD_HEAD;
    bool little = true;
    const char* order = f->revision2 ? "OMFI:HEAD:ByteOrder" : "OMFI:ByteOrder";
    // f->omfLittleEndian is set only when the head's byte order property reads; otherwise it keeps
    // its initial value. The property name depends on the revision.
    if (byteOrderValue(f.get(), valueByName(f.get(), *head, order), &little)) f->omfLittleEndian = little;
    // The lookups below go through the public calls, which want a live handle.
    addFile(f.get());
    mergeClassDictionary(f.get());
    buildMobList(f.get());
  } catch (const std::bad_alloc&) {
    // Unregisters the handle in case addFile had already run before the allocation failed.
    removeFile(f.get());
    return OM_ERR_NO_MEMORY;
  }
  // Only a fully opened file joins the session's set and is released from unique_ptr ownership.
  session->files.insert(f.get());
  *file = f.release();
  return OM_ERR_NONE;
}

omfErr_t omfsCloseFile(omfHdl_t file) {
  if (!file) return OM_ERR_NULL_PARAM;
  // The liveness check stops a second close from reaching destroyFile, which frees the record.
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

// Builds the full name as OMFI:<classId>:<name>, using at most four bytes of classId; for example,
// CDCI and ColorRange give OMFI:CDCI:ColorRange. A name found in the revision-2 table, then the
// revision-1 table, returns that static id. Otherwise the session's dynamic id for the name is
// returned.
omfErr_t omfsRegisterDynamicProp(omfSessionHdl_t session, int32_t /*revisionSet*/, const char* name,
                                 const char* classId, omfType_t /*type*/, int32_t /*option*/,
                                 omfProperty_t* property) {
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

// Returns static text, so the pointer stays valid and must not be freed. Any status not listed
// gives "Unknown error".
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
