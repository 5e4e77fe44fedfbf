// The interaction step: the event that ends a free flight inside a body
// (artificial soft event, hard event or delta interaction of electrons
// and positrons; Rayleigh, Compton, photoabsorption or pair production of
// photons), and the annihilation of a positron at rest.
//
// Interaction kinds ICOL (1-based): electrons/positrons 1 artificial soft
// event, 2 hard elastic, 3 hard inelastic, 4 hard bremsstrahlung, 5
// inner-shell ionisation, 6 annihilation in flight (positrons), 7 delta,
// 8 auxiliary (never chosen); photons 1 Rayleigh, 2 Compton, 3
// photoabsorption, 4 pair production, 7 delta, 8 auxiliary.
//
// Energy bookkeeping: DE is the energy the event took from the particle,
// including the energy of every secondary it pushed (the history loop
// subtracts it again at the pop); a positron that stops in the event adds
// 1021997.836 eV, which its two annihilation photons carry away.
// Secondaries: at the parent's position and weight, unpolarised, only when
// above EABS of their kind in the material; labels ILB(1) = parent's + 1,
// ILB(2) = parent's KPAR, ILB(3) = ICOL, ILB(4) = 0 or Z x 1000000 + shell
// (Compton electrons and photoelectrons), ILB(5) = parent's.
#pragma once

#include "engine/flight.h"

namespace engine {

// Electron rest energy, eV.
constexpr double kRestEnergy = 510998.918;

// INTERACT: the event at the end of the last free flight of e.p in
// material MAT (> 0). DE (out, eV) and ICOL (out, 1..8) as above. Reads
// e.f as the flight left it and the grid's current-energy state (that of
// the flight). Changes E, U, V, W (STOKES for polarised photons) of e.p;
// E := 0 when the particle stops or is absorbed in the event. Writes
// e.f.SOFTFLAG, SOFTDE, and SOFTT1/SOFTT2 at a soft event (when they are
// re-evaluated at the new energy, the grid state and the coefficients go
// through the grid's energy cache, as in FLIGHT). Pushes
// secondaries on e.stack (STORES) and runs the relaxation cascade of
// inner-shell vacancies.
// Draws, in order: soft event (SOFTFLAG not 1): the loss (RNDGAUSS's, or
// one), then with deflection one for the re-evaluation test when the loss
// exceeds 1e-3 eV, one for the deflection (mu itself, isotropic, when
// exp(-T1 T) leaves no positive mean cosine) and one for the azimuth. Hard
// event (SOFTFLAG 1): none when DELTAON; else one for the kind, then the
// sampler's, then the azimuths (one per pushed or turned direction, as
// each mechanism says), the cascade's. Photons: one for the kind, then the
// sampler's and the azimuths. No allocation; I/O only through the
// samplers' and STORES's warnings.
void INTERACT(EngineView& e, double& DE, int& ICOL);

// ANNIHREST: a positron annihilating at rest at the position of e.p:
// unless EABS(2, MAT) > 510998.918 eV, two photons of 510998.918 eV are
// pushed, the first along e.p's direction turned by CDT = 2u - 1 and
// phi = 2 pi u' (two draws, in that order), the second exactly opposite;
// labels ILB(1) = parent's + 1, ILB(2) = 3, ILB(3) = 6, ILB(4) = 0,
// ILB(5) = parent's. e.p is not changed.
void ANNIHREST(EngineView& e);

}  // namespace engine
