/*
 * Builds the elastic-scattering tables of material M for electrons and positrons from either of
 * two data blocks. EELXS reads integrated cross sections sigma0..2, splines them log-log at the
 * grid energies and fits, through EELa0, the parameters A, B and RNDC of an analytic model. EELdR
 * reads a database of differential cross sections: one group per energy of a built-in grid, each
 * checked against its own moments and splined in ln E. At grid energies up to
 * kElasticTabulatedEmax it then builds RITA sampling tables by DCSEL, DCSPDF and RITAI0. Both
 * paths store ln of the hard inverse mean free path and, through store_soft, the soft transport
 * coefficients. During transport sample_hard_elastic draws a hard mu from the RITA table below
 * elim, or from ELANG's model otherwise, using the grid's ECBIN and ECFRAC for E.
 */
#include "engine/elastic.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>

#include "engine/numerics.h"
#include "engine/rita.h"
#include "engine/search.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace engine {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFourPi = 12.566370614359172;
// Moments of the density 4(2 mu - 1) on [1/2, 1] (the B < 0 component).
constexpr double k17over24 = 0.70833333333333326;
constexpr double k5over6 = 0.83333333333333326;

// Horner form of a + b x + c x^2 + d x^3; the spline coefficients are used with the absolute
// abscissa x (ln E), not an offset from the node.
inline double cubic(double a, double b, double c, double d, double x) {
  return a + x * (b + x * (c + x * d));
}

// Hard elastic cross section from C1 and C2: the hard mean free path is
// max(lambda, min(C1 lambda1, C2 E / S)) with lambda = 1/(n sigma0),
// lambda1 = 1/(n sigma1), S the total stopping power (eV/cm) at E.
double hard_cross_section(double vmol, double s0, double s1, double C1, double C2, double E,
                          double S) {
  const double lam = 1.0 / (vmol * s0);
  const double lam1 = 1.0 / (vmol * s1);
  // The hard path is never shorter than lambda, so sigma_h <= sigma0 and the soft fraction 1 -
  // sigma_h/sigma0 is never negative. Example: lambda = 1, C1 lambda1 = 10, C2 E/S = 5 gives
  // lambda_h = 5, so sigma_h = sigma0/5.
  const double lamh = std::max(lam, std::min(C1 * lam1, C2 * E / S));
  return 1.0 / (vmol * lamh);
}

// Wentzel first moment m(a) = a (1 + a) ln((1 + a)/a) - a.
inline double wentzel_mean(double a) { return a * (1.0 + a) * std::log((1.0 + a) / a) - a; }

// A label right-aligned in `w` columns, for the column headers.
std::string right(std::string_view s, std::size_t w) {
  // A label wider than w is kept whole, not truncated.
  std::string out(w > s.size() ? w - s.size() : 0, ' ');
  out += s;
  return out;
}

// Soft transport coefficients as stored: ln max(T, 1e-35) when T1 exceeds
// 1e-6 n sigma1, else -100 both (no soft deflection).
void store_soft(double T1, double T2, double threshold, double& L1, double& L2) {
  // T1 and T2 are taken by value, so callers can pass the same table elements as inputs and
  // outputs.
  if (T1 > threshold) {
    L1 = std::log(std::max(T1, 1e-35));
    L2 = std::log(std::max(T2, 1e-35));
  } else {
    L1 = -100.0;
    L2 = -100.0;
  }
}

