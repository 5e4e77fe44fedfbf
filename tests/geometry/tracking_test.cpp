// Quadric tracking: RAYHITS distances and sides, FINDBODY against an
// independent classifier, STEP's stopping, counting and conservation rules,
// the round-off warning block, and STEP bit for bit against the plain
// algorithm, ties of distances included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/rng.h"
#include "geometry/findbody.h"
#include "geometry/step.h"
#include "plain_step.h"
#include "tracking_testing.h"

namespace {

using engine::ParticleState;
using geometry::FINDBODY;
using geometry::QuadricTracker;
using geometry::RAYHITS;
using geometry::STEP;
using namespace tracktest;

// Pending distances of surface s, nearest first.
std::vector<double> pending_of(const QuadricTracker& t, int s) {
  std::vector<double> d;
  for (int i = t.npend - 1; i >= 0; --i) {
    if (t.pend[i].surf == s) d.push_back(t.pend[i].dist);
  }
  return d;
}

geotest::GeoRun read(const std::string& elements) {
  geotest::GeoRun r = geotest::run_geomin(file(elements));
  EXPECT_FALSE(r.stopped) << r.out;
  return r;
}

// ---- RAYHITS: exact distances and the on-surface rules ------------------------

TEST(Rayhits, DistancesAndSidesOfOneSurface) {
  struct Case {
    const char* what;  // reference: the analytic intersection of the ray
    geometry::Quadric f;
    std::array<double, 6> ray;  // x, y, z, u, v, w
    int side;
    std::vector<double> dist;
  };
  geometry::Quadric plane3{};  // z - 3
  plane3.AZ = 1.0;
  plane3.A0 = -3.0;
  geometry::Quadric plane0{};  // z
  plane0.AZ = 1.0;
  geometry::Quadric sphere5{};  // x^2 + y^2 + z^2 - 25
  sphere5.AXX = sphere5.AYY = sphere5.AZZ = 1.0;
  sphere5.A0 = -25.0;
  geometry::Quadric cyl3{};  // x^2 + y^2 - 9
  cyl3.AXX = cyl3.AYY = 1.0;
  cyl3.A0 = -9.0;
  const std::vector<Case> cases = {
      {"plane at 3 from the origin", plane3, {0, 0, 0, 0, 0, 1}, 1, {3.0}},
      {"plane at 3 moving away", plane3, {0, 0, 0, 0, 0, -1}, 1, {}},
      {"sphere r=5 from its centre", sphere5, {0, 0, 0, 1, 0, 0}, 1, {5.0}},
      {"sphere r=5 from (-10,0,0)", sphere5, {-10, 0, 0, 1, 0, 0}, 2, {5.0, 15.0}},
      {"sphere r=5 missed", sphere5, {-10, 6, 0, 1, 0, 0}, 2, {}},
      {"cylinder r=3, direction (0.6,0,0.8)", cyl3, {0, 0, 0, 0.6, 0, 0.8}, 1, {5.0}},
      {"ray along the cylinder's axis", cyl3, {1, 0, 0, 0, 0, 1}, 1, {}},
      {"on the sphere moving in: far root only", sphere5, {5, 0, 0, -1, 0, 0}, 1, {10.0}},
      {"on the sphere moving out", sphere5, {5, 0, 0, 1, 0, 0}, 2, {}},
      {"on the plane moving to F<0: nothing appended", plane0, {0, 0, 0, 0, 0, -1}, 1, {}},
      {"on the plane moving along it (B=0, C=0)", plane0, {0, 0, 0, 1, 0, 0}, 2, {}},
      {"|C| <= 1e-12 along the ray is on the plane", plane0, {0, 0, -5e-13, 1, 0, 1e-3}, 2, {}},
      {"|C| > 1e-12 is off the plane", plane0, {0, 0, -2e-12, 0, 0, 1}, 1, {2e-12}},
  };
  for (const Case& c : cases) {
    geotest::GeoRun r = read(implicit(1, c.f) + body(1, 1, {{1, -1}}));
    ASSERT_FALSE(r.stopped);
    QuadricTracker t(r.q);
    ParticleState p;
    p.X = c.ray[0], p.Y = c.ray[1], p.Z = c.ray[2];
    p.U = c.ray[3], p.V = c.ray[4], p.W = c.ray[5];
    t.clear();
    RAYHITS(t, p, 1);
    EXPECT_EQ(t.side(1), c.side) << c.what;
    const std::vector<double> got = pending_of(t, 1);
    ASSERT_EQ(got.size(), c.dist.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.dist[i]) << c.what;
    // The list as a whole is sorted, nearest last.
    for (int i = 1; i < t.npend; ++i) EXPECT_GE(t.pend[i - 1].dist, t.pend[i].dist) << c.what;
  }
}

TEST(Rayhits, SortsTheWholeListAndSkipsKnownSides) {
  // Two concentric spheres seen from outside: 4 distances from 2 surfaces.
  geotest::GeoRun r = read(reduced(1, 1, 1, 1, 0, -1, {{"X-SCALE=", 2}, {"Y-SCALE=", 2}, {"Z-SCALE=", 2}}) +
                           reduced(2, 1, 1, 1, 0, -1, {{"X-SCALE=", 4}, {"Y-SCALE=", 4}, {"Z-SCALE=", 4}}) +
                           body(1, 1, {{1, -1}}) + body(2, 2, {{1, 1}, {2, -1}}));
  QuadricTracker t(r.q);
  ParticleState p = at(-10, 0, 0, 1, 0, 0);
  t.clear();
  RAYHITS(t, p, 2);  // body 2: both spheres
  ASSERT_EQ(pending_of(t, 1), (std::vector<double>{8.0, 12.0}));
  ASSERT_EQ(pending_of(t, 2), (std::vector<double>{6.0, 14.0}));
  const int n = t.npend;
  RAYHITS(t, p, 1);  // sphere 1 is known: nothing added
  EXPECT_EQ(t.npend, n);
  EXPECT_EQ(t.pend[t.npend - 1].dist, 6.0);
}

TEST(Rayhits, SetsAsideRootsBeyondReach) {
  // The two spheres of the test above: distances 6 and 14 (r = 4), 8 and 12
  // (r = 2), and 1e7 + 10 to the enclosure's sphere. A root d is set aside
  // when d (1 - 1e-9) > reach.
  geotest::GeoRun r = read(reduced(1, 1, 1, 1, 0, -1, {{"X-SCALE=", 2}, {"Y-SCALE=", 2}, {"Z-SCALE=", 2}}) +
                           reduced(2, 1, 1, 1, 0, -1, {{"X-SCALE=", 4}, {"Y-SCALE=", 4}, {"Z-SCALE=", 4}}) +
                           body(1, 1, {{1, -1}}) + body(2, 2, {{1, 1}, {2, -1}}));
  QuadricTracker t(r.q);
  const ParticleState p = at(-10, 0, 0, 1, 0, 0);
  struct Case {
    const char* what;
    double reach;
    std::vector<double> pending, aside;  // nearest first
  };
  const std::vector<Case> cases = {
      {"nothing set aside after clear()", -1, {6, 8, 12, 14, 1e7 + 10}, {}},
      {"reach 9", 9, {6, 8}, {12, 14, 1e7 + 10}},
      {"8 beyond reach by less than 8e-9 stays pending", 8 - 4e-9, {6, 8}, {12, 14, 1e7 + 10}},
      {"8 beyond reach by more", 8 - 1e-8, {6}, {8, 12, 14, 1e7 + 10}},
      {"everything beyond reach", 5, {}, {6, 8, 12, 14, 1e7 + 10}},
  };
  for (const Case& c : cases) {
    t.clear();
    if (c.reach > 0) t.reach = c.reach;
    t.ncrossed = 3;  // as after three crossings of the step
    RAYHITS(t, p, 2);
    std::vector<double> pending, aside;
    for (int i = t.npend - 1; i >= 0; --i) pending.push_back(t.pend[i].dist);
    for (int k = 0; k < t.nfar; ++k) {
      aside.push_back(t.far[k].dist);
      EXPECT_EQ(t.far[k].after, 3) << c.what;
    }
    std::sort(aside.begin(), aside.end());
    EXPECT_EQ(pending, c.pending) << c.what;
    EXPECT_EQ(aside, c.aside) << c.what;
    EXPECT_FALSE(t.tied) << c.what;
  }
}

TEST(Rayhits, FlagsEqualDistancesOfDifferentSurfacesUnlessPlain) {
  // Planes x = 3 and z = 3 met at the same distance 3/U along (1, 0.5, 1);
  // body 1 is x < 3, z < 3 (and the enclosure's sphere), body 2 is y < 5.
  geotest::GeoRun r = read(implicit(1, {.AX = 1, .A0 = -3}) + implicit(2, {.AZ = 1, .A0 = -3}) +
                           implicit(3, {.AY = 1, .A0 = -5}) + body(1, 1, {{1, -1}, {2, -1}}) +
                           body(2, 1, {{3, -1}}));
  ASSERT_FALSE(r.stopped) << r.out;
  const int x3 = 1, z3 = 2;
  QuadricTracker t(r.q);
  const ParticleState p = at(0, 0, 0, 1, 0.5, 1);
  ASSERT_EQ(p.U, p.W);

  t.clear();
  RAYHITS(t, p, 1);
  EXPECT_TRUE(t.tied);
  ASSERT_EQ(t.npend, 3);
  EXPECT_EQ(t.pend[1].dist, t.pend[2].dist);

  // Plain: sorted by selection, no flag. The listing was x, z, sphere: the
  // sphere's root is swapped to the front, z to the middle, so that x is
  // the nearest.
  t.clear();
  t.plain = true;
  RAYHITS(t, p, 1);
  EXPECT_FALSE(t.tied);
  EXPECT_EQ(t.pend[2].surf, x3);
  EXPECT_EQ(t.pend[1].surf, z3);

  // Equal pending distances found earlier: a RAYHITS that lists nothing
  // leaves them; one that lists even only set-aside roots flags them, as
  // the selection could swap them.
  t.clear();
  t.reach = 1.0;
  RAYHITS(t, p, 1);
  EXPECT_EQ(t.npend, 0);
  EXPECT_EQ(t.nfar, 3);
  t.pend[0] = {0.5, x3};
  t.pend[1] = {0.5, z3};
  t.npend = 2;
  RAYHITS(t, p, 1);
  EXPECT_FALSE(t.tied);
  EXPECT_EQ(t.pend[1].surf, z3);
  RAYHITS(t, p, 2);
  EXPECT_EQ(t.nfar, 4);
  EXPECT_TRUE(t.tied);
}

// ---- RAYHITS's surface forms against ray_poly ------------------------------------
//
// Reference: plain_roots (plain_step.h), the side flag and the roots from
// ray_poly's general form. One body per surface form (and the enclosure's
// sphere in each); rays at random points and directions with exact zeros of
// either sign among the coordinates and cosines, at distances where the
// products overflow, where only their sum does (1e308), and not finite
// (infinite or NaN), which takes the general form. The distances must be
// the same bits.

struct FormCase {
  const char* what;
  geometry::Quadric f;
  geometry::Form form;
};

std::vector<FormCase> form_cases() {
  using geometry::Form;
  return {
      {"tilted ellipsoid (a cross term)", {.AXX = 1, .AXY = 0.5, .AYY = 1, .AZZ = 1, .A0 = -1}, Form::kQuadric},
      {"hyperbolic cylinder xz = 1 (cross term alone)", {.AXZ = 1, .A0 = -1}, Form::kQuadric},
      {"sphere r=1.2 about (1,0.5,-0.5)",
       {.AXX = 1, .AYY = 1, .AZZ = 1, .AX = -2, .AY = -1, .AZ = 1, .A0 = 0.06},
       Form::kDiagonal},
      {"cylinder along z about (1,-2), r=2.5", {.AXX = 1, .AYY = 1, .AX = -2, .AY = 4, .A0 = -1.25}, Form::kDiagonal},
      {"cone along z with its apex at z=-0.5", {.AXX = 1, .AYY = 1, .AZZ = -1, .AZ = -1, .A0 = -0.25}, Form::kDiagonal},
      {"cylinder along x, r=4", {.AYY = 1, .AZZ = 1, .A0 = -16}, Form::kCentred},
      {"sphere r=10 by its scale", {.AXX = 0.01, .AYY = 0.01, .AZZ = 0.01, .A0 = -1}, Form::kCentred},
      {"hyperboloid x^2 - y^2 + z^2 = 1", {.AXX = 1, .AYY = -1, .AZZ = 1, .A0 = -1}, Form::kCentred},
      {"sphere r=12 of unit coefficients", {.AXX = 1, .AYY = 1, .AZZ = 1, .A0 = -144}, Form::kUnit},
      {"unit coefficients, no constant", {.AXX = 1, .AYY = 1, .AZZ = 1}, Form::kUnit},
      {"plane x + y - 2z + 1", {.AX = 1, .AY = 1, .AZ = -2, .A0 = 1}, Form::kPlane},
      {"plane -2x + 9", {.AX = -2, .A0 = 9}, Form::kPlaneX},
      {"plane 3y - 30", {.AY = 3, .A0 = -30}, Form::kPlaneY},
      {"plane z - 2", {.AZ = 1, .A0 = -2}, Form::kPlaneZ},
      {"plane z + 30 with quadratic terms below the plane threshold",
       {.AXX = 1e-31, .AYZ = -1e-31, .AZ = 1, .A0 = 30},
       Form::kPlaneZ},
  };
}

TEST(Rayhits, SurfaceFormsGiveRayPolyResultsBitForBit) {
  const std::vector<FormCase> cases = form_cases();
  std::string text;
  for (std::size_t k = 0; k < cases.size(); ++k) text += implicit(int(k) + 1, cases[k].f);
  for (std::size_t k = 0; k < cases.size(); ++k) text += body(int(k) + 1, 1, {{int(k) + 1, -1}});
  geotest::GeoRun r = read(text);
  ASSERT_FALSE(r.stopped) << r.out;
  ASSERT_EQ(r.q.nsurf, int(cases.size()) + 1);  // and the enclosure's sphere
  QuadricTracker t(r.q);
  for (std::size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(t.form[k + 1].kind, cases[k].form) << cases[k].what;
  EXPECT_EQ(t.form[r.q.nsurf].kind, geometry::Form::kUnit);

  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  engine::RngSeeds seeds{2024, 613};
  auto uni = [&](double lo, double hi) { return lo + (hi - lo) * engine::UNIRAND(seeds); };
  // A coordinate: random, or an exact zero of either sign (a fifth each).
  auto coord = [&](double half) {
    const double u = engine::UNIRAND(seeds);
    return u < 0.2 ? 0.0 : u < 0.4 ? -0.0 : uni(-half, half);
  };
  std::vector<std::array<double, 6>> rays;
  for (double scale : {1.0, 1e50, 1e150, 1e160, 1e300}) {
    for (int n = 0; n < 400; ++n) {
      double u = coord(1), v = coord(1), w = coord(1);
      if (u == 0 && v == 0 && w == 0) u = -1;
      const double norm = std::sqrt(u * u + v * v + w * w);
      rays.push_back({scale * coord(6), scale * coord(6), scale * coord(6), u / norm, v / norm, w / norm});
    }
  }
  // On surfaces: the point on plane -2x + 9 and on the unit sphere r=12.
  rays.push_back({4.5, 1, -0.0, -1, 0, 0});
  rays.push_back({4.5, 1, 0, 0.6, 0.8, 0});
  rays.push_back({12, -0.0, 0, -1, 0, 0});
  rays.push_back({0, -12, 0, 0, 1, -0.0});
  for (const std::array<double, 6>& far : std::vector<std::array<double, 6>>{
           {1e308, 1e308, 0, 0, 0, 1}, {-1e308, 0, -1e308, 0.6, 0, 0.8}}) {
    rays.push_back(far);  // finite terms whose sum overflows
  }
  for (double bad : {inf, -inf, nan}) {
    rays.push_back({bad, 1, 2, 0, 0, 1});
    rays.push_back({1, 2, 0, 0, bad, 1});
  }
  const auto bits = [](std::vector<double> d) {
    std::vector<std::uint64_t> b;
    for (double x : d) b.push_back(std::bit_cast<std::uint64_t>(x));
    std::sort(b.begin(), b.end());
    return b;
  };
  int compared = 0, with_roots = 0;
  for (const auto& ray : rays) {
    ParticleState p;
    p.X = ray[0], p.Y = ray[1], p.Z = ray[2], p.U = ray[3], p.V = ray[4], p.W = ray[5];
    for (int e = 1; e <= int(cases.size()); ++e) {
      t.clear();
      RAYHITS(t, p, e);
      for (int s : {e, r.q.nsurf}) {
        std::vector<double> want;
        const int side = plain_roots(r.q.surf[s], p, want);
        const std::vector<double> got = pending_of(t, s);
        ASSERT_EQ(t.side(s), side) << cases[e - 1].what << " surface " << s << " ray " << ray[0] << " " << ray[1]
                                   << " " << ray[2] << " " << ray[3] << " " << ray[4] << " " << ray[5];
        ASSERT_EQ(bits(got), bits(want)) << cases[e - 1].what << " surface " << s << " ray " << ray[0] << " "
                                         << ray[1] << " " << ray[2] << " " << ray[3] << " " << ray[4] << " "
                                         << ray[5];
        ++compared;
        if (!want.empty()) ++with_roots;
      }
    }
  }
  EXPECT_GT(with_roots, compared / 4);
}

// ---- FINDBODY on surfaces --------------------------------------------------------

TEST(Findbody, OnSurfaceRulesDifferFromRayhits) {
  geometry::Quadric plane0{};
  plane0.AZ = 1.0;
  geotest::GeoRun r = read(implicit(1, plane0) + body(1, 1, {{1, -1}}) + body(2, 2, {{1, 1}}));
  QuadricTracker t(r.q);
  struct Case {
    const char* what;
    std::array<double, 6> ray;
    int body;
  };
  const std::vector<Case> cases = {
      {"on the plane moving into F<0", {0, 0, 0, 0, 0, -1}, 1},
      {"on the plane moving into F>0", {0, 0, 0, 0, 0, 1}, 2},
      {"on the plane moving along it: C = 0 gives side 2", {0, 0, 0, 1, 0, 0}, 2},
      {"along the plane the tolerance is 0: the sign of C decides", {0, 0, -1e-300, 1, 0, 0}, 1},
      {"within |B|*1e-12 of the plane: the direction decides", {0, 0, -5e-13, 0, 0, 1}, 2},
      // RAYHITS would call this point on the plane (|C| <= 1e-12) and take
      // side 2 from the direction; FINDBODY's tolerance is |B|*1e-12 = 1e-15.
      {"oblique ray: FINDBODY's tolerance scales with B", {0, 0, -5e-13, 1, 0, 1e-3}, 1},
  };
  for (const Case& c : cases) {
    ParticleState p = at(c.ray[0], c.ray[1], c.ray[2], c.ray[3], c.ray[4], c.ray[5]);
    p.Z = c.ray[2];
    FINDBODY(t, p);
    EXPECT_EQ(p.IBODY, c.body) << c.what;
    EXPECT_EQ(p.MAT, c.body) << c.what;
  }
  ParticleState far = at(0, 0, 2e7, 0, 0, 1);
  FINDBODY(t, far);
  EXPECT_EQ(far.IBODY, r.q.nbody + 1);
  EXPECT_EQ(far.MAT, 0);
}

// ---- FINDBODY against an independent classifier ----------------------------------
//
// A nested, transformed geometry: module M1 (cylinder r<4, |z|<6, material
// 3) holds sphere A (r=2 about (0,0,3.5), material 1) and body B (r<3,
// |z|<5, material 2) limited by A, which sticks out of B; M1 is rotated
// (THETA 90, PHI 30) and shifted inside module M2 (box |x|,|y|,|z|<10,
// material 5), which also holds sphere D (r=1 about (8.5,8.5,8.5), material
// 6); M2 is rotated (OMEGA 20) and shifted; body C (sphere r=25, material 4)
// is limited by M2; a clone of M2 is rotated (THETA 45) and shifted by 60
// along x. The enclosure is added by the reader.

constexpr double kPi = 3.141592653589793;

struct Mat3 {
  double a[3][3];
};
Mat3 mul(const Mat3& x, const Mat3& y) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.a[i][j] += x.a[i][k] * y.a[k][j];
  return r;
}
Mat3 rz(double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}
Mat3 ry(double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
struct Frame {  // global = R local + T
  Mat3 R;
  std::array<double, 3> T;
  std::array<double, 3> to_local(const std::array<double, 3>& g) const {
    std::array<double, 3> d{g[0] - T[0], g[1] - T[1], g[2] - T[2]}, l{};
    for (int i = 0; i < 3; ++i) l[i] = R.a[0][i] * d[0] + R.a[1][i] * d[1] + R.a[2][i] * d[2];
    return l;
  }
  std::array<double, 3> to_global(const std::array<double, 3>& l) const {
    std::array<double, 3> g{};
    for (int i = 0; i < 3; ++i) g[i] = R.a[i][0] * l[0] + R.a[i][1] * l[1] + R.a[i][2] * l[2] + T[i];
    return g;
  }
};
Frame frame(double omega, double theta, double phi, std::array<double, 3> shift) {
  return {mul(rz(phi), mul(ry(theta), rz(omega))), shift};
}

const Frame kF1 = frame(0, 90, 30, {1, 0.5, -0.5});  // M1 inside M2
const Frame kF2 = frame(20, 0, 0, {2, -1, 3});      // M2 in the world
const Frame kFc = frame(0, 45, 0, {60, 0, 0});      // the clone of M2

std::string nested_geometry() {
  const Values unit = {};
  return reduced(1, 1, 1, 1, 0, -1, {{"X-SCALE=", 2}, {"Y-SCALE=", 2}, {"Z-SCALE=", 2}, {"Z-SHIFT=", 3.5}}) +
         reduced(2, 1, 1, 0, 0, -1, {{"X-SCALE=", 3}, {"Y-SCALE=", 3}}) +
         reduced(3, 0, 0, 0, 1, 0, {{"Z-SHIFT=", -5}}) + reduced(4, 0, 0, 0, 1, 0, {{"Z-SHIFT=", 5}}) +
         reduced(5, 1, 1, 0, 0, -1, {{"X-SCALE=", 4}, {"Y-SCALE=", 4}}) +
         reduced(6, 0, 0, 0, 1, 0, {{"Z-SHIFT=", -6}}) + reduced(7, 0, 0, 0, 1, 0, {{"Z-SHIFT=", 6}}) +
         body(1, 1, {{1, -1}}) + body(2, 2, {{2, -1}, {3, 1}, {4, -1}}, {{"BODY    ", 1}}) +
         module(10, 3, {{5, -1}, {6, 1}, {7, -1}}, {{"BODY    ", 1}, {"BODY    ", 2}},
                {{"  THETA=", 90}, {"    PHI=", 30}, {"X-SHIFT=", 1}, {"Y-SHIFT=", 0.5}, {"Z-SHIFT=", -0.5}}) +
         implicit(8, {.AX = 1, .A0 = 10}) + implicit(9, {.AX = 1, .A0 = -10}) +
         implicit(10, {.AY = 1, .A0 = 10}) + implicit(11, {.AY = 1, .A0 = -10}) +
         implicit(12, {.AZ = 1, .A0 = 10}) + implicit(13, {.AZ = 1, .A0 = -10}) +
         reduced(14, 1, 1, 1, 0, -1, {{"X-SHIFT=", 8.5}, {"Y-SHIFT=", 8.5}, {"Z-SHIFT=", 8.5}}) +
         reduced(15, 1, 1, 1, 0, -1, {{"X-SCALE=", 25}, {"Y-SCALE=", 25}, {"Z-SCALE=", 25}}) +
         body(3, 6, {{14, -1}}) +
         module(20, 5, {{8, 1}, {9, -1}, {10, 1}, {11, -1}, {12, 1}, {13, -1}},
                {{"MODULE  ", 10}, {"BODY    ", 3}},
                {{"  OMEGA=", 20}, {"X-SHIFT=", 2}, {"Y-SHIFT=", -1}, {"Z-SHIFT=", 3}}) +
         body(4, 4, {{15, -1}}, {{"MODULE  ", 20}}) + clone(30, 20, {{"  THETA=", 45}, {"X-SHIFT=", 60}});
}

// Which file label holds the point (0: the enclosure's vacuum, -1: outside),
// and the distance to the nearest surface of every shape tested.
struct Where {
  long long label;
  double margin;
};

Where classify(const std::array<double, 3>& g) {
  double margin = 1e300;
  auto near = [&](double d) { margin = std::min(margin, std::fabs(d)); };
  auto norm = [](double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); };
  // Inside the M2 copy whose frame is f (labels of the copy: base + offset).
  auto in_m2 = [&](const Frame& f, long long offset, long long m2label) -> long long {
    const auto l2 = f.to_local(g);
    const auto l1 = kF1.to_local(l2);
    const double rho1 = std::hypot(l1[0], l1[1]);
    const double dA = norm(l1[0], l1[1], l1[2] - 3.5) - 2;
    near(dA), near(rho1 - 3), near(std::fabs(l1[2]) - 5), near(rho1 - 4), near(std::fabs(l1[2]) - 6);
    const double dD = norm(l2[0] - 8.5, l2[1] - 8.5, l2[2] - 8.5) - 1;
    near(dD);
    const double box = std::max({std::fabs(l2[0]), std::fabs(l2[1]), std::fabs(l2[2])});
    for (int i = 0; i < 3; ++i) near(std::fabs(l2[i]) - 10);
    if (box >= 10) return -1;
    if (rho1 < 4 && std::fabs(l1[2]) < 6) {
      if (dA < 0) return 1 + offset;
      if (rho1 < 3 && std::fabs(l1[2]) < 5) return 2 + offset;
      return 10 + offset;
    }
    if (dD < 0) return 3 + offset;
    return m2label;
  };
  const long long a = in_m2(kF2, 0, 20);
  const long long b = in_m2(Frame{mul(kFc.R, kF2.R), kFc.to_global(kF2.T)}, 20000, 30);
  const double r = norm(g[0], g[1], g[2]);
  near(r - 25);
  near(r - 1e7);
  if (a >= 0) return {a, margin};
  if (b >= 0) return {b, margin};
  if (r < 25) return {4, margin};
  if (r < 1e7) return {0, margin};
  return {-1, margin};
}

int element_of(const geometry::QuadricGeometry& q, long long label) {
  if (label == 0) return q.nbody;
  if (label < 0) return q.nbody + 1;
  return element(q, label);
}

TEST(Findbody, AgreesWithAnalyticClassifierOnRandomPoints) {
  geotest::GeoRun r = read(nested_geometry());
  ASSERT_FALSE(r.stopped);
  const geometry::QuadricGeometry& q = r.q;
  ASSERT_EQ(q.nbody, 12);  // 6 elements, 5 copies, the enclosure
  QuadricTracker t(q);
  engine::RngSeeds seeds{12345, 67890};
  auto uni = [&](double lo, double hi) { return lo + (hi - lo) * engine::UNIRAND(seeds); };
  std::map<long long, int> seen;
  int checked = 0;
  const Frame clone_frame{mul(kFc.R, kF2.R), kFc.to_global(kF2.T)};
  for (int n = 0; n < 100000; ++n) {
    // A fifth of the points in a box around everything; the rest in the
    // local frames of M1 and M2 and of their copies.
    std::array<double, 3> g;
    const int kind = n % 5;
    if (kind == 0) {
      g = {uni(-30, 85), uni(-30, 30), uni(-30, 30)};
    } else {
      const Frame& f2 = (kind % 2 == 0) ? kF2 : clone_frame;
      std::array<double, 3> l = {uni(-11, 11), uni(-11, 11), uni(-11, 11)};
      if (kind <= 2 && (n / 5) % 4 == 0) l = {uni(7, 10), uni(7, 10), uni(7, 10)};  // around D
      if (kind >= 3) l = kF1.to_global({uni(-5, 5), uni(-5, 5), uni(-7, 7)});
      g = f2.to_global(l);
    }
    const Where w = classify(g);
    if (w.margin < 1e-6) continue;
    ParticleState p = at(g[0], g[1], g[2], uni(-1, 1), uni(-1, 1), uni(-1, 1));
    FINDBODY(t, p);
    const int want = element_of(q, w.label);
    ASSERT_EQ(p.IBODY, want) << "point " << g[0] << " " << g[1] << " " << g[2];
    ASSERT_EQ(p.MAT, want <= q.nbody ? q.body[want].MAT : 0);
    ++seen[w.label];
    ++checked;
  }
  EXPECT_GT(checked, 99000);
  for (long long label : {1LL, 2LL, 10LL, 3LL, 20LL, 4LL, 20001LL, 20002LL, 20010LL, 20003LL, 30LL, 0LL}) {
    EXPECT_GT(seen[label], 50) << "label " << label;
  }
}

// ---- STEP in slabs: stopping and counting rules ---------------------------------
//
// Slabs along z inside the cylinder r < 10: [0,1] material 1, [1,2] vacuum,
// [2,3] and [3,4] material 2 (two bodies), [4,5] material 1.

std::string slabs() {
  std::string s;
  for (int k = 0; k <= 5; ++k) s += implicit(k + 1, {.AZ = 1, .A0 = -double(k)});
  s += reduced(7, 1, 1, 0, 0, -1, {{"X-SCALE=", 10}, {"Y-SCALE=", 10}});
  const int mats[5] = {1, 0, 2, 2, 1};
  for (int k = 0; k < 5; ++k) s += body(k + 1, mats[k], {{k + 1, 1}, {k + 2, -1}, {7, -1}});
  return s;
}

struct StepResult {
  double dsef;
  int ncross;
  ParticleState p;
};

StepResult step(QuadricTracker& t, ParticleState p, double ds) {
  StepResult r{};
  STEP(t, p, ds, r.dsef, r.ncross);
  r.p = p;
  return r;
}

TEST(Step, SlabRules) {
  geotest::GeoRun r = read(slabs());
  const int nb = r.q.nbody;
  ASSERT_EQ(nb, 6);
  auto io = platform::Io::memory();
  io->capture(platform::kMessageLog);
  QuadricTracker t(r.q, io.get());
  struct Case {
    const char* what;
    std::array<double, 6> ray;
    double ds;
    double dsef;
    int ncross;
    int ibody;
    double z;  // final z (< 1e35 compared exactly)
  };
  const std::vector<Case> cases = {
      {"ends inside its body", {0, 0, 0.5, 0, 0, 1}, 0.25, 0.25, 0, 1, 0.75},
      {"plane at distance 0.5: stops on the interface after the vacuum gap", {0, 0, 0.5, 0, 0, 1}, 100, 0.5, 2, 3, 2.0},
      {"same-material boundary does not stop", {0, 0, 2.5, 0, 0, 1}, 0.9, 0.9, 0, 4, 3.4},
      {"same-material boundary is not counted", {0, 0, 2.5, 0, 0, 1}, 100, 1.5, 1, 5, 4.0},
      {"started in vacuum: on to the first material", {0, 0, 1.5, 0, 0, 1}, 0.1, 0.5, 1, 3, 2.0},
      {"started in vacuum, moving down", {0, 0, 1.5, 0, 0, -1}, 0.1, 0.5, 1, 1, 1.0},
      {"from material 2 into material 1 directly", {0, 0, 2.5, 0, 0, -1}, 100, 0.5, 2, 1, 1.0},
      {"leaving through the top", {0, 0, 4.5, 0, 0, 1}, 100, 0.5, 1, nb + 1, 1e36},
  };
  for (const Case& c : cases) {
    ParticleState p = at(c.ray[0], c.ray[1], c.ray[2], c.ray[3], c.ray[4], c.ray[5]);
    FINDBODY(t, p);
    const StepResult s = step(t, p, c.ds);
    EXPECT_DOUBLE_EQ(s.dsef, c.dsef) << c.what;
    EXPECT_EQ(s.ncross, c.ncross) << c.what;
    EXPECT_EQ(s.p.IBODY, c.ibody) << c.what;
    EXPECT_EQ(s.p.MAT, c.ibody <= nb ? r.q.body[c.ibody].MAT : 0) << c.what;
    if (c.z < 1e35) {
      EXPECT_DOUBLE_EQ(s.p.Z, c.z) << c.what;
    } else {
      EXPECT_GT(s.p.Z, 0.99e36) << c.what;
    }
    EXPECT_EQ(s.p.X, 0.0) << c.what;
  }
  // Outside moving away: 1e36 is added to DSEF and to the position.
  ParticleState out = at(0, 0, 2e7, 0, 0, 1);
  out.IBODY = nb + 1;
  StepResult s = step(t, out, 5.0);
  EXPECT_EQ(s.dsef, 1e36);
  EXPECT_EQ(s.ncross, 0);
  EXPECT_EQ(s.p.IBODY, nb + 1);
  EXPECT_EQ(s.p.Z, 2e7 + 1e36);
  // Outside moving in: through the enclosure's vacuum to the top slab.
  out.W = -1;
  s = step(t, out, 5.0);
  EXPECT_NEAR(s.dsef, 2e7 - 5, 1e-6);
  EXPECT_EQ(s.ncross, 1);
  EXPECT_EQ(s.p.IBODY, 5);
  EXPECT_NEAR(s.p.Z, 5.0, 1e-8);
  // Missing the geometry from outside altogether.
  ParticleState miss = at(2e7, 0, 0, 0, 0, 1);
  miss.IBODY = nb + 1;
  s = step(t, miss, 5.0);
  EXPECT_EQ(s.p.IBODY, nb + 1);
  EXPECT_EQ(s.dsef, 1e36);
  // A stale IBODY just across an interface is relocated silently; the
  // material differs, so nothing moves.
  ParticleState stale = at(0, 0, 1.0 + 1e-9, 0, 0, 1);
  stale.IBODY = 1;
  stale.MAT = 1;
  s = step(t, stale, 0.3);
  EXPECT_EQ(s.ncross, 1);
  EXPECT_EQ(s.dsef, 0.0);
  EXPECT_EQ(s.p.IBODY, 2);
  EXPECT_EQ(s.p.MAT, 0);
  EXPECT_EQ(s.p.Z, 1.0 + 1e-9);
  // A stale IBODY within one material goes on without stopping.
  stale = at(0, 0, 3.0 + 1e-9, 0, 0, 1);
  stale.IBODY = 3;
  stale.MAT = 2;
  s = step(t, stale, 0.5);
  EXPECT_EQ(s.ncross, 0);
  EXPECT_EQ(s.dsef, 0.5);
  EXPECT_EQ(s.p.IBODY, 4);
  EXPECT_EQ(t.nwarn, 0);
  EXPECT_EQ(io->captured(platform::kMessageLog), "");
}

// A relocation search that climbs past a user-defined enclosure: module 2
// (material 1, the sphere r = 1) holds body 1 (material 2, r = 0.5). A
// particle that entered the module stands, by round-off, just outside it;
// whichever element it is said to be in, the search ends outside the
// geometry. That is a change of material: NCROSS = 1, DSEF = 0, no move,
// and the particle is outside (MAT = 0), so the history loop ends it.
TEST(Step, RelocationPastTheEnclosureEndsOutsideWithoutMoving) {
  // The module (r = 1) holds body 1 (r = 0.5 about the centre) and the
  // vacuum body 3 (r = 0.2 about (-0.75, 0, 0)).
  const Values half = {{"X-SCALE=", 0.5}, {"Y-SCALE=", 0.5}, {"Z-SCALE=", 0.5}};
  const Values gap = {{"X-SCALE=", 0.2}, {"Y-SCALE=", 0.2}, {"Z-SCALE=", 0.2}, {"X-SHIFT=", -0.75}};
  geotest::GeoRun r = read(reduced(1, 1, 1, 1, 0, -1) + reduced(2, 1, 1, 1, 0, -1, half) +
                           reduced(3, 1, 1, 1, 0, -1, gap) + body(1, 2, {{2, -1}}) + body(3, 0, {{3, -1}}) +
                           module(2, 1, {{1, -1}}, {{"BODY    ", 1}, {"BODY    ", 3}}));
  ASSERT_FALSE(r.stopped) << r.out;
  const int nb = r.q.nbody;
  ASSERT_EQ(nb, 3);
  const int root = element(r.q, 2), inner = element(r.q, 1), gap_body = element(r.q, 3);
  ASSERT_EQ(r.q.body[gap_body].MAT, 0);
  ASSERT_EQ(root, nb);
  auto io = platform::Io::memory();
  io->capture(platform::kMessageLog);
  QuadricTracker t(r.q, io.get());
  // Entering from outside stops on the sphere, in the module.
  ParticleState in = at(3, 0, 0, -1, 0, 0);
  in.IBODY = nb + 1;
  StepResult s = step(t, in, 1.0);
  ASSERT_EQ(s.ncross, 1);
  ASSERT_EQ(s.p.IBODY, root);
  ASSERT_EQ(s.p.MAT, 1);
  // From material: a change of material without a move. From vacuum: the
  // particle leaves the geometry (moved 1e36, which DSEF counts), and no
  // interface is counted.
  struct Case {
    const char* what;
    int ibody, mat;
    int ncross;
    double dsef, moved;
  } cases[] = {{"said to be in the enclosure", root, 1, 1, 0.0, 0.0},
               {"said to be in its daughter body", inner, 2, 1, 0.0, 0.0},
               {"said to be in its vacuum body", gap_body, 0, 0, 1e36, 1e36}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParticleState p = at(1.0 + 1e-9, 0, 0, -1, 0, 0);
    p.IBODY = c.ibody;
    p.MAT = c.mat;
    s = step(t, p, 0.3);
    EXPECT_EQ(s.ncross, c.ncross);
    EXPECT_EQ(s.dsef, c.dsef);
    EXPECT_EQ(s.p.IBODY, nb + 1);
    EXPECT_EQ(s.p.MAT, 0);
    EXPECT_EQ(s.p.X, (1.0 + 1e-9) - c.moved);
    EXPECT_EQ(s.p.Y, 0.0);
  }
  EXPECT_EQ(t.nwarn, 0);
  EXPECT_EQ(io->captured(platform::kMessageLog), "");
}

// ---- The round-off warning block --------------------------------------------------

TEST(Step, WarningBlockOnTheMessageLogAtMost25) {
  // Module M1 (sphere r=2 about (-5,0,0)) holds body 1 (r=1, material 1);
  // module M2 (r=2 about (5,0,0)) holds body 3 (r=1, material 2).
  const Values l = {{"X-SHIFT=", -5}}, rr = {{"X-SHIFT=", 5}};
  Values l2 = {{"X-SCALE=", 2}, {"Y-SCALE=", 2}, {"Z-SCALE=", 2}, {"X-SHIFT=", -5}};
  Values r2 = {{"X-SCALE=", 2}, {"Y-SCALE=", 2}, {"Z-SCALE=", 2}, {"X-SHIFT=", 5}};
  geotest::GeoRun r = read(reduced(1, 1, 1, 1, 0, -1, l) + reduced(2, 1, 1, 1, 0, -1, l2) +
                           reduced(3, 1, 1, 1, 0, -1, rr) + reduced(4, 1, 1, 1, 0, -1, r2) +
                           body(1, 1, {{1, -1}}) + module(2, 1, {{2, -1}}, {{"BODY    ", 1}}) +
                           body(3, 2, {{3, -1}}) + module(4, 2, {{4, -1}}, {{"BODY    ", 3}}));
  ASSERT_EQ(r.q.nbody, 5);
  auto io = platform::Io::memory();
  io->capture(platform::kMessageLog);
  QuadricTracker t(r.q, io.get());
  // The particle is at the centre of body 3 but said to be in body 1: body
  // 1 and module 2 fail silently, the root (attempt 2) and module 4
  // (attempt 3) are announced.
  ParticleState p = at(5, 0, 0, 1, 0, 0);
  p.IBODY = 1;
  p.MAT = 1;
  StepResult s = step(t, p, 0.5);
  EXPECT_EQ(s.p.IBODY, 3);
  EXPECT_EQ(s.p.MAT, 2);
  EXPECT_EQ(s.ncross, 1);
  EXPECT_EQ(s.dsef, 0.0);
  EXPECT_EQ(s.p.X, 5.0);
  const std::string block1 =
      "*** WARNING, STEP: Inconsistencies caused by round-off errors.\n"
      "    IBODY0 =    1,  IBODY =    5,  IERR =  1,  NERR =   2\n"
      "Surface,FL0,FL,C,S =    1    1  2  9.9000000E+01  0.0000000E+00 *\n";
  const std::string block2 =
      "*** WARNING, STEP: Inconsistencies caused by round-off errors.\n"
      "    IBODY0 =    1,  IBODY =    4,  IERR = -1,  NERR =   3\n"
      "Surface,FL0,FL,C,S =    1    1  2  9.9000000E+01  0.0000000E+00 *\n";
  EXPECT_EQ(io->captured(platform::kMessageLog), block1 + block2);
  EXPECT_EQ(t.nwarn, 2);
  // Twelve more calls want 24 more blocks; only 23 are written.
  for (int i = 0; i < 12; ++i) step(t, p, 0.5);
  const std::string log = io->captured(platform::kMessageLog);
  int blocks = 0;
  for (std::size_t k = log.find("*** WARNING"); k != std::string::npos; k = log.find("*** WARNING", k + 1)) ++blocks;
  EXPECT_EQ(blocks, 25);
  EXPECT_EQ(t.nwarn, 25);
  step(t, p, 0.5);
  EXPECT_EQ(io->captured(platform::kMessageLog), log);
  // Without a log the warnings are still counted (and capped).
  QuadricTracker quiet(r.q);
  step(quiet, p, 0.5);
  EXPECT_EQ(quiet.nwarn, 2);
}

// ---- STEP conservation over random rays ----------------------------------------
//
// Reference: the analytic chord. The crossings of the ray with every
// surface of the geometry are solved in closed form, sorted, and each piece
// between two crossings takes the material at its midpoint.

struct Analytic {
  // Material at a point (0 vacuum, also outside).
  int (*material)(double x, double y, double z);
  // Positive distances at which the ray meets a surface.
  std::vector<double> (*crossings)(const ParticleState& p);
};

void add_sphere_roots(const ParticleState& p, double R, std::vector<double>& t) {
  const double b = p.X * p.U + p.Y * p.V + p.Z * p.W;
  const double c = p.X * p.X + p.Y * p.Y + p.Z * p.Z - R * R;
  const double d = b * b - c;
  if (d <= 0) return;
  for (double s : {-b - std::sqrt(d), -b + std::sqrt(d)}) {
    if (s > 0) t.push_back(s);
  }
}

const double kShellR[5] = {2, 3, 5, 6, 7};
int shell_material(double x, double y, double z) {
  const double r = std::sqrt(x * x + y * y + z * z);
  if (r < 2) return 1;
  if (r < 3) return 0;
  if (r < 6) return 2;
  if (r < 7) return 1;
  return 0;
}
std::vector<double> shell_crossings(const ParticleState& p) {
  std::vector<double> t;
  for (double R : kShellR) add_sphere_roots(p, R, t);
  return t;
}
std::string shells() {
  std::string s;
  for (int k = 0; k < 5; ++k) {
    const double R = kShellR[k];
    s += reduced(k + 1, 1, 1, 1, 0, -1, {{"X-SCALE=", R}, {"Y-SCALE=", R}, {"Z-SCALE=", R}});
  }
  const int mats[5] = {1, 0, 2, 2, 1};
  s += body(1, mats[0], {{1, -1}});
  for (int k = 1; k < 5; ++k) s += body(k + 1, mats[k], {{k, 1}, {k + 1, -1}});
  return s;
}

int slab_material(double x, double y, double z) {
  if (x * x + y * y >= 100 || z <= 0 || z >= 5) return 0;
  const int mats[5] = {1, 0, 2, 2, 1};
  return mats[static_cast<int>(z)];
}
std::vector<double> slab_crossings(const ParticleState& p) {
  std::vector<double> t;
  if (p.W != 0) {
    for (int k = 0; k <= 5; ++k) {
      const double s = (k - p.Z) / p.W;
      if (s > 0) t.push_back(s);
    }
  }
  const double a = p.U * p.U + p.V * p.V, b = p.X * p.U + p.Y * p.V, c = p.X * p.X + p.Y * p.Y - 100;
  if (a > 0 && b * b - a * c > 0) {
    for (double s : {(-b - std::sqrt(b * b - a * c)) / a, (-b + std::sqrt(b * b - a * c)) / a}) {
      if (s > 0) t.push_back(s);
    }
  }
  return t;
}

// Per material, the path length along the ray from its start to the last
// crossing; also the length of vacuum before the first material.
struct Chord {
  std::map<int, double> length;
  double vacuum_lead = 0;
  bool hits_material = false;
};
Chord chord(const Analytic& a, const ParticleState& p) {
  std::vector<double> t = a.crossings(p);
  t.push_back(0.0);
  std::sort(t.begin(), t.end());
  Chord c;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    const double mid = 0.5 * (t[i] + t[i + 1]);
    const int m = a.material(p.X + mid * p.U, p.Y + mid * p.V, p.Z + mid * p.W);
    c.length[m] += t[i + 1] - t[i];
    if (m != 0) c.hits_material = true;
    if (!c.hits_material) c.vacuum_lead += t[i + 1] - t[i];
  }
  return c;
}

