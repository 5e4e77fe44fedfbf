/*
 * Computes the inelastic-collision integrals of electrons and positrons and samples single hard
 * inelastic collisions, using one oscillator model for both. inxs1 splits each oscillator's
 * spectrum into distant collisions (a triangle in loss for bound shells, a single loss WS for the
 * conduction band) and close binary collisions (Moller for electrons, Bhabha for positrons).
 * Losses above WCC go to the hard moments H and losses below it to the soft moments S and angular
 * moments R. inxs sums these over the material's oscillators, weighting each by comp.F, and keeps
 * each oscillator's share in scratch. store_oscillator_selection turns the FH0 shares into the
 * cumulative table that inel bisects, so that table must be filled before EINEL or PINEL run, and
 * the grid state must already be set for E.
 */
#include "engine/inelastic.h"

#include <algorithm>
#include <cmath>

#include "engine/numerics.h"
#include "engine/search.h"

namespace engine {

namespace {

// Losses closer than this to a threshold (eV) count as below it.
constexpr double kTiny = 1.0e-6;
// Ionisation energies at or below this (eV) mark the conduction band.
constexpr double kBoundU = 1.0e-3;
// Relative tolerance of the soft close angular integrals.
constexpr double kMuTol = 1.0e-7;
// Shell indices below this are K, L and M shells.
constexpr int kFirstOuterShell = 10;

// The energy limits of one oscillator (step 3 of the one-oscillator
// integrals, shared by the samplers): largest distant loss of the triangle
// WM, effective resonance WS, recoil cut-off QS, upper energy of close
// collisions EC, largest close loss WC, largest distant loss WD.
struct OscLimits {
  // False for the conduction band (U at or below kBoundU), whose limits come from W alone.
  bool bound = false;
  double WM = 0.0, WS = 0.0, QS = 0.0, EC = 0.0, WC = 0.0, WD = 0.0;
};

// Example: U = 10, W = 20 gives WM = 40. With E = 100 > 40 the limits stay WS = 20, QS = 10, and
// an electron gets EC = 110, WC = 55, WD = min(40, 55) = 40. With E = 30 the code instead sets WS
// = 50/3, QS = 7.5 and WM = 30.
OscLimits osc_limits(double E, double U, double W, bool positron) {
  OscLimits o;
  if (U > kBoundU) {
    o.bound = true;
    o.WM = 3.0 * W - 2.0 * U;
    if (E > o.WM) {
      o.WS = W;
      o.QS = U;
    } else {
      // Just above threshold: the resonance moves so that the triangle
      // spectrum ends at E.
      o.WS = (E + 2.0 * U) / 3.0;
      o.QS = U * E / o.WM;
      o.WM = E;
    }
    // Electron close losses stop at half of EC = E + U. Positron losses run up to E.
    if (positron) {
      o.EC = E;
      o.WD = std::min(o.WM, E);
      o.WC = E;
    } else {
      o.EC = E + U;
      o.WD = std::min(o.WM, 0.5 * o.EC);
      o.WC = 0.5 * o.EC;
    }
  } else {
    // WD = W + 1 lets the single loss at W pass inxs1's test WD > WTHR + kTiny, where WTHR = W.
    o.bound = false;
    o.WM = E;
    o.WS = W;
    o.QS = W;
    o.EC = E;
    o.WD = W + 1.0;
    o.WC = positron ? E : 0.5 * E;
  }
  return o;
}

// Distant collisions with resonance WS and recoil cut-off QS (step 4):
// CPS = c p after the loss WS, QMIN the minimum recoil energy, SL and ST the
// longitudinal and transverse parts (0 when QMIN >= QS).
struct Distant {
  double CPS = 0.0, QMIN = 0.0, SL = 0.0, ST = 0.0;
};

// Requires E > WS so that CPS is real. SL and ST stay 0 when QMIN >= QS, so the distant part
// vanishes.
Distant distant_parts(double E, double CP, double WS, double QS, double GAM2, double BETA2,
                      double DELTA) {
  Distant d;
  d.CPS = std::sqrt((E - WS) * (E - WS + kInelTwoMec2));
  // For a loss tiny next to E, CP - CPS would cancel almost completely, so a series in WS is used
  // instead.
  if (WS > 1.0e-6 * E) {
    const double dp = CP - d.CPS;
    d.QMIN = std::sqrt(dp * dp + kInelMec2Sq) - kInelMec2;
  } else {
    const double q = WS * WS / (kInelTwoMec2 * BETA2);
    d.QMIN = q * (1.0 - q * kInelRtwoMec2);
  }
  if (d.QMIN < QS) {
    d.SL = std::log(QS * (d.QMIN + kInelTwoMec2) / (d.QMIN * (QS + kInelTwoMec2)));
    d.ST = std::max(std::log(GAM2) - BETA2 - DELTA, 0.0);
  }
  return d;
}

// Moment of order j (0, 1, 2) of the triangle F1 (WM - w) between a and b.
double triangle_moment(double F1, double WM, double a, double b, int j) {
  const double p1 = j + 1.0, p2 = j + 2.0;
  auto prim = [&](double w) { return WM * std::pow(w, p1) / p1 - std::pow(w, p2) / p2; };
  return F1 * (prim(b) - prim(a));
}

// Moments of order 0, 1, 2 of the Moller spectrum
// (1/w^2)[1 + (w/(EC-w))^2 - (1-a) w/(EC-w) + a (w/EC)^2] between wl and wu.
void moller_moments(double EC, double a, double wl, double wu, double& m0, double& m1,
                    double& m2) {
  // Primitives of the three moments. The logs need 0 < wl < wu < EC.
  auto p0 = [&](double w) {
    return -1.0 / w + 1.0 / (EC - w) - (1.0 - a) / EC * std::log(w / (EC - w)) + a * w / (EC * EC);
  };
  auto p1 = [&](double w) {
    return std::log(w) + EC / (EC - w) + (2.0 - a) * std::log(EC - w) +
           0.5 * a * w * w / (EC * EC);
  };
  auto p2 = [&](double w) {
    return (3.0 - a) * w + EC * EC / (EC - w) + (3.0 - a) * EC * std::log(EC - w) +
           a * w * w * w / (3.0 * EC * EC);
  };
  m0 = p0(wu) - p0(wl);
  m1 = p1(wu) - p1(wl);
  m2 = p2(wu) - p2(wl);
}

// Moments of order 0, 1, 2 of the Bhabha spectrum
// (1/w^2)[1 - b1 k + b2 k^2 - b3 k^3 + b4 k^4], k = w/E, between wl and wu.
void bhabha_moments(double E, double b1, double b2, double b3, double b4, double wl, double wu,
                    double& m0, double& m1, double& m2) {
  // Primitives built term by term from the polynomial in k. They need wl > 0.
  const double e2 = E * E, e3 = e2 * E, e4 = e3 * E;
  auto p0 = [&](double w) {
    return -1.0 / w - b1 / E * std::log(w) + b2 * w / e2 - b3 * w * w / (2.0 * e3) +
           b4 * w * w * w / (3.0 * e4);
  };
  auto p1 = [&](double w) {
    return std::log(w) - b1 * w / E + b2 * w * w / (2.0 * e2) - b3 * w * w * w / (3.0 * e3) +
           b4 * w * w * w * w / (4.0 * e4);
  };
  auto p2 = [&](double w) {
    const double w2 = w * w;
    return w - b1 * w2 / (2.0 * E) + b2 * w2 * w / (3.0 * e2) - b3 * w2 * w2 / (4.0 * e3) +
           b4 * w2 * w2 * w / (5.0 * e4);
  };
  m0 = p0(wu) - p0(wl);
  m1 = p1(wu) - p1(wl);
  m2 = p2(wu) - p2(wl);
}

// mu = (1 - cos theta)/2 of the projectile after a binary loss w.
double mu_of_loss(double E, double CP, double w) {
  // Two-body kinematics: mu is 0 at w = 0 and grows with w.
  const double cpp = std::sqrt((E - w) * (E - w + kInelTwoMec2));
  const double dp = CP - cpp;
  return (w * (w + kInelTwoMec2) - dp * dp) / (4.0 * CP * cpp);
}

// w(mu) and dw/dmu of the angular integrands.
inline void loss_of_mu(const MuDcsBlock& b, double RMU, double& w, double& dwdmu) {
  // Inverse of mu_of_loss, with s = 2 mu (1 - mu). inxs1 stores (c p)^2 in b.CPS. dwdmu is 0 at mu
  // = 0.5, where s and w are largest.
  const double s = 2.0 * RMU * (1.0 - RMU);
  const double D = b.E * s + kInelMec2;
  w = b.CPS * s / D;
  dwdmu = b.CPS * kInelMec2 * (2.0 - 4.0 * RMU) / (D * D);
}

// Bhabha coefficients b1..b4 at gamma GAM with a = ((gamma-1)/gamma)^2.
void bhabha_coefficients(double GAM, double a, double& b1, double& b2, double& b3, double& b4) {
  // inxs1 passes (E/(E + mec2))^2, which equals ((GAM - 1)/GAM)^2 because GAM - 1 = E/mec2.
  const double gp1 = GAM + 1.0, gp12 = gp1 * gp1;
  b1 = a * (2.0 * gp12 - 1.0) / (GAM * GAM - 1.0);
  b2 = a * (3.0 + 1.0 / gp12);
  b3 = 2.0 * a * GAM * (GAM - 1.0) / gp12;
  b4 = a * (GAM - 1.0) * (GAM - 1.0) / gp12;
}

// The one-oscillator integrals of both particles.
void inxs1(platform::Io& io, double E, double UK, double WK, double DELTA, double WCC,
           bool positron, OscillatorXS& out) {
  // Every moment stays 0 when E is below the threshold (UK for bound shells, WK otherwise).
  out = OscillatorXS{};
  const bool bound = UK > kBoundU;
  const double WTHR = bound ? UK : WK;
  if (E < WTHR + kTiny) return;

  const double GAM = 1.0 + E * kInelRmec2;
  const double GAM2 = GAM * GAM;
  const double BETA2 = (GAM2 - 1.0) / GAM2;
  // Common factor applied to all nine outputs at the end.
  const double C = kInelPielr2 / BETA2;
  const double AMOL = (E / (E + kInelMec2)) * (E / (E + kInelMec2));
  const double CPS2 = E * (E + kInelTwoMec2);
  const double CP = std::sqrt(CPS2);

  const OscLimits o = osc_limits(E, UK, WK, positron);

  // Distant collisions.
  if (o.WD > WTHR + kTiny) {
    const Distant d = distant_parts(E, CP, o.WS, o.QS, GAM2, BETA2, DELTA);
    // Angular moments of soft distant collisions, taken over the range RMU1..RMU1+RMU2 of mu. They
    // are computed only when the cutoff lies above the threshold.
    if (WCC > WTHR && d.QMIN < o.QS) {
      const double dp = CP - d.CPS;
      const double RMU1 = dp * dp / (4.0 * CP * d.CPS);
      const double RMU2 = (o.QS * (o.QS + kInelTwoMec2) - dp * dp) / (4.0 * CP * d.CPS);
      const double L = std::log((RMU1 + RMU2) / RMU1);
      out.R0 = (d.ST + L) / o.WS;
      out.R1 = (RMU2 - RMU1 * L) / o.WS;
      out.R2 = (RMU1 * RMU1 * L + RMU2 * (0.5 * RMU2 - RMU1)) / o.WS;
    }
    const double SD = d.SL + d.ST;
    if (SD > 0.0) {
      if (bound) {
        // F1 makes the whole triangle from UK to WM integrate to SD/WS: the integral of (WM - w)
        // is den/2.
        const double den = (o.WM - UK) * (o.WM - UK);
        const double F1 = 2.0 * SD / (o.WS * den);
        // The hard part runs from max(UK, WCC) to WD.
        if (WCC < o.WD) {
          const double wl = std::max(UK, WCC);
          out.H0 = triangle_moment(F1, o.WM, wl, o.WD, 0);
          out.H1 = triangle_moment(F1, o.WM, wl, o.WD, 1);
          out.H2 = triangle_moment(F1, o.WM, wl, o.WD, 2);
        }
        if (WCC >= UK) {
          const double ws = std::min(WCC, o.WD);
          out.S0 = triangle_moment(F1, o.WM, UK, ws, 0);
          out.S1 = triangle_moment(F1, o.WM, UK, ws, 1);
          out.S2 = triangle_moment(F1, o.WM, UK, ws, 2);
          // frac is the share of the triangle's area lying between UK and ws. It scales the R
          // moments, which were computed for the full resonance.
          const double frac = (2.0 * o.WM * (ws - UK) - ws * ws + UK * UK) / den;
          out.R0 *= frac;
          out.R1 *= frac;
          out.R2 *= frac;
        }
      } else if (o.WS > WCC) {
        out.H0 = SD / o.WS;
        out.H1 = SD;
        out.H2 = SD * o.WS;
      } else {
        out.S0 = SD / o.WS;
        out.S1 = SD;
        out.S2 = SD * o.WS;
      }
    }
  }

  // Close collisions.
  if (o.WC >= WTHR + kTiny) {
    MuDcsBlock blk;
    blk.E = E;
    blk.EC = o.EC;
    blk.CPS = CPS2;
    blk.A = AMOL;
    if (positron) bhabha_coefficients(GAM, AMOL, blk.B1, blk.B2, blk.B3, blk.B4);
    auto moments = [&](double wl, double wu, double& m0, double& m1, double& m2) {
      if (positron) {
        bhabha_moments(E, blk.B1, blk.B2, blk.B3, blk.B4, wl, wu, m0, m1, m2);
      } else {
        moller_moments(o.EC, AMOL, wl, wu, m0, m1, m2);
      }
    };
    // Hard close losses run from max(WTHR, WCC) to WC, soft ones from WTHR to min(WCC, WC).
    const double wlh = std::max(WTHR, WCC);
    if (wlh < o.WC) {
      double m0, m1, m2;
      moments(wlh, o.WC, m0, m1, m2);
      out.H0 += m0;
      out.H1 += m1;
      out.H2 += m2;
    }
    if (WCC > WTHR) {
      double m0, m1, m2;
      moments(WTHR, std::min(WCC, o.WC), m0, m1, m2);
      out.S0 += m0;
      out.S1 += m1;
      out.S2 += m2;
    }
    // The soft close angular moments have no closed form, so SUMGA integrates the mu-form
    // integrand from mu(WTHR) to mu(cutoff), once for each MOM 0..2. For positrons a cutoff within
    // 1 eV of E takes mu = 0.5.
    if (WTHR <= WCC) {
      const double RMUL = mu_of_loss(E, CP, WTHR);
      double RMUU;
      if (positron) {
        RMUU = WCC < E - 1.0 ? mu_of_loss(E, CP, WCC) : 0.5;
      } else {
        RMUU = mu_of_loss(E, CP, std::min(WCC, o.WC));
      }
      if (RMUU > RMUL) {
        double R[3];
        for (int j = 0; j <= 2; ++j) {
          blk.MOM = j;
          auto f = [&blk, positron](double mu) {
            return positron ? PINMUDCS(blk, mu) : EINMUDCS(blk, mu);
          };
          R[j] = SUMGA(f, RMUL, RMUU, kMuTol, io);
        }
        out.R0 += R[0];
        out.R1 += R[1];
        out.R2 += R[2];
      }
    }
  }

  out.H0 *= C;
  out.H1 *= C;
  out.H2 *= C;
  out.S0 *= C;
  out.S1 *= C;
  out.S2 *= C;
  out.R0 *= C;
  out.R1 *= C;
  out.R2 *= C;
}

// Leaves xs all zero, DELTA included, for a material with no oscillators. Each oscillator's
// weighted terms stay in scr for store_oscillator_selection.
void inxs(platform::Io& io, const MaterialComposition& comp, double E, double WCC, int M,
          bool positron, InelasticXS& xs, InelasticScratch& scr) {
  xs = InelasticXS{};
  const auto m = static_cast<std::size_t>(M);
  const int n = comp.NOSC[m];
  if (n <= 0) return;
  // Computed once per call and shared by every oscillator of material M.
  xs.DELTA = density_effect(comp, M, E);
  for (int k = 1; k <= n; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    OscillatorXS o;
    inxs1(io, E, comp.UI[m][kk], comp.WRI[m][kk], xs.DELTA, WCC, positron, o);
    const double f = comp.F[m][kk];
    scr.FH0[kk] = f * o.H0;
    scr.FH1[kk] = f * o.H1;
    scr.FH2[kk] = f * o.H2;
    scr.FS0[kk] = f * o.S0;
    scr.FS1[kk] = f * o.S1;
    scr.FS2[kk] = f * o.S2;
    // Transport moments from R1 and R2 (2 R1 and 6 (R1 - R2)), weighted like the rest.
    scr.FT1[kk] = 2.0 * f * o.R1;
    scr.FT2[kk] = 6.0 * f * (o.R1 - o.R2);
    xs.XH0 += scr.FH0[kk];
    xs.XH1 += scr.FH1[kk];
    xs.XH2 += scr.FH2[kk];
    xs.XS0 += scr.FS0[kk];
    xs.XS1 += scr.FS1[kk];
    xs.XS2 += scr.FS2[kk];
    xs.XT1 += scr.FT1[kk];
    xs.XT2 += scr.FT2[kk];
  }
}

}  // namespace

// Finds the root x of F(x) = ZT/(GAM^2 OP2): first doubling x from the last oscillator's WRI^2
// until F falls to TST or below, then bisecting down to a relative width of 1e-12. Returns 0 when
// even F(0) is below TST.
double density_effect(const MaterialComposition& comp, int M, double E) {
  const auto m = static_cast<std::size_t>(M);
  const int n = comp.NOSC[m];
  if (n <= 0) return 0.0;
  const auto& f = comp.F[m];
  const auto& w = comp.WRI[m];
  auto F = [&](double x) {
    double s = 0.0;
    for (std::size_t k = 1; k <= static_cast<std::size_t>(n); ++k) s += f[k] / (w[k] * w[k] + x);
    return s;
  };
  const double GAM = 1.0 + E * kInelRmec2;
  const double GO2 = GAM * GAM * comp.OP2[m];
  const double TST = comp.ZT[m] / GO2;
  if (F(0.0) < TST) return 0.0;

  const double wn = w[static_cast<std::size_t>(n)];
  double x = wn * wn;
  do {
    x += x;
  } while (F(x) > TST);
  double lo = 0.0, hi = x, mid = 0.0;
  do {
    mid = 0.5 * (lo + hi);
    if (F(mid) > TST) {
      lo = mid;
    } else {
      hi = mid;
    }
  } while (hi - lo > 1.0e-12 * mid);
  double s = 0.0;
  // The density-effect sum over oscillators at the root mid.
  for (std::size_t k = 1; k <= static_cast<std::size_t>(n); ++k) s += f[k] * std::log(1.0 + mid / (w[k] * w[k]));
  return s / comp.ZT[m] - mid / GO2;
}

// Integrand for SUMGA: the Moller spectrum at w(mu), times dw/dmu, times mu^MOM.
double EINMUDCS(const MuDcsBlock& b, double RMU) {
  double w, dwdmu;
  loss_of_mu(b, RMU, w, dwdmu);
  const double ratio = w / (b.EC - w);
  const double kc = w / b.EC;
  const double dcs = (1.0 + ratio * ratio - (1.0 - b.A) * ratio + b.A * kc * kc) / (w * w);
  return dwdmu * std::pow(RMU, b.MOM) * dcs;
}

// The same for positrons, with the Bhabha bracket in nested (Horner) form.
double PINMUDCS(const MuDcsBlock& b, double RMU) {
  double w, dwdmu;
  loss_of_mu(b, RMU, w, dwdmu);
  const double k = w / b.E;
  const double dcs = (1.0 - k * (b.B1 - k * (b.B2 - k * (b.B3 - k * b.B4)))) / (w * w);
  return dwdmu * std::pow(RMU, b.MOM) * dcs;
}

// The wrappers fix the particle: the E forms use Moller, the P forms Bhabha.
void EINXS1(platform::Io& io, double E, double UK, double WK, double DELTA, double WCC,
            OscillatorXS& out) {
  inxs1(io, E, UK, WK, DELTA, WCC, false, out);
}

void PINXS1(platform::Io& io, double E, double UK, double WK, double DELTA, double WCC,
            OscillatorXS& out) {
  inxs1(io, E, UK, WK, DELTA, WCC, true, out);
}

void EINXS(platform::Io& io, const MaterialComposition& comp, double E, double WCC, int M,
           InelasticXS& xs, InelasticScratch& scr) {
  inxs(io, comp, E, WCC, M, false, xs, scr);
}

void PINXS(platform::Io& io, const MaterialComposition& comp, double E, double WCC, int M,
           InelasticXS& xs, InelasticScratch& scr) {
  inxs(io, comp, E, WCC, M, true, xs, scr);
}

// Entry k of row (M, i) is the FH0 sum over oscillators before k divided by the total, so entry 1
// is 0. For FH0 = 1, 3 the entries are 0 and 0.25. When the total is at most 1e-35 every entry is
// 1.
void store_oscillator_selection(InelasticTables& t, int KPAR, int M, int i, int NOSC,
                                const InelasticScratch& scr) {
  double total = 0.0;
  for (int k = 1; k <= NOSC; ++k) total += scr.FH0[static_cast<std::size_t>(k)];
  double sum = 0.0;
  for (int k = 1; k <= NOSC; ++k) {
    double& p = KPAR == 3 ? t.pin(M, i, k) : t.ein(M, i, k);
    p = total > 1.0e-35 ? sum / total : 1.0;
    sum += scr.FH0[static_cast<std::size_t>(k)];
  }
}

namespace {

// The sampler of both particles; `positron` selects Bhabha and the
// positron table.
InelasticResult inel(RngSeeds& rng, const InelasticTables& t, const MaterialComposition& comp,
                     const MaterialParams& mp, const EnergyGrid& grid, double E, double DELTA,
                     int M, bool positron) {
  InelasticResult out;  // no collision
  out.EP = E;

  const auto m = static_cast<std::size_t>(M);
  const double WCC = mp.WCC[m];
  // No loss can exceed E, so no hard collision is possible: EP = E and nothing else is set.
  if (WCC > E) return out;

  // Grid energy by random hopping between the two neighbours.
  const int bin = grid.ECBIN;
  // Takes bin + 1 with probability equal to ln E's fractional position in the bin (0.3 of the way
  // gives 0.3). On average this interpolates the selection tables linearly.
  const int JE = UNIRAND(rng) < (grid.ECLN - grid.EGLN[static_cast<std::size_t>(bin)]) * grid.EGRCP
                     ? bin + 1
                     : bin;

  // Oscillator, by bisection of the cumulative selection table.
  const int n = comp.NOSC[m];
  const double xi = UNIRAND(rng);
  const int K = upper_closed_interval(
      [&](int k) { return positron ? t.pin(M, JE, k) : t.ein(M, JE, k); }, 1, n + 1, xi);
  if (n <= 0) return out;  // no oscillators: nothing to collide with
  const auto kk = static_cast<std::size_t>(K);
  const double UK = comp.UI[m][kk];
  const double WK = comp.WRI[m][kk];
  const bool bound = UK > kBoundU;
  // The threshold includes WCC, so only hard losses are sampled here.
  const double WTHR = bound ? std::max(WCC, UK) : std::max(WCC, WK);
  if (E < WTHR + kTiny) return out;

  const OscLimits o = osc_limits(E, UK, WK, positron);
  const double GAM = 1.0 + E * kInelRmec2;
  const double GAM2 = GAM * GAM;
  const double BETA2 = (GAM2 - 1.0) / GAM2;
  const double AMOL = ((GAM - 1.0) / GAM) * ((GAM - 1.0) / GAM);
  const double BB = E + kInelTwoMec2;
  const double CPS2 = E * BB;
  const double CP = std::sqrt(CPS2);

  // Distant partial cross sections.
  double DL = 0.0, DT = 0.0;
  Distant d;
  // A bound shell has no hard distant part when the cutoff exceeds WM or the threshold exceeds WD.
  // An unbound one has none when WCC > WK.
  const bool no_distant = bound ? (WCC > o.WM || WTHR > o.WD) : (WCC > WK);
  if (!no_distant) {
    d = distant_parts(E, CP, o.WS, o.QS, GAM2, BETA2, DELTA);
    DL = d.SL / o.WS;
    DT = d.ST / o.WS;
    if (bound) {
      // F0 is the triangle's area between WTHR and WD, as a share of the whole, so it counts only
      // the hard distant losses.
      const double F0 = (o.WD - WTHR) * (2.0 * o.WM - o.WD - WTHR) / ((o.WM - UK) * (o.WM - UK));
      DL *= F0;
      DT *= F0;
    }
  }

  // Close partial cross section.
  double SC = 0.0, RCL = 0.0, B1 = 0.0, B2 = 0.0, B3 = 0.0, B4 = 0.0;
  if (positron) {
    bhabha_coefficients(GAM, AMOL, B1, B2, B3, B4);
    // Closed integral of the Bhabha spectrum over k from RCL to 1, divided by E.
    RCL = WTHR / E;
    SC = (1.0 / RCL - 1.0 + B1 * std::log(RCL) + B2 * (1.0 - RCL) + B3 * (RCL * RCL - 1.0) / 2.0 +
          B4 * (1.0 - RCL * RCL * RCL) / 3.0) /
         E;
  } else {
    RCL = WTHR / o.EC;
    // Electron close losses end at EC/2, so SC stays 0 unless RCL < 0.5.
    if (RCL < 0.5) {
      SC = ((0.5 - RCL) * AMOL + 1.0 / RCL + (1.0 - AMOL) * std::log(RCL / (1.0 - RCL)) -
            1.0 / (1.0 - RCL)) /
           o.EC;
    }
  }

  const double TOT = SC + DL + DT;
  // Returns with IOSC unset and EP = E when no channel has weight.
  if (TOT < 1.0e-35) return out;
  out.IOSC = K;
  // TS chooses close (below SC), distant longitudinal (below SC + DL), or else distant transverse.
  const double TS = UNIRAND(rng) * TOT;
  const bool inner = comp.KS[m][kk] < kFirstOuterShell;
  // Knock-on energy of close and transverse collisions: the binding energy
  // stays with the relaxation when it will emit something.
  const bool bind_close = inner && UK > comp.ERLXMIN[m];

  if (TS < SC) {
    double RK;
    if (positron) {
      for (;;) {
        // Draws RK from 1/k^2 on [RCL, 1] by inversion and accepts it with the Bhabha bracket. RCL
        // = 0.1 and u = 0.5 give RK = 0.1/0.55 = 0.182.
        RK = RCL / (1.0 - UNIRAND(rng) * (1.0 - RCL));
        if (UNIRAND(rng) <= 1.0 - RK * (B1 - RK * (B2 - RK * (B3 - RK * B4)))) break;
      }
      out.DE = RK * E;
      out.EP = E - out.DE;
      out.CDT = std::sqrt(out.EP * BB / (E * (BB - out.DE)));
    } else {
      // Proposals mix 1/k^2 (weight 1) and uniform (weight G) on [RCL, 0.5]: x = 0 gives RCL and x
      // = 1 gives 0.5. The bound 1 + A RK^2 covers the Moller bracket for the rejection.
      const double A = 5.0 * AMOL;
      const double G = 0.5 * A * RCL;
      for (;;) {
        const double x = UNIRAND(rng) * (1.0 + G);
        if (x < 1.0) {
          RK = RCL / (1.0 - x * (1.0 - 2.0 * RCL));
        } else {
          RK = RCL + (x - 1.0) * (0.5 - RCL) / G;
        }
        const double rho = RK / (1.0 - RK);
        if (UNIRAND(rng) * (1.0 + A * RK * RK) <= 1.0 + rho * rho - rho + AMOL * (RK * RK + rho)) {
          break;
        }
      }
      // EC = E + UK, so the loss carries the binding energy too.
      out.DE = RK * o.EC;
      out.EP = E - out.DE;
      out.CDT = std::sqrt(out.EP * BB / (E * (BB - out.DE)));
    }
    // Rounding can put these a few ulps above 1.
    out.CDT = std::min(out.CDT, 1.0);
    out.CDTS = std::min(std::sqrt(out.DE * BB / (E * (out.DE + kInelTwoMec2))), 1.0);
    // Energy given to the knock-on. UK is removed only for inner shells whose UK exceeds ERLXMIN.
    out.ES = bind_close ? out.DE - UK : out.DE;
    return out;
  }

  // Distant collision: the loss, then the kind.
  if (bound) {
    const double a = o.WM - WTHR;
    // Inverse of the triangle's cumulative over [WTHR, WD]. u = 0 gives r = (WM - WTHR)^2 and DE =
    // WTHR; u = 1 gives r = (WM - WD)^2 and DE = WD. max(r, 0) absorbs rounding.
    const double r = a * a - UNIRAND(rng) * (o.WD - WTHR) * (2.0 * o.WM - WTHR - o.WD);
    out.DE = o.WM - std::sqrt(std::max(r, 0.0));
  } else {
    out.DE = o.WS;
  }
  out.EP = E - out.DE;
  if (TS < SC + DL) {
    const double Q0 = d.QMIN / (1.0 + d.QMIN * kInelRtwoMec2);
    const double Q =
        Q0 / (std::pow((Q0 / o.QS) * (1.0 + o.QS * kInelRtwoMec2), UNIRAND(rng)) - Q0 * kInelRtwoMec2);
    const double QTREV = Q * (Q + kInelTwoMec2);
    out.CDT = std::min((d.CPS * d.CPS + CPS2 - QTREV) / (2.0 * CP * d.CPS), 1.0);
    // Longitudinal: UK is removed for every inner shell, with no ERLXMIN test.
    out.ES = inner ? out.DE - UK : out.DE;
    out.CDTS = std::min(0.5 * (o.WS * (E - o.WS + BB) + QTREV) / std::sqrt(CPS2 * QTREV), 1.0);
  } else {
    // Transverse: the projectile keeps its direction.
    out.CDT = 1.0;
    out.ES = bind_close ? out.DE - UK : out.DE;
    out.CDTS = 1.0;
  }
  return out;
}

}  // namespace

InelasticResult EINEL(RngSeeds& rng, const InelasticTables& t, const MaterialComposition& comp,
                      const MaterialParams& mp, const EnergyGrid& grid, double E, double DELTA,
                      int M) {
  // Electron form of the sampler, reading the electron selection table.
  return inel(rng, t, comp, mp, grid, E, DELTA, M, false);
}

InelasticResult PINEL(RngSeeds& rng, const InelasticTables& t, const MaterialComposition& comp,
                      const MaterialParams& mp, const EnergyGrid& grid, double E, double DELTA,
                      int M) {
  return inel(rng, t, comp, mp, grid, E, DELTA, M, true);
}

}  // namespace engine