// Steps 3 to 5 of EELXS for one kind: sigma0..2 at the grid energies in
// s0, s1, s2 (1..NEGP).
void analytic_tables(platform::Io& io, ElasticKindTables& kt, const MaterialComposition& comp,
                     const EnergyGrid& grid, const MaterialParams& mp, const ElasticKindInput& kin,
                     int M, const std::array<double, NEGP + 1>& s0,
                     const std::array<double, NEGP + 1>& s1, const std::array<double, NEGP + 1>& s2,
                     int IWR, int INFO, const char* heading) {
  const double vmol = comp.VMOL[static_cast<std::size_t>(M)];
  const double rho = comp.RHO[static_cast<std::size_t>(M)];
  std::array<double, NEGP + 1> sh{};
  // This pass stores linear values (n sigma_h, A, n T1) so the INFO >= 3 listing can print them;
  // the logarithms are taken only in the loop after it.
  for (int i = 1; i <= NEGP; ++i) {
    const double E = grid.EGE[i];
    double xsh = hard_cross_section(vmol, s0[i], s1[i], mp.C1[M], mp.C2[M], E, kin.STP[i]);
    double A = 0.0, B = 0.0, pc = 0.0, xs1s = 0.0, xs2s = 0.0;
    // EELa0 may raise xsh to s0 when almost nothing is soft, so sh keeps the adjusted value for
    // the listing.
    EELa0(io, s0[i], s1[i], s2[i], xsh, A, B, pc, xs1s, xs2s);
    sh[i] = xsh;
    kt.hard_imfp_ln[M][i] = vmol * xsh;
    kt.ln_a[M][i] = A;
    kt.b[M][i] = B;
    kt.pc[M][i] = pc;
    // The elastic soft part is added to the kind's per-energy term kin.T1 (and kin.T2 below)
    // before the logarithm is taken.
    kt.soft_t1_ln[M][i] = vmol * xs1s + kin.T1[i];
    kt.soft_t2_ln[M][i] = vmol * xs2s + kin.T2[i];
  }
  if (INFO >= 3) {
    io.write_record(IWR, heading);
    std::string h;
    for (const char* l : {"E (eV)", "MFP (mtu)", "TMFP1 (mtu)", "MFPh (mtu)", "A", "B", "RNDC"})
      h += right(l, 12) + " ";
    io.write_record(IWR, h);
    io.write_record(IWR, std::string(90, '-'));
    for (int i = 1; i <= NEGP; ++i) {
      // Mean free paths are printed in mass thickness, rho/(n sigma).
      io.write(IWR, "(1P,7(E12.5,1X))",
               {grid.EGE[i], rho / (vmol * s0[i]), rho / (vmol * s1[i]), rho / (vmol * sh[i]),
                kt.ln_a[M][i], kt.b[M][i], kt.pc[M][i]});
    }
  }
  for (int i = 1; i <= NEGP; ++i) {
    kt.hard_imfp_ln[M][i] = std::log(std::max(kt.hard_imfp_ln[M][i], 1e-35));
    // A is always positive from EELa0's bisection, so its logarithm exists; transport interpolates
    // ln A.
    kt.ln_a[M][i] = std::log(kt.ln_a[M][i]);
    store_soft(kt.soft_t1_ln[M][i], kt.soft_t2_ln[M][i], 1e-6 * s1[i] * vmol, kt.soft_t1_ln[M][i],
               kt.soft_t2_ln[M][i]);
  }
}

// Reads the title record and the 96 groups of one kind (IEL -1 electrons,
// +1 positrons) into db, echoing and checking each group; then fits the
// splines in ln E.
void read_database_kind(platform::Io& io, ElasticDatabase& db, int IEL, int IRD, int IWR, int INFO) {
  const bool el = IEL < 0;
  ElasticDatabase::Kind& k = el ? db.electron : db.positron;
  if (INFO >= 4) {
    io.write_record(IWR, el ? "***  Electron elastic differential cross sections"
                            : "***  Positron elastic differential cross sections");
  }
  io.read_record_or_stop(IRD, 50);  // title, not used
  for (int ie = 1; ie <= NEDB; ++ie) {
    int flag = 0;
    double e = 0.0, cs0 = 0.0, cs1 = 0.0, cs2 = 0.0;
    io.read(IRD, "(I3,1P,E10.3,5E12.5)", {flag, e, cs0, cs1, cs2});
    // Group ie occupies row ie of DCS with stride NADB+1; element 0 of the row is unused.
    double* dcs = k.DCS.data() + static_cast<std::size_t>(ie) * (NADB + 1);
    // Values come in records of ten; a count of 25 would be read as 10, 10 and 5.
    for (int first = 1; first <= NADB; first += 10) {
      const int n = std::min(10, NADB - first + 1);
      io.read(IRD, "(1P,10E12.5)", {std::span<double>(dcs + first, static_cast<std::size_t>(n))});
    }
    k.CS0[ie] = cs0;
    k.CS1[ie] = cs1;
    k.CS2[ie] = cs2;
    if (INFO >= 4) {
      // The echo prints the built-in energy db.ET, not the value read from the file.
      io.write(IWR, "(I3,1P,E10.3,5E12.5)", {flag, db.ET[ie], cs0, cs1, cs2});
      io.write(IWR, "(1P,10E12.5)",
               {std::span<const double>(dcs + 1, static_cast<std::size_t>(NADB))});
    }
    // The flag must equal IEL and the energy must be within 0.1 eV of the built-in grid; the
    // negated comparison also stops on a NaN energy.
    if (flag != IEL || !(std::fabs(e - db.ET[ie]) <= 0.1)) {
      io.write_record(IWR, el ? " Error reading electron elastic DCS data."
                              : " Error reading positron elastic DCS data.");
      HALTMSG(io, el ? "EELdR. Error reading electron elastic DCS data."
                     : "EELdR. Error reading positron elastic DCS data.");
    }
    // The group's own sigma0..2 against the moments of its distribution.
    const std::span<const double> X(db.XMU.data(), NADB + 1);
    const std::span<const double> P(dcs, NADB + 1);
    const double m0 = RMOMX(X, P, 0.0, 1.0, NADB, 0, io);
    const double m1 = RMOMX(X, P, 0.0, 1.0, NADB, 1, io);
    const double m2 = RMOMX(X, P, 0.0, 1.0, NADB, 2, io);
    // sigma0 = 4pi m0, sigma1 = 2 4pi <mu> and sigma2 = 6 4pi (<mu> - <mu^2>); the relative
    // deviation of each from the header values must not exceed 1e-4.
    const double t0 = kFourPi * m0;
    const double t1 = 2.0 * kFourPi * m1;
    const double t2 = 6.0 * kFourPi * (m1 - m2);
    const double dev = std::max({std::fabs(t0 - cs0) / cs0, std::fabs(t1 - cs1) / cs1,
                                 std::fabs(t2 - cs2) / cs2});
    if (!(dev <= 1e-4)) {  // a NaN (a zero header value) is corrupt too
      io.write(IWR, "(' E=',1P,E12.5)", {e});
      io.write_record(IWR, el ? " Electron cross section data are corrupt."
                              : " Positron cross section data are corrupt.");
      HALTMSG(io, el ? "EELdR. Electron cross section data are corrupt."
                     : "EELdR. Positron cross section data are corrupt.");
    }
  }
  // The splines are fitted only after every group of the kind has been read and checked.
  elastic_database_splines(io, db, IEL);
}