void random_walks(const std::string& geometry_text, const Analytic& a, double rmax, unsigned seed) {
  geotest::GeoRun r = read(geometry_text);
  ASSERT_FALSE(r.stopped);
  const int nb = r.q.nbody;
  QuadricTracker t(r.q);
  engine::RngSeeds seeds{static_cast<int>(seed), 4711};
  auto uni = [&](double lo, double hi) { return lo + (hi - lo) * engine::UNIRAND(seeds); };
  int through_vacuum = 0, same_material = 0, stops = 0;
  for (int ray = 0; ray < 2000; ++ray) {
    ParticleState p;
    do {
      p = at(uni(-rmax, rmax), uni(-rmax, rmax), uni(-rmax, rmax), uni(-1, 1), uni(-1, 1), uni(-1, 1));
    } while (!std::isfinite(p.U));
    const Chord want = chord(a, p);
    FINDBODY(t, p);
    std::map<int, double> got;
    bool first = true;
    for (int n = 0; p.IBODY <= nb; ++n) {
      ASSERT_LT(n, 10000);
      const int m0 = p.MAT;
      const double ds = -std::log(engine::UNIRAND(seeds)) * 0.7;
      const ParticleState before = p;
      double dsef;
      int ncross;
      STEP(t, p, ds, dsef, ncross);
      if (m0 != 0) {
        got[m0] += dsef;
        if (ncross == 0) {
          EXPECT_NEAR(dsef, ds, 1e-13 * ds);  // pieces summed across same-material boundaries
          EXPECT_EQ(p.MAT, m0);
          if (p.IBODY != before.IBODY) ++same_material;
        }
      } else if (first) {
        // Started in vacuum: DSEF is the vacuum length to the first material
        // (plus 1e36 when there is none).
        if (want.hits_material) {
          EXPECT_NEAR(dsef, want.vacuum_lead, 1e-9);
          EXPECT_EQ(ncross, 1);
        } else {
          EXPECT_GE(dsef, 1e36);
        }
      }
      first = false;
      if (ncross != 0 && p.IBODY <= nb) {
        ++stops;
        // On the interface: the material ahead is the new one; behind lies
        // the vacuum when two interfaces were counted.
        const double e = 1e-7;
        EXPECT_EQ(a.material(p.X + e * p.U, p.Y + e * p.V, p.Z + e * p.W), p.MAT);
        const int behind = a.material(p.X - e * p.U, p.Y - e * p.V, p.Z - e * p.W);
        if (m0 != 0) {
          EXPECT_EQ(behind, ncross == 2 ? 0 : m0) << "ncross " << ncross;
          if (ncross == 2) ++through_vacuum;
        }
        // Through a vacuum gap the step may come back into its own material.
        if (ncross == 1) {
          EXPECT_NE(p.MAT, m0);
        }
      }
    }
    EXPECT_EQ(p.MAT, 0);
    for (const auto& [m, len] : want.length) {
      if (m == 0) continue;
      EXPECT_NEAR(got[m], len, 1e-9) << "material " << m << " ray " << ray;
    }
    for (const auto& [m, len] : got) EXPECT_TRUE(want.length.count(m)) << "material " << m;
  }
  EXPECT_GT(through_vacuum, 50);
  EXPECT_GT(same_material, 50);
  EXPECT_GT(stops, 1000);
}

