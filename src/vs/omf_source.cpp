/*
 * Registers three host functions and implements them: Source serves pictures, AudioSource serves
 * sound, and Media returns the file's JSON listing. For one media, Source keeps a pool of Readers,
 * each with its own opened copy of the file, so parallel frame requests decode independently. Each
 * decoded packed picture is then split into the host's planes and tagged with frame properties. A
 * composition's picture or sound is instead rendered by a conformer that reads one shared file
 * under a mutex. Every create function checks its arguments, opens the file and fills the clip
 * info before handing its state to the host, and every failure reads "function: file: reason".
 */
#include "vs/omf_source.h"

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <vector>

#include "composition/composition.h"
#include "conform/composition_picture.h"
#include "conform/composition_sound.h"
#include "frames/levels_curve.h"
#include "frames/frame_source.h"
#include "media/frame_pipeline.h"
#include "media/media_file.h"
#include "media/served_clip.h"
#include "platform/paths/paths.h"
#include "vs/media_list.h"

namespace omfsrc::vsplugin {

using vs::VSAPI;
using vs::VSCore;
using vs::VSFrame;
using vs::VSFrameContext;
using vs::VSMap;

namespace {

// Inside a catch block: the exception's reason in `why`, for the API's error
// call. Nothing a host calls may let an exception out, so this throws none
// itself: its fixed words fit a string's own buffer, and an allocation that
// fails while copying what() leaves "out of memory".
void takeCaught(std::string& why) noexcept {
  // Rethrowing the exception in flight is how its type is found, so this must only run inside a
  // catch block; with no exception active, `throw;` terminates the program.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  } catch (const std::exception& e) {
    try {
      // Copying what() into a std::string can allocate, and that allocation can fail too, so the
      // copy has a try of its own.
      why = e.what();
    } catch (...) {
      why = "out of memory";
    }
  } catch (...) {
    why = "internal error";
  }
}

// Copies `rows` rows of `rowBytes` from packed `src` into a plane.
void copyPlane(const uint8_t* src, size_t rowBytes, int rows, uint8_t* dst, ptrdiff_t stride) {
  // Source rows sit `rowBytes` apart while destination rows sit `stride` apart, and the host's
  // stride may be larger, so the rows are copied one at a time.
  for (int r = 0; r < rows; ++r)
    std::memcpy(dst + r * stride, src + static_cast<size_t>(r) * rowBytes, rowBytes);
}

// YUY2 (Y0 Cb Y1 Cr) into 4:2:2 planes.  The codecs that still pack their
// pictures into YUY2 come through here; when they write planes themselves
// this is the one place that changes.
void unpackYuy2(const uint8_t* src, int width, int height, VSFrame* frame, const VSAPI* api) {
  // Each 4-byte group holds two pixels. Luma sits at the even bytes, Cb at 4k+1 and Cr at 4k+3, so
  // a 720-wide row is 1440 bytes and yields 720 luma and 360 chroma samples.
  uint8_t* y = api->getWritePtr(frame, 0);
  uint8_t* u = api->getWritePtr(frame, 1);
  uint8_t* v = api->getWritePtr(frame, 2);
  // Plane 1's stride serves both chroma planes, which have the same size. The chroma is 4:2:2, so
  // every source row has its own chroma row.
  const ptrdiff_t ys = api->getStride(frame, 0), cs = api->getStride(frame, 1);
  for (int r = 0; r < height; ++r) {
    const uint8_t* row = src + static_cast<size_t>(r) * 2 * width;
    for (int x = 0; x < width; ++x) y[r * ys + x] = row[2 * x];
    for (int k = 0; k < width / 2; ++k) {
      u[r * cs + k] = row[4 * k + 1];
      v[r * cs + k] = row[4 * k + 3];
    }
  }
}

// Interleaved RGB or BGR, 3 or 4 bytes a pixel, into R, G, B planes.
void splitRgb(const uint8_t* src, int width, int height, int bytes, bool bgrBottomUp,
              VSFrame* frame, const VSAPI* api) {
  uint8_t* planes[3] = {api->getWritePtr(frame, 0), api->getWritePtr(frame, 1),
                        api->getWritePtr(frame, 2)};
  const ptrdiff_t stride = api->getStride(frame, 0);
  for (int r = 0; r < height; ++r) {
    // Bottom-up storage puts the picture's last row first, so for a 480-row picture output row 0
    // reads stored row 479.
    const int from = bgrBottomUp ? height - 1 - r : r;
    const uint8_t* row = src + static_cast<size_t>(from) * width * bytes;
    for (int x = 0; x < width; ++x) {
      const uint8_t* px = row + x * bytes;
      // The same flag flips the rows and swaps bytes 0 and 2, so plane 0 always gets red. In
      // 4-byte pixels the fourth byte is dropped.
      planes[0][r * stride + x] = bgrBottomUp ? px[2] : px[0];
      planes[1][r * stride + x] = px[1];
      planes[2][r * stride + x] = bgrBottomUp ? px[0] : px[2];
    }
  }
}

}  // namespace

// The host format is set as: colour family, integer samples, bits, bytes per sample (2 above 8
// bits), both chroma subsampling shifts and three planes. Only the shape is checked, never the
// data.
bool nativeFormat(const PictureFormat& p, vs::VSVideoFormat& f, std::string& why) {
  auto set = [&](int family, int bits, int ssW, int ssH) {
    f = {family, vs::stInteger, bits, bits > 8 ? 2 : 1, ssW, ssH, 3};
  };
  // The 16-bit layouts report their stated depth, kept within 9..16 bits. A stated depth of 10
  // stays 10, while 8 or 0 becomes 9 and 20 becomes 16.
  const int deep = static_cast<int>(std::clamp<uint32_t>(p.bitDepth, 9, 16));
  switch (p.pixelType) {
    case PixelType::YUY2:
    case PixelType::YUV422P8:
      set(vs::cfYUV, 8, 1, 0);
      break;
    case PixelType::YV12:
      set(vs::cfYUV, 8, 1, 1);
      break;
    case PixelType::YUV444P8:
      set(vs::cfYUV, 8, 0, 0);
      break;
    case PixelType::YUV444P16:
      set(vs::cfYUV, deep, 0, 0);
      break;
    case PixelType::YUV422P16:
      set(vs::cfYUV, deep, 1, 0);
      break;
    case PixelType::RGB24:
    case PixelType::RGBA32:
    case PixelType::BGR24:
    case PixelType::BGR32:
      set(vs::cfRGB, 8, 0, 0);
      break;
  }
  // A subsampled dimension must divide evenly. A 721x480 YUY2 picture has an odd width and is
  // refused, and YV12 also needs an even height.
  if ((p.width % (1u << f.subSamplingW)) != 0 || (p.height % (1u << f.subSamplingH)) != 0) {
    why = "a " + std::to_string(p.width) + "x" + std::to_string(p.height) + " " +
          pixelTypeName(p.pixelType) + " picture has no whole chroma samples";
    return false;
  }
  return true;
}

