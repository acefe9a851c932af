// Loads a plug-in shared object the way a host does, opens a file with
// OMFInput and pulls frame 0.  Prints "<w>x<h> <frames>" on success.  The
// install test points it at the installed plug-in.
#include <cstdio>

#include "platform/host/mini_host.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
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
