// Voxel masses: exact layer cuts under both partial-volume policies, the
// inset of the outer rays, and a curved cut against its analytic volume.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/voxmass.h"
#include "voxel_testing.h"

namespace {

using tracktest::body;
using voxtest::plane;
using voxtest::sphere;
using voxtest::World;

float layer_dens(int i, int j, int) { return 1.0f + 0.1f * static_cast<float>(i + 2 * j); }

TEST(Voxmass, PlaneCutsUnderExcludeAndInclude) {
  // Inside the sphere r = 50: material 1 below z = 1.5 (transparent),
  // material 2 from 1.5 to 3.5, vacuum above. Reference: the layer
  // fractions of each voxel, exact for planes normal to the rays.
  const std::string geo = sphere(1, 50, 0, 0, 0) + plane(2, 2, 1.5) + plane(3, 2, 3.5) +
                          body(1, 1, {{1, -1}, {2, -1}}) + body(2, 2, {{1, -1}, {2, 1}, {3, -1}});
  const std::vector<double> rho = {0.0, 1.0, 2.5};
  const double in_transparent[5] = {0, 1.0, 0.5, 0.0, 0.0};  // per layer k
  const double in_mat2[5] = {0, 0.0, 0.5, 1.0, 0.5};
  for (bool include : {false, true}) {
    World w(geo);
    w.grid(2, 2, 4, 1.0, [](int, int, int) { return 7; }, layer_dens, 1, 1);
    w.g.granularity = 3;
    w.g.include_partial = include;
    geometry::VoxelMass vm;
    vm.clear(w.g);
    geometry::voxmass(*w.t, w.g, vm, rho);
    for (int k = 1; k <= 4; ++k) {
      for (int j = 1; j <= 2; ++j) {
        for (int i = 1; i <= 2; ++i) {
          const int v = w.g.index(i, j, k);
          const double want = in_transparent[k] * layer_dens(i, j, k) + (include ? in_mat2[k] * rho[2] : 0.0);
          EXPECT_NEAR(vm.mass[v], want, 1e-9) << "include " << include << " voxel " << i << j << k;
          EXPECT_EQ(w.g.mat[v], k == 1 ? 7 : -7) << "voxel " << i << j << k;
        }
      }
    }
  }
}

TEST(Voxmass, OuterRaysStandInsideTheVoxel) {
  // A body boundary on the voxel wall x = 1: with the outer rays 1% of
  // their spacing inside the voxel, voxel 1 lies wholly in the transparent
  // body and voxel 2 wholly in the other.
  World w(sphere(1, 50, 0, 0, 0) + plane(2, 0, 1.0) + body(1, 1, {{1, -1}, {2, -1}}) +
          body(2, 2, {{1, -1}, {2, 1}}));
  w.grid(2, 1, 1, 1.0, [](int, int, int) { return 3; }, [](int, int, int) { return 2.0f; }, 1, 1);
  w.g.granularity = 2;
  geometry::VoxelMass vm;  // sized by voxmass
  geometry::voxmass(*w.t, w.g, vm, std::vector<double>{0.0, 1.0, 5.0});
  ASSERT_EQ(vm.mass.size(), 3u);
  EXPECT_NEAR(vm.mass[1], 2.0, 1e-12) << "dx dy dz times the density: the weights sum to dx dy";
  EXPECT_EQ(vm.mass[2], 0.0) << "EXCLUDE";
  EXPECT_EQ(w.g.mat[1], 3);
  EXPECT_EQ(w.g.mat[2], -3);
}

TEST(Voxmass, CylinderAcrossTheBoxAgainstItsVolume) {
  // A cylinder r = 1 along x about (y, z) = (2, 2), material 2, through a
  // box of 4 x 4 x 4 voxels of 1 cm in material 1. Reference: the volume of
  // the cylinder in the box, 4 pi cm^3.
  const std::string geo = sphere(1, 50, 0, 0, 0) +
                          tracktest::reduced(2, 0, 1, 1, 0, -1,
                                             {{"Y-SCALE=", 1.0}, {"Z-SCALE=", 1.0}, {"Y-SHIFT=", 2.0},
                                              {"Z-SHIFT=", 2.0}}) +
                          body(1, 2, {{1, -1}, {2, -1}}) + body(2, 1, {{1, -1}}, {{"BODY    ", 1}});
  const double pi = 3.141592653589793, dens = 1.3, rho2 = 2.5;
  for (bool include : {false, true}) {
    World w(geo);
    w.grid(4, 4, 4, 1.0, [](int, int, int) { return 1; }, [&](int, int, int) { return static_cast<float>(dens); },
           2, 1);
    w.g.granularity = 40;
    w.g.include_partial = include;
    geometry::VoxelMass vm;
    vm.clear(w.g);
    geometry::voxmass(*w.t, w.g, vm, std::vector<double>{0.0, 1.0, rho2});
    double total = 0;
    for (int v = 1; v <= w.g.nvox(); ++v) total += vm.mass[v];
    const double fd = static_cast<double>(static_cast<float>(dens));
    const double want = fd * (64.0 - 4.0 * pi) + (include ? rho2 * 4.0 * pi : 0.0);
    EXPECT_NEAR(total, want, 5e-4 * want) << "include " << include;  // trapezoid error ~3e-4
    // Columns beyond the cylinder's reach (y in [0,1] or [3,4]) are exact
    // and unmarked; those it cuts are marked.
    for (int k = 1; k <= 4; ++k) {
      for (int i = 1; i <= 4; ++i) {
        EXPECT_NEAR(vm.mass[w.g.index(i, 1, k)], fd, 1e-12);
        EXPECT_EQ(w.g.mat[w.g.index(i, 4, k)], 1);
        EXPECT_EQ(w.g.mat[w.g.index(i, 2, k)], k == 1 || k == 4 ? 1 : -1) << i << " 2 " << k;
      }
    }
  }
}

}  // namespace
