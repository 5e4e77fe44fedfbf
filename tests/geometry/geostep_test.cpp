// Voxel location, the voxel walk and the combined quadric and voxel step:
// exact cases for each rule, and per-material path conservation over
// seeded random rays against the analytic chords.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "engine/rng.h"
#include "geometry/findbody.h"
#include "geometry/geostep.h"
#include "geometry/voxmass.h"
#include "voxel_testing.h"

namespace {

using engine::ParticleState;
using geometry::geostep;
using geometry::voxlocate;
using geometry::voxwalk;
using tracktest::at;
using tracktest::body;
using voxtest::plane;
using voxtest::sphere;
using voxtest::World;

// A box of 4 x 4 x 4 voxels of 1 cm (materials 2 below z = 2, 3 above)
// inside the sphere r = 8 about (2,2,2), material 1 (the transparent body,
// label 3). Two other bodies lie in it: the sphere r = 0.4 about
// (3.5,1.5,1.5), material 4, inside voxel (4,2,2); the sphere r = 1 about
// (4.5,2.5,2.5), material 5, across the box face x = 4.
const std::string kBoxInSphere = sphere(1, 0.4, 3.5, 1.5, 1.5) + sphere(2, 1.0, 4.5, 2.5, 2.5) +
                                 sphere(3, 8.0, 2.0, 2.0, 2.0) + body(1, 4, {{1, -1}}) + body(2, 5, {{2, -1}}) +
                                 body(3, 1, {{3, -1}}, {{"BODY    ", 1}, {"BODY    ", 2}});

int box_mat(int, int, int iz) { return iz <= 2 ? 2 : 3; }
float box_dens(int ix, int iy, int iz) { return 0.5f + 0.25f * static_cast<float>((ix + iy + iz) % 4); }

// ---- voxlocate -----------------------------------------------------------------

TEST(Voxlocate, InsideOnFacesOutsideAndHugeCoordinates) {
  World w(kBoxInSphere);
  w.grid(4, 3, 2, 0.5, [](int i, int j, int k) { return i + 10 * j + 100 * k; },
         [](int, int, int) { return 1.0f; }, 3, 1);
  w.g.mat[w.g.index(4, 3, 2)] = -7;
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double x, y, z;
    int cur;         // 0: outside
    int ix, iy, iz;  // indices stored (0 below the box, n + 1 above; those not
                     // reached keep the sentinel 99)
  };
  const std::vector<Case> cases = {
      {"inside", 0.7, 1.2, 0.1, 1, 2, 3, 1},
      {"lower corner of the box belongs to it", 0.0, 0.0, 0.0, 1, 1, 1, 1},
      {"inner face belongs to the voxel above", 1.0, 0.5, 0.5, 1, 3, 2, 2},
      {"upper face of the box is outside", 2.0, 0.2, 0.2, 0, 5, 99, 99},
      {"upper z face is outside", 0.2, 0.2, 1.0, 0, 1, 1, 3},
      {"just below 0: truncation toward zero, still outside", -1e-3, 0.2, 0.2, 0, 0, 99, 99},
      {"y beyond the box", 0.2, 1.5, 0.2, 0, 1, 4, 99},
      {"huge coordinate: above the box", 1e300, 0.2, 0.2, 0, 5, 99, 99},
      {"huge negative coordinate: below it", 0.2, -1e300, 0.2, 0, 1, 0, 99},
      {"infinite coordinate: above it", 0.2, 0.2, inf, 0, 1, 1, 3},
      {"NaN coordinate", nan, 0.2, 0.2, 0, 0, 99, 99},
  };
  for (const Case& c : cases) {
    ParticleState p = at(c.x, c.y, c.z, 0, 0, 1);
    p.MAT = -5;
    p.IBODY = 42;
    w.g.ix = w.g.iy = w.g.iz = 99;
    voxlocate(w.g, p);
    EXPECT_EQ(w.g.ix, c.ix) << c.what;
    EXPECT_EQ(w.g.iy, c.iy) << c.what;
    EXPECT_EQ(w.g.iz, c.iz) << c.what;
    EXPECT_EQ(p.IBODY, 42) << c.what;
    if (c.cur == 0) {
      EXPECT_EQ(w.g.cur, 0) << c.what;
      EXPECT_EQ(p.MAT, -5) << c.what << ": MAT untouched outside the box";
    } else {
      EXPECT_EQ(w.g.cur, w.g.index(c.ix, c.iy, c.iz)) << c.what;
      EXPECT_EQ(p.MAT, c.ix + 10 * c.iy + 100 * c.iz) << c.what;
    }
  }
  // An overlapped voxel gives the magnitude of its material.
  ParticleState p = at(1.9, 1.4, 0.9, 0, 0, 1);
  voxlocate(w.g, p);
  EXPECT_EQ(w.g.cur, w.g.index(4, 3, 2));
  EXPECT_EQ(p.MAT, 7);
}

