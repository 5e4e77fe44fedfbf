// Photon tables: the Rayleigh and photoabsorption readers, the merge of
// the element photoabsorption tables, the Compton/pair/triplet tables and
// the pair-production parameters. Start-up only.
#include "engine/photon.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "engine/mrmatr.h"
#include "engine/numerics.h"
#include "engine/search.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace engine {

namespace {

constexpr double kLnTiny = -80.5904782547916;  // ln 1e-35
constexpr double kEmpty = -80.6;               // an empty pair/triplet entry
constexpr double kSlight = 137.03599911;

// Message log and standard output, then a silent stop.
[[noreturn]] void stop_log_stdout(platform::Io& io, const char* text) {
  io.write_list(platform::kMessageLog, {text});
  io.write_list(platform::kStdout, {text});
  platform::stop_silent();
}

// Natural cubic spline value (SPLINE's power form) in interval i.
inline double spline_at(const double* A, const double* B, const double* C, const double* D, int i,
                        double x) {
  return A[i] + x * (B[i] + x * (C[i] + x * D[i]));
}


// The density of a RITA table within its interval i at x (the table's own
// form: the fraction nu solves B tau nu^2 + (A tau - C) nu + tau = 0).
double rita_interval_density(const RitaTable& T, int i, double x) {
  const double L = T.X[i + 1] - T.X[i];
  const double tau = (x - T.X[i]) / L;
  const double a = T.A[i], b = T.B[i], c = T.C[i];
  const double u = c - a * tau;
  double nu;
  if (std::fabs(2.0 * b * tau) > 1e-10 * std::fabs(u)) {
    const double disc = std::max(1.0 - 4.0 * b * tau * tau / (u * u), 0.0);
    nu = 2.0 * tau / (u * (1.0 + std::sqrt(disc)));
  } else {
    nu = tau / u;
  }
  const double g = 1.0 + a * nu + b * nu * nu;
  return T.F[i] * g * g / ((1.0 - b * nu * nu) * c * L);
}

// Cumulative probability of a RITA table up to x: PAC of the interval
// holding x plus Simpson's rule (50 steps) over the partial interval.
double rita_cumulative(const RitaTable& T, double x) {
  if (x <= T.X[1]) return 0.0;
  if (x >= T.X[T.NP]) return 1.0;
  const int lo = lower_closed_interval(T.X, 1, T.NP, x);
  constexpr int kSteps = 50;
  const double a = T.X[lo];
  const double h = (x - a) / kSteps;
  double s = 0.0;
  for (int j = 0; j <= kSteps; ++j) {
    const double w = (j == 0 || j == kSteps) ? 1.0 : ((j % 2 == 1) ? 4.0 : 2.0);
    s += w * rita_interval_density(T, lo, j == kSteps ? x : a + j * h);
  }
  return std::min(T.PAC[lo] + s * h / 3.0, 1.0);
}

}  // namespace

// ===========================================================================
// Rayleigh block.

