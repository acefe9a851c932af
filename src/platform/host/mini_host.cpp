#include "platform/host/mini_host.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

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

}  // namespace

std::vector<Parameter> parseSignature(const std::string& params) {
  std::vector<Parameter> out;
  size_t i = 0;
  while (i < params.size()) {
    Parameter p;
    if (params[i] == '[') {
      size_t close = params.find(']', i);
      if (close == std::string::npos || close == i + 1)
        throw FrameserverError("Bad function signature: \"" + params + "\"");
      p.name = params.substr(i + 1, close - i - 1);
      i = close + 1;
    }
    if (i >= params.size() || !std::strchr("cifsb.", params[i]))
      throw FrameserverError("Bad function signature: \"" + params + "\"");
    p.type = params[i++];
    // Repetition markers ('*', '+') are not used by our plug-ins; refuse them
    // rather than silently misreading the argument list.
    if (i < params.size() && (params[i] == '*' || params[i] == '+'))
      throw FrameserverError("Unsupported repeated parameter in signature: \"" + params + "\"");
    out.push_back(std::move(p));
  }
  return out;
}

MiniHost::MiniHost(FrameOptions options) : options_(options) {}
MiniHost::~MiniHost() = default;

void MiniHost::loadPlugin(const std::string& path) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw FrameserverError("Cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
  }
  auto init = reinterpret_cast<PluginInitFunc>(dlsym(handle, kPluginInitSymbol));
  if (!init) {
    dlclose(handle);
    throw FrameserverError("Not a plug-in (no " + std::string(kPluginInitSymbol) + "): " + path);
  }
  // Deliberately never dlclose'd: clips and frames made by the plug-in hold
  // code pointers into it and may be released after this host is gone.
  registerPlugin(init);
}

void MiniHost::registerPlugin(PluginInitFunc init) { init(this); }

bool MiniHost::hasFunction(const std::string& name) const { return functions_.count(name) != 0; }

std::string MiniHost::signatureOf(const std::string& name) const {
  auto it = functions_.find(name);
  return it == functions_.end() ? std::string() : it->second.params;
}

void MiniHost::AddFunction(const char* name, const char* params, ApplyFunc apply,
                           void* userData) {
  if (!name || !params || !apply) throw FrameserverError("AddFunction: missing name, signature or callback");
  Function f;
  f.params = params;
  f.parameters = parseSignature(f.params);
  f.apply = apply;
  f.userData = userData;
  functions_[name] = std::move(f);
}

AVSValue MiniHost::invoke(const std::string& name, const std::vector<AVSValue>& positional,
                          const NamedArgs& named) {
  auto it = functions_.find(name);
  if (it == functions_.end())
    throw FrameserverError("Script error: there is no function named \"" + name + "\"");
  const Function& f = it->second;
  const std::string invalid = "Script error: Invalid arguments to function \"" + name + "\"";

  if (positional.size() > f.parameters.size()) throw FrameserverError(invalid);
  std::vector<AVSValue> args(f.parameters.size());
  for (size_t i = 0; i < positional.size(); ++i) {
    if (positional[i].Defined() && !typeMatches(f.parameters[i].type, positional[i]))
      throw FrameserverError(invalid);
    args[i] = positional[i];
  }
  for (const auto& [argName, value] : named) {
    size_t k = 0;
    while (k < f.parameters.size() && f.parameters[k].name != argName) ++k;
    if (k == f.parameters.size())
      throw FrameserverError("Script error: " + name + " does not have a named argument \"" +
                             argName + "\"");
    if (k < positional.size() && positional[k].Defined())
      throw FrameserverError(invalid);  // given twice
    if (value.Defined() && !typeMatches(f.parameters[k].type, value)) throw FrameserverError(invalid);
    args[k] = value;
  }
  // Unnamed parameters are required.
  for (size_t k = 0; k < f.parameters.size(); ++k)
    if (f.parameters[k].name.empty() && !args[k].Defined()) throw FrameserverError(invalid);

  return f.apply(AVSValue(std::move(args)), f.userData, this);
}

PVideoFrame MiniHost::getFrame(const PClip& clip, int n) {
  if (!clip) throw FrameserverError("getFrame: no clip");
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

  VideoFrame::Plane y, u, v;
  size_t total = 0;
  auto place = [&](VideoFrame::Plane& p, size_t rowSize, size_t pitch, size_t rows) {
    total = roundUp(total, alignment);
    p.offset = total;
    p.rowSize = static_cast<int>(rowSize);
    p.pitch = static_cast<int>(pitch);
    p.height = static_cast<int>(rows);
    total += pitch * rows;
  };
  if (vi.IsPlanar()) {
    const size_t cw = w / 2, ch = (h + 1) / 2;
    if (pitchAlign == 1 && extra == 0) {
      // No alignment and no padding: the packed picture, Y then V then U with
      // no gap, which is exactly the layout the reader writes.
      auto packed = [&](VideoFrame::Plane& p, size_t rowSize, size_t rows) {
        p.offset = total;
        p.rowSize = p.pitch = static_cast<int>(rowSize);
        p.height = static_cast<int>(rows);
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

  // Over-allocate so the first plane can start on an aligned address.
  std::shared_ptr<uint8_t[]> storage(new uint8_t[total + alignment]);
  uint8_t* raw = storage.get();
  uint8_t* base = raw + (alignment - reinterpret_cast<uintptr_t>(raw) % alignment) % alignment;
  std::memset(base, options_.fillByte, total);
  return PVideoFrame(new VideoFrame(std::move(storage), base, total, y, u, v));
}

void MiniHost::ThrowError(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, ap);
    text.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  throw FrameserverError(text);
}

}  // namespace frameserver
