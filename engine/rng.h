// UNIRAND: L'Ecuyer's (1988) combined multiplicative congruential
// generator of two streams, each step an exact reduction of a 64-bit
// product. Every random number of the simulator comes from this one
// function on one RngSeeds.
#pragma once

#include <cstdint>

namespace engine {

// The generator's whole state. Valid: Seed1 in 1..2147483562,
// Seed2 in 1..2147483398.
struct RngSeeds {
  std::int32_t Seed1 = 12345;
  std::int32_t Seed2 = 54321;
};

// One step of a stream, s := a s mod m, for a positive 32-bit s, a below
// 2^16 and m = 2^31 - c with c below 2^15: the product x = a s is below
// 2^47, so x less m times its quotient by 2^31 is below 2m and one
// subtraction of m completes the reduction. The same value as Schrage's
// decomposition a (s mod q) - r (s div q) (m = a q + r, plus m when
// negative), with two multiplications and no division.
inline std::int32_t stream_step(std::int32_t s, std::uint64_t a, std::uint64_t m) {
  const std::uint64_t x = a * static_cast<std::uint32_t>(s);
  const std::uint64_t y = x - (x >> 31) * m;
  return static_cast<std::int32_t>(y >= m ? y - m : y);
}

// Returns a uniform number in the open interval (0, 1) and advances the
// state, Seed1 before Seed2. Draws: one.
inline double UNIRAND(RngSeeds& s) {
  s.Seed1 = stream_step(s.Seed1, 40014, 2147483563);
  s.Seed2 = stream_step(s.Seed2, 40692, 2147483399);
  std::int32_t z = s.Seed1 - s.Seed2;
  if (z < 1) z += 2147483562;
  return z * 4.656613057391769e-10;
}

}  // namespace engine
