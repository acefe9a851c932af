// Internal records behind the toolkit's opaque handles (toolkit layer only).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/omftk/bento/container.h"
#include "platform/omftk/toolkit/omf_toolkit.h"

struct omfSessionRec {
  bool mediaLayer = false;
  // Names outside the built-in tables, by id - kFirstDynamicProperty / Type.
  std::vector<std::string> dynamicProperties;
  std::unordered_map<std::string, omfProperty_t> dynamicPropertyIds;
  std::vector<std::string> dynamicTypes;
  std::unordered_map<std::string, omfType_t> dynamicTypeIds;
  std::unordered_set<omfFileRec*> files;
};

struct omfObjectRec {
  omfFileRec* file;
  uint32_t index;      // into the container's object list
  int fakeDatakind;    // revision 1: index of a synthesised datakind, else -1
};

struct omfIteratorRec {
  omfFileRec* file;
  size_t objectPos = 0;
  omfObject_t propertyObject = nullptr;
  size_t propertyPos = 0;
  size_t mobPos = 0;
  omfObject_t locatorMob = nullptr;
  int32_t locatorPos = 0;
};

struct omfFileRec {
  omfSessionRec* session = nullptr;
  std::unique_ptr<omftk::bento::Container> container;
  omfFileRev_t revision = kOmfRev1x;
  bool revision2 = false;
  bool omfLittleEndian = true;  // the head's ByteOrder ("II" unless "MM")
  std::vector<omfObjectRec> objects;  // parallel to container->objects()
  // Revision 1 has no datakind objects: Picture, Sound, Timecode, Edgecode.
  std::array<omfObjectRec, 4> fakeDatakinds{};
  omfObjectRec* head = nullptr;
  // Global property names of this file: text -> first Bento id, Bento id -> API id.
  std::unordered_map<std::string, uint32_t> bentoPropertyByName;
  std::unordered_map<uint32_t, omfProperty_t> apiPropertyByBento;
  // Class -> parent (packed four characters; 0 for a root).
  std::unordered_map<uint32_t, uint32_t> classParents;
  std::vector<omfObjectRec*> mobs;  // ascending object id
  std::unordered_set<omfIteratorRec*> iterators;
};

namespace omftk::detail {
bool isOpenFile(omfHdl_t file);
// The object's class tag (four bytes), or false when it has none.
bool classTagOf(omfFileRec* file, const bento::Object& object, char tag[4]);
bool objectLittleEndian(omfFileRec* file, const bento::Object& object);
}  // namespace omftk::detail
