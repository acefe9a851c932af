#include "platform/host/mini_host.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace frameserver {
namespace {

// Largest frame the host hands out; far above any video size, small enough
// that a nonsense VideoInfo fails cleanly instead of exhausting memory.
constexpr size_t kMaxFrameBytes = size_t{1} << 30;

bool typeMatches(char type, const AVSValue& v) {
  switch (type) {
    case 'c': return v.IsClip();
    case 'i': return v.IsInt();
    case 'f': return v.IsFloat();
    case 's': return v.IsString();
    case 'b': return v.IsBool();
    default: return true;
  }
}

size_t roundUp(size_t v, size_t align) { return (v + align - 1) / align * align; }

// Frames and their buffers, as a real host keeps them: in one registry for
// the process, never freed by the frames' holders.  A frame whose count and
// whose buffer's count are both zero is reclaimed by a later NewVideoFrame.
// The registry outlives every MiniHost, so a frame may outlive its host.
struct FrameAllocation {
  VideoFrameBuffer buffer{};
  VideoFrame frame{};
  std::unique_ptr<uint8_t[]> storage;
};

struct FrameRegistry {
  std::mutex lock;
  std::vector<std::unique_ptr<FrameAllocation>> frames;
};

FrameRegistry& registry() {
  static FrameRegistry* r = new FrameRegistry;  // never destroyed: frames may be released at exit
  return *r;
}

bool released(const FrameAllocation& a) {
  return __atomic_load_n(&a.frame.refcount, __ATOMIC_ACQUIRE) == 0 &&
         __atomic_load_n(&a.buffer.refcount, __ATOMIC_ACQUIRE) == 0;
}

std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    text.resize(static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

std::vector<Parameter> parseSignature(const std::string& params) {
  std::vector<Parameter> out;
  size_t i = 0;
  auto bad = [&](const std::string& why) {
    static thread_local std::string text;
    text = why + ": \"" + params + "\"";
    throw AvisynthError(text.c_str());
  };
  while (i < params.size()) {
    Parameter p;
    if (params[i] == '[') {
      size_t close = params.find(']', i);
      if (close == std::string::npos || close == i + 1) bad("Bad function signature");
      p.name = params.substr(i + 1, close - i - 1);
      i = close + 1;
    }
    if (i >= params.size() || !std::strchr("cifsb.", params[i])) bad("Bad function signature");
    p.type = params[i++];
    // Repetition markers ('*', '+') are not used by our plug-ins; refuse them
    // rather than silently misreading the argument list.
    if (i < params.size() && (params[i] == '*' || params[i] == '+'))
      bad("Unsupported repeated parameter in signature");
    out.push_back(std::move(p));
  }
  return out;
}

MiniHost::MiniHost(FrameOptions options) : options_(options) {}

MiniHost::~MiniHost() {
  for (auto it = atExit_.rbegin(); it != atExit_.rend(); ++it) it->first(it->second, this);
}

void MiniHost::fail(const std::string& text) { throw AvisynthError(SaveString(text.c_str())); }

void MiniHost::loadPlugin(const std::string& path) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    fail("Cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
  }
  auto init = reinterpret_cast<PluginInitFunc>(dlsym(handle, kPluginInitSymbol));
  if (!init) {
    dlclose(handle);
    fail("Not a plug-in (no " + std::string(kPluginInitSymbol) + "): " + path);
  }
  // Deliberately never dlclose'd: clips and frames made by the plug-in hold
  // code pointers into it and may be released after this host is gone.
  registerPlugin(init);
}

void MiniHost::registerPlugin(PluginInitFunc init) {
  const char* description = init(this);
  description_ = description ? description : "";
}

bool MiniHost::hasFunction(const std::string& name) const { return functions_.count(name) != 0; }

std::string MiniHost::signatureOf(const std::string& name) const {
  auto it = functions_.find(name);
  return it == functions_.end() ? std::string() : it->second.params;
}

char* MiniHost::SaveString(const char* s, int length) {
  if (!s) return nullptr;
  std::lock_guard<std::mutex> lock(stringsLock_);
  strings_.emplace_back(s, length < 0 ? std::strlen(s) : static_cast<size_t>(length));
  return strings_.back().data();
}

char* MiniHost::Sprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* s = VSprintf(fmt, ap);
  va_end(ap);
  return s;
}

char* MiniHost::VSprintf(const char* fmt, va_list args) {
  const std::string text = vformat(fmt, args);
  return SaveString(text.c_str());
}

void MiniHost::ThrowError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = vformat(fmt, ap);
  va_end(ap);
  fail(text);
}

