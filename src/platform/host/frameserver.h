// The AviSynth 2.5 plug-in interface, as AviSynth+ serves it to a plug-in
// whose only export is AvisynthPluginInit2 (Linux x86-64, GCC, Itanium ABI).
//
// Written by us from the interface's binary facts: object layouts, vtable
// slot order and how values travel.  Nothing here may change the layout:
//  - IScriptEnvironment: the 30 slots of the 2.5 environment, in order
//    (slots 0 and 1 are its virtual destructor).
//  - IClip: vptr, a 64-bit reference count at 8; slots GetVersion, GetFrame,
//    GetParity, GetAudio, SetCacheHints, GetVideoInfo, then the destructor.
//  - AVSValue: 16 bytes, a type letter, an array size and an 8-byte union.
//  - VideoFrame (80 bytes) and VideoFrameBuffer (40 bytes): plain structs
//    without a vtable, owned and recycled by the host.
//  - AVSValue, PClip and PVideoFrame have user-written copy constructors and
//    destructors.  That keeps them "non-trivial for calls", so they are
//    passed and returned in memory exactly as the host passes them; a
//    trivially copyable 16-byte value would travel in registers instead.
// Everything the 2.5 interface had inline (frame accessors, reference
// counting, value accessors) is implemented here from those layouts.
//
// Only src/host/ and src/platform/host/ include this header.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// What ThrowError throws.  It must be a global class of exactly this name:
// exceptions are matched across the host boundary by their mangled type name.
class AvisynthError {
 public:
  explicit AvisynthError(const char* m) : msg(m) {}
  const char* const msg;  // owned by the environment
};

namespace frameserver {

class IClip;
class IScriptEnvironment;
struct VideoFrame;

// Plane selectors for the frame accessors; 0 means "the frame" (its only plane
// for interleaved formats, the Y plane for planar ones).
enum PlaneSelector : int {
  PLANAR_Y = 1,
  PLANAR_U = 2,
  PLANAR_V = 4,
};

namespace detail {
inline void increment(long* count) { __atomic_add_fetch(count, 1, __ATOMIC_RELAXED); }
// True when the count reached zero.
inline bool decrement(long* count) { return __atomic_sub_fetch(count, 1, __ATOMIC_ACQ_REL) == 0; }
}  // namespace detail

// The clip format (48 bytes).  A zero-initialised record describes nothing.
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
static_assert(sizeof(VideoInfo) == 48);

// The memory behind a frame (40 bytes).  The host owns and recycles it.
struct VideoFrameBuffer {
  uint8_t* data;
  int data_size;
  long sequence_number;
  long refcount;
  void* device;
};
static_assert(sizeof(VideoFrameBuffer) == 40 && offsetof(VideoFrameBuffer, refcount) == 24);

// A frame: a window on a buffer (80 bytes, no vtable).  The host owns and
// recycles it; PVideoFrame counts references to it.  Plane 0 (or PLANAR_Y) is
// the whole frame for interleaved formats; PLANAR_U / PLANAR_V are the chroma
// planes of YV12 (Y, then V, then U in memory) and empty otherwise.
struct VideoFrame {
  long refcount;
  VideoFrameBuffer* vfb;
  int offset, pitch, row_size, height;
  int offsetU, offsetV, pitchUV;
  int row_sizeUV, heightUV;
  int offsetA, pitchA, row_sizeA;
  void* properties;  // the host's frame properties; never touched
  int pixel_type;

