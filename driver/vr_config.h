// Settings of the variance-reduction sections as far as the history loop
// reads them: interaction forcing, russian roulette and splitting.
#pragma once

#include <array>

#include "engine/material_params.h"

namespace driver {

struct ForcingConfig {
  bool on = false;
  double min_weight = 0.0;  // particles with a lower WGHT are not forced
  // no_forcing[MAT][KPAR] (1-based): true = never forced there.
  std::array<std::array<bool, 4>, engine::MAXMAT + 1> no_forcing{};
};

struct RouletteConfig {
  bool on = false;
  int material = 0;               // material in which the game is played
  double weight_threshold = 0.0;  // played only when WGHT <= this
  double survival = 1.0;          // survival probability p; survivors get WGHT / p
};

struct SplittingConfig {
  bool on = false;
};

}  // namespace driver
