// OmfMediaReader: the one object between the clip and the OMF file.
//
// Lifecycle, walks and the info report live in src/omf; the frame fetch and the
// codec paths (readFrame and the members marked "frames" below) live in
// src/frames, which links this library.  Nothing in here raises: a failure is a
// result plus a message in errorText.
//
// Ownership: the reader owns the toolkit session and file, rawFile, infoFile,
// the JFIF frame index, the libjpeg decompressor and its row buffers, and, during
// one MPEG-2 pass only, a libmpeg2 decoder.  teardown() releases all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/omftk/toolkit/omf_toolkit.h"

struct mpeg2dec_s;

namespace omfsrc {
// libjpeg decompressor, source and error managers and the error jump buffer,
// behind one RAII type (src/omf/jpeg_decompressor.h).
struct JpegDecompressor;
// Where the MPEG-2 frames are (src/frames/mpeg2_media.h).
struct Mpeg2Media;
}  // namespace omfsrc

namespace omfsrc {

enum CodecKind : int32_t {
  CodecUnknown = 0,       // no compression name read: uncompressed path, BGR24 clip
  CodecUncompressed = 1,  // "AUNC"
  CodecJfif = 2,          // "JFIF"
  CodecDvNtsc = 3,        // "DV/C", StoredHeight 240 or 480
  CodecDvPal = 4,         // "DV/C", any other StoredHeight
  CodecMpeg2 = 5,         // "MPG2"
};

// Values of the selected media's descriptor.  Names follow the info report.
// Every field is 0 after reset() and keeps that value when no descriptor is read.
struct MediaDescriptor {
  int32_t frameLayout = 0;  // 2: each frame stored as two fields of DisplayHeight lines
  uint32_t StoredHeight = 0;
  uint32_t StoredWidth = 0;
  uint32_t DisplayHeight = 0;
  uint32_t DisplayWidth = 0;
  uint32_t SampledHeight = 0;
  uint32_t SampledWidth = 0;
  int32_t SampledXOffset = 0;
  int32_t SampledYOffset = 0;
  int32_t DisplayXOffset = 0;
  int32_t DisplayYOffset = 0;
  int32_t alphaTransparency = 0;
  int32_t alignmentFactor = 0;
  omfRational_t aspectRatio{0, 0};
  omfRational_t sampleRate{0, 0};
  int64_t frameCount = 0;
  int64_t FrameIndexOffset = 0;  // file position of the JPEG/MPEG frame index value + 2
  uint32_t FirstFrameOffset = 0;
  int32_t componentWidth = 0;
  uint32_t horizontalSubsampling = 0;
  uint32_t blackReferenceLevel = 0;
  uint32_t whiteReferenceLevel = 0;
  uint32_t colorRange = 0;
  int16_t paddingBits = 0;
  int32_t videoLineMap0 = 0;
  int32_t videoLineMap1 = 0;
};

// One JFIF frame's positions inside the media data property.
struct FrameIndexEntry {
  uint32_t frameStart = 0;
  uint32_t secondFieldStart = 0;
  uint32_t frameEnd = 0;
};

// Process-wide ids of the dynamic CDCI properties, rewritten by every reader's
// construction (slot 0 is ComponentWidth ... slot 6 PaddingBits).
extern omfProperty_t cdciPropertyIds[7];

struct FileCloser {
  void operator()(std::FILE* f) const noexcept {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class OmfMediaReader {
 public:
  static constexpr size_t kErrorTextSize = 512;
  static constexpr size_t kPathSize = 260;

  OmfMediaReader();  // beginSession
  ~OmfMediaReader();  // calls teardown() when the owner has not
  OmfMediaReader(const OmfMediaReader&) = delete;
  OmfMediaReader& operator=(const OmfMediaReader&) = delete;

  // ---- lifecycle (src/omf) ----
  void beginSession();
  void reset();
  void registerCdciProperties();
  int32_t openFile(const char* path);  // 1 success; -1 no session / not opened; 0 header walk failed
  bool openInfoFile(const char* name);
  void teardown();

  // ---- walks (src/omf) ----
  int32_t walkHeader();
  int32_t classifyMedia(omfObject_t media, const omfUID_t& mobId);
  int32_t walkMobs();
  int32_t readFileMob(omfMobObj_t mob);

  // ---- frame fetch (src/frames) ----
  // Writes the whole picture for frame n at dst, rows back to back (the layout
  // depends on codecKind).  dstSize is the capacity of dst in bytes: no path
  // writes beyond it.  Returns false with the reason in errorText.
  bool readFrame(uint32_t n, uint8_t* dst, size_t dstSize);
  // Bytes readFrame writes for this media (the size the caller must provide).
  size_t pictureByteSize() const;

  // Formats into errorText (replacing the previous text).
  void setError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* error() const { return errorText; }

  // ---- info report (src/omf) ----
  // Writes one report line while infoEnabled; nothing otherwise.
  void report(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Closes the report early (a failure in the mob walk): nothing more is written.
  void closeReport();

  // ---- state (names as the system documents them) ----
  omfErr_t lastStatus = 0;
  omfSessionHdl_t omfSession = nullptr;
  omfHdl_t omfFile = nullptr;
  int32_t fileRev = 0;
  int32_t omfVersion = 0;
  omfObject_t headObject = nullptr;
  omfObject_t currentObject = nullptr;
  omfUID_t selectedMediaMobId{0, 0, 0};
  char errorText[kErrorTextSize] = "No Error";
  char omfPath[kPathSize] = {};
  bool sessionStarted = false;
  int32_t mobCount = 0;
  int32_t mediaCount = 0;
  int32_t dataDefinitionCount = 0;
  int32_t classDictionaryCount = 0;
  omfObject_t mediaData = nullptr;
  omfProperty_t mediaDataProperty = 0;
  omfDDefObj_t mediaDataKind = nullptr;
  char mediaDataPropertyName[64] = {};
  bool mediaIsPicture = false;

  // frame-fetch working state
  uint32_t mediaDataLength = 0;
  uint32_t frameByteSize = 0;
  uint64_t readOffset = 0;

  MediaDescriptor descriptor;
  std::vector<FrameIndexEntry> frameIndex;
  int32_t fieldOrder = -1;
  int32_t codecKind = CodecUnknown;
  bool firstFetchPending = true;
  bool badMediaIndex = false;
  FilePtr rawFile;
  FilePtr infoFile;
  bool infoEnabled = false;
  char infoPath[kPathSize] = {};

  // JFIF: created by the JPEG set-up of the mob walk, used by the field decoder.
  std::unique_ptr<JpegDecompressor> jpeg;
  std::vector<std::vector<uint8_t>> rowBuffers;  // StoredHeight rows of 3 x StoredWidth

  // MPEG-2: exists only during one decoding pass.
  mpeg2dec_s* mpeg2Decoder = nullptr;
  // MPEG-2 working state: the media data's place and the frames found in it,
  // made by the first frame request.  Shared ownership so that this library
  // can destroy it without seeing the type.
  std::shared_ptr<Mpeg2Media> mpeg2Media;

  // Largest StoredWidth or StoredHeight the JPEG set-up allocates row buffers
  // for.  The size comes from the file; no video format stored in OMF comes near
  // it, and it keeps a lying descriptor from asking for gigabytes.
  static constexpr uint32_t kMaxRowBufferDimension = 16384;

 private:
  // Walk and report helpers (src/omf/media_walk.cpp, src/omf/info_report.cpp).
  omfProperty_t classIdProperty() const { return omfVersion == 2 ? 155 : 1; }
  void readClassId(omfObject_t object, omfProperty_t property, char (&classId)[5]);
  void reportObjects();
  void reportPropertyPositions(omfObject_t object, const char* indent);
  void reportMobDump(const char* title, omfMobObj_t mob);
  void reportLocators(omfMobObj_t mob);
  void reportUnknownMob(omfMobObj_t mob);
  void reportSummary();
  void readDescriptorValues(omfObject_t descriptor);
  int32_t setUpJpeg();
  int32_t setUpMpeg2();
};

}  // namespace omfsrc
