// Skip-ahead for a multiplicative linear congruential generator
// x(k+1) = a*x(k) mod m, in 32-bit integer arithmetic only. These are the
// routines behind Kandrel's exported `seed` (kandrel.h); the C entry point
// is a thin wrapper around skipahead::seed.
#pragma once

#include <cstdint>

namespace skipahead {

// (s*t) mod m without overflow: halves s while it exceeds 32768, adding t
// into an accumulator kept at (partial sum - m), then finishes with
// Schrage's step for the remaining s <= 32768.
// In: 0 <= s (s = 0 gives 0; s >= m is reduced first), 0 <= t < m,
// 1 <= m <= 2147483647.
// Returns a value in 0..m-1.
std::int32_t multmod(std::int32_t s, std::int32_t t, std::int32_t m);

// a^E mod m, with E = 10^e when mode is 1 and E = e for any other mode,
// by right-to-left binary exponentiation. Mode 1 with e in 10..18 runs in two
// stages, a^(10^9) first and that raised to 10^(e-9). Mode 1 with e > 18
// raises a to phi(m) + (10^e mod phi(m)), which equals a^(10^e) mod m for
// every a (Euler's theorem extended to bases sharing a factor with m, valid
// since 10^e >= log2(m)). E = 0 gives 1.
// In: 2 <= m <= 2147483647, 0 <= a < m; e is the unsigned magnitude |n|.
std::int32_t powermod(std::int32_t a, std::int32_t m, std::int32_t mode, std::uint32_t e);

// Euler's totient phi(m) by trial division. In: 1 <= m. Returns 1..m.
std::int32_t totient(std::int32_t m);

// Advances the state: x := x*a^E mod m, E as for powermod with e = |n|
// (the magnitude of INT32_MIN is 2^31; the sequence never runs backwards).
// Any a and x are first reduced into 0..m-1, so the result is the exact
// residue for every input; a state that reduces to 0 stays 0. m < 2 leaves
// x unchanged. On return x lies in 0..m-1 (in 1..m-1 when gcd(a, m) = 1 and
// x mod m != 0).
void seed(std::int32_t a, std::int32_t m, std::int32_t mode, std::int32_t n, std::int32_t& x);

}  // namespace skipahead