void writeNativePlanes(const PictureFormat& p, const uint8_t* src, size_t size, VSFrame* frame,
                       const VSAPI* api) {
  const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
  if (size < packedPictureSize(p)) return;  // the caller checked; never read past the picture
  switch (p.pixelType) {
    case PixelType::YUY2:
      unpackYuy2(src, w, h, frame, api);
      return;
    // The host's plane 1 is Cb (U), so the U data, which follows V, goes to plane 1. The offset
    // uses (h+1)/2 chroma rows, as packedPictureSize counts them. At 720x480, V starts at byte
    // 345600 and U at 432000.
    case PixelType::YV12: {  // Y, then V, then U
      const size_t cw = static_cast<size_t>(w / 2), ch = static_cast<size_t>((h + 1) / 2);
      copyPlane(src, w, h, api->getWritePtr(frame, 0), api->getStride(frame, 0));
      const uint8_t* vPlane = src + static_cast<size_t>(w) * h;
      copyPlane(vPlane + cw * ch, cw, h / 2, api->getWritePtr(frame, 1), api->getStride(frame, 1));
      copyPlane(vPlane, cw, h / 2, api->getWritePtr(frame, 2), api->getStride(frame, 2));
      return;
    }
    case PixelType::YUV422P8:
    case PixelType::YUV444P8:
    case PixelType::YUV444P16:
    case PixelType::YUV422P16: {  // Y, Cb, Cr
      // The three planes lie one after another. `bps` is 2 for the 16-bit types, and `cw` is the
      // chroma row width in samples, halved and rounded up for 4:2:2.
      const bool wide = p.pixelType == PixelType::YUV444P16 || p.pixelType == PixelType::YUV422P16;
      const bool full = p.pixelType == PixelType::YUV444P8 || p.pixelType == PixelType::YUV444P16;
      const size_t bps = wide ? 2 : 1;
      const size_t cw = full ? static_cast<size_t>(w) : static_cast<size_t>((w + 1) / 2);
      copyPlane(src, w * bps, h, api->getWritePtr(frame, 0), api->getStride(frame, 0));
      // Cb begins after the whole luma plane: for YUV422P16 at 1920x1080 that is 3840 bytes times
      // 1080 rows, and each chroma row is 1920 bytes.
      copyPlane(src + w * bps * h, cw * bps, h, api->getWritePtr(frame, 1), api->getStride(frame, 1));
      copyPlane(src + (w + cw) * bps * h, cw * bps, h, api->getWritePtr(frame, 2),
                api->getStride(frame, 2));
      return;
    }
    case PixelType::RGB24:
      splitRgb(src, w, h, 3, false, frame, api);
      return;
    case PixelType::RGBA32:
      splitRgb(src, w, h, 4, false, frame, api);
      return;
    case PixelType::BGR24:
      splitRgb(src, w, h, 3, true, frame, api);
      return;
    case PixelType::BGR32:
      splitRgb(src, w, h, 4, true, frame, api);
      return;
  }
}

// Returns the byte size of one packed picture of this format. It is the smallest buffer
// writeNativePlanes will read and part of each reader's buffer size. 720x486 YUY2 gives 699840
// bytes.
size_t packedPictureSize(const PictureFormat& p) {
  const size_t w = p.width, h = p.height;
  switch (p.pixelType) {
    case PixelType::YUY2:
      return 2 * w * h;
    case PixelType::YV12:
      // YV12 chroma is w/2 wide, rounded down, and (h+1)/2 high, rounded up, which matches the
      // offsets writeNativePlanes uses.
      return w * h + 2 * (w / 2) * ((h + 1) / 2);
    case PixelType::YUV422P8:
      return w * h + 2 * ((w + 1) / 2) * h;
    case PixelType::YUV444P8:
    case PixelType::RGB24:
    case PixelType::BGR24:
      return 3 * w * h;
    case PixelType::YUV444P16:
      return 6 * w * h;
    case PixelType::YUV422P16:
      return 2 * (w * h + 2 * ((w + 1) / 2) * h);
    case PixelType::RGBA32:
    case PixelType::BGR32:
      return 4 * w * h;
  }
  // Reached only for a value outside the listed pixel types.
  return 0;
}

// Produces the host's frame rate. The rates in the table are matched by cross-multiplying, so
// 29970/1000 matches 2997/100 (29970*100 == 2997*1000) and becomes 30000/1001. Any other rate is
// reduced by its gcd, so 50/2 becomes 25/1.
void standardRate(int64_t num, int64_t den, int64_t& outNum, int64_t& outDen) {
  struct Mapping {
    int64_t num, den, standardNum, standardDen;
  };
  // Both 2397/100 and 2398/100 map to 24000/1001.
  static constexpr Mapping kRates[] = {
      {2997, 100, 30000, 1001}, {2397, 100, 24000, 1001}, {5994, 100, 60000, 1001},
      {2398, 100, 24000, 1001},
  };
  if (num <= 0 || den <= 0) {
    outNum = outDen = 0;  // the host's "variable rate"
    return;
  }
  for (const Mapping& m : kRates)
    if (num * m.den == m.num * den) {
      outNum = m.standardNum;
      outDen = m.standardDen;
      return;
    }
  const int64_t g = std::gcd(num, den);
  outNum = num / g;
  outDen = den / g;
}

