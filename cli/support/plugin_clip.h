// PluginClip: an OMF file opened the way a frameserver opens it, by loading
// the omfsrc plug-in into the minimal host and calling OMFInput.  Used by the
// info, frames and snapshot commands.
//
// What the clip serves (format, frames) comes from the plug-in.  The media
// descriptor and the reader's message are not part of the host interface; for
// those the file is opened a second time with the reader library linked into
// the tool (MediaFacts), so the plug-in keeps its single exported symbol.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "omf/omf_media_reader.h"
#include "platform/host/frameserver.h"
#include "platform/host/mini_host.h"

namespace omfsrc::cli {

// The plug-in to load: $OMFSRC_PLUGIN when set, else omfsrc_avs.so beside the
// executable, else the build tree's copy (known at compile time), else the
// bare name for the dynamic loader's search path.
std::string locatePlugin();

// "YUY2", "YV12", "BGR24" or "unknown".
const char* pixelTypeName(int pixelType);
// The info report's label of a codec: "RGBA", "CDCI", "JPEG", "DV/C NTSC",
// "DV/C PAL", "Mpeg2" (or "unknown").
const char* codecLabel(int32_t codecKind);

// The selected media as the reader sees it right after its open.
struct MediaFacts {
  MediaDescriptor descriptor;
  int32_t codecKind = CodecUnknown;
  std::string errorText;  // the reader's message after the open ("No Error" if none)
  std::string resolvedPath;

  // Shortcuts into the descriptor.
  omfRational_t aspectRatio{0, 0};
  int32_t frameLayout = 0;
  uint32_t displayHeight = 0;
  uint32_t blackReferenceLevel = 0;
  uint32_t whiteReferenceLevel = 0;
  uint32_t colorRange = 0;
};

class PluginClip {
 public:
  explicit PluginClip(frameserver::FrameOptions frames = {});
  ~PluginClip();
  PluginClip(const PluginClip&) = delete;
  PluginClip& operator=(const PluginClip&) = delete;

  // Loads the plug-in and calls OMFInput(file, order, levels, info).  False
  // with the host error's text (exactly as the plug-in raised it) in `error`.
  bool open(const std::string& file, int order, bool levels, std::string& error,
            bool info = false);

  const frameserver::VideoInfo& videoInfo() const { return clip_->GetVideoInfo(); }
  const MediaFacts& facts() const { return facts_; }
  // Whether the plug-in expands the levels of the frames it serves (asked for,
  // and the stored levels are not already 0 and 255).
  bool levelsApplied() const { return levelsApplied_; }

  // Frame n; false with the host error's text in `error`.
  bool getFrame(int n, frameserver::PVideoFrame& frame, std::string& error);

  frameserver::MiniHost& host() { return *host_; }
  const frameserver::PClip& clip() const { return clip_; }

 private:
  void readFacts(const std::string& file);

  std::unique_ptr<frameserver::MiniHost> host_;
  frameserver::PClip clip_;
  MediaFacts facts_;
  bool levelsApplied_ = false;
};

}  // namespace omfsrc::cli
