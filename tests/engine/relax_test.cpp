// Atomic relaxation: RELAXR on the committed material files (through
// MRINIT and directly) and on hand-written blocks with every rejection;
// the cascade's emissions, labels, vacancy order and random-number order;
// energy conservation of whole cascades and the transition frequencies
// against the file's probabilities.
#include "engine/relax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mrinit.h"
#include "platform/format.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

namespace fs = std::filesystem;
using engine::RelaxationTables;

std::string material_text(const std::string& name) {
  std::ifstream f(fs::path(VORLANE_TEST_DATA) / "materials" / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The text from the first line that begins with `prefix` on.
std::string from_line(const std::string& text, const std::string& prefix) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.compare(pos, prefix.size(), prefix) == 0) return text.substr(pos);
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  ADD_FAILURE() << "no line begins with " << prefix;
  return "";
}

// Block writers in the layouts RELAXR reads.
std::string header(int z, int nshell, int ntran) {
  return platform::format("(' Atomic number =',I3,', no. of shells = ',I3,', no. of transitions = ',I4)",
                          {z, nshell, ntran}) +
         "\n";
}
std::string shell(int s, double u, int digit = 2) {
  return platform::format("(1X,I3,1X,A5,1X,I1,1P,E16.8)", {s, std::string(engine::shell_label(s)), digit, u}) +
         "\n";
}
std::string transition(int s0, int s1, int s2, double p, double e) {
  return platform::format("(3I4,1P,2E16.8)", {s0, s1, s2, p, e}) + "\n";
}

// A copper-like element: K, L1, L2, L3, M1 with the given transitions.
std::string small_block(int z, const std::vector<std::string>& trans) {
  std::string b = header(z, 5, static_cast<int>(trans.size()));
  b += shell(1, 8979.0) + shell(2, 1096.1) + shell(3, 951.0) + shell(4, 931.1) + shell(5, 40.0);
  for (const std::string& t : trans) b += t;
  return b;
}

struct RelaxFixture : ::testing::Test {
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  std::unique_ptr<RelaxationTables> rt = std::make_unique<RelaxationTables>();
  std::unique_ptr<engine::MaterialComposition> comp = std::make_unique<engine::MaterialComposition>();
  std::unique_ptr<engine::MaterialParams> mp = std::make_unique<engine::MaterialParams>();
  std::unique_ptr<engine::SecondaryStack> stack = std::make_unique<engine::SecondaryStack>();
  engine::ParticleState p;
  engine::RngSeeds seeds;

  RelaxFixture() {
    io->capture(platform::kMessageLog);
    p.MAT = 1;
    p.KPAR = 2;
    p.X = 1.0;
    p.Y = -2.0;
    p.Z = 3.0;
    p.WGHT = 0.5;
    p.ILB = {0, 2, 1, 3, 0, 77};
    set_eabs(50.0, 50.0);
  }
  void set_eabs(double e1, double e2) {
    mp->EABS[1][1] = e1;
    mp->EABS[2][1] = e2;
    mp->EABS[3][1] = e1;
    comp->ERLXMIN[1] = std::min(e1, e2);
  }
  // Composition of material M: the given atomic numbers.
  void elements(int M, const std::vector<int>& zs) {
    comp->NELEM[M] = static_cast<int>(zs.size());
    for (std::size_t i = 0; i < zs.size(); ++i) {
      comp->IZ[M][i + 1] = zs[i];
      comp->STF[M][i + 1] = 1.0;
    }
  }
  // Material 1 as the committed file's element(s) (water: H then O), with
  // their relaxation data read.
  void load(const std::string& file, int z) {
    *rt = RelaxationTables{};
    if (file == "water.mat") {
      elements(1, {1, z});
    } else {
      elements(1, {z});
    }
    read_all(1, from_line(material_text(file), " Atomic number ="));
  }
  // Reads every element of M from `text` (bound on channel 3).
  void read_all(int M, const std::string& text) {
    io->bind_input(3, text);
    for (int i = 1; i <= comp->NELEM[M]; ++i) engine::RELAXR(*io, *rt, *comp, M, i, 3, 6, 1);
  }
  // Reads and returns the stop text ("" when none).
  std::string read_stop(int M, const std::string& text) {
    try {
      read_all(M, text);
    } catch (const platform::Stop& e) {
      return e.has_text ? e.text : "(silent) " + io->captured(platform::kStdout);
    }
    return "";
  }
  void cascade(int IZ, int IS, int ICOL = 3) {
    engine::RELAXCASCADE(*rt, *mp, *comp, p, *stack, *io, seeds, IZ, IS, ICOL);
  }
  std::string log() const { return io->captured(platform::kMessageLog); }
};

