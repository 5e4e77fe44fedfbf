// Whole runs of photon beams that run along the walls, edges and faces of
// voxel phantoms. Reference: the same beam moved 1e-6 cm off the wall, to
// the side its direction takes it (into the voxel it enters), which no
// location rule can get wrong; with the same seeds the two runs follow the
// same histories, so their doses agree closely voxel by voxel. And a run
// whose particles start on an upper face that a voxel size with a rounded
// inverse (7.3 cm) leaves just below the voxel count, moving out of it at
// a grazing cosine, which ends.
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

std::string num(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

// A quadric file: the water sphere of radius r about (cx, cy, cz), the
// body that holds the voxels.
std::string sphere_geometry(double r, double cx, double cy, double cz) {
  const std::string zeros(64, '0');
  auto field = [](const char* key, double v) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s(%22.15E,   0)", key, v);
    return std::string(buf) + "\n";
  };
  return "Water sphere holding the voxels\n" + zeros + "\n" + "SURFACE (   1)   Sphere\n" +
         "INDICES=( 1, 1, 1, 0,-1)\n" + field("X-SCALE=", r) + field("Y-SCALE=", r) + field("Z-SCALE=", r) +
         field("X-SHIFT=", cx) + field("Y-SHIFT=", cy) + field("Z-SHIFT=", cz) + zeros + "\n" +
         "BODY    (   1)   Water\nMATERIAL(   1)\nSURFACE (   1), SIDE POINTER=(-1)\n" + zeros + "\n" + "END      " +
         std::string(55, '0') + "\n";
}

struct Beam {
  int n[3];  // voxels along x, y, z (cubes of side d, all water)
  double d;  // cm
  double E;  // photon energy, eV
  int histories;
  double x, y, z, u, v, w;  // every photon's start and direction
};

struct Doses {
  std::vector<double> dose, sigma;  // per voxel 1..n (entry 0 unused), eV/g per history
  double max = 0.0;
};

struct VoxelBeamTest : driver_test::RunFixture {
  // Every beam of a test has the same physics section: the first run loads
  // the water, the others are served its tables.
  driver_test::PhysicsCache physics;

  std::string input(const Beam& b) {
    return "[SECTION CONFIG v.2012-06-02]\n" + std::to_string(b.histories) +
           " histories\n1.0e9 time\n-1.0e9 update\n7 11 seeds\n-\n-\n-\n"
           "[END OF CONFIG SECTION]\n"
           "[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]\nOFF\n[END OF BIGS SECTION]\n"
           "[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]\n"
           "ON\n0 format\nbeam.psf\n1 split\n0 0 0 Euler\n0 0 0 shift\n0 validation\n" +
           num(b.E) +
           " max energy\n"
           "[END OF SPSF SECTION]\n"
           "[SECTION TALVORN+DUSKEL v.2009-06-15]\nsphere.geo\ngrid.vox\n1 transparent material\n2 granularity\n"
           "[END OF GEO SECTION]\n"
           "[SECTION MERIDANT v.2009-10-01]\n"
           "MAT# FILENAME EABS(e-) EABS(ph) EABS(e+) C1 C2 WCC WCR DSMAX\n"
           "1 water.mat 1.0e5 1.0e4 1.0e5 0.1 0.1 1.0e4 1.0e3 0.1\n"
           "0\n"
           "[END OF MRD SECTION]\n" +
           driver_test::kVoxelDoseOnly;
  }