namespace {

// "<function>: <file>: <reason>", the way every error of ours reads.
std::string errorText(const char* function, const std::string& file, const std::string& why) {
  // Every message built by the functions below passes through here, so the host shows one form of
  // error text.
  return std::string(function) + ": " + file + ": " + why;
}

// The file argument made absolute against the current directory, as OMFInput
// resolves it.
bool resolveFile(const std::string& file, std::string& path, std::string& why) {
  // A relative name needs the current directory. An absolute one resolves without it, against an
  // empty base.
  const std::optional<std::string> cwd = paths::currentDirectory();
  if (!cwd && !paths::isAbsolute(file)) {
    why = "cannot resolve the path: the current directory is unavailable";
    return false;
  }
  const paths::PathResult resolved = paths::resolvePath(file, cwd.value_or(std::string()));
  if (!resolved.ok()) {
    why = resolved.error;
    return false;
  }
  path = resolved.path;
  return true;
}

// Opens `path` and serves the request: false with the reason in words.
bool serveFile(ServedClip& clip, const std::string& path, const ServeRequest& request, std::string& why) {
  // When the file is refused, `why` keeps what serve wrote. When the file is not opened, the
  // file's own open-failure reason replaces it if it has one.
  switch (clip.serve(path, request, why)) {
    case ServeResult::Served:
      return true;
    case ServeResult::Refused:
      return false;
    case ServeResult::NotOpened: {
      const std::string reason = clip.file().openFailureReason();
      if (!reason.empty()) why = reason;
      return false;
    }
  }
  // Reached only for a result outside the listed values, which counts as failure.
  return false;
}

// ------------------------------------------------------------------ pictures

// One opened copy of the media: what one thread decodes with.
struct Reader {
  // Each reader has its own ServedClip, so two threads never share a decoder or a file position.
  ServedClip file;
  // Packed picture buffer, grown to the source's pictureBytes on first use and reused for every
  // later frame.
  std::vector<uint8_t> picture;
};

struct VideoSource {
  std::string file;  // as given, for messages
  std::string path;
  ServeRequest request;
  PictureFormat picture;
  vs::VSVideoInfo vi{};
  // The larger of the source's own picture size and the packed size, so that both readFrame and
  // writeNativePlanes stay inside the buffer.
  size_t pictureBytes = 0;
  // Host _FieldBased value: 0 progressive, 1 bottom field first, 2 top field first, as
  // createSource maps the stream's order.
  int fieldBased = 0;
  // Sample aspect ratio reduced by its gcd; both stay 0 when the descriptor gives no usable ratio,
  // and then no SAR properties are written.
  int64_t sarNum = 0, sarDen = 0;
  // Host _ColorRange value, chosen in createSource: 0 (full) for RGB, for expanded levels or for
  // YUV stored 0..255; 1 otherwise.
  int colorRange = 1;
  int matrix = 2;
  bool levels = false;
  // 256-entry lookup tables for 8-bit samples, filled only when `levels` stays on.
  std::array<uint8_t, 256> lumaMap{}, chromaMap{};
  bool rgb = false;

  // Readers not in use; at most maxReaders exist at once.
  std::mutex lock;
  std::vector<std::unique_ptr<Reader>> idle;
  // Counts readers created and not discarded, both idle and in use, so it bounds the total against
  // maxReaders.
  int readers = 0;
  // Starts at 1, so the first take in createSource opens exactly one reader. It is raised from the
  // core's thread count once the codec is known.
  int maxReaders = 1;
  std::condition_variable freed;

  // An idle reader is reused first. Otherwise a new one is opened if the count allows, or the
  // caller waits for a reader to be given back. The count is raised before the lock is dropped, so
  // concurrent callers see the slot as taken while the file is opened outside the lock.
  std::unique_ptr<Reader> take(std::string& why) {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      if (!idle.empty()) {
        std::unique_ptr<Reader> r = std::move(idle.back());
        idle.pop_back();
        return r;
      }
      if (readers < maxReaders) break;
      // The loop re-checks both conditions after each wake-up, since a woken thread may find the
      // reader already taken.
      freed.wait(guard);
    }
    ++readers;
    guard.unlock();
    auto r = std::make_unique<Reader>();
    // A clip that serves but has no picture source is a failure too; `why` may then still be
    // empty.
    if (!serveFile(r->file, path, request, why) || r->file.servedSource() == nullptr) {
      std::lock_guard<std::mutex> again(lock);
      --readers;
      // The reserved slot is released and one waiter is woken, so it can try opening a reader
      // itself.
      freed.notify_one();
      if (why.empty()) why = "the media has no picture";
      return nullptr;
    }
    return r;
  }
  // Puts a reader back for reuse and wakes one thread blocked in take.
  void give(std::unique_ptr<Reader> r) {
    std::lock_guard<std::mutex> guard(lock);
    idle.push_back(std::move(r));
    freed.notify_one();
  }
};

// Rewrites every plane in place through the tables. Only 8-bit formats get here, because
// createSource refuses levels above 8 bits. Chroma widths follow the subsampling, so a 720-wide
// 4:2:2 frame maps 360 samples per chroma row, while RGB maps all three planes with the luma
// table.
void applyLevels(const VideoSource& s, VSFrame* frame, const VSAPI* api) {
  for (int plane = 0; plane < 3; ++plane) {
    const std::array<uint8_t, 256>& map = (plane == 0 || s.rgb) ? s.lumaMap : s.chromaMap;
    uint8_t* p = api->getWritePtr(frame, plane);
    const ptrdiff_t stride = api->getStride(frame, plane);
    const int w = plane == 0 ? s.vi.width : s.vi.width >> s.vi.format.subSamplingW;
    const int h = plane == 0 ? s.vi.height : s.vi.height >> s.vi.format.subSamplingH;
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) p[r * stride + x] = map[p[r * stride + x]];
  }
}