// Every wall of grids whose sides do not divide evenly (n d (1/d) below or
// above n) and of exact ones: a point on wall k (k d, as the walk computes
// it) belongs to voxel k when its cosine across the wall is negative and
// to voxel k + 1 otherwise; one ulp below or above the wall it belongs to
// voxel k or k + 1 whatever its direction. So the lower face is inside
// unless the particle moves out through it and the upper face n d outside
// unless it moves in, for the location as for the box entry.
TEST(Voxlocate, EveryWallOfGridsThatDoNotDivideEvenly) {
  World w(kBoxInSphere);
  const double tiny = 1e-300;
  for (double d : {7.3, 0.7, 0.1, 3.7, 1.1, 0.35, 1.0, 0.25}) {
    const int n = 7;
    w.grid(
        n, n, n, d, [](int, int, int) { return 2; }, [](int, int, int) { return 1.0f; }, 3, 1);
    for (int axis = 0; axis < 3; ++axis) {
      for (int k = 0; k <= n; ++k) {
        const double wall = k * d;
        // One ulp off the wall (off the lower face, the smallest normal
        // distances: subnormal coordinates read as 0 in the run's mode).
        const double below = k == 0 ? -1e-300 : std::nextafter(wall, -1.0);
        const double above = k == 0 ? 1e-300 : std::nextafter(wall, 1e300);
        struct Probe {
          double c, u;
          int want;  // index along the axis; 0 or n + 1: outside
        };
        const std::vector<Probe> probes = {
            {wall, -1.0, k},    {wall, -tiny, k}, {wall, 0.0, k + 1},   {wall, tiny, k + 1},
            {wall, 1.0, k + 1}, {below, 1.0, k},  {above, -1.0, k + 1},
        };
        for (const Probe& q : probes) {
          double pos[3] = {0.5 * d, 0.5 * d, 0.5 * d}, dir[3] = {0.0, 0.0, 0.0};
          pos[axis] = q.c;
          dir[axis] = q.u;
          dir[(axis + 1) % 3] = 1.0;
          ParticleState p;
          p.X = pos[0];
          p.Y = pos[1];
          p.Z = pos[2];
          p.U = dir[0];
          p.V = dir[1];
          p.W = dir[2];
          voxlocate(w.g, p);
          const int got = axis == 0 ? w.g.ix : axis == 1 ? w.g.iy : w.g.iz;
          const bool inside = q.want >= 1 && q.want <= n;
          EXPECT_EQ(got, inside ? q.want : got)
              << "d = " << d << ", axis " << axis << ", wall " << k << ", c = " << q.c << ", u = " << q.u;
          EXPECT_EQ(w.g.cur != 0, inside)
              << "d = " << d << ", axis " << axis << ", wall " << k << ", c = " << q.c << ", u = " << q.u;
        }
      }
    }
  }
}

// ---- voxwalk -------------------------------------------------------------------

