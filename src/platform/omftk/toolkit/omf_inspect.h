// A read-only view of an open file's container for the dump command and for
// tests: what the TOC says, without OMF meaning beyond class tags and names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/omftk/toolkit/omf_toolkit.h"

namespace omftk {

struct InspectProperty {
  std::string name;  // global property name, e.g. "OMFI:DIDD:StoredHeight"
  std::string type;  // global type name, e.g. "omfi:Int32"
  uint64_t length = 0;
  std::optional<uint64_t> position;  // file position of the first byte; none when immediate
  uint32_t segments = 0;
};

struct InspectObject {
  uint32_t id = 0;
  std::optional<std::string> classTag;  // four characters, none when absent
  std::vector<InspectProperty> properties;  // OMFI: properties in TOC order
};

struct InspectReport {
  int tocFormat = 0;                 // 1 or 2
  bool metadataLittleEndian = true;  // Bento (label/TOC) byte order
  bool omfLittleEndian = true;       // the head's ByteOrder
  std::string revision;              // "1", "IMA" or "2"
  bool extendedLabel = false;
  // Ascending id, head included; objects that carry only container data
  // (global names, reference records) left out.
  std::vector<InspectObject> objects;
};

omfErr_t inspectFile(omfHdl_t file, InspectReport* report);

}  // namespace omftk
