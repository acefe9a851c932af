// ServedMedia: what the info, frames and snapshot commands serve from one OMF
// file.  The file is opened once through the library's MediaFile, exactly as
// OMFInput opens it (path resolution, info report, default selection); the
// media is the default selection or the catalogue media `--media N` names;
// frames come from its FrameSource, packed, with --levels applied the way the
// plug-in applies levels=1.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frames/frame_source.h"
#include "levels_expansion.h"
#include "media/served_clip.h"

namespace omfsrc::cli {

struct CommandRequest {
  std::string file;     // as given on the command line
  int media = 0;        // 0: the default selection; N >= 1: catalogue media N
  int order = -1;       // field order for two-field media
  bool levels = false;  // expand the reference levels to 0..255
  bool report = false;  // write <base name>_avs_Info.txt into the current directory
  // Pictures in the media's own sampling where the plug-in's type would lose
  // some (FrameSourceOptions::nativeChroma): set by the commands that write
  // pictures, not by info, which reports what the plug-in serves.
  bool nativeChroma = false;
};

// The request of a command that writes pictures (frames, snapshot, export).
inline CommandRequest pictureRequest() {
  CommandRequest request;
  request.nativeChroma = true;
  return request;
}

// Resolves `file` against the current directory as the plug-in does.  False
// with the message in `error`.
bool resolveFile(const std::string& file, std::string& resolved, std::string& error);

class ServedMedia {
 public:
  // Largest width or height served.  The size comes from the file; no real
  // video comes near it, and it keeps a lying descriptor from making the tool
  // allocate gigabytes per frame.  The plug-in refuses the same sizes.
  static constexpr uint32_t kMaxDimension = kMaxServedDimension;

  // False with the text for standard error in `error`: the reader's own text
  // when the file does not open, "omfsrc: FILE: <why>" when the asked-for
  // media cannot be served.
  bool open(const CommandRequest& request, std::string& error);

  const std::string& resolvedPath() const { return resolvedPath_; }
  MediaFile& file() { return clip_.file(); }
  FrameSource& source() { return *source_; }
  const MediaSelection& selection() const { return clip_.selection(); }
  const MediaDescriptor& descriptor() const { return clip_.selection().media.descriptor; }
  CodecKind codecKind() const { return clip_.selection().media.codecKind; }
  const PictureFormat& format() const { return source_->format(); }
  // The frame count, clamped to what an int holds (as a frameserver counts).
  int frameCount() const { return frameCount_; }
  bool levelsApplied() const { return levels_.has_value(); }
  // The reader's message after the open ("No Error" when there is none).
  std::string readerText() const;
  // With request.report: true when the report was created and everything
  // written to it so far reached it; false with the text for standard error
  // ("omfsrc: clip.omf_avs_Info.txt: cannot write the report: is a link").
  bool reportWritten(std::string& error);
  // The file as given on the command line, as messages name it.
  const std::string& name() const { return name_; }

  // Frame n, packed (YUY2 and BGR24 rows back to back; YV12 Y, then V, then
  // U), levels applied when asked for.  False with the text for standard
  // error in `error`.
  bool readFrame(int n, std::vector<uint8_t>& picture, std::string& error);

 private:
  ServedClip clip_;
  FrameSource* source_ = nullptr;  // clip_'s served source
  std::string resolvedPath_;
  std::string reportPath_;       // the report's name (with request.report)
  std::string reportNameError_;  // why the report could not be named
  bool reportAsked_ = false;
  std::string name_;  // the file as given, for messages
  int frameCount_ = 0;
  size_t servedBytes_ = 0;  // the picture handed out
  size_t bufferBytes_ = 0;  // the room a request gets
  std::optional<LevelsExpansion> levels_;
};

}  // namespace omfsrc::cli
