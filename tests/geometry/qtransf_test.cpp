// Rotation and shift of a quadric: F'(R r + T) = F(r) over seeded random
// quadrics and transformations, plus exact cases whose results are known.
#include "geometry/qtransf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "geomin_testing.h"

namespace {

using geometry::Quadric;
using geometry::QTRANSF;

double eval(const Quadric& f, double x, double y, double z) {
  return f.AXX * x * x + f.AXY * x * y + f.AXZ * x * z + f.AYY * y * y + f.AYZ * y * z + f.AZZ * z * z +
         f.AX * x + f.AY * y + f.AZ * z + f.A0;
}

// R = Rz(PHI) Ry(THETA) Rz(OMEGA), built independently of QTRANSF.
void rotate(double om, double th, double ph, const double r[3], double out[3]) {
  auto rz = [](double a, const double v[3], double o[3]) {
    o[0] = std::cos(a) * v[0] - std::sin(a) * v[1];
    o[1] = std::sin(a) * v[0] + std::cos(a) * v[1];
    o[2] = v[2];
  };
  auto ry = [](double a, const double v[3], double o[3]) {
    o[0] = std::cos(a) * v[0] + std::sin(a) * v[2];
    o[1] = v[1];
    o[2] = -std::sin(a) * v[0] + std::cos(a) * v[2];
  };
  double a[3], b[3];
  rz(om, r, a);
  ry(th, a, b);
  rz(ph, b, out);
}

TEST(QTRANSF, TransformedFunctionAtMovedPointEqualsOriginal) {
  std::mt19937_64 gen(20240611);
  std::uniform_real_distribution<double> c(-2.0, 2.0), ang(-7.0, 7.0), sh(-10.0, 10.0), pt(-5.0, 5.0);
  for (int trial = 0; trial < 200; ++trial) {
    Quadric f{c(gen), c(gen), c(gen), c(gen), c(gen), c(gen), c(gen), c(gen), c(gen), c(gen)};
    const double om = ang(gen), th = ang(gen), ph = ang(gen);
    const double T[3] = {sh(gen), sh(gen), sh(gen)};
    Quadric g = f;
    QTRANSF(om, th, ph, T[0], T[1], T[2], g);
    for (int p = 0; p < 5; ++p) {
      const double r[3] = {pt(gen), pt(gen), pt(gen)};
      double rr[3];
      rotate(om, th, ph, r, rr);
      const double want = eval(f, r[0], r[1], r[2]);
      const double got = eval(g, rr[0] + T[0], rr[1] + T[1], rr[2] + T[2]);
      // Relative to the size of the terms summed, so that a value near 0 is fair.
      const double scale = 1.0 + std::fabs(f.AXX) * 100 + std::fabs(f.A0) + 1000.0;
      ASSERT_NEAR(got, want, 1e-12 * scale) << "trial " << trial;
    }
  }
}

TEST(QTRANSF, ExactCases) {
  const double half_pi = 3.141592653589793 / 2.0;
  {  // Sphere of radius 2 moved to (1,2,3): (x-1)^2+(y-2)^2+(z-3)^2-4.
    Quadric s{1, 0, 0, 1, 0, 1, 0, 0, 0, -4};
    QTRANSF(0, 0, 0, 1, 2, 3, s);
    EXPECT_EQ(s.AXX, 1.0);
    EXPECT_EQ(s.AYY, 1.0);
    EXPECT_EQ(s.AZZ, 1.0);
    EXPECT_EQ(s.AXY, 0.0);
    EXPECT_EQ(s.AX, -2.0);
    EXPECT_EQ(s.AY, -4.0);
    EXPECT_EQ(s.AZ, -6.0);
    EXPECT_EQ(s.A0, 1.0 + 4.0 + 9.0 - 4.0);
  }
  {  // The plane z = 0 turned by THETA = 90 degrees: its z coefficient is exactly 0.
    Quadric p{0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    QTRANSF(0, half_pi, 0, 0, 0, 0, p);
    EXPECT_EQ(p.AZ, 0.0);
    EXPECT_EQ(p.AY, 0.0);
    EXPECT_DOUBLE_EQ(std::fabs(p.AX), 1.0);
  }
  {  // OMEGA = 90 degrees turns the plane x = 0 into the plane y = 0.
    Quadric p{0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    QTRANSF(half_pi, 0, 0, 0, 0, 0, p);
    EXPECT_EQ(p.AX, 0.0);
    EXPECT_EQ(p.AY, 1.0);
    EXPECT_EQ(p.AZ, 0.0);
  }
  {  // No rotation, no shift: unchanged except coefficients below 1e-16.
    Quadric p{1e-17, 0, 0, 1, 0, 1, 0.5, 0, 0, -2e-16};
    QTRANSF(0, 0, 0, 0, 0, 0, p);
    EXPECT_EQ(p.AXX, 0.0);
    EXPECT_EQ(p.A0, -2e-16);
    EXPECT_EQ(p.AX, 0.5);
  }
}

// The unit field: exactly ") RAD   " means radians, anything else degrees.
TEST(QTRANSF, AngleUnitFieldOfValueLines) {
  using namespace geotest;
  struct Case {
    std::string unit;  // columns 37-44 as written
    double theta;      // radians expected
    std::string echo_unit;
  } cases[] = {
      {") RAD   ", 90.0, ") RAD   "},
      {")       ", 90.0 * 3.141592653589793 / 180.0, ") DEG   "},
      {") rad   ", 90.0 * 3.141592653589793 / 180.0, ") DEG   "},
      {")  RAD  ", 90.0 * 3.141592653589793 / 180.0, ") DEG   "},
  };
  for (const Case& c : cases) {
    // The plane z = 0 turned by THETA lies at x cos(theta)... : F' = -sin(theta) x + cos(theta) z.
    const std::string file = lines({"angle", Z, elem("SURFACE ", 1), indices(0, 0, 0, 1, 0),
                                    value("  THETA=", "90.0", 0, c.unit), Z, END});
    GeoRun r = run_geomin(file);
    ASSERT_FALSE(r.stopped) << r.out;
    geometry::Quadric want{0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    geometry::QTRANSF(0, c.theta, 0, 0, 0, 0, want);
    EXPECT_EQ(r.q.surf[1].AX, want.AX) << c.unit;
    EXPECT_EQ(r.q.surf[1].AZ, want.AZ) << c.unit;
    EXPECT_NE(r.out.find("  THETA=( 9.000000000000000E+01,   0" + c.echo_unit + "\n"), std::string::npos)
        << c.unit << "\n" << r.out;
  }
}

}  // namespace
