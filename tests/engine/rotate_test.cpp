// ROTDIR and POLAZIM: geometric properties of the turned direction, the
// pole branches, the sampled azimuth against its analytic density, the
// Stokes parameters after a scattering against the transverse projection
// of the field, and the polarisation carried through repeated scatterings.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/rng.h"
#include "engine/rotate.h"
#include "polarisation_testing.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A direction uniform on the sphere, from the generator.
void random_direction(engine::RngSeeds& s, double& u, double& v, double& w) {
  w = 2.0 * engine::UNIRAND(s) - 1.0;
  const double phi = kTwoPi * engine::UNIRAND(s);
  const double r = std::sqrt(1.0 - w * w);
  u = r * std::cos(phi);
  v = r * std::sin(phi);
}

TEST(Rotdir, UnitNormAndPolarCosineOverRandomTurns) {
  engine::RngSeeds s{4711, 815};
  for (int i = 0; i < 100000; ++i) {
    double u, v, w;
    random_direction(s, u, v, w);
    const double cdt = 2.0 * engine::UNIRAND(s) - 1.0;
    const double df = kTwoPi * engine::UNIRAND(s);
    const double u0 = u, v0 = v, w0 = w;
    engine::ROTDIR(cdt, df, u, v, w);
    ASSERT_NEAR(u * u + v * v + w * w, 1.0, 1e-14) << i;
    ASSERT_NEAR(u * u0 + v * v0 + w * w0, cdt, 1e-14) << i;
  }
}

TEST(Rotdir, PoleBranches) {
  // Along +z the new direction is (t cos DF, t sin DF, CDT).
  double u = 0.0, v = 0.0, w = 1.0;
  engine::ROTDIR(0.6, 0.5, u, v, w);
  EXPECT_NEAR(u, 0.8 * std::cos(0.5), 1e-15);
  EXPECT_NEAR(v, 0.8 * std::sin(0.5), 1e-15);
  EXPECT_EQ(w, 0.6);
  // Along -z: (-t cos DF, t sin DF, -CDT); CDT = 1 keeps moving along -z.
  u = 0.0, v = 0.0, w = -1.0;
  engine::ROTDIR(0.6, 0.5, u, v, w);
  EXPECT_NEAR(u, -0.8 * std::cos(0.5), 1e-15);
  EXPECT_NEAR(v, 0.8 * std::sin(0.5), 1e-15);
  EXPECT_EQ(w, -0.6);
  u = 0.0, v = 0.0, w = -1.0;
  engine::ROTDIR(1.0, 2.0, u, v, w);
  EXPECT_EQ(u, -0.0);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(w, -1.0);
}

TEST(Rotdir, NormalisesALongDirectionFirst) {
  // (0, 3, 4) has length 5: it is turned as (0, 0.6, 0.8).
  double u = 0.0, v = 3.0, w = 4.0;
  engine::ROTDIR(0.25, 1.0, u, v, w);
  EXPECT_NEAR(u * u + v * v + w * w, 1.0, 1e-14);
  EXPECT_NEAR(0.6 * v + 0.8 * w, 0.25, 1e-14);
}

TEST(Rotdir, CosineRoundedBeyondOneIsNoDeflection) {
  double u = 0.6, v = 0.0, w = 0.8;
  engine::ROTDIR(1.0 + 2e-16, 0.3, u, v, w);
  EXPECT_FALSE(std::isnan(u) || std::isnan(v) || std::isnan(w));
  EXPECT_NEAR(u, 0.6, 1e-15);
  EXPECT_NEAR(w, 0.8, 1e-15);
}

TEST(Polazim, UnpolarisedPhotonAcceptsFirstAzimuthWithinBound) {
  // All Stokes parameters 0: b = A on every trial and M = A + G 1e-8, so
  // the first azimuth is taken unless u2 M > A. Draws: azimuth, acceptance.
  engine::RngSeeds s{99, 101};
  engine::RngSeeds copy = s;
  const double u1 = engine::UNIRAND(copy);
  const double u2 = engine::UNIRAND(copy);
  const double cdt = 0.4, B = 0.3;
  const double A = B + 1.0 + cdt * cdt, G = 1.0 - cdt * cdt;
  ASSERT_LE(u2 * (G * 1e-8 + A), A);
  double df = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, u = 0.0, v = 0.0, w = 1.0;
  engine::POLAZIM(cdt, df, B, s1, s2, s3, u, v, w, s);
  EXPECT_EQ(df, kTwoPi * u1);
  EXPECT_EQ(s.Seed1, copy.Seed1);
  EXPECT_EQ(s.Seed2, copy.Seed2);
  EXPECT_DOUBLE_EQ(s3, -G / A);
  EXPECT_EQ(s1, 0.0);
  EXPECT_EQ(s2, 0.0);
  EXPECT_NEAR(w, cdt, 1e-14);
}