TEST(Voxwalk, WallsDensitiesAndTheBoxEdge) {
  World w(kBoxInSphere);
  // A row of 4 voxels along x: materials 2, 2, 3, 3; densities 1, 0.5, 1, 2.
  const float dens[5] = {0, 1.0f, 0.5f, 1.0f, 2.0f};
  w.grid(4, 1, 1, 1.0, [](int i, int, int) { return i <= 2 ? 2 : 3; }, [&](int i, int, int) { return dens[i]; },
         3, 1);
  struct Case {
    const char* what;  // reference: lengths along the row worked by hand
    double x, u, v, path;
    double ds;         // geometric distance walked
    int ncross;
    int cur;           // voxel after the walk (0: left the box)
    double path_after;
  };
  const std::vector<Case> cases = {
      {"ends inside the first voxel", 0.25, 1, 0, 0.5, 0.5, 0, 1, 0.5},
      {"ends exactly on a wall into the same material: counted in the next voxel", 0.25, 1, 0, 0.75, 0.75, 0, 2,
       0.0},
      {"same material, half density: the rest of the path doubles", 0.25, 1, 0, 1.0, 1.25, 0, 2, 0.25},
      {"path ending on the wall to another material stops there", 0.25, 1, 0, 1.25, 1.75, 3, 3, 0.0},
      {"stops at the material change, rest of the path kept", 0.25, 1, 0, 10.0, 1.75, 3, 3, 8.75},
      {"backwards out of the box", 1.5, -1, 0, 10.0, 1.5, geometry::kLeftBox, 0, 9.75},
      {"leaving through a side face (y)", 0.5, 0.6, 0.8, 10.0, 0.625, geometry::kLeftBox, 0, 10.0},
  };
  for (const Case& c : cases) {
    ParticleState p = at(c.x, 0.5, 0.5, c.u, c.v, 0);
    voxlocate(w.g, p);
    ASSERT_NE(w.g.cur, 0) << c.what;
    double path = c.path, ds = -1;
    int n = -1;
    voxwalk(w.g, p, path, ds, n);
    EXPECT_NEAR(ds, c.ds, 1e-12) << c.what;
    EXPECT_EQ(n, c.ncross) << c.what;
    EXPECT_EQ(w.g.cur, c.cur) << c.what;
    EXPECT_NEAR(path, c.path_after, 1e-12) << c.what;
    EXPECT_EQ(p.X, c.x) << c.what << ": the walk does not move the particle";
  }

  // A cosine of exactly 0: that axis is never the nearest (1e30 per cm).
  w.grid(1, 3, 1, 1.0, [](int, int, int) { return 2; }, [](int, int, int) { return 1.0f; }, 3, 1);
  ParticleState p = at(0.999999, 0.5, 0.5, 0, 1, 0);
  voxlocate(w.g, p);
  double path = 100.0, ds;
  int n;
  voxwalk(w.g, p, path, ds, n);
  EXPECT_EQ(n, geometry::kLeftBox);
  EXPECT_NEAR(ds, 2.5, 1e-12) << "walked along y through all three voxels";
  EXPECT_EQ(w.g.iy, 4);
  EXPECT_EQ(w.g.ix, 1);
}

// ---- geostep: exact cases ---------------------------------------------------------

TEST(Geostep, BoxEntryExitAndMiss) {
  World w(kBoxInSphere);
  w.grid(4, 4, 4, 1.0, box_mat, [](int, int, int) { return 1.0f; }, 3, 1);
  const int tbody = w.element(3);
  ASSERT_GT(tbody, 0);

  // From the transparent body towards the box: NCROSS 1 at the face.
  ParticleState p = at(-2.0, 0.5, 0.5, 1, 0, 0);
  geometry::geolocate(*w.t, w.g, p);
  ASSERT_EQ(p.IBODY, tbody);
  ASSERT_EQ(w.g.cur, 0);
  double dsef;
  int ncross;
  geostep(*w.t, w.g, p, 100.0, dsef, ncross);
  EXPECT_EQ(ncross, 1);
  EXPECT_NEAR(dsef, 2.0, 1e-9);
  EXPECT_EQ(w.g.cur, w.g.index(1, 1, 1));
  EXPECT_EQ(p.MAT, 2);

  // Through the row to the exit face: the materials change at no wall in z = 0.5.
  geostep(*w.t, w.g, p, 100.0, dsef, ncross);
  EXPECT_EQ(ncross, 9999) << "left the box";
  EXPECT_NEAR(dsef, 4.0, 1e-9);
  EXPECT_NEAR(p.X, 4.0 + 4.0 * 1e-12 + 1e-10, 1e-13) << "1e-10 cm (plus 1e-12 relative) outside the box";
  EXPECT_EQ(w.g.cur, 0);
  EXPECT_EQ(p.IBODY, tbody);
  EXPECT_EQ(p.MAT, 1) << "located by FINDBODY in the transparent body";

  // A ray that misses the box is the quadric step unchanged.
  ParticleState a = at(-2.0, 5.0, 0.5, 1, 0, 0), b = a;
  geometry::geolocate(*w.t, w.g, a);
  geometry::FINDBODY(*w.t, b);
  double ds_a, ds_b;
  int n_a, n_b;
  geostep(*w.t, w.g, a, 3.0, ds_a, n_a);
  geometry::STEP(*w.t, b, 3.0, ds_b, n_b);
  EXPECT_EQ(ds_a, ds_b);
  EXPECT_EQ(n_a, n_b);
  EXPECT_EQ(a.X, b.X);
  EXPECT_EQ(a.IBODY, b.IBODY);

  // A path ending before the box leaves the particle in the transparent body.
  ParticleState c = at(-2.0, 0.5, 0.5, 1, 0, 0);
  geometry::geolocate(*w.t, w.g, c);
  geostep(*w.t, w.g, c, 1.5, dsef, ncross);
  EXPECT_EQ(ncross, 0);
  EXPECT_EQ(dsef, 1.5);
  EXPECT_EQ(w.g.cur, 0);
}

