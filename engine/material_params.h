// Per-material simulation parameters, as the physics section reads them:
// absorption energies per particle kind, the elastic-scattering parameters
// C1 and C2, the cut-off energies WCC and WCR, and the maximum step length.
// Read from the input by the driver, clamped by the engine while it builds
// its tables, read by both during transport.
#pragma once

#include <array>

namespace engine {

// Capacity of the material tables; materials are numbered 1..MAXMAT.
constexpr int MAXMAT = 50;

struct MaterialParams {
  // EABS[KPAR][M]: absorption energy (eV) of particle kind KPAR (1 electron,
  // 2 photon, 3 positron) in material M; both indices 1-based.
  std::array<std::array<double, MAXMAT + 1>, 4> EABS{};
  // Per material M (1-based): C1, C2 dimensionless; WCC, WCR in eV;
  // DSMAX in cm.
  std::array<double, MAXMAT + 1> C1{};
  std::array<double, MAXMAT + 1> C2{};
  std::array<double, MAXMAT + 1> WCC{};
  std::array<double, MAXMAT + 1> WCR{};
  std::array<double, MAXMAT + 1> DSMAX{};
};

}  // namespace engine
