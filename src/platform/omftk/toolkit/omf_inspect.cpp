/*
 * Builds an InspectReport for an open file. It first copies the container's TOC format, label byte
 * order and extended-label flag, together with the file's own OMF byte order and its revision as
 * text. It then walks the container objects in TOC order and keeps each object that has at least
 * one property whose global name starts with "OMFI:" and whose id is not a Bento-reserved one. For
 * each such property it records the name, type name, length, segment count and first-segment
 * offset.
 */
#include "platform/omftk/toolkit/omf_inspect.h"

#include <string_view>

#include "platform/omftk/toolkit/omf_file.h"

namespace omftk {

omfErr_t inspectFile(omfHdl_t file, InspectReport* report) {
  if (!file || !report) return OM_ERR_NULL_PARAM;
  if (!detail::isOpenFile(file)) return OM_ERR_BAD_FHDL;
  const bento::Container& c = *file->container;
  InspectReport r;
  r.tocFormat = c.tocFormat();
  r.metadataLittleEndian = c.metadataOrder() == bento::ByteOrder::Little;
  r.omfLittleEndian = file->omfLittleEndian;
  r.extendedLabel = c.extendedLabel();
  switch (file->revision) {
    case kOmfRev2x: r.revision = std::string_view("2"); break;
    case kOmfRevIMA: r.revision = std::string_view("IMA"); break;
    // Every revision other than 2x and IMA, including 1x, is reported as "1".
    default: r.revision = std::string_view("1"); break;
  }
  for (const bento::Object& o : c.objects()) {
    InspectObject obj;
    obj.id = o.id;
    for (const bento::Value& v : c.values(o)) {
      const std::string* name = c.globalName(v.property);
      if (v.property < bento::kFirstUserId || !name || !name->starts_with("OMFI:")) continue;
      InspectProperty p;
      p.name = *name;
      const std::string* type = c.globalName(v.type);
      p.type = type ? *type : std::string();
      p.length = v.length;
      p.segments = v.segmentCount;
      auto segs = c.segments(v);
      // An immediate first segment lives inside the TOC entry and has no file offset, so position
      // stays empty.
      if (!segs.empty() && !segs.front().immediate) p.position = segs.front().offset;
      obj.properties.push_back(std::move(p));
    }
    if (obj.properties.empty()) continue;  // container-only objects
    char tag[4];
    if (detail::classTagOf(file, o, tag)) obj.classTag = std::string(tag, 4);
    r.objects.push_back(std::move(obj));
  }
  *report = std::move(r);
  return OM_ERR_NONE;
}

}  // namespace omftk
