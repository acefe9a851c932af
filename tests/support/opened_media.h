// Opening a file for a test the way the clip does: a MediaFile, the media it
// selects (the default one, or catalogue media N) and that media's frame
// source, prepared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frames/frame_context.h"
#include "frames/frame_source.h"
#include "media/media_file.h"

namespace omfsrc::test {

struct OpenedMedia {
  std::unique_ptr<MediaFile> file;
  int openResult = -1;
  MediaSelection selection;
  std::unique_ptr<FrameSource> source;  // null when the open or the selection failed
  std::string why;                      // the selection's refusal

  OmfMediaReader& reader() { return file->reader(); }
  // The source's working state (frame index, offsets); the source must exist.
  const FrameContext& context() const { return *frameContextOf(*source); }
  bool readFrame(uint32_t n, uint8_t* dst, size_t size) { return source->readFrame(n, dst, size); }
  size_t pictureByteSize() const { return source->pictureByteSize(); }
  const char* error() const { return source ? source->error() : file->error(); }
};

// media 0: the default selection (served even when the walk failed, so that
// tests see the same frame failures the clip would); N: catalogue media N.
inline OpenedMedia openMedia(const std::string& path, int32_t order = -1, int media = 0,
                             const std::string& reportPath = {}) {
  OpenedMedia m;
  m.file = std::make_unique<MediaFile>();
  m.openResult = m.file->open(path, reportPath);
  if (m.openResult < 0) return m;
  if (media == 0) {
    m.selection = m.file->defaultSelection();
  } else if (Result<MediaSelection> asked = m.file->select(media)) {
    m.selection = std::move(*asked);
  } else {
    m.why = asked.error().message;
    return m;
  }
  m.source = m.file->openFrameSource(m.selection, order);
  m.source->prepare();
  return m;
}

}  // namespace omfsrc::test
