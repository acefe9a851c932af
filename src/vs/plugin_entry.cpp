// The VapourSynth plug-in's only exported symbol (see omfsrc_vs.map).
#include "vs/omf_source.h"

extern "C" __attribute__((visibility("default"))) void VapourSynthPluginInit2(
    vs::VSPlugin* plugin, const vs::VSPLUGINAPI* api) {
  api->configPlugin("org.omfsrc.omf", "omf", "OMF Interchange source (omfsrc)", (1 << 16) | 0,
                    vs::kApiVersion, 0, plugin);
  omfsrc::vsplugin::registerFunctions(api, plugin);
}