void MiniHost::AddFunction(const char* name, const char* params, ApplyFunc apply,
                           void* userData) {
  if (!name || !params || !apply) fail("AddFunction: missing name, signature or callback");
  Function f;
  f.params = params;
  f.parameters = parseSignature(f.params);
  f.apply = apply;
  f.userData = userData;
  functions_[name] = std::move(f);
}

bool MiniHost::FunctionExists(const char* name) { return name && hasFunction(name); }

AVSValue MiniHost::invoke(const std::string& name, const std::vector<AVSValue>& positional,
                          const NamedArgs& named) {
  auto it = functions_.find(name);
  if (it == functions_.end()) fail("Script error: there is no function named \"" + name + "\"");
  const Function& f = it->second;
  const std::string invalid = "Script error: Invalid arguments to function \"" + name + "\"";

  // A script's strings live in the environment; so do these.
  auto hosted = [this](const AVSValue& v) {
    return v.IsString() ? AVSValue(static_cast<const char*>(SaveString(v.AsString()))) : v;
  };
  if (positional.size() > f.parameters.size()) fail(invalid);
  std::vector<AVSValue> args(f.parameters.size());
  for (size_t i = 0; i < positional.size(); ++i) {
    if (positional[i].Defined() && !typeMatches(f.parameters[i].type, positional[i])) fail(invalid);
    args[i] = hosted(positional[i]);
  }
  for (const auto& [argName, value] : named) {
    size_t k = 0;
    while (k < f.parameters.size() && f.parameters[k].name != argName) ++k;
    if (k == f.parameters.size())
      fail("Script error: " + name + " does not have a named argument \"" + argName + "\"");
    if (k < positional.size() && positional[k].Defined()) fail(invalid);  // given twice
    if (value.Defined() && !typeMatches(f.parameters[k].type, value)) fail(invalid);
    args[k] = hosted(value);
  }
  // Unnamed parameters are required.
  for (size_t k = 0; k < f.parameters.size(); ++k)
    if (f.parameters[k].name.empty() && !args[k].Defined()) fail(invalid);

  // The array lives in `args` for the call; the callback gets the host's
  // temporary, as a real host passes it.
  return f.apply(AVSValue(args.data(), static_cast<int>(args.size())), f.userData, this);
}

AVSValue MiniHost::Invoke(const char* name, AVSValue args, const char* const* argNames) {
  if (!name || !hasFunction(name)) throw NotFound();
  std::vector<AVSValue> positional;
  NamedArgs named;
  for (int i = 0; i < args.ArraySize(); ++i) {
    if (argNames && argNames[i]) named.emplace_back(argNames[i], args[i]);
    else positional.push_back(args[i]);
  }
  return invoke(name, positional, named);
}

AVSValue MiniHost::GetVar(const char* name) {
  auto it = name ? vars_.find(name) : vars_.end();
  if (it == vars_.end()) throw NotFound();
  return it->second;
}

bool MiniHost::SetVar(const char* name, const AVSValue& value) {
  if (!name) return false;
  const bool created = vars_.count(name) == 0;
  vars_[name] = value;
  return created;
}

bool MiniHost::SetGlobalVar(const char* name, const AVSValue& value) { return SetVar(name, value); }

AVSValue MiniHost::GetVarDef(const char* name, const AVSValue& def) {
  auto it = name ? vars_.find(name) : vars_.end();
  return it == vars_.end() ? def : it->second;
}

PVideoFrame MiniHost::getFrame(const PClip& clip, int n) {
  if (!clip) fail("getFrame: no clip");
  return clip->GetFrame(n, this);
}