TEST(Geostep, DensityScalesThePathAndMaterialChangesStop) {
  World w(kBoxInSphere);
  w.grid(4, 4, 4, 1.0, box_mat, [](int, int, int iz) { return iz == 1 ? 0.5f : 2.0f; }, 3, 1);
  // Up along z from (0.5,0.5,0.25): voxel (1,1,1) has density 0.5, the
  // next (same material 2) density 2, then material 3 from z = 2.
  ParticleState p = at(0.5, 0.5, 0.25, 0, 0, 1);
  geometry::geolocate(*w.t, w.g, p);
  ASSERT_EQ(p.MAT, 2);
  double dsef;
  int ncross;
  geostep(*w.t, w.g, p, 0.25, dsef, ncross);  // 0.25 at nominal density = 0.5 cm at density 0.5
  EXPECT_EQ(ncross, 0);
  EXPECT_NEAR(dsef, 0.5, 1e-12);
  EXPECT_NEAR(p.Z, 0.75, 1e-12);
  // 0.125 finishes voxel 1 (0.25 cm), 0.5 more covers 0.25 cm at density 2.
  geostep(*w.t, w.g, p, 0.625, dsef, ncross);
  EXPECT_EQ(ncross, 0);
  EXPECT_NEAR(dsef, 0.5, 1e-12);
  EXPECT_NEAR(p.Z, 1.25, 1e-12);
  geostep(*w.t, w.g, p, 100.0, dsef, ncross);
  EXPECT_EQ(ncross, 3) << "into material 3";
  EXPECT_EQ(p.MAT, 3);
  EXPECT_NEAR(dsef, 0.75, 1e-12);
  EXPECT_EQ(w.g.cur, w.g.index(1, 1, 3));
}

TEST(Geostep, OverlappedVoxelHandsOverToTheQuadricSurface) {
  World w(kBoxInSphere);
  w.grid(4, 4, 4, 1.0, box_mat, [](int, int, int) { return 1.0f; }, 3, 1);
  const int v = w.g.index(4, 2, 2);
  w.g.mat[v] = -2;  // the small sphere (material 4) lies in this voxel
  // Along x through the centre of the small sphere, which starts at x = 3.1.
  ParticleState p = at(2.5, 1.5, 1.5, 1, 0, 0);
  geometry::geolocate(*w.t, w.g, p);
  double dsef;
  int ncross;
  // Into the overlapped voxel of the same material (-2): the walk goes on
  // there watching the quadrics, and the sphere's surface comes first.
  geostep(*w.t, w.g, p, 100.0, dsef, ncross);
  EXPECT_EQ(ncross, 1);
  EXPECT_NEAR(dsef, 0.6, 1e-9);
  EXPECT_NEAR(p.X, 3.1, 1e-9);
  EXPECT_EQ(p.MAT, 4);
  EXPECT_EQ(p.IBODY, w.element(1));
  EXPECT_EQ(w.g.cur, 0) << "voxel tracking stops";
  // Out of the sphere: back in the voxel.
  geostep(*w.t, w.g, p, 100.0, dsef, ncross);
  EXPECT_EQ(ncross, 1);
  EXPECT_NEAR(dsef, 0.8, 1e-9);
  EXPECT_EQ(w.g.cur, v);
  EXPECT_EQ(p.MAT, 2);
  // The rest of the overlapped voxel: the voxel event (the box face) comes first.
  geostep(*w.t, w.g, p, 100.0, dsef, ncross);
  EXPECT_EQ(ncross, 9999);
  EXPECT_NEAR(dsef, 0.1, 1e-9);
  EXPECT_EQ(p.MAT, 1);
  EXPECT_EQ(p.IBODY, w.element(3));

  // A path that ends inside the overlapped voxel before the surface.
  ParticleState q = at(3.02, 1.5, 1.5, 1, 0, 0);
  geometry::geolocate(*w.t, w.g, q);
  ASSERT_EQ(w.g.cur, v);
  geostep(*w.t, w.g, q, 0.05, dsef, ncross);
  EXPECT_EQ(ncross, 0);
  EXPECT_NEAR(dsef, 0.05, 1e-12);
  EXPECT_EQ(q.MAT, 2);
  EXPECT_EQ(q.IBODY, w.element(3));
  EXPECT_NEAR(q.X, 3.07, 1e-12);
}

