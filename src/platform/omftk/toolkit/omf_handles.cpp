// The live-handle registry and handle checks.  The system is single-threaded;
// the lock keeps tests honest.
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "platform/omftk/toolkit/omf_internal.h"

namespace omftk::detail {
namespace {

// This single mutex guards all three sets; each registry call holds it only for its own lookup or
// update.
std::mutex gRegistryLock;
std::unordered_set<omfSessionRec*> gSessions;
std::unordered_set<omfFileRec*> gFiles;
std::unordered_set<omfIteratorRec*> gIterators;

}  // namespace

bool liveSession(omfSessionHdl_t s) {
  std::lock_guard lock(gRegistryLock);
  // A null handle short-circuits before the lookup; count gives 0 or 1, which becomes the bool.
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

void addSession(omfSessionRec* s) {
  std::lock_guard lock(gRegistryLock);
  gSessions.insert(s);
}
void removeSession(omfSessionRec* s) {
  std::lock_guard lock(gRegistryLock);
  gSessions.erase(s);
}
void addFile(omfFileRec* f) {
  std::lock_guard lock(gRegistryLock);
  gFiles.insert(f);
}
void removeFile(omfFileRec* f) {
  std::lock_guard lock(gRegistryLock);
  gFiles.erase(f);
  // Only the registry entries go: the iterator records and f->iterators are left as they are, but
  // liveIterator now rejects those handles.
  for (omfIteratorRec* it : f->iterators) gIterators.erase(it);
}
void addIterator(omfIteratorRec* i) {
  std::lock_guard lock(gRegistryLock);
  gIterators.insert(i);
}
void removeIterator(omfIteratorRec* i) {
  std::lock_guard lock(gRegistryLock);
  gIterators.erase(i);
}

bool isOpenFile(omfHdl_t file) { return liveFile(file); }

bool ownsObject(omfFileRec* f, omfObject_t o) {
  if (!o) return false;
  // Pure address arithmetic: the pointer must lie inside objects' storage and on a record
  // boundary. With 3 records of 16 bytes at base b, b+32 passes, while b+40 and b+48 fail.
  auto p = reinterpret_cast<uintptr_t>(o);
  auto b = reinterpret_cast<uintptr_t>(f->objects.data());
  if (!f->objects.empty() && p >= b && p < b + f->objects.size() * sizeof(omfObjectRec) &&
      (p - b) % sizeof(omfObjectRec) == 0)
    return true;
  // Otherwise it may be one of the four synthesised datakind records held in fakeDatakinds.
  auto fb = reinterpret_cast<uintptr_t>(f->fakeDatakinds.data());
  return p >= fb && p < fb + sizeof f->fakeDatakinds && (p - fb) % sizeof(omfObjectRec) == 0;
}


omfErr_t checkObject(omfHdl_t file, omfObject_t object, const bento::Object** entry) {
  if (!file || !object) return OM_ERR_NULL_PARAM;
  if (!liveFile(file)) return OM_ERR_BAD_FHDL;
  // Synthesised datakinds pass ownsObject but have no container entry, so they are rejected here.
  if (!ownsObject(file, object) || object->fakeDatakind >= 0) return OM_ERR_BAD_OBJECT;
  *entry = &file->container->objects()[object->index];
  return OM_ERR_NONE;
}

omfObject_t handleFor(omfFileRec* f, uint32_t objectId) {
  const bento::Object* o = f->container->findObject(objectId);
  if (!o) return nullptr;
  // The container entry's position in its object array is also the index of its record in
  // f->objects, because the two lists run in parallel.
  return &f->objects[static_cast<size_t>(o - f->container->objects().data())];
}

}  // namespace omftk::detail
