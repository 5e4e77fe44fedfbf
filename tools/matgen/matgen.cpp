// matgen: writes one complete material data file from xraylib's atomic data
// and the published models of models.h. Approximate example data for tests
// and examples, not for clinical use.
//
// Usage (kUsage below; shown by --help, and with exit status 2 for a
// command line it cannot run):
//   matgen --out FILE --name TEXT --density RHO --iexc I
//          (--atoms Z:n,Z:n,... | --mass Z:w,Z:w,...) [--conduction Z:n,...]
// --atoms gives atoms per molecule; --mass mass fractions (the molecule is
// then one atom on average: atoms = (w/A) / sum(w/A) with the reader's
// atomic weights). --conduction gives conduction electrons per atom of
// element Z (conductors get a conduction-band oscillator).
//
// The output is deterministic: the same bytes on every run with the same
// xraylib (no time stamps, fixed grids, fixed formats).
//
// ----------------------------------------------------------------------
// File layout (columns are 1-based; "free" = free-format record, values
// separated by blanks; every header text outside the named columns is a
// label the reader skips). The reader's checks are listed per block.
//
//  1 first line: cols 1-55 exactly " MERIDANT (v. 2011)  Material data file
//    ..............." (55 characters).
//  2 name: cols 12-73 (62 characters).
//  3 mass density: cols 16-30 (g/cm³).
//  4 composition: count cols 38-40 (<= 30); per element Z cols 19-21
//    (1..99) and atoms per molecule cols 41-55.
//  5 mean excitation energy I: cols 26-40 (eV).
//  6 oscillators: count cols 25-27 (<= 128); per oscillator f 5-20, U 21-36,
//    W 37-52, Z 53-56, shell 57-60. Check: exp(sum f ln W / Z_mol) = I
//    within a relative 1e-8, Z_mol = sum atoms x Z of block 4. U < 1e-3 eV
//    is the conduction band (stored as 0).
//  7 Compton shells: count cols 20-22 (<= 128); records as block 6 with
//    f = electrons, U, J(0) (atomic units; the reader multiplies by 1/alpha).
//  8 relaxation, one sub-block per element in block 4 order:
//    (16X,I3,18X,I3,23X,I4) Z, NSHELL, NTRAN (<= 2500; <= 30000 stored in
//    all); NSHELL records (1X,I3,1X,A5,1X,I1,E16.8) shell, label, digit, U;
//    NTRAN free records S0 S1 S2 probability energy (probability >= 1e-35).
//    The reader gives every shell 1..16 without transitions a placeholder
//    copied from the element's first transition, so every shell that can
//    hold a vacancy (U >= 50 eV) gets transitions here, new vacancies always
//    in higher-numbered shells (Z >= 6; Z <= 5 never relaxes: NTRAN = 0).
//  9 scaled bremsstrahlung: ZEQ cols 46-57 (E12.5), N cols 68-71 = 57; 57
//    groups of 7 records: E (E9.2, cols 1-9) and chi at kappa_1..5; 5
//    records 9X + 5 values; last 9X, kappa_31, kappa_32 (cols 10-33), 36X,
//    an unused value cols 70-79 (E10.3). chi in mb; ln chi is splined, so
//    chi > 0; energies strictly increasing.
// 10 angular parameters: ZEQ cols 41-52, N cols 63-66 = 24; 24 free records
//    i j E kappa Q1 Q2, i = 1..6 outer, j = 1..4 inner, E = 1e3, 5e3, 1e4,
//    5e4, 1e5, 5e5 eV and kappa = 0, 0.6, 0.8, 0.95 within 1e-6; Q1 > 0
//    (ln(Q1/ZEQ) is splined).
// 11 stopping powers: count cols 59-62 (<= 200); free records E, collision
//    and radiative of electrons, collision and radiative of positrons
//    (MeV cm²/g), E strictly increasing (splined in log-log: values > 0).
// 12 elastic cross sections: count cols 61-64 (<= 200); free records E,
//    sigma0, sigma1, sigma2 of electrons and of positrons (cm²), > 0;
//    mu1 = sigma1/(2 sigma0) >= 0 and (3 sigma1 - sigma2)/(6 sigma0) <= mu1.
//    matgen also refuses a table whose cross sections do not fall with
//    energy across the grid above 1 keV (the positrons' total up to 1 MeV).
// 13 elastic DCS on the fixed grids: for electrons then positrons a title
//    record (50 characters) and 96 groups at the fixed energies (50 eV to
//    100 MeV, 15 per decade): header (I3,1P,E10.3,5E12.5) flag (-1 / +1),
//    E (within 0.1 eV), sigma0, sigma1, sigma2 and two unused fields; 606
//    values (1P,10E12.5), 61 records. Check: 4 pi M0, 8 pi M1 and 24 pi (M1 -
//    M2), M_j = RMOMX of mu^j DCS over the 606 fixed angles, equal the
//    header values within 1e-4; so the header is computed with RMOMX from
//    the values as written.
// 14/15 inner-shell ionisation by electrons / positrons, per element:
//    IZ cols 48-50, NS cols 62-64 (<= 16), N cols 75-78 (<= 850 / 800);
//    N free records E and NS cross sections (cm²), shells K, L1, ...;
//    a shell needs 5 points with sigma > 1e-35 to be kept.
// 16 Rayleigh: cols 34-36 unused, NE cols 45-48; 250 free records q (m_e c),
//    F(q); NE free records E, sigma (cm²/molecule, > 0). The first
//    material's q and E grids serve all materials of a run, so every file
//    uses the same grids. The reader's RITA table of F² (150 points) must
//    have an error below 1e-5.
// 17 Compton and pair: count cols 58-61 (<= 200); free records E, Compton,
//    pair (nuclear field), triplet (cm²/molecule); Compton > 0; at least 4
//    points at or above 1.023 MeV (pair) and 2.045 MeV (triplet).
// 18 photoabsorption, per element: (41X,I3,11X,I3,10X,I4) IZ, NSHELL (<= 16),
//    NDATA (<= 1500; all elements of a run <= 8000 points); a free record of
//    NSHELL + 1 slots (0 total, then shells 1..NSHELL); NDATA free records
//    E, total, shells. Each edge energy appears twice: just below the edge
//    (the shells bound there 0) and just above it (with them); the total
//    rises there by at least those shells' part. A shell's column is 0
//    below its edge. The shells together stay below the total.
// 19 last line: cols 1-55 exactly " MERIDANT (v. 2011)  End of material data
//    file ........".
// Every table spans at least 50 eV to 1 GeV (the elastic DCS 50 eV-100 MeV).
// ----------------------------------------------------------------------

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/mrmatr.h"
#include "engine/numerics.h"
#include "platform/format.h"
#include "platform/input.h"
#include "platform/io.h"
#include "tools/matgen/atomic.h"
#include "tools/matgen/models.h"

