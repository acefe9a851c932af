/*
 * Holds the built-in class hierarchies for the two revision families and publishes the property
 * and type tables. Each ClassDef pairs a four-character class id with its parent's id, and an
 * empty parent marks a root. builtInClasses hands one table to callers, which seed a file's class
 * parent map from it before reading the file's own dictionary. The property and type tables are
 * copies of generated rows. A compile-time check proves that every row's id equals its position,
 * so lookups can index by id.
 */
#include "platform/omftk/toolkit/omf_tables.h"

#include "platform/omftk/toolkit/omf_tables_data.h"

namespace omftk {
namespace {

// Parents as the 2.2 toolkit registers them at session start, plus classes
// that codecs register (JPED) or that real files carry (MPEG, MPGI, ...).
// Order does not matter; each class appears once per table.
constexpr ClassDef kRevision2Classes[] = {
    {"OOBJ", ""},     {"HEAD", "OOBJ"}, {"MOBJ", "OOBJ"}, {"CMOB", "MOBJ"}, {"MMOB", "MOBJ"},
    {"SMOB", "MOBJ"}, {"MSLT", "OOBJ"}, {"TRKD", "OOBJ"}, {"MDES", "OOBJ"}, {"MDFL", "MDES"},
    {"MDTP", "MDES"}, {"MDFM", "MDES"}, {"DIDD", "MDFL"}, {"CDCI", "DIDD"}, {"RGBA", "DIDD"},
    {"TIFD", "MDFL"}, {"WAVD", "MDFL"}, {"AIFD", "MDFL"}, {"MDAT", "OOBJ"}, {"IDAT", "MDAT"},
    {"JPEG", "IDAT"}, {"TIFF", "MDAT"}, {"WAVE", "MDAT"}, {"AIFC", "MDAT"}, {"LOCR", "OOBJ"},
    {"DOSL", "LOCR"}, {"MACL", "LOCR"}, {"UNXL", "LOCR"}, {"TXTL", "LOCR"}, {"WINL", "LOCR"},
    {"NETL", "LOCR"}, {"CLSD", "OOBJ"}, {"ATTR", "OOBJ"}, {"ATTB", "OOBJ"}, {"DDEF", "OOBJ"},
    {"EDEF", "OOBJ"}, {"ESLT", "OOBJ"}, {"CTLP", "OOBJ"}, {"IDNT", "OOBJ"}, {"CPNT", "OOBJ"},
    {"SEGM", "CPNT"}, {"TRAN", "CPNT"}, {"SEQU", "SEGM"}, {"FILL", "SEGM"}, {"SCLP", "SEGM"},
    {"TCCP", "SEGM"}, {"ECCP", "SEGM"}, {"EFFE", "SEGM"}, {"CVAL", "SEGM"}, {"VVAL", "SEGM"},
    {"NEST", "SEGM"}, {"SREF", "SEGM"}, {"SLCT", "SEGM"}, {"ERAT", "SEGM"}, {"MGRP", "SEGM"},
    {"PDWN", "SEGM"},
    // codec-registered and found in real files
    {"JPED", "CDCI"}, {"MPEG", "IDAT"}, {"MPGI", "CDCI"}, {"RLE ", "IDAT"}, {"RLED", "DIDD"},
    {"QTMD", "DIDD"}, {"SD2D", "MDFL"}, {"SD2M", "MDAT"}, {"GMFL", "MDES"}, {"DOML", "TXTL"},
    {"MFML", "TXTL"}, {"MSML", "TXTL"}, {"SDSL", "TXTL"}, {"TDES", "MDES"},
};

// In the revision-1 hierarchy many classes are roots with an empty parent, and MOBJ descends from
// TRKG. The trailing block repeats the codec rows of the revision-2 table.
constexpr ClassDef kRevision1Classes[] = {
    {"HEAD", ""},     {"CPNT", ""},     {"TRKG", "CPNT"}, {"MOBJ", "TRKG"}, {"TRAK", ""},
    {"MDES", ""},     {"MDFL", "MDES"}, {"MDTP", "MDES"}, {"MDFM", "MDES"}, {"MDNG", "MDES"},
    {"DIDD", "MDFL"}, {"CDCI", "DIDD"}, {"RGBA", "DIDD"}, {"TIFD", "MDFL"}, {"WAVD", "MDFL"},
    {"AIFD", "MDFL"}, {"MDAT", ""},     {"IDAT", "MDAT"}, {"JPEG", "IDAT"}, {"TIFF", ""},
    {"WAVE", ""},     {"AIFC", ""},     {"DOSL", ""},     {"MACL", ""},     {"UNXL", ""},
    {"TXTL", ""},     {"CLSD", ""},     {"ATTR", ""},     {"ATTB", ""},     {"IDNT", ""},
    {"CLIP", "CPNT"}, {"SEQU", "CPNT"}, {"TRAN", "TRKG"}, {"ATCP", "CLIP"}, {"FILL", "CLIP"},
    {"ECCP", "CLIP"}, {"TCCP", "CLIP"}, {"SCLP", "CLIP"}, {"TRKR", "CLIP"}, {"SLCT", "TRKG"},
    {"WARP", "TRKG"}, {"SPED", "WARP"}, {"MASK", "WARP"}, {"REPT", "WARP"},
    // codec-registered and found in real files
    {"JPED", "CDCI"}, {"MPEG", "IDAT"}, {"MPGI", "CDCI"}, {"RLE ", "IDAT"}, {"RLED", "DIDD"},
    {"QTMD", "DIDD"}, {"SD2D", "MDFL"}, {"SD2M", "MDAT"}, {"GMFL", "MDES"}, {"DOML", "TXTL"},
    {"MFML", "TXTL"}, {"MSML", "TXTL"}, {"SDSL", "TXTL"}, {"TDES", "MDES"},
};

// Lookups index the tables by id, so every row must sit at its own id.
constexpr bool idsMatchRows() {
  // Evaluated at compile time through the static_assert below, so a reordered or missing row in
  // either generated table stops the build.
  for (size_t i = 0; i < detail::kPropertyRows.size(); ++i)
    if (detail::kPropertyRows[i].id != static_cast<int>(i)) return false;
  for (size_t i = 0; i < detail::kTypeRows.size(); ++i)
    if (detail::kTypeRows[i].id != static_cast<int>(i)) return false;
  return true;
}
static_assert(idsMatchRows());

}  // namespace

const std::array<PropertyDef, kStaticPropertyCount> kPropertyTable = detail::kPropertyRows;
const std::array<TypeDef, kStaticTypeCount> kTypeTable = detail::kTypeRows;

// Returns a view of static storage that stays valid for the program's life. true selects the
// revision-2 table; false selects the revision-1 table, which revision-1 and IMA files use.
std::span<const ClassDef> builtInClasses(bool revision2) {
  if (revision2) return kRevision2Classes;
  return kRevision1Classes;
}

}  // namespace omftk
