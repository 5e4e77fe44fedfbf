/* Kandrel: skip-ahead for a multiplicative linear congruential generator
 * x(k+1) = a*x(k) mod m.
 *
 * seed(a, m, mode, n, x) replaces *x by x*a^E mod m, with E = 10^|n| when
 * mode is 1 and E = |n| for any other mode, so that independent runs can
 * start from well-separated points of one sequence. Nothing is kept between
 * calls; concurrent calls on different states are safe.
 *
 * Intended use: 2 <= m <= 2147483647, 1 <= a <= m-1 coprime to m,
 * 1 <= *x <= m-1; the result then lies in 1..m-1. Other inputs are handled
 * without fault: a and *x are taken modulo m (a state that reduces to 0
 * becomes 0), m < 2 or a null x leaves the state unchanged, |INT32_MIN| is
 * 2^31, and mode 1 accepts any |n| with the exact result.
 *
 * On 32-bit x86 the routine uses the stdcall convention (it removes its 20
 * bytes of arguments). Kandrel.dll exports it as "seed" (ordinal 1) and
 * "_seed@20" (ordinal 2); libkandrel.so exports "seed" only. */
#ifndef KANDREL_H
#define KANDREL_H

#include <stdint.h>

#if defined(__i386__) || defined(_M_IX86)
#  if defined(_MSC_VER)
#    define KANDREL_CALL __stdcall
#  else
#    define KANDREL_CALL __attribute__((stdcall))
#  endif
#else
#  define KANDREL_CALL
#endif

#if defined(_WIN32)
#  define KANDREL_API /* the module-definition file names the exports */
#elif defined(__GNUC__)
#  define KANDREL_API __attribute__((visibility("default")))
#else
#  define KANDREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

KANDREL_API void KANDREL_CALL seed(int32_t a, int32_t m, int32_t mode, int32_t n, int32_t* x);

#ifdef __cplusplus
}
#endif

#endif /* KANDREL_H */
