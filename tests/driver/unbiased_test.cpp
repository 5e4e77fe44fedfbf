// Statistical unbiasedness of the variance-reduction techniques: one small
// photon problem, in a quadric and in a voxel geometry, run with each
// technique and without any, with fixed seeds. The doses of the two runs
// must agree within their uncertainties: chi2/dof of the dose bins below a
// bound that two analog runs with different seeds pass as well.
//
// The problem: a pencil beam of 150 keV photons along +z onto layers of
// water (z in 0..2 cm), aluminium (2..3 cm) and water (3..8 cm), laterally
// unbounded (quadric) or a 6 cm x 6 cm column of 2 cm voxels inside a water
// slab (voxel). Electrons are absorbed where they are set in motion. Both
// problems are symmetric under turns about the beam axis by 90 degrees and
// under mirrors in x and y through it, as azimuthal and xy splitting need;
// the quadric one is symmetric under every turn about the global z axis, as
// the splitting-roulette technique needs.
//
// The material files take most of the time of a run to load, so each
// geometry is initialised once and every run after it starts from fresh
// seeds, scores and technique sections.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/tallies/srtally.h"
#include "driver/vorlane.h"
#include "driver_support.h"

namespace {

using driver_test::write_file;

// Histories per run.
constexpr int kHistories = 10000;
// chi2/dof bound over the 48 (quadric) or 72 (voxel) dose bins: two analog
// runs must pass it, and so must each technique. (An unbiased pair lies near
// 1; the faults this test was written for give 6 to 10^4.)
constexpr double kBound = 2.0;

const std::string kQuadricGeo =
    "Layers of water, aluminium and water, unbounded in x and y\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "SURFACE (   1)   plane z=0\n"
    "INDICES=( 0, 0, 0, 1, 0)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "SURFACE (   2)   plane z=2\n"
    "INDICES=( 0, 0, 0, 1, 0)\n"
    "Z-SHIFT=( 2.000000000000000E+00,   0)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "SURFACE (   3)   plane z=3\n"
    "INDICES=( 0, 0, 0, 1, 0)\n"
    "Z-SHIFT=( 3.000000000000000E+00,   0)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "SURFACE (   4)   plane z=8\n"
    "INDICES=( 0, 0, 0, 1, 0)\n"
    "Z-SHIFT=( 8.000000000000000E+00,   0)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "BODY    (   1)   water\n"
    "MATERIAL(   1)\n"
    "SURFACE (   1), SIDE POINTER=( 1)\n"
    "SURFACE (   2), SIDE POINTER=(-1)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "BODY    (   2)   aluminium\n"
    "MATERIAL(   2)\n"
    "SURFACE (   2), SIDE POINTER=( 1)\n"
    "SURFACE (   3), SIDE POINTER=(-1)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "BODY    (   3)   water\n"
    "MATERIAL(   1)\n"
    "SURFACE (   3), SIDE POINTER=( 1)\n"
    "SURFACE (   4), SIDE POINTER=(-1)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "END      0000000000000000000000000000000000000000000000000000000\n";

// The water slab z in 0..8 cm that holds the voxels.
const std::string kSlabGeo =
    "A water slab, unbounded in x and y, holding the voxels\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "SURFACE (   1)   plane z=0\n"
    "INDICES=( 0, 0, 0, 1, 0)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "SURFACE (   2)   plane z=8\n"
    "INDICES=( 0, 0, 0, 1, 0)\n"
    "Z-SHIFT=( 8.000000000000000E+00,   0)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "BODY    (   1)   water\n"
    "MATERIAL(   1)\n"
    "SURFACE (   1), SIDE POINTER=( 1)\n"
    "SURFACE (   2), SIDE POINTER=(-1)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "END      0000000000000000000000000000000000000000000000000000000\n";

// 3 x 3 x 8 voxels of 2 x 2 x 1 cm: water, aluminium in z 2..3 cm.
std::string voxel_file() {
  std::string s =
      "[SECTION VOXELS HEADER v.2008-04-13]\n"
      "3 3 8          No. of voxels in x,y,z\n"
      "2.0 2.0 1.0    voxel sides (cm)\n"
      "1              column of the material\n"
      "2              column of the density\n"
      "0              no blank lines\n"
      "[END OF VXH SECTION]\n";
  for (int iz = 1; iz <= 8; ++iz) {
    const bool al = iz == 3;
    for (int k = 0; k < 9; ++k) s += al ? "2 2.699\n" : "1 1.0\n";
  }
  return s;
}

struct Geometry {
  const char* name;
  bool voxels;
  double cx, cy;  // the beam axis
};

const Geometry kQuadric{"quadric", false, 0.0, 0.0};
const Geometry kVoxel{"voxel", true, 3.0, 3.0};

std::string input(const Geometry& g) {
  const std::string c = std::to_string(g.cx) + " " + std::to_string(g.cy);
  std::string s =
      "[SECTION CONFIG v.2012-06-02]\n"
      "1000000 histories\n1.0e9 time\n-1.0e9 update\n1 2 seeds\n-\n-\n-\n"
      "[END OF CONFIG SECTION]\n"
      "[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]\n"
      "ON\n2 photons\n0\n0 0 0\nEnergy(eV)  Prob\n1.49e5 1.0\n1.51e5 -1.0\n0.0 FWHM\n" +
      c + " -1.0  centre\n0 0 0 sides\n0 0 FWHMs\n0 0 0 Euler\n0 source material\n"
          "0 0 1 direction\n0 0 polar\n0 360 azimuth\n"
          "[END OF BIGS SECTION]\n"
          "[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]\nOFF\n[END OF SPSF SECTION]\n"
          "[SECTION TALVORN+DUSKEL v.2009-06-15]\n" +
      (g.voxels ? "slab.geo\nlayers.vox\n" : "layers.geo\n-\n") +
      "1 transparent material\n2 granularity\n[END OF GEO SECTION]\n"
      "[SECTION MERIDANT v.2009-10-01]\n"
      "MAT# FILENAME EABS(e-) EABS(ph) EABS(e+) C1 C2 WCC WCR DSMAX\n"
      "1 water.mat 1.0e9 1.0e3 1.0e9 0.1 0.1 1.0e4 1.0e3 1.0e30\n"
      "2 aluminium.mat 1.0e9 1.0e3 1.0e9 0.1 0.1 1.0e4 1.0e3 1.0e30\n"
      "0\n"
      "[END OF MRD SECTION]\n"
      "[SECTION TALLY VOXEL DOSE v.2009-06-15]\n";
  s += g.voxels ? "ON\n1 0\n1 0\n1 0\n0 EXCLUDE\n0\n0\n1.0\n" : "OFF\n";
  s += "[END OF VDD SECTION]\n[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]\n";
  s += g.voxels ? "OFF\n" : "ON\n-3 3 6\n-1 1 0\n0 8 8\n0\n1.0\n";
  s += "[END OF SDD SECTION]\n"
       "[SECTION TALLY PHASE SPACE FILE v.2009-06-15]\nOFF\n[END OF PSF SECTION]\n"
       "[SECTION SPLITTING-ROULETTE v.2011-06-17]\nOFF\n[END OF SR SECTION]\n"
       "[SECTION INTERACTION FORCING v.2009-06-15]\nOFF\n[END OF VRIF SECTION]\n"
       "[SECTION SPLITTING v.2009-06-15]\nOFF\n[END OF VRS SECTION]\n"
       "[SECTION RUSSIAN ROULETTE v.2009-06-15]\nOFF\n[END OF VRRR SECTION]\n";
  return s;
}

// The technique sections of one run (each section "OFF" unless given).
struct Technique {
  const char* name;
  std::string sr, forcing, splitting, roulette;
};

const std::string kSrOff = "[SECTION SPLITTING-ROULETTE v.2011-06-17]\nOFF\n[END OF SR SECTION]\n";
const std::string kForcingOff = "[SECTION INTERACTION FORCING v.2009-06-15]\nOFF\n[END OF VRIF SECTION]\n";
const std::string kSplittingOff = "[SECTION SPLITTING v.2009-06-15]\nOFF\n[END OF VRS SECTION]\n";
const std::string kRouletteOff = "[SECTION RUSSIAN ROULETTE v.2009-06-15]\nOFF\n[END OF VRRR SECTION]\n";

// Splitting on entering the aluminium, about the beam axis, in every
// direction; the minimum weight lets only particles of full weight split.
std::string splitting(const Geometry& g, int mode, int n, const std::string& sector = "0 360") {
  return "[SECTION SPLITTING v.2009-06-15]\nON\n0.5 min weight\n2 material\n" + std::to_string(mode) +
         " mode\n" + std::to_string(n) + " factor\n0 0 0 Euler\n" + std::to_string(g.cx) + " " +
         std::to_string(g.cy) + " 0 shift\n0 any direction\n" + sector + " sector\n[END OF VRS SECTION]\n";
}

std::vector<Technique> techniques(const Geometry& g) {
  // Compton scattering of photons forced tenfold in the aluminium (in the
  // voxel geometry the factors are those of the transparent body, so named
  // through its material, and the water voxels are forced too).
  const std::string forcing = std::string("[SECTION INTERACTION FORCING v.2009-06-15]\nON\n0.0 min weight\n") +
                              "MAT KPAR ICOL factor\n" + (g.voxels ? "1 2 2 10.0\n" : "") +
                              "2 2 2 10.0\n0 0 0 0\n[END OF VRIF SECTION]\n";
  // Every particle entering the aluminium plays, surviving with 1/2.
  const std::string roulette =
      "[SECTION RUSSIAN ROULETTE v.2009-06-15]\nON\n1.0 max weight\n2 material\n0.5 survival\n"
      "[END OF VRRR SECTION]\n";
  // Photons popped in water and aimed at the ROI (the disc of radius 5 cm
  // about the z axis at z = 8 cm) are split in four, electrons flying
  // outside a 30 degree cone play roulette. In the quadric geometry the
  // photon copies are turned about the z axis and the aluminium is the CROI
  // material, whose particles are kept near weight 1/10 (the largest NSPL,
  // from a row of an absent material); the voxel column is not symmetric
  // about the z axis, so there the copies are identical and there is no
  // CROI material.
  const std::string sr =
      std::string("[SECTION SPLITTING-ROULETTE v.2011-06-17]\nON\n8.0 ROI z\n5.0 ROI radius\n") +
      (g.voxels ? "3" : "2") + " CROI material\nMAT COFF PROB NSPL MOD KSEC\n" +
      (g.voxels ? "1 30 0.5 4 1 0\n" : "1 30 0.5 4 2 0\n3 0 0 10 1 0\n") +
      "0 0 0 0 0 0\n[END OF SR SECTION]\n";
  return {
      {"interaction forcing", kSrOff, forcing, kSplittingOff, kRouletteOff},
      {"simple splitting", kSrOff, kForcingOff, splitting(g, 1, 3), kRouletteOff},
      {"azimuthal splitting", kSrOff, kForcingOff, splitting(g, 2, 4), kRouletteOff},
      {"xy splitting", kSrOff, kForcingOff, splitting(g, 3, 4), kRouletteOff},
      // Factor 2 over a sector of 180 degrees: turns of 90 degrees.
      {"restricted azimuthal splitting", kSrOff, kForcingOff, splitting(g, 2, 2, "0 180"), kRouletteOff},
      {"russian roulette", kSrOff, kForcingOff, kSplittingOff, roulette},
      {"splitting-roulette", sr, kForcingOff, kSplittingOff, kRouletteOff},
  };
}

struct Dose {
  std::vector<double> q, sigma;  // per bin: mean score per history (eV) and its sigma
};

struct UnbiasedTest : driver_test::RunFixture {
  // Initialises the problem of geometry g (materials, geometry, tallies).
  void prepare(const Geometry& g) {
    const std::filesystem::path data = std::filesystem::path(VORLANE_TEST_DATA) / "materials";
    for (const char* m : {"water.mat", "aluminium.mat"}) {
      std::filesystem::copy_file(data / m, dir / m, std::filesystem::copy_options::overwrite_existing);
    }
    write_file(dir / "layers.geo", kQuadricGeo);
    write_file(dir / "slab.geo", kSlabGeo);
    write_file(dir / "layers.vox", voxel_file());
    start(input(g));
    ASSERT_EQ(guarded([this](driver::Vorlane& r) { driver::init(r, seams->mrinit_call()); }), 0) << out();
  }

