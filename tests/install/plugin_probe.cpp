// Loads a plug-in shared object the way its host does.
//
//   plugin_probe AVS_PLUGIN FILE   opens FILE with OMFInput and pulls frame 0;
//                                  prints "<w>x<h> <frames>"
//   plugin_probe --vs VS_PLUGIN    runs the VapourSynth entry against a
//                                  recording stand-in; prints the namespace
//                                  and the functions it registered
// The install test points it at the installed plug-ins.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/mini_host.h"
#include "vs/vapoursynth_api.h"

namespace {

std::string registered;

int apiVersion() { return vs::kApiVersion; }
int configPlugin(const char*, const char* ns, const char*, int, int, int, vs::VSPlugin*) {
  registered += ns;
  return 1;
}
int registerFunction(const char* name, const char*, const char*, vs::VSPublicFunction, void*,
                     vs::VSPlugin*) {
  registered += std::string(" ") + name;
  return 1;
}

int probeVapourSynth(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "plugin_probe: %s\n", dlerror());
    return 1;
  }
  using Init = void (*)(vs::VSPlugin*, const vs::VSPLUGINAPI*);
  auto init = reinterpret_cast<Init>(dlsym(handle, vs::kPluginInitSymbol));
  if (!init) {
    std::fprintf(stderr, "plugin_probe: %s: no %s\n", path, vs::kPluginInitSymbol);
    return 1;
  }
  const vs::VSPLUGINAPI api{apiVersion, configPlugin, registerFunction};
  init(nullptr, &api);
  std::printf("%s\n", registered.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "--vs") == 0) return probeVapourSynth(argv[2]);
  try {
    frameserver::MiniHost host;
    host.loadPlugin(argv[1]);
    frameserver::PClip clip = host.invoke("OMFInput", {frameserver::AVSValue(argv[2])}).AsClip();
    const frameserver::VideoInfo& vi = clip->GetVideoInfo();
    host.getFrame(clip, 0);
    std::printf("%dx%d %d\n", vi.width, vi.height, vi.num_frames);
  } catch (const AvisynthError& e) {
    std::fprintf(stderr, "plugin_probe: %s\n", e.msg);
    return 1;
  }
  return 0;
}