  int GetPitch(int plane = 0) const { return isChroma(plane) ? pitchUV : pitch; }
  int GetRowSize(int plane = 0) const {
    if (!isChroma(plane)) return row_size;
    return pitchUV != 0 ? row_sizeUV : 0;
  }
  int GetHeight(int plane = 0) const {
    if (!isChroma(plane)) return height;
    return pitchUV != 0 ? heightUV : 0;
  }
  const uint8_t* GetReadPtr(int plane = 0) const { return vfb->data + planeOffset(plane); }
  // Only a frame nobody else holds may be written: null otherwise.  The
  // sequence number tells the host's caches that the contents changed.
  uint8_t* GetWritePtr(int plane = 0) {
    if (isChroma(plane)) return vfb->data + planeOffset(plane);
    if (!IsWritable()) return nullptr;
    __atomic_add_fetch(&vfb->sequence_number, 1, __ATOMIC_RELAXED);
    return vfb->data + offset;
  }
  bool IsWritable() const {
    return __atomic_load_n(&refcount, __ATOMIC_ACQUIRE) == 1 &&
           __atomic_load_n(&vfb->refcount, __ATOMIC_ACQUIRE) == 1;
  }
  // Bytes from the first plane's start to the end of the buffer.
  size_t GetFrameSize() const {
    return vfb->data_size > offset ? static_cast<size_t>(vfb->data_size - offset) : 0;
  }

 private:
  static bool isChroma(int plane) { return plane == PLANAR_U || plane == PLANAR_V; }
  int planeOffset(int plane) const {
    if (plane == PLANAR_U) return offsetU;
    if (plane == PLANAR_V) return offsetV;
    return offset;
  }
};
static_assert(sizeof(VideoFrame) == 80 && offsetof(VideoFrame, properties) == 64);

// One counted reference to a frame (8 bytes).  Releasing the last one hands
// the buffer back to the host (its count goes down); nothing is freed here.
class PVideoFrame {
 public:
  PVideoFrame() : p_(nullptr) {}
  PVideoFrame(VideoFrame* p) : p_(p) {  // NOLINT: the host's implicit conversion
    if (p_) detail::increment(&p_->refcount);
  }
  PVideoFrame(const PVideoFrame& o) : PVideoFrame(o.p_) {}
  PVideoFrame& operator=(const PVideoFrame& o) {
    VideoFrame* old = p_;
    if (o.p_) detail::increment(&o.p_->refcount);
    p_ = o.p_;
    release(old);
    return *this;
  }
  ~PVideoFrame() { release(p_); }

  VideoFrame* operator->() const { return p_; }
  VideoFrame& operator*() const { return *p_; }
  VideoFrame* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  static void release(VideoFrame* f) {
    if (f && detail::decrement(&f->refcount)) detail::decrement(&f->vfb->refcount);
  }
  VideoFrame* p_;
};
static_assert(sizeof(PVideoFrame) == 8);

// The clip interface.  The reference count is the host's: it adds and drops
// references with 64-bit atomics and deletes the clip (through slot 7) when
// the count reaches zero, on any thread.
class IClip {
 public:
  IClip() = default;
  IClip(const IClip&) = delete;
  IClip& operator=(const IClip&) = delete;

  // The 2.5 interface's version; hosts treat anything below 5 as pre-2.6.
  static constexpr int kInterfaceVersion = 3;

  virtual int GetVersion() { return kInterfaceVersion; }
  virtual PVideoFrame GetFrame(int n, IScriptEnvironment* env) = 0;
  // True: top field first.
  virtual bool GetParity(int n) = 0;
  // Fills buf with `count` sample frames from frame `start` (in sample frames,
  // BytesPerAudioSample() bytes each); frames outside the clip are silence.
  virtual void GetAudio(void* buf, int64_t start, int64_t count, IScriptEnvironment* env) = 0;
  // void in 2.5; hosts call it with later query codes and ignore the result.
  virtual int SetCacheHints(int cachehints, int frameRange) = 0;
  virtual const VideoInfo& GetVideoInfo() = 0;
  virtual ~IClip() = default;

  void AddRef() { detail::increment(&refcnt_); }
  void Release() {
    if (detail::decrement(&refcnt_)) delete this;
  }

