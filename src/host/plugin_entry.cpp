// The plug-in's only exported symbol.  Everything else in the shared object is
// hidden (see omfsrc_avs.map), so several plug-ins, or a host linked with our
// own libraries, never resolve each other's symbols.
#include "host/omf_input_clip.h"

extern "C" __attribute__((visibility("default"))) const char* AvisynthPluginInit2(
    frameserver::IScriptEnvironment* env) {
  env->AddFunction(omfsrc::host::kFunctionName, omfsrc::host::kFunctionSignature,
                   omfsrc::host::createOmfInput, nullptr);
  return nullptr;
}
