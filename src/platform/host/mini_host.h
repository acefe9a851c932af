// MiniHost: the smallest frameserver host that runs a plug-in through the same
// interface a real one serves (platform/host/frameserver.h).  It loads a
// plug-in shared object, calls its entry so that the plug-in registers its
// script functions, invokes a function by name with positional and named
// arguments checked against the registered signature, and hands out frames
// laid out as the real host lays them out (VideoFrame over a
// VideoFrameBuffer, counted, never freed by their holders).  Unit tests use
// it; the judge of the interface is a real host (tests/hosts).
//
// Every failure (a plug-in that will not load, an unknown function, arguments
// that do not fit the signature, a plug-in's ThrowError) reaches the caller as
// AvisynthError carrying the exact text.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/frameserver.h"

namespace frameserver {

// How new frames are laid out.  Real hosts align rows and may pad them; tests
// set extraPitch to make every pitch wider than its row.
struct FrameOptions {
  int pitchAlign = 16;     // every plane's pitch is a multiple of this (power of two)
  int extraPitch = 0;      // bytes added to each row before aligning
  uint8_t fillByte = 0;    // every byte of a new frame, gaps included, starts as this
};

// One parameter of a registered signature: "[file]s" is {name "file", type 's'}.
struct Parameter {
  std::string name;  // empty for unnamed (positional-only) parameters
  char type = '.';   // c clip, i int, f float, s string, b bool, . any
};

// Parses a signature such as "[file]s[order]i[levels]i[info]i".  Throws
// AvisynthError on a malformed signature.
std::vector<Parameter> parseSignature(const std::string& params);

// The text of a host error, for callers that catch AvisynthError.
inline std::string errorText(const AvisynthError& e) { return e.msg ? e.msg : ""; }

class MiniHost : public IScriptEnvironment {
 public:
  using NamedArgs = std::vector<std::pair<std::string, AVSValue>>;

  explicit MiniHost(FrameOptions options = {});
  ~MiniHost() override;
  MiniHost(const MiniHost&) = delete;
  MiniHost& operator=(const MiniHost&) = delete;

  // Loads the shared object at `path` and runs its entry.  The library stays
  // loaded for the life of the process: clips it created may outlive the host.
  void loadPlugin(const std::string& path);
  // Runs an entry that is linked into the program (no shared object).
  void registerPlugin(PluginInitFunc init);
  // What the last entry returned.
  const std::string& pluginDescription() const { return description_; }

  bool hasFunction(const std::string& name) const;
  std::string signatureOf(const std::string& name) const;

  // Calls the script function `name`.  Positional arguments fill the
  // parameters in order; named ones fill the bracketed parameters by name.
  // Strings are copied into the host's storage first, as a script's are.
  AVSValue invoke(const std::string& name, const std::vector<AVSValue>& positional,
                  const NamedArgs& named = {});

  // Pulls frame n from a clip (the plug-in raises through ThrowError).
  PVideoFrame getFrame(const PClip& clip, int n);

  FrameOptions& frameOptions() { return options_; }

  // IScriptEnvironment
  int GetCPUFlags() override { return 0; }
  char* SaveString(const char* s, int length = -1) override;
  char* Sprintf(const char* fmt, ...) override __attribute__((format(printf, 2, 3)));
  char* VSprintf(const char* fmt, va_list args) override;
  [[noreturn]] void ThrowError(const char* fmt, ...) override
      __attribute__((format(printf, 2, 3)));
  void AddFunction(const char* name, const char* params, ApplyFunc apply,
                   void* userData) override;
  bool FunctionExists(const char* name) override;
  AVSValue Invoke(const char* name, AVSValue args, const char* const* argNames = nullptr) override;
  AVSValue GetVar(const char* name) override;
  bool SetVar(const char* name, const AVSValue& value) override;
  bool SetGlobalVar(const char* name, const AVSValue& value) override;
  void PushContext(int) override {}
  void PopContext() override {}
  PVideoFrame NewVideoFrame(const VideoInfo& vi, int align = 16) override;
  bool MakeWritable(PVideoFrame* frame) override;
  void BitBlt(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int rowSize,
              int height) override;
  void AtExit(ShutdownFunc function, void* userData) override;
  void CheckVersion(int version = 3) override;
  PVideoFrame Subframe(PVideoFrame, int, int, int, int) override;
  int SetMemoryMax(int) override { return 0; }
  int SetWorkingDir(const char*) override { return 1; }
  void* ManageCache(int, void*) override { return nullptr; }
  bool PlanarChromaAlignment(int) override { return true; }
  PVideoFrame SubframePlanar(PVideoFrame, int, int, int, int, int, int, int) override;
  void DeleteScriptEnvironment() override {}
  void ApplyMessage(PVideoFrame*, const VideoInfo&, const char*, int, int, int, int) override {}
  const void* GetAVSLinkage() override { return nullptr; }
  AVSValue GetVarDef(const char* name, const AVSValue& def) override;

 private:
  struct Function {
    std::string params;
    std::vector<Parameter> parameters;
    ApplyFunc apply = nullptr;
    void* userData = nullptr;
  };
  [[noreturn]] void fail(const std::string& text);

  FrameOptions options_;
  std::map<std::string, Function> functions_;
  std::map<std::string, AVSValue> vars_;
  std::vector<std::pair<ShutdownFunc, void*>> atExit_;
  std::string description_;
  std::mutex stringsLock_;  // SaveString is called from every thread a clip serves
  std::deque<std::string> strings_;
};

}  // namespace frameserver
