/*
 * Picks the inverse DCT implementation: each constant kernel set pairs a CPU level with its 8x8
 * and 2-4-8 functions, idctKernels chooses one from cpuLevel() on every call, and the public
 * idct8x8 and idct248 forward through it, so the choice can change between calls.
 */
#include "dv/idct/idct.h"

namespace omfsrc::dv {
namespace {

constexpr IdctKernels kScalar{cpu::CpuLevel::Scalar, idct8x8Scalar, idct248Scalar};
#if defined(__x86_64__)
constexpr IdctKernels kSse2{cpu::CpuLevel::Sse2, idct8x8Sse2, idct248Sse2};
constexpr IdctKernels kAvx2{cpu::CpuLevel::Avx2, idct8x8Avx2, idct248Avx2};
#endif

}  // namespace

const IdctKernels& idctKernels() {
#if defined(__x86_64__)
  switch (cpu::cpuLevel()) {
    case cpu::CpuLevel::Avx2: return kAvx2;
    case cpu::CpuLevel::Sse2: return kSse2;
    case cpu::CpuLevel::Scalar: break;
  }
#endif
  // Builds for other targets, and the Scalar level, fall through to the reference.
  return kScalar;
}

std::vector<IdctKernels> availableIdctKernels() {
  std::vector<IdctKernels> out{kScalar};
#if defined(__x86_64__)
  if (cpu::detectedCpuLevel() >= cpu::CpuLevel::Sse2) out.push_back(kSse2);
  if (cpu::detectedCpuLevel() >= cpu::CpuLevel::Avx2) out.push_back(kAvx2);
#endif
  return out;
}

void idct8x8(DctBlock& block) { idctKernels().idct8x8(block); }
void idct248(const DctBlock& src, DctBlock& dst) { idctKernels().idct248(src, dst); }

}  // namespace omfsrc::dv
