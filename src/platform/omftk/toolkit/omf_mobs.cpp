// Mobs: which kind a mob is (by class in revision 2, by usage code and
// descriptor in revision 1), the walk over the file's mobs, media
// descriptors and locators.
#include <initializer_list>
#include <utility>

#include "platform/omftk/toolkit/omf_internal.h"

namespace bento = omftk::bento;
using namespace omftk::detail;

namespace {

// Revision 2 follows the mob's MediaDescription reference and revision 1 follows property 70. An
// absent property becomes OM_ERR_NO_DESCRIPTOR, and any other status passes through unchanged.
omfErr_t mediaDescriptor(omfHdl_t file, omfObject_t mob, omfObject_t* descriptor) {
  omfErr_t e = readObjRef(file, mob, file->revision2 ? OMSMOBMediaDescription : 70 /* OMMOBJPhysicalMedia */,
                          descriptor);
  return e == OM_ERR_PROP_NOT_PRESENT ? OM_ERR_NO_DESCRIPTOR : e;
}

// Checks that `mob` is a mob of `file`; leaves its container entry in `entry`.
omfErr_t checkMob(omfHdl_t file, omfObject_t mob, const bento::Object** entry) {
  if (omfErr_t e = checkObject(file, mob, entry)) return e;
  bool isMob = false;
  omfErr_t e = objectIsA(file, **entry, "MOBJ", &isMob);
  // Only a class-dictionary cycle is reported as such; any other objectIsA failure leaves isMob
  // false and ends as OM_ERR_NOT_A_MOB.
  if (e == OM_ERR_CYCLE) return e;
  return isMob ? OM_ERR_NONE : OM_ERR_NOT_A_MOB;
}

omfErr_t rev1Usage(omfHdl_t file, omfObject_t mob, bool* hasUsage, int64_t* usage) {
  omfErr_t e = readSmallInt(file, mob, 68 /* OMMOBJUsageCode */, usage);
  *hasUsage = e == OM_ERR_NONE;
  // A missing usage code is not an error: hasUsage is false and the call succeeds. Other read
  // failures, such as a value of the wrong size, are returned.
  return e == OM_ERR_PROP_NOT_PRESENT ? OM_ERR_NONE : e;
}

// Tests one mob kind; `kind` is the omfMobKind_t value.
bool mobIsKind(omfHdl_t file, omfObject_t mob, omfMobKind_t kind, omfErr_t* status) {
  const bento::Object* entry = nullptr;
  *status = checkMob(file, mob, &entry);
  if (*status != OM_ERR_NONE) return false;
  // kOmfAllMob needs nothing beyond the mob check above.
  if (kind == kOmfAllMob) return true;
  bool result = false;
  if (file->revision2) {
    // A failing objectIsA is recorded in *status, yet its result is still returned, so a later
    // successful test does not clear that error.
    auto classIs = [&](const bento::Object& o, const char* c) {
      bool r = false;
      omfErr_t e = objectIsA(file, o, c, &r);
      if (e != OM_ERR_NONE) *status = e;
      return r;
    };
    auto descriptorIs = [&](std::initializer_list<const char*> classes) {
      omfObject_t d = nullptr;
      // A mob without a readable descriptor is never a file, tape or film mob, and the descriptor
      // error is not copied into *status.
      if (mediaDescriptor(file, mob, &d) != OM_ERR_NONE) return false;
      const bento::Object& de = file->container->objects()[d->index];
      for (const char* c : classes)
        if (classIs(de, c)) return true;
      return false;
    };
    switch (kind) {
      case kOmfCompMob: result = classIs(*entry, "CMOB"); break;
      case kOmfMasterMob: result = classIs(*entry, "MMOB"); break;
      // Source mobs are told apart by descriptor class: MDFL means file, MDTP or GMFL means tape,
      // and MDFM means film.
      case kOmfFileMob: result = classIs(*entry, "SMOB") && descriptorIs({"MDFL"}); break;
      case kOmfTapeMob: result = classIs(*entry, "SMOB") && descriptorIs({"MDTP", "GMFL"}); break;
      case kOmfFilmMob: result = classIs(*entry, "SMOB") && descriptorIs({"MDFM"}); break;
      case kOmfPrimaryMob: {
        // A primary mob is one whose handle appears in the head's property-130 list. Elements that
        // fail to resolve are skipped, and the scan stops at the first match.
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
  bool hasUsage = false;
  int64_t usage = 0;
  if (omfErr_t e = rev1Usage(file, mob, &hasUsage, &usage)) {
    *status = e;
    return false;
  }
  omfObject_t d = nullptr;
  omfErr_t de = mediaDescriptor(file, mob, &d);
  bool hasMedia = de == OM_ERR_NONE;
  int64_t mobKind = -1;
  // If the kind cannot be read, mobKind stays -1, so the file, tape and film tests below all come
  // out false.
  if (hasMedia) readSmallInt(file, d, 59 /* OMMDESMobKind */, &mobKind);
  switch (kind) {
    case kOmfCompMob:
      // Example: with no descriptor and usage 4 the mob is a composition, but with usage 7 it is
      // not; that case is a master mob.
      result = !hasMedia && (!hasUsage || usage == 0 || (usage >= 2 && usage <= 6));
      break;
    case kOmfMasterMob: result = hasUsage && (usage == 7 || usage == 1); break;
    // Revision 1 keeps the kind in the descriptor: 1 means file, 2 or 4 means tape, 3 means film.
    case kOmfFileMob: result = mobKind == 1; break;
    case kOmfTapeMob: result = mobKind == 2 || mobKind == 4; break;
    case kOmfFilmMob: result = mobKind == 3; break;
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
    // kOmfAllMob counts every entry without checking it. For other kinds the status is dropped, so
    // a mob whose test fails is simply not counted.
    if (kind == kOmfAllMob || mobIsKind(file, m, kind, &status)) ++n;
  }
  *count = n;
  return OM_ERR_NONE;
}

// The criteria are ignored: every mob in file->mobs is returned in ascending id order. Progress is
// kept in mobPos, apart from the object and locator positions.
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
omfBool mobTest(omfHdl_t file, omfMobObj_t mob, omfErr_t* status, omfMobKind_t kind) {
  omfErr_t scratch;
  // A null status is allowed; the result then goes to a local and is lost.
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
  return omfsReadUID(file, mob, OMMOBJMobID, mobId);
}

omfErr_t omfsReadObjRef(omfHdl_t file, omfObject_t object, omfProperty_t property,
                        omfObject_t* referenced) {
  if (!referenced) return OM_ERR_NULL_PARAM;
  const bento::Object* entry = nullptr;
  // Any object of the file is accepted here; unlike the mob calls, it need not be a mob.
  if (omfErr_t e = checkObject(file, object, &entry)) return e;
  return readObjRef(file, object, property, referenced);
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
  // Asking about a different mob restarts the locator walk, so alternating two mobs on one
  // iterator keeps returning each mob's first locator.
  if (iterator->locatorMob != mob) {
    iterator->locatorMob = mob;
    iterator->locatorPos = 0;
  }
  int32_t n = omfsLengthObjRefArray(f, d, OMMDESLocator);
  if (iterator->locatorPos >= n) return OM_ERR_NO_MORE_OBJECTS;
  // The position is 1-based after the increment. With n = 2, successive calls give locators 1 and
  // 2, then OM_ERR_NO_MORE_OBJECTS.
  return omfsGetNthObjRefArray(f, d, OMMDESLocator, locator, ++iterator->locatorPos);
}

omfErr_t omfmLocatorGetInfo(omfHdl_t file, omfObject_t locator, omfClassID_t type,
                            omfInt32 pathSize, char* path) {
  if (!path) return OM_ERR_NULL_PARAM;
  if (pathSize <= 0) return OM_ERR_SMALL_BUFFER;
  // The path is emptied first, so any later error, or a class without a path property, leaves an
  // empty string.
  path[0] = '\0';
  const bento::Object* entry = nullptr;
  if (omfErr_t e = checkObject(file, locator, &entry)) return e;
  uint32_t tag = 0;
  if (!classTag(file, *entry, &tag)) return OM_ERR_PROP_NOT_PRESENT;
  // type is optional; when given, it receives the four-character class tag.
  if (type) unpack4(tag, type);
  // The readable path of each locator class.  WINL keeps its path text in
  // PathName; its Shortcut is a binary shell link, used only as a fallback.
  static const std::pair<const char*, const char*> pathProperty[] = {
      {"DOSL", "OMFI:DOSL:PathName"}, {"UNXL", "OMFI:UNXL:PathName"}, {"TXTL", "OMFI:TXTL:Name"},
      {"MACL", "OMFI:MACL:FileName"}, {"NETL", "OMFI:NETL:URLString"}, {"WINL", "OMFI:WINL:PathName"},
      {"WINL", "OMFI:WINL:Shortcut"}};
  // The order of the table matters for WINL: PathName is tried first, and Shortcut only when
  // PathName is absent.
  for (const auto& [cls, name] : pathProperty) {
    if (pack4(cls) != tag) continue;
    const bento::Value* v = valueByName(file, *entry, name);
    if (!v) continue;
    Located at{file, entry, v};
    return copyString(at, path, pathSize);
  }
  // An unknown locator class is not an error; the path just stays empty.
  return OM_ERR_NONE;
}
