// Settings of the variance-reduction sections: interaction forcing and
// russian roulette (written by iniforce and inirussia, forcing.h) and
// particle splitting (written by inisplit, splitting.h). Read by the history
// loop, the forced free flight and the splitting routine.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "engine/flight.h"
#include "engine/material_params.h"

namespace driver {

// 3 x 3 matrix applied to column vectors: A[i][j] is row i + 1, column j + 1.
using Matrix3 = std::array<std::array<double, 3>, 3>;

struct ForcingConfig {
  bool on = false;
  double min_weight = 0.0;  // particles with a lower WGHT are not forced
  // no_forcing[MAT][KPAR] (1-based): true = never forced there.
  std::array<std::array<bool, 4>, engine::MAXMAT + 1> no_forcing{};

  // Forcing factors F(IBODY, KPAR, ICOL) of FLIGHTF, one flat array:
  // F(IBODY, KPAR, ICOL) = F[IBODY * kBodyStride + KPAR * kKparStride + ICOL]
  // for IBODY 1..nbody, KPAR 1..3, ICOL 1..8 (ICOL varies fastest; the
  // IBODY = 0, KPAR = 0 and ICOL = 0 slots are unused). Sized and set to
  // 1.0 by iniforce when the section is on; empty otherwise.
  static constexpr int kKparStride = 9;
  static constexpr int kBodyStride = 4 * kKparStride;
  int nbody = 0;  // bodies covered by F
  std::vector<double> F;

  static constexpr std::size_t index(int IBODY, int KPAR, int ICOL) {
    return static_cast<std::size_t>(IBODY * kBodyStride + KPAR * kKparStride + ICOL);
  }
  // F(IBODY, KPAR, ICOL); 1.0 (nothing forced) for a body not covered.
  double factor(int IBODY, int KPAR, int ICOL) const {
    if (F.empty() || IBODY < 1 || IBODY > nbody) return 1.0;
    return F[index(IBODY, KPAR, ICOL)];
  }
  // The view through which FLIGHTF reads F.
  engine::ForcingView view() const {
    return engine::ForcingView{F.empty() ? nullptr : F.data(), nbody, kBodyStride, kKparStride};
  }
};

struct RouletteConfig {
  bool on = false;
  int material = 0;               // material in which the game is played
  double weight_threshold = 0.0;  // played only when WGHT <= this
  double survival = 1.0;          // survival probability p; survivors get WGHT / p
};

// Splitting modes.
constexpr int kSplitSimple = 1;      // n identical copies
constexpr int kSplitAzimuthal = 2;   // n copies turned about the body axis over 2 pi
constexpr int kSplitXY = 3;          // the particle mirrored in the body's x, y and both
constexpr int kSplitSector = 4;      // restricted azimuthal: only copies in a sector kept

struct SplittingConfig {
  bool on = false;
  double min_weight = 0.0;  // particles with a lower WGHT are not split
  int material = 0;         // the splitting material
  int mode = kSplitSimple;
  int n = 2;                // copies; modes 2 and 4: copies filling the full circle
  int zsign = 0;            // 1, -1 or 0: directions split relative to the body axis
  Matrix3 R{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};  // body to global frame
  std::array<double, 3> axis{0.0, 0.0, 1.0};  // body z axis in the global frame (R column 3)
  std::array<double, 3> shift{};               // body origin, cm
  double phi0 = 0.0;                           // sector start, rad, in [0, 2 pi)
  double dphi = 0.0;                           // sector width, rad, in (0, 2 pi]
  Matrix3 M{};                                 // modes 2, 4: R Rz(2 pi / n) R^T
  Matrix3 M1{}, M2{}, M3{};                    // mode 3: mirrors in x, in y, in both
};

}  // namespace driver
