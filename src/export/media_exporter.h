// exportMedia: one picture media (and any sound tracks) written into a
// Matroska or QuickTime file with libavformat.
//
// Video is copied as stored whenever the source hands out its frames
// (readStoredFrame: DV25, MPEG-2, JPEG) and copy is asked for; otherwise the
// source's decoded pictures are encoded losslessly: FFV1 in Matroska, and in
// QuickTime uncompressed 4:2:2 ('2vuy') for 4:2:2 pictures or FFV1 for 4:2:0.
// Sound is copied as the tracks hand it out, one track each.  The file is
// written under a temporary name and renamed at the end: a failed export
// leaves nothing behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/sound_track.h"
#include "export/video_description.h"
#include "frames/frame_source.h"
#include "media/served_clip.h"
#include "omf/media_descriptor.h"

namespace omfsrc::exporting {

// NUT: libavformat's own container, which carries every raw picture type
// with its size, rate, aspect and pixel format and needs no seeking (what
// `frames --format nut` writes, to a file or a pipe).
enum class Container { Matroska, QuickTime, Nut };

// The container an output name asks for: ".mkv" (or ".mka", Matroska that
// holds sound only) or ".mov" (any letter case).
// False for any other name.
bool containerForPath(const std::string& path, Container& container);
const char* containerName(Container container);  // "Matroska", "QuickTime", "NUT"

// Opens the exported media once more for a decoding thread of its own: a
// ServedClip served with the same file and selection, its servedSource() the
// same media.  Null with the reason in `why`.
using OpenMediaCopy = std::function<std::unique_ptr<ServedClip>(std::string& why)>;

enum class VideoMode {
  Copy,      // the stored frames when the source has them, else Lossless
  Lossless,  // always decode and encode losslessly
  Raw,       // decoded pictures as raw video in their own sampling (NUT)
};

struct ExportRequest {
  std::string outputPath;
  Container container = Container::Matroska;
  VideoMode videoMode = VideoMode::Copy;
  int64_t firstFrame = 0;
  int64_t lastFrame = -1;  // inclusive; -1: the media's last frame
  std::string title;       // the file's and the video track's title ("" for none)
  // The first exported frame's timecode, "HH:MM:SS:FF" (';' before the frames
  // for drop frame); "" for none.
  std::string timecode;
  // The media as the walk read it, and what the track says about it
  // (describeVideo); copied MPEG-2 takes its field order from the stream.
  MediaDescriptor descriptor;
  CodecKind codecKind = CodecKind::Unknown;
  VideoDescription video;
  // Frames decoded at once when the video is encoded (MPEG-2 keeps one; see
  // usefulDecodeThreads).  With more than one, every decoding thread reads
  // its own copy from openCopy and the caller's source only plans the track:
  // the caller's file may also serve the sound tracks, on the caller's
  // thread.  The output is the same for every count.
  int threads = 1;
  OpenMediaCopy openCopy;
  // The same bytes for the same media every time (libavformat's bitexact
  // mode: no random UID, date or version in the file), so that a checksum
  // written down once still holds when the export is repeated.
  bool reproducible = false;
};

// libav* print warnings of their own on standard error (a FourCC QuickTime
// may not know, a guessed timestamp); a tool that reports its own errors
// keeps only theirs.  Process-wide: libav's log level is global.
void showOnlyLibavErrors();

// Called after each video frame; false stops the export, which then fails
// ("interrupted") and removes its file.
using ExportProgress = std::function<bool(int64_t framesDone, int64_t framesTotal)>;

struct ExportSummary {
  bool copied = false;     // the video was copied as stored
  std::string videoCodec;  // libavcodec's name for what the video track holds
  int64_t frames = 0;
  int sounds = 0;
  // What people should know about the result ("sound track 1: 0.400 s
  // before and 0.000 s after the exported frames were cut ...").
  std::vector<std::string> notes;
};

// Writes request.outputPath.  `source` must be prepared; its frames are read
// in order, each once (or, with request.threads, the copies' frames).  False with the reason in `why`: a container that
// cannot take what was asked, a frame that cannot be read, a write error.
// Sound that plays with frames is written whole when every frame is
// exported (sound longer than the picture goes on after it), and cut to the
// frames' time when a range is, with a note in `summary`.
bool exportMedia(FrameSource& source, const ExportRequest& request,
                 const std::vector<SoundTrack*>& sounds, const ExportProgress& progress,
                 ExportSummary& summary, std::string& why);

// Writes only `sounds`, whole, into request.outputPath (Matroska or
// QuickTime; the video fields of `request` are not used): the export of a
// file that holds no picture media, or of a .mka.
bool exportSoundOnly(const ExportRequest& request, const std::vector<SoundTrack*>& sounds,
                     ExportSummary& summary, std::string& why);

}  // namespace omfsrc::exporting