// All the work is done on the initial activation: the source asks for no other frames, so it can
// answer at once.
const VSFrame* sourceGetFrame(int n, int reason, void* data, void**, VSFrameContext* ctx, VSCore* core,
                              const VSAPI* api) {
  if (reason != vs::arInitial) return nullptr;
  auto& s = *static_cast<VideoSource*>(data);
  std::string why;
  VSFrame* frame = nullptr;
  try {
    std::unique_ptr<Reader> reader = s.take(why);
    if (reader) {
      FrameSource& source = *reader->file.servedSource();
      // The buffer is grown only when needed, so each reader pays for it once.
      if (reader->picture.size() < s.pictureBytes) reader->picture.resize(s.pictureBytes);
      const bool ok = source.readFrame(static_cast<uint32_t>(n), reader->picture.data(), reader->picture.size());
      if (!ok) {
        why = std::string("frame ") + std::to_string(n) + ": " + source.error();
      } else {
        frame = api->newVideoFrame(&s.vi.format, s.vi.width, s.vi.height, nullptr, core);
        writeNativePlanes(s.picture, reader->picture.data(), reader->picture.size(), frame, api);
      }
      // The reader goes back to the pool before the properties are written, after a good read and
      // a failed read alike, so other threads can use it sooner.
      s.give(std::move(reader));
    }
    if (frame) {
      if (s.levels) applyLevels(s, frame, api);
      VSMap* props = api->getFramePropertiesRW(frame);
      // Duration is the rate inverted: at 30000/1001 each frame lasts 1001/30000 s.
      api->mapSetInt(props, "_DurationNum", s.vi.fpsDen, vs::maReplace);
      api->mapSetInt(props, "_DurationDen", s.vi.fpsNum, vs::maReplace);
      api->mapSetInt(props, "_FieldBased", s.fieldBased, vs::maReplace);
      if (s.sarNum > 0 && s.sarDen > 0) {
        api->mapSetInt(props, "_SARNum", s.sarNum, vs::maReplace);
        api->mapSetInt(props, "_SARDen", s.sarDen, vs::maReplace);
      }
      api->mapSetInt(props, "_ColorRange", s.colorRange, vs::maReplace);
      api->mapSetInt(props, "_Matrix", s.matrix, vs::maReplace);
      // Skipped for the "variable rate" 0/0. Otherwise frame 30 at 30000/1001 starts at 30 * 1001
      // / 30000 = 1.001 s.
      if (s.vi.fpsNum > 0)
        api->mapSetFloat(props, "_AbsoluteTime",
                         static_cast<double>(n) * s.vi.fpsDen / s.vi.fpsNum, vs::maReplace);
      return frame;
    }
  } catch (...) {
    takeCaught(why);
  }
  // `frame` is non-null here only if something threw after it was allocated.
  api->freeFrame(frame);
  const std::string text = errorText("omf.Source", s.file, why);
  api->setFilterError(text.c_str(), ctx);
  return nullptr;
}

// Called by the host once the clip is gone, so the pool and every idle reader go with it.
void sourceFree(void* data, VSCore*, const VSAPI*) { delete static_cast<VideoSource*>(data); }

// Reads an optional int argument; `def` when absent.
int64_t intArg(const VSMap* in, const char* key, int64_t def, const VSAPI* api) {
  int error = 0;
  // The host reports an absent key through `error`, so an absent optional argument yields `def`.
  const int64_t v = api->mapGetInt(in, key, 0, &error);
  return error ? def : v;
}

// Reads `file` as raw bytes with its own length, so path bytes that are not UTF-8, or that hold a
// nul, reach resolveFile unchanged. On failure the error is already set on `out`, so callers only
// return.
bool fileArg(const VSMap* in, VSMap* out, const char* function, std::string& file, const VSAPI* api) {
  int error = 0;
  const char* data = api->mapGetData(in, "file", 0, &error);
  const int size = error ? 0 : api->mapGetDataSize(in, "file", 0, &error);
  if (error || data == nullptr) {
    api->mapSetError(out, (std::string(function) + ": no file given").c_str());
    return false;
  }
  file.assign(data, static_cast<size_t>(size));
  return true;
}

// ------------------------------------------------------------------ a composition's picture

// omf.Source(file, composition=N, track=T): picture track T of composition N
// (0: its first), conformed.  The conformer reads the file and is not
// re-entrant: one request at a time, under `lock`.
struct CompositionVideo {
  // Name as the caller gave it, used only in error text.
  std::string file;
  // Declared before `picture`, so it is destroyed after the conformer that reads the file through
  // it.
  MediaFile media;
  std::unique_ptr<conform::CompositionPicture> picture;
  vs::VSVideoInfo vi{};
  std::mutex lock;
};

// The conformer writes straight into the new frame's planes, so no packed copy is made. Only the
// read itself is held under the mutex.
const VSFrame* compositionGetFrame(int n, int reason, void* data, void**, VSFrameContext* ctx, VSCore* core,
                                   const VSAPI* api) {
  if (reason != vs::arInitial) return nullptr;
  auto& s = *static_cast<CompositionVideo*>(data);
  std::string why;
  VSFrame* frame = nullptr;
  try {
    frame = api->newVideoFrame(&s.vi.format, s.vi.width, s.vi.height, nullptr, core);
    conform::PicturePlanes planes;
    for (int p = 0; p < 3; ++p) {
      planes.plane[p] = api->getWritePtr(frame, p);
      planes.stride[p] = static_cast<size_t>(api->getStride(frame, p));
    }
    // A placeholder that the locked read always overwrites.
    Result<void> done = Error::range("no frame");
    {
      std::lock_guard<std::mutex> guard(s.lock);
      done = s.picture->readFrame(n, planes);
    }
    if (done) {
      VSMap* props = api->getFramePropertiesRW(frame);
      api->mapSetInt(props, "_DurationNum", s.vi.fpsDen, vs::maReplace);
      api->mapSetInt(props, "_DurationDen", s.vi.fpsNum, vs::maReplace);
      // A conformed picture is always tagged progressive, limited range and matrix 6.
      api->mapSetInt(props, "_FieldBased", 0, vs::maReplace);
      api->mapSetInt(props, "_ColorRange", 1, vs::maReplace);
      api->mapSetInt(props, "_Matrix", 6, vs::maReplace);
      if (s.vi.fpsNum > 0)
        api->mapSetFloat(props, "_AbsoluteTime", static_cast<double>(n) * s.vi.fpsDen / s.vi.fpsNum, vs::maReplace);
      return frame;
    }
    why = "frame " + std::to_string(n) + ": " + done.error().message;
  } catch (...) {
    takeCaught(why);
  }
  api->freeFrame(frame);
  const std::string text = errorText("omf.Source", s.file, why);
  api->setFilterError(text.c_str(), ctx);
  return nullptr;
}

