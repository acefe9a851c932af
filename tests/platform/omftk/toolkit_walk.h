// Walks everything an open file offers through the toolkit API: every object,
// every property under every typed read, every list element, every mob test
// and locator.  Used by the malformed-input tests and the container fuzz
// target: whatever the file holds, each call must return a status, and the
// walk must stay bounded (at most a few thousand reads of 4 KiB).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/omftk/toolkit/omf_inspect.h"
#include "platform/omftk/toolkit/omf_toolkit.h"

namespace omftk::testing {

// Returns a digest of everything read, so that no read is optimised away and
// every delivered byte is touched.
inline uint64_t walkEverything(omfHdl_t file) {
  uint64_t digest = 0;
  auto mix = [&](uint64_t v) { digest = (digest ^ v) * 0x100000001B3ull; };
  auto mixBytes = [&](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) mix(static_cast<const uint8_t*>(p)[i]);
  };
  omfFileRev_t rev{};
  mix(omfsFileGetRev(file, &rev));
  const bool rev2 = rev == kOmfRev2x;
  const omfProperty_t classProp = rev2 ? OMOOBJObjClass : OMObjID;
  omfObject_t head = nullptr;
  if (omfsGetHeadObject(file, &head) != OM_ERR_NONE) return digest;

  // Lists on the head, both kinds, with indexes just outside the range too.
  for (omfProperty_t p : {OMHEADMediaData, OMHEADMobs, OMHEADClassDictionary, OMHEADDefinitionObjects,
                          OMMediaData, OMSourceMobs, OMCompositionMobs, OMClassDictionary}) {
    omfInt32 n = omfsLengthObjRefArray(file, head, p);
    for (omfInt32 i = 0; i <= int64_t{n} + 1 && i < 2000; ++i) {
      omfObject_t o = nullptr;
      mix(omfsGetNthObjRefArray(file, head, p, &o, i));
    }
    n = omfsLengthObjIndex(file, head, p);
    for (omfInt32 i = 0; i <= int64_t{n} + 1 && i < 2000; ++i) {
      omfObject_t o = nullptr;
      omfUID_t id{};
      mix(omfsGetNthObjIndex(file, head, p, i, &id, &o));
      mix(uint32_t(id.prefix) ^ id.major ^ id.minor);
    }
  }

  omfDDefObj_t picture = nullptr;
  omfErr_t st = 0;
  mix(omfiDatakindLookup(file, "omfi:data:Picture", &picture, &st));
  mix(st);

