// OmfMediaReader: opens an OMF file the way OMFInput always has: the header
// walk that selects the media it serves by default, the mob walk that reads
// that media's descriptor, and the info report written along the way.
//
// It walks and describes; it holds no codec state.  Frames come from a frame
// source (src/frames) made from selectedMedia().  Nothing in here raises: a
// failure is a result plus a message in errorText.
//
// Ownership: the reader owns the toolkit session and file and the report
// file; teardown() releases them.  Handles it gives out (selectedMedia) die
// with the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "omf/media_descriptor.h"
#include "platform/omftk/toolkit/omf_toolkit.h"

namespace omfsrc {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The toolkit's session calls.  A real toolkit fails them only when it runs
// out of memory; tests hand the reader their own to make them fail and to
// count the calls.
struct SessionCalls {
  omfErr_t (*beginSession)(const void*, omfSessionHdl_t*) = omfsBeginSession;
  omfErr_t (*init)(omfSessionHdl_t) = omfmInit;
  omfErr_t (*endSession)(omfSessionHdl_t) = omfsEndSession;
  omfErr_t (*closeFile)(omfHdl_t) = omfsCloseFile;
};

class OmfMediaReader {
 public:
  static constexpr size_t kErrorTextSize = 512;
  static constexpr size_t kPathSize = 260;

  explicit OmfMediaReader(const SessionCalls& calls = {});  // beginSession
  ~OmfMediaReader();  // calls teardown() when the owner has not
  OmfMediaReader(const OmfMediaReader&) = delete;
  OmfMediaReader& operator=(const OmfMediaReader&) = delete;

  // ---- lifecycle ----
  void beginSession();
  void reset();
  int32_t openFile(const char* path);  // 1 success; -1 no session / not opened; 0 header walk failed
  bool openInfoFile(const char* name);
  void teardown();

  // ---- walks ----
  int32_t walkHeader();
  int32_t classifyMedia(omfObject_t media, const omfUID_t& mobId);
  int32_t walkMobs();
  int32_t readFileMob(omfMobObj_t mob);

  // The media the walks selected, as a frame source needs it.  Valid while the
  // file stays open.
  StoredMedia selectedMedia() const;

  // Formats into errorText (replacing the previous text).
  void setError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* error() const { return errorText; }

  // ---- info report ----
  // Writes one report line while infoEnabled; nothing otherwise.
  void report(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Closes the report early (a failure in the mob walk): nothing more is written.
  void closeReport();
  // Whether everything asked of the report so far reached it: false with the
  // reason ("is a link", "permission denied", "no space left on the device")
  // when it could not be created or a write failed.  Flushes it.
  bool reportWritten(std::string& why);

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
  // 1-based position of the selected media in the media data list (0: none).
  int32_t selectedMediaIndex = 0;
  // This session's ids of the dynamic CDCI properties.
  CdciPropertyIds cdciIds;

  MediaDescriptor descriptor;
  CodecKind codecKind = CodecKind::Unknown;
  bool badMediaIndex = false;
  // The message in errorText is the mob walk's "Bad Media Index" (a later
  // message clears it), so that a caller can act on what happened rather
  // than on the words it was told.
  bool badMediaIndexStands = false;
  FilePtr infoFile;
  bool infoEnabled = false;
  char infoPath[kPathSize] = {};
  std::string reportFailure;  // why the report could not be created or written; empty: it could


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
  int32_t setUpJpeg();

  SessionCalls calls_;
};

}  // namespace omfsrc