void GRAaR(platform::Io& io, RayleighTables& t, const MaterialComposition& comp,
           const EnergyGrid& grid, int M, int IRD, int /*IWR*/, int /*INFO*/) {
  const std::size_t m = static_cast<std::size_t>(M);
  int unused = 0, NE = 0;
  io.read(IRD, "(33X,I3,8X,I4)", {unused, NE});
  // The grid capacity is fixed: more energies would not fit, fewer than two
  // give no interval to interpolate in.
  if (NE > NERA || NE < 2) platform::stop("GRAaR. Too many data points.");

  std::vector<double> Q2(NQRA + 1), LQ2(NQRA + 1), LF2(NQRA + 1);
  for (int i = 1; i <= NQRA; ++i) {
    double q = 0.0, f = 0.0;
    io.read_list(IRD, {q, f});
    Q2[i] = q * q;
    LQ2[i] = std::log(Q2[i]);
    // A vanishing form factor would put -inf into the spline.
    LF2[i] = std::log(std::max(f * f, 1e-300));
    if (i == 1) t.FF0[m] = f * f;
  }
  std::vector<double> LE(static_cast<std::size_t>(NE) + 1), LX(static_cast<std::size_t>(NE) + 1);
  for (int i = 1; i <= NE; ++i) {
    double e = 0.0, s = 0.0;
    io.read_list(IRD, {e, s});
    LE[i] = std::log(e);
    LX[i] = std::log(std::max(s * comp.VMOL[m], 1e-35));
  }
  // The grid must reach the top of the simulation grid.
  const double lnhi = std::log(grid.EGHI);
  if (LE[NE] < lnhi) {
    LX[NE] = LX[NE - 1] + (LX[NE] - LX[NE - 1]) * (lnhi - LE[NE - 1]) / (LE[NE] - LE[NE - 1]);
    LE[NE] = lnhi;
  }

  if (t.NE == 0) {
    // The first material sets the shared grids.
    t.NE = NE;
    for (int i = 1; i <= NQRA; ++i) t.QQ[i] = LQ2[i];
    t.Q2MAX = Q2[NQRA];
    for (int i = 1; i <= NE; ++i) t.ERA[i] = LE[i];
    // 1 below the first point, NE-1 at or above the last one.
    for (int k = 1; k <= NEGP; ++k) t.IED[k] = lower_closed_interval(t.ERA, 1, NE, grid.EGLN[k]);
    for (int k = 1; k < NEGP; ++k) t.IEU[k] = std::min(t.IED[k + 1] + 1, NE);
    t.IEU[NEGP] = NE;
  } else {
    // Every material is tabulated on the first material's grids; another
    // grid would be read against the wrong energies and momenta.
    bool same = NE == t.NE;
    for (int i = 1; same && i <= NQRA; ++i) same = std::fabs(LQ2[i] - t.QQ[i]) <= 1e-9;
    for (int i = 1; same && i <= NE; ++i) same = std::fabs(LE[i] - t.ERA[i]) <= 1e-9;
    if (!same) platform::stop("GRAaR. Inconsistent Rayleigh grids.");
  }
  for (int i = 1; i <= NE; ++i) t.XSRA[m][i] = LX[i];

  // Spline of ln F^2 against ln q^2.
  SPLINE(LQ2, LF2, t.AR[m], t.BR[m], t.CR[m], t.DR[m], NQRA, io);
  const double* A = t.AR[m].data();
  const double* B = t.BR[m].data();
  const double* C = t.CR[m].data();
  const double* D = t.DR[m].data();
  const double ff0 = t.FF0[m];
  const double q2max = t.Q2MAX;
  const double* QQ = t.QQ.data();
  auto F2 = [&](double q2) -> double {
    if (q2 < 1e-9) return ff0;
    if (q2 > q2max) return 0.0;
    const double x = std::log(q2);
    return std::exp(spline_at(A, B, C, D, upper_closed_interval(QQ, 1, NQRA, x), x));
  };

  double upper = Q2[1];
  for (int i = 1; i <= NQRA; ++i) {
    if (F2(Q2[i]) > 1e-35) upper = Q2[i];
  }
  double errm = 0.0;
  RitaTable& T = t.RITA[m];
  RITAI0(F2, 0.0, upper, NPRA, 37, errm, T, io);
  if (T.NP != NPRA) {
    io.write_list(platform::kMessageLog, {"GRAaR. RITA initialisation error."});
    io.write_list(platform::kMessageLog, {"The number of fixed grid points is ", T.NP});
    io.write_list(platform::kMessageLog, {"The required number of grid points was ", NPRA});
    HALTMSG(io, "GRAaR. RITA initialisation error.");
  }
  if (errm > 1e-5) {
    io.write_list(platform::kMessageLog, {"GRAaR. RITA interpolation error is too large."});
    io.write_list(platform::kMessageLog, {"The interpolation error is ", errm});
    HALTMSG(io, "GRAaR. RITA interpolation error is too large.");
  }
  t.QRMAX[m] = T.X[T.NP];

  for (int k = 1; k <= NEGP; ++k) {
    const double k2 = 2.0 * grid.EGE[k] / kPhotonMec2;
    t.PMAX[m][k] = rita_cumulative(T, std::min(k2 * k2, t.QRMAX[m]));
  }

  // Rayleigh bounds over each grid interval.
  auto at = [&](double x) {
    const int lo = upper_closed_interval(t.ERA, 1, t.NE, x);
    const double w = t.ERA[lo + 1] - t.ERA[lo];
    if (w <= 1e-15) return t.XSRA[m][lo];
    return t.XSRA[m][lo] + (t.XSRA[m][lo + 1] - t.XSRA[m][lo]) * (x - t.ERA[lo]) / w;
  };
  for (int k = 1; k < NEGP; ++k) {
    const double x1 = grid.EGLN[k], x2 = grid.EGLN[k + 1];
    double mx = std::max(at(x1), at(x2));
    for (int i = 1; i <= t.NE; ++i) {
      if (t.ERA[i] >= x1 && t.ERA[i] <= x2) mx = std::max(mx, t.XSRA[m][i]);
    }
    t.SGRA[m][k] = std::exp(mx);
  }
  t.SGRA[m][NEGP] = std::exp(at(grid.EGLN[NEGP]));
}

