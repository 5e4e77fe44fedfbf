// Particles on the faces, edges and corners of the voxel box and on its
// inner walls, moving along them: every such walk ends in a few steps, and
// it follows the grid's rule for points on a wall (a lower face belongs to
// the box, an upper face does not).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/geostep.h"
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
                if (pos[a] == L[a]) on_lower_only = false;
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
              // box; starting on lower faces only, it is inside from the
              // start.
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
