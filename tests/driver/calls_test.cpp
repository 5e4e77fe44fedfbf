// A run makes its history loop and main program with its own calls; the
// tests make them with scripted calls (scripted_calls.h), whose every
// member starts as the run's own routine. With every member of the
// scripted calls replaced by a wrapper that only forwards to the routine
// it held, a whole run must give the same console output, report and
// phase-space files and final seeds as the run with its own calls. The run
// has the spatial dose and phase-space-file tallies, splitting-roulette,
// interaction forcing, splitting and russian roulette on, so that every
// call of the loop, every hook and every report writer is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_control_support.h"

namespace {

using driver_test::read_file;

// Water, z in 0..10 cm, in front of a detector of water that absorbs
// everything, z in 10..11 cm; both unbounded in x and y.
const std::string kGeometry =
    "Water in front of an absorbing detector\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "SURFACE (   1)   plane z=0\n"
    "INDICES=( 0, 0, 0, 1, 0)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "SURFACE (   2)   plane z=10\n"
    "INDICES=( 0, 0, 0, 1, 0)\n"
    "Z-SHIFT=( 1.000000000000000E+01,   0)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "SURFACE (   3)   plane z=11\n"
    "INDICES=( 0, 0, 0, 1, 0)\n"
    "Z-SHIFT=( 1.100000000000000E+01,   0)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "BODY    (   1)   water\n"
    "MATERIAL(   1)\n"
    "SURFACE (   1), SIDE POINTER=( 1)\n"
    "SURFACE (   2), SIDE POINTER=(-1)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "BODY    (   2)   detector\n"
    "MATERIAL(   2)\n"
    "SURFACE (   2), SIDE POINTER=( 1)\n"
    "SURFACE (   3), SIDE POINTER=(-1)\n"
    "0000000000000000000000000000000000000000000000000000000000000000\n"
    "END      0000000000000000000000000000000000000000000000000000000\n";

// 3 MeV electrons along +z onto the water; the depth dose, the particles
// that reach the detector, and every technique in the water.
const std::string kInput =
    runctl_test::config("5", "1000", "-100", "12345 54321") +
    "[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]\n"
    "ON\n1\n0\n0.0 0.0 0.0\nEnergy Probability\n3.0e6 1.0\n3.0e6 -1.0\n0.0\n"
    "0.0 0.0 -1.0\n0.0 0.0 0.0\n0.0 0.0\n0.0 0.0 0.0\n0\n0.0 0.0 1.0\n0.0 0.0\n0.0 360.0\n"
    "[END OF BIGS SECTION]\n"
    "[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]\nOFF\n[END OF SPSF SECTION]\n"
    "[SECTION TALVORN+DUSKEL v.2009-06-15]\ndetector.geo\n-\n1\n2\n[END OF GEO SECTION]\n"
    "[SECTION MERIDANT v.2009-10-01]\n"
    "MAT# FILENAME  EABS(e-) EABS(ph) EABS(e+)  C1   C2   WCC    WCR    DSMAX(cm)\n"
    "1    water.mat 1.0e5    1.0e4    1.0e5     0.1  0.1  1.0e5  1.0e4  1.0e30\n"
    "2    water.mat 1.0e9    1.0e9    1.0e9     0.1  0.1  1.0e5  1.0e4  1.0e30\n"
    "0\n[END OF MRD SECTION]\n"
    "[SECTION TALLY VOXEL DOSE v.2009-06-15]\nOFF\n[END OF VDD SECTION]\n"
    "[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]\n"
    "ON\n-1.0 1.0 0\n-1.0 1.0 0\n0.0 10.0 20\n1\n0.0\n[END OF SDD SECTION]\n"
    "[SECTION TALLY PHASE SPACE FILE v.2009-06-15]\n"
    "ON\n0\n2\ndetector.psf\n[END OF PSF SECTION]\n"
    "[SECTION SPLITTING-ROULETTE v.2011-06-17]\n"
    "ON\n5.0\n5.0\n0\nMAT COFF PROB NSPL MOD KSEC\n"
    "1   20.0 0.5  4    3   0\n0   0    0    0    0   0\n[END OF SR SECTION]\n"
    "[SECTION INTERACTION FORCING v.2009-06-15]\n"
    "ON\n1.0e-4\nMAT : KPAR : ICOL : forcing factor\n1 1 4 2.0\n1 2 0 5.0\n0 0 0 0\n"
    "[END OF VRIF SECTION]\n"
    "[SECTION SPLITTING v.2009-06-15]\n"
    "ON\n0.005\n1\n2\n2\n0.0 0.0 0.0\n0.0 0.0 0.0\n0\n0.0 360.0\n[END OF VRS SECTION]\n"
    "[SECTION RUSSIAN ROULETTE v.2009-06-15]\nON\n1.0\n1\n0.5\n[END OF VRRR SECTION]\n";

struct Outcome {
  int status = 0;
  std::string console, dose, psf_report, psf;
  long long seed1 = 0, seed2 = 0;
};

struct CallsTest : driver_test::RunFixture {
  long long forwarded = 0;  // calls made through the wrappers

