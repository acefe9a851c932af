// MiniHost: the smallest frameserver host that can run a plug-in the way a real
// one does.  It loads a plug-in shared object, calls its entry so that the
// plug-in registers its script functions, invokes a function by name with
// positional and named arguments checked against the registered signature, and
// hands out frames.  The CLI and the tests use it; nothing in the plug-in
// depends on it.
//
// Every failure (a plug-in that will not load, an unknown function, arguments
// that do not fit the signature, a plug-in's ThrowError) reaches the caller as
// frameserver::FrameserverError carrying the exact text.
#pragma once

#include <cstdint>
#include <map>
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
// FrameserverError on a malformed signature.
std::vector<Parameter> parseSignature(const std::string& params);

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

  bool hasFunction(const std::string& name) const;
  std::string signatureOf(const std::string& name) const;

  // Calls the script function `name`.  Positional arguments fill the
  // parameters in order; named ones fill the bracketed parameters by name.
  AVSValue invoke(const std::string& name, const std::vector<AVSValue>& positional,
                  const NamedArgs& named = {});

  // Pulls frame n from a clip (the plug-in raises through ThrowError).
  PVideoFrame getFrame(const PClip& clip, int n);

  FrameOptions& frameOptions() { return options_; }

  // IScriptEnvironment
  void AddFunction(const char* name, const char* params, ApplyFunc apply,
                   void* userData) override;
  PVideoFrame NewVideoFrame(const VideoInfo& vi, int align = 16) override;
  [[noreturn]] void ThrowError(const char* format, ...) override
      __attribute__((format(printf, 2, 3)));

 private:
  struct Function {
    std::string params;
    std::vector<Parameter> parameters;
    ApplyFunc apply = nullptr;
    void* userData = nullptr;
  };

  FrameOptions options_;
  std::map<std::string, Function> functions_;
};

}  // namespace frameserver
