// The info report: a plain-text dump of the file's structure and the selected
// media's values.  Each line is written only while the report is open; the
// walks call these helpers at the points where their lines belong.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "omf/omf_media_reader.h"
#include "platform/io/report_file.h"

namespace omfsrc {

void OmfMediaReader::report(const char* format, ...) {
  if (!infoEnabled || !infoFile) return;
  va_list args;
  va_start(args, format);
  if (std::vfprintf(infoFile.get(), format, args) < 0 && reportFailure.empty())
    reportFailure = io::writeFailure(errno);
  va_end(args);
}

void OmfMediaReader::closeReport() {
  std::string why;
  if (!io::closeReportFile(infoFile.release(), &why) && reportFailure.empty()) reportFailure = why;
  infoEnabled = false;
}

bool OmfMediaReader::reportWritten(std::string& why) {
  if (infoFile && std::fflush(infoFile.get()) != 0 && reportFailure.empty())
    reportFailure = io::writeFailure(errno);
  why = reportFailure;
  return reportFailure.empty();
}

// "<indent><name> = <file position>" for every property of the object.  The
// position prints as the signed decimal of its low 32 bits; a value whose
// position the toolkit cannot give (an immediate value) prints 0.
void OmfMediaReader::reportPropertyPositions(omfObject_t object, const char* indent) {
  omfIterHdl_t iter = nullptr;
  if (omfiIteratorAlloc(omfFile, &iter) != 0) return;
  omfProperty_t property = 0;
  omfType_t type = 0;
  while (omfiGetNextProperty(iter, object, &property, &type) == 0) {
    char name[64] = {};
    omfiGetPropertyName(omfFile, property, sizeof name, name);
    omfPosition_t position = 0;
    if (OMGetPropertyFileOffset(omfFile, object, property, 0, type, &position) != 0) position = 0;
    report("%s%s = %d\n", indent, name, static_cast<int32_t>(static_cast<uint32_t>(position)));
  }
  omfiIteratorDispose(omfFile, iter);
}

// Every object of the file with its class and property positions.
void OmfMediaReader::reportObjects() {
  report("Class & Property List: %d\n", mobCount);  // the mob walk has not run yet: 0
  omfIterHdl_t iter = nullptr;
  if (omfiIteratorAlloc(omfFile, &iter) != 0) return;
  omfObject_t object = nullptr;
  while (omfiGetNextObject(iter, &object) == 0) {
    char classId[5];
    readClassId(object, classIdProperty(), classId);
    report("\t%s\n", classId);
    reportPropertyPositions(object, "\t\t");
  }
  omfiIteratorDispose(omfFile, iter);
}

// A mob's entry: title, the mob's dump and, when it has one, its descriptor's.
void OmfMediaReader::reportMobDump(const char* title, omfMobObj_t mob) {
  if (!infoEnabled) return;
  auto dump = [&](omfObject_t object) {
    omfInt32 slots = 0;
    if (omfiMobGetNumSlots(omfFile, object, &slots) != 0) slots = 0;
    report("\t\tSlot Count: %d\n", slots);
    char classId[5];
    readClassId(object, classIdProperty(), classId);
    report("\t\t%s\n", classId);
    reportPropertyPositions(object, "\t\t\t");
  };
  report("%s", title);
  dump(mob);
  omfObject_t desc = nullptr;
  if (omfmMobGetMediaDescription(omfFile, mob, &desc) == 0) dump(desc);
}

// The locators of a source mob.  The count line always says 1 and the list
// always ends with the status that ended the iteration.
void OmfMediaReader::reportLocators(omfMobObj_t mob) {
  if (!infoEnabled) return;
  report("\t  Locator Count: %d\n", 1);
  omfIterHdl_t iter = nullptr;
  omfErr_t status = omfiIteratorAlloc(omfFile, &iter);
  if (status == 0) {
    omfObject_t locator = nullptr;
    while ((status = omfmMobGetNextLocator(iter, mob, &locator)) == 0) {
      char path[128] = {};
      omfClassID_t type = {};
      const omfErr_t info = omfmLocatorGetInfo(omfFile, locator, type, sizeof path, path);
      if (info == 0) report("\t\tLocator: %s\n", path);
      else report("\t\tLocator Error: %s\n", omfsGetErrorString(info));
    }
    omfiIteratorDispose(omfFile, iter);
  }
  report("\t\tLocator Error: %s\n", omfsGetErrorString(status));
}

void OmfMediaReader::reportUnknownMob(omfMobObj_t mob) {
  if (!infoEnabled) return;
  char classId[5];
  readClassId(mob, classIdProperty(), classId);
  char superClass[5] = {};
  omfBool found = false;
  if (omfsClassFindSuperClass(omfFile, classId, superClass, &found) == 0 && found) {
    report("\tUnknown Mob: %s:%s\n", superClass, classId);
  } else {
    report("\tUnknown Mob: %s\n", classId);
  }
}

void OmfMediaReader::reportSummary() {
  const MediaDescriptor& d = descriptor;
  const char* label = codecFacts(codecKind).label;
  // A zero denominator comes only from a damaged rate; print 0 rather than a
  // platform-dependent inf or nan.
  const double fps = d.sampleRate.denominator != 0
                         ? static_cast<double>(d.sampleRate.numerator) / d.sampleRate.denominator
                         : 0.0;
  auto i32 = [](uint32_t v) { return static_cast<int32_t>(v); };
  report("\n%s\n", label);
  report("frameCount: %d\n", static_cast<int32_t>(static_cast<uint32_t>(d.frameCount)));
  report("StoredWidth: %d, StoredHeight: %d\n", i32(d.StoredWidth), i32(d.StoredHeight));
  report("DisplayWidth: %d, DisplayHeight: %d\n", i32(d.DisplayWidth), i32(d.DisplayHeight));
  report("SampledWidth: %d, SampledHeight: %d\n", i32(d.SampledWidth), i32(d.SampledHeight));
  report("Aspect Ratio: %d:%d, fps: %0.3f\n", d.aspectRatio.numerator, d.aspectRatio.denominator,
         fps);
  report("SampledXOffset: %d, SampledYOffset: %d\n", d.SampledXOffset, d.SampledYOffset);
  report("DisplayXOffset: %d, DisplayYOffset: %d\n", d.DisplayXOffset, d.DisplayYOffset);
  report("alphaTransparency: %d, componentWidth: %d\n", d.alphaTransparency, d.componentWidth);
  report("horizontalSubsampling: %d, alignmentFactor: %d, frameLayout: %d\n",
         i32(d.horizontalSubsampling), d.alignmentFactor, d.frameLayout);
  report("blackReferenceLevel: %d, whiteReferenceLevel: %d\n", i32(d.blackReferenceLevel),
         i32(d.whiteReferenceLevel));
  report("colorRange: %d, paddingBits: %d\n", i32(d.colorRange), static_cast<int32_t>(d.paddingBits));
  report("videoLineMap0: %d, videoLineMap1: %d\n", d.videoLineMap0, d.videoLineMap1);
  report("FirstFrameOffset: %u\n", d.FirstFrameOffset);
  report("FrameIndexOffset: %u\n", static_cast<uint32_t>(d.FrameIndexOffset));
  report("\n\n");
}

}  // namespace omfsrc
