/*
 * Builds a source's FrameContext from the walk's StoredMedia, closes the libmpeg2 decoder it may
 * hold, and formats error and report text into fixed buffers, where vsnprintf cuts off longer
 * text.
 */
#include "frames/frame_context.h"

#include <cstdarg>

// libmpeg2's header has no C++ linkage guard of its own.
extern "C" {
#include <mpeg2dec/mpeg2.h>
}

#include "frames/jpeg_decompressor.h"
#include "frames/mpeg2_media.h"

namespace omfsrc {

FrameContext::FrameContext(const StoredMedia& m)
    : media(m),
      omfPath(m.path),
      descriptor(m.descriptor),
      codecKind(m.codecKind),
      badMediaIndex(m.badMediaIndex) {}

FrameContext::~FrameContext() {
  // Null until an MPEG-2 request opens a decoder, so other kinds close nothing.
  if (mpeg2Decoder != nullptr) mpeg2_close(mpeg2Decoder);
}

void FrameContext::setError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(errorText, sizeof errorText, format, args);
  va_end(args);
}

bool FrameContext::openRawFile(std::string* why) {
  // An already open rawFile is kept as it is; only a null one is reopened.
  if (!rawFile) rawFile = io::RegularFile::open(omfPath, why);
  return rawFile != nullptr;
}

void FrameContext::report(const char* format, ...) {
  // Without a sink the line is never formatted.
  if (!reportSink) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  reportSink(line);
}

}  // namespace omfsrc