TEST(Step, ConservesChordsInShells) {
  random_walks(shells(), {shell_material, shell_crossings}, 7.0, 11);
}

TEST(Step, ConservesChordsInSlabs) {
  random_walks(slabs(), {slab_material, slab_crossings}, 6.0, 23);
}

// ---- STEP through the nested geometry ----------------------------------------------
//
// Every interface stop lands in the element that the classifier finds just
// ahead; every stop inside a material lies in the classifier's element.

TEST(Step, WalksTheNestedGeometryConsistently) {
  geotest::GeoRun r = read(nested_geometry());
  ASSERT_FALSE(r.stopped);
  const geometry::QuadricGeometry& q = r.q;
  QuadricTracker t(q);
  engine::RngSeeds seeds{99, 1234};
  auto uni = [&](double lo, double hi) { return lo + (hi - lo) * engine::UNIRAND(seeds); };
  std::map<long long, int> entered;
  int compared = 0, relocated = 0;
  for (int ray = 0; ray < 4000; ++ray) {
    const bool clone_side = ray % 2 == 1;
    const Frame& f2 = clone_side ? Frame{mul(kFc.R, kF2.R), kFc.to_global(kF2.T)} : kF2;
    // A quarter of the rays start around sphere D.
    const double lo = ray % 4 >= 2 && ray % 8 < 4 ? 6.5 : -9.0;
    const double hi = lo > 0 ? 9.9 : 9.0;
    const auto g = f2.to_global({uni(lo, hi), uni(lo, hi), uni(lo, hi)});
    ParticleState p = at(g[0], g[1], g[2], uni(-1, 1), uni(-1, 1), uni(-1, 1));
    FINDBODY(t, p);
    for (int n = 0; p.IBODY <= q.nbody; ++n) {
      ASSERT_LT(n, 10000);
      const double ds = -std::log(engine::UNIRAND(seeds)) * 2.0;
      double dsef;
      int ncross;
      const ParticleState before = p;
      STEP(t, p, ds, dsef, ncross);
      if (p.IBODY > q.nbody) break;
      if (p.X == before.X && p.Y == before.Y && p.Z == before.Z) {
        // Relocated without moving: the last stop left the particle a
        // round-off outside the body it entered (the tolerance is relative
        // to the surface's coefficients); the next step crosses back in.
        EXPECT_EQ(ncross, 1);
        EXPECT_EQ(dsef, 0.0);
        ++relocated;
        continue;
      }
      const double e = ncross != 0 ? 1e-7 : 0.0;
      const Where w = classify({p.X + e * p.U, p.Y + e * p.V, p.Z + e * p.W});
      if (w.margin < (ncross != 0 ? 1e-8 : 1e-6)) continue;
      ASSERT_EQ(p.IBODY, element_of(q, w.label))
          << "ray " << ray << " step " << n << " from body " << before.IBODY << " ds " << ds << " dsef "
          << dsef << " ncross " << ncross;
      ++compared;
      if (ncross != 0) ++entered[w.label];
    }
    EXPECT_EQ(p.MAT, 0);
  }
  EXPECT_GT(compared, 10000);
  EXPECT_LT(relocated, compared / 100);
  for (long long label : {1LL, 2LL, 10LL, 3LL, 20LL, 4LL, 20001LL, 20002LL, 20010LL, 30LL}) {
    EXPECT_GT(entered[label], 10) << "label " << label;
  }
  EXPECT_EQ(t.nwarn, 0);
}

