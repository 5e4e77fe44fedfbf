/*
 * Reads the inner-shell impact-ionisation cross sections of electrons and positrons from a
 * material's data blocks and turns each shell's points into a column of ln sigma on the energy
 * grid. Each element is tabulated only once: IESIF[Z] marks its first row in XESI, and NCUR counts
 * the rows used so far. preset_ionisation must clear the tables before any material is read, and
 * bind_ionise makes the readers available to the material loader. During transport,
 * inner_shell_imfp gives the per-material inverse mean free path and SHELLSEL picks the shell that
 * is ionised; both use the shells with binding energy between ERLXMIN(M) and the particle energy.
 */
#include "engine/ionise.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/numerics.h"
#include "engine/search.h"
#include "platform/io.h"

namespace engine {

namespace {

// What differs between the electron and the positron reader.
struct Kind {
  const char* name;   // "ESIaR" / "PSIaR"
  const char* title;  // header line text
  // Largest number of data lines accepted in one element's block (850 for electrons, 800 for
  // positrons).
  int max_points;
};
constexpr Kind kElectron{"ESIaR", "***  Electron impact ionisation cross sections,  IZ =", 850};
constexpr Kind kPositron{"PSIaR", "***  Positron impact ionisation cross sections,  IZ =", 800};

// Column headings of the listing, indexed by shell 1..NSESI; entry 0 is unused.
constexpr std::array<const char*, NSESI + 1> kCsLabels = {
    "",      "CS-K ", "CS-L1", "CS-L2", "CS-L3", "CS-M1", "CS-M2", "CS-M3", "CS-M4",
    "CS-M5", "CS-N1", "CS-N2", "CS-N3", "CS-N4", "CS-N5", "CS-N6", "CS-N7"};

[[noreturn]] void fail(platform::Io& io, const Kind& kind, const char* what) {
  HALTMSG(io, std::string(kind.name) + ". " + what);
}

// One shell's entries of an element's block from the file's points
// (E_l, sigma_l), l = 1..n: linear in ln E - ln sigma through the points
// with sigma > 1e-35, -80.6 at and below the first of them, linear
// extrapolation above the last; -80.6 everywhere with fewer than 5 points.
void build_shell(const std::vector<double>& E, const std::vector<std::array<double, NSESI + 1>>& sig,
                 int n, int s, const EnergyGrid& grid, IonisationTables& t, int first) {
  // Index 0 holds a dummy so that points are 1-based, the lower bound given to
  // upper_closed_interval.
  std::vector<double> x, y;
  x.reserve(static_cast<std::size_t>(n));
  y.reserve(static_cast<std::size_t>(n));
  x.push_back(0.0);  // 1-based
  y.push_back(0.0);
  for (int l = 1; l <= n; ++l) {
    const double v = sig[static_cast<std::size_t>(l)][static_cast<std::size_t>(s)];
    // The negated test also skips NaN values, not only zero or tiny ones.
    if (!(v > 1.0e-35)) continue;
    double xl = std::log(E[static_cast<std::size_t>(l)]);
    // Keeps the abscissae strictly increasing: a repeated energy is moved 1e-6 above the previous
    // point.
    if (x.size() > 1) xl = std::max(xl, x.back() + 1.0e-6);
    x.push_back(xl);
    y.push_back(std::log(v));
  }
  const int np = static_cast<int>(x.size()) - 1;
  auto entry = [&](int i) -> double& {
    return t.XESI[static_cast<std::size_t>(first + i - 1)][static_cast<std::size_t>(s)];
  };
  if (np < 5) {
    for (int i = 1; i <= NEGP; ++i) entry(i) = kLnSigmaZero;
    return;
  }
  for (int i = 1; i <= NEGP; ++i) {
    const double u = grid.EGLN[static_cast<std::size_t>(i)];
    // At or below the first usable point the cross section counts as zero, so no value is
    // interpolated below threshold.
    if (u <= x[1]) {
      entry(i) = kLnSigmaZero;
      continue;
    }
    const int w = upper_closed_interval(x, 1, np, u);
    const double xw = x[static_cast<std::size_t>(w)], xw1 = x[static_cast<std::size_t>(w + 1)];
    const double yw = y[static_cast<std::size_t>(w)], yw1 = y[static_cast<std::size_t>(w + 1)];
    // Gaps no wider than 1e-6, such as those made by the shift above, would divide by almost zero,
    // so the two ends are averaged instead.
    entry(i) = xw1 - xw > 1.0e-6 ? yw + (u - xw) * (yw1 - yw) / (xw1 - xw) : 0.5 * (yw + yw1);
  }
}

void read_blocks(const Kind& kind, platform::Io& io, IonisationTables& t,
                 const RelaxationTables& rt, const MaterialComposition& comp,
                 const EnergyGrid& grid, int M, int IRD, int IWR, int INFO) {
  const std::size_t m = static_cast<std::size_t>(M);
  for (int iel = 1; iel <= comp.NELEM[m]; ++iel) {
    int IZ = 0, ns = 0, n = 0;
    io.read(IRD, "(47X,I3,11X,I3,10X,I4)", {IZ, ns, n});
    if (INFO >= 2) {
      io.write(IWR, std::string("('") + kind.title + "',I3,',  NSHELL =',I3,',  NDATA =',I4)",
               {IZ, ns, n});
    }
    // The blocks must follow the composition's element order; any mismatch halts the run.
    if (IZ != comp.IZ[m][static_cast<std::size_t>(iel)]) fail(io, kind, "Corrupt material data file.");
    if (n > kind.max_points) fail(io, kind, "Too many data points.");
    if (ns > NSESI) fail(io, kind, "Too many shells.");
    // Negative counts cannot be read as data; the file is corrupt.
    if (n < 0 || ns < 0) fail(io, kind, "Corrupt material data file.");

    std::vector<double> E(static_cast<std::size_t>(n) + 1);
    std::vector<std::array<double, NSESI + 1>> sig(static_cast<std::size_t>(n) + 1);
    for (std::size_t l = 1; l <= static_cast<std::size_t>(n); ++l) {
      // All ns columns are read before trimming, so the file position is the same whatever is
      // kept.
      io.read_list(IRD, {E[l], std::span<double>(sig[l].data() + 1, static_cast<std::size_t>(ns))});
    }

    while (ns >= 2 && rt.EB[IZ][ns] < 50.0) --ns;

    if (INFO >= 2) {
      std::vector<platform::FmtArg> labels;
      for (int s = 1; s <= ns; ++s) labels.emplace_back(kCsLabels[static_cast<std::size_t>(s)]);
      for (const std::string& r : platform::format_records("(/,3X,'Energy',7X,60(A,7X))", labels)) {
        io.write_record(IWR, r);
      }
      for (std::size_t l = 1; l <= static_cast<std::size_t>(n); ++l) {
        std::vector<platform::FmtArg> row;
        row.emplace_back(E[l]);
        for (int s = 1; s <= ns; ++s) row.emplace_back(sig[l][static_cast<std::size_t>(s)]);
        for (const std::string& r : platform::format_records("(1P,20E12.5)", row)) io.write_record(IWR, r);
      }
    }

    t.NSESH[IZ] = ns;
    // An element already tabulated for an earlier material has its block read only to advance the
    // file; the stored rows are reused.
    if (t.IESIF[IZ] != 0) continue;

    // Each element takes NEGP rows, so the check comes before IESIF or any row is written.
    if (t.NCUR + NEGP > NRP) {
      for (int unit : {IWR, platform::kMessageLog}) {
        io.write_list(unit, {std::string("Insufficient memory storage in ") + kind.name + "."});
        io.write_list(unit, {"Increase the value of the parameter NRP to", t.NCUR + NEGP});
      }
      fail(io, kind, "Insufficient memory storage.");
    }
    const int first = t.NCUR + 1;
    t.IESIF[IZ] = first;
    for (int s = 1; s <= ns; ++s) build_shell(E, sig, n, s, grid, t, first);
    t.NCUR += NEGP;
  }
}

}  // namespace

// Sets every entry to kLnSigmaZero and marks no element as read, for both particles.
void preset_ionisation(InnerShellTables& t) {
  for (IonisationTables* k : {&t.electron, &t.positron}) {
    k->NSESH = {};
    k->IESIF = {};
    for (auto& row : k->XESI) row.fill(kLnSigmaZero);
    k->NCUR = 0;
  }
}

void ESIaR(platform::Io& io, IonisationTables& t, const RelaxationTables& rt,
           const MaterialComposition& comp, const EnergyGrid& grid, int M, int IRD, int IWR,
           int INFO) {
  read_blocks(kElectron, io, t, rt, comp, grid, M, IRD, IWR, INFO);
}

void PSIaR(platform::Io& io, IonisationTables& t, const RelaxationTables& rt,
           const MaterialComposition& comp, const EnergyGrid& grid, int M, int IRD, int IWR,
           int INFO) {
  read_blocks(kPositron, io, t, rt, comp, grid, M, IRD, IWR, INFO);
}

void bind_ionise(MaterialReaders& readers, InnerShellTables& t, const RelaxationTables& rt,
                 const MaterialComposition& comp, const EnergyGrid& grid) {
  // The lambdas keep references, so t, rt, comp and grid must outlive the readers.
  readers.ESIaR = [&t, &rt, &comp, &grid](platform::Io& io, int M, int IRD, int IWR, int INFO) {
    ESIaR(io, t.electron, rt, comp, grid, M, IRD, IWR, INFO);
  };
  readers.PSIaR = [&t, &rt, &comp, &grid](platform::Io& io, int M, int IRD, int IWR, int INFO) {
    PSIaR(io, t.positron, rt, comp, grid, M, IRD, IWR, INFO);
  };
}

// At each grid energy the result is ln(VMOL × Σ_elements STF × Σ_eligible shells sigma). The floor
// keeps the log finite: a material with no eligible shell gets ln(1e-35).
void inner_shell_imfp(const IonisationTables& t, const RelaxationTables& rt,
                      const MaterialComposition& comp, const EnergyGrid& grid, int M,
                      std::span<double> out) {
  const std::size_t m = static_cast<std::size_t>(M);
  const double ecut = comp.ERLXMIN[m];
  for (int i = 1; i <= NEGP; ++i) {
    const double e = grid.EGE[static_cast<std::size_t>(i)];
    double sum = 0.0;
    for (int iel = 1; iel <= comp.NELEM[m]; ++iel) {
      const int IZ = comp.IZ[m][static_cast<std::size_t>(iel)];
      if (t.IESIF[IZ] == 0) continue;
      double se = 0.0;
      for (int s = 1; s <= t.NSESH[IZ]; ++s) {
        const double u = rt.EB[IZ][s];
        if (!(u > ecut && u < e)) continue;
        // The 1.1e-35 threshold leaves out entries still at the floor kLnSigmaZero.
        const double sigma = std::exp(t.at(IZ, s, i));
        if (sigma > 1.1e-35) se += sigma;
      }
      sum += comp.STF[m][static_cast<std::size_t>(iel)] * se;
    }
    out[static_cast<std::size_t>(i)] = std::log(std::max(comp.VMOL[m] * sum, 1.0e-35));
  }
}

// Builds a running sum of STF × sigma over the eligible shells and picks one in proportion to its
// share. Candidate j covers [c[j], c[j+1]). Example: weights 1 and 3 give c = 0, 1, 4, so a target
// of 2.5 selects the second shell.
void SHELLSEL(const IonisationTables& t, const RelaxationTables& rt,
              const MaterialComposition& comp, const EnergyGrid& grid, const ParticleState& p,
              RngSeeds& seeds, int& IZ, int& IS) {
  constexpr int NCAND = MAXEL * NSESI;
  std::array<double, NCAND + 2> c;  // c[j+1] = c_j; c[1] = c_0 = 0
  std::array<int, NCAND + 1> cz, cs;
  const std::size_t m = static_cast<std::size_t>(p.MAT);
  const double ecut = comp.ERLXMIN[m];
  const int bin = grid.ECBIN;
  const double frac = grid.ECFRAC;
  int n = 0;
  c[1] = 0.0;
  for (int iel = 1; iel <= comp.NELEM[m]; ++iel) {
    const int Z = comp.IZ[m][static_cast<std::size_t>(iel)];
    if (t.IESIF[Z] == 0) continue;
    for (int s = 1; s <= t.NSESH[Z]; ++s) {
      const double u = rt.EB[Z][s];
      if (!(u > ecut && u < p.E)) continue;
      const double y0 = t.at(Z, s, bin);
      // Log-linear interpolation inside the current bin, using the grid state of
      // set_current_energy.
      const double sigma = std::exp(y0 + (t.at(Z, s, bin + 1) - y0) * frac);
      if (!(sigma > 1.1e-35)) continue;
      ++n;
      c[static_cast<std::size_t>(n) + 1] = c[static_cast<std::size_t>(n)] +
                                           sigma * comp.STF[m][static_cast<std::size_t>(iel)];
      cz[static_cast<std::size_t>(n)] = Z;
      cs[static_cast<std::size_t>(n)] = s;
    }
  }
  // No eligible shell: IZ = IS = 0 and no random number is drawn, so the caller runs no cascade.
  if (n == 0) {
    IZ = 0;
    IS = 0;
    return;
  }
  const double target = UNIRAND(seeds) * c[static_cast<std::size_t>(n) + 1];
  const int lo = upper_closed_interval(c, 1, n + 1, target);
  IZ = cz[static_cast<std::size_t>(lo)];
  IS = cs[static_cast<std::size_t>(lo)];
}

}  // namespace engine
