#include "host/omf_input_clip.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "composition/composition.h"
#include "conform/composition_picture.h"
#include "convert/picture_convert.h"
#include "media/served_clip.h"
#include "platform/paths/paths.h"

namespace omfsrc::host {

using frameserver::AVSValue;
using frameserver::IScriptEnvironment;
using frameserver::PLANAR_U;
using frameserver::PLANAR_V;
using frameserver::PVideoFrame;
using frameserver::VideoFrame;
using frameserver::VideoInfo;

namespace {

// The source's message, or "No Error" when it holds none.
const char* sourceText(FrameSource& source) {
  const char* text = source.error();
  return text != nullptr && text[0] != '\0' ? text : "No Error";
}

// Runs a call into the library, turning any C++ exception it lets out (an
// allocation that fails, above all) into false and a message in `why`: only
// the host's own error may leave a call the host makes, and the library's
// calls never raise that one.
template <typename Call>
bool guarded(Call&& call, std::string& why) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    why = "out of memory";  // short enough to need no allocation
  } catch (const std::exception& e) {
    try {
      why = e.what();
    } catch (...) {
      why = "out of memory";
    }
  } catch (...) {
    why = "internal error";
  }
  return false;
}

// Copies `rows` rows of at most `rowBytes` bytes from a packed plane at
// src[srcOffset], `srcRow` bytes per row, into a pitched plane; stops at the
// end of the source instead of reading past it.
void copyPlane(uint8_t* dst, int pitch, int rowBytes, int rows, const std::vector<uint8_t>& src,
               size_t srcOffset, size_t srcRow) {
  if (!dst || rowBytes <= 0 || rows <= 0) return;
  const size_t bytes = std::min<size_t>(static_cast<size_t>(rowBytes), srcRow);
  for (int r = 0; r < rows; ++r) {
    const size_t at = srcOffset + static_cast<size_t>(r) * srcRow;
    if (at >= src.size()) return;
    std::memcpy(dst + static_cast<ptrdiff_t>(r) * pitch, src.data() + at,
                std::min(bytes, src.size() - at));
  }
}

}  // namespace

// Runs what the host asked for and lets only the host's own error out: any
// other exception (a failed allocation, a library fault) would end the host's
// process, so it becomes a host error naming the request.
template <typename F>
auto atTheEdge(IScriptEnvironment* env, const std::string& request, F&& f) -> decltype(f()) {
  std::string why;
  try {
    return f();
  } catch (const AvisynthError&) {
    throw;
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "internal error";
  }
  frameserver::throwHostError(env, (request + "\n" + why).c_str());
}

namespace {

// The library's side of a clip: the open file, which holds the source of the
// media the clip serves.
class LibraryClipMedia final : public ClipMedia {
 public:
  bool hasPicture() const override { return file.servedSource() != nullptr; }
  const MediaDescriptor& descriptor() const override { return file.selection().media.descriptor; }
  FrameSource& source() override { return *file.servedSource(); }
  audio::SoundSource* sound() override { return file.servedSound(); }

  ServedClip file;
};

// A conformed picture track as the clip reads a media: frame n, packed,
// in the conformer's common format (the clip converts it to the host's type).
class ConformedFrames final : public FrameSource {
 public:
  explicit ConformedFrames(std::unique_ptr<conform::CompositionPicture> picture) : picture_(std::move(picture)) {
    format_ = picture_->format();
    frameCount_ = picture_->frameCount();
  }
  size_t pictureByteSize() const override { return picture_->frameBytes(); }
  bool readFrame(uint32_t n, uint8_t* dst, size_t dstSize) override {
    const Result<void> done = picture_->readFrame(n, dst, dstSize);
    error_ = done ? std::string("No Error") : done.error().message;
    return done.ok();
  }
  const char* error() const override { return error_.c_str(); }

 private:
  std::unique_ptr<conform::CompositionPicture> picture_;
  std::string error_ = "No Error";
};

// A composition's side of a clip: the open file its clips play from, the
// conformed picture track (none when the composition has no picture track:
// the clip is then audio only, as for a sound media) and the rendering of
// its sound (none when it has no sound track).
class CompositionClipMedia final : public ClipMedia {
 public:
  bool hasPicture() const override { return frames != nullptr; }
  const MediaDescriptor& descriptor() const override { return descriptor_; }
  // Only called when hasPicture(); were it not, the clip's edge turns this
  // into a host error.
  FrameSource& source() override {
    if (!frames) throw std::logic_error("the composition has no picture track");
    return *frames;
  }
  conform::CompositionSound* compositionSound() override { return sound.get(); }

