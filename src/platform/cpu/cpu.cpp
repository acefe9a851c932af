/*
 * Picks which SIMD level the kernels use. detect() probes the processor once; current() holds the
 * level in use, starts from the detected one lowered by OMFSRC_CPU, and setCpuLevel can later move
 * it anywhere at or below the detected level.
 */
#include "platform/cpu/cpu.h"

#include <cstdlib>
#include <cstring>

namespace omfsrc::cpu {
namespace {

CpuLevel detect() {
#if defined(__x86_64__) || defined(_M_X64)
#if defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return CpuLevel::Avx2;
#endif
  return CpuLevel::Sse2;  // part of the x86-64 baseline
#else
  return CpuLevel::Scalar;
#endif
}

CpuLevel fromEnvironment(CpuLevel best) {
  const char* env = std::getenv("OMFSRC_CPU");
  if (env == nullptr) return best;
  CpuLevel wanted = best;
  // An unrecognised value keeps `best`. The minimum relies on the enum order Scalar < Sse2 < Avx2:
  // "avx2" on an SSE2-only processor yields Sse2.
  if (std::strcmp(env, "scalar") == 0 || std::strcmp(env, "none") == 0) wanted = CpuLevel::Scalar;
  else if (std::strcmp(env, "sse2") == 0) wanted = CpuLevel::Sse2;
  else if (std::strcmp(env, "avx2") == 0) wanted = CpuLevel::Avx2;
  return wanted < best ? wanted : best;
}

CpuLevel& current() {
  static CpuLevel level = fromEnvironment(detect());
  return level;
}

}  // namespace

CpuLevel detectedCpuLevel() {
  static const CpuLevel level = detect();
  return level;
}

CpuLevel cpuLevel() { return current(); }

void setCpuLevel(CpuLevel level) {
  const CpuLevel best = detectedCpuLevel();
  current() = level < best ? level : best;
}

bool ssse3Usable() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  // No level implies SSSE3, so the processor is probed for it separately.
  static const bool has = __builtin_cpu_supports("ssse3");
  return has && cpuLevel() != CpuLevel::Scalar;
#else
  return false;
#endif
}

const char* cpuLevelName(CpuLevel level) {
  switch (level) {
    case CpuLevel::Scalar: return "scalar";
    case CpuLevel::Sse2: return "sse2";
    case CpuLevel::Avx2: return "avx2";
  }
  return "?";
}

}  // namespace omfsrc::cpu
