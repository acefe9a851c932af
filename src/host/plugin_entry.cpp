// The plug-in's only exported symbol.  Everything else in the shared object is
// hidden (see omfsrc_avs.map), so several plug-ins, or a host linked with our
// own libraries, never resolve each other's symbols.
#include "host/omf_input_clip.h"

extern "C" __attribute__((visibility("default"))) const char* AvisynthPluginInit2(
    frameserver::IScriptEnvironment* env) {
  // A host error from AddFunction (the only thing that can fail here) is the
  // host's own type and tells it the plug-in cannot be used.
  env->AddFunction(omfsrc::host::kFunctionName, omfsrc::host::kFunctionSignature,
                   omfsrc::host::createOmfInput, nullptr);
  // The host keeps this pointer: a static string.
  return "OMFInput: OMF Interchange source (omfsrc)";
}