 private:
  long refcnt_ = 0;
};

// One counted reference to a clip (8 bytes).
class PClip {
 public:
  PClip() : p_(nullptr) {}
  PClip(IClip* p) : p_(p) {  // NOLINT: the host's implicit conversion
    if (p_) p_->AddRef();
  }
  PClip(const PClip& o) : PClip(o.p_) {}
  PClip& operator=(const PClip& o) {
    IClip* old = p_;
    if (o.p_) o.p_->AddRef();
    p_ = o.p_;
    if (old) old->Release();
    return *this;
  }
  ~PClip() {
    if (p_) p_->Release();
  }
  IClip* operator->() const { return p_; }
  IClip& operator*() const { return *p_; }
  IClip* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  IClip* p_;
};

// A script value (16 bytes): a type letter, an element count for arrays and
// one 8-byte member.  Strings and arrays are not owned: strings live in the
// environment (SaveString), an array we build lives as long as its elements.
// A clip value owns one reference.
class AVSValue {
 public:
  AVSValue() { setVoid(); }
  AVSValue(bool b) {
    setVoid();
    type_ = 'b';
    u_.boolean = b;
  }
  AVSValue(int i) {
    setVoid();
    type_ = 'i';
    u_.integer = i;
  }
  AVSValue(float f) {
    setVoid();
    type_ = 'f';
    u_.floating = f;
  }
  AVSValue(double f) : AVSValue(static_cast<float>(f)) {}
  // A null string is an undefined value (an absent argument).
  AVSValue(const char* s) {
    setVoid();
    if (s) {
      type_ = 's';
      u_.string = s;
    }
  }
  AVSValue(IClip* c) {
    setVoid();
    type_ = 'c';
    u_.clip = c;
    if (c) c->AddRef();
  }
  AVSValue(const PClip& c) : AVSValue(c.get()) {}
  // An array over `size` values that outlive this one.
  AVSValue(const AVSValue* a, int size) {
    setVoid();
    type_ = 'a';
    arraySize_ = static_cast<short>(size);
    u_.array = a;
  }
  AVSValue(const AVSValue& o) {
    setVoid();
    assign(o);
  }
  AVSValue& operator=(const AVSValue& o) {
    assign(o);
    return *this;
  }
  ~AVSValue() {
    if (type_ == 'c' && u_.clip) u_.clip->Release();
  }

  char Type() const { return static_cast<char>(type_); }
  bool Defined() const { return type_ != 'v'; }
  bool IsBool() const { return type_ == 'b'; }
  bool IsInt() const { return type_ == 'i'; }
  // Ints are accepted where a float is expected.
  bool IsFloat() const { return type_ == 'f' || type_ == 'i'; }
  bool IsString() const { return type_ == 's'; }
  bool IsClip() const { return type_ == 'c'; }
  bool IsArray() const { return type_ == 'a'; }

  bool AsBool(bool def = false) const { return IsBool() ? u_.boolean : def; }
  int AsInt(int def = 0) const { return IsInt() ? u_.integer : def; }
  double AsFloat(double def = 0.0) const {
    if (IsInt()) return u_.integer;
    return type_ == 'f' ? u_.floating : def;
  }
  // `def` when the value is not a string.
  const char* AsString(const char* def = nullptr) const { return IsString() ? u_.string : def; }
  PClip AsClip() const { return IsClip() ? PClip(u_.clip) : PClip(); }

  // An array's size; a non-array value counts as one element (itself).
  int ArraySize() const { return IsArray() ? arraySize_ : 1; }
  // Out-of-range indexes give an undefined value rather than reading past the end.
  const AVSValue& operator[](int i) const {
    static const AVSValue undefined;
    if (!IsArray()) return i == 0 ? *this : undefined;
    return (i >= 0 && i < arraySize_ && u_.array) ? u_.array[i] : undefined;
  }

 private:
  void setVoid() {
    type_ = 'v';
    arraySize_ = 0;
    u_.bits = 0;
  }
  // The other value's clip gains its reference before ours loses one, so
  // assigning a value to itself keeps the clip alive.
  void assign(const AVSValue& o) {
    if (o.type_ == 'c' && o.u_.clip) o.u_.clip->AddRef();
    if (type_ == 'c' && u_.clip) u_.clip->Release();
    type_ = o.type_;
    arraySize_ = o.arraySize_;
    u_ = o.u_;
  }

