/*
 * Exports a composition to one Matroska or QuickTime file, or to Matroska when writing to standard
 * output, a pipe or a device. The conformed picture is wrapped as a frame source, and each sound
 * stream (the stereo mix first, then one stream per sound track) is wrapped as a sound track; all
 * of them go to the exporter. exportComposition checks the output and the frame range, then opens
 * the composition with its picture optional. It takes a sound-only path when there is no picture
 * track. On the picture path, SIGINT and SIGTERM set a flag that the progress callback checks, so
 * the export stops, and both handlers are reset to default afterwards.
 */
#include "composition_export.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "composition_frames.h"
#include "conform/composition_sound.h"
#include "export/media_exporter.h"
#include "export/video_description.h"
#include "omf/source_timecode.h"
#include "progress.h"

namespace omfsrc::cli {

namespace {

// The conformed picture as a frame source: the exporter encodes what
// readFrame hands out (planar 4:2:2 or 4:4:4, 8 or 16 bits) losslessly.
class ConformedFrames : public FrameSource {
 public:
  // The format and frame count are copied once into the frame source's fields; the frame byte size
  // is read from the picture on each call.
  explicit ConformedFrames(conform::CompositionPicture& picture) : picture_(picture) {
    format_ = picture.format();
    frameCount_ = picture.frameCount();
  }
  size_t pictureByteSize() const override { return picture_.frameBytes(); }
  bool readFrame(uint32_t n, uint8_t* dst, size_t dstSize) override {
    const Result<void> r = picture_.readFrame(n, dst, dstSize);
    // error_ is rewritten on every read, so error() describes only the latest readFrame. A success
    // resets it to "No Error", and a failure names the output frame, as in "output frame 12: ...".
    error_ = r ? "No Error" : "output frame " + std::to_string(n) + ": " + r.error().message;
    return r.ok();
  }
  // The pointer stays valid only until the next readFrame reassigns error_.
  const char* error() const override { return error_.c_str(); }

 private:
  // Held by reference, so the picture must outlive this source; in exportComposition it is owned
  // by the OpenedCompositionPicture.
  conform::CompositionPicture& picture_;
  std::string error_ = "No Error";
};

// One sound track of the composition, or the stereo mix (track < 0), as
// 32-bit float: gains and mixing make samples the media's own type cannot
// hold.
class ConformedSound : public exporting::SoundTrack {
 public:
  ConformedSound(conform::CompositionSound& sound, int track) : sound_(sound), track_(track) {}
  uint32_t sampleRate() const override { return static_cast<uint32_t>(sound_.sampleRate()); }
  // The mix renders two interleaved channels and a single track renders one; readSamples sizes its
  // buffer from this.
  uint32_t channels() const override { return track_ < 0 ? 2 : 1; }
  exporting::SoundSampleFormat sampleFormat() const override { return exporting::SoundSampleFormat::F32LE; }
  int64_t sampleFrames() const override { return sound_.length(); }
  bool readSamples(int64_t first, uint32_t count, std::vector<uint8_t>& out, std::string& why) override {
    // The buffer holds count frames times channels floats (1024 mix frames give 2048 floats) and
    // is reused across calls.
    samples_.resize(static_cast<size_t>(count) * channels());
    const Result<void> r = track_ < 0 ? sound_.renderMix(first, count, samples_.data())
                                      : sound_.renderTrack(static_cast<size_t>(track_), first, count, samples_.data());
    if (!r) {
      why = r.error().message;
      return false;
    }
    // Four bytes per float, matching F32LE: 2048 floats give 8192 bytes.
    out.resize(samples_.size() * 4);
    std::memcpy(out.data(), samples_.data(), out.size());  // the machines served are little-endian
    return true;
  }
  std::string title() const override {
    // track_ indexes sound_.tracks(); exportComposition only builds tracks for 0 to size-1.
    return track_ < 0 ? "mix" : sound_.tracks()[static_cast<size_t>(track_)].name;
  }

