// The per-material tables: the six committed material files loaded
// completely through MRINIT with every reader bound (one run, materials
// 1..6); the collision and radiative stopping tables against the files'
// tabulated values; the relations between the tables; the corrections'
// edge cases, the soft tables, annihilation, the hard-IMFP maximum
// warnings; and the material report of water and lead.
//
// Each test loads only what it checks (ctest runs every test in a process
// of its own, so a load shared by the suite is made once per test): the
// elastic DCS block of a file takes most of a load's time, so the tests of
// tables that are built without it read past it (six_without_dcs_tables).
#include "engine/mrtables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mrinit.h"
#include "engine/mrmatr.h"
#include "engine/physics.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

namespace fs = std::filesystem;
using namespace engine;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string first_difference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int n = 1;; ++n) {
    const bool ha = static_cast<bool>(std::getline(a, la));
    const bool hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "";
    if (ha != hb || la != lb) {
      return "first difference at line " + std::to_string(n) + ":\n  expected: [" + (ha ? la : "<end>") +
             "]\n  actual:   [" + (hb ? lb : "<end>") + "]";
    }
  }
}

// The engine's data areas and the physics tables of one MRINIT run.
struct Loaded {
  MaterialParams mp;
  EnergyGrid grid;
  MaterialComposition comp;
  GaussTables gauss;
  ParticleState p;
  SecondaryStack stack;
  PhysicsTables t;
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  std::string stop;  // stop text, "" when the run completed
  std::string out() const { return io->captured(platform::kStdout); }
  std::string log() const { return io->captured(platform::kMessageLog); }
};

// In place of EELdR: reads past the elastic DCS block of a material data
// file (per kind a title record and NEDB groups of a header record and 61
// records of 10 values) without building its tables. The elastic tables
// then hold what EELXS made of the file's elastic cross sections.
void read_past_dcs_block(platform::Io& io, int, int IRD, int, int) {
  for (const char* title : {" *** Electron elastic differential", " *** Positron elastic differential"}) {
    if (io.read_record_or_stop(IRD).rfind(title, 0) != 0) platform::stop(std::string("not at the block:") + title);
    for (int n = 0; n < NEDB * (1 + (NADB + 9) / 10); ++n) io.read_record_or_stop(IRD);
  }
}