// ---- STEP bit for bit against the plain algorithm ------------------------------------
//
// Reference: PlainStep (plain_step.h), the rules with every root listed and
// the pending list selection-sorted. Positions, DSEF, NCROSS, IBODY and MAT
// must be the same bits and integers after every step of seeded random
// walks. The lattice below makes distances tie: its planes lie on whole
// coordinates, the rays start on a quarter grid with directions whose
// cosines are equal, so that a ray meets two or three planes at the same
// distance (at an edge or a corner of a cell) and the order of equal
// distances decides which cell it enters.

// Cells of 1 cm, x and y in [0,3], z in [0,2], in a module of material 2;
// materials cycle through 1, 2, 1, 0, 2 (vacuum cells among them).
std::string lattice() {
  std::string s;
  for (int k = 0; k <= 3; ++k) s += implicit(1 + k, {.AX = 1, .A0 = -double(k)});
  for (int k = 0; k <= 3; ++k) s += implicit(5 + k, {.AY = 1, .A0 = -double(k)});
  for (int k = 0; k <= 2; ++k) s += implicit(9 + k, {.AZ = 1, .A0 = -double(k)});
  const int mats[5] = {1, 2, 1, 0, 2};
  Refs cells;
  int label = 0;
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) {
        ++label;
        s += body(label, mats[label % 5], {{1 + i, 1}, {2 + i, -1}, {5 + j, 1}, {6 + j, -1}, {9 + k, 1}, {10 + k, -1}});
        cells.push_back({"BODY    ", label});
      }
    }
  }
  return s + module(100, 2, {{1, 1}, {4, -1}, {5, 1}, {8, -1}, {9, 1}, {11, -1}}, cells);
}