namespace matgen {
namespace {

using platform::format;

const char* const kShellLabels[31] = {"  ", "K ", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5", "N1",
                                      "N2", "N3", "N4", "N5", "N6", "N7", "O1", "O2", "O3", "O4", "O5",
                                      "O6", "O7", "P1", "P2", "P3", "P4", "P5", "Q1", "X "};

const double kKappa[33] = {0,    1e-12, 0.025, 0.05,  0.075,  0.1,    0.15,   0.2,    0.25,   0.3,  0.35,
                           0.4,  0.45,  0.5,   0.55,  0.6,    0.65,   0.7,    0.75,   0.8,    0.85, 0.9,
                           0.925, 0.95, 0.97,  0.99,  0.995,  0.999,  0.9995, 0.9999, 0.99995, 0.99999, 1.0};

// ---- Writing helpers ---------------------------------------------------

// A label padded (or cut) to exactly `w` characters.
std::string pad(std::string s, std::size_t w) {
  s.resize(w, ' ');
  return s;
}

// The value a fixed field of the given descriptor (e.g. "E16.9") will read
// back: later computations use the written values, not the exact ones.
double written(double v, const std::string& desc) {
  std::string f = format("(1P," + desc + ")", {v});
  double back = 0.0;
  int d = std::stoi(desc.substr(desc.find('.') + 1));
  if (!platform::parse_real_field(f, d, back)) throw std::runtime_error("unreadable field " + f);
  return back;
}
double written16(double v) { return written(v, "E16.9"); }
double written_free(double v) { return written(std::fabs(v) < 1e-99 ? 0.0 : v, "E16.8"); }

// A free-format record of reals (E16.8 each, so at least one blank apart;
// magnitudes below 1e-99 are written as 0 to keep two-digit exponents).
std::string free_reals(const std::vector<double>& v) {
  std::string r;
  for (double x : v) r += format("(1P,E16.8)", {std::fabs(x) < 1e-99 ? 0.0 : x});
  return r;
}

// Energies (eV) from lo to hi, n per decade, each as it will be written.
std::vector<double> log_grid(double lo, double hi, int per_decade) {
  int n = static_cast<int>(std::ceil(std::log10(hi / lo) * per_decade - 1e-9));
  std::vector<double> g;
  for (int i = 0; i <= n; ++i) g.push_back(written_free(lo * std::pow(hi / lo, double(i) / n)));
  g.back() = hi;
  return g;
}

std::vector<double> sorted_unique(std::vector<double> v) {
  for (double& x : v) x = written_free(x);
  std::sort(v.begin(), v.end());
  std::vector<double> out;
  for (double x : v)
    if (out.empty() || x > out.back() * (1.0 + 1e-7)) out.push_back(x);
  return out;
}

class Writer {
 public:
  explicit Writer(std::ostream& os) : os_(os) {}
  void line(const std::string& s) { os_ << s << '\n'; }
  void lines(std::string_view fmt, std::span<const platform::FmtArg> args) {
    for (const std::string& r : platform::format_records(fmt, args)) line(r);
  }

