// The frameserver plug-in interface (version 2) as omfsrc sees it.
//
// Only what the plug-in and our own minimal host use is declared here: the
// clip interface and its reference counting, the script environment's
// AddFunction / NewVideoFrame / ThrowError, VideoInfo with its pixel and sample types,
// frames with plane selectors, and the script value type.  Both sides of the
// boundary are built from this one header by the same compiler, so the layout
// of the virtual tables below is the contract: the order of the IClip slots
// must not change (GetVersion, GetFrame, GetParity, GetAudio, SetCacheHints,
// GetVideoInfo, destructor).
//
// Only src/host/ and src/platform/host/ include this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace frameserver {

class IClip;
class VideoFrame;
class IScriptEnvironment;

// Plane selectors for the frame accessors; 0 means "the frame" (its only plane
// for interleaved formats, the Y plane for planar ones).
enum PlaneSelector : int {
  PLANAR_Y = 1,
  PLANAR_U = 2,
  PLANAR_V = 4,
};

// Intrusive reference to a host-managed, reference-counted object.  T provides
// AddRef() and Release(); the last Release() deletes the object through its
// virtual destructor, so the side that created it also destroys it.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(T* p) : p_(p) {  // NOLINT: implicit, like a raw owning pointer handed over
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

using PClip = Ref<IClip>;
using PVideoFrame = Ref<VideoFrame>;

// The clip format.  A zero-initialised record describes nothing.
struct VideoInfo {
  // Pixel type bits: one colour family bit, one storage bit and a format id.
  static constexpr int CS_BGR = 1 << 28;
  static constexpr int CS_YUV = 1 << 29;
  static constexpr int CS_INTERLEAVED = 1 << 30;
  static constexpr int CS_PLANAR = static_cast<int>(0x80000000u);
  static constexpr int CS_UNKNOWN = 0;
  static constexpr int CS_BGR24 = (1 << 0) | CS_BGR | CS_INTERLEAVED;  // 0x50000001
  static constexpr int CS_BGR32 = (1 << 1) | CS_BGR | CS_INTERLEAVED;  // 0x50000002
  static constexpr int CS_YUY2 = (1 << 2) | CS_YUV | CS_INTERLEAVED;   // 0x60000004
  static constexpr int CS_YV12 = (1 << 3) | CS_YUV | CS_PLANAR;        // 0xA0000008

  // sample_type values: one bit per sample format.  8-bit samples are
  // unsigned (silence is 128), 24-bit ones three bytes, least significant
  // first; all others in the host's byte order.
  static constexpr int SAMPLE_INT8 = 1 << 0;
  static constexpr int SAMPLE_INT16 = 1 << 1;
  static constexpr int SAMPLE_INT24 = 1 << 2;
  static constexpr int SAMPLE_INT32 = 1 << 3;
  static constexpr int SAMPLE_FLOAT = 1 << 4;

  // image_type bits.
  static constexpr int IT_BFF = 1 << 0;
  static constexpr int IT_TFF = 1 << 1;
  static constexpr int IT_FIELDBASED = 1 << 2;

  int width = 0;
  int height = 0;
  unsigned fps_numerator = 0;
  unsigned fps_denominator = 0;
  int num_frames = 0;
  int pixel_type = 0;
  int audio_samples_per_second = 0;
  int sample_type = 0;
  int64_t num_audio_samples = 0;
  int nchannels = 0;
  int image_type = 0;

