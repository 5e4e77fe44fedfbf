// The one current particle, the stack of pending particles of the current
// history with its push routine STORES, and the three rules that the
// history loop applies to every tracked particle: the pop, the absorption
// test and the energy-range check START.
#pragma once

#include <array>
#include <vector>

#include "engine/energy_grid.h"
#include "engine/material_params.h"
#include "platform/io.h"

namespace engine {

// Capacity of the secondary stack.
constexpr int NMS = 100000;

// The bound of every splitting number the readers accept: a particle split
// into n pushes up to n copies at once, which the secondary stack must
// hold. When n exceeds its capacity NMS, writes `lead` (the reader's name,
// ":ERROR: " and what n is), n, " exceeds the capacity of the secondary
// stack, NMS = " and NMS as one line on standard output, and stops without
// further text.
void check_fits_stack(platform::Io& io, const char* lead, int n);

// Twice the electron rest energy, eV: what a positron annihilating at rest
// gives to its two photons.
constexpr double TWOMEC2 = 1021997.836;

// Energies at or above this (eV) are absorbed on the spot with a warning.
constexpr double EMAXABSORB = 1.0e9;

// The current particle with its photon polarisation fields.
struct ParticleState {
  double E = 0.0;                  // kinetic energy, eV
  double X = 0.0, Y = 0.0, Z = 0.0;  // position, cm
  double U = 0.0, V = 0.0, W = 0.0;  // direction cosines
  double WGHT = 0.0;               // statistical weight; < 0: killed
  int KPAR = 0;                    // 1 electron, 2 photon, 3 positron
  int IBODY = 0;                   // body of the quadric geometry
  int MAT = 0;                     // material; 0 = vacuum or outside
  std::array<int, 6> ILB{};        // labels ILB[1..5] (element 0 unused)
  std::array<double, 4> STOKES{};  // Stokes parameters STOKES[1..3]
  int POLSW = 0;                   // 1 = STOKES meaningful
};

// scored_cell of a stack entry whose place of scoring is not yet recorded.
constexpr int kNotRecorded = -1;

// Pending particles of the current history: entry 1 is the bottom, entry
// `count` the top. One array per field, entries 1..NMS (element 0 unused),
// allocated once with the stack.
struct SecondaryStack {
  int count = 0;
  std::vector<double> E = std::vector<double>(NMS + 1);
  std::vector<double> X = std::vector<double>(NMS + 1);
  std::vector<double> Y = std::vector<double>(NMS + 1);
  std::vector<double> Z = std::vector<double>(NMS + 1);
  std::vector<double> U = std::vector<double>(NMS + 1);
  std::vector<double> V = std::vector<double>(NMS + 1);
  std::vector<double> W = std::vector<double>(NMS + 1);
  std::vector<double> WGHT = std::vector<double>(NMS + 1);
  std::vector<int> KPAR = std::vector<int>(NMS + 1);
  std::vector<int> IBODY = std::vector<int>(NMS + 1);
  std::vector<int> MAT = std::vector<int>(NMS + 1);
  std::vector<int> POLSW = std::vector<int>(NMS + 1);
  std::vector<std::array<double, 4>> STOKES = std::vector<std::array<double, 4>>(NMS + 1);
  std::vector<std::array<int, 6>> ILB = std::vector<std::array<int, 6>>(NMS + 1);
  // Per entry, the place where the driver's voxel dose tally scored the
  // entry's energy at its push (a voxel index; 0: nowhere), so that it
  // scores the minus energy of the pop in the same place whatever voxel
  // the popped particle is then tracked in. kNotRecorded from STORES until
  // the tally records it; it moves with its entry. Not read by the engine.
  std::vector<int> scored_cell = std::vector<int>(NMS + 1);
  // scored_cell of the entry that pop took last.
  int popped_scored_cell = kNotRecorded;
  // 0: the stack-full warning may be written; 1: it was, and is not repeated.
  int warned = 0;
  // The particles that STORES dropped from the full stack since the stack
  // was made (in a restarted run, since its restart): their number and
  // their summed kinetic energy, eV (unweighted). Never dumped.
  long long dropped = 0;
  double dropped_energy = 0.0;
};

// What a caller of STORES gives for the particle it pushes, in the order
// of the members (and of an initialiser list): energy, position,
// direction, weight, kind, labels ILB[1..5] (element 0 unused, like
// ParticleState::ILB) and the polarisation switch. The entry's IBODY, MAT
// and STOKES are not among them: STORES takes them from the current
// particle.
struct NewEntry {
  double E = 0.0;
  double X = 0.0, Y = 0.0, Z = 0.0;
  double U = 0.0, V = 0.0, W = 0.0;
  double WGHT = 0.0;
  int KPAR = 0;
  std::array<int, 6> ILB{};
  int POLSW = 0;
};

// STORES: pushes `entry` onto `stack`. The stack entry's IBODY and MAT are
// copied from `current` (the particle current at the push); with
// entry.POLSW = 1 its STOKES are copied from `current` too, otherwise POLSW
// and STOKES are stored as 0; its scored_cell is kNotRecorded.
// Full stack: the first time (until `warned` is cleared) a warning block on
// the message log; the lowest-energy electron (else photon) is dropped, the
// entries above it move down one place and the new particle goes on top;
// the count stays NMS. The drop is counted in `dropped` and
// `dropped_energy`; the first drop of the stack's life is also told on
// standard output (dropped_warning). A stack of positrons only is fatal:
// message log and standard output, then a stop without further text.
// No random numbers.
void STORES(SecondaryStack& stack, const ParticleState& current, platform::Io& io,
            const NewEntry& entry);

// The warning on standard output at the first particle dropped from the
// full stack: its kind and energy (eV), and that the final report counts
// the drops.
void dropped_warning(platform::Io& io, int KPAR, double E);

// Copies the top entry (all fields) into `p`, its scored_cell into
// stack.popped_scored_cell, and removes it. Precondition: stack.count > 0.
void pop(SecondaryStack& stack, ParticleState& p);

// The absorption rule for a particle with MAT != 0 and WGHT >= 0: true when
// it is absorbed, i.e. unless EABS[KPAR][MAT] < E < 1e9 eV (both strict).
// An energy that is not a number is absorbed. Inline: the history loop
// asks before every free flight.
inline bool absorb(const ParticleState& p, const MaterialParams& mp) {
  return !(mp.EABS[p.KPAR][p.MAT] < p.E && p.E < EMAXABSORB);
}

// The warning on standard output for a particle absorbed because E >= 1e9 eV.
void absorb_warning(platform::Io& io, double E);

// START: the energy-range check of a particle about to be transported in a
// material. E outside [EMIN, 0.99999999 * EGHI] (or not a number) is fatal:
// a block on the message log, "START. E out of range." on the log and on
// standard output, then a stop without further text. Otherwise clears
// SOFTFLAG (the FlightState soft-event flag): a new step starts.
void START(platform::Io& io, const ParticleState& p, const EnergyGrid& grid, int& SOFTFLAG);

}  // namespace engine
