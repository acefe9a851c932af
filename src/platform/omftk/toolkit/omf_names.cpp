// Property and type names as files store them <-> the numeric ids of the API.
// Static ids come from omf_tables; names outside them get session-wide ids
// from kFirstDynamicProperty / kFirstDynamicType up, in order of first use.
#include <string>
#include <string_view>

#include "platform/omftk/toolkit/omf_internal.h"
#include "platform/omftk/toolkit/omf_tables.h"

namespace omftk::detail {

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

namespace {
// The stored name of API property `id` in a file of this revision family: its
// own column first, then the other one (a file may carry a name of the other
// revision; the id the iterator hands out must name it back).
const char* staticPropertyName(omfProperty_t id, bool revision2) {
  if (id < 0 || id >= omftk::kStaticPropertyCount) return nullptr;
  const auto& p = omftk::kPropertyTable[static_cast<size_t>(id)];
  const char* own = revision2 ? p.rev2Name : p.rev1Name;
  const char* other = revision2 ? p.rev1Name : p.rev2Name;
  return own ? own : other;
}
}  // namespace

const std::string* propertyName(omfFileRec* f, omfProperty_t id, std::string* scratch) {
  if (const char* s = staticPropertyName(id, f->revision2)) {
    *scratch = s;
    return scratch;
  }
  size_t dyn = static_cast<size_t>(id) - omftk::kFirstDynamicProperty;
  if (id >= omftk::kFirstDynamicProperty && dyn < f->session->dynamicProperties.size())
    return &f->session->dynamicProperties[dyn];
  return nullptr;
}

omfProperty_t dynamicProperty(omfSessionRec* s, const std::string& name) {
  auto it = s->dynamicPropertyIds.find(name);
  if (it != s->dynamicPropertyIds.end()) return it->second;
  omfProperty_t id =
      omftk::kFirstDynamicProperty + static_cast<omfProperty_t>(s->dynamicProperties.size());
  s->dynamicProperties.push_back(name);
  s->dynamicPropertyIds.emplace(name, id);
  return id;
}

omfProperty_t propertyIdForName(omfSessionRec* s, const std::string& name, bool revision2) {
  const auto& t = nameTables();
  const auto& own = revision2 ? t.rev2Props : t.rev1Props;
  const auto& other = revision2 ? t.rev1Props : t.rev2Props;
  if (auto it = own.find(name); it != own.end()) return it->second;
  if (auto it = other.find(name); it != other.end()) return it->second;
  return dynamicProperty(s, name);
}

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

std::string_view typeNameOf(omfFileRec* f, const bento::Value& v) {
  const std::string* n = f->container->globalName(v.type);
  return n ? std::string_view(*n) : std::string_view();
}

bool typeSwabs(omfType_t type) {
  return type >= 0 && type < omftk::kStaticTypeCount &&
         omftk::kTypeTable[static_cast<size_t>(type)].swabIfNeeded;
}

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

}  // namespace omftk::detail
