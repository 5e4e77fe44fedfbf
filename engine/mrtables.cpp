/*
 * Builds the per-material electron and positron energy tables while a material file is loaded.
 * stopping_tables rejects non-positive data first. For each kind it then evaluates the model
 * integrals at every grid energy and fits correction factors with stopping_correction, so the
 * model follows the file's stopping powers, and fills the collision, radiative, annihilation and
 * soft tables. hard_tables must run later, once the elastic and inner-shell tables exist: it sums
 * the SEHIN, SEHBR and SEHAP of the first pass into SETOT and takes slopes of the logarithmic W1
 * and W2. bind_physics installs both as MaterialReaders callbacks that capture t, comp, grid and
 * mp by reference.
 */
#include "engine/mrtables.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "engine/numerics.h"
#include "engine/photon.h"
#include "engine/search.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace engine {

namespace {

constexpr double kMec2 = 510998.918;  // electron rest energy (eV)
constexpr double kTiny = 1.0e-35;     // floor of the logarithmic tables
// Stored in W1 and W2 where the soft stopping power is negligible; hard_tables takes slopes of
// these stored values as they are.
constexpr double kSoftAbsent = -100.0;


// The bremsstrahlung integrals of one energy, per molecule.
struct RadiativeXS {
  double XH0 = 0.0, XH1 = 0.0, XH2 = 0.0, XS1 = 0.0, XS2 = 0.0;
};

// g is passed by reference because the integral routines move its current-energy state, so callers
// hand in a private copy of the grid.
RadiativeXS radiative_xs(EnergyGrid& g, const BremsTables& brems, bool positron, double E,
                         double WCR, int M) {
  RadiativeXS r;
  (positron ? PBRXS : EBRXS)(g, brems, E, WCR, M, r.XH0, r.XH1, r.XH2, r.XS1, r.XS2);
  return r;
}

// Every energy and stopping power of the block must be a positive finite
// number: the corrections work on their logarithms.
void check_stopping_data(platform::Io& io, const StoppingPowerData& sp) {
  // Only points 1..sp.N are checked; NaN and infinities fail isfinite and zero fails v > 0, so one
  // bad value stops the load before any table is written.
  auto good = [](double v) { return std::isfinite(v) && v > 0.0; };
  for (std::size_t k = 1; k <= static_cast<std::size_t>(sp.N); ++k) {
    if (!good(sp.E[k]) || !good(sp.ECOL[k]) || !good(sp.ERAD[k]) || !good(sp.PCOL[k]) ||
        !good(sp.PRAD[k])) {
      io.write_record(platform::kMessageLog, " MRMATR. Non-positive energy or stopping power.");
      platform::stop("MRMATR. Non-positive energy or stopping power.");
    }
  }
}

// The tables of one charged kind (KPAR 1 electrons, 3 positrons).
void kind_tables(platform::Io& io, CrossSectionTables& xs, InelasticTables& inel,
                 ElasticKindInput& in, const BremsTables& brems, const MaterialComposition& comp,
                 const EnergyGrid& grid, const MaterialParams& mp, int M,
                 const StoppingPowerData& sp, int KPAR) {
  const auto m = static_cast<std::size_t>(M);
  const bool positron = KPAR == 3;
  const double vmol = comp.VMOL[m];
  const double wcc = mp.WCC[m];
  const double wcr = mp.WCR[m];
  const int nosc = comp.NOSC[m];
  EnergyGrid g = grid;  // the bremsstrahlung integrals move its current-energy state
  auto inelastic = positron ? PINXS : EINXS;

  // The raw integrals at the grid energies; the oscillator-selection rows
  // need no correction (a common factor cancels in them).
  std::vector<InelasticXS> col(NEGP + 1);
  std::vector<RadiativeXS> rad(NEGP + 1);
  // scol and srad are the uncorrected model stopping powers at the grid energies, the divisors of
  // the spline in stopping_correction.
  std::array<double, NEGP + 1> scol{}, srad{};
  {
    InelasticScratch scr;
    for (int i = 1; i <= NEGP; ++i) {
      const double E = grid.EGE[static_cast<std::size_t>(i)];
      inelastic(io, comp, E, wcc, M, col[i], scr);
      // Follows the inelastic call of the same energy, since scr holds what that call left for row
      // i.
      store_oscillator_selection(inel, KPAR, M, i, nosc, scr);
      rad[i] = radiative_xs(g, brems, positron, E, wcr, M);
      scol[i] = vmol * (col[i].XH1 + col[i].XS1);
      srad[i] = vmol * (rad[i].XH1 + rad[i].XS1);
    }
  }

  std::array<double, NEGP + 1> ccol{}, crad{};
  // The model lambda recomputes the integrals at the file's own energies, which generally lie off
  // the grid; collision data count up to EGHI inclusive, radiative data only below it.
  stopping_correction(
      io, sp, positron ? sp.PCOL : sp.ECOL, comp.RHO[m], grid, true,
      [&](double E) {
        InelasticXS x;
        InelasticScratch s;
        inelastic(io, comp, E, wcc, M, x, s);
        return vmol * (x.XH1 + x.XS1);
      },
      scol, ccol);
  stopping_correction(
      io, sp, positron ? sp.PRAD : sp.ERAD, comp.RHO[m], grid, false,
      [&](double E) {
        const RadiativeXS r = radiative_xs(g, brems, positron, E, wcr, M);
        return vmol * (r.XH1 + r.XS1);
      },
      srad, crad);

  ChargedTables& T = xs.kind(KPAR);
  for (std::size_t i = 1; i <= NEGP; ++i) {
    // Collision quantities.
    const double fc = vmol * ccol[i];
    // With fc = vmol c(E_i), CSTP equals c(E_i) scol(i), which by the definition of c is the
    // spline of the file's collision stopping power at E_i; every other collision quantity gets
    // the same factor.
    T.CSTP[M][i] = fc * (col[i].XH1 + col[i].XS1);
    T.SEHIN[M][i] = std::log(std::max(fc * col[i].XH0, kTiny));
    T.W1[M][i] = fc * col[i].XS1;
    T.W2[M][i] = fc * col[i].XS2;
    in.T1[i] = fc * col[i].XT1;
    in.T2[i] = fc * col[i].XT2;
    // DEL is one table shared by both kinds and is written only in the electron pass.
    if (!positron) inel.DEL[m][i] = col[i].DELTA;
    // Radiative quantities.
    const double fr = vmol * crad[i];
    T.RSTP[M][i] = fr * (rad[i].XH1 + rad[i].XS1);
    T.SEHBR[M][i] = std::log(std::max(fr * rad[i].XH0, kTiny));
    // With soft radiative losses off, W1 and W2 keep only the collision part, while RSTP still
    // counts in STP.
    if (comp.SOFTRAD[m] == 1) {
      T.W1[M][i] += fr * rad[i].XS1;
      T.W2[M][i] += fr * rad[i].XS2;
    }
    in.STP[i] = T.CSTP[M][i] + T.RSTP[M][i];
  }

  // Annihilation (positrons only; the electrons' table stays empty).
  for (std::size_t i = 1; i <= NEGP; ++i) {
    // annihilation_xs is per electron; scaling by comp.ZT and VMOL gives the inverse mean free
    // path that hard_tables later adds into SETOT.
    T.SEHAP[M][i] =
        positron ? std::log(annihilation_xs(grid.EGE[i]) * comp.ZT[m] * vmol) : kLnEmpty;
  }

  // Soft tables: logarithms, or absent where the soft stopping power is a
  // negligible part of the total.
  for (std::size_t i = 1; i <= NEGP; ++i) {
    // Example: CSTP + RSTP = 2e8 eV/cm gives a threshold of 2000 eV/cm; a W1 at or below it marks
    // both W1 and W2 absent.
    if (T.W1[M][i] > 1.0e-5 * (T.CSTP[M][i] + T.RSTP[M][i])) {
      T.W1[M][i] = std::log(std::max(T.W1[M][i], kTiny));
      T.W2[M][i] = std::log(std::max(T.W2[M][i], kTiny));
    } else {
      T.W1[M][i] = kSoftAbsent;
      T.W2[M][i] = kSoftAbsent;
    }
  }
}

}  // namespace