  // Replaces `seam` by a wrapper that counts the call and forwards it to
  // the routine the seam held.
  template <class S>
  void forward(S& seam) {
    seam = [this, own = S(seam)](driver::Vorlane& r, auto&&... a) {
      ++forwarded;
      return own(r, a...);
    };
  }

  Outcome run(bool scripted) {
    driver_test::write_file("detector.geo", kGeometry);
    start(kInput);
    if (scripted) {
      driver_test::ScriptedCalls& s = *seams;
      forward(s.BIGSsource);
      forward(s.PSFsource);
      forward(s.FLIGHT);
      forward(s.FLIGHTF);
      forward(s.geostep);
      forward(s.INTERACT);
      forward(s.ANNIHREST);
      forward(s.splitting);
      forward(s.VDDscore);
      forward(s.SDDscore);
      forward(s.PSFscore);
      forward(s.SRscore);
      forward(s.PSFSreport);
      forward(s.VDDreport);
      forward(s.SDDreport);
      forward(s.PSFreport);
      forward(s.MRINIT);
    }
    Outcome o;
    o.status = guarded([&](driver::Vorlane& r) {
      if (scripted) {
        driver::vorlane_main(r, *seams);
      } else {
        driver::vorlane_main(r);
      }
    });
    o.console = out();
    o.dose = read_file("tallySpatialDoseDistrib-1D.dat");
    o.psf_report = read_file("tallyPhaseSpaceFile.dat");
    o.psf = read_file("detector.psf");
    o.seed1 = v->seeds.Seed1;
    o.seed2 = v->seeds.Seed2;
    for (const char* f : {"tallySpatialDoseDistrib-1D.dat", "tallyPhaseSpaceFile.dat", "detector.psf"}) {
      std::filesystem::remove(f);
    }
    return o;
  }
};

TEST_F(CallsTest, ScriptedCallsGiveTheRunOfTheOwnCalls) {
  const Outcome own = run(false);
  ASSERT_EQ(own.status, 0) << own.console;
  EXPECT_EQ(forwarded, 0);
  ASSERT_NE(own.psf.find('\n'), std::string::npos) << "no particle written";
  const Outcome scripted = run(true);
  ASSERT_EQ(scripted.status, 0) << scripted.console;
  EXPECT_GT(forwarded, 0);
  EXPECT_EQ(scripted.console, own.console) << driver_test::first_difference(own.console, scripted.console);
  EXPECT_EQ(scripted.dose, own.dose) << driver_test::first_difference(own.dose, scripted.dose);
  EXPECT_EQ(scripted.psf_report, own.psf_report);
  EXPECT_EQ(scripted.psf, own.psf) << driver_test::first_difference(own.psf, scripted.psf);
  EXPECT_EQ(scripted.seed1, own.seed1);
  EXPECT_EQ(scripted.seed2, own.seed2);
}

}  // namespace