  void setPicture(std::unique_ptr<conform::CompositionPicture> picture) {
    const composition::Rational rate = picture->frameRate();
    descriptor_.sampleRate = {static_cast<int32_t>(std::clamp<int64_t>(rate.num, 0, INT32_MAX)),
                              static_cast<int32_t>(std::clamp<int64_t>(rate.den, 0, INT32_MAX))};
    descriptor_.frameCount = picture->frameCount();
    descriptor_.frameCountStored = true;
    descriptor_.whiteReferenceLevel = 255;  // the levels are the conformer's; none to expand
    frames = std::make_unique<ConformedFrames>(std::move(picture));
  }

  MediaFile file;
  std::unique_ptr<ConformedFrames> frames;
  std::unique_ptr<conform::CompositionSound> sound;

 private:
  MediaDescriptor descriptor_;
};

std::unique_ptr<ClipMedia> openComposition(const ClipOpenRequest& request, std::string& error) {
  auto media = std::make_unique<CompositionClipMedia>();
  const std::string n = std::to_string(request.composition);
  if (Status opened = media->file.open(request.path); !opened) {
    error = "OMFInput: " + request.path + ": " + opened.error().message;
    return nullptr;
  }
  Result<composition::CompositionSet> set = composition::readCompositions(media->file.reader().omfFile, media->file.catalogue());
  if (!set) {
    error = "OMFInput: " + set.error().message;
    return nullptr;
  }
  const composition::Composition* comp = set->find(request.composition);
  if (comp == nullptr) {
    error = set->compositions.empty() ? std::string("OMFInput: the file holds no composition")
                                      : "OMFInput: no composition " + n + " (the file has " +
                                            std::to_string(set->compositions.size()) + ")";
    return nullptr;
  }
  Result<std::unique_ptr<conform::CompositionPicture>> picture =
      conform::CompositionPicture::open(media->file, *comp, request.track);
  if (picture) {
    media->setPicture(std::move(picture.value()));
  } else if (request.track > 0 || picture.error().kind != ErrorKind::NotFound) {
    // A track asked for that is not there, or a picture track that cannot be shown.
    error = "OMFInput: " + picture.error().message;  // it names the composition
    return nullptr;
  }
  Result<std::unique_ptr<conform::CompositionSound>> sound = conform::CompositionSound::open(media->file, *comp);
  if (sound) {
    media->sound = std::move(sound.value());
    if (media->sound->length() < 1) media->sound.reset();
  } else if (sound.error().kind != ErrorKind::NotFound) {
    error = "OMFInput: composition " + n + ": " + sound.error().message;
    return nullptr;
  }
  if (!media->frames && !media->sound) {
    error = "OMFInput: composition " + n + " has neither picture nor sound to play";
    return nullptr;
  }
  return media;
}

}  // namespace

int sampleTypeFor(audio::SampleFormat format) {
  switch (format) {
    case audio::SampleFormat::U8:
    case audio::SampleFormat::S8:
      return VideoInfo::SAMPLE_INT8;
    case audio::SampleFormat::S16:
      return VideoInfo::SAMPLE_INT16;
    case audio::SampleFormat::S24:
      return VideoInfo::SAMPLE_INT24;
    case audio::SampleFormat::S32:
      return VideoInfo::SAMPLE_INT32;
    case audio::SampleFormat::F32:
      break;
  }
  return VideoInfo::SAMPLE_FLOAT;
}

int pixelTypeFor(PixelType type) {
  switch (hostPixelType(type)) {
    case PixelType::YV12:
      return VideoInfo::CS_YV12;
    case PixelType::YUY2:
      return VideoInfo::CS_YUY2;
    case PixelType::BGR32:
      return VideoInfo::CS_BGR32;
    default:
      break;
  }
  return VideoInfo::CS_BGR24;
}

std::unique_ptr<ClipMedia> openClipMedia(const ClipOpenRequest& request, std::string& error) {
  if (request.composition > 0) return openComposition(request, error);
  auto media = std::make_unique<LibraryClipMedia>();
  ServeRequest serve;
  serve.reportPath = request.reportPath;
  serve.reportError = request.reportError;
  serve.media = request.media;
  serve.fieldOrder = request.order;
  serve.audio = request.audio;
  switch (media->file.serve(request.path, serve, error)) {
    case ServeResult::Served:
      return media;
    case ServeResult::Refused:
      error = "OMFInput: " + error;
      return nullptr;
    case ServeResult::NotOpened:
      break;
  }
  return nullptr;
}