  // Runs the beam; returns the dose of every voxel.
  Doses run(const Beam& b) {
    const std::filesystem::path data = std::filesystem::path(VORLANE_TEST_DATA) / "materials";
    std::filesystem::copy_file(data / "water.mat", dir / "water.mat",
                               std::filesystem::copy_options::overwrite_existing);
    const double L[3] = {b.n[0] * b.d, b.n[1] * b.d, b.n[2] * b.d};
    write_file(dir / "sphere.geo", sphere_geometry(0.5 * std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]) + 2.0,
                                                   0.5 * L[0], 0.5 * L[1], 0.5 * L[2]));
    std::string vox = "[SECTION VOXELS HEADER v.2008-04-13]\n" + std::to_string(b.n[0]) + " " + std::to_string(b.n[1]) +
                      " " + std::to_string(b.n[2]) + "   voxels\n" + num(b.d) + " " + num(b.d) + " " + num(b.d) +
                      "   sides\n1   material column\n2   density column\n0   no blank lines\n"
                      "[END OF VXH SECTION]\n";
    const int nvox = b.n[0] * b.n[1] * b.n[2];
    for (int k = 0; k < nvox; ++k) vox += "1 1.0\n";
    write_file(dir / "grid.vox", vox);
    std::string psf =
        "# [PHASE SPACE FILE FORMAT Vorlane v.2008-05-15]\n"
        "# KPAR : E : X : Y : Z : U : V : W : WGHT : DeltaN : ILB(1..5)\n";
    const double norm = std::sqrt(b.u * b.u + b.v * b.v + b.w * b.w);
    const std::string line = "2 " + num(b.E) + " " + num(b.x) + " " + num(b.y) + " " + num(b.z) + " " +
                             num(b.u / norm) + " " + num(b.v / norm) + " " + num(b.w / norm) + " 1.0 1 1 0 0 0 0\n";
    for (int i = 0; i < b.histories; ++i) psf += line;
    write_file(dir / "beam.psf", psf);

    start(input(b));
    physics.serve(*seams);
    EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::vorlane_main(r, *seams); }), 0) << out();
    driver::Vorlane& r = *v;
    EXPECT_EQ(r.N, b.histories);
    Doses d;
    d.dose.assign(nvox + 1, 0.0);
    d.sigma.assign(nvox + 1, 0.0);
    for (int k = 1; k <= nvox; ++k) {
      r.vdd.sums.flush(k);
      double q = 0.0, sigma = 0.0;
      driver::dose_mean_sigma(r.vdd.sums.sum[k], r.vdd.sums.sum2[k], r.N, q, sigma);
      d.dose[k] = q / r.vdd.mass.mass[k];
      d.sigma[k] = sigma / r.vdd.mass.mass[k];
      d.max = std::max(d.max, d.dose[k]);
    }
    return d;
  }
};

// 1 MeV photons from 1 cm before the box along +z, on the edge shared by
// the four central voxel columns of a 4 x 4 x 3 phantom of 1 cm voxels and
// on the wall between two columns, against the same beams moved 1e-6 cm
// into the voxel above on each axis the beam runs along a wall of.
TEST_F(VoxelBeamTest, BeamsAlongAWallAndAnEdgeScoreAsJustInside) {
  struct Case {
    const char* what;
    double x, y;        // on walls
    double xoff, yoff;  // the reference, moved into the voxel above
  };
  const Case cases[] = {
      {"along the edge x = y = 2", 2.0, 2.0, 2.0 + 1e-6, 2.0 + 1e-6},
      {"along the wall x = 2", 2.0, 1.5, 2.0 + 1e-6, 1.5},
  };
  for (const Case& c : cases) {
    const Doses on = run({{4, 4, 3}, 1.0, 1.0e6, 2000, c.x, c.y, -1.0, 0.0, 0.0, 1.0});
    const Doses ref = run({{4, 4, 3}, 1.0, 1.0e6, 2000, c.xoff, c.yoff, -1.0, 0.0, 0.0, 1.0});
    ASSERT_GT(ref.max, 0.0);
    double chi2 = 0.0;
    for (std::size_t k = 1; k < on.dose.size(); ++k) {
      EXPECT_GE(on.dose[k], 0.0) << c.what << ": voxel " << k;
      EXPECT_NEAR(on.dose[k], ref.dose[k], 0.02 * ref.max) << c.what << ": voxel " << k;
      const double s2 = on.sigma[k] * on.sigma[k] + ref.sigma[k] * ref.sigma[k];
      if (s2 > 0.0) chi2 += (on.dose[k] - ref.dose[k]) * (on.dose[k] - ref.dose[k]) / s2;
    }
    EXPECT_LT(chi2 / static_cast<double>(on.dose.size() - 1), 1.0) << c.what << ": chi2 " << chi2;
  }
}

// 1 MeV photons on the upper y face of a 1 x 3 x 1 grid of 7.3 cm voxels,
// where 3 x 7.3 x (1/7.3) falls below 3, and one ulp inside it, moving out
// of the grid at a grazing cosine (1e-5) or along the face: every run ends,
// with every history simulated and no negative dose.
TEST_F(VoxelBeamTest, GrazingAnUpperFaceOfAGridWithARoundedInverseSideEnds) {
  const double face = 3 * 7.3;
  for (double y : {face, std::nextafter(face, 0.0)}) {
    for (double v : {1e-5, 0.0, -1e-5}) {
      const Doses d = run({{1, 3, 1}, 7.3, 1.0e6, 40, 3.65, y, 3.65, 0.0, v, -1.0});
      for (std::size_t k = 1; k < d.dose.size(); ++k) {
        EXPECT_GE(d.dose[k], 0.0) << "y = " << num(y) << ", v = " << v << ": voxel " << k;
      }
    }
  }
}

}  // namespace
