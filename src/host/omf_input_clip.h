// OmfInputClip: the clip a script gets from OMFInput.  It opens the file
// through the library (ClipMedia: a MediaFile and the frame source of the
// selected media), maps the media's descriptor onto the host's VideoInfo, asks
// the source for frames and turns failures into host errors.
//
// Hosts call GetFrame from several threads: requests are served one at a time
// per clip (the source and the toolkit file behind it are not re-entrant), and
// every request gets a frame of its own, so a frame returned to one caller is
// never touched by another request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/sound_source.h"
#include "conform/composition_sound.h"
#include "frames/frame_source.h"
#include "host/levels_table.h"
#include "omf/media_descriptor.h"
#include "platform/host/frameserver.h"

namespace omfsrc::host {

// The script function the plug-in registers, and its signature.
inline constexpr const char* kFunctionName = "OMFInput";
inline constexpr const char* kFunctionSignature = "[file]s[order]i[levels]i[info]i[media]i[audio]i[composition]i[track]i";

// Clip dimensions beyond this are refused at construction: no real video comes
// near it, and a descriptor claiming more would make the host allocate
// gigabytes per frame (or overflow its size arithmetic).
inline constexpr uint32_t kMaxClipDimension = kMaxServedDimension;

// The host's pixel type for a source's pictures (native types as they are
// served: convert/picture_convert.h).
int pixelTypeFor(PixelType type);
// The host's sample type for samples served in `format` (8-bit: unsigned).
int sampleTypeFor(audio::SampleFormat format);

// What the clip needs of an opened file: the selected media's descriptor and
// its frame source, and the sound source when sound was asked for.  Released
// when the clip goes.
class ClipMedia {
 public:
  virtual ~ClipMedia() = default;
  // False for an audio-only clip: descriptor() and source() are then not used.
  virtual bool hasPicture() const { return true; }
  virtual const MediaDescriptor& descriptor() const = 0;
  virtual FrameSource& source() = 0;
  virtual audio::SoundSource* sound() { return nullptr; }
  // A composition's sound, served as its stereo mix (float) in place of a
  // sound media; null for a media clip.
  virtual conform::CompositionSound* compositionSound() { return nullptr; }
};

struct ClipOpenRequest {
  std::string path;         // resolved
  std::string reportPath;   // the info report's name; empty: no report
  std::string reportError;  // a report was asked for but cannot be named: why
  int media = 0;            // 0: the default selection; N: catalogue media N
  int order = -1;
  int audio = 0;            // 0: no sound; N: catalogue media N (sound media)
  int composition = 0;      // N: composition N (numbered as `omfsrc compositions` does)
  int track = 0;            // with a composition: picture track T (0: the first)
};

// Opens the file and selects the media; null with the host error's text in
// `error` when the clip cannot be made.
using ClipOpener =
    std::function<std::unique_ptr<ClipMedia>(const ClipOpenRequest& request, std::string& error)>;

// The library's opener (a MediaFile).
std::unique_ptr<ClipMedia> openClipMedia(const ClipOpenRequest& request, std::string& error);

class OmfInputClip : public frameserver::IClip {
 public:
  // Raises a host error (does not return) when the file cannot be opened.
  // `opener` defaults to openClipMedia.
  // `composition` > 0 serves that composition instead of a media.
  OmfInputClip(const char* file, int order, bool levels, bool info, int media, int audio,
               frameserver::IScriptEnvironment* env, const ClipOpener& opener = {}, int composition = 0,
               int track = 0);
  ~OmfInputClip() override;

  frameserver::PVideoFrame GetFrame(int n, frameserver::IScriptEnvironment* env) override;
  bool GetParity(int n) override;
  void GetAudio(void* buf, int64_t start, int64_t count,
                frameserver::IScriptEnvironment* env) override;
  int SetCacheHints(int cachehints, int frameRange) override;
  const frameserver::VideoInfo& GetVideoInfo() override;

  // For tests and tools linked with the clip directly.
  const std::string& resolvedPath() const { return resolvedPath_; }
  bool levelsActive() const { return levelsActive_; }
  const LevelsTable& levelsTable() const { return levelsTable_; }

 private:
  // Gets the picture into `frame`: straight into its buffer when the frame is
  // laid out exactly as the reader writes (packed rows, planes back to back),
  // otherwise through scratch_ and a row-by-row copy.
  bool readInto(frameserver::VideoFrame& frame, uint32_t n);
  // GetFrame and GetAudio inside the edge that turns every failure into a
  // host error.
  frameserver::PVideoFrame serveFrame(int n, frameserver::IScriptEnvironment* env);
  void serveAudio(void* buf, int64_t start, int64_t count, frameserver::IScriptEnvironment* env);
  // The audio fields of vi_ from the sound source, when there is one.
  void setAudioInfo();
  void copyFromScratch(frameserver::VideoFrame& frame) const;

  frameserver::VideoInfo vi_{};
  std::unique_ptr<ClipMedia> media_;
  std::string resolvedPath_;
  bool infoRequested_ = false;
  bool levelsActive_ = false;
  LevelsTable levelsTable_;
  int32_t order_ = -1;
  // Serialises frame and audio requests: the sources, scratch_ and the
  // toolkit file behind them serve one request at a time.
  std::mutex requestLock_;
  std::vector<uint8_t> scratch_;  // the packed picture, when the host frame is not
  std::vector<uint8_t> native_;   // the source's picture, when the host has no type for it
};

// The create callback registered with the host for OMFInput.  Arguments by
// position: file (string), order (int, -1), levels (int, 0), info (int, 0),
// media (int, 0), audio (int, 0), composition (int, 0), track (int, 0); an absent argument or one of another kind
// takes the default.
// userData, when not null, points at the ClipOpener to use.
frameserver::AVSValue createOmfInput(frameserver::AVSValue args, void* userData,
                                     frameserver::IScriptEnvironment* env);

}  // namespace omfsrc::host