void stopping_correction(platform::Io& io, const StoppingPowerData& sp,
                         const std::array<double, NSPD + 1>& tab, double RHO,
                         const EnergyGrid& grid, bool upper_closed,
                         const std::function<double(double)>& model,
                         const std::array<double, NEGP + 1>& smod_grid,
                         std::array<double, NEGP + 1>& c) {
  const int N = sp.N;
  // Largest deviation (percent) of the model from the file inside the
  // grid; written so that a model value that is not a number counts as a
  // deviation.
  double dev = 0.0;
  // Only data points inside the grid are compared; when none is inside, dev stays 0 and every
  // factor is 1.
  for (std::size_t k = 1; k <= static_cast<std::size_t>(N); ++k) {
    const double E = sp.E[k];
    const bool inside = E >= grid.EGLO && (upper_closed ? E <= grid.EGHI : E < grid.EGHI);
    if (!inside) continue;
    const double stab = tab[k] * RHO * 1.0e6;
    const double d = 100.0 * std::fabs(model(E) - stab) / stab;
    if (!(d <= dev)) dev = d;
  }
  if (dev <= 0.001) {
    c.fill(1.0);
    return;
  }

  std::vector<double> X(NSPD + 2), Y(NSPD + 2), A(NSPD + 2), B(NSPD + 2), C(NSPD + 2), D(NSPD + 2);
  // The spline runs through every data point, inside the grid or not, so points just outside still
  // shape the curve near EGLO and EGHI.
  for (std::size_t k = 1; k <= static_cast<std::size_t>(N); ++k) {
    X[k] = std::log(sp.E[k]);
    Y[k] = std::log(tab[k] * RHO * 1.0e6);
  }
  SPLINE(X, Y, A, B, C, D, N, io);
  c[0] = 1.0;
  for (std::size_t i = 1; i <= NEGP; ++i) {
    const double x = grid.EGLN[i];
    // At or above the last energy: the straight continuation N.
    const auto j = static_cast<std::size_t>(continued_lower_interval(X, N, x));
    // SPLINE stores each interval as a cubic directly in x, so no shift by X[j] is needed; for j =
    // N the coefficients are the tangent line, giving linear log-log extrapolation above the last
    // data energy.
    const double S = A[j] + x * (B[j] + x * (C[j] + x * D[j]));
    // Where the model vanishes there is nothing to scale.
    c[i] = smod_grid[i] > 0.0 ? std::exp(S) / smod_grid[i] : 1.0;
  }
}

