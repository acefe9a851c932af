// DV inverse DCTs: the 8x8 transform and the 2-4-8 (two-field) transform,
// both defined to the bit. The scalar functions are the reference; every SIMD
// variant shares their signatures and must give identical values.
#pragma once

#include <vector>

#include "platform/cpu/cpu.h"
#include "dv/dct_block.h"

namespace omfsrc::dv {

// Transforms `block` in place: coefficients (natural order) in, samples - 128 out.
void idct8x8(DctBlock& block);
// Row pass reads `src` and writes the same rows of `dst`, column pass works on
// `dst`; `src` and `dst` may be the same block.
void idct248(const DctBlock& src, DctBlock& dst);

using Idct8x8Fn = void (*)(DctBlock&);
using Idct248Fn = void (*)(const DctBlock&, DctBlock&);

struct IdctKernels {
  cpu::CpuLevel level;
  Idct8x8Fn idct8x8;
  Idct248Fn idct248;
};

// Kernels for the current cpuLevel().
const IdctKernels& idctKernels();
// Every variant this build has and this processor runs, scalar first.
std::vector<IdctKernels> availableIdctKernels();

void idct8x8Scalar(DctBlock& block);
void idct248Scalar(const DctBlock& src, DctBlock& dst);
#if defined(__x86_64__)
void idct8x8Sse2(DctBlock& block);
void idct248Sse2(const DctBlock& src, DctBlock& dst);
void idct8x8Avx2(DctBlock& block);
void idct248Avx2(const DctBlock& src, DctBlock& dst);
#endif

}  // namespace omfsrc::dv
