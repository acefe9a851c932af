/*
 * Opens an OMF file through the plug-in and serves its frames. `open` loads the plug-in into the
 * minimal host unless OMFInput is already registered, calls OMFInput and keeps the returned clip.
 * It then reopens the same file with the linked reader to fill the media facts. `getFrame` and
 * `videoInfo` go through that clip, so `open` must succeed before either is called.
 */
#include "support/plugin_clip.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/paths/paths.h"

namespace omfsrc::cli {

using frameserver::AVSValue;
using frameserver::VideoInfo;

namespace {
constexpr const char* kPluginFile = "omfsrc_avs.so";
}

std::string locatePlugin() {
  // An empty OMFSRC_PLUGIN counts as unset.
  if (const char* env = std::getenv("OMFSRC_PLUGIN"); env && *env) return env;
  std::error_code ec;
  // If /proc/self/exe cannot be read, the beside-the-executable candidate is skipped.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = exe.parent_path() / kPluginFile;
    if (std::filesystem::exists(beside, ec)) return beside.string();
  }
#ifdef OMFSRC_PLUGIN_BUILD_PATH
  if (std::filesystem::exists(OMFSRC_PLUGIN_BUILD_PATH, ec)) return OMFSRC_PLUGIN_BUILD_PATH;
#endif
  return kPluginFile;
}

const char* pixelTypeName(int pixelType) {
  switch (pixelType) {
    case VideoInfo::CS_YUY2: return "YUY2";
    case VideoInfo::CS_YV12: return "YV12";
    case VideoInfo::CS_BGR24: return "BGR24";
    default: return "unknown";
  }
}

const char* codecLabel(int32_t codecKind) {
  static const char* const kLabels[] = {"RGBA", "CDCI", "JPEG", "DV/C NTSC", "DV/C PAL", "Mpeg2"};
  // `codecKind` indexes the table directly, so only 0..5 have labels: 3 gives "DV/C NTSC", while 6
  // or -1 give "unknown".
  return codecKind >= 0 && codecKind <= 5 ? kLabels[codecKind] : "unknown";
}

PluginClip::PluginClip(frameserver::FrameOptions frames)
    : host_(std::make_unique<frameserver::MiniHost>(frames)) {}

PluginClip::~PluginClip() = default;

bool PluginClip::open(const std::string& file, int order, bool levels, std::string& error,
                      bool info) {
  try {
    // A second open on the same host reuses the plug-in already loaded.
    if (!host_->hasFunction("OMFInput")) host_->loadPlugin(locatePlugin());
    clip_ = host_->invoke("OMFInput", {file, order, levels ? 1 : 0, info ? 1 : 0}).AsClip();
  } catch (const std::exception& e) {  // host errors, and e.g. out of memory
    error = e.what();
    return false;
  }
  if (!clip_) {
    error = "OMFInput returned no clip";
    return false;
  }
  readFacts(file);
  // With levels asked, stored levels 16 and 235 give true, but 0 and 255 give false.
  levelsApplied_ = levels && (facts_.blackReferenceLevel != 0 || facts_.whiteReferenceLevel != 255);
  return true;
}

void PluginClip::readFacts(const std::string& file) {
  // Resolved exactly as the plug-in resolves it, so both readers open the same file.
  const auto cwd = paths::currentDirectory();
  const paths::PathResult resolved = paths::resolvePath(file, cwd.value_or(""));
  // If resolution fails, the name as given is used.
  facts_.resolvedPath = resolved.ok() ? resolved.path : file;

  OmfMediaReader reader;
  const int32_t opened = reader.openFile(facts_.resolvedPath.c_str());
  // The reader's message is kept even when the open fails; on failure the descriptor and codec
  // kind keep their defaults, and so do the shortcuts copied below.
  facts_.errorText = reader.errorText[0] ? reader.errorText : "No Error";
  if (opened == 1) {
    facts_.descriptor = reader.descriptor;
    facts_.codecKind = reader.codecKind;
  }
  reader.teardown();

  const MediaDescriptor& d = facts_.descriptor;
  facts_.aspectRatio = d.aspectRatio;
  facts_.frameLayout = d.frameLayout;
  facts_.displayHeight = d.DisplayHeight;
  facts_.blackReferenceLevel = d.blackReferenceLevel;
  facts_.whiteReferenceLevel = d.whiteReferenceLevel;
  facts_.colorRange = d.colorRange;
}

bool PluginClip::getFrame(int n, frameserver::PVideoFrame& frame, std::string& error) {
  try {
    // Host exceptions turn into false with their text in `error`.
    frame = host_->getFrame(clip_, n);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace omfsrc::cli