  // One run of kHistories histories with seeds (s1, s2) and technique t.
  Dose run(const Technique& t, int s1, int s2) {
    driver::Vorlane& r = *v;
    const int rc = guarded([&](driver::Vorlane& w) {
      io->bind_input(platform::kStdin, t.sr + t.forcing + t.splitting + t.roulette);
      driver::SRinitally(w.in, w.sr);
      driver::init_techniques(w);
    });
    EXPECT_EQ(rc, 0) << out();
    driver::DoseSums& sums = r.vdd.on ? r.vdd.sums : r.sdd.sums;
    sums.reset(sums.cells());
    r.vdd.history = r.sdd.history = 0.0;
    r.N = 0.0;
    r.bigs.shots = 0.0;
    r.bigs.warned = false;
    r.seeds.Seed1 = s1;
    r.seeds.Seed2 = s2;
    for (int h = 0; h < kHistories; ++h) driver::history(r, *seams);
    Dose d;
    for (int k = 1; k <= sums.cells(); ++k) {
      sums.flush(k);
      double q = 0.0, sigma = 0.0;
      driver::dose_mean_sigma(sums.sum[k], sums.sum2[k], r.N, q, sigma);
      d.q.push_back(q);
      d.sigma.push_back(sigma);
    }
    return d;
  }
};

// chi2 per degree of freedom of two dose sets, over the bins where either
// has an uncertainty.
double chi2_dof(const Dose& a, const Dose& b) {
  double chi2 = 0.0;
  int dof = 0;
  for (std::size_t k = 0; k < a.q.size(); ++k) {
    const double var = a.sigma[k] * a.sigma[k] + b.sigma[k] * b.sigma[k];
    if (var <= 0.0) continue;
    chi2 += (a.q[k] - b.q[k]) * (a.q[k] - b.q[k]) / var;
    ++dof;
  }
  return dof > 0 ? chi2 / dof : 0.0;
}

// Two analog runs with different seeds, then every technique with seeds of
// its own, each against the first analog run.
void check_techniques(UnbiasedTest& t, const Geometry& g) {
  const Technique analog{"analog", kSrOff, kForcingOff, kSplittingOff, kRouletteOff};
  const Dose a = t.run(analog, 12345, 54321);
  const Dose b = t.run(analog, 271828, 314159);
  const double ref = chi2_dof(a, b);
  t.RecordProperty(std::string(g.name) + ": analog", std::to_string(ref));
  EXPECT_LT(ref, kBound) << g.name << ": two analog runs";
  int seed = 1000;
  for (const Technique& tech : techniques(g)) {
    const Dose d = t.run(tech, seed, seed + 1);
    seed += 2;
    const double c = chi2_dof(a, d);
    t.RecordProperty(std::string(g.name) + ": " + tech.name, std::to_string(c));
    EXPECT_LT(c, kBound) << g.name << ": " << tech.name;
  }
}

TEST_F(UnbiasedTest, TechniquesInQuadricGeometry) {
  prepare(kQuadric);
  check_techniques(*this, kQuadric);
}

TEST_F(UnbiasedTest, TechniquesInVoxelGeometry) {
  prepare(kVoxel);
  check_techniques(*this, kVoxel);
}

}  // namespace
