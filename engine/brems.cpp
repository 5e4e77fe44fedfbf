/*
 * Builds and samples one material's bremsstrahlung tables. EBRR reads the scaled cross sections
 * chi(E, kappa) and splines them onto the engine's log-energy grid. It stores their slopes,
 * cumulative integrals and cut-off per grid energy. BRAR reads the angular parameters Q1 and Q2
 * and turns them into cubic coefficients in beta per expanded kappa. EBRXS and PBRXS integrate two
 * neighbouring grid rows into hard and soft cross sections; EBR draws the photon energy and EBRANG
 * its direction cosine. bind_brems hooks both readers into the material readers, and EBR needs
 * ECBIN and ECFRAC already set for E by the grid.
 */
#include "engine/brems.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/mrinit.h"
#include "engine/numerics.h"
#include "engine/search.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace engine {

namespace {

constexpr double kRev = 510998.918;    // electron rest energy, eV
constexpr double kTrev = 1021997.836;  // twice it

// Writes `text` on the message log, then stops with it (the stop prints it
// on the console).
[[noreturn]] void log_and_stop(platform::Io& io, const char* text) {
  io.write_record(platform::kMessageLog, text);
  platform::stop(text);
}

// Horner form of the spline cubic a + b x + c x^2 + d x^3.
double cubic(double a, double b, double c, double d, double x) { return a + x * (b + x * (c + x * d)); }

// Speed over c of a particle of kinetic energy E (eV).
double beta_of(double E) { return std::sqrt((E + kTrev) * E) / (E + kRev); }

// NaN fails v > 0 and infinity fails isfinite, so both are rejected.
bool positive_finite(double v) { return v > 0.0 && std::isfinite(v); }

// The five integrals of one grid row with cut-off kappa_c, as EBRXS
// combines them.
struct RowIntegrals {
  double h0, h1, h2, s1, s2;
};

// Each s term is RLMOM up to kc, and each h term is RLMOM up to the last kappa node minus that.
// The last argument is -1, 0 and 1 in turn.
RowIntegrals row_integrals(const BremsTables& t, int M, int i, double kc) {
  const std::span<const double> X(kBremsKappa.data(), kBremsKappa.size());
  const std::span<const double> F = t.chi_row(M, i);
  const double top = kBremsKappa[NBW];
  RowIntegrals r{};
  // The integral below kc with -1 is needed only to form h0.
  const double s0 = RLMOM(X, F, kc, NBW, -1);
  r.h0 = RLMOM(X, F, top, NBW, -1) - s0;
  r.s1 = RLMOM(X, F, kc, NBW, 0);
  r.h1 = RLMOM(X, F, top, NBW, 0) - r.s1;
  r.s2 = RLMOM(X, F, kc, NBW, 1);
  r.h2 = RLMOM(X, F, top, NBW, 1) - r.s2;
  return r;
}

void brems_xs(EnergyGrid& grid, const BremsTables& t, double E, double WCR, int M, double factor,
              double& XH0, double& XH1, double& XH2, double& XS1, double& XS2) {
  set_current_energy(grid, E);
  // An energy below the grid's lower end gets its log-energy raised to that end, and ECPOS set to
  // 1, before the bin and fraction are used.
  if (grid.ECLN < grid.EGLNLO) {
    grid.ECLN = grid.EGLNLO;
    grid.ECPOS = 1.0;
  }
  const int i = grid.ECBIN;
  // In the top bin both rows are row NEGP, so the interpolation never reads past the table.
  const int i1 = std::min(i + 1, NEGP);
  const double f = grid.ECFRAC;
  const double kc = WCR / E;
  const RowIntegrals a = row_integrals(t, M, i, kc);
  const RowIntegrals b = row_integrals(t, M, i1, kc);
  // Linear interpolation between rows i and i1 with weight f = ECFRAC. For example, f = 0.25 takes
  // 0.75 of row i.
  const double g = 1.0 - f;
  // (E+mc^2)^2/((E+2mc^2)E) equals 1/beta^2. It is multiplied by ZEQ^2, 1e-27 and the given
  // factor, which is 1 for electrons.
  const double u = ((E + kRev) * (E + kRev) / ((E + kTrev) * E)) * t.zeq2[M] * 1.0e-27 * factor;
  XH0 = (g * a.h0 + f * b.h0) * u;
  // Since W = kappa E, the kappa moments of orders 0, 1 and 2 become energy moments through the
  // factors 1, E and E^2.
  XH1 = (g * a.h1 + f * b.h1) * u * E;
  XH2 = (g * a.h2 + f * b.h2) * u * E * E;
  XS1 = (g * a.s1 + f * b.s1) * u * E;
  XS2 = (g * a.s2 + f * b.s2) * u * E * E;
}

}  // namespace