  bool HasVideo() const { return width != 0; }
  bool HasAudio() const { return audio_samples_per_second != 0; }
  // All bits of c are present.
  bool IsColorSpace(int c) const { return (pixel_type & c) == c; }
  bool Is(int property) const { return (pixel_type & property) == property; }
  bool IsRGB() const { return (pixel_type & CS_BGR) != 0; }
  bool IsRGB24() const { return IsColorSpace(CS_BGR24); }
  bool IsRGB32() const { return IsColorSpace(CS_BGR32); }
  bool IsYUV() const { return (pixel_type & CS_YUV) != 0; }
  bool IsYUY2() const { return IsColorSpace(CS_YUY2); }
  bool IsYV12() const { return IsColorSpace(CS_YV12); }
  bool IsPlanar() const { return (pixel_type & CS_PLANAR) != 0; }
  bool IsFieldBased() const { return (image_type & IT_FIELDBASED) != 0; }
  void SetFieldBased(bool isFieldBased) {
    if (isFieldBased)
      image_type |= IT_FIELDBASED;
    else
      image_type &= ~IT_FIELDBASED;
  }
  // Bytes of one sample of one channel; 0 for no or an unknown sample type.
  int BytesPerChannelSample() const {
    switch (sample_type) {
      case SAMPLE_INT8:
        return 1;
      case SAMPLE_INT16:
        return 2;
      case SAMPLE_INT24:
        return 3;
      case SAMPLE_INT32:
      case SAMPLE_FLOAT:
        return 4;
      default:
        return 0;
    }
  }
  // Bytes of one sample frame (every channel's sample at one instant).
  int BytesPerAudioSample() const { return nchannels * BytesPerChannelSample(); }
  // Bits per pixel of the whole picture (YV12: 8 luma + 4 chroma).
  int BitsPerPixel() const {
    if (IsYV12()) return 12;
    if (IsYUY2()) return 16;
    if (IsRGB24()) return 24;
    if (IsRGB32()) return 32;
    return 0;
  }
  // Bytes per row of the frame's first (or only) plane.
  int RowSize() const {
    if (IsPlanar()) return width;
    return width * (BitsPerPixel() / 8);
  }
};

// A picture buffer owned by the host.  Plane 0 (or PLANAR_Y) is the whole frame
// for interleaved formats; PLANAR_U / PLANAR_V are the chroma planes of planar
// formats and are empty (row size 0) otherwise.  Rows of a plane are
// GetPitch() bytes apart; GetPitch() may exceed GetRowSize().
class VideoFrame {
 public:
  struct Plane {
    size_t offset = 0;  // from the start of the buffer
    int pitch = 0;
    int rowSize = 0;
    int height = 0;
  };

  VideoFrame(std::shared_ptr<uint8_t[]> storage, uint8_t* base, size_t size, Plane y, Plane u,
             Plane v)
      : storage_(std::move(storage)), base_(base), size_(size), planes_{y, u, v} {}
  virtual ~VideoFrame() = default;
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  int GetPitch(int plane = 0) const { return planeFor(plane).pitch; }
  int GetRowSize(int plane = 0) const { return planeFor(plane).rowSize; }
  int GetHeight(int plane = 0) const { return planeFor(plane).height; }
  const uint8_t* GetReadPtr(int plane = 0) const { return base_ + planeFor(plane).offset; }
  uint8_t* GetWritePtr(int plane = 0) { return base_ + planeFor(plane).offset; }
  // Bytes from the frame's write pointer to the end of its buffer.
  size_t GetFrameSize() const { return size_; }

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  const Plane& planeFor(int plane) const {
    if (plane == PLANAR_U) return planes_[1];
    if (plane == PLANAR_V) return planes_[2];
    return planes_[0];
  }

  std::shared_ptr<uint8_t[]> storage_;
  uint8_t* base_;
  size_t size_;
  Plane planes_[3];
  std::atomic<long> refs_{0};
};

// A script value: undefined, bool, int, float, string, clip or array.
class AVSValue {
 public:
  AVSValue() = default;
  AVSValue(bool b) : v_(b) {}
  AVSValue(int i) : v_(i) {}
  AVSValue(double f) : v_(f) {}
  AVSValue(float f) : v_(static_cast<double>(f)) {}
  // A null string is an undefined value (an absent argument).
  AVSValue(const char* s) {
    if (s) v_ = std::string(s);
  }
  AVSValue(std::string s) : v_(std::move(s)) {}
  AVSValue(PClip c) : v_(std::move(c)) {}
  // Without this, a raw clip pointer would silently convert to bool.
  AVSValue(IClip* c) : v_(PClip(c)) {}
  AVSValue(std::vector<AVSValue> a)
      : v_(std::make_shared<const std::vector<AVSValue>>(std::move(a))) {}

