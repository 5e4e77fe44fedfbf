// ROTDIR and POLAZIM: geometric properties of the turned direction, the
// pole branches, and the sampled azimuth against its analytic density.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/rng.h"
#include "engine/rotate.h"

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

}  // namespace
