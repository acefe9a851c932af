// Choice between the scalar references and the SIMD kernels: one setting
// that every SIMD path of the system (DV decoder, JFIF pixel packing) obeys.
#pragma once

namespace omfsrc::cpu {

enum class CpuLevel { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The level in use: the best the processor offers, unless the environment
// variable OMFSRC_CPU ("scalar", "sse2", "avx2") or setCpuLevel lowers it.
// A request above what the processor supports is capped to what it supports.
CpuLevel cpuLevel();
// Highest level the processor supports (ignores OMFSRC_CPU).
CpuLevel detectedCpuLevel();
// Overrides the level for later decodes (e.g. a command-line flag); capped as above.
void setCpuLevel(CpuLevel level);
const char* cpuLevelName(CpuLevel level);
// True when the level in use is above Scalar and the processor has SSSE3, the
// byte shuffles some kernels need beyond what the SSE2 level promises.
bool ssse3Usable();

}  // namespace omfsrc::cpu
