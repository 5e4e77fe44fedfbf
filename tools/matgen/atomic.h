// Atomic data of one element taken from xraylib: shells (occupations,
// binding energies, Compton profiles), relaxation transitions and
// photoelectric cross sections. All energies in eV, cross sections in cm²
// per atom. Shells are numbered as in the material data file: 1 K, 2-4
// L1-L3, 5-9 M1-M5, 10-16 N1-N7, 17-23 O1-O7, 24-28 P1-P5, 29 Q1, 30 outer.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace matgen {

constexpr int kShells = 30;

struct Shell {
  int index = 0;         // 1..30
  double occupancy = 0;  // electrons in the shell (may be fractional)
  double U = 0;          // binding energy (eV)
  double J0 = 0;         // one-electron Compton profile at pz = 0 (atomic units)
};

struct Transition {
  int S0 = 0, S1 = 0, S2 = 0;  // vacancy, new vacancies (S2 = 0: x ray)
  double probability = 0;
  double energy = 0;           // energy of the emitted particle (eV)
};

// The step of the photoabsorption total at a shell edge. The Scofield
// table has its own edge energies, up to a few per cent off the binding
// energies U (2 % for the K shell of oxygen); `lo` and `hi` bracket its
// step (eV, within 1e-9 relative) so that the file can put the step at U.
// found = false: the table has no step near U (the total is smooth there).
struct TotalStep {
  double U = 0, lo = 0, hi = 0;
  bool found = false;
};

struct Element {
  int Z = 0;
  std::vector<Shell> shells;  // occupied shells, increasing index
  double kissel_freeze = 0;   // eV; shell ratios of photoabsorption kept constant above
  std::vector<TotalStep> steps;  // one per distinct edge of shells 1..16 with U >= 50 eV, increasing U
  const Shell* shell(int index) const;
  double U(int index) const;  // binding energy, 0 when the shell is empty
  int outermost() const;      // index of the outermost occupied shell
};

// Loads the shells of element Z (1..99) from xraylib. A missing binding
// energy of an occupied outer shell is taken from a table of first
// ionisation energies; a missing Compton profile from the nearest inner
// shell of the same principal shell.
Element load_element(int Z);

// Relaxation transitions of the element's vacancies in shells 1..16 whose
// binding energy is at least 50 eV (none for Z <= 5). Radiative
// probabilities are fluorescence yield x radiative rate, Auger ones Auger
// yield x Auger rate, Coster-Kronig ones the xraylib transition yield with
// the spectator vacancy in the outermost shell. Where xraylib has no
// non-radiative rates, the non-radiative yield goes to one transition
// whose two new vacancies lie in the outermost shell, so that every shell
// that can receive a vacancy has transitions, all pointing outwards.
std::vector<Transition> relaxation(const Element& el);

// Photoelectric cross sections (cm²/atom) at E (eV): the total, and the
// part of each shell 1..16 (index 0 unused; 0 below the shell's U).
// Total: xraylib's Scofield cross section (0.1-800 keV), continued below
// 100 eV by xraylib's Kissel total scaled to meet it, above 800 keV by
// log-log extrapolation. Shell parts: the Kissel partial-to-total ratio
// (frozen above the energy where the Kissel table stops being usable)
// times the total. E must not lie between an edge U and its step (see
// TotalStep) nor within 1e-7 of U.
struct PhotoPoint {
  double total = 0;
  std::array<double, 17> shell{};
};
PhotoPoint photo(const Element& el, double E);

// Both sides of the edge at U (one of el.steps): [0] just below, without
// the shells bound by U, [1] just above, with them. The total is the
// Scofield total on each side of its own step; the total rises by at least
// the shells' part of the upper side: where the table's step is smaller,
// the shells' part at the edge is cut to it; where it has no step, the
// lower side is the upper total less the shells' part.
std::array<PhotoPoint, 2> photo_edge(const Element& el, double U);

// Incoherent (Compton) and coherent (Rayleigh) cross sections, cm²/atom.
// Inside 0.1-800 keV from xraylib; below, log-log extrapolation; above 800
// keV Compton follows Z times Klein-Nishina scaled to meet xraylib at 800
// keV, Rayleigh a log-log extrapolation (an E^-2 fall-off).
double compton_cs(int Z, double E);
double rayleigh_cs(int Z, double E);

// Atomic form factor F(q), q = momentum transfer in units of m_e c.
double form_factor(int Z, double q);

}  // namespace matgen