TEST(Polazim, AzimuthFollowsItsDensityAndDirectionIsTurned) {
  // Density of phi: (A - G (S1 sin 2phi + S3 cos 2phi)) / (2 pi A).
  const double cdt = 0.3, B = 0.2, S1 = 0.6, S3 = -0.5;
  const double A = B + 1.0 + cdt * cdt, G = 1.0 - cdt * cdt;
  const int nbins = 24, nsamples = 240000;
  std::vector<int> count(nbins, 0);
  engine::RngSeeds s{2024, 7};
  for (int i = 0; i < nsamples; ++i) {
    double df = 0.0, s1 = S1, s2 = 0.1, s3 = S3, u, v, w;
    random_direction(s, u, v, w);
    const double u0 = u, v0 = v, w0 = w;
    engine::POLAZIM(cdt, df, B, s1, s2, s3, u, v, w, s);
    ASSERT_NEAR(u * u + v * v + w * w, 1.0, 1e-14);
    ASSERT_NEAR(u * u0 + v * v0 + w * w0, cdt, 1e-14);
    ASSERT_GE(df, 0.0);
    ASSERT_LT(df, kTwoPi);
    ++count[static_cast<int>(df / kTwoPi * nbins)];
  }
  // Integral of the density over [a, b].
  auto cdf = [&](double x) {
    return (A * x - G * (-S1 * std::cos(2 * x) / 2 + S3 * std::sin(2 * x) / 2)) / (kTwoPi * A);
  };
  double chi2 = 0.0;
  for (int k = 0; k < nbins; ++k) {
    const double a = kTwoPi * k / nbins, b = kTwoPi * (k + 1) / nbins;
    const double expected = nsamples * (cdf(b) - cdf(a));
    chi2 += (count[k] - expected) * (count[k] - expected) / expected;
  }
  // 23 degrees of freedom: the 0.999 quantile is 49.7.
  EXPECT_LT(chi2, 49.7);
}


using polarisation_testing::cross;
using polarisation_testing::dot;
using polarisation_testing::Stokes;
using polarisation_testing::stokes_after;
using polarisation_testing::Vec;

TEST(Polazim, StokesAfterAScatteringReferToTheAxesOfTheNewDirection) {
  // Random directions (a table of special ones first: the poles, the
  // equator, an axis), cosines, kinematic terms and partial polarisations.
  const std::vector<Vec> fixed = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {0.6, 0, 0.8},
                                  {0.48, -0.6, -0.64}};
  engine::RngSeeds s{31, 4159};
  for (int i = 0; i < 20000; ++i) {
    Vec d;
    if (i < static_cast<int>(fixed.size())) {
      d = fixed[static_cast<std::size_t>(i)];
    } else {
      random_direction(s, d[0], d[1], d[2]);
    }
    const double cdt = 2.0 * engine::UNIRAND(s) - 1.0;
    const double B = i % 2 == 0 ? 0.0 : 3.0 * engine::UNIRAND(s);
    // A point inside the Poincare ball.
    Stokes S{};
    do {
      for (int k = 1; k <= 3; ++k) S[static_cast<std::size_t>(k)] = 2.0 * engine::UNIRAND(s) - 1.0;
    } while (S[1] * S[1] + S[2] * S[2] + S[3] * S[3] > 1.0);
    Stokes out = S;
    Vec d2 = d;
    double df = 0.0;
    engine::POLAZIM(cdt, df, B, out[1], out[2], out[3], d2[0], d2[1], d2[2], s);
    const Stokes want = stokes_after(d, d2, cdt, B, S);
    SCOPED_TRACE(testing::Message() << "sample " << i << " d " << d[0] << " " << d[1] << " " << d[2]
                                    << " cdt " << cdt << " B " << B);
    for (int k = 1; k <= 3; ++k) {
      ASSERT_NEAR(out[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)], 1e-10)
          << "S" << k;
    }
  }
}

