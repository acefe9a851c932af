// OmfInputClip: the clip a script gets from OMFInput.  It owns one
// OmfMediaReader, maps the reader's descriptor onto the host's VideoInfo, asks
// the reader for frames and turns reader failures into host errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/levels_table.h"
#include "omf/omf_media_reader.h"
#include "platform/host/frameserver.h"

namespace omfsrc::host {

// The script function the plug-in registers, and its signature.
inline constexpr const char* kFunctionName = "OMFInput";
inline constexpr const char* kFunctionSignature = "[file]s[order]i[levels]i[info]i";

// Clip dimensions beyond this are refused at construction: no real video comes
// near it, and a descriptor claiming more would make the host allocate
// gigabytes per frame (or overflow its size arithmetic).
inline constexpr uint32_t kMaxClipDimension = 8192;

// Pixel type the clip serves for a codec: MPEG-2 is YV12, the recognised
// YUV codecs YUY2, and media whose codec stayed unknown BGR24.
int pixelTypeFor(int32_t codecKind);

class OmfInputClip : public frameserver::IClip {
 public:
  // Raises a host error (does not return) when the file cannot be opened.
  OmfInputClip(const char* file, int order, bool levels, bool info,
               frameserver::IScriptEnvironment* env);
  ~OmfInputClip() override;

  frameserver::PVideoFrame GetFrame(int n, frameserver::IScriptEnvironment* env) override;
  bool GetParity(int n) override;
  void GetAudio(void* buf, int64_t start, int64_t count,
                frameserver::IScriptEnvironment* env) override;
  void SetCacheHints(int cachehints, int frameRange) override;
  const frameserver::VideoInfo& GetVideoInfo() override;

  // For tests and tools linked with the clip directly.
  const OmfMediaReader& reader() const { return *reader_; }
  const std::string& resolvedPath() const { return resolvedPath_; }
  bool levelsActive() const { return levelsActive_; }
  const LevelsTable& levelsTable() const { return levelsTable_; }

 private:
  // Gets the picture into `frame`: straight into its buffer when the frame is
  // laid out exactly as the reader writes (packed rows, planes back to back),
  // otherwise through scratch_ and a row-by-row copy.
  bool readInto(frameserver::VideoFrame& frame, uint32_t n);
  void copyFromScratch(frameserver::VideoFrame& frame) const;

  frameserver::VideoInfo vi_{};
  frameserver::PVideoFrame lastFrame_;
  std::unique_ptr<OmfMediaReader> reader_;
  std::string resolvedPath_;
  std::vector<char> messageBuffer_;
  bool infoRequested_ = false;
  bool levelsActive_ = false;
  LevelsTable levelsTable_;
  int32_t order_ = -1;
  int32_t codecKind_ = CodecUnknown;
  int32_t frameLayout_ = 0;
  std::vector<uint8_t> scratch_;  // the packed picture, when the host frame is not
};

// The create callback registered with the host for OMFInput.  Arguments by
// position: file (string), order (int, -1), levels (int, 0), info (int, 0); an
// absent argument or one of another kind takes the default.
frameserver::AVSValue createOmfInput(frameserver::AVSValue args, void* userData,
                                     frameserver::IScriptEnvironment* env);

}  // namespace omfsrc::host