void compositionFree(void* data, VSCore*, const VSAPI*) { delete static_cast<CompositionVideo*>(data); }

// Arguments are checked in order: composition from 1, track from 0, and neither media= nor levels=
// given. Only then is the file opened and the composition found and conformed, with the first
// failure setting `why`. This reports its own error on `out`, so createSource returns straight
// after calling it.
void createCompositionSource(const VSMap* in, VSMap* out, VSCore* core, const VSAPI* api, const std::string& file) {
  auto s = std::make_unique<CompositionVideo>();
  s->file = file;
  std::string why, path;
  try {
    const int64_t index = intArg(in, "composition", 0, api);
    const int64_t track = intArg(in, "track", 0, api);
    if (index < 1 || index > INT_MAX) {
      why = "composition " + std::to_string(index) + " does not exist (compositions are numbered from 1)";
    } else if (track < 0 || track > INT_MAX) {
      why = "track " + std::to_string(track) + " does not exist (0 is the first picture track)";
    } else if (api->mapNumElements(in, "media") > 0 || api->mapNumElements(in, "levels") > 0) {
      why = "media= and levels= are for a media, not a composition";
    } else if (resolveFile(file, path, why)) {
      if (Status opened = s->media.open(path); !opened) {
        why = opened.error().message;
      } else if (Result<composition::CompositionSet> set =
                     composition::readCompositions(s->media.reader().omfFile, s->media.catalogue());
                 !set) {
        why = set.error().message;
      } else if (const composition::Composition* comp = set->find(static_cast<int>(index)); comp == nullptr) {
        why = set->compositions.empty() ? std::string("the file holds no composition")
                                        : "no composition " + std::to_string(index) + " (the file has " +
                                              std::to_string(set->compositions.size()) + ")";
      } else if (Result<std::unique_ptr<conform::CompositionPicture>> picture =
                     conform::CompositionPicture::open(s->media, *comp, static_cast<int>(track));
                 !picture) {
        why = picture.error().message;  // it names the composition
      } else {
        s->picture = std::move(picture.value());
        if (nativeFormat(s->picture->format(), s->vi.format, why)) {
          s->vi.width = static_cast<int>(s->picture->format().width);
          s->vi.height = static_cast<int>(s->picture->format().height);
          // The host counts frames in an int, so a longer composition is capped at INT_MAX and a
          // negative count becomes 0.
          s->vi.numFrames = static_cast<int>(std::clamp<int64_t>(s->picture->frameCount(), 0, INT_MAX));
          const composition::Rational rate = s->picture->frameRate();
          standardRate(rate.num, rate.den, s->vi.fpsNum, s->vi.fpsDen);
          if (s->vi.numFrames < 1) why = "composition " + std::to_string(index) + " has no frames";
        }
      }
    }
  } catch (...) {
    takeCaught(why);
  }
  if (!why.empty()) {
    api->mapSetError(out, errorText("omf.Source", file, why).c_str());
    return;
  }
  // The info is copied before ownership of the state passes to the host through the create call.
  const vs::VSVideoInfo vi = s->vi;
  CompositionVideo* data = s.release();
  api->createVideoFilter(out, "Source", &vi, compositionGetFrame, compositionFree, vs::fmParallel, nullptr, 0, data,
                         core);
  // When the host makes no clip, the state is still ours and is deleted here.
  if (api->mapNumElements(out, "clip") < 1) delete data;
}