TEST(Step, EqualDistancesAreCrossedInThePlainOrder) {
  // From the middle of cell (0,0,0) (material 2) along (1,1,0): the planes
  // x = 1 and y = 1 meet at the corner. The cell lists x = 1 before y = 1,
  // and the selection leaves equal distances in that order, so y = 1 is
  // crossed first: into cell (0,1,0), material 2 again, then x = 1 at
  // distance 0 into cell (1,1,0), material 1, where the step stops. Crossing
  // x = 1 first would stop it in cell (1,0,0), material 1.
  geotest::GeoRun r = read(lattice());
  ASSERT_FALSE(r.stopped) << r.out;
  QuadricTracker t(r.q);
  ParticleState p = at(0.5, 0.5, 0.5, 1, 1, 0);
  FINDBODY(t, p);
  ASSERT_EQ(p.IBODY, element(r.q, 1));
  ASSERT_EQ(p.MAT, 2);
  const StepResult s = step(t, p, 10.0);
  EXPECT_EQ(s.ncross, 1);
  EXPECT_EQ(s.p.IBODY, element(r.q, 5));
  EXPECT_EQ(s.p.MAT, 1);
  EXPECT_EQ(s.p.X, s.p.Y);
  EXPECT_DOUBLE_EQ(s.p.X, 1.0);
}

struct Walks {
  int steps = 0, tied = 0, outside = 0;
  int within = 0;    // steps made within the safety distance left at their start
  int replaced = 0;  // particles replaced during a walk
};

// The walks' step lengths: mostly short, a tenth of them 1e30.
struct PlainLengths {
  double operator()(engine::RngSeeds& s, QuadricTracker&, ParticleState&, ParticleState&) const {
    const double u = engine::UNIRAND(s);
    return u < 0.1 ? 1.0e30 : -std::log(engine::UNIRAND(s)) * 0.7;
  }
};

// Random walks from `start` (which also returns whether the particle starts
// outside the geometry) through both steps; `next` gives each step's length
// (and may turn or replace the particle, STEP's and the plain copy alike).
template <class Start, class Next = PlainLengths>
void agree_with_plain_step(const std::string& geometry_text, int rays, unsigned seed, Start start, Walks& w,
                           Next next = {}) {
  geotest::GeoRun r = read(geometry_text);
  ASSERT_FALSE(r.stopped);
  const int nb = r.q.nbody;
  QuadricTracker t(r.q);
  PlainStep plain(r.q);
  engine::RngSeeds seeds{static_cast<int>(seed), 777};
  for (int ray = 0; ray < rays; ++ray) {
    ParticleState p;
    const bool outside = start(seeds, p);
    if (outside) {
      p.IBODY = nb + 1;
      p.MAT = 0;
      ++w.outside;
    } else {
      FINDBODY(t, p);
    }
    ParticleState q = p;
    for (int n = 0; p.IBODY <= nb || n == 0; ++n) {
      ASSERT_LT(n, 10000);
      const double ds = next(seeds, t, p, q);
      double dsef = -1, qdsef = -2;
      int ncross = -1, qncross = -2;
      const double left = t.safe.left_for(p);
      STEP(t, p, ds, dsef, ncross);
      plain.step(q, ds, qdsef, qncross);
      ++w.steps;
      if (std::fabs(ds) * (1.0 + 1e-6) < left) ++w.within;
      const auto same = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
      };
      ASSERT_TRUE(same(p.X, q.X) && same(p.Y, q.Y) && same(p.Z, q.Z) && p.IBODY == q.IBODY && p.MAT == q.MAT &&
                  same(dsef, qdsef) && ncross == qncross)
          << "ray " << ray << " step " << n << ": STEP (" << p.X << ", " << p.Y << ", " << p.Z << ") body "
          << p.IBODY << " mat " << p.MAT << " dsef " << dsef << " ncross " << ncross << "; plain (" << q.X
          << ", " << q.Y << ", " << q.Z << ") body " << q.IBODY << " mat " << q.MAT << " dsef " << qdsef
          << " ncross " << qncross;
    }
  }
  w.tied = plain.tied_crossings;
}

TEST(Step, AgreesBitForBitWithThePlainAlgorithmWhereDistancesTie) {
  const double dirs[][3] = {{1, 1, 0}, {1, -1, 0}, {-1, 1, 1}, {1, 1, 1}, {-1, -1, -1}, {0, 1, 1},
                            {1, 0, -1}, {2, 1, 0}, {1, 2, 2}, {1, 0, 0}};
  auto on_grid = [&](engine::RngSeeds& s, ParticleState& p) {
    const auto quarter = [&](int n) { return -0.5 + 0.25 * static_cast<int>(n * engine::UNIRAND(s)); };
    const double* d = dirs[static_cast<int>(10 * engine::UNIRAND(s))];
    const bool outside = engine::UNIRAND(s) < 0.05;
    p = outside ? at(-2e7, quarter(17), quarter(13), 1, 0, 0) : at(quarter(17), quarter(17), quarter(13), d[0], d[1], d[2]);
    return outside;
  };
  Walks w;
  agree_with_plain_step(lattice(), 3000, 5, on_grid, w);
  EXPECT_GT(w.tied, 400) << "crossings decided by the order of equal distances";
  EXPECT_GT(w.outside, 50);
  EXPECT_GT(w.steps, 5000);
}

// Starts at random points of the cube |x|, |y|, |z| < half, in random
// directions.
auto in_box(double half) {
  return [half](engine::RngSeeds& s, ParticleState& p) {
    const auto uni = [&](double lo, double hi) { return lo + (hi - lo) * engine::UNIRAND(s); };
    do {
      p = at(uni(-half, half), uni(-half, half), uni(-half, half), uni(-1, 1), uni(-1, 1), uni(-1, 1));
    } while (!std::isfinite(p.U));
    return false;
  };
}