 private:
  conform::CompositionSound& sound_;
  int track_;
  std::vector<float> samples_;
};

// Written only by askStop and read by the export's progress callback; it is reset before each
// picture export.
volatile std::sig_atomic_t stopAsked = 0;
void askStop(int) { stopAsked = 1; }

}  // namespace

int exportComposition(const CompositionExportRequest& r) {
  // The message is prefixed with the input file; code 2 marks a usage error, as the header's exit
  // codes say.
  auto fail = [&](const std::string& why, int code = 1) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", r.file.c_str(), why.c_str());
    return code;
  };
  exporting::ExportRequest request;
  struct stat st {};
  // A node is standard output or an existing FIFO or character device: such outputs are not chosen
  // by extension, so a name that maps to no allowed container still gets Matroska.
  const bool node = r.output == "-" || (::stat(r.output.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)));
  if (r.output == "-" && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "omfsrc: refusing to write binary video to a terminal; use -o FILE or a pipe\n");
    return 1;
  }
  // Nut counts as unsupported here. A regular path must name a Matroska or QuickTime file, while a
  // node falls back to Matroska.
  if (!exporting::containerForPath(r.output, request.container) || request.container == exporting::Container::Nut) {
    if (!node) return fail("a composition is exported to .mkv (Matroska) or .mov (QuickTime), not " + r.output, 2);
    request.container = exporting::Container::Matroska;
  }
  // An end of -1 means the last frame, so only a nonnegative end before start fails, e.g. --start
  // 10 --end 5.
  if (r.end >= 0 && r.end < r.start)
    return fail("--start " + std::to_string(r.start) + " --end " + std::to_string(r.end) + " is not a range of frames", 2);

  OpenedCompositionPicture o;
  std::string error;
  // The final true makes the picture optional, so a composition without picture track 0 yields a
  // null picture instead of an error.
  if (!openCompositionPicture(r.file, r.composition, r.track, false, o, error, true)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const composition::Composition& comp = *o.composition;
  // With no picture and sound turned off, nothing would be written.
  if (o.picture == nullptr && r.noAudio) return fail("composition " + std::to_string(r.composition) + " has no picture track");

  std::unique_ptr<conform::CompositionSound> sound;
  std::vector<std::unique_ptr<ConformedSound>> tracks;
  std::vector<exporting::SoundTrack*> sounds;
  if (!r.noAudio) {
    bool any = false;
    // Sound is opened only when some track carries sound, so a picture-only composition exports
    // with no sound streams.
    for (const composition::Track& t : comp.tracks) any = any || t.kind == composition::DataKind::Sound;
    if (any) {
      Result<std::unique_ptr<conform::CompositionSound>> opened = conform::CompositionSound::open(o.file, comp);
      if (!opened) return fail(opened.error().message);
      sound = std::move(opened.value());
      for (const std::string& n : sound->notes()) std::fprintf(stderr, "omfsrc: %s: %s\n", r.file.c_str(), n.c_str());
      // The mix (track -1) goes first, then each track in sound->tracks() order; sounds hands them
      // to the exporter in that order.
      tracks.push_back(std::make_unique<ConformedSound>(*sound, -1));
      for (size_t t = 0; t < sound->tracks().size(); ++t)
        tracks.push_back(std::make_unique<ConformedSound>(*sound, static_cast<int>(t)));
      // sounds holds borrowed pointers; sound and tracks own the objects until the function
      // returns.
      for (auto& t : tracks) sounds.push_back(t.get());
    }
  }

  if (o.picture == nullptr) {
    // A composition of sound alone (what sound editors hand over): its mix
    // and tracks.
    if (sounds.empty()) return fail("composition " + std::to_string(r.composition) + " has no picture or sound track");
    // --start and --end count picture frames, so any value other than the defaults is a usage
    // error here.
    if (r.start != 0 || r.end >= 0) return fail("--start and --end count frames; the composition has no picture", 2);
    request.outputPath = r.output;
    request.title = comp.name;
    exporting::showOnlyLibavErrors();
    // With SIGPIPE ignored, a reader closing the pipe shows up as a write error instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    exporting::ExportSummary summary;
    if (!exporting::exportSoundOnly(request, sounds, summary, error)) return fail(error);
    return 0;
  }
  conform::CompositionPicture& picture = *o.picture;
  // The first media of the picture supplies the descriptor and codec kind; if the catalogue has no
  // entry, the request keeps its defaults.
  const MediaEntry* first = o.file.catalogue().find(picture.firstMediaIndex());
  request.outputPath = r.output;
  request.videoMode = exporting::VideoMode::Lossless;
  request.firstFrame = r.start;
  request.lastFrame = r.end;
  if (first != nullptr) {
    request.descriptor = first->stored.descriptor;
    request.codecKind = first->stored.codecKind;
  }
  request.video = exporting::describeVideo(request.descriptor, request.codecKind, -1);
  // The frame rate comes from the conformed picture, not from the media descriptor.
  request.video.frameRate = exporting::exportFrameRate(
      {static_cast<int32_t>(picture.frameRate().num), static_cast<int32_t>(picture.frameRate().den)});
  request.threads = 1;  // the conformer reads on this thread, with the sound
  request.title = comp.name;
  // The composition's timecode track: its start, moved on to the first
  // frame written.
  for (const composition::Track& t : comp.tracks) {
    if (t.kind != composition::DataKind::Timecode) continue;
    for (const composition::Item& it : t.items) {
      if (!it.timecode) continue;
      const omfRational_t rate{static_cast<int32_t>(picture.frameRate().num),
                               static_cast<int32_t>(picture.frameRate().den)};
      // If timecodeAfter gives nothing, no timecode is set and the next timecode track is tried.
      if (const std::optional<Timecode> at = timecodeAfter(*it.timecode, r.start, rate))
        request.timecode = timecodeText(*at);
      // Only the first item carrying a timecode is looked at on each track.
      break;
    }
    if (!request.timecode.empty()) break;
  }

  ConformedFrames frames(picture);
  exporting::showOnlyLibavErrors();
  std::signal(SIGPIPE, SIG_IGN);
  // Cleared so that a stop left over from an earlier export in the same process does not end this
  // one.
  stopAsked = 0;
  std::signal(SIGINT, askStop);
  std::signal(SIGTERM, askStop);
  // The end is clamped to the final frame: with 250 frames, --end 400 and --end -1 both give 249;
  // the progress total is then last - start + 1.
  const int64_t last = r.end < 0 || r.end >= picture.frameCount() ? picture.frameCount() - 1 : r.end;
  Progress progress(last - r.start + 1, false);
  exporting::ExportSummary summary;
  const bool done = exporting::exportMedia(
      frames, request, sounds,
      [&](int64_t framesDone, int64_t) {
        progress.update(framesDone);
        // Returning false once a signal has arrived asks the exporter to stop.
        return stopAsked == 0;
      },
      summary, error);
  progress.finish();
  // Handlers are restored before reporting, so a later interrupt ends the process normally.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (!done) return fail(error);
  // The exporter's notes are printed only after a successful export.
  for (const std::string& note : summary.notes) std::fprintf(stderr, "omfsrc: %s: %s\n", r.file.c_str(), note.c_str());
  return 0;
}

}  // namespace omfsrc::cli