// ===========================================================================
// Photoabsorption block.

void preset_photoabsorption(PhotoTables& t) {
  t.NPTAB = 0;
  t.IPHF.fill(0);
  t.IPHL.fill(0);
  t.NPHS.fill(0);
}

namespace {

// Sorts a table ascending in its abscissa, keeping the order of equal
// ones, and floors its values at 1e-75 (a single point is left as it is).
void floor_and_sort(std::vector<double>& X, std::vector<double>& Y) {
  const std::size_t n = X.size() - 1;
  if (n <= 1) return;
  std::vector<std::pair<double, double>> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = {X[i + 1], std::max(Y[i + 1], 1e-75)};
  std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < n; ++i) {
    X[i + 1] = p[i].first;
    Y[i + 1] = p[i].second;
  }
}

// Log-log interpolation of the table at x (the lower point's value in an
// interval not wider than 1e-10 eV).
double loglog_at(const std::vector<double>& X, const std::vector<double>& Y, double x) {
  const int n = static_cast<int>(X.size()) - 1;
  if (n == 1) return Y[1];
  const int i = upper_closed_interval(X, 1, n, x);
  const double x1 = X[i], x2 = X[i + 1];
  if (x2 - x1 <= 1e-10) return Y[i];
  return std::exp(std::log(Y[i]) +
                  (std::log(Y[i + 1]) - std::log(Y[i])) * (std::log(x) - std::log(x1)) /
                      (std::log(x2) - std::log(x1)));
}

}  // namespace

