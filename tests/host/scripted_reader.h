// A scripted stand-in for OmfMediaReader, linked into the clip's unit tests in
// place of the real reader.  It lets a test give the clip any descriptor, codec
// and failure (levels that no fixture has, an unknown codec, absurd sizes), and
// records what the clip asked of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "omf/omf_media_reader.h"

namespace omfsrc::testing {

struct ReaderScript {
  // What openFile does.
  int32_t openResult = 1;
  std::string openErrorText = "omfsOpenFile error: 5";
  int32_t codecKind = CodecUncompressed;
  MediaDescriptor descriptor;
  // errorText left behind by a successful open (e.g. a mob-walk failure).
  std::string textAfterOpen = "No Error";
  // Bytes readFrame writes; 0 means the size the reader's layout gives.
  size_t pictureBytes = 0;
  // readFrame fails leaving errorText as it is (as a failed JFIF decode does).
  bool failReadsWithoutText = false;

  // Recorded.
  std::string openedPath;
  std::string infoName;
  int openInfoCalls = 0;
  int teardowns = 0;
  int32_t fieldOrderAtRead = -99;
  size_t lastDstSize = 0;
  const uint8_t* lastDst = nullptr;
};

// The script every reader constructed from now on follows; reset per test.
ReaderScript& readerScript();
void resetReaderScript();

// The byte the scripted reader writes at offset i of frame n's packed picture.
inline uint8_t patternByte(uint32_t n, size_t i) {
  return static_cast<uint8_t>((i * 7 + i / 251 + n * 13) & 0xFF);
}

// Packed picture size of the real reader's layout for a descriptor and codec.
size_t packedPictureBytes(int32_t codecKind, const MediaDescriptor& d);

}  // namespace omfsrc::testing