OmfInputClip::OmfInputClip(const char* file, int order, bool levels, bool info, int media,
                           int audio, IScriptEnvironment* env, const ClipOpener& opener, int composition,
                           int track) {
  // A ThrowError below leaves the constructor: members release themselves
  // (file, session, report) before the host error reaches the script.
  order_ = order;
  levelsActive_ = levels;
  infoRequested_ = info;

  if (!file) env->ThrowError("%s", "OMFInput: no file given");
  if (media < 0) env->ThrowError("OMFInput: media %d does not exist (media are numbered from 1)", media);
  if (audio < 0) env->ThrowError("OMFInput: audio %d does not exist (media are numbered from 1)", audio);
  if (composition < 0)
    env->ThrowError("OMFInput: composition %d does not exist (compositions are numbered from 1)", composition);
  if (track < 0) env->ThrowError("OMFInput: track %d does not exist (tracks are numbered from 1)", track);
  if (composition > 0 && (media > 0 || audio > 0))
    env->ThrowError("%s", "OMFInput: composition= serves a composition; media= and audio= name a media instead");
  if (composition == 0 && track > 0) env->ThrowError("%s", "OMFInput: track= is for a composition (composition=N)");
  if (composition > 0 && (levels || info))
    env->ThrowError("%s", "OMFInput: levels= and info= are for a media, not a composition");
  const std::optional<std::string> cwd = paths::currentDirectory();
  if (!cwd && !paths::isAbsolute(file))
    env->ThrowError("OMFInput: cannot resolve %s: the current directory is unavailable", file);
  const paths::PathResult resolved = paths::resolvePath(file, cwd.value_or(std::string()));
  if (!resolved.ok()) env->ThrowError("%s", resolved.error.c_str());
  resolvedPath_ = resolved.path;

  ClipOpenRequest request;
  request.path = resolvedPath_;
  request.media = media;
  request.order = order_;
  request.audio = audio;
  request.composition = composition;
  request.track = track;
  if (infoRequested_) {
    const paths::PathResult report =
        cwd ? paths::reportName(resolvedPath_, *cwd) : paths::PathResult{{}, "no current directory"};
    if (report.ok()) request.reportPath = report.path;
    else request.reportError = report.error;
  }

  std::string error, caught;
  guarded(
      [&] {
        media_ = opener ? opener(request, error) : openClipMedia(request, error);
        return media_ != nullptr;
      },
      caught);
  if (!caught.empty()) error = "OMFInput: " + caught;
  if (!media_) env->ThrowError("%s", error.c_str());

  vi_ = VideoInfo{};
  setAudioInfo();
  if (!media_->hasPicture()) {
    // Audio only: no picture, no frames.  The rate is 1/1 rather than 0/0 so
    // that hosts dividing by it do not fault.
    vi_.fps_numerator = 1;
    vi_.fps_denominator = 1;
    levelsActive_ = false;
    return;
  }

  const MediaDescriptor& d = media_->descriptor();
  const PictureFormat& format = media_->source().format();
  if (format.width > kMaxClipDimension || format.height > kMaxClipDimension)
    env->ThrowError("OMFInput: unsupported picture size %ux%u in %s", format.width, format.height,
                    resolvedPath_.c_str());

  vi_.width = static_cast<int>(format.width);
  vi_.height = static_cast<int>(format.height);
  vi_.fps_numerator = static_cast<unsigned>(d.sampleRate.numerator);
  vi_.fps_denominator = static_cast<unsigned>(d.sampleRate.denominator);
  // The host counts frames in an int: a count that does not fit (or a negative
  // one from a damaged file) is clamped rather than wrapped, so the clip never
  // claims a negative or arbitrary length.  The source still checks every
  // request against the stored count.
  vi_.num_frames = static_cast<int>(std::clamp<int64_t>(d.frameCount, 0, INT_MAX));
  vi_.pixel_type = pixelTypeFor(format.pixelType);
  vi_.SetFieldBased(false);

  if (levelsActive_ && (d.blackReferenceLevel != 0 || d.whiteReferenceLevel != 255)) {
    // Levels are small in any real file; clamped so the int arithmetic of the
    // table cannot overflow on a damaged one.
    const int black = static_cast<int>(std::min<uint32_t>(d.blackReferenceLevel, 65535));
    const int white = static_cast<int>(std::min<uint32_t>(d.whiteReferenceLevel, 65535));
    levelsTable_.build(vi_, black, 1.0, white, 0, 255);
  } else {
    levelsActive_ = false;
  }
}

