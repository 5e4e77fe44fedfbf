// The box isotropic Gauss spectrum source: one primary per history, of a
// fixed kind, with its energy drawn from a tabulated spectrum (optionally
// blurred by a Gaussian), its position uniform in a shifted and turned box
// (optionally blurred in the box's x and y) and its direction uniform in
// solid angle inside a cone and an azimuthal sector about a given vector.
// Positions can be restricted to one material, or directions to those that
// lead into one material.
//
// BIGSinisrc reads the section "[SECTION SOURCE BOX ISOTROPIC GAUSS
// SPECTRUM v.2013-01-02]" into BigsSource; BIGSsource is the history loop's
// source call. The source keeps no restart block.
#pragma once

#include <array>

#include "driver/views.h"
#include "sections/section.h"

namespace driver {

// Capacity of the spectrum: at most BIGS_DIM energy points (BIGS_DIM - 1
// bins). The reader's message calls it "DIM".
constexpr int BIGS_DIM = 1000;

// 3 x 3 rotation, applied to column vectors; R[i][j] is the element of row
// i + 1 and column j + 1 (R11 is R[0][0]).
using Rotation = std::array<std::array<double, 3>, 3>;

// The source settings, written by BIGSinisrc; during the run only `shots`
// and `warned` change (neither is dumped: a restarted run starts them
// afresh).
struct BigsSource {
  bool on = false;
  int KPAR = 1;                       // kind of every primary: 1 e-, 2 photon, 3 e+
  int POLSW = 0;                      // photon polarisation: 0 off, 1 on
  std::array<double, 4> STOKES{};     // P1..P3 at [1..3] (element 0 unused)
  // Spectrum, points 1..n (element 0 unused): energies (eV, non-decreasing),
  // cumulative probabilities C(1) = 0 ... C(n) = 1, and the inverse slopes
  // S(i) = (E(i+1) - E(i)) / (C(i+1) - C(i)) of bins 1..n-1 (0 for an empty
  // bin).
  int n = 0;
  std::array<double, BIGS_DIM + 1> E{};
  std::array<double, BIGS_DIM + 1> C{};
  std::array<double, BIGS_DIM> S{};
  double sigmaE = 0.0;                // eV; 0: no energy blur
  std::array<double, 3> centre{};     // box centre Xc, Yc, Zc, cm
  std::array<double, 3> sides{};      // box sides Sx, Sy, Sz, cm
  double sigmaX = 0.0, sigmaY = 0.0;  // position blur in the box frame, cm
  Rotation Rbox{};                    // box frame to global frame
  int material = 0;                   // 0 any; M > 0 born in M; M < 0 aiming at -M
  Rotation Rdir{};                    // cone frame (axis z) to global frame
  double cos0 = 1.0;                  // cos theta0
  double dcos = 0.0;                  // cos theta1 - cos theta0
  double phi0 = 0.0, dphi = 0.0;      // azimuthal sector start and width, rad
  double shots = 0.0;                 // position trials summed over all calls
  bool warned = false;                // the effectiveness warning is out
};

// Rz(phi) Ry(theta) Rz(omega) of three Euler angles in radians.
Rotation bigs_euler(double omega, double theta, double phi);

// BIGSinisrc: reads the source section from `in` (standard input), echoing
// every value on standard output, into s. active (out): the switch is ON.
// emax (out, eV, written only when ON): E(n) + 6 |sigmaE|, plus 1021997.836
// for positrons. Every error is fatal (message lines on standard output).
void BIGSinisrc(sections::SectionInput& in, BigsSource& s, bool& active, double& emax);

// BIGSsource: the primary of history N (N read, already incremented by
// the loop; by reference as the loop passes it). Off: returns at once.
// On: samples direction, position (with geolocate in geo, and the loop's
// geometry step `geostep` when the source material asks for it) and energy,
// pushes the particle through STORES with WGHT 1 and ILB (1,0,0,0,0), and
// raises SRCMOVED (when a point in vacuum was carried onto the geometry) and
// SRCSTORED with E through run.tally. Sets run.p to the particle pushed (E,
// X..W, WGHT, KPAR, IBODY, MAT, ILB, POLSW, STOKES) and the current voxel.
// Random numbers, in this order, per sampling round: 2 for the direction
// (cos theta, then phi); per position trial 3 (x, y, z) plus 2 for the
// blur (radius, then angle) when either position sigma is not 0; after
// acceptance 1 for the energy, then 2 per blur trial (a, b) when sigmaE is
// not 0. A rejected direction (material < 0) starts a new round.
// Fatal: more than 100 position trials in history 1; a number outside the
// cumulative table.
// Requires the geometry (geo.track) to have been read when the source is on.
void BIGSsource(BigsSource& s, const TransportView& run, const GeometryView& geo,
                GeostepCall geostep, double& N);

}  // namespace driver
