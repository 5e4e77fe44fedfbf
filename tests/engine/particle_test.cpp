// The secondary stack: STORES with its full-stack policy, the pop, the
// absorption rule and the START energy-range check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "engine/particle.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

using engine::NMS;

struct StackFixture : ::testing::Test {
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  std::unique_ptr<engine::SecondaryStack> stack = std::make_unique<engine::SecondaryStack>();
  engine::ParticleState current;

  StackFixture() { io->capture(platform::kMessageLog); }

  // Pushes a particle whose X is its tag, so moves can be followed.
  void push(int kpar, double e, double tag, int polsw = 0) {
    engine::STORES(*stack, current, *io, {e, tag, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, kpar, {0, 1, 2, 3, 4, 5}, polsw});
  }
};

TEST_F(StackFixture, PushCopiesBodyMaterialAndPolarisationOfCurrent) {
  current.IBODY = 7;
  current.MAT = 3;
  current.STOKES = {0.0, 0.1, 0.2, 0.3};
  current.POLSW = 1;
  push(2, 1.0e6, 1.0, 1);
  push(2, 2.0e6, 2.0, 0);  // unpolarised even though the current particle is
  EXPECT_EQ(stack->count, 2);
  EXPECT_EQ(stack->POLSW[1], 1);
  EXPECT_EQ(stack->STOKES[1][3], 0.3);
  EXPECT_EQ(stack->POLSW[2], 0);
  EXPECT_EQ(stack->STOKES[2][1], 0.0);
  EXPECT_EQ(stack->STOKES[2][3], 0.0);

  // The parent moves on; the secondaries pop with the body and material
  // that were current at their push, last in first out.
  current.IBODY = 9;
  current.MAT = 1;
  engine::ParticleState p;
  engine::pop(*stack, p);
  EXPECT_EQ(p.E, 2.0e6);
  EXPECT_EQ(p.IBODY, 7);
  EXPECT_EQ(p.MAT, 3);
  EXPECT_EQ(p.ILB[5], 5);
  engine::pop(*stack, p);
  EXPECT_EQ(p.E, 1.0e6);
  EXPECT_EQ(p.STOKES[2], 0.2);
  EXPECT_EQ(p.POLSW, 1);
  EXPECT_EQ(stack->count, 0);
}

// Full-stack policy. Each case fills entries 1..NMS (kind and energy from
// `fill`), pushes one more, and names the entry that must be dropped.
struct FullCase {
  const char* name;
  int (*kind)(int i);
  double (*energy)(int i);
  int victim;
};

const FullCase kFullCases[] = {
    // Lowest-energy electron dropped.
    {"lowest electron", [](int i) { return i % 2 == 0 ? 1 : 2; },
     [](int i) { return i == 5000 ? 10.0 : 1.0e6 + i; }, 5000},
    // Equal lowest energies: the deepest (lowest-numbered) one.
    {"tie goes to the deepest", [](int i) { return i % 3 == 0 ? 1 : 3; },
     [](int i) { return (i == 300 || i == 9000) ? 5.0 : 1.0e6; }, 300},
    // An electron is preferred to a photon of lower energy.
    {"electron before photon", [](int i) { return i == 77777 ? 1 : 2; },
     [](int i) { return i == 77777 ? 1.0e7 : 1.0e3 + i; }, 77777},
    // No electron: the lowest-energy photon.
    {"photon when no electron", [](int i) { return i % 2 == 0 ? 2 : 3; },
     [](int i) { return i == NMS ? 1.0 : 2.0e6 - i; }, NMS},
};

TEST_F(StackFixture, FullStackPolicy) {
  for (const FullCase& c : kFullCases) {
    SCOPED_TRACE(c.name);
    stack = std::make_unique<engine::SecondaryStack>();
    io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    for (int i = 1; i <= NMS; ++i) push(c.kind(i), c.energy(i), i);
    EXPECT_EQ(stack->count, NMS);
    EXPECT_EQ(io->captured(platform::kMessageLog), "") << "pushing the NMS-th entry is silent";

    push(1, 123.0, -1.0);
    EXPECT_EQ(stack->count, NMS);
    EXPECT_EQ(io->captured(platform::kMessageLog),
              "\n   *** WARNING: (STORES) not enough storage for secondaries.\n"
              "                EABS(KPAR,m) or the parameter NMS should be enlarged.\n");
    // Entries below the victim stay, those above move down, order kept.
    bool ok = true;
    for (int i = 1; i < NMS && ok; ++i) {
      const double want = i < c.victim ? i : i + 1;
      ok = stack->X[i] == want && stack->E[i] == c.energy(static_cast<int>(want));
      if (!ok) ADD_FAILURE() << "entry " << i;
    }
    EXPECT_EQ(stack->X[NMS], -1.0);
    EXPECT_EQ(stack->E[NMS], 123.0);
    EXPECT_EQ(stack->KPAR[NMS], 1);
    EXPECT_EQ(stack->dropped, 1);
    EXPECT_EQ(stack->dropped_energy, c.energy(c.victim));
  }
}

