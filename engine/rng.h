// UNIRAND: L'Ecuyer's (1988) combined multiplicative congruential
// generator of two streams, in 32-bit integer arithmetic by Schrage's
// decomposition so that no product overflows. Every random number of the
// simulator comes from this one function on one RngSeeds.
#pragma once

#include <cstdint>

namespace engine {

// The generator's whole state. Valid: Seed1 in 1..2147483562,
// Seed2 in 1..2147483398.
struct RngSeeds {
  std::int32_t Seed1 = 12345;
  std::int32_t Seed2 = 54321;
};

// Returns a uniform number in the open interval (0, 1) and advances the
// state, Seed1 before Seed2. Draws: one.
inline double UNIRAND(RngSeeds& s) {
  // Schrage's steps in unsigned arithmetic: a valid state is positive, and
  // the compiler's division by a constant needs no sign correction then.
  const std::uint32_t s1 = static_cast<std::uint32_t>(s.Seed1);
  const std::uint32_t k1 = s1 / 53668u;
  std::int32_t n1 = static_cast<std::int32_t>(40014u * (s1 - k1 * 53668u)) -
                    static_cast<std::int32_t>(k1 * 12211u);
  if (n1 < 0) n1 += 2147483563;
  s.Seed1 = n1;
  const std::uint32_t s2 = static_cast<std::uint32_t>(s.Seed2);
  const std::uint32_t k2 = s2 / 52774u;
  std::int32_t n2 = static_cast<std::int32_t>(40692u * (s2 - k2 * 52774u)) -
                    static_cast<std::int32_t>(k2 * 3791u);
  if (n2 < 0) n2 += 2147483399;
  s.Seed2 = n2;
  std::int32_t z = n1 - n2;
  if (z < 1) z += 2147483562;
  return z * 4.656613057391769e-10;
}

}  // namespace engine