// Checks the arguments, then opens the first reader. It reads the picture format, rate, field
// order, aspect ratio and levels from that reader and the media's descriptor, and only on success
// hands the state to the host. A `composition` argument passes everything to
// createCompositionSource, and this VideoSource is then dropped unused.
void createSource(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* api) {
  auto s = std::make_unique<VideoSource>();
  std::string why;
  try {
    if (!fileArg(in, out, "omf.Source", s->file, api)) return;
    const int64_t media = intArg(in, "media", 0, api);
    const int64_t order = intArg(in, "order", -1, api);
    s->levels = intArg(in, "levels", 0, api) != 0;
    if (api->mapNumElements(in, "composition") > 0) {
      createCompositionSource(in, out, core, api, s->file);
      return;
    } else if (media < 0 || media > INT_MAX) {
      why = "media " + std::to_string(media) + " does not exist (media are numbered from 1)";
    } else if (order < -1 || order > 1) {
      why = "order must be -1 (automatic), 0 or 1";
    } else if (resolveFile(s->file, s->path, why)) {
      s->request.media = static_cast<int>(media);
      s->request.fieldOrder = static_cast<int32_t>(order);
      s->request.nativeChroma = true;
      std::string error;
      // The first reader both checks that the media can be served and supplies the format. It goes
      // back into the pool afterwards, so the first frame request reuses it instead of opening the
      // file again.
      std::unique_ptr<Reader> first = s->take(error);
      if (!first) {
        why = error;
      } else {
        FrameSource& source = *first->file.servedSource();
        const MediaDescriptor& d = first->file.selection().media.descriptor;
        s->picture = source.format();
        // Without this maximum, a source that states a smaller size than its packed layout would
        // have its buffer overrun by writeNativePlanes.
        s->pictureBytes = std::max(source.pictureByteSize(), packedPictureSize(s->picture));
        if (nativeFormat(s->picture, s->vi.format, why)) {
          s->vi.width = static_cast<int>(s->picture.width);
          s->vi.height = static_cast<int>(s->picture.height);
          s->vi.numFrames = static_cast<int>(std::clamp<int64_t>(source.frameCount(), 0, INT_MAX));
          // The frame rate comes from the descriptor's sample rate, not from the stream.
          standardRate(static_cast<uint32_t>(d.sampleRate.numerator),
                       static_cast<uint32_t>(d.sampleRate.denominator), s->vi.fpsNum, s->vi.fpsDen);
          s->rgb = s->vi.format.colorFamily == vs::cfRGB;
          // The stream's own field order wins. For Unknown, a frameLayout other than 2 counts as
          // progressive, and otherwise firstFieldOnTop decides from the requested order and the
          // display height.
          switch (source.streamFieldOrder()) {
            case StreamFieldOrder::Progressive:
              s->fieldBased = 0;
              break;
            case StreamFieldOrder::TopFirst:
              s->fieldBased = 2;
              break;
            case StreamFieldOrder::BottomFirst:
              s->fieldBased = 1;
              break;
            case StreamFieldOrder::Unknown:
              s->fieldBased = d.frameLayout != 2 ? 0
                              : firstFieldOnTop(s->request.fieldOrder, d.DisplayHeight) ? 2 : 1;
              break;
          }
          // SAR is the display ratio times height over width. A 4:3 picture at 720x486 gives
          // 1944:2160, which the gcd of 216 reduces to 9:10.
          if (d.aspectRatio.numerator > 0 && d.aspectRatio.denominator > 0 && s->picture.width > 0 &&
              s->picture.height > 0) {
            const int64_t num = int64_t{d.aspectRatio.numerator} * s->picture.height;
            const int64_t den = int64_t{d.aspectRatio.denominator} * s->picture.width;
            const int64_t g = std::gcd(num, den);
            s->sarNum = num / g;
            s->sarDen = den / g;
          }
          // Expansion is needed only when the descriptor's black or white reference differs from 0
          // and 255.
          const bool needed = d.blackReferenceLevel != 0 || d.whiteReferenceLevel != 255;
          // Levels that are asked for but not needed are turned off silently. Levels that are
          // needed above 8 bits are refused, because the tables cover only 256 values.
          if (s->levels && needed && s->vi.format.bitsPerSample > 8) {
            why = "levels=1 is not available for " + std::to_string(s->vi.format.bitsPerSample) +
                  "-bit media";
          } else {
            s->levels = s->levels && needed;
            if (s->levels) {
              // The references are capped at 65535 so that the conversion to int cannot overflow.
              const int black = static_cast<int>(std::min<uint32_t>(d.blackReferenceLevel, 65535));
              const int white = static_cast<int>(std::min<uint32_t>(d.whiteReferenceLevel, 65535));
              for (int i = 0; i < 256; ++i) {
                // Luma, and every RGB plane, follows a straight curve (gamma 1.0) that stretches
                // black..white to 0..255. The chroma table is left at 0 for RGB, where applyLevels
                // never reads it.
                s->lumaMap[i] = clampLevel(levelsCurve(i, black, 1.0, white, 0, 255));
                s->chromaMap[i] = s->rgb ? 0 : levelsChroma(i, black, white, 0, 255);
              }
            }
            // RGB is full range; YUV full when expanded or stored 0..255.
            s->colorRange = (s->rgb || s->levels ||
                             (d.blackReferenceLevel == 0 && d.whiteReferenceLevel >= 255)) ? 0 : 1;
            s->matrix = s->rgb ? 0 : 6;  // BT.601 (SMPTE 170M)
            // The core's thread count, at least 1, is passed with the codec kind to
            // usefulDecodeThreads, which sets how many readers may exist at once.
            vs::VSCoreInfo info{};
            api->getCoreInfo(core, &info);
            s->maxReaders =
                usefulDecodeThreads(first->file.selection().media.codecKind, std::max(1, info.numThreads));
            // The frame count is checked last, after the reader limit has been set.
            if (s->vi.numFrames < 1) why = "the media has no frames";
          }
        }
        // The first reader goes back into the pool even after a failed check; on failure the whole
        // pool is freed with `s`.
        s->give(std::move(first));
      }
    }
  } catch (...) {
    takeCaught(why);
  }
  if (!why.empty()) {
    api->mapSetError(out, errorText("omf.Source", s->file, why).c_str());
    return;
  }
  // Readers are taken per request, so one instance serves any number of
  // concurrent requests; the pool bounds them.
  const vs::VSVideoInfo vi = s->vi;
  // From here the host's free callback owns the state.
  VideoSource* data = s.release();
  api->createVideoFilter(out, "Source", &vi, sourceGetFrame, sourceFree, vs::fmParallel, nullptr, 0,
                         data, core);
  if (api->mapNumElements(out, "clip") < 1) delete data;  // refused: the free callback will not run
}

// ------------------------------------------------------------------ sound

struct AudioSource {
  std::string file;
  ServedClip media;
  // Points at the sound source that `media` serves, so it is valid only while `media` lives.
  audio::SoundSource* sound = nullptr;
  vs::VSAudioInfo ai{};
  // 1 for 8-bit sound, which audioGetFrame widens to the host's 16 bits.
  int servedBytes = 0;  // of one sample as readServed writes it
  std::mutex lock;      // one read at a time: the source and its file are not re-entrant
  // Buffer for the interleaved samples of one read, reused under `lock`.
  std::vector<uint8_t> interleaved;
  // A composition's sound instead of a media: the file it plays from, and
  // the rendering, which reads that file and so is also used under `lock`.
  std::unique_ptr<MediaFile> compositionFile;
  std::unique_ptr<conform::CompositionSound> composition;
  // Position in tracks(), found from the TrackID the caller gave.
  std::size_t compositionTrack = 0;  // an index into its tracks() when not mixed
  bool mixed = true;
  // Interleaved float output of one render, reused under `lock`.
  std::vector<float> rendered;
};

// One frame of a composition's sound: the mix as two float channels, or one
// track as one.
VSFrame* compositionFrame(AudioSource& s, int64_t start, int count, VSCore* core, const VSAPI* api,
                          std::string& why) {
  // The render writes interleaved floats: a 3072-sample stereo frame needs 6144 values, which are
  // then split into one plane per channel.
  const int channels = s.mixed ? 2 : 1;
  s.rendered.resize(static_cast<size_t>(count) * channels);
  const Result<void> done = s.mixed ? s.composition->renderMix(start, count, s.rendered.data())
                                    : s.composition->renderTrack(s.compositionTrack, start, count, s.rendered.data());
  if (!done) {
    why = "samples from " + std::to_string(start) + ": " + done.error().message;
    return nullptr;
  }
  VSFrame* frame = api->newAudioFrame(&s.ai.format, count, nullptr, core);
  for (int c = 0; c < channels; ++c) {
    auto* dst = reinterpret_cast<float*>(api->getWritePtr(frame, c));
    for (int i = 0; i < count; ++i) dst[i] = s.rendered[static_cast<size_t>(i) * channels + c];
  }
  return frame;
}