  bool Defined() const { return v_.index() != 0; }
  bool IsBool() const { return std::holds_alternative<bool>(v_); }
  bool IsInt() const { return std::holds_alternative<int>(v_); }
  // Ints are accepted where a float is expected.
  bool IsFloat() const { return std::holds_alternative<double>(v_) || IsInt(); }
  bool IsString() const { return std::holds_alternative<std::string>(v_); }
  bool IsClip() const { return std::holds_alternative<PClip>(v_); }
  bool IsArray() const { return std::holds_alternative<ArrayPtr>(v_); }

  bool AsBool(bool def = false) const { return IsBool() ? std::get<bool>(v_) : def; }
  int AsInt(int def = 0) const { return IsInt() ? std::get<int>(v_) : def; }
  double AsFloat(double def = 0.0) const {
    if (IsInt()) return std::get<int>(v_);
    return std::holds_alternative<double>(v_) ? std::get<double>(v_) : def;
  }
  // Valid while this value lives; `def` when the value is not a string.
  const char* AsString(const char* def = nullptr) const {
    return IsString() ? std::get<std::string>(v_).c_str() : def;
  }
  PClip AsClip() const { return IsClip() ? std::get<PClip>(v_) : PClip(); }

  // An array's size; a non-array value counts as one element (itself).
  int ArraySize() const {
    return IsArray() ? static_cast<int>(std::get<ArrayPtr>(v_)->size()) : 1;
  }
  // Out-of-range indexes give an undefined value rather than reading past the end.
  const AVSValue& operator[](int i) const {
    static const AVSValue undefined;
    if (!IsArray()) return i == 0 ? *this : undefined;
    const auto& a = *std::get<ArrayPtr>(v_);
    return (i >= 0 && static_cast<size_t>(i) < a.size()) ? a[i] : undefined;
  }

 private:
  using ArrayPtr = std::shared_ptr<const std::vector<AVSValue>>;
  std::variant<std::monostate, bool, int, double, std::string, PClip, ArrayPtr> v_;
};

// The error every host failure (ThrowError included) reaches the caller as.
class FrameserverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using ApplyFunc = AVSValue (*)(AVSValue args, void* userData, IScriptEnvironment* env);

class IScriptEnvironment {
 public:
  virtual ~IScriptEnvironment() = default;
  // Registers a script function; `params` is its signature, e.g. "[file]s[order]i".
  virtual void AddFunction(const char* name, const char* params, ApplyFunc apply,
                           void* userData) = 0;
  // A new frame for `vi`, its planes aligned to `align` bytes.
  virtual PVideoFrame NewVideoFrame(const VideoInfo& vi, int align = 16) = 0;
  // Formats the message printf-style and raises it as a FrameserverError.
  // Callers with text of their own pass it as an argument: ThrowError("%s", text).
  [[noreturn]] virtual void ThrowError(const char* format, ...)
      __attribute__((format(printf, 2, 3))) = 0;
};

// The clip interface: the host holds clips through PClip.
class IClip {
 public:
  IClip() = default;
  IClip(const IClip&) = delete;
  IClip& operator=(const IClip&) = delete;

  static constexpr int kInterfaceVersion = 2;

  virtual int GetVersion() { return kInterfaceVersion; }
  virtual PVideoFrame GetFrame(int n, IScriptEnvironment* env) = 0;
  virtual bool GetParity(int n) = 0;
  // Fills buf with `count` sample frames from frame `start` (in sample frames,
  // BytesPerAudioSample() bytes each); frames outside the clip are silence.
  virtual void GetAudio(void* buf, int64_t start, int64_t count, IScriptEnvironment* env) = 0;
  virtual void SetCacheHints(int cachehints, int frameRange) = 0;
  virtual const VideoInfo& GetVideoInfo() = 0;
  virtual ~IClip() = default;

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  std::atomic<long> refs_{0};
};

// The plug-in's entry: registers its functions and returns a null string.
using PluginInitFunc = const char* (*)(IScriptEnvironment* env);
inline constexpr const char* kPluginInitSymbol = "AvisynthPluginInit2";

}  // namespace frameserver