TEST(Step, AgreesBitForBitWithThePlainAlgorithmOnRandomRays) {
  for (const auto& [name, text, half] : {std::tuple{"slabs", slabs(), 6.0}, std::tuple{"shells", shells(), 7.0},
                                         std::tuple{"nested", nested_geometry(), 30.0}}) {
    SCOPED_TRACE(name);
    Walks w;
    agree_with_plain_step(text, 1500, 17, in_box(half), w);
    EXPECT_GT(w.steps, 5000);
  }
}

// Bodies of every surface form, nested through their limiting bodies (see
// form_cases for the surfaces): A (material 1) in the tilted ellipsoid; B
// (2) in the shifted sphere, limited by A; C (1) in the shifted cylinder
// along z between z = -3 and z = 2, limited by A and B; D (vacuum) in the
// cylinder along x between x = -4.5 and x = 4.5, limited by A to C; E (2) in
// the sphere r=10, limited by A to D; F (1) in the sphere r=12 where
// x + y - 2z + 1 > 0, limited by E; G (2) in the box |x|, |y|, |z| < 30 of
// planes with other coefficients, limited by F and E.
std::string forms_geometry() {
  const std::vector<FormCase> c = form_cases();
  std::string s;
  for (int k : {0, 2, 3, 5, 6, 8, 10, 11, 12, 13, 14}) s += implicit(k + 1, c[static_cast<std::size_t>(k)].f);
  s += implicit(20, {.AZ = 1, .A0 = 3});     // z + 3
  s += implicit(21, {.AX = 2, .A0 = 9});     // 2x + 9
  s += implicit(22, {.AX = -1, .A0 = -30});  // -x - 30
  s += implicit(23, {.AX = 0.5, .A0 = -15});  // x/2 - 15
  s += implicit(24, {.AY = -1, .A0 = -30});  // -y - 30
  s += implicit(25, {.AZ = -4, .A0 = 120});  // -4z + 120
  s += body(1, 1, {{1, -1}});
  s += body(2, 2, {{3, -1}}, {{"BODY    ", 1}});
  s += body(3, 1, {{4, -1}, {20, 1}, {14, -1}}, {{"BODY    ", 1}, {"BODY    ", 2}});
  s += body(4, 0, {{6, -1}, {21, 1}, {12, 1}}, {{"BODY    ", 1}, {"BODY    ", 2}, {"BODY    ", 3}});
  s += body(5, 2, {{7, -1}}, {{"BODY    ", 1}, {"BODY    ", 2}, {"BODY    ", 3}, {"BODY    ", 4}});
  s += body(6, 1, {{9, -1}, {11, 1}}, {{"BODY    ", 5}});
  s += body(7, 2, {{22, -1}, {23, -1}, {24, -1}, {13, -1}, {15, 1}, {25, 1}}, {{"BODY    ", 6}, {"BODY    ", 5}});
  return s;
}

// Rays in and around forms_geometry's box (most of them about the inner
// bodies), a third of them along the axes, and coordinates that are exact
// zeros; a twentieth from far outside, moving away (1e100, 1e160 where the
// products overflow, and 1e308 where only their sum does).
bool forms_start(engine::RngSeeds& s, ParticleState& p) {
  const auto uni = [&](double lo, double hi) { return lo + (hi - lo) * engine::UNIRAND(s); };
  const double u = engine::UNIRAND(s);
  if (u < 0.05) {
    const double scale = u < 0.02 ? 1e100 : u < 0.04 ? 1e160 : 1e308;
    p = at(scale, scale * uni(-1, 1), -0.0, 1, uni(-1e-100, 1e-100), 0.0);
    return true;
  }
  const double half = engine::UNIRAND(s) < 0.25 ? 32 : 6;
  const auto c = [&] { return engine::UNIRAND(s) < 0.15 ? 0.0 : uni(-half, half); };
  if (u < 0.35) {
    const int axis = static_cast<int>(6 * engine::UNIRAND(s));
    const double d = axis % 2 == 0 ? 1.0 : -1.0;
    p = at(c(), c(), c(), axis / 2 == 0 ? d : 0.0, axis / 2 == 1 ? d : 0.0, axis / 2 == 2 ? d : -0.0);
  } else {
    do {
      p = at(c(), c(), c(), uni(-1, 1), uni(-1, 1), uni(-1, 1));
    } while (!std::isfinite(p.U));
  }
  return false;
}

TEST(Step, AgreesBitForBitWithThePlainAlgorithmInBodiesOfEverySurfaceForm) {
  Walks w;
  agree_with_plain_step(forms_geometry(), 2000, 29, forms_start, w);
  EXPECT_GT(w.steps, 10000);
  EXPECT_GT(w.outside, 50);
}

// ---- STEP within the safety distance ------------------------------------------------
//
// The bound of each surface form against the analytic distance, the rules
// that keep and discard it, and STEP bit for bit against the plain
// algorithm on walks whose steps are drawn about the distance left and
// about the distance to the next surface, in the geometries above and in
// random bodies of sizes and places from 1e-3 to 1e4 cm.

// STEP's results against the plain algorithm's for a step of ds from q:
// the same bits of X, Y, Z and DSEF, the same IBODY, MAT and NCROSS.
void expect_plain(const geometry::QuadricGeometry& g, const StepResult& s, ParticleState q, double ds) {
  PlainStep plain(g);
  double dsef = -1;
  int ncross = -1;
  plain.step(q, ds, dsef, ncross);
  const auto bits = [](double a) { return std::bit_cast<std::uint64_t>(a); };
  EXPECT_EQ(bits(s.p.X), bits(q.X));
  EXPECT_EQ(bits(s.p.Y), bits(q.Y));
  EXPECT_EQ(bits(s.p.Z), bits(q.Z));
  EXPECT_EQ(bits(s.dsef), bits(dsef));
  EXPECT_EQ(s.p.IBODY, q.IBODY);
  EXPECT_EQ(s.p.MAT, q.MAT);
  EXPECT_EQ(s.ncross, ncross);
}

// The nearest root of any surface along the ray of p (plain_roots);
// `roots` is scratch, kept by a caller that asks many times.
double nearest_root(const geometry::QuadricGeometry& g, const ParticleState& p, std::vector<double>& roots) {
  double d = std::numeric_limits<double>::infinity();
  for (int f = 1; f <= g.nsurf; ++f) {
    roots.clear();
    plain_roots(g.surf[f], p, roots);
    for (double x : roots) d = std::min(d, x);
  }
  return d;
}
double nearest_root(const geometry::QuadricGeometry& g, const ParticleState& p) {
  std::vector<double> roots;
  return nearest_root(g, p, roots);
}

