// The photon samplers: RAYLEIGH, COMPTON, PHOTOABS and PAIRPROD. Hot path:
// no allocation; the only I/O is PHOTOABS's bound warning.
#include <algorithm>
#include <array>
#include <cmath>

#include "engine/photon.h"
#include "engine/search.h"
#include "platform/io.h"

namespace engine {

namespace {

constexpr double kMec2 = kPhotonMec2;
constexpr double kTwoMec2 = 1021997.836;
constexpr double kSlight = 137.03599911;
constexpr double kPi = 3.141592653589793;
constexpr double kR2Half = 0.707106781186545;  // 1/sqrt(2)
constexpr double kR2 = 1.4142135623731;        // sqrt(2)

// Cumulative of the analytical Compton profile at projected momentum p
// (in units of J, dimensionless).
inline double profile_cumulative(double p) {
  // profile_cumulative rises from 0 at p → -inf to 1 at p → +inf, and both branches give 0.5 at p
  // = 0. COMPTON passes it the momentum already multiplied by J.
  if (p <= 0.0) {
    const double a = kR2Half - kR2 * p;
    return 0.5 * std::exp(0.5 - a * a);
  }
  const double a = kR2Half + kR2 * p;
  return 1.0 - 0.5 * std::exp(0.5 - a * a);
}

// Maximum projected momentum of shell (U, J) for photon energy E and
// 1 - cos(theta) = c (requires U < E).
inline double max_momentum(double E, double U, double J, double c) {
  // A grows with c, and the result grows with A, so the maximum is largest at backscatter (c = 2).
  // At forward scattering (c = 0, so A = 0) the result is -mec2 U J / (mec2 U) = -J.
  const double A = (E - U) * E * c;
  return (A - kMec2 * U) * J / (kMec2 * std::sqrt(U * U + 2.0 * A));
}

}  // namespace

// ---------------------------------------------------------------------------
double rayleigh_log_attenuation(const RayleighTables& t, const EnergyGrid& grid, double E, int M) {
  const double x = std::log(E);
  // Bisection runs only between IED and IEU of ECBIN, so grid.ECBIN must already match E.
  // Otherwise lo can name the wrong Rayleigh interval.
  const int lo = upper_closed_interval(t.ERA, t.IED[grid.ECBIN], t.IEU[grid.ECBIN], x);
  const auto& xs = t.XSRA[static_cast<std::size_t>(M)];
  const double w = t.ERA[lo + 1] - t.ERA[lo];
  // A zero-width Rayleigh interval returns the lower node's value instead of dividing by w.
  if (w <= 1e-15) return xs[lo];
  return xs[lo] + (xs[lo + 1] - xs[lo]) * (x - t.ERA[lo]) / w;
}

void RAYLEIGH(RngSeeds& seeds, const RayleighTables& t, const EnergyGrid& grid, double E,
              double& CDT, int M, int& IEFF) {
  const std::size_t m = static_cast<std::size_t>(M);
  const double sigma = std::exp(rayleigh_log_attenuation(t, grid, E, M));
  // A real event happens with probability sigma / SGRA. Where sigma exceeds the bound, every call
  // scatters and no warning is written.
  if (UNIRAND(seeds) * t.SGRA[m][grid.ECBIN] > sigma) {
    IEFF = 0;
    CDT = 1.0;
    return;
  }
  IEFF = 1;
  // kappa2 < 1e-10 means E below about 2.56e-5 eV, where the pure Thomson angular law is used.
  const double k2 = 2.0 * E / kMec2;
  if (k2 < 1e-10) {
    // Thomson: (1 + cos^2)/2.
    for (;;) {
      // The cosine is uniform on [-1, 1] and accepted with (1 + cos^2)/2 <= 1. The mean acceptance
      // is 2/3.
      CDT = 1.0 - 2.0 * UNIRAND(seeds);
      if (UNIRAND(seeds) <= 0.5 * (1.0 + CDT * CDT)) return;
    }
  }
  const double k2sq = k2 * k2;
  const double Q = std::min(k2sq, t.QRMAX[m]);
  // PMAX at the upper end of the grid interval covers every E inside it, since kappa2 grows with
  // E. Draws above Q are then rejected, which leaves the density truncated at this E.
  const double P = t.PMAX[m][grid.ECBIN + 1];
  const RitaTable& T = t.RITA[m];
  for (;;) {
    // The lower point of the interval when the remainder is not above 1e-16.
    const double x = rita_invert(T, UNIRAND(seeds) * P, 1e-16);
    if (x > Q) continue;
    // q^2 = kappa2^2 (1 - cos)/2: the cosine follows from the kinematic
    // limit kappa2^2 also where the table ends below it.
    CDT = 1.0 - 2.0 * x / k2sq;
    if (UNIRAND(seeds) <= 0.5 * (1.0 + CDT * CDT)) return;
  }
}

// ---------------------------------------------------------------------------
ComptonResult COMPTON(RngSeeds& seeds, const MaterialComposition& comp, double E, int M) {
  const std::size_t m = static_cast<std::size_t>(M);
  const int n = comp.NOSCCO[m];
  const auto& f = comp.FCO[m];
  const auto& U = comp.UICO[m];
  const auto& J = comp.FJ0[m];

  // ek is E in units of mec2, and taumin = EP/E at backscatter. For E = mec2: ek = 1, taumin =
  // 1/3, a1 = ln 3, a2 = ln 3 + 4/9. sample_tau takes the 1/tau shape with probability a1/a2 and
  // the tau shape otherwise.
  const double ek = E / kMec2;
  const double ek2 = 2.0 * ek + 1.0;
  const double eks = ek * ek;
  const double ek1 = eks - 2.0 - 2.0 * ek;
  const double taumin = 1.0 / ek2;
  const double taumin2 = taumin * taumin;
  const double a1 = std::log(ek2);
  const double a2 = a1 + 2.0 * ek * (1.0 + ek) * taumin2;
  auto sample_tau = [&]() {
    if (UNIRAND(seeds) * a2 < a1) return std::pow(taumin, UNIRAND(seeds));
    return std::sqrt(1.0 + UNIRAND(seeds) * (taumin2 - 1.0));
  };
  auto kn = [&](double tau) {
    // kn(tau) is the acceptance factor for the sampled tau. At tau = 1 the numerator is 2 eks, so
    // kn(1) = 1.
    return (((eks * tau + ek2) * tau + ek1) * tau + 1.0) / (eks * tau * (1.0 + tau * tau));
  };

  double EP = 0.0, CDT = 0.0;
  int is = n;
  if (E > 5e6) {
    // Free electrons at rest; the shell only fixes the binding energy.
    double total = 0.0;
    for (int i = 1; i <= n; ++i) total += f[i];
    for (;;) {
      double tau;
      do {
        tau = sample_tau();
      } while (UNIRAND(seeds) > kn(tau));
      EP = tau * E;
      // tau = 1 gives CDT = 1, and tau = taumin gives 1 - (ek2 - 1)/ek = -1.
      CDT = 1.0 - (1.0 - tau) / (ek * tau);
      const double target = UNIRAND(seeds) * total;
      double run = 0.0;
      is = n;
      for (int i = 1; i <= n; ++i) {
        run += f[i];
        if (run > target) {
          is = i;
          break;
        }
      }
      // The shell is drawn by occupation f. The whole scattering is redrawn when EP would leave
      // less than U[is] for the electron.
      if (E - U[is] >= EP) break;
    }
  } else {
    // Impulse approximation with analytical profiles.
    double smax = 0.0;
    for (int i = 1; i <= n; ++i) {
      // smax is the sum of f times the profile cumulative at c = 2, which is the largest value S
      // can take. This keeps kn(tau) S / smax at or below 1 in the test below.
      if (U[i] < E) smax += f[i] * profile_cumulative(max_momentum(E, U[i], J[i], 2.0));
    }
    if (!(smax > 0.0)) {
      ComptonResult none;  // no scattering, no shell ionised
      none.EP = E;
      return none;
    }
    std::array<double, NOCO + 1> cum{};
    std::array<double, NOCO + 1> ni{};
    double tau = 1.0, c = 0.0, S = 0.0;
    for (;;) {
      tau = sample_tau();
      c = (1.0 - tau) / (ek * tau);
      S = 0.0;
      for (int i = 1; i <= n; ++i) {
        if (E <= U[i]) {
          // For a closed shell, cum is set just below the previous running sum. Any target under
          // it already stopped at an earlier shell, or cum is negative, so the shell is never
          // picked.
          cum[i] = S - 1e-6;
          ni[i] = 0.0;
        } else {
          ni[i] = profile_cumulative(max_momentum(E, U[i], J[i], c));
          S += f[i] * ni[i];
          cum[i] = S;
        }
      }
      if (UNIRAND(seeds) * smax <= kn(tau) * S) break;
    }
    CDT = 1.0 - c;
    const double r = 1.0 + tau * tau - 2.0 * tau * CDT;
    // fmax = 1 + 0.2|g| is the largest value of 1 + g clamp(p, -0.2, 0.2).
    const double g = std::sqrt(r) * (1.0 + tau * (tau - CDT) / r);
    const double fmax = g > 0.0 ? 1.0 + 0.2 * g : 1.0 - 0.2 * g;
    double p = 0.0;
    for (;;) {
      const double target = UNIRAND(seeds) * S;
      is = n;
      for (int i = 1; i <= n; ++i) {
        if (cum[i] > target) {
          is = i;
          break;
        }
      }
      // w is uniform on [0, ni[is]], so inverting the profile cumulative gives p at or below that
      // shell's maximum projection. p is divided by J, so p J is the profile argument.
      const double w = UNIRAND(seeds) * ni[is];
      if (w < 0.5) {
        p = (kR2Half - std::sqrt(0.5 - std::log(2.0 * w))) / (kR2 * J[is]);
      } else {
        p = (std::sqrt(0.5 - std::log(2.0 - 2.0 * w)) - kR2Half) / (kR2 * J[is]);
      }
      // The continue also redraws the shell.
      if (p < -1.0) continue;
      if (UNIRAND(seeds) * fmax <= 1.0 + g * std::clamp(p, -0.2, 0.2)) break;
    }
    const double t = p * p;
    const double b1 = 1.0 - t * tau * tau;
    const double b2 = 1.0 - t * tau * CDT;
    // The two energy roots are chosen by the sign of p. At p = 0: t = 0 and root = 0, so EP = tau
    // E, the free-electron value.
    const double root = std::sqrt(std::fabs(b2 * b2 - b1 * (1.0 - t)));
    EP = (tau / b1) * E * (p <= 0.0 ? b2 - root : b2 + root);
  }

  const double DE = E - EP;
  // Shells with KSCO above 9, or with binding at or below ERLXMIN, give the electron all of DE.
  const double ES = (comp.KSCO[m][static_cast<std::size_t>(is)] > 9 || U[is] <= comp.ERLXMIN[m])
                        ? DE
                        : DE - U[is];
  const double q2 = E * E + EP * EP - 2.0 * E * EP * CDT;
  // q2 is the squared momentum transfer (eV^2). CDTS is its direction cosine, set to 1 when it
  // vanishes.
  const double CDTS = q2 > 1e-12 ? (E - EP * CDT) / std::sqrt(q2) : 1.0;
  return ComptonResult{DE, EP, CDT, ES, CDTS, is};
}

// ---------------------------------------------------------------------------
namespace {

// The store interval of element Z holding ln E (bisection over its points)
// and the log-log interpolated value of column col there.
inline int photo_interval(const PhotoTables& t, int Z, double x) {
  return upper_closed_interval(t.EPH, t.IPHF[Z], t.IPHL[Z], x);
}
inline double photo_value(const PhotoTables& t, int Z, int lo, int col, double x) {
  // lo at the element's last point means there is no upper node, so the value at lo is used.
  if (lo >= t.IPHL[Z]) return std::exp(t.XPH[lo][col]);  // an element of one point
  const double w = t.EPH[lo + 1] - t.EPH[lo];
  if (w <= 1e-15) return std::exp(t.XPH[lo][col]);
  return std::exp(t.XPH[lo][col] + (t.XPH[lo + 1][col] - t.XPH[lo][col]) * (x - t.EPH[lo]) / w);
}

}  // namespace

double photo_attenuation(const PhotoTables& t, const MaterialComposition& comp, double E, int M) {
  const std::size_t m = static_cast<std::size_t>(M);
  const double x = std::log(E);
  double s = 0.0;
  for (int j = 1; j <= comp.NELEM[m]; ++j) {
    const int Z = comp.IZ[m][static_cast<std::size_t>(j)];
    // Each element's total cross section is weighted by STF, and the sum is scaled by VMOL to give
    // 1/cm.
    s += photo_value(t, Z, photo_interval(t, Z, x), 0, x) * comp.STF[m][static_cast<std::size_t>(j)];
  }
  return s * comp.VMOL[m];
}

void PHOTOABS(platform::Io& io, RngSeeds& seeds, const PhotoTables& t,
              const MaterialComposition& comp, const EnergyGrid& grid, double E, int M,
              double& ES, int& IZ, int& IS) {
  const std::size_t m = static_cast<std::size_t>(M);
  const int nelem = comp.NELEM[m];
  const double x = std::log(E);
  // Stack arrays keep the sampler free of allocation.
  std::array<int, MAXEL + 1> iv{};
  std::array<double, MAXEL + 1> sig{};
  std::array<double, MAXEL + 1> cum{};
  double S = 0.0;
  for (int j = 1; j <= nelem; ++j) {
    const int Z = comp.IZ[m][static_cast<std::size_t>(j)];
    iv[j] = photo_interval(t, Z, x);
    sig[j] = photo_value(t, Z, iv[j], 0, x);
    S += sig[j] * comp.STF[m][static_cast<std::size_t>(j)];
    cum[j] = S;
  }
  const double bound = t.SGPH[m][grid.ECBIN];
  if (bound < S * comp.VMOL[m]) {
    io.write_list(platform::kMessageLog, {"WARNING: SGPH is less than the actual mac."});
  }
  // target is in the same units as cum. When it passes cum[nelem], no element is chosen, so a real
  // absorption happens with probability S VMOL / bound.
  const double target = UNIRAND(seeds) * bound / comp.VMOL[m];
  int je = 0;
  for (int j = 1; j <= nelem; ++j) {
    if (target < cum[j]) {
      je = j;
      break;
    }
  }
  if (je == 0) {
    ES = 0.0;
    IZ = 0;
    IS = 0;
    return;
  }
  const int Z = comp.IZ[m][static_cast<std::size_t>(je)];
  const double starget = UNIRAND(seeds) * sig[je];
  int shell = 0;
  double sum = 0.0;
  // When the listed shells sum to less than starget, shell stays 0.
  for (int s = 1; s <= t.NPHS[Z]; ++s) {
    sum += photo_value(t, Z, iv[je], s, x);
    if (sum > starget) {
      shell = s;
      break;
    }
  }
  IZ = Z;
  // No shell found, or a shell with UPH at or below ERLXMIN, gives IS 17 and lets the
  // photoelectron take all of E.
  if (shell != 0 && shell < 17 && t.UPH[Z][shell] > comp.ERLXMIN[m]) {
    IS = shell;
    ES = E - t.UPH[Z][shell];
  } else {
    IS = 17;
    ES = E;
  }
}

// ---------------------------------------------------------------------------
namespace {

// The screening functions of the pair sampler at screening variable b:
// g0, g1 (3 (g0 - h)) and g2.
inline void screening(double b, double& g1, double& g2) {
  const double b2 = b * b;
  const double g0 = 2.0 - 2.0 * std::log(1.0 + b2);
  // As b → 0, atan(1/b) → pi/2, so h = 4b pi/2 = 2 pi b, and the b^2 term of g2 drops out.
  if (b < 1e-10) {
    const double h = 2.0 * kPi * b;
    g1 = 3.0 * (g0 - h);
    g2 = g0 - 2.0 / 3.0;
    return;
  }
  const double h = 4.0 * b * std::atan(1.0 / b);
  g1 = 3.0 * (g0 - h);
  g2 = g0 - 2.0 / 3.0 + 2.0 * b2 * (4.0 - 3.0 * std::log(1.0 + 1.0 / b2) - h);
}

// Polar cosine of a pair electron or positron of kinetic energy T, from
// one random number.
inline double pair_cosine(RngSeeds& seeds, double T) {
  const double v = 2.0 * UNIRAND(seeds) - 1.0;
  // p is the momentum (eV). v = -1 gives a cosine of -1 and v = 1 gives 1, so the result stays in
  // [-1, 1].
  const double p = std::sqrt(T * (T + kTwoMec2));
  return (v * (T + kMec2) + p) / (T + kMec2 + v * p);
}

}  // namespace

PairResult PAIRPROD(RngSeeds& seeds, const ComptonPairTables& t, const MaterialComposition& comp,
                    const MaterialParams& mp, const EnergyGrid& grid, double E, int M) {
  PairResult out;
  const std::size_t m = static_cast<std::size_t>(M);
  const double eps0 = kMec2 / E;
  double eps;
  // eps is the electron's share of E in total energy and must lie in [eps0, 1 - eps0]. At E = 1.05
  // MeV, eps0 ≈ 0.487, so the uniform range is about [0.487, 0.513].
  if (E < 1.1e6) {
    eps = eps0 + (1.0 - 2.0 * eps0) * UNIRAND(seeds);
  } else {
    // kSlight is the inverse fine-structure constant, so alz is alpha times ZEQPP.
    const double alz = t.ZEQPP[m] / kSlight;
    const double alz2 = alz * alz;
    const double tt = std::sqrt(2.0 * eps0);
    const double t2 = tt * tt;
    const double F0 = (-1.774 - 12.1 * alz + 11.18 * alz2) * tt + (8.523 + 73.26 * alz - 44.41 * alz2) * t2 -
                      (13.52 + 121.1 * alz - 96.41 * alz2) * t2 * tt +
                      (8.946 + 62.05 * alz - 63.41 * alz2) * t2 * t2 + t.F0PP2[m];
    const double bcb = t.BCB[m];
    auto phis = [&](double b, double& p1, double& p2) {
      double g1, g2;
      screening(b, g1, g2);
      // Clamping at 0 gives zero acceptance wherever a screening function turns negative.
      p1 = std::max(0.5 * (g1 - g2) + F0, 0.0);
      p2 = std::max(0.25 * (g1 + g2) + F0, 0.0);
    };
    double phi1m, phi2m;
    // The ceilings are taken at eps = 1/2, where eps(1 - eps) peaks and b is smallest.
    phis(4.0 * eps0 / bcb, phi1m, phi2m);
    const double half = 0.5 - eps0;
    const double p1 = (2.0 / 3.0) * phi1m * half * half;
    const double pthr = p1 / (p1 + phi2m);
    for (;;) {
      if (UNIRAND(seeds) <= pthr) {
        // The cube root of a uniform value on [-1, 1] has density proportional to x^2. This branch
        // therefore draws eps - 1/2 with a quadratic shape, while the other branch is uniform on
        // the same range.
        eps = 0.5 + half * std::cbrt(2.0 * UNIRAND(seeds) - 1.0);
        double f1, f2;
        phis(eps0 / (bcb * eps * (1.0 - eps)), f1, f2);
        if (UNIRAND(seeds) * phi1m <= f1) break;
      } else {
        eps = eps0 + 2.0 * half * UNIRAND(seeds);
        double f1, f2;
        phis(eps0 / (bcb * eps * (1.0 - eps)), f1, f2);
        if (UNIRAND(seeds) * phi2m <= f2) break;
      }
    }
  }
  out.EE = eps * E - kMec2;
  // EE + EP = E - 2 mec2 = E - kTwoMec2. The electron's cosine is tested against EABS[1] and the
  // positron's against EABS[3].
  out.EP = (1.0 - eps) * E - kMec2;
  out.CDTE = out.EE > mp.EABS[1][m] ? pair_cosine(seeds, out.EE) : 1.0;
  out.CDTP = out.EP > mp.EABS[3][m] ? pair_cosine(seeds, out.EP) : 1.0;

  // Triplet: a vacancy in a Compton shell of the material.
  const auto& tf = t.TRIPF[m];
  // The triplet fraction is interpolated linearly within the grid interval using ECFRAC.
  const double frac = tf[grid.ECBIN] + (tf[grid.ECBIN + 1] - tf[grid.ECBIN]) * grid.ECFRAC;
  // A fraction below 1e-5 counts as no triplet, and no draw is made for it.
  if (frac < 1e-5 || UNIRAND(seeds) > frac) return out;  // no vacancy: IZ 0, IS 30
  const double u = UNIRAND(seeds);
  const auto& c = t.PTRSH[m];
  // The PTRSH interval holding u picks a Compton shell with probability equal to its occupation
  // share.
  const auto k = static_cast<std::size_t>(upper_closed_interval(c, 1, comp.NOSCCO[m] + 1, u));
  // A shell bound below ERLXMIN leaves the defaults IZ 0 and IS 30.
  if (comp.UICO[m][k] < comp.ERLXMIN[m]) return out;
  out.IZ = comp.KZCO[m][k];
  out.IS = comp.KSCO[m][k];
  return out;
}

}  // namespace engine
