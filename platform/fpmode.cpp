// Flush-to-zero and denormals-are-zero for the calling thread.
// x86-64: MXCSR bit 15 (FTZ) and bit 6 (DAZ). AArch64: FPCR bit 24 (FZ),
// which covers both inputs and results. Elsewhere nothing is changed and
// flush_to_zero_is_set reports false.
#include "platform/fpmode.h"

#if defined(__x86_64__) || defined(_M_X64) || (defined(__i386__) && defined(__SSE__))
#include <xmmintrin.h>
#define PLATFORM_FP_X86 1
#elif defined(__aarch64__)
#include <cstdint>
#define PLATFORM_FP_ARM64 1
#endif

namespace platform {

namespace {
#if defined(PLATFORM_FP_X86)
constexpr unsigned kFtz = 1u << 15;
constexpr unsigned kDaz = 1u << 6;
#elif defined(PLATFORM_FP_ARM64)
constexpr std::uint64_t kFz = std::uint64_t{1} << 24;
std::uint64_t read_fpcr() {
  std::uint64_t v;
  __asm__ volatile("mrs %0, fpcr" : "=r"(v));
  return v;
}
#endif
}  // namespace

void set_flush_to_zero() {
#if defined(PLATFORM_FP_X86)
  _mm_setcsr(_mm_getcsr() | kFtz | kDaz);
#elif defined(PLATFORM_FP_ARM64)
  const std::uint64_t v = read_fpcr() | kFz;
  __asm__ volatile("msr fpcr, %0" : : "r"(v));
#endif
}

bool flush_to_zero_is_set() {
#if defined(PLATFORM_FP_X86)
  return (_mm_getcsr() & (kFtz | kDaz)) == (kFtz | kDaz);
#elif defined(PLATFORM_FP_ARM64)
  return (read_fpcr() & kFz) != 0;
#else
  return false;
#endif
}

}  // namespace platform