 private:
  std::ostream& os_;
};

// ---- The 96 x 606 grids of the elastic DCS block (as the reader builds them).

std::vector<double> dcs_energies() {
  const double m[16] = {0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0};
  std::vector<double> e;
  int j = 10;
  double D = 10.0;
  while (e.size() < 96) {
    e.push_back(D * m[j]);
    if (++j > 15) {
      j = 1;
      D *= 10.0;
    }
  }
  return e;
}

std::vector<double> dcs_mu() {
  std::vector<double> th = {0.0, 1e-4};
  while (th.size() < 606) {
    double a = th.back(), step;
    if (a < 9.999e-4) step = 2.5e-5;
    else if (a < 0.009999) step = 2.5e-4;
    else if (a < 0.09999) step = 0.0025;
    else if (a < 0.9999) step = 0.025;
    else if (a < 9.999) step = 0.1;
    else if (a < 24.999) step = 0.25;
    else step = 0.5;
    th.push_back(a + step);
  }
  th[605] = 180.0;
  std::vector<double> mu;
  for (double t : th) mu.push_back(std::max((1.0 - std::cos(t * kPi / 180.0)) / 2.0, 1e-35));
  return mu;
}

// ---- Blocks --------------------------------------------------------------

void write_head(Writer& w, Material& m) {
  w.line(pad(" MERIDANT (v. 2011)  Material data file ", 55).replace(40, 15, 15, '.'));
  w.line(" Material: " + pad(m.name, 62));
  w.line(format("(' Mass density =',1P,E15.8,' g/cm**3')", {m.density}));
  w.line(format("(' Number of elements in the molecule =',I3)", {int(m.parts.size())}));
  for (const Constituent& c : m.parts)
    w.line(format("('   Element: ',A2,' (Z=',I3,'), atoms/molecule =',1P,E15.8)",
                  {engine::element_symbol(c.Z), c.Z, c.atoms}));
  w.line(format("(' Mean excitation energy =',1P,E15.8,' eV')", {m.I}));
  w.line(format("(' Number of oscillators =',I3)", {int(m.osc.size())}));
  int k = 0;
  for (const Oscillator& o : m.osc)
    w.line(format("(I4,1P,3E16.9,2I4)", {++k, o.f, o.U, o.W, o.Z, o.shell}));
  int n = 0;
  for (const Constituent& c : m.parts) n += int(c.el.shells.size());
  w.line(format("(' Number of shells =',I3)", {n}));
  k = 0;
  for (const Constituent& c : m.parts)
    for (const Shell& s : c.el.shells)
      w.line(format("(I4,1P,3E16.9,2I4)", {++k, c.atoms * s.occupancy, s.U, s.J0, c.Z, s.index}));
}

void write_relaxation(Writer& w, const Material& m) {
  for (const Constituent& c : m.parts) {
    std::vector<Transition> tr = relaxation(c.el);
    w.line(format("(A,I3,A,I3,A,I4)", {pad(" Atomic number =", 16), c.Z, pad(", no. of shells =", 18),
                                       int(c.el.shells.size()), pad(", no. of transitions =", 23),
                                       int(tr.size())}));
    for (const Shell& s : c.el.shells) {
      int digit = std::clamp(static_cast<int>(std::lround(s.occupancy)), 0, 9);
      w.line(format("(1X,I3,1X,A5,1X,I1,1P,E16.8)", {s.index, pad(kShellLabels[s.index], 5), digit, s.U}));
    }
    for (const Transition& t : tr)
      w.line(format("(3I4,1P,2E16.8)", {t.S0, t.S1, t.S2, t.probability, t.energy}));
  }
}

void write_bremsstrahlung(Writer& w, const Material& m) {
  w.line(format("(A,1P,E12.5,A,I4)", {pad(" *** Scaled bremsstrahlung x-section,  ZEQ =", 45), m.ZEQ,
                                      pad(",  NDATA =", 10), 57}));
  const double lo = 50.0, hi = 1e9;
  for (int n = 0; n < 57; ++n) {
    double E = written(lo * std::pow(hi / lo, n / 56.0), "E9.2");
    std::array<double, 33> chi{};
    for (int k = 1; k <= 32; ++k) chi[k] = brems_chi(m, E, kKappa[k]);
    w.line(format("(1P,E9.2,5E12.5)", {E, chi[1], chi[2], chi[3], chi[4], chi[5]}));
    for (int r = 0; r < 5; ++r) {
      int b = 6 + 5 * r;
      w.line(format("(9X,1P,5E12.5)", {chi[b], chi[b + 1], chi[b + 2], chi[b + 3], chi[b + 4]}));
    }
    w.line(format("(9X,1P,2E12.5,36X,E10.3)", {chi[31], chi[32], radiative_stopping(m, E, false)}));
  }
  // Angular parameters: a two-component dipole mixture with weight Q1/ZEQ =
  // beta/2 of the (1 + cos²) component and no extra boost (Q2 = 0); a plain
  // approximation of the shape of the bremsstrahlung photon's distribution.
  w.line(format("(A,1P,E12.5,A,I4)", {pad(" *** Bremss angular distribution,  ZEQ =", 40), m.ZEQ,
                                      pad(",  NDATA =", 10), 24}));
  const double Eb[6] = {1e3, 5e3, 1e4, 5e4, 1e5, 5e5}, kb[4] = {0.0, 0.6, 0.8, 0.95};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 4; ++j) {
      double beta = std::sqrt((Eb[i] + 2.0 * kMec2) * Eb[i]) / (Eb[i] + kMec2);
      w.line(format("(2I4,1P,4E16.8)", {i + 1, j + 1, Eb[i], kb[j], 0.5 * beta * m.ZEQ, 0.0}));
    }
}

std::vector<double> table_energies() { return log_grid(50.0, 1e9, 12); }

void write_stopping(Writer& w, const Material& m) {
  std::vector<double> E = table_energies();
  w.line(format("(A,I4)", {pad(" *** Stopping powers for electrons and positrons,  NDATA =", 58), int(E.size())}));
  for (double e : E)
    w.line(free_reals({e, collision_stopping(m, e, false), radiative_stopping(m, e, false),
                       collision_stopping(m, e, true), radiative_stopping(m, e, true)}));
}

void write_elastic(Writer& w, const Material& m, platform::Io& io) {
  std::vector<double> E = table_energies();
  w.line(format("(A,I4)", {pad(" *** Electron and positron elastic cross sections,  NDATA =", 60), int(E.size())}));
  const char* const kNames[6] = {"electron total",  "electron first transport", "electron second transport",
                                 "positron total", "positron first transport", "positron second transport"};
  std::array<double, 6> last{};
  double last_e = 0.0;
  for (double e : E) {
    double a0, a1, a2, b0, b1, b2;
    elastic_moments(m, e, false, a0, a1, a2);
    elastic_moments(m, e, true, b0, b1, b2);
    // Across the grid above 1 keV every cross section falls with energy as
    // written; the positrons' total up to 1 MeV (above, it nears the
    // electrons' from below).
    const std::array<double, 6> now = {written_free(a0), written_free(a1), written_free(a2),
                                       written_free(b0), written_free(b1), written_free(b2)};
    if (last_e >= 1e3)
      for (std::size_t k = 0; k < 6; ++k)
        if (now[k] >= last[k] && (k != 3 || e <= 1e6))
          throw std::runtime_error(format("(A,' elastic cross section does not fall with energy at ',1P,E11.5,' eV')",
                                          {kNames[k], e}));
    last = now;
    last_e = e;
    w.line(free_reals({e, a0, a1, a2, b0, b1, b2}));
  }
  const std::vector<double> Ek = dcs_energies(), mu = dcs_mu();
  std::vector<double> X(607), P(607);
  for (int l = 0; l < 606; ++l) X[l + 1] = mu[l];
  for (int kind = -1; kind <= 1; kind += 2) {
    w.line(pad(kind < 0 ? " *** Electron elastic differential cross sections (cm**2/sr)"
                        : " *** Positron elastic differential cross sections (cm**2/sr)",
               50));
    for (double e : Ek) {
      std::vector<double> dcs(606);
      for (int l = 0; l < 606; ++l) {
        dcs[l] = written(std::max(elastic_dcs(m, e, mu[l], kind > 0), 1e-90), "E12.5");
        P[l + 1] = dcs[l];
      }
      // Header moments with the reader's own quadrature of the written values.
      double M0 = engine::RMOMX(X, P, 0.0, 1.0, 606, 0, io);
      double M1 = engine::RMOMX(X, P, 0.0, 1.0, 606, 1, io);
      double M2 = engine::RMOMX(X, P, 0.0, 1.0, 606, 2, io);
      const double fp = 12.566370614359172;
      w.line(format("(I3,1P,E10.3,5E12.5)", {kind, e, fp * M0, 2.0 * fp * M1, 6.0 * fp * (M1 - M2), 0.0, 0.0}));
      w.lines("(1P,10E12.5)", std::array<platform::FmtArg, 1>{platform::FmtArg(dcs)});
    }
  }
}

// Shells 1..NS written for element c in the per-element blocks: up to the
// last shell of index <= 16 bound by at least 50 eV (at least the K shell).
int shell_count(const Element& el) {
  int ns = 1;
  for (const Shell& s : el.shells)
    if (s.index <= 16 && s.U >= 50.0) ns = std::max(ns, s.index);
  return ns;
}

void write_ionisation(Writer& w, const Material& m, bool positron) {
  for (const Constituent& c : m.parts) {
    int ns = shell_count(c.el);
    std::vector<double> E = log_grid(50.0, 1e9, 20);
    for (const Shell& s : c.el.shells)
      if (s.index <= ns && s.U >= 50.0)
        for (double f : {1.001, 1.01, 1.05, 1.2}) E.push_back(s.U * f);
    E = sorted_unique(E);
    while (E.front() < 50.0) E.erase(E.begin());
    w.line(format("(A,I3,A,I3,A,I4)",
                  {pad(positron ? " *** Positron impact ionisation,  IZ ="
                                : " *** Electron impact ionisation,  IZ =",
                       47),
                   c.Z, pad(",  NSHELL =", 11), ns, pad(",  NDATA =", 10), int(E.size())}));
    for (double e : E) {
      std::vector<double> v = {e};
      for (int s = 1; s <= ns; ++s) {
        const Shell* sh = c.el.shell(s);
        v.push_back(sh != nullptr ? lotz(sh->occupancy, sh->U, e) : 0.0);
      }
      w.line(free_reals(v));
    }
  }
}

void write_rayleigh(Writer& w, const Material& m) {
  std::vector<double> E = log_grid(50.0, 1e9, 20);
  w.line(format("(A,I3,A,I4)", {pad(" *** Rayleigh scattering,  NP =", 33), 250, pad(", NE =", 8), int(E.size())}));
  for (int i = 0; i < 250; ++i) {
    double q = written_free(1e-4 * std::pow(1e6, i / 249.0));  // 1e-4 to 100 m_e c
    double f2 = 0.0;
    for (const Constituent& c : m.parts) {
      double f = form_factor(c.Z, q);
      f2 += c.atoms * f * f;
    }
    w.line(free_reals({q, std::sqrt(f2)}));
  }
  for (double e : E) {
    double s = 0.0;
    for (const Constituent& c : m.parts) s += c.atoms * rayleigh_cs(c.Z, e);
    w.line(free_reals({e, s}));
  }
}

void write_compton_pair(Writer& w, const Material& m) {
  std::vector<double> E = table_energies();
  for (double e : {1.023e6, 1.05e6, 1.1e6, 1.2e6, 1.5e6, 2.045e6, 2.1e6, 2.3e6, 2.6e6, 3.0e6}) E.push_back(e);
  E = sorted_unique(E);
  w.line(format("(A,I4)", {pad(" *** Compton, pair and triplet cross sections,  NDATA =", 57), int(E.size())}));
  for (double e : E) {
    double c = 0, p = 0, t = 0;
    for (const Constituent& k : m.parts) {
      c += k.atoms * compton_cs(k.Z, e);
      p += k.atoms * pair_cs(k.Z, e);
      t += k.atoms * triplet_cs(k.Z, e);
    }
    w.line(free_reals({e, c, p, t}));
  }
}

void write_photo(Writer& w, const Material& m) {
  for (const Constituent& c : m.parts) {
    const int ns = shell_count(c.el);
    // Edges inside the table, each once (shells sharing an edge together);
    // each with the band between U and the Scofield table's own step (plus
    // 1e-4) where no other point may lie: there the table is on the wrong
    // side of the step.
    struct Edge {
      double U, lo, hi;
    };
    std::vector<Edge> edges;
    for (const TotalStep& st : c.el.steps) {
      const double U = written_free(st.U);
      edges.push_back({U, std::min(U, st.lo) * (1.0 - 1e-4), std::max(U, st.hi) * (1.0 + 1e-4)});
    }
    std::vector<double> E;
    for (double e : log_grid(50.0, 1e9, 10)) {
      bool near = false;
      for (const Edge& x : edges) near = near || std::fabs(e / x.U - 1.0) < 0.01;
      if (!near) E.push_back(e);
    }
    for (const Edge& x : edges)
      for (double f : {1.02, 1.1, 1.3}) E.push_back(x.hi / (1.0 + 1e-4) * f);
    E = sorted_unique(E);
    std::erase_if(E, [&](double e) {
      if (e <= 50.0) return false;  // the table starts at 50 eV
      for (const Edge& x : edges)
        if (e >= x.lo && e <= x.hi) return true;
      return false;
    });
    // Points: (energy, edge side: -1 none, 0 below, 1 above); each edge twice.
    std::vector<std::pair<double, int>> pts;
    for (double e : E) pts.push_back({e, -1});
    for (const Edge& x : edges) {
      pts.push_back({x.U, 0});
      pts.push_back({x.U, 1});
    }
    std::stable_sort(pts.begin(), pts.end(), [](auto a, auto b) {
      return a.first < b.first || (a.first == b.first && a.second < b.second);
    });
    w.line(format("(A,I3,A,I3,A,I4)", {pad(" *** Photoelectric cross sections,  IZ =", 41), c.Z,
                                       pad(", NSHELL =", 11), ns, pad(", NDATA =", 10), int(pts.size())}));
    std::string slots = "   0";
    for (int s = 1; s <= ns; ++s) slots += format("(I4)", {s});
    w.line(slots);
    for (auto [e, side] : pts) {
      PhotoPoint p = side < 0 ? photo(c.el, e) : photo_edge(c.el, e)[side];
      std::vector<double> v = {e, p.total};
      for (int s = 1; s <= ns; ++s) v.push_back(p.shell[s]);
      w.line(free_reals(v));
    }
  }
}

// ---- Command line --------------------------------------------------------

const char* const kUsage =
    "usage: matgen --out FILE --name TEXT --density RHO --iexc I\n"
    "              (--atoms Z:n,Z:n,... | --mass Z:w,Z:w,...) [--conduction Z:n,...]\n"
    "       matgen --help\n"
    "Writes one material data file from xraylib's atomic data (approximate\n"
    "example data for tests and examples, not for clinical use).\n"
    "  --out FILE            the material data file written\n"
    "  --name TEXT           the material's name\n"
    "  --density RHO         mass density, g/cm^3\n"
    "  --iexc I              mean excitation energy, eV\n"
    "  --atoms Z:n,...       composition: n atoms of element Z per molecule\n"
    "  --mass Z:w,...        composition: mass fraction w of element Z\n"
    "  --conduction Z:n,...  n conduction electrons per atom of element Z\n";

// A command line that matgen cannot run: told with the usage text on
// standard error, exit status 2 (an error in the data is status 1).
struct UsageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The value of option `name` as a number, all of it.
double number(const std::string& name, const std::string& text) {
  std::size_t used = 0;
  double x = 0.0;
  try {
    x = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) throw UsageError("--" + name + ": not a number: " + text);
  return x;
}

// The Z:value list of option `name`.
std::vector<std::pair<int, double>> parse_pairs(const std::string& name, const std::string& s) {
  std::vector<std::pair<int, double>> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    const auto colon = item.find(':');
    if (colon == std::string::npos)
      throw UsageError("--" + name + ": expected Z:value in '" + item + "'");
    const double Z = number(name, item.substr(0, colon));
    if (Z != std::floor(Z) || std::fabs(Z) > 1000.0)
      throw UsageError("--" + name + ": the atomic number is not an integer in '" + item + "'");
    out.push_back({static_cast<int>(Z), number(name, item.substr(colon + 1))});
  }
  return out;
}

