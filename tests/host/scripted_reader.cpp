#include "scripted_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

namespace omfsrc {

struct JpegDecompressor {};
omfProperty_t cdciPropertyIds[7] = {};

namespace testing {

ReaderScript& readerScript() {
  static ReaderScript script;
  return script;
}

void resetReaderScript() { readerScript() = ReaderScript{}; }

size_t packedPictureBytes(int32_t codecKind, const MediaDescriptor& d) {
  const size_t w = d.DisplayWidth;
  const size_t h = size_t{d.DisplayHeight} * (d.frameLayout == 2 ? 2 : 1);
  switch (codecKind) {
    case CodecDvNtsc: return 720 * 2 * 480;
    case CodecDvPal: return 720 * 2 * 576;
    case CodecMpeg2: return w * h + 2 * (w / 2) * ((h + 1) / 2);
    default: return 2 * w * h;  // YUY2 rows, also for the unknown codec
  }
}

}  // namespace testing

using testing::readerScript;

namespace {
// Readers already torn down, so the destructor does not tear down twice (the
// real reader remembers this in its own state).
std::set<const OmfMediaReader*>& tornDown() {
  static std::set<const OmfMediaReader*> readers;
  return readers;
}
}  // namespace

OmfMediaReader::OmfMediaReader() { beginSession(); }
OmfMediaReader::~OmfMediaReader() {
  if (tornDown().erase(this) == 0) {
    teardown();
    tornDown().erase(this);
  }
}
void OmfMediaReader::beginSession() { sessionStarted = true; }
void OmfMediaReader::reset() {}
void OmfMediaReader::registerCdciProperties() {}

bool OmfMediaReader::openInfoFile(const char* name) {
  ++readerScript().openInfoCalls;
  readerScript().infoName = name;
  return true;
}

int32_t OmfMediaReader::openFile(const char* path) {
  auto& s = readerScript();
  s.openedPath = path;
  if (s.openResult != 1) {
    std::snprintf(errorText, sizeof errorText, "%s", s.openErrorText.c_str());
    return s.openResult;
  }
  codecKind = s.codecKind;
  descriptor = s.descriptor;
  std::snprintf(errorText, sizeof errorText, "%s", s.textAfterOpen.c_str());
  return 1;
}

void OmfMediaReader::teardown() {
  ++readerScript().teardowns;
  tornDown().insert(this);
}

size_t OmfMediaReader::pictureByteSize() const {
  const auto& s = readerScript();
  return s.pictureBytes ? s.pictureBytes : testing::packedPictureBytes(codecKind, descriptor);
}

// Like a decoder that always produces its whole picture, this writes
// pictureByteSize() bytes whatever dstSize says: the clip must never hand it a
// smaller buffer (ASan reports it when it does).
bool OmfMediaReader::readFrame(uint32_t n, uint8_t* dst, size_t dstSize) {
  auto& s = readerScript();
  s.fieldOrderAtRead = fieldOrder;
  s.lastDstSize = dstSize;
  s.lastDst = dst;
  if (s.failReadsWithoutText) return false;
  if (static_cast<int64_t>(n) >= descriptor.frameCount) {
    setError("Requested frame %d is greater than Framecount %d", static_cast<int>(n),
             static_cast<int>(descriptor.frameCount));
    return false;
  }
  const size_t bytes = pictureByteSize();
  for (size_t i = 0; i < bytes; ++i) dst[i] = testing::patternByte(n, i);
  return true;
}

void OmfMediaReader::setError(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(errorText, sizeof errorText, format, ap);
  va_end(ap);
}

}  // namespace omfsrc