// ---- Reading ----------------------------------------------------------------

// Through MRINIT with only RELAXR bound: the relaxation blocks are read
// (MRMATR then fails at the first record of the next reader's block).
TEST_F(RelaxFixture, MrinitReadsTheRelaxationBlocksOfCommittedFiles) {
  struct Case {
    const char* file;
    int z;
    double u_k;           // file's K-shell energy
    int shells;           // shell records
    int first_k, last_k;  // store range of the K transitions
    int ncur;             // store entries after the file
  };
  const Case cases[] = {
      {"water.mat", 8, 532.0, 4, 17, 24, 16 + 8 + 15},
      {"copper.mat", 29, 8978.9, 10, 1, 0, 0},
      {"lead.mat", 82, 88004.5, 24, 1, 131, 503},
  };
  fs::path old = fs::current_path();
  std::string tmpl = (fs::temp_directory_path() / "vorlane-relax-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  for (const Case& c : cases) fs::copy_file(fs::path(VORLANE_TEST_DATA) / "materials" / c.file, dir / c.file);
  fs::current_path(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto mio = platform::Io::memory();
    mio->capture(platform::kMessageLog);
    auto st = std::make_unique<engine::MaterialParams>();
    auto grid = std::make_unique<engine::EnergyGrid>();
    auto cmp = std::make_unique<engine::MaterialComposition>();
    auto gauss = std::make_unique<engine::GaussTables>();
    auto stk = std::make_unique<engine::SecondaryStack>();
    auto tables = std::make_unique<RelaxationTables>();
    engine::ParticleState part;
    engine::EngineRefs refs{*st, *grid, *cmp, *gauss, part, *stk};
    engine::MaterialReaders readers;
    bind_relax(readers, *tables, *cmp);
    for (int k = 1; k <= 3; ++k) st->EABS[k][1] = 1.0e3;
    std::vector<std::string> files = {"", c.file};
    std::string stop;
    try {
      engine::MRINIT(*mio, refs, readers, 1.0e7, 1, 6, 1, files);
    } catch (const platform::Stop& e) {
      stop = e.text;
    }
    // MRMATR (no bremsstrahlung reader bound) reads the stopping-power
    // count from the first record after the relaxation blocks: the
    // reader left the channel exactly there.
    EXPECT_EQ(stop.rfind("Input error", 0), 0u) << stop;
    EXPECT_NE(stop.find(" *** Scaled bremsstrahlung x-section"), std::string::npos) << stop;
    EXPECT_EQ(mio->captured(platform::kMessageLog).find("RELAXR"), std::string::npos);
    EXPECT_EQ(tables->NRELAX, 1);
    EXPECT_EQ(tables->NSHT[c.z], c.shells);
    EXPECT_DOUBLE_EQ(tables->EB[c.z][1], c.u_k);
    if (c.ncur > 0) {
      EXPECT_EQ(tables->IFIRST[c.z][1], c.first_k);
      EXPECT_EQ(tables->ILAST[c.z][1], c.last_k);
      EXPECT_EQ(tables->NCUR, c.ncur);
    }
    for (int s = 1; s <= engine::NVSHREL; ++s) {
      EXPECT_GT(tables->IFIRST[c.z][s], 0) << s;
      EXPECT_GE(tables->ILAST[c.z][s], tables->IFIRST[c.z][s]) << s;
    }
  }
  fs::current_path(old);
  fs::remove_all(dir);
}

// Directly on water: values land where they belong, hydrogen (no
// transitions) gets 16 placeholders, oxygen's K shell its 8 transitions
// in file order, and the channel is left at the next block.
TEST_F(RelaxFixture, WaterBlocksLandInTheTables) {
  elements(1, {1, 8});
  read_all(1, from_line(material_text("water.mat"), " Atomic number ="));
  std::string next;
  ASSERT_TRUE(io->read_record(3, next));
  EXPECT_EQ(next.rfind(" *** Scaled bremsstrahlung", 0), 0u) << next;

  EXPECT_DOUBLE_EQ(rt->EB[1][1], 13.6);
  EXPECT_EQ(rt->IKS[1][1], 1);
  for (int s = 1; s <= 16; ++s) {
    const int k = rt->IFIRST[1][s];
    EXPECT_EQ(k, s);
    EXPECT_EQ(rt->ILAST[1][s], s);
    EXPECT_EQ(rt->NOTRANS[1][s], 1);
    EXPECT_EQ(rt->P[k], 1.0);
    EXPECT_EQ(rt->F[k], 1.0);
    EXPECT_EQ(rt->KA[k], k);
    EXPECT_EQ(rt->IS1[k], 1);
    EXPECT_EQ(rt->IS2[k], 1);
    EXPECT_EQ(rt->ET[k], 0.0);
  }
  EXPECT_DOUBLE_EQ(rt->EB[8][1], 532.0);
  EXPECT_DOUBLE_EQ(rt->EB[8][4], 7.1);
  EXPECT_EQ(rt->IKS[8][4], 3);
  EXPECT_EQ(rt->IFIRST[8][1], 17);
  EXPECT_EQ(rt->ILAST[8][1], 24);
  EXPECT_EQ(rt->NOTRANS[8][1], 0);
  EXPECT_DOUBLE_EQ(rt->P[17], 2.30974779e-03);
  EXPECT_EQ(rt->IS1[17], 3);
  EXPECT_EQ(rt->IS2[17], 0);
  EXPECT_DOUBLE_EQ(rt->ET[17], 524.9);
  EXPECT_EQ(rt->IS1[19], 2);
  EXPECT_EQ(rt->IS2[19], 2);
  EXPECT_DOUBLE_EQ(rt->ET[19], 475.0);
  // Oxygen's shells 2..16 have no transitions: placeholders copying the
  // element's first transition.
  for (int s = 2; s <= 16; ++s) {
    const int k = rt->IFIRST[8][s];
    EXPECT_EQ(k, 23 + s);
    EXPECT_EQ(rt->NOTRANS[8][s], 1);
    EXPECT_EQ(rt->IS1[k], 3);
    EXPECT_EQ(rt->IS2[k], 0);
    EXPECT_DOUBLE_EQ(rt->ET[k], 524.9);
  }
  EXPECT_EQ(rt->NCUR, 39);
}

// Every alias table of the committed files reproduces its probabilities.
TEST_F(RelaxFixture, AliasTablesOfCommittedFilesGiveTheFileProbabilities) {
  for (auto [file, z] : {std::pair{"copper.mat", 29}, std::pair{"lead.mat", 82}, std::pair{"tungsten.mat", 74}}) {
    SCOPED_TRACE(file);
    *rt = RelaxationTables{};
    elements(1, {z});
    read_all(1, from_line(material_text(file), " Atomic number ="));
    for (int s = 1; s <= 16; ++s) {
      const int f = rt->IFIRST[z][s], l = rt->ILAST[z][s];
      const int n = l - f + 1;
      double sum = 0.0;
      for (int k = f; k <= l; ++k) sum += rt->P[k];
      for (int k = f; k <= l; ++k) {
        double pk = rt->F[k];
        for (int j = f; j <= l; ++j) {
          if (rt->KA[j] == k) pk += 1.0 - rt->F[j];
        }
        EXPECT_NEAR(pk / n, rt->P[k] / sum, 1e-12 * rt->P[k] / sum) << s << " " << k;
      }
    }
  }
}

// An element read for a second material is read again (and checked
// again) but keeps its first transitions.
TEST_F(RelaxFixture, SecondReadingKeepsTheFirstTransitions) {
  elements(1, {29});
  elements(2, {29});
  read_all(1, small_block(29, {transition(1, 4, 0, 1.0, 8047.9)}));
  const int ncur = rt->NCUR;
  io->bind_input(3, small_block(29, {transition(1, 3, 0, 1.0, 8028.0), transition(1, 2, 2, 1.0, 6786.7)}) +
                        "NEXT\n");
  engine::RELAXR(*io, *rt, *comp, 2, 1, 3, 6, 1);
  std::string next;
  ASSERT_TRUE(io->read_record(3, next));
  EXPECT_EQ(next, "NEXT");
  EXPECT_EQ(rt->NCUR, ncur);
  const int k = rt->IFIRST[29][1];
  EXPECT_EQ(rt->ILAST[29][1], k);
  EXPECT_EQ(rt->IS1[k], 4);
  EXPECT_DOUBLE_EQ(rt->ET[k], 8047.9);
  // The checks of the block still run.
  EXPECT_EQ(read_stop(2, small_block(29, {transition(1, 3, 0, 0.0, 8028.0)})),
            "(silent)  RELAXR. Negative transition probability?\n");
}

// Every rejection, with its text on the log and the console.
TEST_F(RelaxFixture, RejectionsStopWithTheirTexts) {
  std::string many = header(29, 1, 2501) + shell(1, 8979.0);
  struct Case {
    const char* what;
    int z;
    std::string block;
    const char* text;
  };
  const Case cases[] = {
      {"atomic number not the element's", 29, small_block(30, {transition(1, 4, 0, 1.0, 8047.9)}),
       "RELAXR. Corrupt material data file."},
      {"shell number 31", 29, header(29, 1, 0) + shell(31, 10.0), "RELAXR. Corrupt material data file."},
      {"shell number 0", 29, header(29, 1, 0) + shell(0, 10.0), "RELAXR. Corrupt material data file."},
      {"2501 transitions", 29, many, "RELAXR. NTRAN needs to be increased."},
      {"probability 0", 29, small_block(29, {transition(1, 4, 0, 0.0, 8047.9)}),
       "RELAXR. Negative transition probability?"},
      {"probability below 1e-35", 29, small_block(29, {transition(1, 4, 0, 0.5, 8047.9), transition(1, 3, 0, 9e-36, 8028.0)}),
       "RELAXR. Negative transition probability?"},
      {"negative probability", 29, small_block(29, {transition(1, 4, 0, -0.2, 8047.9)}),
       "RELAXR. Negative transition probability?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    *rt = RelaxationTables{};
    elements(1, {c.z});
    const std::string line = std::string(" ") + c.text + "\n";
    EXPECT_EQ(read_stop(1, c.block), "(silent) " + line);
    EXPECT_EQ(log(), line);
  }
}

// A block of 2500 transitions spread over shells 1..16 (all 16 used).
std::string full_block(int z) {
  std::string b = header(z, 16, engine::NTRAN);
  for (int s = 1; s <= 16; ++s) b += shell(s, 10000.0 - 600.0 * s);
  for (int k = 0; k < engine::NTRAN; ++k) {
    const int s0 = 1 + k % 16;
    b += transition(s0, 17, 0, 1.0 + k % 7, 100.0);
  }
  return b;
}

// The store holds NRX = 30000 entries: twelve full elements fit exactly;
// a thirteenth stops with the needed count on IWR and the log. An element
// whose own transitions fit but whose placeholders do not stops too.
TEST_F(RelaxFixture, StoreCapacity) {
  std::vector<int> zs;
  std::string text;
  for (int z = 6; z <= 18; ++z) {
    zs.push_back(z);
    text += full_block(z);
  }
  elements(1, zs);
  io->capture(6);
  io->bind_input(3, text);
  for (int i = 1; i <= 12; ++i) engine::RELAXR(*io, *rt, *comp, 1, i, 3, 6, 1);
  EXPECT_EQ(rt->NCUR, engine::NRX);
  try {
    engine::RELAXR(*io, *rt, *comp, 1, 13, 3, 6, 1);
    ADD_FAILURE() << "no stop";
  } catch (const platform::Stop& e) {
    EXPECT_FALSE(e.has_text);
  }
  const std::string lines =
      " Insufficient memory storage in RELAXR.\n Increase the value of the parameter NRX to 32500\n";
  EXPECT_EQ(io->captured(6), lines + " RELAXR. Insufficient memory storage.\n");
  EXPECT_EQ(log(), lines + " RELAXR. Insufficient memory storage.\n");

  // 29990 entries used; 5 K transitions fit, their 15 placeholders do not.
  io = platform::Io::memory();
  io->capture(platform::kMessageLog);
  *rt = RelaxationTables{};
  rt->NCUR = 29990;
  elements(1, {29});
  std::vector<std::string> t(5, transition(1, 4, 0, 1.0, 8047.9));
  EXPECT_EQ(read_stop(1, small_block(29, t)), "(silent)  Insufficient memory storage in RELAXR.\n"
                                              " Increase the value of the parameter NRX to 30010\n"
                                              " RELAXR. Insufficient memory storage.\n");
}

// The preset empties every table (as a fresh one) without reallocating.
TEST_F(RelaxFixture, PresetEmptiesTheTables) {
  elements(1, {29});
  read_all(1, small_block(29, {transition(1, 4, 0, 1.0, 8047.9)}));
  const double* store = rt->P.data();
  engine::preset_relaxation(*rt);
  const RelaxationTables fresh;
  EXPECT_EQ(rt->P.data(), store);
  EXPECT_EQ(rt->EB, fresh.EB);
  EXPECT_EQ(rt->IFIRST, fresh.IFIRST);
  EXPECT_EQ(rt->NSHT, fresh.NSHT);
  EXPECT_EQ(rt->P, fresh.P);
  EXPECT_EQ(rt->IS1, fresh.IS1);
  EXPECT_EQ(rt->ET, fresh.ET);
  EXPECT_EQ(rt->NCUR, 0);
  EXPECT_EQ(rt->NRELAX, 0);
}

// ---- Cascade ----------------------------------------------------------------

// Vacancies that do not relax produce nothing and draw nothing.
TEST_F(RelaxFixture, VacanciesThatDoNotRelax) {
  elements(1, {29, 5});
  read_all(1, small_block(29, {transition(1, 4, 0, 1.0, 8047.9), transition(1, 3, 0, 1.0, 8028.0)}) +
                  header(5, 2, 1) + shell(1, 188.0) + shell(2, 12.6) + transition(1, 2, 0, 1.0, 175.4));
  const engine::RngSeeds before = seeds;
  struct Case {
    const char* what;
    int z, s;
    double erlxmin;
  };
  const Case cases[] = {
      {"Z = 5", 5, 1, 50.0},          {"shell 17", 29, 17, 50.0}, {"shell 0", 29, 0, 50.0},
      {"U below ERLXMIN", 29, 5, 50.0}, {"U below ERLXMIN (K)", 29, 1, 9000.0},
      {"element not loaded", 30, 1, 50.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    comp->ERLXMIN[1] = c.erlxmin;
    cascade(c.z, c.s);
    EXPECT_EQ(stack->count, 0);
    EXPECT_EQ(seeds.Seed1, before.Seed1);
    EXPECT_EQ(seeds.Seed2, before.Seed2);
  }
}

// A K vacancy with one radiative transition to L3 emits the x ray, then
// the L3 vacancy its Auger electron; the draws are two per emission (cos
// theta, then phi), none for the choice of a single transition; labels and
// directions as the cascade's contract says.
TEST_F(RelaxFixture, RadiativeThenAugerWithLabelsAndDraws) {
  elements(1, {29});
  read_all(1, small_block(29, {transition(1, 4, 0, 1.0, 8047.9), transition(4, 5, 5, 1.0, 851.1)}));
  cascade(29, 1, 5);
  ASSERT_EQ(stack->count, 2);
  engine::RngSeeds r;
  for (int i = 1; i <= 2; ++i) {
    const double w = 2.0 * engine::UNIRAND(r) - 1.0;
    const double phi = 6.283185307179586 * engine::UNIRAND(r);
    const std::size_t k = static_cast<std::size_t>(i);
    EXPECT_EQ(stack->W[k], w);
    EXPECT_EQ(stack->U[k], std::sqrt(1.0 - w * w) * std::cos(phi));
    EXPECT_EQ(stack->V[k], std::sqrt(1.0 - w * w) * std::sin(phi));
    EXPECT_EQ(stack->X[k], 1.0);
    EXPECT_EQ(stack->Y[k], -2.0);
    EXPECT_EQ(stack->Z[k], 3.0);
    EXPECT_EQ(stack->WGHT[k], 0.5);
    EXPECT_EQ(stack->POLSW[k], 0);
    EXPECT_EQ(stack->ILB[k][1], 3);
    EXPECT_EQ(stack->ILB[k][2], 2);
    EXPECT_EQ(stack->ILB[k][3], 5);
    EXPECT_EQ(stack->ILB[k][5], 77);
  }
  EXPECT_EQ(seeds.Seed1, r.Seed1);
  EXPECT_EQ(seeds.Seed2, r.Seed2);
  EXPECT_EQ(stack->KPAR[1], 2);
  EXPECT_EQ(stack->E[1], 8047.9);
  EXPECT_EQ(stack->ILB[1][4], 29 * 1000000 + 1 * 10000 + 4 * 100 + 0);
  EXPECT_EQ(stack->KPAR[2], 1);
  EXPECT_EQ(stack->E[2], 851.1);
  EXPECT_EQ(stack->ILB[2][4], 29 * 1000000 + 4 * 10000 + 5 * 100 + 5);
}

// A non-radiative transition adds S1 then S2; S2 is filled next. An
// emission at or below EABS of its kind is not pushed and draws nothing,
// but its vacancies still move on.
TEST_F(RelaxFixture, VacancyOrderAndAbsorbedEmissions) {
  elements(1, {29});
  read_all(1, small_block(29, {transition(1, 2, 4, 1.0, 6951.7), transition(2, 17, 0, 1.0, 1090.0),
                               transition(4, 17, 0, 1.0, 925.0)}));
  cascade(29, 1);
  ASSERT_EQ(stack->count, 3);
  EXPECT_EQ(stack->ILB[1][4], 29010204);
  EXPECT_EQ(stack->ILB[2][4], 29041700);  // L3 (S2) before L1 (S1)
  EXPECT_EQ(stack->ILB[3][4], 29021700);

  stack->count = 0;
  set_eabs(7000.0, 1000.0);  // the Auger electron (6951.7) and the L3 x ray (925) are absorbed
  comp->ERLXMIN[1] = 50.0;
  engine::RngSeeds r = seeds;
  cascade(29, 1);
  ASSERT_EQ(stack->count, 1);
  EXPECT_EQ(stack->E[1], 1090.0);
  EXPECT_EQ(stack->ILB[1][4], 29021700);
  engine::UNIRAND(r);
  engine::UNIRAND(r);
  EXPECT_EQ(seeds.Seed1, r.Seed1);
}

// An element with Z >= 6 and no transitions (placeholders only), and a
// shell without transitions of an element that has some: the vacancy is
// filled without emission and without new vacancies, so the cascade ends.
TEST_F(RelaxFixture, PlaceholderTransitionsEndTheCascade) {
  elements(1, {29, 30});
  read_all(1, small_block(29, {transition(1, 4, 0, 1.0, 8047.9)}) + header(30, 2, 0) + shell(1, 9659.0) +
                  shell(2, 1196.0));
  cascade(30, 1);
  EXPECT_EQ(stack->count, 0);
  // Cu: K emits its x ray; the L3 vacancy (no transitions) emits nothing.
  cascade(29, 1);
  ASSERT_EQ(stack->count, 1);
  EXPECT_EQ(stack->E[1], 8047.9);
  stack->count = 0;
  cascade(29, 4);
  EXPECT_EQ(stack->count, 0);
}

// Records every transition and every vacancy left unfilled.
struct Recorder {
  std::vector<std::pair<int, int>> taken;  // (s, k)
  std::vector<bool> emitted;
  std::vector<int> finals;
  void transition(int s, int k, bool e) {
    taken.emplace_back(s, k);
    emitted.push_back(e);
  }
  void final_vacancy(int s) { finals.push_back(s); }
};

// Energy conservation of whole cascades on the committed data: the
// energies of all transitions (pushed or absorbed on the spot) plus the
// ionisation energies of the vacancies left unfilled equal the energy of
// the first vacancy; the pushed particles carry exactly the energies of
// the pushed transitions.
TEST_F(RelaxFixture, CascadesConserveEnergy) {
  struct Case {
    const char* file;
    int z;
    double e1, e2;  // EABS of electrons and photons
  };
  const Case cases[] = {{"water.mat", 8, 50.0, 50.0},   {"copper.mat", 29, 50.0, 50.0},
                        {"copper.mat", 29, 1000.0, 60.0}, {"lead.mat", 82, 50.0, 50.0},
                        {"lead.mat", 82, 2000.0, 5000.0}, {"tungsten.mat", 74, 100.0, 100.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.e1) + " " + std::to_string(c.e2));
    load(c.file, c.z);
    set_eabs(c.e1, c.e2);
    int cascades = 0;
    for (int is = 1; is <= 16; ++is) {
      if (rt->EB[c.z][is] < comp->ERLXMIN[1]) continue;
      for (int n = 0; n < 300; ++n) {
        Recorder rec;
        stack->count = 0;
        engine::relax_cascade(*rt, *mp, *comp, p, *stack, *io, seeds, c.z, is, 3, rec);
        double sum = 0.0, pushed = 0.0;
        for (std::size_t t = 0; t < rec.taken.size(); ++t) {
          const int k = rec.taken[t].second;
          if (rt->NOTRANS[c.z][rec.taken[t].first] != 0) continue;
          sum += rt->ET[k];
          if (rec.emitted[t]) pushed += rt->ET[k];
        }
        for (int s : rec.finals) sum += rt->EB[c.z][s];
        ASSERT_NEAR(sum, rt->EB[c.z][is], 1e-7 * rt->EB[c.z][is]) << "shell " << is;
        double on_stack = 0.0;
        for (int i = 1; i <= stack->count; ++i) on_stack += stack->E[static_cast<std::size_t>(i)];
        ASSERT_EQ(on_stack, pushed);
        ++cascades;
      }
    }
    EXPECT_GT(cascades, 0);
  }
}

// The cascade of a Cu K vacancy emits the K-L2-L3 Auger electron with
// ILB(4) = 29*1000000 + 1*10000 + 3*100 + 4.
TEST_F(RelaxFixture, CopperKL2L3AugerLabel) {
  elements(1, {29});
  read_all(1, from_line(material_text("copper.mat"), " Atomic number ="));
  int kl2l3 = 0;
  for (int k = rt->IFIRST[29][1]; k <= rt->ILAST[29][1]; ++k) {
    if (rt->IS1[k] == 3 && rt->IS2[k] == 4) kl2l3 = k;
  }
  ASSERT_GT(kl2l3, 0);
  bool seen = false;
  for (int n = 0; n < 2000 && !seen; ++n) {
    stack->count = 0;
    cascade(29, 1);
    for (int i = 1; i <= stack->count; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      if (stack->ILB[k][4] == 29010304) {
        EXPECT_EQ(stack->KPAR[k], 1);
        EXPECT_EQ(stack->E[k], rt->ET[kl2l3]);
        seen = true;
      }
    }
  }
  EXPECT_TRUE(seen);
}

// Upper 1e-4 point of the chi-square distribution (Wilson-Hilferty).
double chi2_limit(int dof) {
  const double z = 3.719;
  const double a = 2.0 / (9.0 * dof);
  return dof * std::pow(1.0 - a + z * std::sqrt(a), 3);
}

// Chi-square of observed counts against expected probabilities, bins with
// fewer than 5 expected counts pooled. Returns (chi2, dof).
std::pair<double, int> chi2(const std::vector<double>& prob, const std::vector<long>& count, long n) {
  double x = 0.0, pe = 0.0;
  long po = 0;
  int bins = 0;
  for (std::size_t i = 0; i < prob.size(); ++i) {
    const double e = prob[i] * n;
    if (e < 5.0) {
      pe += e;
      po += count[i];
      continue;
    }
    x += (count[i] - e) * (count[i] - e) / e;
    ++bins;
  }
  if (pe >= 5.0) {
    x += (po - pe) * (po - pe) / pe;
    ++bins;
  }
  return {x, bins - 1};
}

// Transition frequencies of the alias choice against the file's
// probabilities, for shells with few and with many transitions; and the
// first transition of whole Cu K cascades.
TEST_F(RelaxFixture, TransitionFrequenciesFollowTheFile) {
  struct Case {
    const char* file;
    int z, s;
  };
  const Case cases[] = {{"water.mat", 8, 1}, {"copper.mat", 29, 1}, {"copper.mat", 29, 2},
                        {"lead.mat", 82, 1}, {"lead.mat", 82, 4},  {"lead.mat", 82, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " shell " + std::to_string(c.s));
    load(c.file, c.z);
    const int f = rt->IFIRST[c.z][c.s], l = rt->ILAST[c.z][c.s];
    ASSERT_GT(l, f);
    double sum = 0.0;
    for (int k = f; k <= l; ++k) sum += rt->P[k];
    std::vector<double> prob;
    for (int k = f; k <= l; ++k) prob.push_back(rt->P[k] / sum);
    std::vector<long> count(prob.size());
    const long n = 1000000;
    for (long i = 0; i < n; ++i) {
      const int k = engine::relax_transition(*rt, c.z, c.s, seeds);
      ASSERT_GE(k, f);
      ASSERT_LE(k, l);
      ++count[static_cast<std::size_t>(k - f)];
    }
    const auto [x, dof] = chi2(prob, count, n);
    EXPECT_LT(x, chi2_limit(dof)) << "dof " << dof;
  }

  // First transition of the cascade.
  *rt = RelaxationTables{};
  elements(1, {29});
  read_all(1, from_line(material_text("copper.mat"), " Atomic number ="));
  const int f = rt->IFIRST[29][1], l = rt->ILAST[29][1];
  double sum = 0.0;
  for (int k = f; k <= l; ++k) sum += rt->P[k];
  std::vector<double> prob;
  for (int k = f; k <= l; ++k) prob.push_back(rt->P[k] / sum);
  std::vector<long> count(prob.size());
  const long n = 200000;
  for (long i = 0; i < n; ++i) {
    Recorder rec;
    stack->count = 0;
    engine::relax_cascade(*rt, *mp, *comp, p, *stack, *io, seeds, 29, 1, 3, rec);
    ASSERT_FALSE(rec.taken.empty());
    ASSERT_EQ(rec.taken[0].first, 1);
    ++count[static_cast<std::size_t>(rec.taken[0].second - f)];
  }
  const auto [x, dof] = chi2(prob, count, n);
  EXPECT_LT(x, chi2_limit(dof)) << "dof " << dof;
}

}  // namespace
