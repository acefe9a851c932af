// OmfMediaReader lifecycle: session, reset, CDCI property registration,
// openFile and teardown.
#include "omf/omf_media_reader.h"

#include <cstdarg>
#include <cstring>

// libmpeg2's header has no C++ linkage guard of its own.
extern "C" {
#include <mpeg2dec/mpeg2.h>
}

#include "omf/jpeg_decompressor.h"

namespace omfsrc {

omfProperty_t cdciPropertyIds[7] = {};

namespace {

// Copies text into a fixed char array.  Refuses (false) rather than truncating:
// a cut path names another file.
template <size_t N>
bool copyPath(char (&dst)[N], const char* src) {
  const size_t len = std::strlen(src);
  if (len >= N) return false;
  std::memcpy(dst, src, len + 1);
  return true;
}

}  // namespace

OmfMediaReader::OmfMediaReader() { beginSession(); }

OmfMediaReader::~OmfMediaReader() { teardown(); }

void OmfMediaReader::beginSession() {
  // Constructing marks everything absent; on a reader that already holds a
  // session (beginSession called again) release it first rather than leak it.
  teardown();
  frameIndex.clear();
  lastStatus = 0;
  sessionStarted = false;
  omfSession = nullptr;
  omfFile = nullptr;
  rawFile.reset();
  infoFile.reset();
  rowBuffers.clear();
  mpeg2Decoder = nullptr;
  jpeg.reset();
  reset();

  lastStatus = omfsBeginSession(nullptr, &omfSession);
  if (lastStatus != 0) {
    omfSession = nullptr;
    setError("Unable to begin OMF session: %d\n", lastStatus);
    return;
  }
  registerCdciProperties();
  lastStatus = omfmInit(omfSession);
  if (lastStatus != 0) {
    setError("Unable to initialize OMF session: %d\n", lastStatus);
    omfsEndSession(omfSession);
    omfSession = nullptr;
    return;
  }
  sessionStarted = true;
}

void OmfMediaReader::reset() {
  std::snprintf(errorText, sizeof errorText, "%s", "No Error");
  omfVersion = 0;
  headObject = nullptr;
  currentObject = nullptr;
  mobCount = 0;
  mediaData = nullptr;
  mediaDataKind = nullptr;
  mediaIsPicture = false;
  mediaDataLength = 0;
  frameByteSize = 0;
  readOffset = 0;
  descriptor = MediaDescriptor{};
  fieldOrder = -1;
  codecKind = CodecUnknown;
  firstFetchPending = true;
  badMediaIndex = false;
  infoFile.reset();
  rawFile.reset();
  infoPath[0] = '\0';
  infoEnabled = false;
}

void OmfMediaReader::registerCdciProperties() {
  // Slot order is fixed: the descriptor read indexes cdciPropertyIds by it.
  // ColorSiting is registered so the name resolves, but never read.
  struct Dynamic {
    const char* name;
    omfType_t type;
  };
  static constexpr Dynamic kCdci[7] = {
      {"ComponentWidth", OMVersionType},   // 25
      {"HorizontalSubsampling", OMBoolean},  // 2
      {"ColorSiting", OMBoolean},          // 2
      {"BlackReferenceLevel", OMInt32},    // 9
      {"WhiteReferenceLevel", OMInt32},    // 9
      {"ColorRange", OMInt32},             // 9
      {"PaddingBits", OMInt32},            // 9
  };
  for (size_t i = 0; i < 7; ++i) {
    // The statuses are not examined: a failed registration leaves the slot's id
    // unknown to the file, and the descriptor read then takes the default.
    omfsRegisterDynamicProp(omfSession, 2, kCdci[i].name, "CDCI", kCdci[i].type, 0,
                            &cdciPropertyIds[i]);
  }
}

int32_t OmfMediaReader::openFile(const char* path) {
  if (!sessionStarted) {
    setError("Session Not Started");
    return -1;
  }
  if (path == nullptr) {
    setError("No OMF file given");
    return -1;
  }
  if (!copyPath(omfPath, path)) {
    setError("OMF file path is longer than %zu characters", kPathSize - 1);
    return -1;
  }

  lastStatus = omfsOpenFile(omfPath, omfSession, &omfFile);
  if (lastStatus != 0) {
    setError("omfsOpenFile error: %d", lastStatus);
    omfsEndSession(omfSession);
    omfSession = nullptr;
    sessionStarted = false;
    omfFile = nullptr;
    return -1;
  }
  report("%s\n", omfPath);

  omfFileRev_t rev = kOmfRev1x;
  lastStatus = omfsFileGetRev(omfFile, &rev);
  fileRev = rev;
  omfVersion = fileRev == 2 ? 2 : 1;
  report("\tFile Version: %d\n", omfVersion);

  if (walkHeader() != 0) return 0;
  walkMobs();
  if (infoEnabled) reportSummary();
  return 1;
}

bool OmfMediaReader::openInfoFile(const char* name) {
  if (!sessionStarted) {
    setError("Session Not Started");
    return false;
  }
  infoFile.reset();
  infoEnabled = false;
  if (name == nullptr || !copyPath(infoPath, name)) {
    infoPath[0] = '\0';
    setError("Unable to open infoFile:\n%s", name != nullptr ? name : "");
    return false;
  }
  // "wt" on the original platform; text and binary mode are the same here.
  infoFile.reset(std::fopen(infoPath, "w"));
  if (!infoFile) {
    setError("Unable to open infoFile:\n%s", infoPath);
    return false;
  }
  infoEnabled = true;
  return true;
}

void OmfMediaReader::teardown() {
  // Each step clears what it released, so a second teardown (the destructor
  // after the owner's call) finds nothing left to do.
  if (omfFile != nullptr) {
    omfsCloseFile(omfFile);
    omfFile = nullptr;
  }
  if (sessionStarted) {
    omfsEndSession(omfSession);
    sessionStarted = false;
    omfSession = nullptr;
  }
  std::vector<FrameIndexEntry>().swap(frameIndex);
  jpeg.reset();
  infoFile.reset();
  infoEnabled = false;
  rawFile.reset();
  if (mpeg2Decoder != nullptr) {
    mpeg2_close(mpeg2Decoder);
    mpeg2Decoder = nullptr;
  }
  mpeg2Media.reset();  // its deleter came with it: the type need not be known here
  std::vector<std::vector<uint8_t>>().swap(rowBuffers);
}

void OmfMediaReader::setError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(errorText, sizeof errorText, format, args);
  va_end(args);
}

}  // namespace omfsrc