void photo_merge(std::vector<double>& XA, std::vector<double>& YA, std::vector<double> XB,
                 std::vector<double> YB) {
  floor_and_sort(XA, YA);
  floor_and_sort(XB, YB);
  const int na = static_cast<int>(XA.size()) - 1;
  const int nb = static_cast<int>(XB.size()) - 1;

  std::vector<double> U(XA.begin() + 1, XA.end());
  for (int j = 1; j <= nb; ++j) {
    const double x = XB[j];
    const double prev = j > 1 ? std::fabs(x - XB[j - 1]) : 1.0;
    const double next = j < nb ? std::fabs(XB[j + 1] - x) : 1.0;
    bool add = std::min(prev, next) < 1e-10 * x;
    if (!add) {
      if (na == 1) {
        add = std::fabs(XA[1] - x) > 1e-10 * x;
      } else {
        const int i = upper_closed_interval(XA, 1, na, x);
        add = std::fabs(XA[i] - x) > 1e-10 * x && std::fabs(XA[i + 1] - x) > 1e-10 * x;
      }
    }
    if (add) U.push_back(x);
  }
  std::stable_sort(U.begin(), U.end());
  // At most two points per energy: the two sides of an edge. Removing the
  // middle of a triple never makes the triple before it qualify.
  for (std::size_t i = 0; i + 2 < U.size();) {
    if (U[i] > 0.9999999999 * U[i + 2]) {
      U.erase(U.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      ++i;
    }
  }
  const std::size_t n = U.size();
  std::vector<double> XN(n + 1), YN(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = U[i];
    double xp = x;
    if (i + 1 < n && x > 0.9999999999 * U[i + 1]) xp = 0.9999999999 * x;
    if (i > 0 && x < 1.0000000001 * U[i - 1]) xp = 1.0000000001 * x;
    XN[i + 1] = x;
    YN[i + 1] = std::max(loglog_at(XA, YA, xp) + loglog_at(XB, YB, xp), 1e-75);
  }
  XA = std::move(XN);
  YA = std::move(YN);
}

void GPHaR(platform::Io& io, PhotoTables& t, const MaterialComposition& comp,
           const EnergyGrid& grid, const ShellEnergyFn& U, int M, int IRD, int IWR, int /*INFO*/) {
  const std::size_t m = static_cast<std::size_t>(M);
  const int nelem = comp.NELEM[m];
  // Work areas of one element block (start-up only).
  std::vector<double> E(NPHD + 1);
  std::vector<std::array<double, NSPH + 1>> XS(NPHD + 1);
  std::vector<double> SX, SY;  // the material's summed table (eV, 1/cm per molecule)

  for (int iel = 1; iel <= nelem; ++iel) {
    const int Z = comp.IZ[m][static_cast<std::size_t>(iel)];
    int IZ = 0, NSHELL = 0, NDATA = 0;
    io.read(IRD, "(41X,I3,11X,I3,10X,I4)", {IZ, NSHELL, NDATA});
    if (IZ != Z) stop_log_stdout(io, "GPHaR. Corrupt material data file.");
    if (NDATA > NPHD) stop_log_stdout(io, "GPHaR. Too many data points.");
    if (NSHELL > NSPH) stop_log_stdout(io, "GPHaR. Too many shells.");
    // Zero or negative counts leave nothing to read or interpolate.
    if (NSHELL < 0 || NDATA < 1) stop_log_stdout(io, "GPHaR. Corrupt material data file.");

    std::array<int, NSPH + 2> slot{};
    io.read_list(IRD, {std::span<int>(slot.data(), static_cast<std::size_t>(NSHELL) + 1)});
    for (int c = 0; c <= NSHELL; ++c) {
      // A slot outside 0..16 would index past the store's columns.
      if (slot[c] < 0 || slot[c] > NSPH) stop_log_stdout(io, "GPHaR. Corrupt material data file.");
    }
    std::array<double, NSPH + 2> row{};
    for (int i = 1; i <= NDATA; ++i) {
      io.read_list(IRD, {E[i], std::span<double>(row.data(), static_cast<std::size_t>(NSHELL) + 1)});
      XS[i].fill(kLnTiny);
      for (int c = 0; c <= NSHELL; ++c) XS[i][slot[c]] = std::log(std::max(row[c], 1e-35));
    }
    // Shells too weakly bound to leave a vacancy are dropped from the end.
    int nkept = NSHELL;
    while (nkept > 1 && U(IZ, slot[nkept]) < 50.0) --nkept;

    if (t.NPHS[IZ] == 0) {
      if (t.NPTAB + NDATA > NTP) {
        io.write_list(IWR, {"Insufficient memory storage in GPHaR."});
        io.write_list(IWR, {"Increase the value of the parameter NTP to", t.NPTAB + NDATA});
        io.write_list(platform::kMessageLog, {"Insufficient memory storage in GPHaR."});
        io.write_list(platform::kMessageLog, {"Increase the value of the parameter NTP to", t.NPTAB + NDATA});
        stop_log_stdout(io, "GPHaR. Insufficient memory storage.");
      }
      t.IPHF[IZ] = t.NPTAB + 1;
      for (int i = 1; i <= NDATA; ++i) {
        const int k = t.NPTAB + i;
        t.EPH[k] = std::log(E[i]);
        t.XPH[k].fill(kLnTiny);
        t.XPH[k][0] = XS[i][0];
        for (int c = 1; c <= nkept; ++c) t.XPH[k][slot[c]] = XS[i][slot[c]];
      }
      t.NPTAB += NDATA;
      t.IPHL[IZ] = t.NPTAB;
      t.NPHS[IZ] = std::max(nkept, 0);
      for (int s = 1; s <= NSPH; ++s) t.UPH[IZ][s] = U(IZ, s);
    }

    // The element's table taken back from the store.
    const double stf = comp.STF[m][static_cast<std::size_t>(iel)];
    const int f = t.IPHF[IZ], l = t.IPHL[IZ];
    std::vector<double> X(1), Y(1);
    for (int k = f; k <= l; ++k) {
      X.push_back(std::exp(t.EPH[k]));
      Y.push_back(std::exp(t.XPH[k][0]) * stf);
    }
    if (iel == 1) {
      SX = std::move(X);
      SY = std::move(Y);
    } else {
      photo_merge(SX, SY, std::move(X), std::move(Y));
    }
  }

  // ln E and ln attenuation; the bound of each grid interval.
  const int n = static_cast<int>(SX.size()) - 1;
  for (int i = 1; i <= n; ++i) {
    SX[i] = std::log(SX[i]);
    SY[i] = std::log(SY[i] * comp.VMOL[m]);
  }
  auto at = [&](double x) {
    if (n == 1) return SY[1];
    const int i = upper_closed_interval(SX, 1, n, x);
    const double w = SX[i + 1] - SX[i];
    if (w <= 1e-15) return SY[i];
    return SY[i] + (SY[i + 1] - SY[i]) * (x - SX[i]) / w;
  };
  for (int k = 1; k < NEGP; ++k) {
    const double x1 = grid.EGLN[k], x2 = grid.EGLN[k + 1];
    double mx = std::max(at(x1), at(x2));
    for (int i = 1; i <= n; ++i) {
      if (SX[i] >= x1 && SX[i] < x2) mx = std::max(mx, SY[i]);
    }
    t.SGPH[m][k] = std::exp(mx);
  }
  t.SGPH[m][NEGP] = std::exp(at(grid.EGLN[NEGP]));
}

// ===========================================================================
// Compton, pair and triplet tables.

void photon_tables(platform::Io& io, ComptonPairTables& t, const MaterialComposition& comp,
                   const EnergyGrid& grid, int M, const PhotonCrossSectionData& d) {
  const std::size_t m = static_cast<std::size_t>(M);
  const double lnvmol = std::log(comp.VMOL[m]);
  const int N = d.N;
  std::vector<double> X(NCPD + 2), Y(NCPD + 2), A(NCPD + 2), B(NCPD + 2), C(NCPD + 2), D(NCPD + 2);

  // Compton: all data points; a cross section of zero or less stands for
  // 1e-35, as in the pair and triplet columns.
  for (int k = 1; k <= N; ++k) {
    X[k] = std::log(d.E[k]);
    Y[k] = std::log(std::max(d.COMPTON[k], 1e-35));
  }
  SPLINE(X, Y, A, B, C, D, N, io);
  for (int i = 1; i <= NEGP; ++i) {
    const double x = grid.EGLN[i];
    const int j = continued_lower_interval(X, N, x);  // N: straight beyond X(N)
    t.SGCO[m][i] = lnvmol + spline_at(A.data(), B.data(), C.data(), D.data(), j, x);
  }

  // Pair (nuclear field) and triplet (electron field): the points above
  // threshold, with the threshold factor (E/(E - Eth))^3 taken out.
  auto threshold_table = [&](const std::array<double, NCPD + 1>& sig, double elow, double eth,
                             std::array<double, NEGP + 1>& out) {
    int n = 0;
    for (int k = 1; k <= N; ++k) {
      if (d.E[k] < elow) continue;
      ++n;
      const double f = d.E[k] / (d.E[k] - eth);
      X[n] = std::log(d.E[k]);
      Y[n] = std::log(f * f * f * std::max(sig[k], 1e-35));
    }
    SPLINE(X, Y, A, B, C, D, n, io);
    for (int i = 1; i <= NEGP; ++i) {
      const double e = grid.EGE[i];
      if (e < elow) {
        out[i] = kEmpty;
        continue;
      }
      const double x = grid.EGLN[i];
      const double f = e / (e - eth);
      const int j = continued_lower_interval(X, n, x);  // n: straight beyond X(n)
      out[i] = lnvmol - std::log(f * f * f) + spline_at(A.data(), B.data(), C.data(), D.data(), j, x);
    }
  };
  threshold_table(d.PAIR, 1023000.0, 1.022e6, t.SGPP[m]);
  threshold_table(d.TRIPLET, 2045000.0, 2.044e6, t.SGTR[m]);
}

// ===========================================================================
// Pair-production parameters.

namespace {
constexpr std::array<double, 100> kScreeningRadius = {
    0.0,    122.81, 73.167, 69.228, 67.301, 64.696, 61.228, 57.524, 54.033, 50.787, 47.851,
    46.373, 45.401, 44.503, 43.815, 43.074, 42.321, 41.586, 40.953, 40.524, 40.256, 39.756,
    39.144, 38.462, 37.778, 37.174, 36.663, 35.986, 35.317, 34.688, 34.197, 33.786, 33.422,
    33.068, 32.74,  32.438, 32.143, 31.884, 31.622, 31.438, 31.142, 30.95,  30.758, 30.561,
    30.285, 30.097, 29.832, 29.581, 29.411, 29.247, 29.085, 28.93,  28.721, 28.58,  28.442,
    28.312, 28.139, 27.973, 27.819, 27.675, 27.496, 27.285, 27.093, 26.911, 26.705, 26.516,
    26.304, 26.108, 25.929, 25.73,  25.577, 25.403, 25.245, 25.1,   24.941, 24.79,  24.655,
    24.506, 24.391, 24.262, 24.145, 24.039, 23.922, 23.813, 23.712, 23.621, 23.523, 23.43,
    23.331, 23.238, 23.139, 23.048, 22.967, 22.833, 22.694, 22.624, 22.545, 22.446, 22.358,
    22.264};
}  // namespace

void pair_parameters(ComptonPairTables& t, const MaterialComposition& comp, int M) {
  const std::size_t m = static_cast<std::size_t>(M);
  double zeq = 0.0;
  for (int i = 1; i <= comp.NELEM[m]; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    zeq += comp.STF[m][k] * comp.IZ[m][k] * atomic_weight(comp.IZ[m][k]);
  }
  zeq /= comp.AT[m];
  t.ZEQPP[m] = zeq;
  const double a = zeq / kSlight;
  const double a2 = a * a;
  const double fc =
      a2 * (1.0 / (1.0 + a2) + 0.202059 -
            a2 * (0.03693 - a2 * (0.00835 - a2 * (0.00201 - a2 * (0.00049 - a2 * (0.00012 - a2 * 3e-5))))));
  const int iz = std::clamp(static_cast<int>(zeq + 0.25), 1, 99);
  const double R = kScreeningRadius[static_cast<std::size_t>(iz)];
  t.BCB[m] = 2.0 / R;
  t.F0PP1[m] = 4.0 * std::log(R);
  t.F0PP2[m] = t.F0PP1[m] - 4.0 * fc;
  t.SGAUX[m].fill(kLnTiny);

  // Triplet fraction at the grid energies.
  for (int i = 1; i <= NEGP; ++i) {
    if (t.SGTR[m][i] <= -78.3) {
      t.TRIPF[m][i] = 0.0;
      continue;
    }
    const double trip = std::exp(t.SGTR[m][i]);
    const double pair = t.SGPP[m][i] <= -78.3 ? 0.0 : std::exp(t.SGPP[m][i]);
    t.TRIPF[m][i] = trip / (pair + trip);
  }

  // Cumulative occupation of the Compton shells.
  const int n = comp.NOSCCO[m];
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) sum += comp.FCO[m][static_cast<std::size_t>(i)];
  double run = 0.0;
  t.PTRSH[m].fill(0.0);
  for (int i = 1; i <= n; ++i) {
    t.PTRSH[m][static_cast<std::size_t>(i)] = sum > 0.0 ? run / sum : 0.0;
    run += comp.FCO[m][static_cast<std::size_t>(i)];
  }
  t.PTRSH[m][static_cast<std::size_t>(n) + 1] = 1.0;
}

// ===========================================================================

void bind_photon(MaterialReaders& r, PhotonTables& t, const MaterialComposition& comp,
                 const EnergyGrid& grid, ShellEnergyFn U) {
  auto prev = r.preset_element_tables;
  r.preset_element_tables = [prev, &t] {
    prev();
    preset_photoabsorption(t.ph);
  };
  r.GRAaR = [&t, &comp, &grid](platform::Io& io, int M, int IRD, int IWR, int INFO) {
    GRAaR(io, t.ray, comp, grid, M, IRD, IWR, INFO);
  };
  r.photon_tables = [&t, &comp, &grid](platform::Io& io, int M, const PhotonCrossSectionData& d) {
    photon_tables(io, t.cp, comp, grid, M, d);
  };
  r.GPHaR = [&t, &comp, &grid, U = std::move(U)](platform::Io& io, int M, int IRD, int IWR, int INFO) {
    GPHaR(io, t.ph, comp, grid, U, M, IRD, IWR, INFO);
  };
  r.pair_parameters = [&t, &comp](platform::Io&, int M) { pair_parameters(t.cp, comp, M); };
}

}  // namespace engine