// Sample frame n starts at n times the host's frame length, and only the last frame is shorter.
// With 10000 samples and 3072-sample frames, frame 3 starts at 9216 and holds 784 samples. The
// mutex is held for the whole read and conversion, because the source, the rendering and both
// buffers are shared.
const VSFrame* audioGetFrame(int n, int reason, void* data, void**, VSFrameContext* ctx, VSCore* core,
                             const VSAPI* api) {
  if (reason != vs::arInitial) return nullptr;
  auto& s = *static_cast<AudioSource*>(data);
  std::string why;
  VSFrame* frame = nullptr;
  try {
    const int64_t start = int64_t{n} * vs::kAudioFrameSamples;
    const int count = static_cast<int>(std::min<int64_t>(vs::kAudioFrameSamples, s.ai.numSamples - start));
    const int channels = s.ai.format.numChannels;
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.composition) {
      if (count > 0) frame = compositionFrame(s, start, count, core, api, why);
      else why = "samples from " + std::to_string(start) + ": past the end";
      if (frame) return frame;
    } else if (s.interleaved.resize(static_cast<size_t>(std::max(count, 0)) * channels * s.servedBytes);
               count <= 0 || !s.sound->readServed(start, count, s.interleaved.data())) {
      why = "samples from " + std::to_string(start) + ": " + s.sound->error();
    } else {
      frame = api->newAudioFrame(&s.ai.format, count, nullptr, core);
      const audio::SampleFormat served = audio::servedFormat(s.sound->format().sampleFormat);
      for (int c = 0; c < channels; ++c) {
        uint8_t* dst = api->getWritePtr(frame, c);
        // Channel c starts c samples into each interleaved group and steps over one whole group
        // per sample.
        const uint8_t* src = s.interleaved.data() + static_cast<size_t>(c) * s.servedBytes;
        const size_t step = static_cast<size_t>(channels) * s.servedBytes;
        for (int i = 0; i < count; ++i, src += step) {
          switch (served) {
            case audio::SampleFormat::U8:  // the host has no 8-bit sound: 16-bit, the same level
            case audio::SampleFormat::S8: {
              // U8 is centred by subtracting 128 and S8 is read as signed. Both are then
              // multiplied by 256, so U8 255 becomes 32512 and U8 0 becomes -32768.
              const int v = served == audio::SampleFormat::U8 ? src[0] - 128 : static_cast<int8_t>(src[0]);
              const int16_t w = static_cast<int16_t>(v * 256);
              std::memcpy(dst + 2 * i, &w, 2);
              break;
            }
            case audio::SampleFormat::S24: {
              // 24 bits in the top of a 32-bit word, as the host holds them
              // (its WAVE writer keeps the word's upper three bytes).
              const uint32_t v = static_cast<uint32_t>(src[0] | (src[1] << 8) | (src[2] << 16)) << 8;
              std::memcpy(dst + 4 * i, &v, 4);
              break;
            }
            default:
              // Every other served format already matches the host's sample size and is copied as
              // is.
              std::memcpy(dst + static_cast<size_t>(i) * s.servedBytes, src, s.servedBytes);
              break;
          }
        }
      }
      return frame;
    }
  } catch (...) {
    takeCaught(why);
  }
  api->freeFrame(frame);
  const std::string text = errorText("omf.AudioSource", s.file, why);
  api->setFilterError(text.c_str(), ctx);
  return nullptr;
}

void audioFree(void* data, VSCore*, const VSAPI*) { delete static_cast<AudioSource*>(data); }

// Host channel masks: mono is bit 2 alone, stereo is bits 0 and 1, and six channels are bits 0..5.
uint64_t channelLayout(int channels) {
  switch (channels) {
    case 1:
      return 1u << 2;  // front centre
    case 2:
      return 0x3;
    case 6:
      return 0x3F;
    default:
      break;
  }
  // Without a stated layout: the first channels in the host's order.
  return channels >= 64 ? ~uint64_t{0} : (uint64_t{1} << channels) - 1;
}

// omf.AudioSource(file, composition=N, track=T): composition N (as `omfsrc
// compositions` numbers them) rendered; track 0 is the stereo mix, T the
// sound track of TrackID T (as `omfsrc timeline` shows it), alone and mono.
// Float samples either way: gains and the mix make them differ from the
// stored ones.
void openCompositionSound(AudioSource& s, const std::string& path, const VSMap* in, const VSAPI* api,
                          std::string& why) {
  // `track` may go up to UINT32_MAX, because it is compared with 32-bit TrackIDs and is not used
  // as an index.
  const int64_t index = intArg(in, "composition", 0, api);
  const int64_t track = intArg(in, "track", 0, api);
  if (index < 1 || index > INT_MAX) {
    why = "composition " + std::to_string(index) + " does not exist (compositions are numbered from 1)";
    return;
  }
  if (track < 0 || track > UINT32_MAX) {
    why = "track " + std::to_string(track) + " does not exist (0 is the mix, T the sound track T)";
    return;
  }
  // The composition gets its own file, kept in `s` so that it lives as long as the rendering that
  // reads it.
  s.compositionFile = std::make_unique<MediaFile>();
  if (Status opened = s.compositionFile->open(path); !opened) {
    why = opened.error().message;
    return;
  }
  Result<composition::CompositionSet> set =
      composition::readCompositions(s.compositionFile->reader().omfFile, s.compositionFile->catalogue());
  if (!set) {
    why = set.error().message;
    return;
  }
  const composition::Composition* comp = set->find(static_cast<int>(index));
  if (comp == nullptr) {
    why = set->compositions.empty() ? std::string("the file holds no composition")
                                    : "no composition " + std::to_string(index) + " (the file has " +
                                          std::to_string(set->compositions.size()) + ")";
    return;
  }
  Result<std::unique_ptr<conform::CompositionSound>> opened = conform::CompositionSound::open(*s.compositionFile, *comp);
  if (!opened) {
    why = opened.error().message;
    return;
  }
  s.composition = std::move(opened.value());
  // Track 0 asks for the stereo mix; any other number must match a sound track's TrackID.
  s.mixed = track == 0;
  if (!s.mixed) {
    const auto& tracks = s.composition->tracks();
    const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const conform::SoundTrackInfo& t) {
      return t.trackId == static_cast<uint32_t>(track);
    });
    if (it == tracks.end()) {
      why = "composition " + std::to_string(index) + " has no sound track " + std::to_string(track);
      return;
    }
    s.compositionTrack = static_cast<size_t>(it - tracks.begin());
  }
  const int channels = s.mixed ? 2 : 1;
  // Always 32-bit float: the mix is front left and right, and a lone track is mono front centre.
  s.ai.format = {vs::stFloat, 32, 4, channels, channels == 2 ? uint64_t{0x3} : channelLayout(1)};
  s.ai.sampleRate = s.composition->sampleRate();
  s.ai.numSamples = s.composition->length();
  if (s.ai.numSamples < 1) why = "composition " + std::to_string(index) + " has no sound to play";
}

