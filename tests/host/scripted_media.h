// A scripted stand-in for the library behind the clip: a ClipOpener whose
// media and frame source do what the test says.  It lets a test give the clip
// any descriptor, codec and failure (levels that no fixture has, an unknown
// codec, absurd sizes), and records what the clip asked of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/omf_input_clip.h"

namespace omfsrc::testing {

struct ReaderScript {
  // What the open does: 1 success, 0 a failed walk, -1 not opened.
  int32_t openResult = 1;
  std::string openErrorText = "omfsOpenFile error: 5";
  CodecKind codecKind = CodecKind::Uncompressed;
  MediaDescriptor descriptor;
  // The message a successful open leaves behind (e.g. a mob-walk failure).
  std::string textAfterOpen = "No Error";
  // Bytes readFrame writes; 0 means the size the real source's layout gives.
  size_t pictureBytes = 0;
  // readFrame fails leaving the message as it is (as a failed JFIF decode does).
  bool failReadsWithoutText = false;
  // The open, or every frame read, throws std::bad_alloc (as an allocation
  // the file's sizes ask for may).
  bool openThrows = false;
  bool readsThrow = false;
  // readFrame throws this instead (a decoder whose allocation failed).
  std::function<void()> throwOnRead;

  // Recorded.
  std::string openedPath;
  std::string infoName;
  int openInfoCalls = 0;
  int mediaAsked = -1;
  int teardowns = 0;
  int32_t fieldOrderAtRead = -99;
  size_t lastDstSize = 0;
  const uint8_t* lastDst = nullptr;
};

// The script every clip opened through scriptedOpener() follows; reset per test.
ReaderScript& readerScript();
void resetReaderScript();

// The opener to register with the host (as createOmfInput's userData).
const host::ClipOpener& scriptedOpener();

// The byte the scripted source writes at offset i of frame n's packed picture.
inline uint8_t patternByte(uint32_t n, size_t i) {
  return static_cast<uint8_t>((i * 7 + i / 251 + n * 13) & 0xFF);
}

// Packed picture size of the real sources' layout for a descriptor and codec.
size_t packedPictureBytes(CodecKind codecKind, const MediaDescriptor& d);

}  // namespace omfsrc::testing
