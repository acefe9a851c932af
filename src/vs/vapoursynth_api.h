// The VapourSynth API 4.0 as the host serves it to a plug-in (Linux x86-64):
// our declarations, written from its binary facts.  Only what a source
// filter calls is named; the other slots of the function table are kept as
// padding so that every named slot sits at its index.  Plain C calls; no
// callback of ours may let an exception out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vs {

struct VSCore;
struct VSNode;
struct VSFrame;
struct VSMap;
struct VSPlugin;
struct VSFrameContext;

// Major version in the high 16 bits and minor in the low 16, so this is 262144; the entry point
// packs its own plug-in version the same way.
constexpr int kApiVersion = (4 << 16) | 0;  // 4.0

// These enums travel to the host as plain ints, so each value has to equal the host's own number
// for that name.
enum ColorFamily : int { cfUndefined = 0, cfGray = 1, cfRGB = 2, cfYUV = 3 };
enum SampleType : int { stInteger = 0, stFloat = 1 };
enum FilterMode : int { fmParallel = 0, fmParallelRequests = 1, fmUnordered = 2, fmFrameState = 3 };
enum ActivationReason : int { arError = -1, arInitial = 0, arAllFramesReady = 1 };
enum MapAppendMode : int { maReplace = 0, maAppend = 1 };
enum DataTypeHint : int { dtUnknown = -1, dtBinary = 0, dtUtf8 = 1 };

// Samples in one audio frame; the last frame holds what is left.
constexpr int kAudioFrameSamples = 3072;

// Seven ints with no padding make 28 bytes; queryVideoFormat fills this in, so a change to the
// field order breaks every format the host returns.
struct VSVideoFormat {
  int colorFamily, sampleType, bitsPerSample, bytesPerSample, subSamplingW, subSamplingH, numPlanes;
};
static_assert(sizeof(VSVideoFormat) == 28);

// After the 28-byte format, 4 bytes of padding align fpsNum at 32; width, height and numFrames sit
// at 48, 52 and 56, and 4 bytes of tail padding bring the size to 64.
struct VSVideoInfo {
  VSVideoFormat format;
  int64_t fpsNum, fpsDen;
  int width, height, numFrames;
};
static_assert(sizeof(VSVideoInfo) == 64 && offsetof(VSVideoInfo, fpsNum) == 32 &&
              offsetof(VSVideoInfo, numFrames) == 56);

// Four ints take 16 bytes, so channelLayout lands aligned at 16 and the total is 24.
struct VSAudioFormat {
  int sampleType, bitsPerSample, bytesPerSample, numChannels;
  uint64_t channelLayout;
};
static_assert(sizeof(VSAudioFormat) == 24);

// sampleRate sits at 24 and is followed by 4 bytes of padding so numSamples starts at 32;
// numFrames at 40 plus tail padding makes 48.
struct VSAudioInfo {
  VSAudioFormat format;
  int sampleRate;
  int64_t numSamples;
  int numFrames;  // the host computes it
};
static_assert(sizeof(VSAudioInfo) == 48 && offsetof(VSAudioInfo, numSamples) == 32);

// The 8-byte pointer and three ints end at 20; padding to 24 aligns the two int64 fields, which
// gives 40 bytes.
struct VSCoreInfo {
  const char* versionString;
  int core, api, numThreads;
  int64_t maxFramebufferSize, usedFramebufferSize;
};
static_assert(sizeof(VSCoreInfo) == 40);

struct VSFilterDependency {
  VSNode* source;
  int requestPattern;
};

// Declared ahead so that the callback types below can name it before its body appears.
struct VSAPI;
using VSFilterGetFrame = const VSFrame* (*)(int n, int activationReason, void* instanceData,
                                           void** frameData, VSFrameContext* frameCtx,
                                           VSCore* core, const VSAPI* vsapi);
using VSFilterFree = void (*)(void* instanceData, VSCore* core, const VSAPI* vsapi);
using VSPublicFunction = void (*)(const VSMap* in, VSMap* out, void* userData, VSCore* core,
                                  const VSAPI* vsapi);