double annihilation_xs(double E) {
  // The 1 eV floor keeps gam above 1, so s and gam2 - 1 stay nonzero; e.g. E = kMec2 gives gam = 2
  // and s = sqrt 3.
  const double gam = std::max(E, 1.0) / kMec2 + 1.0;
  const double gam2 = gam * gam;
  const double s = std::sqrt(gam2 - 1.0);
  return kPiRe2 *
         ((gam2 + 4.0 * gam + 1.0) * std::log(gam + s) / (gam2 - 1.0) - (gam + 3.0) / s) /
         (gam + 1.0);
}

void stopping_tables(platform::Io& io, CrossSectionTables& xs, InelasticTables& inel,
                     ElasticInputs& ein, const BremsTables& brems,
                     const MaterialComposition& comp, const EnergyGrid& grid,
                     const MaterialParams& mp, int M, const StoppingPowerData& sp) {
  // Validation comes first, so bad data stop the load before either kind's tables are partly
  // written.
  check_stopping_data(io, sp);
  kind_tables(io, xs, inel, ein.electron, brems, comp, grid, mp, M, sp, 1);
  kind_tables(io, xs, inel, ein.positron, brems, comp, grid, mp, M, sp, 3);
}

void hard_tables(platform::Io& io, CrossSectionTables& xs, const ElasticTables& el,
                 const InnerShellTables& ion, const RelaxationTables& rt,
                 const MaterialComposition& comp, const EnergyGrid& grid,
                 const MaterialParams& mp, int M, int IWR) {
  const auto m = static_cast<std::size_t>(M);
  for (int KPAR : {1, 3}) {
    const bool positron = KPAR == 3;
    ChargedTables& T = xs.kind(KPAR);
    inner_shell_imfp(positron ? ion.positron : ion.electron, rt, comp, grid, M,
                     std::span<double>(T.SEISI[M]));
    const auto& hel = elastic_kind(el, KPAR).hard_imfp_ln[m];
    for (std::size_t i = 1; i <= NEGP; ++i) {
      // The logarithmic tables are exponentiated, summed and logged again; only positrons add
      // annihilation, since the electrons' SEHAP is empty.
      double sum = std::exp(hel[i]) + std::exp(T.SEHIN[M][i]) + std::exp(T.SEHBR[M][i]) +
                   std::exp(T.SEISI[M][i]);
      if (positron) sum += std::exp(T.SEHAP[M][i]);
      T.SETOT[M][i] = std::log(sum);
      T.SEAUX[M][i] = kLnEmpty;
    }
  }

  // A maximum of the total hard inverse mean free path inside the
  // simulated range (a local peak the free-flight bound would miss).
  for (int KPAR : {1, 3}) {
    const ChargedTables& T = xs.kind(KPAR);
    const char* fmt = KPAR == 1
                          ? "(/,1X,'WARNING: The electron hard IMFP has a maximum at E =',1P,E13.6,' eV')"
                          : "(/,1X,'WARNING: The positron hard IMFP has a maximum at E =',1P,E13.6,' eV')";
    // The end points lack a neighbour on one side and are never reported; a peak must exceed both
    // neighbours by more than 0.5 %.
    for (std::size_t i = 2; i <= NEGP - 1; ++i) {
      const double t0 = std::exp(T.SETOT[M][i - 1]);
      const double t1 = std::exp(T.SETOT[M][i]);
      const double t2 = std::exp(T.SETOT[M][i + 1]);
      const double E = grid.EGE[i];
      if (t1 > 1.005 * t0 && t1 > 1.005 * t2 && E > mp.EABS[static_cast<std::size_t>(KPAR)][m] &&
          E < 1.0e6) {
        io.write(IWR, fmt, {E});
        io.write(platform::kMessageLog, fmt, {E});
      }
    }
  }

  // Soft-loss corrections from the slopes of the logarithmic soft tables.
  for (int KPAR : {1, 3}) {
    ChargedTables& T = xs.kind(KPAR);
    // The slopes are forward differences in E of the logarithmic W1 and W2; e.g. logs 10 and 10.1
    // over h = 100 eV give s1 = 1e-3 and DW1 = 5e-4.
    for (std::size_t i = 1; i <= NEGP - 1; ++i) {
      const double h = grid.EGE[i + 1] - grid.EGE[i];
      const double s1 = (T.W1[M][i + 1] - T.W1[M][i]) / h;
      const double s2 = (T.W2[M][i + 1] - T.W2[M][i]) / h;
      T.DW1[M][i] = 0.5 * s1;
      T.DW2[M][i] = s1 + 0.5 * s2;
    }
    T.DW1[M][NEGP] = 0.0;
    T.DW2[M][NEGP] = 0.0;
  }
}

