// Particles on the faces, edges and corners of the voxel box and on its
// inner walls, moving along them: every such walk ends in a few steps, and
// it follows the grid's rule for points on a wall (a lower face belongs to
// the box unless the particle moves out through it, an upper face does not
// unless it moves in through it).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "geometry/geostep.h"
#include "platform/fpmode.h"
#include "voxel_testing.h"

namespace {

using engine::ParticleState;
using tracktest::at;
using tracktest::body;
using voxtest::sphere;
using voxtest::World;

// A 2 x 1 x 1 grid of 1 cm voxels (materials 2 and 3) inside the sphere
// r = 4 about (1, 0.5, 0.5), material 1 (the transparent body, label 1);
// vacuum outside the sphere.
const std::string kGridInSphere = sphere(1, 4.0, 1.0, 0.5, 0.5) + body(1, 1, {{1, -1}});

// geostep calls a walk may take before it has left the sphere: a few per
// voxel and one per quadric body.
constexpr int kMaxSteps = 100;

struct Walk {
  int steps = 0;
  bool entered = false;  // ever tracked in a voxel
};

// Steps the particle with long paths until it leaves the geometry, at most
// kMaxSteps times.
Walk walk(World& w, ParticleState p) {
  Walk r;
  geometry::geolocate(*w.t, w.g, p);
  r.entered = w.g.cur != 0;
  while (p.MAT != 0 && r.steps < kMaxSteps) {
    double dsef = 0.0;
    int ncross = 0;
    geometry::geostep(*w.t, w.g, p, 1.0e30, dsef, ncross);
    ++r.steps;
    r.entered = r.entered || w.g.cur != 0;
  }
  return r;
}

TEST(BoxFaces, WalksAlongFacesEdgesCornersAndWallsEnd) {
  World w(kGridInSphere);
  w.grid(2, 1, 1, 1.0, [](int i, int, int) { return i + 1; }, [](int, int, int) { return 1.0f; }, 1, 1);
  const double L[3] = {2.0, 1.0, 1.0};
  // Per axis: the lower face, the middle of the box, the inner wall x = 1
  // (x only) and the upper face.
  const std::vector<std::vector<double>> coords = {{0.0, 0.5, 1.0, 2.0}, {0.0, 0.5, 1.0}, {0.0, 0.5, 1.0}};
  int walks = 0;
  for (double x : coords[0]) {
    for (double y : coords[1]) {
      for (double z : coords[2]) {
        const double pos[3] = {x, y, z};
        for (int du = -1; du <= 1; ++du) {
          for (int dv = -1; dv <= 1; ++dv) {
            for (int dw = -1; dw <= 1; ++dw) {
              const int dir[3] = {du, dv, dw};
              if (du == 0 && dv == 0 && dw == 0) continue;
              // Directions along a face or wall that the point lies on.
              bool along = false, on_upper = false, on_lower_only = true;
              for (int a = 0; a < 3; ++a) {
                const bool wall = pos[a] == 0.0 || pos[a] == L[a] || (a == 0 && pos[a] == 1.0);
                if (wall && dir[a] == 0) along = true;
                if (pos[a] == L[a] && dir[a] == 0) on_upper = true;
                if (pos[a] == L[a] || (pos[a] == 0.0 && dir[a] < 0)) on_lower_only = false;
              }
              if (!along) continue;
              const double n = std::sqrt(static_cast<double>(du * du + dv * dv + dw * dw));
              const ParticleState p = at(x, y, z, du / n, dv / n, dw / n);
              const Walk r = walk(w, p);
              const std::string what = "from (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                                       std::to_string(z) + ") along (" + std::to_string(du) + ", " +
                                       std::to_string(dv) + ", " + std::to_string(dw) + ")";
              ++walks;
              EXPECT_LT(r.steps, kMaxSteps) << what << ": the walk does not end";
              // Moving along an upper face the particle stays outside the
              // box; starting on lower faces only, and not moving out
              // through one, it is inside from the start.
              if (on_upper) {
                EXPECT_FALSE(r.entered) << what;
              }
              if (on_lower_only) {
                EXPECT_TRUE(r.entered) << what;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(walks, 300);

  // Grazing an upper face: a cosine across it too small for the box entry's
  // nudge to move the particle off the face.
  for (double u : {-1e-300, -1e-20, -1e-8}) {
    const double n = std::sqrt(u * u + 1.0);
    const Walk r = walk(w, at(2.0, 0.5, 0.5, u / n, 0.0, 1.0 / n));
    EXPECT_LT(r.steps, kMaxSteps) << "grazing the face x = 2 with u = " << u;
  }
}

}  // namespace

namespace {

// Grids whose voxel sides do not divide evenly: n d (1/d) falls below n
// (7.3, 0.7, 3.7 cm) or above it (0.1 cm) for the counts used, so that the
// coordinate of an upper face or inner wall times the inverse side is not
// the wall's index; and exact ones (1 and 0.25 cm).
struct Grid {
  int n[3];
  double d[3];
  const char* what;
};
const Grid kGrids[] = {
    {{1, 3, 1}, {7.3, 7.3, 7.3}, "7.3 cm, 1 x 3 x 1: 21.9 x (1/7.3) < 3"},
    {{3, 6, 7}, {0.7, 0.7, 0.7}, "0.7 cm, 3 x 6 x 7: n d (1/d) < n on every axis"},
    {{3, 6, 7}, {0.1, 0.1, 0.1}, "0.1 cm, 3 x 6 x 7: n d (1/d) > n on every axis"},
    {{2, 4, 5}, {3.7, 3.7, 3.7}, "3.7 cm, 2 x 4 x 5"},
    {{3, 7, 4}, {0.7, 0.1, 7.3}, "0.7 x 0.1 x 7.3 cm, 3 x 7 x 4: below, above, below"},
    {{2, 1, 1}, {1.0, 1.0, 1.0}, "1 cm, 2 x 1 x 1 (exact)"},
    {{4, 2, 3}, {0.25, 0.5, 0.25}, "0.25 x 0.5 x 0.25 cm, 4 x 2 x 3 (exact)"},
};

// The grid inside the sphere about its centre (material 1, the transparent
// body, label 1), every voxel of a material of its own.
struct GridWorld {
  World w;
  static double half(const Grid& g, int a) { return 0.5 * g.n[a] * g.d[a]; }
  explicit GridWorld(const Grid& g)
      : w(sphere(1, std::sqrt(half(g, 0) * half(g, 0) + half(g, 1) * half(g, 1) + half(g, 2) * half(g, 2)) + 1.0,
                 half(g, 0), half(g, 1), half(g, 2)) +
          body(1, 1, {{1, -1}})) {
    w.grid(
        g.n[0], g.n[1], g.n[2], g.d[0],
        [&g](int i, int j, int k) { return 1 + i + g.n[0] * (j - 1 + g.n[1] * (k - 1)); },
        [](int, int, int) { return 1.0f; }, 1, 1);
    geometry::VoxelGrid& v = w.g;
    v.dy = g.d[1];
    v.dz = g.d[2];
    v.idy = 1.0 / v.dy;
    v.idz = 1.0 / v.dz;
    v.VBB = {g.n[0] * g.d[0], g.n[1] * g.d[1], g.n[2] * g.d[2]};
  }
};

// Cosines across a face (and along it: 0 and -0): subnormal ones (read as 0
// in the run's mode), the tiny ones whose products with 1e-10 cm are
// subnormal (flushed to 0) or below one ulp of a coordinate, and small
// ones; directions() adds 45 degrees.
const double kCross[] = {0.0,    -0.0,    1e-310, -1e-310, 1e-300, -1e-300,
                         1e-200, -1e-200, 1e-12,  -1e-12,  1e-6,   -1e-6};

// The directions walked: along each axis either way with every pair of
// cosines of kCross across it, and at 45 degrees in each plane with every
// cosine of kCross across that plane.
std::vector<std::array<double, 3>> directions() {
  std::vector<std::array<double, 3>> dirs;
  const double s = std::sqrt(0.5);
  for (int m = 0; m < 3; ++m) {
    const int a = (m + 1) % 3, b = (m + 2) % 3;
    for (double sign : {1.0, -1.0}) {
      for (double ca : kCross) {
        for (double cb : kCross) {
          std::array<double, 3> d{};
          d[m] = sign;
          d[a] = ca;
          d[b] = cb;
          dirs.push_back(d);
        }
      }
      for (double sa : {s, -s}) {
        for (double cb : kCross) {
          std::array<double, 3> d{};
          d[m] = sign * s;
          d[a] = sa;
          d[b] = cb;
          dirs.push_back(d);
        }
      }
    }
  }
  return dirs;
}

struct Track {
  int steps = 0;
  bool ended = false;
  std::string fault;           // the first inconsistency seen
  std::vector<double> length;  // path length per voxel 1..nvox, cm
};

// Follows the particle with long paths until it leaves the geometry, at
// most max_steps geostep calls, collecting the length walked in each voxel
// and checking after every step that the voxel the tracking holds the
// particle in contains it (to 1e-9 cm), that a particle in the transparent
// body outside the voxels is not inside the box, and that no length is
// negative. r starts afresh, keeping only the storage of its lengths, so
// that the walks allocate nothing.
void follow(World& w, ParticleState p, int max_steps, Track& r) {
  std::vector<double> length = std::move(r.length);
  r = Track{};
  const geometry::VoxelGrid& g = w.g;
  length.assign(static_cast<std::size_t>(g.nvox()) + 1, 0.0);
  r.length = std::move(length);
  const double eps = 1e-9 * (1.0 + std::max({g.VBB[0], g.VBB[1], g.VBB[2]}));
  geometry::geolocate(*w.t, w.g, p);
  while (p.MAT != 0 && r.steps < max_steps) {
    const int from = g.cur;
    double dsef = 0.0;
    int ncross = 0;
    geometry::geostep(*w.t, w.g, p, 1.0e30, dsef, ncross);
    ++r.steps;
    if (!(dsef >= 0.0) && r.fault.empty()) r.fault = "a negative length";
    if (from != 0) r.length[from] += dsef;
    const double pos[3] = {p.X, p.Y, p.Z};
    if (g.cur != 0) {
      const int idx[3] = {g.ix, g.iy, g.iz};
      for (int a = 0; a < 3; ++a) {
        const double d = a == 0 ? g.dx : a == 1 ? g.dy : g.dz;
        if ((pos[a] < (idx[a] - 1) * d - eps || pos[a] > idx[a] * d + eps) && r.fault.empty()) {
          r.fault = "held in a voxel that does not contain it";
        }
      }
    } else if (p.MAT != 0 && p.IBODY == g.transparent_body) {
      bool inside = true;
      for (int a = 0; a < 3; ++a) inside = inside && pos[a] > eps && pos[a] < g.VBB[a] - eps;
      if (inside && r.fault.empty()) r.fault = "inside the box but not in a voxel";
    }
  }
  r.ended = p.MAT == 0;
}

std::string describe(const double pos[3], const std::array<double, 3>& dir) {
  std::ostringstream s;
  s.precision(17);
  s << "from (" << pos[0] << ", " << pos[1] << ", " << pos[2] << ") along (" << dir[0] << ", " << dir[1] << ", "
    << dir[2] << ")";
  return s.str();
}

// Every point on a face, edge or corner of the box or on an inner wall,
// and points one ulp inside and outside an upper face, walked along every
// direction of directions(), in the program's floating-point mode: each
// walk ends within a bounded number of steps, stays consistent with the
// grid's location rule, and a particle on a wall walks the same lengths in
// each voxel as the same particle moved 1e-6 cm off the wall to the side
// its direction takes it (into the voxel it enters, or out of the box).
TEST(BoxFaces, EveryFaceEdgeAndCornerAtEveryCosineOfEveryGrid) {
  ASSERT_TRUE(platform::flush_to_zero_is_set());
  const std::vector<std::array<double, 3>> dirs = directions();
  int walks = 0;
  Track on, ref;  // the walk from the point, and from the point moved off its walls
  for (const Grid& grid : kGrids) {
    GridWorld gw(grid);
    World& w = gw.w;
    const int max_steps = 4 * (grid.n[0] + grid.n[1] + grid.n[2]) + 10;
    // Per axis: the lower face, the first inner wall, the upper face, the
    // middle of the first voxel, one ulp inside and one ulp outside the
    // upper face.
    std::vector<double> coords[3];
    for (int a = 0; a < 3; ++a) {
      const double L = w.g.VBB[a];
      coords[a] = {0.0, L, 0.5 * grid.d[a], std::nextafter(L, 0.0), std::nextafter(L, 1e300)};
      if (grid.n[a] > 1) coords[a].push_back(grid.d[a]);
    }
    auto on_wall = [&](int a, double c) { return c == 0.0 || c == w.g.VBB[a] || c == grid.d[a]; };
    for (double x : coords[0]) {
      for (double y : coords[1]) {
        for (double z : coords[2]) {
          const double pos[3] = {x, y, z};
          bool walls = false, ulp = false;
          for (int a = 0; a < 3; ++a) {
            walls = walls || on_wall(a, pos[a]);
            ulp = ulp || (!on_wall(a, pos[a]) && pos[a] != 0.5 * grid.d[a]);
          }
          if (!walls && !ulp) continue;
          for (const std::array<double, 3>& dir : dirs) {
            // Made only for a failure's message: a walk is cheaper than its text.
            const auto what = [&] { return std::string(grid.what) + ": " + describe(pos, dir); };
            follow(w, at(x, y, z, dir[0], dir[1], dir[2]), max_steps, on);
            ++walks;
            ASSERT_TRUE(on.ended) << what() << ": the walk does not end";
            ASSERT_EQ(on.fault, "") << what();
            if (ulp) continue;
            double off[3];
            for (int a = 0; a < 3; ++a) {
              off[a] = pos[a];
              if (on_wall(a, pos[a])) off[a] += dir[a] < 0.0 ? -1e-6 : 1e-6;
            }
            follow(w, at(off[0], off[1], off[2], dir[0], dir[1], dir[2]), max_steps, ref);
            ASSERT_TRUE(ref.ended) << what();
            for (int v = 1; v <= w.g.nvox(); ++v) {
              ASSERT_NEAR(on.length[v], ref.length[v], 1e-5) << what() << ": length in voxel " << v;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(walks, 100000);
}

}  // namespace