// ---------------------------------------------------------------------------
void EBRR(platform::Io& io, BremsTables& t, const EnergyGrid& grid, const MaterialParams& mp, int M,
          int IRD, int IWR, int INFO) {
  double zeq = 0.0;
  int n = 0;
  // The header gives ZEQ and the number of energies, which must equal NBE or the run stops.
  io.read(IRD, "(45X,E12.5,10X,I4)", {zeq, n});
  if (INFO >= 2) {
    io.write(IWR, "('*** Electron scaled bremss x-section,  ZEQ =',1P,E12.5,',  NDATA =',I4)", {zeq, n});
  }
  if (n != NBE) log_and_stop(io, "EBRR. Inconsistent format.");
  // Only ZEQ squared is kept. It scales the cross sections and the positron factor.
  t.zeq2[M] = zeq * zeq;

  // The block as read: energies, chi(E_n, kappa_k), the unused 33rd value.
  std::array<double, NBE + 1> E{}, X{}, rloss{};
  std::array<std::array<double, NBW + 1>, NBE + 1> xs{};
  for (int ie = 1; ie <= NBE; ++ie) {
    // v covers slots 1..NBW of the row, so the values read fill the 1-based kappa indices and slot
    // 0 stays unused.
    std::span<double> v(xs[ie].data() + 1, NBW);
    io.read(IRD, "(E9.2,5E12.5)", {E[ie], v.subspan(0, 5)});
    for (int r = 0; r < 5; ++r) io.read(IRD, "(9X,5E12.5)", {v.subspan(5 + 5 * r, 5)});
    // rloss is read and echoed but never enters the tables.
    io.read(IRD, "(9X,2E12.5,36X,E10.3)", {v.subspan(30, 2), rloss[ie]});
    if (INFO >= 2) {
      io.write(IWR,
               "(1P,E9.2,5E12.5,/9X,5E12.5,/9X,5E12.5,/9X,5E12.5,/9X,5E12.5,/9X,5E12.5,"
               "/9X,2E12.5,36X,E10.3)",
               {E[ie], std::span<const double>(v), rloss[ie]});
    }
    // ln E and ln chi are splined: anything not positive would put NaNs or
    // infinities into the tables (and hang the rejection sampling).
    bool ok = positive_finite(E[ie]);
    for (int k = 1; k <= NBW; ++k) ok = ok && positive_finite(xs[ie][k]);
    if (!ok) log_and_stop(io, "EBRR. Non-positive energy or cross section.");
    X[ie] = std::log(E[ie]);
  }

  // chi at the grid energies: per kappa, a natural spline in ln E.
  std::array<double, NBE + 1> Y{}, A{}, B{}, C{}, D{};
  for (int k = 1; k <= NBW; ++k) {
    for (int ie = 1; ie <= NBE; ++ie) Y[ie] = std::log(xs[ie][k]);
    // SPLINE returns per-interval cubic coefficients A..D of ln chi in ln E at this kappa.
    SPLINE(X, Y, A, B, C, D, NBE, io);
    const double f1 = cubic(A[1], B[1], C[1], D[1], X[1]);
    const double fp1 = B[1] + X[1] * (2.0 * C[1] + X[1] * 3.0 * D[1]);
    for (int i = 1; i <= NEGP; ++i) {
      const double x = grid.EGLN[i];
      double y;
      // Below the first tabulated energy, the spline is continued as a straight line from its
      // value and slope at X[1].
      if (x < X[1]) {
        y = f1 + fp1 * (x - X[1]);
      } else {
        // Beyond the last energy: the straight continuation NBE.
        const int j = continued_upper_interval(X, NBE, x);
        y = cubic(A[j], B[j], C[j], D[j], x);
      }
      // chi itself is stored, as exp of the interpolated logarithm.
      t.chi(M, i, k) = std::exp(y);
    }
  }

  // Slopes, cumulative integrals and the cut-off at each grid energy.
  const std::span<const double> K(kBremsKappa.data(), kBremsKappa.size());
  for (int i = 1; i <= NEGP; ++i) {
    // dchi is the step to the next kappa node. The last node has no next one, so its step is 0.
    for (int k = 1; k < NBW; ++k) t.dchi(M, i, k) = t.chi(M, i, k + 1) - t.chi(M, i, k);
    t.dchi(M, i, NBW) = 0.0;
    const std::span<const double> F = t.chi_row(M, i);
    t.cum(M, i, 1) = 0.0;
    // cum starts at 0 on the first node and holds RLMOM up to each later node with exponent -1.
    // This is the table that EBR searches.
    for (int k = 2; k <= NBW; ++k) t.cum(M, i, k) = RLMOM(K, F, kBremsKappa[k], NBW, -1);
    const double kc = mp.WCR[M] / grid.EGE[i];
    // The cut is WCR/E, capped at 1. For WCR = 1000 eV, E = 10000 eV gives 0.1, and E = 500 eV
    // gives 1.
    t.kappa_cut[M][i] = kc < 1.0 ? kc : 1.0;
    t.cum_cut[M][i] = RLMOM(K, F, t.kappa_cut[M][i], NBW, -1);
  }
}

