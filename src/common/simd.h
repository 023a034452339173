// Which arm of the SIMD blocks is compiled. TOVIX_SSE2 is 1 where the
// target has SSE2 and the build did not ask for the portable arms (the
// CMake option TOVIX_SCALAR, which defines TOVIX_SCALAR); the intrinsics
// are then declared. Blocks test TOVIX_SSE2, never the compiler's own macro,
// so that one build can test the portable arms on any machine.
#pragma once

#if defined(__SSE2__) && !defined(TOVIX_SCALAR)
#define TOVIX_SSE2 1
#include <emmintrin.h>
#else
#define TOVIX_SSE2 0
#endif