PVideoFrame MiniHost::NewVideoFrame(const VideoInfo& vi, int align) {
  size_t alignment = 16;
  for (int a : {align, options_.pitchAlign})
    if (a > 0 && (a & (a - 1)) == 0 && static_cast<size_t>(a) > alignment) alignment = a;
  if (vi.width < 0 || vi.height < 0 || vi.width > 65535 || vi.height > 65535)
    ThrowError("NewVideoFrame: unsupported frame size %dx%d", vi.width, vi.height);
  const size_t extra = options_.extraPitch > 0 ? static_cast<size_t>(options_.extraPitch) : 0;
  const size_t pitchAlign = options_.pitchAlign > 0 ? static_cast<size_t>(options_.pitchAlign) : 1;
  const size_t w = static_cast<size_t>(vi.width), h = static_cast<size_t>(vi.height);

  struct Plane {
    size_t offset = 0, pitch = 0, rowSize = 0, rows = 0;
  } y, u, v;
  size_t total = 0;
  auto place = [&](Plane& p, size_t rowSize, size_t pitch, size_t rows) {
    total = roundUp(total, alignment);
    p = {total, pitch, rowSize, rows};
    total += pitch * rows;
  };
  const bool planar = vi.IsPlanar();
  if (planar) {
    const size_t cw = w / 2, ch = (h + 1) / 2;
    if (pitchAlign == 1 && extra == 0) {
      // No alignment and no padding: the packed picture, Y then V then U with
      // no gap, which is exactly the layout the reader writes.
      auto packed = [&](Plane& p, size_t rowSize, size_t rows) {
        p = {total, rowSize, rowSize, rows};
        total += rowSize * rows;
      };
      packed(y, w, h);
      packed(v, cw, ch);
      packed(u, cw, ch);
    } else {
      // Y, then V, then U, each plane on an aligned address.  The chroma pitch
      // is half the luma pitch, so a luma pitch that is a multiple of twice the
      // alignment keeps the chroma rows aligned too.
      const size_t yPitch = roundUp(w + extra, 2 * pitchAlign);
      place(y, w, yPitch, h);
      place(v, cw, yPitch / 2, ch);
      place(u, cw, yPitch / 2, ch);
    }
  } else {
    const size_t bpp = static_cast<size_t>(vi.BitsPerPixel() / 8);
    if (bpp == 0 && vi.width != 0) ThrowError("NewVideoFrame: unsupported pixel type 0x%08X", vi.pixel_type);
    const size_t row = w * bpp;
    place(y, row, roundUp(row + extra, pitchAlign), h);
  }
  if (total > kMaxFrameBytes) ThrowError("NewVideoFrame: frame of %zu bytes is too large", total);

  // The buffer's data pointer need not be aligned (a real host's is not); the
  // first plane starts `lead` bytes in, on an aligned address.
  auto a = std::make_unique<FrameAllocation>();
  a->storage.reset(new uint8_t[total + 2 * alignment]);
  uint8_t* raw = a->storage.get();
  const size_t lead =
      alignment + (alignment - reinterpret_cast<uintptr_t>(raw) % alignment) % alignment;
  std::memset(raw, options_.fillByte, total + 2 * alignment);
  a->buffer.data = raw;
  a->buffer.data_size = static_cast<int>(lead + total);
  a->buffer.refcount = 1;  // the frame's
  VideoFrame& f = a->frame;
  f.vfb = &a->buffer;
  f.offset = static_cast<int>(lead + y.offset);
  f.pitch = static_cast<int>(y.pitch);
  f.row_size = static_cast<int>(y.rowSize);
  f.height = static_cast<int>(y.rows);
  f.offsetU = planar ? static_cast<int>(lead + u.offset) : f.offset;
  f.offsetV = planar ? static_cast<int>(lead + v.offset) : f.offset;
  f.pitchUV = static_cast<int>(u.pitch);
  f.row_sizeUV = static_cast<int>(u.rowSize);
  f.heightUV = static_cast<int>(u.rows);
  f.pixel_type = vi.pixel_type;

  FrameRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  std::erase_if(r.frames, [](const auto& p) { return released(*p); });
  r.frames.push_back(std::move(a));
  return PVideoFrame(&r.frames.back()->frame);  // count 1: the caller's
}

bool MiniHost::MakeWritable(PVideoFrame* frame) {
  if (!frame || !*frame || (*frame)->IsWritable()) return false;
  fail("MakeWritable: shared frames are not copied by this host");
}

void MiniHost::BitBlt(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int rowSize,
                      int height) {
  if (rowSize < 0 || height < 0) fail("BitBlt: negative size");
  for (int r = 0; r < height; ++r)
    std::memmove(dst + static_cast<ptrdiff_t>(r) * dstPitch, src + static_cast<ptrdiff_t>(r) * srcPitch,
                 static_cast<size_t>(rowSize));
}

void MiniHost::AtExit(ShutdownFunc function, void* userData) {
  if (function) atExit_.emplace_back(function, userData);
}

void MiniHost::CheckVersion(int version) {
  if (version > 12) ThrowError("Plugin was designed for a later version of Avisynth (%d)", version);
}

PVideoFrame MiniHost::Subframe(PVideoFrame, int, int, int, int) {
  fail("Subframe: not served by this host");
}

PVideoFrame MiniHost::SubframePlanar(PVideoFrame, int, int, int, int, int, int, int) {
  fail("SubframePlanar: not served by this host");
}

}  // namespace frameserver