// ---------------------------------------------------------------------------
void BRAR(platform::Io& io, BremsTables& t, int M, int IRD, int IWR, int INFO) {
  // The speeds of the built-in energies are the abscissas of the beta splines built below.
  for (int ie = 1; ie <= NBAE; ++ie) t.ang_beta[ie] = beta_of(kBremsAngE[ie]);
  // Expanded kappa points spaced 0.05 apart, starting at 0.
  for (int n = 1; n <= NBAX; ++n) t.ang_kappa[n] = (n - 1) * 0.05;

  double zeq = 0.0;
  int ndata = 0;
  io.read(IRD, "(40X,E12.5,10X,I4)", {zeq, ndata});
  if (INFO >= 2) {
    io.write(IWR, "('*** Bremss angular distribution,  ZEQ =',1P,E12.5,',  NDATA =',I4)", {zeq, ndata});
  }
  // The data must hold one record per (energy, kappa) node of the built-in tables.
  if (ndata != NBAE * NBAK) log_and_stop(io, "BRAR. Inconsistent data.");

  std::array<std::array<double, NBAK + 1>, NBAE + 1> q1r{}, q2r{}, q1read{};
  std::array<std::array<bool, NBAK + 1>, NBAE + 1> seen{};
  auto corrupt = [&io]() {
    io.write_record(platform::kMessageLog, "Corrupt data file (mdbrang.m08).");
    log_and_stop(io, "BRAR. Corrupt data file (mdbrang.m08).");
  };
  bool values_ok = positive_finite(zeq);
  for (int r = 1; r <= ndata; ++r) {
    int ie = 0, ik = 0;
    double er = 0.0, rk = 0.0, q1 = 0.0, q2 = 0.0;
    io.read_list(IRD, {ie, ik, er, rk, q1, q2});
    // An index outside the built-in tables has no built-in value to match.
    if (ie < 1 || ie > NBAE || ik < 1 || ik > NBAK) corrupt();
    // Each record's energy and kappa must match the built-in node within 1e-6, or the file is
    // treated as corrupt.
    if (!(std::fabs(er - kBremsAngE[ie]) < 1e-6 && std::fabs(rk - kBremsAngK[ik]) < 1e-6)) corrupt();
    seen[ie][ik] = true;
    q1read[ie][ik] = q1;
    // Q1 is kept divided by ZEQ, and Q2 is kept as read.
    q1r[ie][ik] = q1 / zeq;
    q2r[ie][ik] = q2;
    values_ok = values_ok && positive_finite(q1) && std::isfinite(q2);
  }
  // Every node of the table must have been given (a repeated pair leaves a
  // hole that the splines would read as zero).
  for (int ie = 1; ie <= NBAE; ++ie)
    for (int ik = 1; ik <= NBAK; ++ik)
      if (!seen[ie][ik]) corrupt();
  // ln(Q1/ZEQ) is splined.
  if (!values_ok) log_and_stop(io, "BRAR. Non-positive ZEQ or Q1.");

  if (INFO >= 2) {
    for (int ie = 1; ie <= NBAE; ++ie)
      for (int ik = 1; ik <= NBAK; ++ik)
        io.write(IWR, "(1P,E10.3,E11.3,2E15.7)",
                 {kBremsAngE[ie], kBremsAngK[ik], q1read[ie][ik], q2r[ie][ik]});
  }

  // Expanded kappa mesh: per built-in energy, splines in kappa through the
  // four nodes (beyond 0.95 the straight-line continuation).
  std::array<std::array<double, NBAX + 1>, NBAE + 1> q1e{}, q2e{};
  {
    const std::span<const double> X(kBremsAngK.data(), kBremsAngK.size());
    std::array<double, NBAK + 1> Y{}, A{}, B{}, C{}, D{};
    for (int ie = 1; ie <= NBAE; ++ie) {
      for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 splines ln(Q1/ZEQ) and pass 1 splines Q2.
        for (int ik = 1; ik <= NBAK; ++ik) Y[ik] = pass == 0 ? std::log(q1r[ie][ik]) : q2r[ie][ik];
        SPLINE(X, Y, A, B, C, D, NBAK, io);
        for (int n = 1; n <= NBAX; ++n) {
          const double x = t.ang_kappa[n];
          // Beyond the last node: the straight continuation NBAK.
          const int j = continued_upper_interval(X, NBAK, x);
          (pass == 0 ? q1e : q2e)[ie][n] = cubic(A[j], B[j], C[j], D[j], x);
        }
      }
    }
  }
  // Expanded energy mesh: per expanded kappa, splines in beta through the
  // six built-in speeds; their coefficients are the tables.
  {
    std::array<double, NBAE + 1> Y{}, A{}, B{}, C{}, D{};
    for (int n = 1; n <= NBAX; ++n) {
      for (int pass = 0; pass < 2; ++pass) {
        for (int ie = 1; ie <= NBAE; ++ie) Y[ie] = (pass == 0 ? q1e : q2e)[ie][n];
        // The spline in beta runs through the NBAE speeds. Each interval's coefficients are
        // stored, so brems_angular_parameters evaluates the cubic at beta directly.
        SPLINE(t.ang_beta, Y, A, B, C, D, NBAE, io);
        for (int ie = 1; ie <= NBAE; ++ie) {
          // c points at the four coefficient slots of (M, ie, n) in the Q1 or the Q2 table.
          double* c = pass == 0 ? &t.q1(M, ie, n, 0) : &t.q2(M, ie, n, 0);
          c[0] = A[ie];
          c[1] = B[ie];
          c[2] = C[ie];
          c[3] = D[ie];
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
void EBRXS(EnergyGrid& grid, const BremsTables& t, double E, double WCR, int M, double& XH0,
           double& XH1, double& XH2, double& XS1, double& XS2) {
  brems_xs(grid, t, E, WCR, M, 1.0, XH0, XH1, XH2, XS1, XS2);
}

// The factor is 1 - exp of a polynomial in t = ln(1 + 1e6 E/(ZEQ^2 mc^2)), evaluated in Horner
// form.
double positron_brems_factor(double E, double zeq2) {
  const double tt = std::log(1.0 + 1.0e6 * E / (zeq2 * kRev));
  return 1.0 - std::exp(-tt * (0.12359 -
                               tt * (0.061274 -
                                     tt * (0.031516 -
                                           tt * (0.0077446 - tt * (0.0010595 - tt * (7.0568e-5 - 1.808e-6 * tt)))))));
}

void PBRXS(EnergyGrid& grid, const BremsTables& t, double E, double WCR, int M, double& XH0,
           double& XH1, double& XH2, double& XS1, double& XS2) {
  // The same integrals as for electrons, scaled by the positron factor of E and ZEQ^2.
  brems_xs(grid, t, E, WCR, M, positron_brems_factor(E, t.zeq2[M]), XH0, XH1, XH2, XS1, XS2);
}

// ---------------------------------------------------------------------------
double EBR(RngSeeds& rng, const BremsTables& t, const EnergyGrid& grid, const MaterialParams& mp,
           platform::Io& io, double E, int M) {
  const double wcr = mp.WCR[M];
  // At E = WCR no photon of at least WCR can be drawn from a row whose cut
  // lies below E: nothing is emitted.
  if (wcr >= E) return 0.0;
  // Row ECBIN+1 is taken with probability ECFRAC and ECBIN otherwise. This is a random choice
  // between the two bracketing rows, not an interpolation of them.
  const int j = UNIRAND(rng) < grid.ECFRAC ? grid.ECBIN + 1 : grid.ECBIN;
  const double pc = t.cum_cut[M][j];
  const double ptop = t.cum(M, j, NBW);
  const double kcut = t.kappa_cut[M][j];
  for (;;) {
    // p is uniform between the cumulative values at the cut and at the top node, so the interval
    // found lies at or above kappa_cut.
    const double p = pc + UNIRAND(rng) * (ptop - pc);
    const int k = upper_closed_interval([&](int n) { return t.cum(M, j, n); }, 1, NBW, p);
    const double k1 = kBremsKappa[k];
    const double k2 = kBremsKappa[k + 1];
    // chi is linear in kappa over [k1, k2], as a + b kappa.
    const double b = t.dchi(M, j, k) / (k2 - k1);
    const double a = t.chi(M, j, k) - k1 * b;
    const double klo = std::max(k1, kcut);
    // When klo exceeds k2, the chosen interval lies wholly below the cut. The warning is logged
    // and klo E is returned.
    if (klo > k2) {
      io.write_record(platform::kMessageLog, " **** WARNING: EBR. Conflicting end-point values.");
      return klo * E;
    }
    const double pmax = std::max(a + b * klo, a + b * k2);
    double kappa;
    do {
      // kappa is proposed with density 1/kappa on [klo, k2] and accepted with probability (a + b
      // kappa)/pmax. pmax is the larger end value of the line, so the ratio never exceeds 1.
      kappa = klo * std::pow(k2 / klo, UNIRAND(rng));
    } while (UNIRAND(rng) * pmax > a + b * kappa);
    const double W = kappa * E;
    // The cut belongs to the row's grid energy, not to E, so W can still fall below WCR; then the
    // whole draw starts over.
    if (W >= wcr) return W;
  }
}

// ---------------------------------------------------------------------------
void brems_angular_parameters(const BremsTables& t, double E, double W, int M, double& A,
                              double& betap) {
  const double beta = beta_of(E);
  // Beyond the last speed: the straight continuation NBAE.
  const int ie = continued_upper_interval(t.ang_beta, NBAE, beta);
  // r maps W/E in [0, 1] onto 1..21. For example, W/E = 0.33 gives r = 7.6, n = 7 and w = 0.6.
  const double r = 20.0 * W / E + 1.0;
  // Range-checked before the conversion: W/E is in [0, 1] for a real
  // emission, which gives n = 1..20.
  int n = 1;
  // r = 21 (W = E) uses n = 20 with w = 1, i.e. exactly the last point.
  if (r >= 21.0) n = 20;
  else if (r >= 1.0) n = static_cast<int>(r);
  const double w = r - n;
  auto at = [&](bool first, int nn) {
    // The four coefficients of the beta cubic for (M, ie, nn), taken from the flat tables.
    const double* c = (first ? t.ang_q1_v : t.ang_q2_v).data() + BremsTables::ang(M, ie, nn);
    return cubic(c[0], c[1], c[2], c[3], beta);
  };
  const double p10 = at(true, n), p11 = at(true, n + 1);
  const double p20 = at(false, n), p21 = at(false, n + 1);
  // A is exp of the interpolated ln(Q1/ZEQ). betap is beta plus the interpolated Q2, clamped to
  // [0, 0.999999999].
  A = std::exp(p10 + w * (p11 - p10));
  const double q2 = p20 + w * (p21 - p20);
  betap = std::min(std::max(beta + q2, 0.0), 0.999999999);
}

double EBRANG(RngSeeds& rng, const BremsTables& t, double E, double W, int M) {
  // Above 500000 eV the tables are not used: v is drawn from a fixed distribution and then
  // transformed with beta.
  if (E > 500000.0) {
    const double beta = beta_of(E);
    double v = 2.0 * UNIRAND(rng) - 1.0;
    // With probability 0.25, v is replaced by its signed cube root, which moves it towards -1 or
    // 1.
    if (UNIRAND(rng) > 0.75) {
      v = v < 0.0 ? -std::pow(-v, 0.333333333333333) : std::pow(v, 0.333333333333333);
    }
    return (beta + v) / (v * beta + 1.0);
  }
  const double beta = beta_of(E);
  double A = 0.0, betap = 0.0;
  brems_angular_parameters(t, E, W, M, A, betap);
  double O;
  // With probability min(A/beta, 1), O is drawn with density proportional to 1 + O^2, and
  // otherwise to 1 - O^2, both by rejection. Either draw is then transformed with betap.
  if (std::min(A / beta, 1.0) > UNIRAND(rng)) {
    do {
      O = 2.0 * UNIRAND(rng) - 1.0;
    } while (2.0 * UNIRAND(rng) > 1.0 + O * O);
  } else {
    do {
      O = 2.0 * UNIRAND(rng) - 1.0;
    } while (UNIRAND(rng) > 1.0 - O * O);
  }
  return (betap + O) / (betap * O + 1.0);
}

// ---------------------------------------------------------------------------
void bind_brems(MaterialReaders& readers, BremsTables& t, const EnergyGrid& grid,
                const MaterialParams& mp) {
  // The stored lambdas hold references to t, grid and mp, which must outlive every call through
  // readers.
  readers.EBRR = [&t, &grid, &mp](platform::Io& io, int M, int IRD, int IWR, int INFO) {
    EBRR(io, t, grid, mp, M, IRD, IWR, INFO);
  };
  readers.BRAR = [&t](platform::Io& io, int M, int IRD, int IWR, int INFO) {
    BRAR(io, t, M, IRD, IWR, INFO);
  };
}

}  // namespace engine
