#include "tools/matgen/models.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/mrmatr.h"

namespace matgen {

namespace {

double beta2_of(double E) {
  double g = 1.0 + E / kMec2;
  return (g * g - 1.0) / (g * g);
}

// Davies-Bethe-Maximon Coulomb correction f(Z).
double coulomb_f(int Z) {
  double a2 = (kAlpha * Z) * (kAlpha * Z);
  return a2 * (1.0 / (1.0 + a2) + 0.20206 - 0.0369 * a2 + 0.0083 * a2 * a2 - 0.002 * a2 * a2 * a2);
}

// Tsai's fits of the Thomas-Fermi screening functions.
double phi1(double g) {
  return 20.863 - 2.0 * std::log(1.0 + (0.55846 * g) * (0.55846 * g)) -
         4.0 * (1.0 - 0.6 * std::exp(-0.9 * g) - 0.4 * std::exp(-1.5 * g));
}
double phi2(double g) { return phi1(g) - (2.0 / 3.0) / (1.0 + 6.5 * g + 6.0 * g * g); }
double psi1(double e) {
  return 28.340 - 2.0 * std::log(1.0 + (3.621 * e) * (3.621 * e)) -
         4.0 * (1.0 - 0.7 * std::exp(-8.0 * e) - 0.3 * std::exp(-29.2 * e));
}
double psi2(double e) { return psi1(e) - (2.0 / 3.0) / (1.0 + 40.0 * e + 400.0 * e * e); }

// Composite Simpson rule of f on [a, b] with n (even) intervals.
template <class F>
double simpson(F&& f, double a, double b, int n) {
  double h = (b - a) / n, s = f(a) + f(b);
  for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * f(a + i * h);
  return s * h / 3.0;
}

// W dsigma/dW per atom (cm²) of an electron of kinetic energy E.
double brems_atom(int Z, double E, double kappa) {
  kappa = std::min(kappa, 1.0 - 1e-9);
  const double t0 = E / kMec2, E0 = t0 + 1.0, k = kappa * t0, Ep = E0 - k;
  const double are2 = kAlpha * kRe * kRe;
  // Non-relativistic Bethe-Heitler with the Elwert factor.
  double low = 0.0;
  {
    double p0 = std::sqrt(t0 * (t0 + 2.0)), t = t0 - k, p = std::sqrt(t * (t + 2.0));
    double b0 = p0 / E0, b = std::max(p / Ep, 1e-12);
    double elwert = (b0 / b) * (1.0 - std::exp(-2.0 * kPi * kAlpha * Z / b0)) /
                    (1.0 - std::exp(-2.0 * kPi * kAlpha * Z / b));
    low = (16.0 / 3.0) * are2 * Z * Z / (p0 * p0) * std::log((p0 + p) / (p0 - p)) * elwert;
  }
  // Screened Bethe-Heitler in Tsai's form.
  double high = 0.0;
  {
    double y = k / E0, lnZ = std::log(static_cast<double>(Z));
    double g = 100.0 * k / (E0 * Ep * std::cbrt(static_cast<double>(Z)));
    double e = 100.0 * k / (E0 * Ep * std::pow(static_cast<double>(Z), 2.0 / 3.0));
    double nuc = std::max(phi1(g) - 4.0 / 3.0 * lnZ - 4.0 * coulomb_f(Z), 0.0);
    double ele = std::max(psi1(e) - 8.0 / 3.0 * lnZ, 0.0);
    high = are2 * ((4.0 / 3.0 - 4.0 / 3.0 * y + y * y) * (Z * Z * nuc + Z * ele) +
                   (2.0 / 3.0) * (1.0 - y) * (Z * Z * (phi1(g) - phi2(g)) + Z * (psi1(e) - psi2(e))));
  }
  double w = std::clamp(std::log(E / 0.5e6) / std::log(10.0), 0.0, 1.0);
  return (1.0 - w) * low + w * high;
}

// Unscreened pair cross section / (alpha re² Z²), Maximon's expansions.
double maximon(double k) {
  auto lowk = [](double k) {
    double e = (2.0 * k - 4.0) / (2.0 + k + 2.0 * std::sqrt(2.0 * k));
    double r = (k - 2.0) / k;
    return (2.0 * kPi / 3.0) * r * r * r *
           (1.0 + e / 2.0 + 23.0 * e * e / 40.0 + 11.0 * e * e * e / 60.0 + 29.0 * e * e * e * e / 960.0);
  };
  auto highk = [](double k) {
    const double z3 = 1.2020569031595942, pi2 = kPi * kPi;
    double L = std::log(2.0 * k), r = 2.0 / k, r2 = r * r;
    return 28.0 / 9.0 * L - 218.0 / 27.0 +
           r2 * (6.0 * L - 3.5 + 2.0 / 3.0 * L * L * L - L * L - pi2 / 3.0 * L + 2.0 * z3 + pi2 / 6.0) -
           r2 * r2 * (3.0 / 16.0 * L + 0.125) - r2 * r2 * r2 * (29.0 / 2304.0 * L - 77.0 / 13824.0);
  };
  if (k <= 3.5) return lowk(k);
  if (k >= 4.5) return highk(k);
  double w = (k - 3.5);
  return (1.0 - w) * lowk(k) + w * highk(k);
}

}  // namespace

double atomic_weight(int Z) {
  if (Z < 1 || Z > 99) throw std::invalid_argument("atomic number outside 1..99");
  return engine::atomic_weight(Z);
}

void derive_composition(Material& m) {
  m.Zmol = m.Amol = 0.0;
  for (const Constituent& c : m.parts) {
    m.Zmol += c.atoms * c.Z;
    m.Amol += c.atoms * atomic_weight(c.Z);
  }
  m.nmol = m.density * kAvogadro / m.Amol;
  m.omega2 = 12.566370614359172 * m.Zmol * m.nmol * 1.48184711385634e-25 * 740.4594464068404;
  double z2 = 0.0, n = 0.0;
  for (const Constituent& c : m.parts) {
    z2 += c.atoms * c.Z * c.Z;
    n += c.atoms;
  }
  m.ZEQ = std::sqrt(z2 / n);
}

void build_oscillators(Material& m, double (*round)(double)) {
  m.osc.clear();
  for (const Constituent& c : m.parts) {
    double cb = 0.0;
    for (auto [Z, n] : m.conduction)
      if (Z == c.Z) cb = n;
    // Conduction electrons are taken from the outermost shells.
    std::vector<double> occ;
    for (const Shell& s : c.el.shells) occ.push_back(s.occupancy);
    double take = cb;
    for (int i = static_cast<int>(occ.size()) - 1; i >= 0 && take > 0.0; --i) {
      double t = std::min(take, occ[i]);
      occ[i] -= t;
      take -= t;
    }
    for (std::size_t i = 0; i < occ.size(); ++i)
      if (occ[i] > 1e-12)
        m.osc.push_back({round(c.atoms * occ[i]), round(c.el.shells[i].U), 0.0, c.Z, c.el.shells[i].index});
    if (cb > 0.0) m.osc.push_back({round(c.atoms * cb), 0.0, 0.0, c.Z, 30});
  }
  auto fill = [&](double a) {
    for (Oscillator& o : m.osc) {
      if (o.U > 0.0)
        o.W = std::sqrt(a * a * o.U * o.U + (2.0 / 3.0) * (o.f / m.Zmol) * m.omega2);
      else
        o.W = std::sqrt(o.f / m.Zmol * m.omega2);
    }
  };
  auto lnI = [&]() {
    double s = 0.0;
    for (const Oscillator& o : m.osc) s += o.f * std::log(o.W);
    return s / m.Zmol;
  };
  const double target = std::log(m.I);
  double lo = 1e-6, hi = 1e3;
  for (int it = 0; it < 200; ++it) {
    double mid = std::sqrt(lo * hi);
    fill(mid);
    (lnI() < target ? lo : hi) = mid;
  }
  fill(std::sqrt(lo * hi));
  // The written values must reproduce I: correct the largest oscillator's W
  // after rounding until the file's own sum agrees.
  std::size_t big = 0;
  for (std::size_t k = 0; k < m.osc.size(); ++k)
    if (m.osc[k].f > m.osc[big].f) big = k;
  for (Oscillator& o : m.osc) o.W = round(o.W);
  for (int it = 0; it < 5; ++it) {
    double err = lnI() - target;
    if (std::fabs(err) < 1e-12) break;
    m.osc[big].W = round(m.osc[big].W * std::exp(-err * m.Zmol / m.osc[big].f));
  }
}

double density_effect(const Material& m, double E) {
  if (m.osc.empty()) return 0.0;
  double g = 1.0 + E / kMec2;
  double t = m.Zmol / (g * g * m.omega2);
  auto F = [&](double x) {
    double s = 0.0;
    for (const Oscillator& o : m.osc) s += o.f / (o.W * o.W + x);
    return s;
  };
  if (F(0.0) < t) return 0.0;
  double x = m.osc.back().W * m.osc.back().W;
  do {
    x *= 2.0;
  } while (F(x) > t);
  double lo = 0.0, hi = x, mid;
  do {
    mid = 0.5 * (lo + hi);
    (F(mid) > t ? lo : hi) = mid;
  } while (hi - lo > 1e-12 * mid);
  double s = 0.0;
  for (const Oscillator& o : m.osc) s += o.f * std::log(1.0 + mid / (o.W * o.W));
  return s / m.Zmol - mid / (g * g * m.omega2);
}

double collision_stopping(const Material& m, double E, bool positron) {
  const double tau = E / kMec2, b2 = beta2_of(E);
  const double Ijl = m.I / (1.0 + 0.85 * m.I / E);  // Joy-Luo low-energy form, k = 0.85
  const double ir = Ijl / kMec2;
  double F;
  if (!positron) {
    F = 1.0 - b2 + (tau * tau / 8.0 - (2.0 * tau + 1.0) * std::log(2.0)) / ((tau + 1.0) * (tau + 1.0));
  } else {
    double y = 1.0 / (tau + 2.0);
    F = 2.0 * std::log(2.0) - b2 / 12.0 * (23.0 + 14.0 * y + 10.0 * y * y + 4.0 * y * y * y);
  }
  double L = std::log(tau * tau * (tau + 2.0) / (2.0 * ir * ir)) + F - density_effect(m, E);
  double S = 2.5495494084549067e-19 * kAvogadro * m.Zmol / m.Amol / b2 * L;  // eV cm²/g
  return S * 1e-6;
}

double brems_chi(const Material& m, double E, double kappa) {
  double sum = 0.0, floor = 0.0;
  for (const Constituent& c : m.parts) {
    sum += c.atoms * brems_atom(c.Z, E, kappa);
    floor += c.atoms * brems_atom(c.Z, E, 1e-12);
  }
  sum = std::max(sum, 1e-2 * floor);  // the tip of the spectrum never vanishes
  return beta2_of(E) * sum / (m.ZEQ * m.ZEQ) / 1e-27;
}

double radiative_stopping(const Material& m, double E, bool positron) {
  double integral = simpson([&](double k) { return brems_chi(m, E, k); }, 1e-12, 1.0, 400);
  double S = kAvogadro / m.Amol * m.ZEQ * m.ZEQ / beta2_of(E) * E * integral * 1e-27;  // eV cm²/g
  if (positron) {
    double t = std::log(1.0 + 1e6 * E / (m.ZEQ * m.ZEQ * kMec2));
    double Fp = 1.0 - std::exp(-t * (0.12359 - t * (0.061274 - t * (0.031516 - t * (0.0077446 -
                                   t * (0.0010595 - t * (7.0568e-5 - 1.808e-6 * t)))))));
    S *= Fp;
  }
  return S * 1e-6;
}

namespace {

struct Rutherford {
  double K, A, mf;  // K/(mu+A)² times (1 - beta² mu + mf (sqrt(mu) - mu))
  double b2;
};

Rutherford rutherford(int Z, double E, bool positron) {
  const double pc = std::sqrt(E * (E + 2.0 * kMec2)), b2 = beta2_of(E), b = std::sqrt(b2);
  const double a0 = 5.29177210903e-9, hbarc = 1.973269804e-5;  // cm, eV cm
  const double aTF = 0.88534 * a0 / std::cbrt(static_cast<double>(Z));
  const double x = hbarc / (pc * aTF);
  // Molière's screening parameter A = (x²/4)(1.13 + 3.76 a²), a = alpha Z /
  // beta. Its Coulomb term grows as 1/beta² for slow electrons in heavy
  // atoms, and A with it (in lead A reaches 1 near 5 keV): the forward peak
  // of K/(mu + A)² spreads over all angles and the total cross section,
  // 4 pi K/(A (1 + A)), would rise with energy (below ~30 keV in lead). The
  // term is held at its value at a = 1, where the Born and the classical
  // regimes meet (2.3 keV in aluminium, 130 keV in lead): below, A ~ 1/p² as
  // in the Born limit, and the cross sections fall with energy everywhere.
  const double a2 = std::min((kAlpha * Z) * (kAlpha * Z) / b2, 1.0);
  Rutherford r;
  r.A = 0.25 * x * x * (1.13 + 3.76 * a2);
  const double q = kRe * kMec2 / (2.0 * pc * b);
  r.K = Z * (Z + 1.0) * q * q;
  r.mf = (positron ? -1.0 : 1.0) * kPi * kAlpha * Z * b;
  r.b2 = b2;
  return r;
}

double spin(const Rutherford& r, double mu) {
  return std::max(1.0 - r.b2 * mu + r.mf * (std::sqrt(mu) - mu), 0.01);
}

}  // namespace

double elastic_dcs(const Material& m, double E, double mu, bool positron) {
  double s = 0.0;
  for (const Constituent& c : m.parts) {
    Rutherford r = rutherford(c.Z, E, positron);
    s += c.atoms * r.K * spin(r, mu) / ((mu + r.A) * (mu + r.A));
  }
  return s;
}

void elastic_moments(const Material& m, double E, bool positron, double& s0, double& s1, double& s2) {
  s0 = s1 = s2 = 0.0;
  for (const Constituent& c : m.parts) {
    Rutherford r = rutherford(c.Z, E, positron);
    // mu = A (e^t - 1): dmu/(mu + A)² = e^-t dt / A, smooth in t.
    const double tmax = std::log1p(1.0 / r.A);
    auto mom = [&](int j) {
      return simpson(
          [&](double t) {
            double mu = r.A * std::expm1(t);
            double w = j == 0 ? 1.0 : (j == 1 ? mu : mu * mu);
            return w * spin(r, mu) * std::exp(-t) / r.A;
          },
          0.0, tmax, 4000);
    };
    double m0 = mom(0), m1 = mom(1), m2 = mom(2);
    const double fourpi = 4.0 * kPi;
    s0 += c.atoms * r.K * fourpi * m0;
    s1 += c.atoms * r.K * fourpi * 2.0 * m1;
    s2 += c.atoms * r.K * fourpi * 6.0 * (m1 - m2);
  }
}

double lotz(double occupancy, double U, double E) {
  if (E <= U || U <= 0.0) return 0.0;
  double Ev = 0.5 * kMec2 * beta2_of(E);
  return 4.5e-14 * occupancy * std::log(E / U) / (U * Ev);
}

double pair_cs(int Z, double E) {
  const double k = E / kMec2;
  if (k <= 2.0) return 0.0;
  const double are2Z2 = kAlpha * kRe * kRe * Z * Z;
  const double sM = maximon(k);
  // Screening reduction: Tsai's screened terms against their unscreened limit.
  const double c = 0.55846, z13 = std::cbrt(static_cast<double>(Z));
  auto integrand = [&](double x) {
    double xx = x * (1.0 - x);
    if (xx <= 0.0) return 0.0;
    double g = 100.0 / (k * xx * z13);
    double d1 = 2.0 * std::log1p(1.0 / ((c * g) * (c * g))) - 2.4 * std::exp(-0.9 * g) - 1.6 * std::exp(-1.5 * g);
    double d2 = d1 + (2.0 / 3.0) / (1.0 + 6.5 * g + 6.0 * g * g);
    return (x * x + (1.0 - x) * (1.0 - x)) * std::max(d1, 0.0) + (2.0 / 3.0) * xx * std::max(d2, 0.0);
  };
  double ds = simpson(integrand, 1.0 / k, 1.0 - 1.0 / k, 400);
  double r = (k - 2.0) / k;
  double dc = 28.0 / 9.0 * coulomb_f(Z) * r * r * r;
  return are2Z2 * std::max(sM - ds - dc, 0.05 * sM);
}

double triplet_cs(int Z, double E) {
  const double k = E / kMec2, kb = 12.0;
  if (k <= 4.0) return 0.0;
  auto tsai = [&](double k) {
    const double lnZ = std::log(static_cast<double>(Z)), z23 = std::pow(static_cast<double>(Z), 2.0 / 3.0);
    auto integrand = [&](double x) {
      double xx = x * (1.0 - x);
      if (xx <= 0.0) return 0.0;
      double e = 100.0 / (k * xx * z23);
      return (x * x + (1.0 - x) * (1.0 - x)) * std::max(psi1(e) - 8.0 / 3.0 * lnZ, 0.0) +
             (2.0 / 3.0) * xx * std::max(psi2(e) - 8.0 / 3.0 * lnZ, 0.0);
    };
    return kAlpha * kRe * kRe * Z * simpson(integrand, 1.0 / k, 1.0 - 1.0 / k, 400);
  };
  if (k >= kb) return tsai(k);
  // Near its threshold (4 m c²) the cross section rises as ((k - 4)/k)³.
  double r = (k - 4.0) / k, rb = (kb - 4.0) / kb;
  return tsai(kb) * (r * r * r) / (rb * rb * rb);
}

}  // namespace matgen