// The message log's warning comes once until its flag is cleared (as the
// driver does after a forced interaction); the console is told once, at
// the first drop, with the particle dropped; every drop is counted with its
// energy for the final report.
TEST_F(StackFixture, WarningOnceUntilFlagClearedAndEveryDropCounted) {
  for (int i = 1; i <= NMS; ++i) push(i == 1 ? 2 : 1, 1.0e6 + i, i);
  push(1, 2.0e7, 0.0);
  push(1, 2.0e7, 0.0);
  const std::string once = io->captured(platform::kMessageLog);
  EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 3);
  stack->warned = 0;
  push(1, 2.0e7, 0.0);
  EXPECT_EQ(io->captured(platform::kMessageLog), once + once);

  // The victims: the electrons of entries 2, 3 and 4 (entry 1 is a photon).
  EXPECT_EQ(stack->dropped, 3);
  EXPECT_EQ(stack->dropped_energy, (1.0e6 + 2) + (1.0e6 + 3) + (1.0e6 + 4));
  const std::string stars(15, '*');
  EXPECT_EQ(io->captured(platform::kStdout),
            "\n" + stars +
                "\nSTORES:WARNING: secondary stack full (NMS = 100000): a particle was dropped, KPAR = 1, "
                "E =  1.00000E+06 eV\n"
                "  (not transported, its energy not scored; the final report counts every drop)\n" +
                stars + "\n\n");
}

TEST_F(StackFixture, PositronsOnlyIsFatal) {
  for (int i = 1; i <= NMS; ++i) push(3, 1.0e6, i);
  try {
    push(3, 1.0e6, 0.0);
    FAIL() << "no stop";
  } catch (const platform::Stop& s) {
    EXPECT_FALSE(s.has_text);
  }
  const std::string log = io->captured(platform::kMessageLog);
  EXPECT_EQ(log.substr(log.find("   *** Not")),
            "   *** Not enough storage for secondary positrons.\n"
            "       JOB ABORTED.\n"
            " STORES. Not enough storage for secondary positrons.\n");
  EXPECT_EQ(io->captured(platform::kStdout),
            " STORES. Not enough storage for secondary positrons.\n");
}

TEST(Absorb, StrictBoundsOnBothSides) {
  engine::MaterialParams mp;
  mp.EABS[1][2] = 1.0e4;
  mp.EABS[2][2] = 1.0e3;
  engine::ParticleState p;
  p.MAT = 2;
  struct Case {
    int kpar;
    double e;
    bool absorbed;
  };
  const Case cases[] = {
      {1, 1.0e4, true},                              // equal to EABS
      {1, std::nextafter(1.0e4, 2.0e4), false},      // just above
      {2, 1.0e4, false},                             // photon EABS is lower
      {1, 1.0e9, true},                              // the upper bound itself
      {1, std::nextafter(1.0e9, 0.0), false},        // just below it
      {1, std::numeric_limits<double>::quiet_NaN(), true},
  };
  for (const Case& c : cases) {
    p.KPAR = c.kpar;
    p.E = c.e;
    EXPECT_EQ(engine::absorb(p, mp), c.absorbed) << c.kpar << " " << c.e;
  }
}

TEST(Absorb, OutOfRangeWarningText) {
  auto io = platform::Io::memory();
  engine::absorb_warning(*io, 1.0e9);
  EXPECT_EQ(io->captured(platform::kStdout),
            "\n***************\n"
            "absorb:WARNING: particle with energy out of range:  1.00000E+09 eV\n"
            "  (locally absorbed to prevent program abort)\n"
            "***************\n\n");
}

struct StartFixture : ::testing::Test {
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  engine::EnergyGrid grid;
  engine::ParticleState p;
  int softflag = 1;
  StartFixture() {
    io->capture(platform::kMessageLog);
    grid.EMIN = 100.0;
    grid.EGLO = 0.99999 * 100.0;
    grid.EGHI = 1.00001 * 1.0e7;
    p.KPAR = 3;
    p.ILB = {0, 2, 1, 4, 1020304, -7};
  }
  bool stops(double e) {
    p.E = e;
    try {
      engine::START(*io, p, grid, softflag);
      return false;
    } catch (const platform::Stop& s) {
      EXPECT_FALSE(s.has_text);
      return true;
    }
  }
};

TEST_F(StartFixture, InsideTheGridClearsTheSoftFlag) {
  EXPECT_FALSE(stops(100.0));
  EXPECT_EQ(softflag, 0);
  softflag = 1;
  EXPECT_FALSE(stops(0.99999999 * grid.EGHI));
  EXPECT_EQ(softflag, 0);
  EXPECT_EQ(io->captured(platform::kMessageLog), "");
}

TEST_F(StartFixture, OutsideTheGridIsFatal) {
  EXPECT_TRUE(stops(std::nextafter(0.99999999 * grid.EGHI, 2e7)));
  EXPECT_EQ(io->captured(platform::kMessageLog),
            "\n"
            "   *** Energy out of range. KPAR =  3,  E =  1.00001E+07 eV\n"
            "       ILB's =   2   1   4    1020304         -7\n"
            "       EMIN =  9.99990E+01 eV,  EMAX =  1.00001E+07 eV.\n"
            "       Check the values of EABS(KPAR,M) and EMAX.\n"
            " START. E out of range.\n");
  EXPECT_EQ(io->captured(platform::kStdout), " START. E out of range.\n");
  EXPECT_TRUE(stops(std::nextafter(100.0, 0.0)));
  EXPECT_TRUE(stops(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(softflag, 1);
}

}  // namespace