// ---- geostep: path conservation ---------------------------------------------------

// Entry and exit of the ray o + s u (s >= 0) through a sphere; false: missed.
bool sphere_span(const double o[3], const double u[3], double r, const double c[3], double& s0, double& s1) {
  double b = 0, cc = -r * r;
  for (int a = 0; a < 3; ++a) {
    b += u[a] * (o[a] - c[a]);
    cc += (o[a] - c[a]) * (o[a] - c[a]);
  }
  const double disc = b * b - cc;
  if (disc <= 0) return false;
  s0 = -b - std::sqrt(disc);
  s1 = -b + std::sqrt(disc);
  return s1 > 0;
}

// The analytic path length per material of the ray from o along u in the
// box-in-sphere geometry.
std::map<int, double> analytic_lengths(const double o[3], const double u[3]) {
  const double c1[3] = {3.5, 1.5, 1.5}, c2[3] = {4.5, 2.5, 2.5}, c3[3] = {2.0, 2.0, 2.0};
  std::vector<double> cuts = {0.0};
  double s0, s1, end = 0;
  if (sphere_span(o, u, 8.0, c3, s0, s1)) end = s1;
  cuts.push_back(end);
  for (auto [r, c] : {std::pair{0.4, c1}, std::pair{1.0, c2}}) {
    if (sphere_span(o, u, r, c, s0, s1)) {
      cuts.push_back(s0);
      cuts.push_back(s1);
    }
  }
  for (int a = 0; a < 3; ++a) {
    if (u[a] != 0) {
      cuts.push_back((0.0 - o[a]) / u[a]);
      cuts.push_back((4.0 - o[a]) / u[a]);
    }
  }
  if (u[2] != 0) cuts.push_back((2.0 - o[2]) / u[2]);
  std::sort(cuts.begin(), cuts.end());
  auto in_sphere = [&](const double x[3], double r, const double c[3]) {
    double d = 0;
    for (int a = 0; a < 3; ++a) d += (x[a] - c[a]) * (x[a] - c[a]);
    return d < r * r;
  };
  std::map<int, double> len;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const double a = std::max(cuts[k], 0.0), b = std::min(cuts[k + 1], end);
    if (b <= a) continue;
    const double s = 0.5 * (a + b);
    const double x[3] = {o[0] + s * u[0], o[1] + s * u[1], o[2] + s * u[2]};
    int m;
    if (in_sphere(x, 0.4, c1)) {
      m = 4;
    } else if (in_sphere(x, 1.0, c2)) {
      m = 5;
    } else if (x[0] > 0 && x[0] < 4 && x[1] > 0 && x[1] < 4 && x[2] > 0 && x[2] < 4) {
      m = x[2] < 2 ? 2 : 3;
    } else {
      m = 1;
    }
    len[m] += b - a;
  }
  return len;
}

