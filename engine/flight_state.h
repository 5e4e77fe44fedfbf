// FlightState: what a free flight hands to the interaction step and to the history loop,
// fields as the engine's free flight fills them. Arrays are indexed by the
// interaction kind ICOL, 1..8 (element 0 unused).
#pragma once

#include <array>

namespace engine {

struct FlightState {
  std::array<int, 9> FORCEDICOL{};  // 1 where the flight forced that ICOL
  std::array<double, 9> PROBNAT{};  // natural probability per unit path (1/cm), forced kinds
  std::array<double, 9> PICOL{};    // probability per unit path used to choose the event
  int SOFTLOSSON = 0;
  int SOFTDEFLON = 0;
  int DELTAON = 0;
  int SOFTFLAG = 0;     // soft-event flag (see the free flight)
  double SOFTDE = 0.0;  // energy the last event left on the spot, eV
  double PTOT = 0.0;
  double STEPLEN = 0.0;
  double STEPREST = 0.0;
  double SOFTW1 = 0.0, SOFTW2 = 0.0;
  double SOFTT1 = 0.0, SOFTT2 = 0.0;
};

}  // namespace engine