int run(int argc, char** argv) {
  if (argc <= 1) throw UsageError("no arguments given");
  static const char* const kOptions[] = {"out",   "name", "density",   "iexc",
                                         "atoms", "mass", "conduction"};
  std::map<std::string, std::string> opt;
  for (int i = 1; i < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--help" || k == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (k.rfind("--", 0) != 0) throw UsageError("unexpected argument " + k);
    if (std::find(std::begin(kOptions), std::end(kOptions), k.substr(2)) == std::end(kOptions))
      throw UsageError("unknown option " + k);
    if (i + 1 >= argc) throw UsageError("option " + k + " needs a value");
    if (!opt.emplace(k.substr(2), argv[i + 1]).second)
      throw UsageError("option " + k + " given twice");
  }
  for (const char* req : {"out", "name", "density", "iexc"})
    if (!opt.count(req)) throw UsageError(std::string("missing --") + req);
  if (opt.count("atoms") == opt.count("mass")) throw UsageError("give one of --atoms and --mass");

  Material m;
  m.name = opt["name"];
  m.density = written(number("density", opt["density"]), "E15.8");
  m.I = written(number("iexc", opt["iexc"]), "E15.8");
  if (opt.count("conduction")) m.conduction = parse_pairs("conduction", opt["conduction"]);
  const std::string by = opt.count("atoms") ? "atoms" : "mass";
  std::vector<std::pair<int, double>> comp = parse_pairs(by, opt[by]);
  if (comp.empty() || comp.size() > 30) throw std::invalid_argument("1 to 30 elements");
  double norm = 0.0;
  if (opt.count("mass"))
    for (auto [Z, wf] : comp) norm += wf / atomic_weight(Z);
  for (auto [Z, v] : comp) {
    Constituent c;
    c.Z = Z;
    c.atoms = written(opt.count("mass") ? v / atomic_weight(Z) / norm : v, "E15.8");
    c.el = load_element(Z);
    m.parts.push_back(std::move(c));
  }
  derive_composition(m);
  build_oscillators(m, &written16);
  if (m.osc.size() > 128) throw std::runtime_error("more than 128 oscillators");

  auto io = platform::Io::memory();
  std::ostringstream os;
  Writer w(os);
  write_head(w, m);
  write_relaxation(w, m);
  write_bremsstrahlung(w, m);
  write_stopping(w, m);
  write_elastic(w, m, *io);
  write_ionisation(w, m, false);
  write_ionisation(w, m, true);
  write_rayleigh(w, m);
  write_compton_pair(w, m);
  write_photo(w, m);
  w.line(pad(" MERIDANT (v. 2011)  End of material data file ", 55).replace(47, 8, 8, '.'));

  std::ofstream out(opt["out"], std::ios::binary);
  out << os.str();
  if (!out) throw std::runtime_error("cannot write " + opt["out"]);
  return 0;
}

}  // namespace
}  // namespace matgen

int main(int argc, char** argv) {
  try {
    return matgen::run(argc, argv);
  } catch (const matgen::UsageError& e) {
    std::cerr << "matgen: " << e.what() << '\n' << matgen::kUsage;
    return 2;
  } catch (const platform::Stop& s) {
    std::cerr << "matgen: " << s.text << '\n';
  } catch (const std::exception& e) {
    std::cerr << "matgen: " << e.what() << '\n';
  }
  return 1;
}
