// Particles that a phase-space file places exactly on a voxel wall: the
// energy the source scores when it stores such a particle and the minus
// energy scored at its pop must fall in the same voxel, the one the
// particle moves into. Reference: the same run with the particles moved
// 1e-6 cm off the wall along their direction's side (into the voxel they
// move into, or out of the box), which no location rule can get wrong; with
// the same seeds the two runs follow the same histories and their doses
// agree closely.
//
// The problem: a grid of 2 x 1 x 1 voxels of 1 cm (voxel 1 lead, voxel 2
// water) and no quadric bodies, 100 keV photons. Every run has the same
// physics section: the first loads the materials, the others are served
// its tables (physics_cache.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver/vorlane.h"
#include "driver_support.h"
#include "physics_cache.h"

namespace {

using driver_test::write_file;

constexpr int kHistories = 300;

std::string input() {
  return "[SECTION CONFIG v.2012-06-02]\n"
         "1000000 histories\n1.0e9 time\n-1.0e9 update\n3 5 seeds\n-\n-\n-\n"
         "[END OF CONFIG SECTION]\n"
         "[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]\nOFF\n[END OF BIGS SECTION]\n"
         "[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]\n"
         "ON\n0 format\nwall.psf\n1 split\n0 0 0 Euler\n0 0 0 shift\n0 validation\n1.0e5 max energy\n"
         "[END OF SPSF SECTION]\n"
         "[SECTION TALVORN+DUSKEL v.2009-06-15]\n-\nwall.vox\n1 transparent material\n2 granularity\n"
         "[END OF GEO SECTION]\n"
         "[SECTION MERIDANT v.2009-10-01]\n"
         "MAT# FILENAME EABS(e-) EABS(ph) EABS(e+) C1 C2 WCC WCR DSMAX\n"
         "1 lead.mat 1.0e9 1.0e3 1.0e9 0.1 0.1 1.0e4 1.0e3 1.0e30\n"
         "2 water.mat 1.0e9 1.0e3 1.0e9 0.1 0.1 1.0e4 1.0e3 1.0e30\n"
         "0\n"
         "[END OF MRD SECTION]\n" +
         driver_test::kVoxelDoseOnly;
}

const std::string kVoxels =
    "[SECTION VOXELS HEADER v.2008-04-13]\n"
    "2 1 1          No. of voxels in x,y,z\n"
    "1.0 1.0 1.0    voxel sides (cm)\n"
    "1              column of the material\n"
    "2              column of the density\n"
    "0              no blank lines\n"
    "[END OF VXH SECTION]\n"
    "1 11.35\n"
    "2 1.0\n";

// kHistories photons of 100 keV at (x, y, z) moving along (u, v, w).
std::string psf(double x, double y, double z, double u, double v, double w) {
  std::ostringstream s;
  s.precision(17);
  s << "# [PHASE SPACE FILE FORMAT Vorlane v.2008-05-15]\n"
       "# KPAR : E : X : Y : Z : U : V : W : WGHT : DeltaN : ILB(1..5)\n";
  for (int i = 0; i < kHistories; ++i) {
    s << "2 1.0e5 " << x << ' ' << y << ' ' << z << ' ' << u << ' ' << v << ' ' << w << " 1.0 1 1 0 0 0 0\n";
  }
  return s.str();
}

struct VoxelWallTest : driver_test::RunFixture {
  driver_test::PhysicsCache physics;

  // Runs the problem with every photon starting at (x, y, z) along
  // (u, vv, w); returns the dose of voxels 1 and 2 (eV/g per history).
  std::vector<double> doses(double x, double y, double z, double u, double vv, double w) {
    const std::filesystem::path data = std::filesystem::path(VORLANE_TEST_DATA) / "materials";
    for (const char* m : {"water.mat", "lead.mat"}) {
      std::filesystem::copy_file(data / m, dir / m, std::filesystem::copy_options::overwrite_existing);
    }
    write_file(dir / "wall.vox", kVoxels);
    write_file(dir / "wall.psf", psf(x, y, z, u, vv, w));
    start(input());
    physics.serve(*seams);
    EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::vorlane_main(r, *seams); }), 0) << out();
    driver::Vorlane& r = *v;
    EXPECT_EQ(r.N, kHistories);
    std::vector<double> d;
    for (int k = 1; k <= 2; ++k) {
      r.vdd.sums.flush(k);
      double q = 0.0, sigma = 0.0;
      driver::dose_mean_sigma(r.vdd.sums.sum[k], r.vdd.sums.sum2[k], r.N, q, sigma);
      d.push_back(q / r.vdd.mass.mass[k]);
    }
    return d;
  }
};

TEST_F(VoxelWallTest, ParticlesOnWallsScoreAsInTheVoxelTheyEnter) {
  struct Case {
    const char* what;
    double x, y, z, u, v, w;
    double off;  // the reference start: x + off (1e-6 cm along u)
  };
  const double c = std::sqrt(0.5);
  const std::vector<Case> cases = {
      {"inner wall, towards the lead", 1.0, 0.5, 0.5, -1.0, 0.0, 0.0, -1e-6},
      {"inner wall, towards the lead at 45 degrees", 1.0, 0.5, 0.5, -c, c, 0.0, -1e-6},
      {"inner wall, towards the water", 1.0, 0.5, 0.5, 1.0, 0.0, 0.0, 1e-6},
      {"upper face of the grid, inwards", 2.0, 0.5, 0.5, -1.0, 0.0, 0.0, -1e-6},
      {"lower face of the grid, outwards", 0.0, 0.5, 0.5, -1.0, 0.0, 0.0, -1e-6},
  };
  std::vector<double> first;
  for (const Case& k : cases) {
    const std::vector<double> on = doses(k.x, k.y, k.z, k.u, k.v, k.w);
    if (first.empty()) first = on;
    const std::vector<double> ref = doses(k.x + k.off, k.y, k.z, k.u, k.v, k.w);
    const double scale = std::max({std::fabs(ref[0]), std::fabs(ref[1]), 1.0});
    for (int i = 0; i < 2; ++i) {
      EXPECT_GE(on[i], 0.0) << k.what << ": voxel " << i + 1;
      EXPECT_NEAR(on[i], ref[i], 0.01 * scale) << k.what << ": voxel " << i + 1;
    }
  }
  // The first run loaded the materials; a run served its tables gives its
  // doses exactly.
  EXPECT_EQ(physics.served(), 2 * static_cast<int>(cases.size()) - 1);
  const Case& k = cases.front();
  EXPECT_EQ(doses(k.x, k.y, k.z, k.u, k.v, k.w), first);
}

}  // namespace