OmfInputClip::~OmfInputClip() = default;

PVideoFrame OmfInputClip::GetFrame(int n, IScriptEnvironment* env) {
  return atTheEdge(env, "Cannot Read Frame: " + std::to_string(n), [&] { return serveFrame(n, env); });
}

PVideoFrame OmfInputClip::serveFrame(int n, IScriptEnvironment* env) {
  if (!media_->hasPicture()) env->ThrowError("Cannot Read Frame: %d\nthe clip has no picture (audio only)", n);
  // The frame is this request's own: another thread's request makes another.
  PVideoFrame frame = env->NewVideoFrame(vi_, 16);
  if (!frame || frame->GetWritePtr() == nullptr)
    env->ThrowError("Cannot Read Frame: %d\nthe host gave no writable frame", n);
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    std::string caught;
    if (!guarded([&] { return readInto(*frame, static_cast<uint32_t>(n)); }, caught)) {
      failure = "Cannot Read Frame: " + std::to_string(n) + "\n" +
                (caught.empty() ? sourceText(media_->source()) : caught.c_str());
    }
  }
  // Raised outside the lock: the host error unwinds through the caller.
  if (!failure.empty()) env->ThrowError("%s", failure.c_str());
  if (levelsActive_) levelsTable_.apply(frame, vi_, frame->GetWritePtr());
  return frame;
}

bool OmfInputClip::readInto(VideoFrame& frame, uint32_t n) {
  FrameSource& source = media_->source();
  // A native picture the host has no type for is read into native_ and
  // converted to the host's type on its way into the frame.
  const PictureFormat& native = source.format();
  PictureFormat host = native;
  host.pixelType = hostPixelType(native.pixelType);
  const bool converts = host.pixelType != native.pixelType;
  const size_t need = converts ? packedPictureBytes(host) : source.pictureByteSize();
  auto produce = [&](uint8_t* dst, size_t size) {
    if (!converts) return source.readFrame(n, dst, size);
    if (native_.size() < source.pictureByteSize()) native_.resize(source.pictureByteSize());
    return source.readFrame(n, native_.data(), native_.size()) &&
           convertPicture(native, native_.data(), native_.size(), dst, size);
  };
  uint8_t* base = frame.GetWritePtr();
  const size_t w = static_cast<size_t>(vi_.width), h = static_cast<size_t>(vi_.height);

  // The reader writes the packed picture: rows back to back and, for YV12,
  // the Y plane, then V, then U with (H + 1) / 2 rows of W / 2 bytes each.
  size_t packedSize = 0;
  bool packed = false;
  if (vi_.IsPlanar()) {
    const size_t cw = w / 2, ch = (h + 1) / 2;
    auto exact = [&](int plane, size_t row, size_t rows, const uint8_t* at) {
      return frame.GetWritePtr(plane) == at && static_cast<size_t>(frame.GetRowSize(plane)) == row &&
             static_cast<size_t>(frame.GetPitch(plane)) == row &&
             static_cast<size_t>(frame.GetHeight(plane)) == rows;
    };
    packedSize = w * h + 2 * cw * ch;
    packed = exact(0, w, h, base) && exact(PLANAR_V, cw, ch, base + w * h) &&
             exact(PLANAR_U, cw, ch, base + w * h + cw * ch);
  } else {
    const size_t row = static_cast<size_t>(frame.GetRowSize());
    packedSize = row * static_cast<size_t>(frame.GetHeight());
    packed = static_cast<size_t>(frame.GetPitch()) == row;
  }
  packedSize = std::min(packedSize, frame.GetFrameSize());
  if (packed && packedSize >= need) return produce(base, packedSize);

  // Sized for both the source's picture and the host's packed picture, so the
  // copy below fills every host row from bytes the buffer holds.
  if (scratch_.size() < std::max(need, packedSize)) scratch_.resize(std::max(need, packedSize));
  if (!produce(scratch_.data(), scratch_.size())) return false;
  copyFromScratch(frame);
  return true;
}

