// Kandrel's one exported routine, the C entry point over skipahead::seed.
#include "skipahead/kandrel.h"

#include "skipahead/seed.h"

// In: a, m, mode, n by value; x the address of the 32-bit state, read and
// replaced in place (a null address is ignored). See kandrel.h.
extern "C" KANDREL_API void KANDREL_CALL seed(int32_t a, int32_t m, int32_t mode, int32_t n,
                                              int32_t* x) {
  if (x == nullptr) return;
  skipahead::seed(a, m, mode, n, *x);
}