TEST(Polazim, FirstScatteringAlongTheZAxisIsTheBareUpdate) {
  // Along +z and -z the axes of the scattering plane are ROTDIR's axes of
  // the new direction: the Stokes parameters are those of the update
  // formulas, to the last bit.
  for (const double w0 : {1.0, -1.0}) {
    engine::RngSeeds s{5, 6};
    engine::RngSeeds copy = s;
    const double cdt = -0.35, B = 0.7, S1 = 0.3, S2 = -0.2, S3 = 0.5;
    double df = 0.0, s1 = S1, s2 = S2, s3 = S3, u = 0.0, v = 0.0, w = w0;
    engine::POLAZIM(cdt, df, B, s1, s2, s3, u, v, w, s);
    // Replay of the rejection with the same draws.
    const double c2 = cdt * cdt, A = B + 1.0 + c2, G = 1.0 - c2;
    const double M = G * std::sqrt(S1 * S1 + 1.0e-16 + S3 * S3) + A;
    double phi, C, S, q, b;
    do {
      phi = kTwoPi * engine::UNIRAND(copy);
      S = std::sin(2.0 * phi);
      C = std::cos(2.0 * phi);
      q = S1 * S + S3 * C;
      b = A - G * q;
    } while (engine::UNIRAND(copy) * M > b);
    EXPECT_EQ(df, phi);
    EXPECT_EQ(s1, 2.0 * cdt * (S1 * C - S3 * S) / b);
    EXPECT_EQ(s2, (B + 2.0) * cdt * S2 / b);
    EXPECT_EQ(s3, ((1.0 + c2) * q - G) / b);
    EXPECT_EQ(s.Seed1, copy.Seed1);
  }
}

// Mean of (d_last . n)^2 over unpolarised photons scattered `times` times
// at 90 degrees (Thomson: B = 0, CDT = 0) from d0, n the unit normal of
// the last-but-one scattering plane. The photon leaves the first
// scattering polarised perpendicular to its plane; Thomson's factor
// 1 - (eps . d)^2 then gives 1/4 after every further scattering.
double normal_square_mean(const Vec& d0, int times, int n, engine::RngSeeds s) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    double s1 = 0.0, s2 = 0.0, s3 = 0.0, df = 0.0;
    Vec prev = d0, d = d0, last = d0;
    for (int k = 0; k < times; ++k) {
      prev = last;
      last = d;
      engine::POLAZIM(0.0, df, 0.0, s1, s2, s3, d[0], d[1], d[2], s);
    }
    Vec nrm = cross(prev, last);
    const double len = std::sqrt(dot(nrm, nrm));
    const double x = dot(d, nrm) / len;
    sum += x * x;
  }
  return sum / n;
}

TEST(Polazim, DoubleScatteringAtNinetyDegreesWhateverTheBeam) {
  // Reference: Thomson scattering of the perpendicular polarisation left
  // by the first scattering, <cos^2> over the weight sin^2 = 1/4; the
  // spread of (d.n)^2 is 1/4, so 200000 photons give a standard error of
  // 5.6e-4.
  const struct Case {
    const char* name;
    Vec d0;
    int times;
  } cases[] = {{"+z twice", {0, 0, 1}, 2},          {"-z twice", {0, 0, -1}, 2},
               {"+x twice", {1, 0, 0}, 2},          {"(0.6, 0, 0.8) twice", {0.6, 0, 0.8}, 2},
               {"oblique twice", {0.48, -0.6, -0.64}, 2}, {"+z three times", {0, 0, 1}, 3},
               {"+x four times", {1, 0, 0}, 4}};
  const int n = 200000;
  for (const Case& c : cases) {
    const double mean = normal_square_mean(c.d0, c.times, n, engine::RngSeeds{8191, 127});
    EXPECT_NEAR(mean, 0.25, 5.0 * 0.25 / std::sqrt(double(n))) << c.name;
  }
}

}  // namespace