  short type_;
  short arraySize_;
  union {
    IClip* clip;
    bool boolean;
    int integer;
    float floating;
    const char* string;
    const AVSValue* array;
    int64_t bits;
  } u_;
};
static_assert(sizeof(AVSValue) == 16);

using ApplyFunc = AVSValue (*)(AVSValue args, void* userData, IScriptEnvironment* env);
using ShutdownFunc = void (*)(void* userData, IScriptEnvironment* env);

// The 2.5 script environment: the host's object, reached only through these
// 30 slots in this order.  A plug-in calls few of them (AddFunction,
// SaveString, NewVideoFrame, ThrowError); the rest keep the slots in place.
class IScriptEnvironment {
 public:
  class NotFound {};

  virtual ~IScriptEnvironment() = default;                                        // 0, 1
  virtual int GetCPUFlags() = 0;                                                  // 2
  virtual char* SaveString(const char* s, int length = -1) = 0;                   // 3
  virtual char* Sprintf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) = 0;  // 4
  virtual char* VSprintf(const char* fmt, va_list args) = 0;                      // 5
  // Formats the message printf-style and throws AvisynthError with it; never
  // returns.  Text of our own goes in as an argument: ThrowError("%s", text).
  [[noreturn]] virtual void ThrowError(const char* fmt, ...)
      __attribute__((format(printf, 2, 3))) = 0;                                  // 6
  virtual void AddFunction(const char* name, const char* params, ApplyFunc apply,
                           void* userData) = 0;                                   // 7
  virtual bool FunctionExists(const char* name) = 0;                              // 8
  virtual AVSValue Invoke(const char* name, AVSValue args,
                          const char* const* argNames = nullptr) = 0;             // 9
  virtual AVSValue GetVar(const char* name) = 0;                                  // 10
  virtual bool SetVar(const char* name, const AVSValue& value) = 0;               // 11
  virtual bool SetGlobalVar(const char* name, const AVSValue& value) = 0;         // 12
  virtual void PushContext(int level = 0) = 0;                                    // 13
  virtual void PopContext() = 0;                                                  // 14
  // A new writable frame for `vi`.
  virtual PVideoFrame NewVideoFrame(const VideoInfo& vi, int align = 16) = 0;    // 15
  virtual bool MakeWritable(PVideoFrame* frame) = 0;                              // 16
  virtual void BitBlt(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int rowSize,
                      int height) = 0;                                            // 17
  virtual void AtExit(ShutdownFunc function, void* userData) = 0;                 // 18
  virtual void CheckVersion(int version = 3) = 0;                                 // 19
  virtual PVideoFrame Subframe(PVideoFrame src, int relOffset, int newPitch, int newRowSize,
                               int newHeight) = 0;                                // 20
  virtual int SetMemoryMax(int megabytes) = 0;                                    // 21
  virtual int SetWorkingDir(const char* dir) = 0;                                 // 22
  virtual void* ManageCache(int key, void* data) = 0;                             // 23
  virtual bool PlanarChromaAlignment(int mode) = 0;                               // 24
  virtual PVideoFrame SubframePlanar(PVideoFrame src, int relOffset, int newPitch, int newRowSize,
                                     int newHeight, int relOffsetU, int relOffsetV,
                                     int newPitchUV) = 0;                         // 25
  virtual void DeleteScriptEnvironment() = 0;                                     // 26
  virtual void ApplyMessage(PVideoFrame* frame, const VideoInfo& vi, const char* message,
                            int size, int textColor, int haloColor, int bgColor) = 0;  // 27
  virtual const void* GetAVSLinkage() = 0;                                        // 28
  virtual AVSValue GetVarDef(const char* name, const AVSValue& def) = 0;          // 29
};

// Raises `text` as a host error.  A host's ThrowError never returns; the
// throw after it keeps that promise even for one that did.
[[noreturn]] inline void throwHostError(IScriptEnvironment* env, const char* text) {
  env->ThrowError("%s", text);
  throw AvisynthError(env->SaveString(text));
}

// The plug-in's entry: registers its functions and returns a static
// description (the host keeps the pointer).
using PluginInitFunc = const char* (*)(IScriptEnvironment* env);
inline constexpr const char* kPluginInitSymbol = "AvisynthPluginInit2";

}  // namespace frameserver
