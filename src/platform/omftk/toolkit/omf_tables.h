// The toolkit's built-in tables: numeric property ids with their stored names
// per revision, numeric type ids with their type names, and the built-in class
// hierarchy per revision.  Files name properties and types by text; the API
// names them by these numbers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace omftk {

inline constexpr int kStaticPropertyCount = 246;  // ids 0..245; 246 is OMLASTPROP
inline constexpr int kFirstDynamicProperty = 247;
inline constexpr int kStaticTypeCount = 56;       // ids 0..55; 56 is OMLASTTYPE
inline constexpr int kFirstDynamicType = 57;

struct PropertyDef {
  int id;
  const char* symbol;
  const char* rev1Name;  // revision 1 and IMA; null when not registered there
  const char* rev1Type;  // type name(s), alternatives separated by '|'
  const char* rev2Name;
  const char* rev2Type;
};

struct TypeDef {
  int id;
  const char* symbol;
  const char* rev1Name;
  const char* rev2Name;
  bool swabIfNeeded;  // 2/4/8-byte items are swapped to the host's order
};

extern const std::array<PropertyDef, kStaticPropertyCount> kPropertyTable;
extern const std::array<TypeDef, kStaticTypeCount> kTypeTable;

// One built-in class and its parent ("" for a root).
struct ClassDef {
  const char* id;
  const char* parent;
};

// Built-in hierarchy of each revision family (1 covers revision 1 and IMA).
std::span<const ClassDef> builtInClasses(bool revision2);

}  // namespace omftk