// The host's function table: 113 pointers, in this order.
struct VSAPI {
  // Index 0 of the table; the filter or an error is reported through `out`.
  void (*createVideoFilter)(VSMap* out, const char* name, const VSVideoInfo* vi,
                            VSFilterGetFrame getFrame, VSFilterFree free, int filterMode,
                            const VSFilterDependency* dependencies, int numDeps, void* instanceData,
                            VSCore* core);                                         // 0
  // This unused pointer keeps createAudioFilter at index 2.
  void* slot1;
  void (*createAudioFilter)(VSMap* out, const char* name, const VSAudioInfo* ai,
                            VSFilterGetFrame getFrame, VSFilterFree free, int filterMode,
                            const VSFilterDependency* dependencies, int numDeps, void* instanceData,
                            VSCore* core);                                         // 2
  // Each padding array holds as many pointers as the indices it skips; here that is 3 through 11,
  // nine slots, so newVideoFrame falls at 12 × 8 = 96 bytes.
  void* slots3to11[9];
  VSFrame* (*newVideoFrame)(const VSVideoFormat* format, int width, int height,
                            const VSFrame* propSrc, VSCore* core);                 // 12
  void* slot13;
  VSFrame* (*newAudioFrame)(const VSAudioFormat* format, int numSamples, const VSFrame* propSrc,
                            VSCore* core);                                         // 14
  void* slot15;
  void (*freeFrame)(const VSFrame* f);                                             // 16
  void* slots17to19[3];
  VSMap* (*getFramePropertiesRW)(VSFrame* f);                                      // 20
  ptrdiff_t (*getStride)(const VSFrame* f, int plane);                             // 21
  void* slot22;
  uint8_t* (*getWritePtr)(VSFrame* f, int plane);                                  // 23
  void* slots24to31[8];
  int (*queryVideoFormat)(VSVideoFormat* format, int colorFamily, int sampleType,
                          int bitsPerSample, int subSamplingW, int subSamplingH, VSCore* core);  // 32
  int (*queryAudioFormat)(VSAudioFormat* format, int sampleType, int bitsPerSample,
                          uint64_t channelLayout, VSCore* core);                   // 33
  void* slots34to41[8];
  void (*setFilterError)(const char* errorMessage, VSFrameContext* frameCtx);      // 42
  void* slots43to50[8];
  void (*mapSetError)(VSMap* map, const char* errorMessage);                       // 51
  void* slots52to55[4];
  int (*mapNumElements)(const VSMap* map, const char* key);                        // 56
  void* slots57to58[2];
  int64_t (*mapGetInt)(const VSMap* map, const char* key, int index, int* error);  // 59
  int (*mapGetIntSaturated)(const VSMap* map, const char* key, int index, int* error);  // 60
  void* slot61;
  int (*mapSetInt)(VSMap* map, const char* key, int64_t i, int append);            // 62
  void* slots63to66[4];
  int (*mapSetFloat)(VSMap* map, const char* key, double d, int append);           // 67
  void* slot68;
  const char* (*mapGetData)(const VSMap* map, const char* key, int index, int* error);  // 69
  int (*mapGetDataSize)(const VSMap* map, const char* key, int index, int* error);  // 70
  void* slot71;
  int (*mapSetData)(VSMap* map, const char* key, const char* data, int size, int type,
                    int append);                                                   // 72
  // Slots 73 through 100 are 28 pointers, which puts getCoreInfo at 101.
  void* slots73to100[28];
  void (*getCoreInfo)(VSCore* core, VSCoreInfo* info);                             // 101
  void* slots102to112[11];
};
// 113 slots of 8 bytes make 904 bytes; this relies on 8-byte pointers, as on x86-64.
static_assert(sizeof(VSAPI) == 113 * 8);
// Each named slot is checked against its index, so a miscounted padding array fails to compile and
// cannot call the wrong host function.
static_assert(offsetof(VSAPI, newVideoFrame) == 12 * 8 && offsetof(VSAPI, freeFrame) == 16 * 8 &&
              offsetof(VSAPI, getWritePtr) == 23 * 8 && offsetof(VSAPI, queryVideoFormat) == 32 * 8 &&
              offsetof(VSAPI, setFilterError) == 42 * 8 && offsetof(VSAPI, mapSetError) == 51 * 8 &&
              offsetof(VSAPI, mapNumElements) == 56 * 8 && offsetof(VSAPI, mapGetInt) == 59 * 8 &&
              offsetof(VSAPI, mapSetInt) == 62 * 8 && offsetof(VSAPI, mapSetFloat) == 67 * 8 &&
              offsetof(VSAPI, mapGetData) == 69 * 8 && offsetof(VSAPI, mapSetData) == 72 * 8 &&
              offsetof(VSAPI, getCoreInfo) == 101 * 8);

// What the host hands the entry point.
struct VSPLUGINAPI {
  int (*getAPIVersion)();
  // Exactly once, first.
  int (*configPlugin)(const char* identifier, const char* pluginNamespace, const char* name,
                      int pluginVersion, int apiVersion, int flags, VSPlugin* plugin);
  // Non-zero on success.
  int (*registerFunction)(const char* name, const char* args, const char* returnType,
                          VSPublicFunction argsFunc, void* functionData, VSPlugin* plugin);
};

// The name the host looks up; it must match the extern "C" entry point's name character for
// character.
inline constexpr const char* kPluginInitSymbol = "VapourSynthPluginInit2";

}  // namespace vs