  // Every object and every property under every reader.
  omfIterHdl_t objects = nullptr;
  if (omfiIteratorAlloc(file, &objects) != OM_ERR_NONE) return digest;
  omfObject_t obj = nullptr;
  int visited = 0;
  std::vector<uint8_t> buf(4096);
  while (visited++ < 5000 && omfiGetNextObject(objects, &obj) == OM_ERR_NONE) {
    char cls[4] = {};
    mix(omfsReadClassID(file, obj, classProp, cls));
    mixBytes(cls, 4);
    omfClassID_t super;
    omfBool found = false;
    mix(omfsClassFindSuperClass(file, cls, super, &found));
    for (const char* c : {"MOBJ", "MDES", "MDFL", "CDCI", "IDAT", "JPEG", "LOCR", "SMOB"}) {
      mix(omfsIsTypeOf(file, obj, c, &st));
      mix(st);
    }
    omfInt32 slots = 0;
    mix(omfiMobGetNumSlots(file, obj, &slots));
    omfProperty_t prop = 0;
    omfType_t type = 0;
    int props = 0;
    while (props++ < 200 && omfiGetNextProperty(objects, obj, &prop, &type) == OM_ERR_NONE) {
      char name[64];
      mix(omfiGetPropertyName(file, prop, sizeof name, name));
      omfInt32 i32 = 0;
      omfUInt32 u32 = 0;
      omfRational_t r{};
      omfLength_t len = 0;
      omfFrameLayout_t layout{};
      omfUID_t uid{};
      char text[128];
      // Each status is mixed before the value it filled in: the values come
      // from the file, so they are mixed as unsigned and cannot overflow.
      mix(omfsReadInt32(file, obj, prop, &i32));
      mix(uint32_t(i32));
      mix(omfsReadUInt32(file, obj, prop, &u32));
      mix(u32);
      mix(omfsReadRational(file, obj, prop, &r));
      mix(uint32_t(r.numerator) ^ uint64_t(uint32_t(r.denominator)) << 32);
      mix(omfsReadExactEditRate(file, obj, prop, &r));
      mix(omfsReadLength(file, obj, prop, &len));
      mix(uint64_t(len));
      mix(omfsReadLayoutType(file, obj, prop, &layout));
      mix(uint32_t(layout));
      mix(omfsReadUID(file, obj, prop, &uid));
      mix(uid.major);
      mix(omfsLengthString(file, obj, prop));
      if (omfsReadString(file, obj, prop, text, sizeof text) == OM_ERR_NONE) mixBytes(text, strnlen(text, sizeof text));
      const omfLength_t size = omfsLengthDataValue(file, obj, prop);
      mix(uint64_t(size) + uint64_t(omfsLengthVarLenBytes(file, obj, prop)));
      for (omfPosition_t off : {omfPosition_t{0}, size / 2, size > 0 ? size - 1 : 0, size, size + 5}) {
        omfUInt32 got = 0;
        mix(omfsReadDataValue(file, obj, prop, picture, buf.data(), off, 4096, &got));
        mixBytes(buf.data(), got);
        omfInt32 got32 = 0;
        mix(omfsReadVarLenBytes(file, obj, prop, off, 64, buf.data(), &got32));
        for (omfInt32 w : {2, 4, 8})
          mix(OMReadProp(file, obj, prop, off, kOmfSwabIfNeeded, type, w, buf.data()));
        omfPosition_t pos = 0;
        mix(OMGetPropertyFileOffset(file, obj, prop, off, type, &pos) + uint64_t(pos));
      }
      omfInt32 n = omfsLengthObjRefArray(file, obj, prop);
      for (omfInt32 i = 1; i <= n && i < 64; ++i) {
        omfObject_t e = nullptr;
        mix(omfsGetNthObjRefArray(file, obj, prop, &e, i));
      }
    }
  }
  mix(omfiIteratorDispose(file, objects));

  // Mobs: counts, kinds, descriptors, locators.
  omfInt32 count = 0;
  for (omfMobKind_t k : {kOmfCompMob, kOmfMasterMob, kOmfFileMob, kOmfTapeMob, kOmfFilmMob, kOmfPrimaryMob, kOmfAllMob}) {
    mix(omfiGetNumMobs(file, k, &count));
    mix(uint32_t(count));
  }
  omfIterHdl_t mobs = nullptr;
  if (omfiIteratorAlloc(file, &mobs) != OM_ERR_NONE) return digest;
  omfMobObj_t mob = nullptr;
  for (int i = 0; i < 2000 && omfiGetNextMob(mobs, nullptr, &mob) == OM_ERR_NONE; ++i) {
    mix(omfiIsACompositionMob(file, mob, &st) + omfiIsAMasterMob(file, mob, &st) * 2 +
        omfiIsAFileMob(file, mob, &st) * 4 + omfiIsATapeMob(file, mob, &st) * 8 +
        omfiIsAFilmMob(file, mob, &st) * 16);
    omfUID_t id{};
    mix(omfiMobGetMobID(file, mob, &id) + id.minor);
    omfObject_t d = nullptr;
    mix(omfmMobGetMediaDescription(file, mob, &d));
    omfObject_t loc = nullptr;
    for (int j = 0; j < 64 && omfmMobGetNextLocator(mobs, mob, &loc) == OM_ERR_NONE; ++j) {
      omfClassID_t type;
      char path[128];
      if (omfmLocatorGetInfo(file, loc, type, sizeof path, path) == OM_ERR_NONE) mixBytes(path, strnlen(path, sizeof path));
    }
  }
  mix(omfiIteratorDispose(file, mobs));

  InspectReport report;
  if (inspectFile(file, &report) == OM_ERR_NONE) mix(report.objects.size());
  return digest;
}

}  // namespace omftk::testing