void bind_physics(MaterialReaders& r, PhysicsTables& t, const MaterialComposition& comp,
                  const EnergyGrid& grid, const MaterialParams& mp) {
  // prev is copied into the new closure, so whatever preset was installed before still runs first.
  auto prev = r.preset_element_tables;
  r.preset_element_tables = [prev, &t] {
    prev();
    preset_relaxation(t.relax);
    preset_ionisation(t.ion);
  };
  bind_relax(r, t.relax, comp);
  bind_brems(r, t.brems, grid, mp);
  bind_elastic(r, t.elastic, t.elastic_in, comp, grid, mp);
  bind_ionise(r, t.ion, t.relax, comp, grid);
  // Chains the photoabsorption preset after the two above.
  bind_photon(r, t.photon, comp, grid, [&rt = t.relax](int Z, int s) {
    if (Z < 1 || Z > NZREL || s < 0 || s > NSHREL) return 0.0;
    return rt.EB[static_cast<std::size_t>(Z)][static_cast<std::size_t>(s)];
  });
  // The unnamed int argument is ignored; all four data areas are captured by reference, hence the
  // lifetime rule on bind_physics.
  r.stopping_tables = [&t, &comp, &grid, &mp](platform::Io& io, int M, int,
                                              const StoppingPowerData& sp) {
    stopping_tables(io, t.xs, t.inel, t.elastic_in, t.brems, comp, grid, mp, M, sp);
  };
  r.hard_tables = [&t, &comp, &grid, &mp](platform::Io& io, int M, int IWR) {
    hard_tables(io, t.xs, t.elastic, t.ion, t.relax, comp, grid, mp, M, IWR);
  };
}

}  // namespace engine