TEST(Geostep, SummedPathPerMaterialEqualsTheAnalyticChords) {
  World w(kBoxInSphere);
  w.grid(4, 4, 4, 1.0, box_mat, box_dens, 3, 1);
  // Mark the voxels that the two small bodies overlap, as at start-up.
  geometry::VoxelMass vm;
  w.g.granularity = 20;
  const std::vector<double> rho = {0, 1, 1, 1, 1, 1};
  geometry::voxmass(*w.t, w.g, vm, rho);
  int overlapped = 0;
  for (int v = 1; v <= w.g.nvox(); ++v) overlapped += w.g.mat[v] < 0;
  EXPECT_EQ(overlapped, 9) << "the voxels (4, 2..4, 2..4) cut by the straddling sphere, (4,2,2) also by the small one";
  ASSERT_LT(w.g.mat[w.g.index(4, 2, 2)], 0);

  engine::RngSeeds seeds;
  int rays = 0, total_steps = 0;
  for (int n = 0; n < 3000; ++n) {
    // Start uniformly in the sphere r = 7.5 (a third of the rays in the box).
    double o[3];
    do {
      for (double& c : o) c = 2.0 + 7.5 * (2.0 * engine::UNIRAND(seeds) - 1.0);
    } while ((o[0] - 2) * (o[0] - 2) + (o[1] - 2) * (o[1] - 2) + (o[2] - 2) * (o[2] - 2) > 56.25);
    if (n % 3 == 0) {
      for (double& c : o) c = 4.0 * engine::UNIRAND(seeds);
    }
    const double cw = 2.0 * engine::UNIRAND(seeds) - 1.0, phi = 6.283185307179586 * engine::UNIRAND(seeds);
    const double sw = std::sqrt(1.0 - cw * cw);
    const double u[3] = {sw * std::cos(phi), sw * std::sin(phi), cw};
    ParticleState p = at(o[0], o[1], o[2], u[0], u[1], u[2]);
    geometry::geolocate(*w.t, w.g, p);
    std::map<int, double> got;
    int steps = 0;
    while (p.MAT != 0 && steps < 10000) {
      const int m = p.MAT;
      const double ds = -std::log(engine::UNIRAND(seeds)) * 1.5;  // path at nominal density
      double dsef;
      int ncross;
      geostep(*w.t, w.g, p, ds, dsef, ncross);
      got[m] += dsef;
      ++steps;
    }
    ASSERT_EQ(p.MAT, 0) << "ray " << n << " did not leave the geometry";
    total_steps += steps;
    const std::map<int, double> want = analytic_lengths(o, u);
    for (int m = 1; m <= 5; ++m) {
      const double a = want.count(m) ? want.at(m) : 0.0, b = got.count(m) ? got.at(m) : 0.0;
      ASSERT_NEAR(b, a, 1e-7) << "ray " << n << " material " << m << " from (" << o[0] << "," << o[1] << ","
                              << o[2] << ") along (" << u[0] << "," << u[1] << "," << u[2] << ")";
    }
    ++rays;
  }
  EXPECT_EQ(rays, 3000);
  EXPECT_GT(total_steps, 3000 * 5);
  EXPECT_EQ(w.t->nwarn, 0) << "no round-off relocation warnings";
}

TEST(Geostep, VoxelsInVacuumOfTheDefaultGeometry) {
  // The default geometry: one vacuum body without surfaces, enclosed.
  World w(body(1, 0, {}));
  w.grid(2, 2, 2, 1.0, [](int, int, int) { return 1; }, [](int, int, int) { return 0.5f; }, 1, 0);
  ParticleState p = at(-5.0, 0.5, 0.5, 1, 0, 0);
  geometry::geolocate(*w.t, w.g, p);
  ASSERT_EQ(p.IBODY, 1);
  ASSERT_EQ(p.MAT, 0);
  double dsef;
  int ncross;
  geostep(*w.t, w.g, p, 1e30, dsef, ncross);  // a source moving its particle to the first body
  EXPECT_EQ(ncross, 1);
  EXPECT_NEAR(dsef, 5.0, 1e-9);
  EXPECT_EQ(p.MAT, 1);
  geostep(*w.t, w.g, p, 0.5, dsef, ncross);
  EXPECT_EQ(ncross, 0);
  EXPECT_NEAR(dsef, 1.0, 1e-9) << "density 0.5: the path covers twice its length";
  geostep(*w.t, w.g, p, 100.0, dsef, ncross);
  EXPECT_EQ(ncross, 9999);
  EXPECT_EQ(p.MAT, 0) << "out of the box into vacuum: the particle has left";
}

}  // namespace