void OmfInputClip::copyFromScratch(VideoFrame& frame) const {
  if (vi_.IsPlanar()) {
    const size_t w = static_cast<size_t>(vi_.width), h = static_cast<size_t>(vi_.height);
    const size_t cw = w / 2, ch = (h + 1) / 2;
    copyPlane(frame.GetWritePtr(), frame.GetPitch(), frame.GetRowSize(), frame.GetHeight(),
              scratch_, 0, w);
    copyPlane(frame.GetWritePtr(PLANAR_V), frame.GetPitch(PLANAR_V), frame.GetRowSize(PLANAR_V),
              std::min<int>(frame.GetHeight(PLANAR_V), static_cast<int>(ch)), scratch_, w * h, cw);
    copyPlane(frame.GetWritePtr(PLANAR_U), frame.GetPitch(PLANAR_U), frame.GetRowSize(PLANAR_U),
              std::min<int>(frame.GetHeight(PLANAR_U), static_cast<int>(ch)), scratch_,
              w * h + cw * ch, cw);
  } else {
    const int row = frame.GetRowSize();
    copyPlane(frame.GetWritePtr(), frame.GetPitch(), row, frame.GetHeight(), scratch_, 0,
              static_cast<size_t>(row));
  }
}

bool OmfInputClip::GetParity(int) { return false; }

void OmfInputClip::setAudioInfo() {
  if (conform::CompositionSound* mix = media_->compositionSound()) {
    vi_.audio_samples_per_second = mix->sampleRate();
    vi_.nchannels = 2;
    vi_.num_audio_samples = mix->length();
    vi_.sample_type = VideoInfo::SAMPLE_FLOAT;
    return;
  }
  audio::SoundSource* sound = media_->sound();
  if (sound == nullptr) return;
  const audio::SoundFormat& f = sound->format();
  vi_.audio_samples_per_second = f.sampleRate;
  vi_.nchannels = f.channels;
  vi_.num_audio_samples = f.frames;
  vi_.sample_type = sampleTypeFor(audio::servedFormat(f.sampleFormat));
}

void OmfInputClip::GetAudio(void* buf, int64_t start, int64_t count, IScriptEnvironment* env) {
  atTheEdge(env, "Cannot Read Audio: " + std::to_string(start), [&] {
    serveAudio(buf, start, count, env);
    return 0;
  });
}

void OmfInputClip::serveAudio(void* buf, int64_t start, int64_t count, IScriptEnvironment* env) {
  if (buf == nullptr || count <= 0) return;
  if (conform::CompositionSound* mix = media_->compositionSound()) {
    std::string failure;
    {
      std::lock_guard<std::mutex> lock(requestLock_);
      std::string caught;
      if (!guarded(
              [&] {
                const Result<void> done = mix->renderMix(start, count, static_cast<float*>(buf));
                if (!done) caught = done.error().message;
                return done.ok();
              },
              caught))
        failure = "Cannot Read Audio: " + std::to_string(start) + "\n" + caught;
    }
    if (!failure.empty()) env->ThrowError("%s", failure.c_str());
    return;
  }
  audio::SoundSource* sound = media_->sound();
  if (sound == nullptr) {
    // No sound asked for: the clip says it has none, and a host that asks
    // anyway gets silence (a zero sample type has no bytes per sample).
    return;
  }
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    std::string caught;
    if (!guarded([&] { return sound->readServed(start, count, buf); }, caught))
      failure = "Cannot Read Audio: " + std::to_string(start) + "\n" +
                (caught.empty() ? std::string(sound->error()) : caught);
  }
  if (!failure.empty()) env->ThrowError("%s", failure.c_str());
}

int OmfInputClip::SetCacheHints(int, int) { return 0; }

const VideoInfo& OmfInputClip::GetVideoInfo() { return vi_; }

AVSValue createOmfInput(AVSValue args, void* userData, IScriptEnvironment* env) {
  return atTheEdge(env, "OMFInput", [&] {
    const char* file = args[0].AsString(nullptr);
    const int order = args[1].IsInt() ? args[1].AsInt() : -1;
    const bool levels = args[2].IsInt() && args[2].AsInt() != 0;
    const bool info = args[3].IsInt() && args[3].AsInt() != 0;
    const int media = args.ArraySize() > 4 && args[4].IsInt() ? args[4].AsInt() : 0;
    const int audio = args.ArraySize() > 5 && args[5].IsInt() ? args[5].AsInt() : 0;
    const int composition = args.ArraySize() > 6 && args[6].IsInt() ? args[6].AsInt() : 0;
    const int track = args.ArraySize() > 7 && args[7].IsInt() ? args[7].AsInt() : 0;
    static const ClipOpener kLibrary = openClipMedia;
    const ClipOpener& opener =
        userData != nullptr ? *static_cast<const ClipOpener*>(userData) : kLibrary;
    // The value holds the clip's first reference, which the host takes over.
    return AVSValue(new OmfInputClip(file, order, levels, info, media, audio, env, opener, composition, track));
  });
}

}  // namespace omfsrc::host