TEST(Safety, BoundIsTheDistanceLessAMarginForPlanesSpheresAndAxisCylinders) {
  // One body (material 1) on the side F < 0 (side pointer -1) or F > 0 (+1)
  // of one surface, and the enclosure's sphere r = 1e7 about the origin.
  // Reference: the analytic distance from the point to the surface, and
  // the direction to its nearest point. From the point a step of 1e-3
  // (which crosses nothing) leaves the distance less 1e-3 for the next
  // step: below it (a lower bound) by less than 1e-6 (the margins). A
  // surface without a bound leaves none. After that step toward the
  // surface, a step of all that is left crosses nothing and ends where
  // the plain algorithm's does; one just past the surface crosses it, as
  // the plain algorithm's does.
  struct Case {
    const char* what;
    std::string surface;
    int side;
    std::array<double, 3> point;
    std::array<double, 3> toward;  // the direction to the nearest point
    double dist;                   // analytic; < 0: no bound
  };
  const double s3 = std::sqrt(3.0), s6 = std::sqrt(6.0);
  const std::vector<Case> cases = {
      {"plane z = 3 (z - 3)", implicit(1, {.AZ = 1, .A0 = -3}), -1, {1, -2, 0.5}, {0, 0, 1}, 2.5},
      {"plane -2x + 9 (x = 4.5)", implicit(1, {.AX = -2, .A0 = 9}), 1, {1, 7, -3}, {1, 0, 0}, 3.5},
      {"oblique plane x + y - 2z + 1",
       implicit(1, {.AX = 1, .AY = 1, .AZ = -2, .A0 = 1}),
       1,
       {1, 2, 0.5},
       {-1, -1, 2},
       3.0 / s6},
      {"oblique plane, small coefficients",
       implicit(1, {.AX = 1e-3, .AY = -1e-3, .AZ = 1e-3, .A0 = -2e-3}),
       -1,
       {0, 0, 0},
       {1, -1, 1},
       2.0 / s3},
      {"sphere r = 12 of unit coefficients",
       implicit(1, {.AXX = 1, .AYY = 1, .AZZ = 1, .A0 = -144}),
       -1,
       {1, 2, 3},
       {1, 2, 3},
       12 - std::sqrt(14.0)},
      {"sphere r = 10 by its scale",
       reduced(1, 1, 1, 1, 0, -1, {{"X-SCALE=", 10}, {"Y-SCALE=", 10}, {"Z-SCALE=", 10}}),
       -1,
       {-4, 0, 3},
       {-4, 0, 3},
       5},
      {"sphere r = 3 about (5, 5, 5), scaled and shifted",
       reduced(1, 1, 1, 1, 0, -1,
               {{"X-SCALE=", 3}, {"Y-SCALE=", 3}, {"Z-SCALE=", 3}, {"X-SHIFT=", 5}, {"Y-SHIFT=", 5}, {"Z-SHIFT=", 5}}),
       -1,
       {5, 6, 7},
       {0, 1, 2},
       3 - std::sqrt(5.0)},
      {"outside the sphere r = 1.2 about (1, 0.5, -0.5)",
       implicit(1, {.AXX = 1, .AYY = 1, .AZZ = 1, .AX = -2, .AY = -1, .AZ = 1, .A0 = 0.06}),
       1,
       {4, 4.5, -0.5},
       {-3, -4, 0},
       3.8},
      {"sphere r = 3 of coefficients -1 (F > 0 inside)",
       implicit(1, {.AXX = -1, .AYY = -1, .AZZ = -1, .AX = -16, .AY = -16, .AZ = -16, .A0 = -183}),
       1,
       {-8, -7, -8},
       {0, 1, 0},
       2},
      {"cylinder along z about (1, -2), r = 2.5",
       implicit(1, {.AXX = 1, .AYY = 1, .AX = -2, .AY = 4, .A0 = -1.25}),
       -1,
       {1.5, -2, 40},
       {1, 0, 0},
       2},
      {"cylinder along x, r = 4, far along its axis",
       implicit(1, {.AYY = 1, .AZZ = 1, .A0 = -16}),
       -1,
       {5e4, 1, 1},
       {0, 1, 1},
       4 - std::sqrt(2.0)},
      {"cylinder along y about (8, -8), r = 2, coefficients 1/4",
       implicit(1, {.AXX = 0.25, .AZZ = 0.25, .AX = -4, .AZ = 4, .A0 = 31}),
       1,
       {8, 3, -3},
       {0, 0, -1},
       3},
      {"cylinder along x by its scales, shifted",
       reduced(1, 0, 1, 1, 0, -1, {{"Y-SCALE=", 1.5}, {"Z-SCALE=", 1.5}, {"Y-SHIFT=", -5}, {"Z-SHIFT=", 8}}),
       -1,
       {-3, -5, 8.5},
       {0, 0, 1},
       1},
      {"cone along z", implicit(1, {.AXX = 1, .AYY = 1, .AZZ = -1, .AZ = -1, .A0 = -0.25}), -1, {0, 0, 3}, {}, -1},
      {"ellipsoid with semi-axes 3, 2, 1.5",
       reduced(1, 1, 1, 1, 0, -1, {{"X-SCALE=", 3}, {"Y-SCALE=", 2}, {"Z-SCALE=", 1.5}}),
       -1,
       {0, 0, 0},
       {},
       -1},
      {"tilted ellipsoid (a cross term)",
       implicit(1, {.AXX = 1, .AXY = 0.5, .AYY = 1, .AZZ = 1, .A0 = -1}),
       -1,
       {0, 0, 0},
       {},
       -1},
      {"paraboloid x^2 + y^2 - z", implicit(1, {.AXX = 1, .AYY = 1, .AZ = -1}), -1, {0, 0, 4}, {}, -1},
      {"hyperboloid x^2 - y^2 + z^2 = 1",
       implicit(1, {.AXX = 1, .AYY = -1, .AZZ = 1, .A0 = -1}),
       -1,
       {0, 0, 0},
       {},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    geotest::GeoRun r = read(c.surface + body(1, 1, {{1, c.side}}));
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(geometry::surface_safety(r.q.surf[1]).kind == geometry::SafetyKind::kNone, c.dist < 0);
    QuadricTracker t(r.q);
    // The particle after a step of 1e-3 from the point along (u, v, w).
    const auto recorded = [&](double u, double v, double w) {
      ParticleState p = at(c.point[0], c.point[1], c.point[2], u, v, w);
      FINDBODY(t, p);
      EXPECT_EQ(p.IBODY, 1);
      EXPECT_EQ(t.safe.left_for(p), 0.0);  // none after FINDBODY
      const StepResult s = step(t, p, 1e-3);
      EXPECT_EQ(s.ncross, 0);
      EXPECT_EQ(s.dsef, 1e-3);
      return s.p;
    };
    ParticleState q = recorded(0.48, -0.6, 0.64);
    if (c.dist < 0) {
      EXPECT_EQ(t.safe.left_for(q), 0.0);
      continue;
    }
    const double left = t.safe.left_for(q);
    const double want =
        std::min(c.dist, 1e7 - std::sqrt(c.point[0] * c.point[0] + c.point[1] * c.point[1] + c.point[2] * c.point[2])) -
        1e-3;
    EXPECT_LT(left, want);
    EXPECT_GT(left, want - 1e-6);
    // Toward the surface from the start: the distance to it is `want`
    // after the first step. A step just past it is not made within what
    // is left, and crosses.
    q = recorded(c.toward[0], c.toward[1], c.toward[2]);
    const double past = nearest_root(r.q, q) * (1.0 + 1e-9);
    EXPECT_NEAR(past, want, 1e-8);
    const StepResult out = step(t, q, past);
    EXPECT_GE(out.ncross, 1);
    expect_plain(r.q, out, q, past);
    // All that is left: within it, moved by DS.
    q = recorded(c.toward[0], c.toward[1], c.toward[2]);
    const double all = t.safe.left_for(q) / (1.0 + 1e-6) * (1.0 - 1e-12);
    const StepResult in = step(t, q, all);
    EXPECT_EQ(in.ncross, 0);
    EXPECT_EQ(in.dsef, all);
    EXPECT_EQ(in.p.X, q.X + all * q.U);
    EXPECT_EQ(in.p.Y, q.Y + all * q.V);
    EXPECT_EQ(in.p.Z, q.Z + all * q.W);
    EXPECT_EQ(in.p.IBODY, 1);
    expect_plain(r.q, in, q, all);
  }
}

TEST(Safety, ShrinksWithEachMoveKeptOnTurnsDiscardedByRelocations) {
  // slabs(): body 1 is 0 < z < 1 (material 1) in the cylinder r = 10.
  // Reference: the analytic distance to the nearest plane, less the path
  // (and up to 1e-6 of it, the allowance for a direction's length).
  geotest::GeoRun r = read(slabs());
  QuadricTracker t(r.q);
  ParticleState p = at(0, 0, 0.5, 0, 0, 1);
  FINDBODY(t, p);
  StepResult s = step(t, p, 0.1);
  ASSERT_EQ(s.ncross, 0);
  EXPECT_NEAR(t.safe.left_for(s.p), 0.4, 1e-6);  // 0.5 from z = 0 and z = 1, less 0.1
  EXPECT_LT(t.safe.left_for(s.p), 0.4);
  // A turn keeps it; a step within it moves as STEP always did and leaves
  // the distance less that step.
  p = s.p;
  p.U = 0.6;
  p.V = 0.8;
  p.W = 0.0;
  EXPECT_EQ(t.safe.left_for(p), t.safe.left_for(s.p));
  s = step(t, p, 0.25);
  EXPECT_EQ(s.ncross, 0);
  EXPECT_EQ(s.dsef, 0.25);
  EXPECT_EQ(s.p.X, 0.0 + 0.25 * 0.6);
  EXPECT_EQ(s.p.Y, 0.0 + 0.25 * 0.8);
  EXPECT_EQ(s.p.Z, 0.6);
  EXPECT_EQ(s.p.IBODY, 1);
  EXPECT_NEAR(t.safe.left_for(s.p), 0.15, 1e-6);
  EXPECT_LT(t.safe.left_for(s.p), 0.15);
  expect_plain(r.q, s, p, 0.25);
  // Longer than what is left: the surfaces are evaluated and the distance
  // found anew from the step's start, 0.4 from z = 1.
  p = s.p;
  s = step(t, p, 0.3);
  EXPECT_EQ(s.ncross, 0);
  EXPECT_EQ(s.dsef, 0.3);
  EXPECT_NEAR(t.safe.left_for(s.p), 0.1, 1e-6);
  // Moved by other means (a voxel step, a source): the distance left for
  // the old position is not used; the step finds its own.
  p = s.p;
  p.Z = 0.8;
  EXPECT_EQ(t.safe.left_for(p), 0.0);
  s = step(t, p, 0.05);
  EXPECT_NEAR(t.safe.left_for(s.p), 0.15, 1e-6);
  // Another body at the same point (a stale IBODY, then relocated): the
  // step relocates, and leaves no distance in a body it did not start in.
  p = s.p;
  p.IBODY = 5;
  p.MAT = 1;
  EXPECT_EQ(t.safe.left_for(p), 0.0);
  s = step(t, p, 0.01);
  EXPECT_EQ(s.ncross, 0);
  EXPECT_EQ(s.p.IBODY, 1);
  EXPECT_EQ(t.safe.left_for(s.p), 0.0);
  // FINDBODY discards it, even at the point and in the body it was left for.
  s = step(t, s.p, 0.01);
  p = s.p;
  EXPECT_GT(t.safe.left_for(p), 0.0);
  FINDBODY(t, p);
  EXPECT_EQ(p.IBODY, 1);
  EXPECT_EQ(t.safe.left_for(p), 0.0);
  // A direction off unit length by more than 5e-7 takes no safe step.
  p = at(0, 0, 0.5, 0, 0, 1);
  FINDBODY(t, p);
  s = step(t, p, 0.1);
  const double left = t.safe.left_for(s.p);
  EXPECT_GT(left, 0.1);
  p = s.p;
  p.W = 1.0 + 1e-6;
  EXPECT_EQ(t.safe.left_for(p), 0.0);
  s = step(t, p, 0.1);
  EXPECT_EQ(s.ncross, 0);
  expect_plain(r.q, s, p, 0.1);
  ParticleState unit = s.p;
  unit.W = 1.0;
  EXPECT_EQ(t.safe.left_for(unit), 0.0);  // the surfaces were evaluated, and no distance recorded
  // One longer by 4e-7 goes that much further than the step: a step of
  // all that is left (1 - 0.6 less the margins) reaches z = 1 and crosses
  // into the vacuum and on to slab 3, as the plain algorithm finds.
  p = at(0, 0, 0.5, 0, 0, 1);
  FINDBODY(t, p);
  p = step(t, p, 0.1).p;
  p.W = 1.0 + 4e-7;
  const double all = std::nextafter(t.safe.left_for(p), 0.0);
  s = step(t, p, all);
  EXPECT_EQ(s.ncross, 2);
  expect_plain(r.q, s, p, all);
}

// Bodies of planes, spheres and cylinders, with safety distances, beside
// bodies without (a cone, an ellipsoid, a tilted ellipsoid), in the module
// |x|, |y|, |z| < 20 (material 3): OB (2) and OB2 (1), the two halves of
// the sphere r = 4 about (11, -13, 6) on either side of the oblique plane x
// + y - 2z + 14, OB also below 0.3x - 0.4y + 1.2z - 16.7; S1 (1), the sphere
// r = 3 about (5, 5, 5), in the shell SH (2) up to r = 4.5, which is
// limited by SM (1), the sphere r = 0.4 about (5, 5, 9); cylinders along z
// (C1, 1: r = 2 about x = -8, y = 0, |z| < 10), x (C2, 2: r = 1.5 about y =
// -5, z = 8, |x| < 15) and y (C3, vacuum: r = 2 about x = 8, z = -8, |y| <
// 15); NS (1), the sphere r = 3 about (-8, -8, -8) of coefficients -1; Q
// (1) in the cone about x = -8, y = 8 with its apex at z = -8, -12 < z <
// -9; E (2), the ellipsoid of semi-axes 3, 2, 1.5 about (-10, 10, 10); G
// (1), the rotated ellipsoid about (-10, -10, 10).
const std::array<std::array<double, 3>, 9> kSafetyCentres = {{{11, -13, 6},
                                                              {5, 5, 5},
                                                              {-8, 0, 0},
                                                              {0, -5, 8},
                                                              {8, 0, -8},
                                                              {-8, -8, -8},
                                                              {-8, 8, -10.5},
                                                              {-10, 10, 10},
                                                              {-10, -10, 10}}};

std::string safety_geometry() {
  const auto scaled = [](double r, double x, double y, double z) {
    return Values{{"X-SCALE=", r}, {"Y-SCALE=", r}, {"Z-SCALE=", r}, {"X-SHIFT=", x}, {"Y-SHIFT=", y}, {"Z-SHIFT=", z}};
  };
  std::string s =
      implicit(1, {.AX = 1, .AY = 1, .AZ = -2, .A0 = 14}) +
      implicit(2, {.AX = 0.3, .AY = -0.4, .AZ = 1.2, .A0 = -16.7}) + reduced(3, 1, 1, 1, 0, -1, scaled(4, 11, -13, 6)) +
      reduced(4, 1, 1, 1, 0, -1, scaled(3, 5, 5, 5)) + reduced(5, 1, 1, 1, 0, -1, scaled(4.5, 5, 5, 5)) +
      implicit(6, {.AXX = 1, .AYY = 1, .AZZ = 1, .AX = -10, .AY = -10, .AZ = -18, .A0 = 130.84}) +
      reduced(7, 1, 1, 0, 0, -1, {{"X-SCALE=", 2}, {"Y-SCALE=", 2}, {"X-SHIFT=", -8}}) +
      implicit(8, {.AZ = 1, .A0 = 10}) + implicit(9, {.AZ = 1, .A0 = -10}) +
      reduced(10, 0, 1, 1, 0, -1, {{"Y-SCALE=", 1.5}, {"Z-SCALE=", 1.5}, {"Y-SHIFT=", -5}, {"Z-SHIFT=", 8}}) +
      implicit(11, {.AX = -1, .A0 = -15}) + implicit(12, {.AX = 3, .A0 = -45}) +
      implicit(13, {.AXX = 0.25, .AZZ = 0.25, .AX = -4, .AZ = 4, .A0 = 31}) + implicit(14, {.AY = 1, .A0 = 15}) +
      implicit(15, {.AY = 1, .A0 = -15}) +
      implicit(16, {.AXX = -1, .AYY = -1, .AZZ = -1, .AX = -16, .AY = -16, .AZ = -16, .A0 = -183}) +
      implicit(17, {.AXX = 1, .AYY = 1, .AZZ = -1, .AX = 16, .AY = -16, .AZ = -16, .A0 = 64}) +
      implicit(18, {.AZ = 1, .A0 = 12}) + implicit(19, {.AZ = 1, .A0 = 9}) +
      reduced(20, 1, 1, 1, 0, -1,
              {{"X-SCALE=", 3},
               {"Y-SCALE=", 2},
               {"Z-SCALE=", 1.5},
               {"X-SHIFT=", -10},
               {"Y-SHIFT=", 10},
               {"Z-SHIFT=", 10}}) +
      reduced(21, 1, 1, 1, 0, -1,
              {{"Y-SCALE=", 2},
               {"  THETA=", 30},
               {"    PHI=", 20},
               {"X-SHIFT=", -10},
               {"Y-SHIFT=", -10},
               {"Z-SHIFT=", 10}}) +
      implicit(22, {.AX = 2, .A0 = 40}) + implicit(23, {.AX = -0.5, .A0 = 10}) + implicit(24, {.AY = 1, .A0 = 20}) +
      implicit(25, {.AY = -4, .A0 = 80}) + implicit(26, {.AZ = 0.1, .A0 = 2}) + implicit(27, {.AZ = -1, .A0 = 20});
  s += body(1, 2, {{3, -1}, {1, 1}, {2, -1}}) + body(2, 1, {{3, -1}, {1, -1}});
  s += body(3, 1, {{4, -1}}) + body(4, 1, {{6, -1}}) + body(5, 2, {{5, -1}, {4, 1}}, {{"BODY    ", 4}});
  s += body(6, 1, {{7, -1}, {8, 1}, {9, -1}}) + body(7, 2, {{10, -1}, {11, -1}, {12, -1}}) +
       body(8, 0, {{13, -1}, {14, 1}, {15, -1}});
  s += body(9, 1, {{16, 1}}) + body(10, 1, {{17, -1}, {18, 1}, {19, -1}}) + body(11, 2, {{20, -1}}) +
       body(12, 1, {{21, -1}});
  Refs all;
  for (int b = 1; b <= 12; ++b) all.push_back({"BODY    ", b});
  return s + module(20, 3, {{22, 1}, {23, 1}, {24, 1}, {25, 1}, {26, 1}, {27, 1}}, all);
}

// Starts about the bodies of safety_geometry (within 3 of a centre, a
// tenth anywhere in and around the module).
bool safety_start(engine::RngSeeds& s, ParticleState& p) {
  const auto uni = [&](double lo, double hi) { return lo + (hi - lo) * engine::UNIRAND(s); };
  std::array<double, 3> c{0, 0, 0};
  double half = 22;
  if (engine::UNIRAND(s) >= 0.1) {
    c = kSafetyCentres[static_cast<std::size_t>(9 * engine::UNIRAND(s))];
    half = 3;
  }
  do {
    p = at(c[0] + uni(-half, half), c[1] + uni(-half, half), c[2] + uni(-half, half), uni(-1, 1), uni(-1, 1),
           uni(-1, 1));
  } while (!std::isfinite(p.U));
  return false;
}

// The step lengths of the safety walks, with what befalls the particle
// between steps (both copies alike): a turn in a tenth of them (which
// keeps the safety distance), a direction a little off unit length (by
// 3e-7, or by 1e-6, which takes no safe step), a move of 1e-12 to 1 cm
// without a step (a stale position, relocated by the next step), a new
// particle located by FINDBODY. With L the safety distance left for the
// step (0 when there is none): below L (a fraction of it), near it (L or
// L / (1 + 1e-6), the bound of a safe step, changed by up to 3e-12 of it or
// by one unit in the last place), above it; about the distance d to the
// nearest surface along the ray (d - 2e-12 to d + 2e-12: points within
// 1e-12 of a surface, and steps from them); steps below 1e-11; 1e30;
// short lengths (a mean of 0.1).
template <class Start>
struct SafetyLengths {
  const geometry::QuadricGeometry* q;
  Start start;
  Walks* w;
  mutable std::vector<double> roots = {};  // nearest_root's scratch

  double operator()(engine::RngSeeds& s, QuadricTracker& t, ParticleState& p, ParticleState& pq) const {
    const auto uni = [&](double lo, double hi) { return lo + (hi - lo) * engine::UNIRAND(s); };
    const double u = engine::UNIRAND(s);
    if (u < 0.1) {
      const ParticleState d = at(0, 0, 0, uni(-1, 1), uni(-1, 1), uni(-1, 1));
      if (std::isfinite(d.U)) p.U = d.U, p.V = d.V, p.W = d.W;
    } else if (u < 0.13) {
      const double f = engine::UNIRAND(s) < 0.5 ? 1.0 + 3e-7 : 1.0 + 1e-6;
      p.U *= f, p.V *= f, p.W *= f;
    } else if (u < 0.15) {
      const double e = std::exp(uni(std::log(1e-12), std::log(1.0)));
      p.X += e * uni(-1, 1), p.Y += e * uni(-1, 1), p.Z += e * uni(-1, 1);
    } else if (u < 0.16) {
      if (start(s, p)) {
        p.IBODY = q->nbody + 1;
        p.MAT = 0;
      } else {
        FINDBODY(t, p);
      }
      ++w->replaced;
    }
    pq = p;
    const double left = t.safe.left_for(p);
    // With a safety distance: 40 % below, 15 % near, 10 % above it; then
    // (without: from the start) about the nearest surface, tiny, 1e30,
    // short.
    double v = engine::UNIRAND(s);
    if (left > 0) {
      if (v < 0.4) return left * engine::UNIRAND(s);
      if (v < 0.55) {
        const double edge = engine::UNIRAND(s) < 0.5 ? left : left / (1.0 + 1e-6);
        const int k = static_cast<int>(9 * engine::UNIRAND(s)) - 4;  // -4..4
        if (k == -4) return std::nextafter(edge, 0.0);
        if (k == 4) return std::nextafter(edge, 1.0e300);
        return edge * (1.0 + k * 1e-12);
      }
      if (v < 0.65) return left * (1.0 + 3.0 * engine::UNIRAND(s));
      v = (v - 0.65) / 0.35;
    }
    if (v < 0.4) {
      const double d = nearest_root(*q, p, roots);
      if (d < 1e3) return std::max(d + 1e-12 * (static_cast<int>(5 * engine::UNIRAND(s)) - 2), 0.0);
    }
    if (v < 0.5) return 1e-11 * engine::UNIRAND(s);
    if (v < 0.55) return 1.0e30;
    return -std::log(engine::UNIRAND(s)) * 0.1;
  }
};

TEST(Step, WithinTheSafetyDistanceAgreesBitForBitWithThePlainAlgorithm) {
  struct Geometry {
    const char* name;
    std::string text;
    bool (*start)(engine::RngSeeds&, ParticleState&);
    int min_within;  // steps within a safety distance expected at least; -1: none
  };
  const auto slab_start = [](engine::RngSeeds& s, ParticleState& p) { return in_box(6.0)(s, p); };
  const auto shell_start = [](engine::RngSeeds& s, ParticleState& p) { return in_box(7.0)(s, p); };
  const auto nested_start = [](engine::RngSeeds& s, ParticleState& p) { return in_box(30.0)(s, p); };
  const std::vector<Geometry> geometries = {
      {"planes, spheres, cylinders, cones, ellipsoids", safety_geometry(), safety_start, 4000},
      {"slabs in a cylinder", slabs(), slab_start, 4000},
      {"spherical shells", shells(), shell_start, 5000},
      {"nested modules, rotated", nested_geometry(), nested_start, 5000},
      // Every body's list holds the tilted ellipsoid.
      {"bodies of every surface form", forms_geometry(), forms_start, -1},
  };
  for (const Geometry& g : geometries) {
    SCOPED_TRACE(g.name);
    geotest::GeoRun r = read(g.text);
    ASSERT_FALSE(r.stopped) << r.out;
    Walks w;
    agree_with_plain_step(g.text, 6000, 31, g.start, w, SafetyLengths<decltype(g.start)>{&r.q, g.start, &w});
    EXPECT_GT(w.steps, 30000);
    if (g.min_within < 0) {
      EXPECT_EQ(w.within, 0);
    } else {
      EXPECT_GE(w.within, g.min_within);
    }
    EXPECT_GT(w.replaced, 200);
  }
}

// Random bodies (which may overlap: both steps follow the same rules
// either way) of one to three surfaces each: planes of any orientation or
// along an axis, with coefficients from 1e-6 to 1e6, spheres and cylinders
// along x, y or z with coefficients k of either sign from 1e-10 to 1e10
// and radii from 0.05 L to 3 L, all within 3 L of the point (O, O/2, -O).
std::string random_bodies(engine::RngSeeds& s, double L, double O, int nbodies) {
  const auto uni = [&](double lo, double hi) { return lo + (hi - lo) * engine::UNIRAND(s); };
  const auto log_uni = [&](double lo, double hi) { return std::exp(uni(std::log(lo), std::log(hi))); };
  std::string surfaces, bodies;
  int label = 0;
  for (int b = 1; b <= nbodies; ++b) {
    Sides sides;
    const int n = 1 + static_cast<int>(3 * engine::UNIRAND(s));
    for (int k = 0; k < n; ++k) {
      const double c[3] = {O + L * uni(-3, 3), 0.5 * O + L * uni(-3, 3), -O + L * uni(-3, 3)};
      geometry::Quadric f{};
      if (engine::UNIRAND(s) < 0.4) {
        const double scale = log_uni(1e-6, 1e6);
        double n3[3] = {uni(-1, 1), uni(-1, 1), uni(-1, 1)};
        const int axis = static_cast<int>(5 * engine::UNIRAND(s));  // 3, 4: oblique
        for (int i = 0; i < 3; ++i) {
          if (axis < 3 && i != axis) n3[i] = 0.0;
        }
        f.AX = scale * n3[0], f.AY = scale * n3[1], f.AZ = scale * n3[2];
        f.A0 = -(f.AX * c[0] + f.AY * c[1] + f.AZ * c[2]);
      } else {
        const double kk = log_uni(1e-10, 1e10) * (engine::UNIRAND(s) < 0.2 ? -1.0 : 1.0);
        const double R = L * log_uni(0.05, 3.0);
        const int axis = static_cast<int>(4 * engine::UNIRAND(s));  // 3: a sphere
        double q[3], l[3], a0 = -R * R;
        for (int i = 0; i < 3; ++i) {
          const double w = i == axis ? 0.0 : 1.0;
          q[i] = kk * w;
          l[i] = -2.0 * kk * w * c[i];
          a0 += w * c[i] * c[i];
        }
        f.AXX = q[0], f.AYY = q[1], f.AZZ = q[2], f.AX = l[0], f.AY = l[1], f.AZ = l[2], f.A0 = kk * a0;
      }
      surfaces += implicit(++label, f);
      sides.push_back({label, engine::UNIRAND(s) < 0.7 ? -1 : 1});
    }
    bodies += body(b, 1 + static_cast<int>(3 * engine::UNIRAND(s)), sides);
  }
  return surfaces + bodies;
}

TEST(Step, WithinTheSafetyDistanceAgreesBitForBitAtEveryScale) {
  // Sizes L from 1e-3 to 1e3 cm, placed at O from 0 to 1e4 cm from the
  // origin; the walks of the test above, from points within 4 L of (O,
  // O/2, -O).
  engine::RngSeeds seeds{4242, 1717};
  int within = 0;
  for (double L : {1e-3, 1e-1, 1.0, 10.0, 1e3}) {
    for (double O : {0.0, 1.0, 1e2, 1e4}) {
      for (int g = 0; g < 3; ++g) {
        SCOPED_TRACE("L " + std::to_string(L) + " O " + std::to_string(O) + " geometry " + std::to_string(g));
        const std::string text = random_bodies(seeds, L, O, 6);
        geotest::GeoRun r = read(text);
        ASSERT_FALSE(r.stopped) << r.out;
        auto start = [L, O](engine::RngSeeds& s, ParticleState& p) {
          const auto uni = [&](double lo, double hi) { return lo + (hi - lo) * engine::UNIRAND(s); };
          do {
            p = at(O + L * uni(-4, 4), 0.5 * O + L * uni(-4, 4), -O + L * uni(-4, 4), uni(-1, 1), uni(-1, 1),
                   uni(-1, 1));
          } while (!std::isfinite(p.U));
          return false;
        };
        Walks w;
        agree_with_plain_step(text, 1000, 7 + g, start, w, SafetyLengths<decltype(start)>{&r.q, start, &w});
        within += w.within;
      }
    }
  }
  // Small bodies far from the origin have no safety distance: their
  // margins, relative to the coordinates, exceed their size.
  EXPECT_GT(within, 100000);
}

}  // namespace
