// OmfMediaReader lifecycle: session, reset, openFile and teardown.
#include "omf/omf_media_reader.h"

#include "platform/io/report_file.h"

#include <cstdarg>
#include <cstring>

namespace omfsrc {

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

OmfMediaReader::OmfMediaReader(const SessionCalls& calls) : calls_(calls) { beginSession(); }

OmfMediaReader::~OmfMediaReader() { teardown(); }

void OmfMediaReader::beginSession() {
  // Constructing marks everything absent; on a reader that already holds a
  // session (beginSession called again) release it first rather than leak it.
  teardown();
  lastStatus = 0;
  sessionStarted = false;
  omfSession = nullptr;
  omfFile = nullptr;
  infoFile.reset();
  reset();

  lastStatus = calls_.beginSession(nullptr, &omfSession);
  if (lastStatus != 0) {
    omfSession = nullptr;
    setError("Unable to begin OMF session: %d\n", lastStatus);
    return;
  }
  cdciIds = registerCdciProperties(omfSession);
  lastStatus = calls_.init(omfSession);
  if (lastStatus != 0) {
    setError("Unable to initialize OMF session: %d\n", lastStatus);
    calls_.endSession(omfSession);
    omfSession = nullptr;
    return;
  }
  sessionStarted = true;
}

void OmfMediaReader::reset() {
  std::snprintf(errorText, sizeof errorText, "%s", "No Error");
  badMediaIndexStands = false;
  omfVersion = 0;
  headObject = nullptr;
  currentObject = nullptr;
  mobCount = 0;
  mediaData = nullptr;
  mediaDataKind = nullptr;
  mediaIsPicture = false;
  selectedMediaIndex = 0;
  descriptor = MediaDescriptor{};
  codecKind = CodecKind::Unknown;
  badMediaIndex = false;
  infoFile.reset();
  infoPath[0] = '\0';
  infoEnabled = false;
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
    calls_.endSession(omfSession);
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
  // Never through a link, never blocking on a FIFO: the name is in a folder
  // that others may write to.
  std::string why;
  infoFile.reset(io::createReportFile(infoPath, &why));
  if (!infoFile) {
    reportFailure = why;
    setError("Unable to open infoFile:\n%s", infoPath);
    return false;
  }
  reportFailure.clear();
  infoEnabled = true;
  return true;
}

void OmfMediaReader::teardown() {
  // Each step clears what it released, so a second teardown (the destructor
  // after the owner's call) finds nothing left to do.
  if (omfFile != nullptr) {
    calls_.closeFile(omfFile);
    omfFile = nullptr;
  }
  if (sessionStarted) {
    calls_.endSession(omfSession);
    sessionStarted = false;
    omfSession = nullptr;
  }
  infoFile.reset();
  infoEnabled = false;
}

StoredMedia OmfMediaReader::selectedMedia() const {
  StoredMedia m;
  m.file = omfFile;
  m.fileRev = fileRev;
  m.path = omfPath;
  m.mediaData = mediaData;
  m.dataProperty = mediaDataProperty;
  m.dataPropertyName = mediaDataPropertyName;
  m.dataKind = mediaDataKind;
  m.isPicture = mediaIsPicture;
  m.descriptor = descriptor;
  m.codecKind = codecKind;
  m.badMediaIndex = badMediaIndex;
  return m;
}

void OmfMediaReader::setError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(errorText, sizeof errorText, format, args);
  va_end(args);
  badMediaIndexStands = false;
}

}  // namespace omfsrc