// Loads the committed files `names` as materials 1..n through MRINIT with
// bind_physics, from a temporary working folder (the file names are
// 20-character fields). params(M, mp) sets the simulation parameters.
// dcs_tables false: the elastic DCS blocks are read past
// (read_past_dcs_block).
template <class Params>
std::unique_ptr<Loaded> load(const std::vector<std::string>& names, double EMAX, Params params,
                             bool dcs_tables = true) {
  auto run = std::make_unique<Loaded>();
  std::string tmpl = (fs::temp_directory_path() / "vorlane-tables-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  std::vector<std::string> files(names.size() + 1);
  for (std::size_t k = 0; k < names.size(); ++k) {
    fs::copy_file(fs::path(VORLANE_TEST_DATA) / "materials" / names[k], dir / names[k],
                  fs::copy_options::skip_existing);
    files[k + 1] = names[k];
    params(static_cast<int>(k + 1), run->mp);
  }
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  run->io->capture(platform::kMessageLog);
  MaterialReaders r;
  bind_physics(r, run->t, run->comp, run->grid, run->mp);
  if (!dcs_tables) r.EELdR = read_past_dcs_block;
  EngineRefs refs{run->mp, run->grid, run->comp, run->gauss, run->p, run->stack};
  try {
    MRINIT(*run->io, refs, r, EMAX, static_cast<int>(names.size()), 6, 1, files);
  } catch (const platform::Stop& s) {
    run->stop = s.text;
  }
  fs::current_path(old);
  fs::remove_all(dir);
  return run;
}

const std::vector<std::string> kSix = {"water.mat",  "air.mat",      "aluminium.mat",
                                       "copper.mat", "tungsten.mat", "lead.mat"};
constexpr int kAir = 2;  // loaded with WCR = -1 (soft radiative losses off)

// The stopping-power block of a committed file, as MRMATR reads it.
StoppingPowerData stopping_block(const std::string& name) {
  const std::string text = read_file(fs::path(VORLANE_TEST_DATA) / "materials" / name);
  const std::size_t at = text.find(" *** Stopping powers for electrons and positrons");
  std::istringstream s(text.substr(at));
  std::string header;
  std::getline(s, header);
  StoppingPowerData sp;
  sp.N = std::stoi(header.substr(58, 4));
  for (int k = 1; k <= sp.N; ++k) s >> sp.E[k] >> sp.ECOL[k] >> sp.ERAD[k] >> sp.PCOL[k] >> sp.PRAD[k];
  return sp;
}

// ln of a grid table at energy E, linear in ln E between grid points.
double loglog_at(const EnergyGrid& g, const std::array<double, NEGP + 1>& lin, double E) {
  int i = 1;
  while (i < NEGP - 1 && g.EGE[i + 1] <= E) ++i;
  const double f = (std::log(E) - g.EGLN[i]) / (g.EGLN[i + 1] - g.EGLN[i]);
  return std::log(lin[i]) + f * (std::log(lin[i + 1]) - std::log(lin[i]));
}

// The simulation parameters of the suite's loads.
void six_params(int M, MaterialParams& mp) {
  mp.EABS[1][M] = mp.EABS[3][M] = 1.0e3;
  mp.EABS[2][M] = 500.0;
  mp.C1[M] = mp.C2[M] = 0.05;
  mp.WCC[M] = 1.0e3;
  mp.WCR[M] = M == kAir ? -1.0 : 200.0;
}

// The suite's loads of kSix, each made at its first use and kept for the
// tests after it in the same process.
Loaded* g_six = nullptr;
Loaded* g_six_without_dcs = nullptr;

class SixMaterials : public ::testing::Test {
 protected:
  // kSix with every reader bound.
  static Loaded& six() {
    if (!g_six) g_six = load(kSix, 1.0e9, six_params).release();
    return *g_six;
  }
  // kSix with the elastic DCS blocks read past: the composition, the
  // parameters and every table but the elastic ones and the total hard
  // table SETOT made from them are bit for bit those of six() (the
  // stopping, soft and annihilation tables are made before those blocks
  // are read, the others from blocks of their own).
  static Loaded& six_without_dcs_tables() {
    if (!g_six_without_dcs) g_six_without_dcs = load(kSix, 1.0e9, six_params, false).release();
    EXPECT_EQ(g_six_without_dcs->stop, "") << g_six_without_dcs->out();
    return *g_six_without_dcs;
  }
};

// Every file loads to its last line; every table entry of every material
// is a finite number; the run writes nothing on the message log.
TEST_F(SixMaterials, AllCommittedFilesLoadCompletely) {
  Loaded& R = six();
  ASSERT_EQ(R.stop, "") << R.out();
  EXPECT_EQ(R.log(), "");
  std::istringstream out(R.out());
  int last_lines = 0;
  for (std::string l; std::getline(out, l);) last_lines += l.rfind(" MERIDANT (v. 2011)  End of material data file", 0) == 0;
  EXPECT_EQ(last_lines, 6);
  for (int M = 1; M <= 6; ++M) {
    for (int KPAR : {1, 3}) {
      const ChargedTables& T = R.t.xs.kind(KPAR);
      for (const GridTable* tab : {&T.CSTP, &T.RSTP, &T.SEHIN, &T.SEHBR, &T.SEISI, &T.SEHAP, &T.SETOT,
                                   &T.SEAUX, &T.W1, &T.W2, &T.DW1, &T.DW2}) {
        for (int i = 1; i <= NEGP; ++i) {
          ASSERT_TRUE(std::isfinite((*tab)[M][i])) << "M=" << M << " KPAR=" << KPAR << " i=" << i;
        }
      }
      for (int i = 1; i <= NEGP; ++i) {
        EXPECT_GT(T.CSTP[M][i], 0.0);
        EXPECT_GT(T.RSTP[M][i], 0.0);
        EXPECT_EQ(T.SEAUX[M][i], -80.5904782547916);
      }
    }
  }
}

// Water: two H and one O at 1 g/cm^3; air: WCR = -1 becomes the working
// 10 eV with the soft radiative part cleared; the others keep their WCR.
TEST_F(SixMaterials, CompositionAndWorkingWcr) {
  Loaded& R = six_without_dcs_tables();
  EXPECT_EQ(R.comp.ZT[1], 10.0);
  EXPECT_NEAR(R.comp.VMOL[1], 6.0221415e23 / 18.0148, 1e-12 * 3.3429e22);
  EXPECT_NEAR(R.comp.VMOL[1], 3.3429e22, 0.0001e22);
  EXPECT_EQ(R.mp.WCR[kAir], 10.0);
  EXPECT_EQ(R.comp.SOFTRAD[kAir], 0);
  for (int M : {1, 3, 4, 5, 6}) {
    EXPECT_EQ(R.mp.WCR[M], 200.0);
    EXPECT_EQ(R.comp.SOFTRAD[M], 1);
  }
}

// The correction's purpose: the collision and radiative stopping tables
// follow the file's tabulated stopping powers at the data energies inside
// the grid (log-log between grid points), while the raw model differs from
// the files by more than the interpolation error (so the corrections are
// really at work).
TEST_F(SixMaterials, StoppingTablesFollowTheFilesAtTheDataEnergies) {
  Loaded& R = six_without_dcs_tables();
  const EnergyGrid& g = R.grid;
  for (int M = 1; M <= 6; ++M) {
    const StoppingPowerData sp = stopping_block(kSix[static_cast<std::size_t>(M - 1)]);
    const double rho = R.comp.RHO[M];
    for (int KPAR : {1, 3}) {
      const ChargedTables& T = R.t.xs.kind(KPAR);
      const auto& col = KPAR == 1 ? sp.ECOL : sp.PCOL;
      const auto& rad = KPAR == 1 ? sp.ERAD : sp.PRAD;
      double worst_col = 0.0, worst_rad = 0.0, raw_dev = 0.0;
      int n = 0;
      for (int k = 1; k <= sp.N; ++k) {
        const double E = sp.E[k];
        if (E < g.EGLO || E >= g.EGHI) continue;
        ++n;
        worst_col = std::max(worst_col, std::fabs(loglog_at(g, T.CSTP[M], E) - std::log(col[k] * rho * 1e6)));
        worst_rad = std::max(worst_rad, std::fabs(loglog_at(g, T.RSTP[M], E) - std::log(rad[k] * rho * 1e6)));
        InelasticXS x;
        InelasticScratch s;
        (KPAR == 1 ? EINXS : PINXS)(*R.io, R.comp, E, R.mp.WCC[M], M, x, s);
        raw_dev = std::max(raw_dev, std::fabs(std::log(R.comp.VMOL[M] * (x.XH1 + x.XS1) / (col[k] * rho * 1e6))));
      }
      SCOPED_TRACE("M=" + std::to_string(M) + " KPAR=" + std::to_string(KPAR));
      EXPECT_GT(n, 40);
      EXPECT_LT(worst_col, 5e-3);
      EXPECT_LT(worst_rad, 5e-3);
      EXPECT_GT(raw_dev, 1e-2);
    }
  }
}

// How the tables hang together, at every third grid energy: the hard
// inelastic and bremsstrahlung tables carry the factors of their stopping
// tables; W1 and W2 are the soft parts of both (the radiative part only
// with soft radiative losses on, at the working WCR); the total hard table
// is the sum of its parts; the density effect, the oscillator selection and
// the elastic inputs of the last material come from the same integrals.
TEST_F(SixMaterials, TablesAreConsistentWithTheIntegrals) {
  Loaded& R = six();
  EnergyGrid g = R.grid;
  for (int M = 1; M <= 6; ++M) {
    const double vmol = R.comp.VMOL[M];
    for (int KPAR : {1, 3}) {
      SCOPED_TRACE("M=" + std::to_string(M) + " KPAR=" + std::to_string(KPAR));
      const ChargedTables& T = R.t.xs.kind(KPAR);
      const ElasticKindTables& el = elastic_kind(R.t.elastic, KPAR);
      for (int i = 1; i <= NEGP; i += 3) {
        const double E = g.EGE[i];
        InelasticXS x;
        InelasticScratch s;
        (KPAR == 1 ? EINXS : PINXS)(*R.io, R.comp, E, R.mp.WCC[M], M, x, s);
        double h0, h1, h2, s1, s2;
        (KPAR == 1 ? EBRXS : PBRXS)(g, R.t.brems, E, R.mp.WCR[M], M, h0, h1, h2, s1, s2);
        const double cc = T.CSTP[M][i] / (vmol * (x.XH1 + x.XS1));
        const double cr = T.RSTP[M][i] / (vmol * (h1 + s1));
        EXPECT_NEAR(T.SEHIN[M][i], std::log(std::max(cc * vmol * x.XH0, 1e-35)), 1e-12);
        EXPECT_NEAR(T.SEHBR[M][i], std::log(std::max(cr * vmol * h0, 1e-35)), 1e-12);
        double w1 = cc * vmol * x.XS1, w2 = cc * vmol * x.XS2;
        if (M != kAir) {
          w1 += cr * vmol * s1;
          w2 += cr * vmol * s2;
        }
        if (w1 > 1e-5 * (T.CSTP[M][i] + T.RSTP[M][i])) {
          EXPECT_NEAR(T.W1[M][i], std::log(w1), 1e-12);
          EXPECT_NEAR(T.W2[M][i], std::log(w2), 1e-12);
        } else {
          EXPECT_EQ(T.W1[M][i], -100.0);
          EXPECT_EQ(T.W2[M][i], -100.0);
        }
        double total = std::exp(el.hard_imfp_ln[M][i]) + std::exp(T.SEHIN[M][i]) +
                       std::exp(T.SEHBR[M][i]) + std::exp(T.SEISI[M][i]);
        if (KPAR == 3) total += std::exp(T.SEHAP[M][i]);
        EXPECT_NEAR(T.SETOT[M][i], std::log(total), 1e-12);
        if (KPAR == 1) {
          EXPECT_EQ(R.t.inel.DEL[M][i], x.DELTA);
        }
        for (int k = 1; k <= R.comp.NOSC[M]; k += 5) {
          double below = 0.0, all = 0.0;
          for (int j = 1; j <= R.comp.NOSC[M]; ++j) (j < k ? below : all) += s.FH0[j];
          all += below;
          const double p = KPAR == 1 ? R.t.inel.ein(M, i, k) : R.t.inel.pin(M, i, k);
          EXPECT_NEAR(p, all > 1e-35 ? below / all : 1.0, 1e-13);
        }
        if (M == 6) {
          const ElasticKindInput& in = KPAR == 1 ? R.t.elastic_in.electron : R.t.elastic_in.positron;
          EXPECT_EQ(in.STP[i], T.CSTP[M][i] + T.RSTP[M][i]);
          EXPECT_NEAR(in.T1[i], cc * vmol * x.XT1, 1e-12 * in.T1[i]);
          EXPECT_NEAR(in.T2[i], cc * vmol * x.XT2, 1e-12 * in.T2[i]);
        }
      }
      EXPECT_EQ(T.DW1[M][NEGP], 0.0);
      EXPECT_EQ(T.DW2[M][NEGP], 0.0);
      for (int i = 1; i < NEGP; i += 11) {
        const double h = g.EGE[i + 1] - g.EGE[i];
        const double d1 = (T.W1[M][i + 1] - T.W1[M][i]) / h, d2 = (T.W2[M][i + 1] - T.W2[M][i]) / h;
        EXPECT_DOUBLE_EQ(T.DW1[M][i], 0.5 * d1);
        EXPECT_DOUBLE_EQ(T.DW2[M][i], d1 + 0.5 * d2);
      }
    }
  }
}

// Pair production has no entry below 1023000 eV, triplet production none
// below 2045000 eV; above, both are real inverse mean free paths.
TEST_F(SixMaterials, PairAndTripletTablesAreEmptyBelowThreshold) {
  Loaded& R = six_without_dcs_tables();
  const EnergyGrid& g = R.grid;
  for (int M = 1; M <= 6; ++M) {
    for (int i = 1; i <= NEGP; ++i) {
      const double E = g.EGE[i];
      const double pair = R.t.photon.cp.SGPP[M][i], trip = R.t.photon.cp.SGTR[M][i];
      EXPECT_TRUE(E < 1023000.0 ? pair == -80.6 : pair > -60.0) << M << " " << E << " " << pair;
      EXPECT_TRUE(E < 2045000.0 ? trip == -80.6 : trip > -60.0) << M << " " << E << " " << trip;
    }
  }
}

// A stopping-power block built from the model itself, times `factor`, at
// the file's data energies.
StoppingPowerData model_block(Loaded& R, int M, double factor, const std::string& name) {
  StoppingPowerData sp = stopping_block(name);
  EnergyGrid g = R.grid;
  const double scale = factor * R.comp.VMOL[M] / (R.comp.RHO[M] * 1e6);
  for (int k = 1; k <= sp.N; ++k) {
    InelasticXS x;
    InelasticScratch s;
    double h0, h1, h2, s1, s2;
    EINXS(*R.io, R.comp, sp.E[k], R.mp.WCC[M], M, x, s);
    sp.ECOL[k] = scale * (x.XH1 + x.XS1);
    PINXS(*R.io, R.comp, sp.E[k], R.mp.WCC[M], M, x, s);
    sp.PCOL[k] = scale * (x.XH1 + x.XS1);
    // Above the grid the radiative integrals are not defined: any
    // positive value serves there.
    EBRXS(g, R.t.brems, std::min(sp.E[k], R.grid.EGE[NEGP]), R.mp.WCR[M], M, h0, h1, h2, s1, s2);
    sp.ERAD[k] = scale * (h1 + s1);
    PBRXS(g, R.t.brems, std::min(sp.E[k], R.grid.EGE[NEGP]), R.mp.WCR[M], M, h0, h1, h2, s1, s2);
    sp.PRAD[k] = scale * (h1 + s1);
  }
  return sp;
}

// Stopping powers equal to the model within 0.001 % (factor 1, and
// 1.000005) leave every table at n_mol times the raw integrals; 1.00002 is
// beyond the tolerance and corrects (the tables then follow the log-log
// spline through the data, within 0.5 % of the model made file here);
// 10 % above the model raises the stopping tables and the hard inverse
// mean free paths by exactly 1.1/1.00002 over the 1.00002 case (a constant
// added to the spline's data shifts the spline by that constant).
TEST_F(SixMaterials, CorrectionFactorAgainstAModelMadeFile) {
  Loaded& R = six_without_dcs_tables();
  EnergyGrid g = R.grid;
  for (int M : {1, 6}) {
    const double vmol = R.comp.VMOL[M];
    std::unique_ptr<CrossSectionTables> ref;
    for (double factor : {1.0, 1.000005, 1.00002, 1.1}) {
      SCOPED_TRACE("M=" + std::to_string(M) + " factor=" + std::to_string(factor));
      const bool exact = factor < 1.00001;
      const StoppingPowerData sp = model_block(R, M, factor, kSix[static_cast<std::size_t>(M - 1)]);
      auto xs = std::make_unique<CrossSectionTables>();
      auto inel = std::make_unique<InelasticTables>();
      ElasticInputs ein;
      stopping_tables(*R.io, *xs, *inel, ein, R.t.brems, R.comp, R.grid, R.mp, M, sp);
      double worst = 0.0, worst_ratio = 0.0;
      for (int KPAR : {1, 3}) {
        const ChargedTables& T = xs->kind(KPAR);
        for (int i = 1; i <= NEGP; i += 3) {
          InelasticXS x;
          InelasticScratch s;
          (KPAR == 1 ? EINXS : PINXS)(*R.io, R.comp, g.EGE[i], R.mp.WCC[M], M, x, s);
          double h0, h1, h2, s1, s2;
          (KPAR == 1 ? EBRXS : PBRXS)(g, R.t.brems, g.EGE[i], R.mp.WCR[M], M, h0, h1, h2, s1, s2);
          if (exact) {
            EXPECT_EQ(T.CSTP[M][i], vmol * (x.XH1 + x.XS1));
            EXPECT_EQ(T.RSTP[M][i], vmol * (h1 + s1));
            EXPECT_EQ(T.SEHIN[M][i], std::log(std::max(vmol * x.XH0, 1e-35)));
            EXPECT_EQ(T.SEHBR[M][i], std::log(std::max(vmol * h0, 1e-35)));
            continue;
          }
          const double lnf = std::log(factor);
          for (double d : {std::log(T.CSTP[M][i] / (vmol * (x.XH1 + x.XS1))),
                           std::log(T.RSTP[M][i] / (vmol * (h1 + s1)))}) {
            worst = std::max(worst, std::fabs(d - lnf));
          }
          if (x.XH0 > 0.0) worst = std::max(worst, std::fabs(T.SEHIN[M][i] - std::log(vmol * x.XH0) - lnf));
          worst = std::max(worst, std::fabs(T.SEHBR[M][i] - std::log(vmol * h0) - lnf));
          if (ref) {
            const ChargedTables& Q = ref->kind(KPAR);
            const double r = std::log(factor / 1.00002);
            for (double d : {std::log(T.CSTP[M][i] / Q.CSTP[M][i]) - r, std::log(T.RSTP[M][i] / Q.RSTP[M][i]) - r,
                             T.SEHBR[M][i] - Q.SEHBR[M][i] - r, x.XH0 > 0.0 ? T.SEHIN[M][i] - Q.SEHIN[M][i] - r : 0.0}) {
              worst_ratio = std::max(worst_ratio, std::fabs(d));
            }
          }
        }
      }
      if (!exact) {
        EXPECT_LT(worst, 5e-3);
        EXPECT_GT(worst, 0.0);
        EXPECT_LT(worst_ratio, 1e-10);
        if (!ref) ref = std::move(xs);
      }
    }
  }
}

// A material whose soft stopping power is everywhere below 1e-5 of the
// total (a tiny WCC, soft radiative losses off) has no soft energy loss:
// W1 = W2 = -100 at every energy, and so no soft-loss correction.
TEST_F(SixMaterials, NegligibleSoftStoppingMarksTheSoftTablesAbsent) {
  Loaded& R = six_without_dcs_tables();
  const int M = 6;
  MaterialParams mp = R.mp;
  mp.WCC[M] = 1.0e-3;
  auto comp = std::make_unique<MaterialComposition>(R.comp);
  comp->SOFTRAD[M] = 0;
  auto xs = std::make_unique<CrossSectionTables>();
  auto inel = std::make_unique<InelasticTables>();
  ElasticInputs ein;
  stopping_tables(*R.io, *xs, *inel, ein, R.t.brems, *comp, R.grid, mp, M,
                  stopping_block("lead.mat"));
  hard_tables(*R.io, *xs, R.t.elastic, R.t.ion, R.t.relax, *comp, R.grid, mp, M, 6);
  for (int KPAR : {1, 3}) {
    const ChargedTables& T = xs->kind(KPAR);
    for (int i = 1; i <= NEGP; ++i) {
      ASSERT_EQ(T.W1[M][i], -100.0) << KPAR << " " << i;
      ASSERT_EQ(T.W2[M][i], -100.0) << KPAR << " " << i;
      ASSERT_EQ(T.DW1[M][i], 0.0);
      ASSERT_EQ(T.DW2[M][i], 0.0);
    }
  }
}

// The hard-IMFP maximum warning: a peak injected into the hard inelastic
// table of one kind at grid energy i is reported once, on the report
// channel and the message log, only when EABS < E_i < 1 MeV. The total
// hard table is that of the real elastic tables: water loaded alone, with
// every reader bound and the suite's parameters (material 1, as in kSix).
TEST_F(SixMaterials, HardImfpMaximumWarning) {
  const std::unique_ptr<Loaded> water = load({"water.mat"}, 1.0e9, six_params);
  ASSERT_EQ(water->stop, "") << water->out();
  Loaded& R = *water;
  const int M = 1;
  const EnergyGrid& g = R.grid;
  auto index_near = [&](double E) {
    int i = 1;
    while (g.EGE[i + 1] <= E) ++i;
    return i;
  };
  struct Case {
    int KPAR;
    double E;   // the peak's grid energy is the first at or below E
    bool warned;
  };
  const Case cases[] = {{1, 2.0e4, true}, {3, 2.0e4, true}, {1, 900.0, false}, {1, 1.2e6, false},
                        {3, 3.0e5, true}};
  for (const Case& c : cases) {
    const int i = index_near(c.E);
    SCOPED_TRACE("KPAR=" + std::to_string(c.KPAR) + " E=" + std::to_string(g.EGE[i]));
    auto xs = std::make_unique<CrossSectionTables>(R.t.xs);
    xs->kind(c.KPAR).SEHIN[M][i] = xs->kind(c.KPAR).SETOT[M][i] + std::log(1.02);
    auto io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    hard_tables(*io, *xs, R.t.elastic, R.t.ion, R.t.relax, R.comp, g, R.mp, M, 6);
    const std::string line = std::string(" WARNING: The ") + (c.KPAR == 1 ? "electron" : "positron") +
                             " hard IMFP has a maximum at E =" +
                             platform::format("(1P,E13.6)", {g.EGE[i]}) + " eV";
    const std::string want = c.warned ? "\n" + line + "\n" : "";
    EXPECT_EQ(io->captured(platform::kStdout), want);
    EXPECT_EQ(io->captured(platform::kMessageLog), want);
  }
}

// A non-positive tabulated value stops before any logarithm is taken; a
// block of 3 points that needs a correction stops in SPLINE.
TEST_F(SixMaterials, UnusableStoppingBlocksStop) {
  Loaded& R = six_without_dcs_tables();
  StoppingPowerData zero = stopping_block("water.mat");
  zero.PRAD[5] = 0.0;
  StoppingPowerData three = stopping_block("water.mat");
  three.N = 3;
  three.E[1] = 2e3, three.E[2] = 2e4, three.E[3] = 2e5;
  const std::pair<StoppingPowerData*, std::string> cases[] = {
      {&zero, "MRMATR. Non-positive energy or stopping power."}, {&three, "SPLINE. N is less than 4."}};
  for (const auto& [sp, text] : cases) {
    auto xs = std::make_unique<CrossSectionTables>();
    auto inel = std::make_unique<InelasticTables>();
    ElasticInputs ein;
    std::string got;
    try {
      stopping_tables(*R.io, *xs, *inel, ein, R.t.brems, R.comp, R.grid, R.mp, 1, *sp);
    } catch (const platform::Stop& s) {
      got = s.text;
    }
    EXPECT_EQ(got, text);
  }
}

// The annihilation cross section against its two limits: pi r_e^2 / beta
// for slow positrons, pi r_e^2 (ln 2 gamma - 1) / gamma for fast ones; and
// the positron table holds ln(sigma Z_mol n_mol).
TEST_F(SixMaterials, Annihilation) {
  Loaded& R = six_without_dcs_tables();
  const double mc2 = 510998.918;
  for (double E : {1.0, 5.0}) {
    const double gam = E / mc2 + 1.0, beta = std::sqrt(1.0 - 1.0 / (gam * gam));
    EXPECT_NEAR(annihilation_xs(E) * beta / kPiRe2, 1.0, 2e-5) << E;
  }
  EXPECT_EQ(annihilation_xs(0.0), annihilation_xs(1.0));
  for (double E : {1.0e9, 1.0e10}) {
    const double gam = E / mc2 + 1.0;
    EXPECT_NEAR(annihilation_xs(E) * gam / (kPiRe2 * (std::log(2.0 * gam) - 1.0)), 1.0, 2e-3) << E;
  }
  for (int M = 1; M <= 6; ++M) {
    for (int i = 1; i <= NEGP; i += 50) {
      EXPECT_NEAR(R.t.xs.positron.SEHAP[M][i],
                  std::log(annihilation_xs(R.grid.EGE[i]) * R.comp.ZT[M] * R.comp.VMOL[M]), 1e-13);
    }
  }
}

// The console report of water and lead at verbosity 1 against the golden
// text: MRINIT's heading and parameters (water with soft radiative losses
// off), MRMATR's lines, no reader lines and no table at this level. Neither
// material's hard inverse mean free path has a maximum above EABS = 100 eV
// (lead's is dominated there by hard elastic collisions): no warning on the
// report or the message log.
TEST(MaterialReport, WaterAndLeadMatchGoldenText) {
  auto run = load({"water.mat", "lead.mat"}, 1.0e9, [](int M, MaterialParams& mp) {
    mp.EABS[1][M] = mp.EABS[3][M] = 100.0;
    mp.EABS[2][M] = 1.0e3;
    mp.C1[M] = mp.C2[M] = 0.05;
    mp.WCC[M] = 100.0;
    mp.WCR[M] = M == 1 ? -1.0 : 100.0;
  });
  ASSERT_EQ(run->stop, "");
  const std::string want = read_file(fs::path(VORLANE_TEST_DATA) / "engine" / "report_water_lead.out");
  EXPECT_EQ(first_difference(want, run->out()), "");
  EXPECT_EQ(run->log(), "");
}

}  // namespace