// Steps 5 to 8 of EELdR for one kind.
void tabulated_tables(platform::Io& io, ElasticDatabase& db, ElasticKindTables& kt,
                      const MaterialComposition& comp, const EnergyGrid& grid,
                      const MaterialParams& mp, const ElasticKindInput& kin, int M, int IEL,
                      int IWR, int INFO) {
  const double vmol = comp.VMOL[static_cast<std::size_t>(M)];
  const double rho = comp.RHO[static_cast<std::size_t>(M)];
  // One RITA table per grid energy; index 0 stays unused.
  kt.rita[M].assign(NEGP + 1, ElasticRita{});
  // A single heap work table is reused for every energy, then copied into the compact layout.
  auto work = std::make_unique<RitaTable>();
  std::array<double, NEGP + 1> s0{}, s1{}, sh{};
  // DCSPDF reads db.DCSIL, which DCSEL overwrites for each energy, so DCSEL must run before RITAI0
  // at every step.
  auto pdf = [&db](double mu) { return DCSPDF(db, mu); };
  int ilast = 0;
  // The loop ends at the first grid energy above kElasticTabulatedEmax; rows from there on get no
  // RITA table.
  for (int i = 1; i <= NEGP && grid.EGE[i] <= kElasticTabulatedEmax; ++i) {
    const double E = grid.EGE[i];
    DCSEL(io, db, E, IEL);
    double errm = 0.0;
    RITAI0(pdf, 0.0, 1.0, NPEL, 32, errm, *work, io);
    elastic_rita_from(*work, kt.rita[M][static_cast<std::size_t>(i)]);
    double X0 = 0.0, X1 = 0.0, X2 = 0.0;
    // Moments of the whole table up to mu = 1: X0 normalises, so s1 = 2 s0 <mu>.
    RITMOM(*work, 1.0, X0, X1, X2);
    s0[i] = db.CSI;
    s1[i] = 2.0 * s0[i] * X1 / X0;
    sh[i] = hard_cross_section(vmol, s0[i], s1[i], mp.C1[M], mp.C2[M], E, kin.STP[i]);
    // pd is the soft fraction; for example sh = 0.25 s0 gives pd = 0.75, and hard events then
    // sample only the cumulative above 0.75.
    double pd = 1.0 - sh[i] / s0[i];
    if (pd < 1e-6) pd = 0.0;
    kt.pd[M][i] = pd;
    // mu at which the table's cumulative distribution reaches pd.
    const RitaTable& r = *work;
    const int lo = upper_closed_interval(r.PAC, 1, r.NP, pd);
    // Inverts the cumulative at pd inside interval lo; where that interval carries almost no
    // probability, its lower node is taken instead.
    const double muc = r.F[lo] >= 1e-10 ? rita_rational_inverse(r, lo, pd - r.PAC[lo]) : r.X[lo];
    double Y0 = 0.0, Y1 = 0.0, Y2 = 0.0;
    // Moments up to the cut mu_c give the soft first and second transport coefficients, in the
    // same form as s1 and s2.
    RITMOM(*work, muc, Y0, Y1, Y2);
    kt.hard_imfp_ln[M][i] = vmol * sh[i];
    kt.soft_t1_ln[M][i] = vmol * 2.0 * s0[i] * Y1 / X0 + kin.T1[i];
    kt.soft_t2_ln[M][i] = vmol * 6.0 * s0[i] * (Y1 - Y2) / X0 + kin.T2[i];
    ilast = i;
  }
  kt.nlast[M] = ilast;
  // One eV below the last tabulated grid energy, so any E < elim lies in a bin whose upper row
  // still has a RITA table; with no rows elim is 0 and every E takes the analytic branch.
  kt.elim[M] = ilast > 0 ? std::min(grid.EGE[ilast] - 1.0, kElasticTabulatedEmax) : 0.0;
  if (INFO >= 3) {
    io.write_record(IWR, IEL < 0 ? "MERIDANT >>>  Elastic scattering of electrons (TORVEX database)"
                                 : "MERIDANT >>>  Elastic scattering of positrons (TORVEX database)");
    std::string h;
    for (const char* l : {"E (eV)", "MFP (mtu)", "TMFP1 (mtu)", "MFPh (mtu)"}) h += right(l, 12) + " ";
    io.write_record(IWR, h);
    io.write_record(IWR, std::string(50, '-'));
    for (int i = 1; i <= ilast; ++i) {
      io.write(IWR, "(1P,7(E12.5,1X))",
               {grid.EGE[i], rho / (vmol * s0[i]), rho / (vmol * s1[i]), rho / (vmol * sh[i])});
    }
  }
  // Only rows 1..ilast are converted to logarithms.
  for (int i = 1; i <= ilast; ++i) {
    kt.hard_imfp_ln[M][i] = std::log(std::max(kt.hard_imfp_ln[M][i], 1e-35));
    store_soft(kt.soft_t1_ln[M][i], kt.soft_t2_ln[M][i], 1e-6 * s1[i] * vmol, kt.soft_t1_ln[M][i],
               kt.soft_t2_ln[M][i]);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
void elastic_database_grids(ElasticDatabase& db) {
  static constexpr double kMantissa[16] = {0.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 3.5,
                                           4.0, 4.5,  5.0, 6.0,  7.0, 8.0, 9.0, 10.0};
  // Starts at mantissa 5.0 in the 10 decade: 50, 60, 70, 80, 90, 100 eV, then 125, 150, ... with
  // 15 values per decade.
  int j = 10;
  double D = 10.0;
  for (int k = 1; k <= NEDB; ++k) {
    db.ET[k] = D * kMantissa[j];
    db.ETL[k] = std::log(db.ET[k]);
    if (++j > 15) {
      j = 1;
      D *= 10.0;
    }
  }
  // Angles in degrees: 0, 1e-4, then steps growing by decade (2.5e-5 below about 1e-3, up to 0.25
  // below 25, then 0.5); the last node is set to 180.
  db.TH[1] = 0.0;
  db.TH[2] = 1e-4;
  for (int l = 3; l <= NADB; ++l) {
    const double a = db.TH[l - 1];
    double step = 0.5;
    if (a < 9.999e-4) {
      step = 2.5e-5;
    } else if (a < 0.009999) {
      step = 2.5e-4;
    } else if (a < 0.09999) {
      step = 0.0025;
    } else if (a < 0.9999) {
      step = 0.025;
    } else if (a < 9.999) {
      step = 0.1;
    } else if (a < 24.999) {
      step = 0.25;
    }
    db.TH[l] = a + step;
  }
  db.TH[NADB] = 180.0;
  for (int l = 1; l <= NADB; ++l) {
    // mu = (1 - cos theta)/2; the floor keeps theta = 0 (mu = 0) finite under the logarithm.
    db.XMU[l] = std::max((1.0 - std::cos(db.TH[l] * kPi / 180.0)) / 2.0, 1e-35);
    db.XMUL[l] = std::log(db.XMU[l]);
  }
}

// ---------------------------------------------------------------------------
void elastic_database_splines(platform::Io& io, ElasticDatabase& db, int IEL) {
  ElasticDatabase::Kind& k = IEL < 0 ? db.electron : db.positron;
  constexpr std::size_t n1 = NEDB + 1;
  std::array<double, NEDB + 1> y{};
  const std::span<const double> x(db.ETL.data(), n1);
  // DCS is stored energy-major, but each angle l gets its own spline across energies, placed
  // angle-major at offset l (NEDB+1) in SA..SD.
  for (std::size_t l = 1; l <= NADB; ++l) {
    // A zero value would have no logarithm; 1e-300 stands for it.
    for (std::size_t e = 1; e <= NEDB; ++e) y[e] = std::log(std::max(k.DCS[e * (NADB + 1) + l], 1e-300));
    SPLINE(x, y, std::span<double>(k.SA.data() + l * n1, n1), std::span<double>(k.SB.data() + l * n1, n1),
           std::span<double>(k.SC.data() + l * n1, n1), std::span<double>(k.SD.data() + l * n1, n1),
           NEDB, io);
  }
  for (std::size_t e = 1; e <= NEDB; ++e) y[e] = std::log(std::max(k.CS0[e], 1e-300));
  SPLINE(x, y, k.CA, k.CB, k.CC, k.CD, NEDB, io);
}

// ---------------------------------------------------------------------------
void DCSEL(platform::Io& io, ElasticDatabase& db, double E, int IEL) {
  // The negated range test also stops on a NaN energy.
  if (!(E >= 49.999 && E <= 1.0001e8)) {
    io.write_record(platform::kMessageLog, " Error in DCSEL0: Energy out of range.");
    HALTMSG(io, "DCSEL. Energy out of range.");
  }
  const ElasticDatabase::Kind& k = IEL == -1 ? db.electron : db.positron;
  const double x = std::log(E);
  // Above the last energy: the straight continuation NEDB.
  const auto j = static_cast<std::size_t>(continued_upper_interval(db.ETL, NEDB, x));
  constexpr std::size_t n1 = NEDB + 1;
  for (std::size_t l = 1; l <= NADB; ++l) {
    // Angle-major index matching the layout written by elastic_database_splines.
    const std::size_t p = l * n1 + j;
    const double v = cubic(k.SA[p], k.SB[p], k.SC[p], k.SD[p], x);
    db.DCSIL[l] = v;
    db.DCSI[l] = std::exp(v);
  }
  // CSI is the total cross section sigma0 at E, used by tabulated_tables as s0.
  db.CSI = std::exp(cubic(k.CA[j], k.CB[j], k.CC[j], k.CD[j], x));
}

// ---------------------------------------------------------------------------
double DCSPDF(const ElasticDatabase& db, double mu) {
  if (!(mu > 1e-35)) mu = 1e-35;
  // Keeps ln mu below ln 1 = 0, the last node, so that lo + 1 stays inside the table.
  if (mu > 0.999999999999) mu = 0.999999999999;
  const double x = std::log(mu);
  const int lo = upper_closed_interval(db.XMUL, 1, NADB, x);
  // Linear interpolation of ln DCS in ln mu between neighbouring angular nodes.
  const double t = (x - db.XMUL[lo]) / (db.XMUL[lo + 1] - db.XMUL[lo]);
  return std::exp(db.DCSIL[lo] + (db.DCSIL[lo + 1] - db.DCSIL[lo]) * t);
}

// ---------------------------------------------------------------------------
void EELa0(platform::Io& io, double XS0, double XS1, double XS2, double& XSH, double& A, double& B,
           double& RNDC, double& XS1S, double& XS2S) {
  if (XS0 < 0.0) HALTMSG(io, "EELa0. Negative total cross section.");
  // From sigma1 = 2 sigma0 <mu> and sigma2 = 6 sigma0 (<mu> - <mu^2>): AMU1 = <mu> and AMU2 =
  // <mu^2>, each capped.
  const double AMU1 = std::min(XS1 / (2.0 * XS0), 0.48);
  const double AMU2 = std::min((3.0 * XS1 - XS2) / (6.0 * XS0), 0.32);
  // A moment that is not a number (XS0 = 0) is inconsistent too.
  if (!(AMU1 >= 0.0) || !(AMU2 <= AMU1)) {
    io.write_record(platform::kMessageLog, "*** The arguments in subroutine EELa0 are inconsistent.");
    io.write(platform::kMessageLog, "('XS0 = ',1P,E14.7,', XS1 = ',E14.7)", {XS0, XS1});
    HALTMSG(io, "EELa0. Inconsistent arguments.");
  }

  // A of the Wentzel distribution with mean AMU1: doubling, then bisection
  // to |m(c) - AMU1| <= 1e-15, or until the interval cannot shrink further
  // (near AMU1 = 0.48 rounding in m keeps the residual above 1e-15).
  double a = 1.0;
  // The first trial is a = 2; for AMU1 = 0.1, m(2) is about 0.43, so doubling stops at once and
  // bisection runs on [0, 2].
  do {
    a *= 2.0;
  } while (wentzel_mean(a) - AMU1 < 0.0);
  double lo = 0.0, hi = a, c = 0.0;
  for (;;) {
    c = 0.5 * (lo + hi);
    const double f = wentzel_mean(c) - AMU1;
    if (std::fabs(f) <= 1e-15 || !(c > lo && c < hi)) break;
    if (f > 0.0) {
      hi = c;
    } else {
      lo = c;
    }
  }
  A = c;
  double AMU = wentzel_mean(A);

  // Negligible variance or a tiny A: B = 1 is taken and the soft moments are simply scaled by the
  // soft fraction RNDC.
  if (AMU2 - AMU1 * AMU1 < 1e-12 || A < 1e-9) {
    B = 1.0;
    RNDC = 1.0 - XSH / XS0;
    if (RNDC < 1e-14) RNDC = 0.0;
    XS1S = XS1 * RNDC;
    XS2S = XS2 * RNDC;
    return;
  }

  // B chosen so the mixture also matches the second moment AMU2.
  B = ((1.0 - 2.0 * AMU) * A - AMU2) / ((1.0 - 2.0 * AMU) * A - AMU * AMU);
  const double A1 = 1.0 + A;
  if (B > 0.0) {
    RNDC = 1.0 - XSH / XS0;
    // Hard cross section practically equal to the total: every collision becomes hard and the soft
    // terms vanish.
    if (RNDC < 1e-6) {
      XSH = XS0;
      RNDC = 0.0;
      XS1S = 0.0;
      XS2S = 0.0;
      return;
    }
    const double B1 = 1.0 - B;
    // P0 is the cumulative of the Wentzel part at mu = AMU1; RNDC falls below it, inside the
    // weight B placed at AMU1, or above, and each case integrates the soft moments L1, L2 to the
    // matching cut.
    const double P0 = B1 * A1 * AMU1 / (A + AMU1);
    auto I1 = [&](double mc) { return B1 * A * A1 * (std::log((A + mc) / A) - mc / (A + mc)); };
    auto I2 = [&](double mc) { return B1 * A * A1 * mc * mc / (A + mc) - 2.0 * A * I1(mc); };
    double L1 = 0.0, L2 = 0.0;
    if (RNDC < P0) {
      const double mc = RNDC * A / (B1 * A1 - RNDC);
      L1 = I1(mc);
      L2 = I2(mc);
    } else if (RNDC > P0 + B) {
      const double r = RNDC - B;
      const double mc = r * A / (B1 * A1 - r);
      L1 = I1(mc) + B * AMU1;
      L2 = I2(mc) + B * AMU1 * AMU1;
    } else {
      L1 = I1(AMU1) + (RNDC - P0) * AMU1;
      L2 = I2(AMU1) + (RNDC - P0) * AMU1 * AMU1;
    }
    XS1S = 2.0 * XS0 * L1;
    XS2S = 6.0 * XS0 * (L1 - L2);
    return;
  }
  // A B that is negative only by rounding is treated as 0, a pure Wentzel distribution.
  if (B > -1e-12) {
    B = 0.0;
    RNDC = 1.0 - XSH / XS0;
    const double mc = A * RNDC / (A1 - RNDC);
    const double L1 = A * A1 * (std::log((A + mc) / A) - mc / (A + mc));
    XS1S = 2.0 * XS0 * L1;
    XS2S = 6.0 * XS0 * (L1 - (A * A1 * mc * mc / (A + mc) - 2.0 * A * L1));
    return;
  }

  // B < 0: Wentzel mixed with 4(2 mu - 1) on [1/2, 1]; A anew so that both
  // moments are met.
  lo = 1e-24;
  hi = A;
  for (;;) {
    c = 0.5 * (lo + hi);
    const double mc = wentzel_mean(c);
    const double g = (k17over24 - AMU2) * mc - (k17over24 * AMU1 - k5over6 * AMU2) -
                     (1.0 - 2.0 * mc) * c * (k5over6 - AMU1);
    const bool inside = c > lo && c < hi;
    if (g < 0.0) {
      lo = c;
    } else {
      hi = c;
    }
    if (hi - lo <= 1e-14 * c || !inside) break;
  }
  A = c;
  AMU = wentzel_mean(A);
  B = (AMU - AMU1) / (k5over6 - AMU);
  RNDC = 1.0 - XSH / XS0;
  if (RNDC < 1e-10) {
    XSH = XS0;
    RNDC = 0.0;
    XS1S = 0.0;
    XS2S = 0.0;
    return;
  }
  const double A1b = 1.0 + A;
  const double B1 = 1.0 + B;
  // With RNDC = PMAX the cut is mu_c = A PMAX/(A1b B1 - PMAX) = 1/2, so capping keeps the cut
  // below the [1/2, 1] component; XSH grows to match.
  const double PMAX = 0.5 * A1b * B1 / (0.5 + A);
  if (RNDC > PMAX) {
    RNDC = PMAX;
    XSH = (1.0 - PMAX) * XS0;
  }
  const double mc = RNDC * A / (A1b * B1 - RNDC);
  const double L1 = B1 * A * A1b * (std::log((A + mc) / A) - mc / (A + mc));
  XS1S = 2.0 * XS0 * L1;
  XS2S = 6.0 * XS0 * (L1 - (B1 * A * A1b * mc * mc / (A + mc) - 2.0 * A * L1));
}

// ---------------------------------------------------------------------------
void EELXS(platform::Io& io, ElasticTables& t, const MaterialComposition& comp,
           const EnergyGrid& grid, const MaterialParams& mp, const ElasticInputs& in, int M,
           int IRD, int IWR, int INFO) {
  int N = 0;
  // The data count sits after 60 columns of the block's header record.
  io.read(IRD, "(60X,I4)", {N});
  if (INFO >= 2) {
    io.write(IWR, "('***  Electron and positron elastic cross sections,  NDATA =',I4)", {N});
    std::string h1, h2;
    for (const char* l : {"Energy", "CS0,e-", "CS1,e-", "CS2,e-", "CS0,e+", "CS1,e+", "CS2,e+"})
      h1 += right(l, 11) + " ";
    h2 = right("(eV)", 11) + " ";
    for (int k = 0; k < 6; ++k) h2 += right("(cm**2)", 11) + " ";
    io.write_record(IWR, h1);
    io.write_record(IWR, h2);
    io.write_record(IWR, std::string(84, '-'));
  }
  if (N > NEXS) platform::stop("EELXS. Too many data points.");
  // A negative count is read as no data points.
  const int n = std::max(N, 0);
  // Columns: energy, then sigma0..2 of electrons and of positrons.
  std::array<std::array<double, NEXS + 1>, 7> d{};
  for (std::size_t i = 1; i <= static_cast<std::size_t>(n); ++i) {
    io.read_list(IRD, {d[0][i], d[1][i], d[2][i], d[3][i], d[4][i], d[5][i], d[6][i]});
    if (INFO >= 2) {
      io.write(IWR, "(1P,7E12.5)", {d[0][i], d[1][i], d[2][i], d[3][i], d[4][i], d[5][i], d[6][i]});
    }
  }
  // Log-log natural splines of the six cross sections, evaluated at the
  // grid energies. Non-positive values have no logarithm: 1e-35 stands
  // for them.
  std::array<double, NEXS + 1> x{}, y{}, sa{}, sb{}, sc{}, sd{};
  for (std::size_t i = 1; i <= static_cast<std::size_t>(n); ++i) x[i] = std::log(d[0][i]);
  std::array<std::array<double, NEGP + 1>, 7> g{};
  for (std::size_t c = 1; c <= 6; ++c) {
    // Columns 1-3 hold the electron sigma0..2 and 4-6 the positron ones.
    for (std::size_t i = 1; i <= static_cast<std::size_t>(n); ++i) y[i] = std::log(std::max(d[c][i], 1e-35));
    SPLINE(x, y, sa, sb, sc, sd, n, io);
    for (int i = 1; i <= NEGP; ++i) {
      const double xl = grid.EGLN[i];
      // Above the last energy: the straight continuation n.
      const auto j = static_cast<std::size_t>(continued_upper_interval(x, n, xl));
      g[c][i] = std::exp(cubic(sa[j], sb[j], sc[j], sd[j], xl));
    }
  }
  analytic_tables(io, t.electron, comp, grid, mp, in.electron, M, g[1], g[2], g[3], IWR, INFO,
                  "MERIDANT >>>  Elastic scattering of electrons");
  analytic_tables(io, t.positron, comp, grid, mp, in.positron, M, g[4], g[5], g[6], IWR, INFO,
                  "MERIDANT >>>  Elastic scattering of positrons");
}

// ---------------------------------------------------------------------------
void EELdR(platform::Io& io, ElasticTables& t, const MaterialComposition& comp,
           const EnergyGrid& grid, const MaterialParams& mp, const ElasticInputs& in, int M,
           int IRD, int IWR, int INFO) {
  // Order matters: the built-in grids come first, since reading checks energies against db.ET and
  // moments use db.XMU; both kinds are read before tabulating because DCSEL needs the kind's
  // finished splines.
  auto db = std::make_unique<ElasticDatabase>();
  elastic_database_grids(*db);
  read_database_kind(io, *db, -1, IRD, IWR, INFO);
  read_database_kind(io, *db, +1, IRD, IWR, INFO);
  tabulated_tables(io, *db, t.electron, comp, grid, mp, in.electron, M, -1, IWR, INFO);
  tabulated_tables(io, *db, t.positron, comp, grid, mp, in.positron, M, +1, IWR, INFO);
}

// ---------------------------------------------------------------------------
double ELANG(double A, double B, double RNDC, RngSeeds& seeds) {
  const double A1 = 1.0 + A;
  // B >= 0: Wentzel mixed with weight B at mu = AMU; r uniform on [RNDC, 1) keeps only the hard
  // part of the cumulative, which is then inverted on whichever side of the weight r falls.
  if (B >= 0.0) {
    const double AMU = A * A1 * std::log(A1 / A) - A;
    const double B1 = 1.0 - B;
    const double P0 = B1 * A1 * AMU / (A + AMU);
    const double r = RNDC + UNIRAND(seeds) * (1.0 - RNDC);
    if (r < P0) return r * A / (B1 * A1 - r);
    if (r > P0 + B) {
      const double rb = r - B;
      return rb * A / (B1 * A1 - rb);
    }
    return AMU;
  }
  const double b = -B;
  const double muc = A * RNDC / (A1 * (1.0 - b) - RNDC);
  const double x1 = UNIRAND(seeds);
  const double x2 = UNIRAND(seeds);
  // Picks the 4(2 mu - 1) component with probability proportional to b against the Wentzel weight
  // above muc; its cumulative (2 mu - 1)^2 inverts to (1 + sqrt x2)/2.
  if (x1 * (b + (1.0 - b) * A * (1.0 - muc) / (A + muc)) < b) return 0.5 * (1.0 + std::sqrt(x2));
  const double r = x2 * (1.0 - muc);
  // Wentzel restricted to [muc, 1]: r = 0 gives muc and r = 1 - muc gives 1.
  return (muc * A1 + A * r) / (A1 - r);
}

// ---------------------------------------------------------------------------
void elastic_rita_from(const RitaTable& T, ElasticRita& out) {
  // Copies the work table into the compact per-point layout; entries past NP are zeroed, and the
  // last point has an empty interval.
  out.NP = T.NP;
  out.NPM1 = T.NPM1;
  for (int j = 0; j <= NPEL; ++j) {
    const auto k = static_cast<std::size_t>(j);
    const bool point = j >= 1 && j <= T.NP;
    out.PAC[k] = point ? T.PAC[j] : 0.0;
    out.guide[k] = point ? ElasticRitaGuide{T.ITL[j], T.ITU[j]} : ElasticRitaGuide{};
    out.interval[k] = point && j < T.NP ? ElasticRitaInterval{T.X[j], T.X[j + 1], T.F[j],
                                                              T.A[j], T.B[j], T.C[j]}
                                        : ElasticRitaInterval{};
  }
}

double elastic_rita_sample(const ElasticRita& T, double xi) {
  // rita_interval and rita_rational_inverse on this layout.
  const int g = rita_guide_bin(xi, T.NPM1, T.NP);
  const ElasticRitaGuide& b = T.guide[static_cast<std::size_t>(g)];
  const int i = upper_closed_interval(T.PAC, b.ITL, b.ITU, xi);
  const ElasticRitaInterval& a = T.interval[static_cast<std::size_t>(i)];
  return rita_rational(a.X, a.Xnext, a.F, a.A, a.B, a.C, xi - T.PAC[static_cast<std::size_t>(i)]);
}

// ---------------------------------------------------------------------------
double sample_hard_elastic(const ElasticTables& t, const EnergyGrid& g, int KPAR, int M, double E,
                           RngSeeds& seeds) {
  const ElasticKindTables& k = elastic_kind(t, KPAR);
  const int i = g.ECBIN;
  const double f = g.ECFRAC;
  const auto& pd = k.pd[M];
  if (E < k.elim[M]) {
    // One draw picks row i + 1 with probability ECFRAC, and a second draws xi uniformly above the
    // interpolated soft fraction, so only hard deflections are sampled.
    const int ie = UNIRAND(seeds) < f ? i + 1 : i;
    const double c = pd[i] + f * (pd[i + 1] - pd[i]);
    const double xi = c + UNIRAND(seeds) * (1.0 - c);
    return elastic_rita_sample(k.rita[M][static_cast<std::size_t>(ie)], xi);
  }
  const auto& la = k.ln_a[M];
  const auto& b = k.b[M];
  const auto& pc = k.pc[M];
  // ln A is interpolated linearly (A geometrically), B and RNDC linearly; ECBIN and ECFRAC must
  // already belong to E.
  const double A = std::exp(la[i] + f * (la[i + 1] - la[i]));
  const double B = b[i] + f * (b[i + 1] - b[i]);
  const double RNDC = pc[i] + f * (pc[i + 1] - pc[i]);
  return ELANG(A, B, RNDC, seeds);
}

// ---------------------------------------------------------------------------
void bind_elastic(MaterialReaders& r, ElasticTables& t, const ElasticInputs& in,
                  const MaterialComposition& comp, const EnergyGrid& grid,
                  const MaterialParams& mp) {
  // The readers hold references to all five objects, which must outlive r.
  r.EELXS = [&t, &in, &comp, &grid, &mp](platform::Io& io, int M, int IRD, int IWR, int INFO) {
    EELXS(io, t, comp, grid, mp, in, M, IRD, IWR, INFO);
  };
  r.EELdR = [&t, &in, &comp, &grid, &mp](platform::Io& io, int M, int IRD, int IWR, int INFO) {
    EELdR(io, t, comp, grid, mp, in, M, IRD, IWR, INFO);
  };
}

}  // namespace engine