void createAudioSource(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* api) {
  auto s = std::make_unique<AudioSource>();
  std::string why;
  try {
    if (!fileArg(in, out, "omf.AudioSource", s->file, api)) return;
    // Not const: media 0 is replaced below by the first servable sound media in the catalogue.
    int64_t media = intArg(in, "media", 0, api);
    std::string path;
    if (api->mapNumElements(in, "composition") > 0) {
      if (resolveFile(s->file, path, why)) openCompositionSound(*s, path, in, api, why);
    } else if (media < 0 || media > INT_MAX) {
      why = "media " + std::to_string(media) + " does not exist (media are numbered from 1)";
    } else if (resolveFile(s->file, path, why)) {
      if (media == 0) {
        // The first sound media of the catalogue.
        MediaFile probe;
        if (Status opened = probe.open(path); !opened) {
          why = opened.error().message;
        } else {
          for (const auto& e : probe.catalogue().media)
            if (e.kind == MediaKind::Sound && e.servable) {
              media = e.index;
              break;
            }
          if (media == 0) why = "no sound media";
        }
      }
      if (why.empty()) {
        ServeRequest request;
        request.audio = static_cast<int>(media);
        // Only the sound is wanted: a picture the file cannot serve is no reason to fail.
        if (serveFile(s->media, path, request, why) && s->media.servedSound() != nullptr) {
          s->sound = s->media.servedSound();
          const audio::SoundFormat& f = s->sound->format();
          const audio::SampleFormat served = audio::servedFormat(f.sampleFormat);
          s->servedBytes = static_cast<int>(audio::sampleBytes(served));
          const bool isFloat = served == audio::SampleFormat::F32;
          // Served 8-bit sound is carried as 16 bits. 24-bit samples take 4 bytes, as the S24
          // conversion writes them, and other sizes keep their byte count.
          const int bits = s->servedBytes == 1 ? 16 : 8 * s->servedBytes;
          s->ai.format = {isFloat ? vs::stFloat : vs::stInteger, bits, bits == 24 ? 4 : bits / 8,
                          f.channels, channelLayout(f.channels)};
          s->ai.sampleRate = f.sampleRate;
          s->ai.numSamples = f.frames;
          // A header with no channels, no rate or no frames makes no playable clip.
          if (f.channels < 1 || f.sampleRate < 1 || f.frames < 1) why = "the sound media holds no samples";
        } else if (why.empty()) {
          // Used when serving failed without a reason, or succeeded but gave no sound source.
          why = "media " + std::to_string(media) + " gives no sound";
        }
      }
    }
  } catch (...) {
    takeCaught(why);
  }
  if (!why.empty()) {
    api->mapSetError(out, errorText("omf.AudioSource", s->file, why).c_str());
    return;
  }
  const vs::VSAudioInfo ai = s->ai;
  AudioSource* data = s.release();
  // Reads are serialised by `lock` in any case, so the host may ask for frames in any order.
  api->createAudioFilter(out, "AudioSource", &ai, audioGetFrame, audioFree, vs::fmUnordered, nullptr, 0,
                         data, core);
  if (api->mapNumElements(out, "clip") < 1) delete data;
}

// ------------------------------------------------------------------ the catalogue

void createMediaList(const VSMap* in, VSMap* out, void*, VSCore*, const VSAPI* api) {
  // Opens the file just long enough to build the listing. The JSON goes back as UTF-8 text, and
  // mediaListJson has already replaced any invalid bytes.
  std::string file, path, why, json;
  try {
    if (!fileArg(in, out, "omf.Media", file, api)) return;
    if (resolveFile(file, path, why)) {
      MediaFile media;
      if (Status opened = media.open(path); !opened)
        why = opened.error().message;
      else
        json = mediaListJson(path, media);
    }
  } catch (...) {
    takeCaught(why);
  }
  if (!why.empty()) {
    api->mapSetError(out, errorText("omf.Media", file, why).c_str());
    return;
  }
  // The JSON is handed over with its byte length.
  api->mapSetData(out, "media", json.data(), static_cast<int>(json.size()), vs::dtUtf8, vs::maReplace);
}

}  // namespace

// Each signature lists `name:type` pairs, with `opt` marking optional ones. Source accepts
// composition and track together with media, order and levels, and createSource decides which
// combinations are allowed.
void registerFunctions(const vs::VSPLUGINAPI* api, vs::VSPlugin* plugin) {
  api->registerFunction("Source",
                        "file:data;media:int:opt;order:int:opt;levels:int:opt;composition:int:opt;track:int:opt;",
                        "clip:vnode;", createSource, nullptr, plugin);
  api->registerFunction("AudioSource", "file:data;media:int:opt;composition:int:opt;track:int:opt;", "clip:anode;",
                        createAudioSource, nullptr, plugin);
  // The listing as JSON text, the same as `omfsrc media --json` prints.
  api->registerFunction("Media", "file:data;", "media:data;", createMediaList, nullptr, plugin);
}

}  // namespace omfsrc::vsplugin
