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
  std::int32_t k = s.Seed1 / 53668;
  s.Seed1 = 40014 * (s.Seed1 - k * 53668) - k * 12211;
  if (s.Seed1 < 0) s.Seed1 += 2147483563;
  k = s.Seed2 / 52774;
  s.Seed2 = 40692 * (s.Seed2 - k * 52774) - k * 3791;
  if (s.Seed2 < 0) s.Seed2 += 2147483399;
  std::int32_t z = s.Seed1 - s.Seed2;
  if (z < 1) z += 2147483562;
  return z * 4.656613057391769e-10;
}

}  // namespace engine
