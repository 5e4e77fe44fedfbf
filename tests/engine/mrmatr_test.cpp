// MRMATR on reduced material data files (only the blocks that MRMATR reads
// itself): every rejection with its texts, the limits of each block, what
// is stored, and the places at which the block readers are called.
#include "engine/mrmatr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

namespace fs = std::filesystem;

// Record indices (0-based) of the water fixture.
constexpr int kName = 1, kDensity = 2, kElements = 3, kFirstElement = 4, kOscCount = 7, kShellCount = 10,
              kSpCount = 13, kPhCount = 17, kLast = 20;

// Reads the fixture one record per element, with newlines stripped, so the k-constants above index
// it directly; an unopenable file yields an empty vector.
std::vector<std::string> water() {
  std::ifstream f(fs::path(VORLANE_TEST_DATA) / "engine" / "water_reduced.mat");
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// Every record, the last included, gets a trailing newline, so the text always ends with one.
std::string join(const std::vector<std::string>& lines) {
  std::string t;
  for (const std::string& l : lines) t += l + "\n";
  return t;
}

// Replaces `count` records from `at` on by `with`.
std::vector<std::string> replaced(std::vector<std::string> lines, int at, int count,
                                  const std::vector<std::string>& with) {
  // Erases then inserts at the same index, so a count of 0 is a pure insertion before record `at`;
  // for example, replaced(lines, kOscCount, 3, {a, b}) drops records 7 to 9 and puts a and b at 7
  // and 8.
  lines.erase(lines.begin() + at, lines.begin() + at + count);
  lines.insert(lines.begin() + at, with.begin(), with.end());
  return lines;
}

// Fixed-width oscillator record: index in 4 columns, strength and energy as %.9E, the energy text
// `w` right-justified in 16 columns, then Z and shell in 4 columns each; osc_record(1, 10.0, 0.0,
// "75.0", 8, 1) puts 12 spaces before "75.0" and ends with "   8   1".
std::string osc_record(int i, double f, double u, const std::string& w, int z, int s) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%4d %.9E %.9E%16s%4d%4d", i, f, u, w.c_str(), z, s);
  return buf;
}

// One MRMATR call's world: a fresh in-memory Io and empty parameter and composition areas per
// load, so no test sees another's state.
struct Loaded {
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  std::unique_ptr<engine::MaterialParams> mp = std::make_unique<engine::MaterialParams>();
  std::unique_ptr<engine::MaterialComposition> comp = std::make_unique<engine::MaterialComposition>();
  std::string stop;  // "" when MRMATR returned

  // Reads what MRMATR wrote on standard output; log() holds only what went to the message log,
  // which load captures.
  std::string out() const { return io->captured(platform::kStdout); }
  std::string log() const { return io->captured(platform::kMessageLog); }
};

// Loads the file text as material M with the given readers.
std::unique_ptr<Loaded> load(const std::string& text, int M = 1,
                             const engine::MaterialReaders& readers = engine::MaterialReaders{}) {
  // The input is bound to unit 3 under the name "bad.mat", which is why input-error stop texts
  // name that file.
  auto r = std::make_unique<Loaded>();
  r->io->capture(platform::kMessageLog);
  r->io->bind_input(3, text, "bad.mat");
  // WCR of material M must be set before the call; BlockReadersInFileOrder shows that MRMATR turns
  // a value below 10 into 10 before EBRR runs.
  r->mp->WCR[static_cast<std::size_t>(M)] = 100.0;
  try {
    // Arguments after the readers are M, the read unit, the write unit 6 and INFO 1; only a
    // platform::Stop is caught, and its text is stored, while any other exception escapes the
    // test.
    engine::MRMATR(*r->io, *r->mp, *r->comp, readers, M, 3, 6, 1);
  } catch (const platform::Stop& e) {
    r->stop = e.text;
  }
  return r;
}

TEST(Mrmatr, LoadsTheReducedFile) {
  auto r = load(join(water()));
  ASSERT_EQ(r->stop, "");
  const engine::MaterialComposition& c = *r->comp;
  // The name field is 62 characters wide: "Water, reduced" is 14 of them, so 48 trailing blanks
  // pad it out.
  EXPECT_EQ(c.NAME[1], std::string("Water, reduced") + std::string(48, ' '));
  EXPECT_EQ(c.RHO[1], 1.0);
  EXPECT_EQ(c.NELEM[1], 2);
  EXPECT_EQ(c.IZ[1][1], 1);
  EXPECT_EQ(c.IZ[1][2], 8);
  EXPECT_EQ(c.STF[1][1], 2.0);
  // Water-like composition: Z_mol = 10, n_mol = N_A / 18.0148.
  EXPECT_EQ(c.ZT[1], 10.0);
  EXPECT_NEAR(c.AT[1], 18.0148, 1e-12);
  EXPECT_NEAR(c.VMOL[1] / 3.3429e22, 1.0, 1e-4);
  // Recomputes OP2 as a product of 4π, Z_mol, n_mol and two constants, to a relative 1e-9.
  EXPECT_NEAR(c.OP2[1], 12.566370614359172 * 10.0 * c.VMOL[1] * 1.48184711385634e-25 * 740.4594464068404,
              1e-9 * c.OP2[1]);
  EXPECT_EQ(c.EXPOT[1], 75.0);
  ASSERT_EQ(c.NOSC[1], 2);
  EXPECT_EQ(c.UI[1][1], 0.0);  // U = 5e-4 eV: the conduction band
  EXPECT_EQ(c.UI[1][2], 532.0);
  EXPECT_EQ(c.WRI[1][2], 104.3684131);
  EXPECT_EQ(c.KZ[1][2], 8);
  EXPECT_EQ(c.KS[1][2], 1);
  ASSERT_EQ(c.NOSCCO[1], 2);
  EXPECT_EQ(c.FJ0[1][1], 0.849 * 137.03599911);  // J(0) in units of 1/(m_e c)
  EXPECT_EQ(c.UICO[1][2], 532.0);
  EXPECT_EQ(r->log(), "");
}

// The name field is columns 12-73: a longer name is cut at column 73.
TEST(Mrmatr, NameCutAtColumn73) {
  // " Material: " is 11 characters, so a 62-character name fills columns 12 to 73 exactly, and the
  // trailing "XYZ" lies beyond the field.
  const std::string name62 = "A name of exactly sixty-two characters, ending at column 73 .Z";
  ASSERT_EQ(name62.size(), 62u);
  auto r = load(join(replaced(water(), kName, 1, {" Material: " + name62 + "XYZ"})));
  ASSERT_EQ(r->stop, "");
  EXPECT_EQ(r->comp->NAME[1], name62);
  EXPECT_NE(r->out().find(" Material: " + name62 + "\n"), std::string::npos);
}

TEST(Mrmatr, CorruptFirstAndLastLines) {
  std::string first = water()[0];
  // Index 54 is column 55 of the first line and index 1 of the last; each case alters one of them
  // by a single character.
  first[54] = ',';
  std::string last = water()[kLast];
  last[1] = 'm';
  const struct {
    int at;
    std::string line;
    std::string detail;
  } cases[] = {{0, first, "     The first line is: " + first},
               {kLast, last, "      The last line is: " + last}};
  for (const auto& c : cases) {
    auto r = load(join(replaced(water(), c.at, 1, {c.line})));
    EXPECT_EQ(r->stop, "MRMATR. Corrupt material data file.");
    const std::string lines = " I/O error. Corrupt material data file.\n" + c.detail + "\n" +
                              "     ... and should be: " + std::string(c.at == 0 ? engine::kMaterialFirstLine
                                                                                    : engine::kMaterialLastLine) +
                              "\n";
    const std::string out = r->out();
    // The report ends with a blank line and then the three error lines; with a corrupt first line
    // nothing is printed before it, so the whole output is exactly that.
    ASSERT_GE(out.size(), lines.size() + 1);
    EXPECT_EQ(out.substr(out.size() - lines.size() - 1), "\n" + lines);
    if (c.at == 0) {
      EXPECT_EQ(out, "\n" + lines);
    }
    // The message log gets the same three lines without the leading blank line.
    EXPECT_EQ(r->log(), lines);
  }
}

// Each rejection of the blocks that MRMATR reads: the record changed, the
// stop text, and the line the report ends with.
TEST(Mrmatr, Rejections) {
  const std::string many = "                                                  ";
  const struct {
    const char* what;
    int at;
    std::string line;
    const char* stop;
    // Cases with nullptr check only the stop text, not the report.
    const char* last_out;  // last report line, or nullptr
  } cases[] = {
      {"31 elements", kElements, " Number of elements in the molecule = 31", "MRMATR. Too many elements.",
       " Number of elements in the molecule = 31"},
      {"no element", kElements, " Number of elements in the molecule =  0",
       "MRMATR. The number of elements must be at least 1.", nullptr},
      {"negative element count", kElements, " Number of elements in the molecule = -1",
       "MRMATR. The number of elements must be at least 1.", nullptr},
      {"Z = 0", kFirstElement, "   Element: H  (Z=  0), atoms/molecule = 2.00000000E+00",
       "MRMATR. Atomic number out of range (1 to 99).", " Number of elements in the molecule =  2"},
      {"Z = 100", kFirstElement, "   Element: H  (Z=100), atoms/molecule = 2.00000000E+00",
       "MRMATR. Atomic number out of range (1 to 99).", nullptr},
      {"zero density", kDensity, " Mass density = 0.00000000E+00 g/cm**3",
       "MRMATR. The mass density must be positive.", " Mass density = 0.00000000E+00 g/cm**3"},
      {"negative density", kDensity, " Mass density =-1.00000000E+00 g/cm**3",
       "MRMATR. The mass density must be positive.", nullptr},
      {"129 oscillators", kOscCount, " Number of oscillators =129", "MRMATR. Too many oscillators.",
       " Number of oscillators =129"},
      {"129 shells", kShellCount, " Number of shells =129", "MRMATR. Too many shells.", " Number of shells =129"},
      {"201 stopping powers", kSpCount, " *** Stopping powers for electrons and positrons,  NDATA = 201",
       "MRMATR. Too many data points (1).", nullptr},
      {"201 photon cross sections", kPhCount, " *** Compton, pair and triplet cross sections,  NDATA =   201",
       "MRMATR. Too many data points (2).", nullptr},
      {"unreadable density", kDensity, " Mass density = 1.0000000XE+00 g/cm**3",
       "Input error: bad.mat, record 3:  Mass density = 1.0000000XE+00 g/cm**3", nullptr},
  };
  for (const auto& c : cases) {
    auto r = load(join(replaced(water(), c.at, 1, {c.line})));
    EXPECT_EQ(r->stop, c.stop) << c.what;
    if (c.last_out) {
      const std::string out = r->out();
      // Compares the tail of the output, the last report line plus its newline, with the expected
      // line.
      EXPECT_EQ(out.substr(out.size() - std::string(c.last_out).size() - 1), std::string(c.last_out) + "\n")
          << c.what;
    }
  }
  // The shell-count stop has its own heading before the count.
  auto r = load(join(replaced(water(), kShellCount, 1, {" Number of shells =129"})));
  EXPECT_NE(r->out().find("\n\n *** Compton scattering (Impulse Approximation).\n Number of shells =129\n"),
            std::string::npos);
  // A material index one above MAXMAT is refused with its own stop text, even when the file itself
  // is good.
  EXPECT_EQ(load(join(water()), engine::MAXMAT + 1)->stop, "MRMATR. Too many materials.");
}

// The file ends before its last line (after any block): the input error
// names the file and the record after the last one.
TEST(Mrmatr, EarlyEndOfFile) {
  // Keeping 0 records gives empty text; 5 cuts inside the element block; kSpCount + 2 = 15 cuts
  // inside the stopping-power data; kLast keeps everything but the final line. The reported record
  // is the 1-based one after the last kept, e.g. keep 5 gives record 6.
  for (const int keep : {0, 5, kSpCount + 2, kLast}) {
    std::vector<std::string> lines = water();
    lines.resize(static_cast<std::size_t>(keep));
    auto r = load(join(lines));
    EXPECT_EQ(r->stop, "Input error: bad.mat, record " + std::to_string(keep + 1) + ": end of file") << keep;
  }
}

// A single oscillator of strength Z_mol and resonance energy W implies the
// mean excitation energy W: a relative 2e-8 below block 5 fails, 5e-9 passes.
TEST(Mrmatr, OscillatorConsistency) {
  const struct {
    const char* W;
    bool ok;
  } cases[] = {{"74.9999985", false}, {"74.999999625", true}, {"75.0", true}, {"-75.0", false}};
  for (const auto& c : cases) {
    // Replaces the count and both oscillator records (3 records) with a count of 1 and one
    // oscillator of strength 10, which equals Z_mol, for O shell 1.
    auto r = load(join(replaced(water(), kOscCount, 3,
                                {" Number of oscillators =  1", osc_record(1, 10.0, 0.0, c.W, 8, 1)})));
    if (c.ok) {
      EXPECT_EQ(r->stop, "") << c.W;
      EXPECT_EQ(r->log(), "");
      continue;
    }
    EXPECT_EQ(r->stop, "MRMATR. Inconsistent oscillator data.") << c.W;
    // With one oscillator of strength 10 and Z_mol = 10, exp(10·ln W / 10) is W itself, the EXPT
    // value MRMATR reports next to EXPOT = 75.
    const double expt = std::exp(10.0 * std::log(std::stod(c.W)) / 10.0);
    EXPECT_EQ(r->log(), platform::list_record({"EXPT      =", expt}) + "\n EXPOT (M) = 75.0\n" +
                            " Inconsistent oscillator data.\n")
        << c.W;
  }
}

// 200 points are accepted in both tabulated blocks; the table builders get
// them as read.
TEST(Mrmatr, TwoHundredDataPoints) {
  std::vector<std::string> sp{" *** Stopping powers for electrons and positrons,  NDATA = 200"};
  std::vector<std::string> ph{" *** Compton, pair and triplet cross sections,  NDATA =   200"};
  for (int i = 1; i <= 200; ++i) {
    // Columns are E, ECOL, ERAD, PCOL, PRAD for stopping powers and E plus three cross sections
    // for photons; with PRAD = 4i and COMPTON = 1e-26·i, point 200 holds 800 and 2e-24.
    sp.push_back(platform::format("(5(1X,ES15.8))", {50.0 * i, 1.0 * i, 2.0, 3.0, 4.0 * i}));
    ph.push_back(platform::format("(4(1X,ES15.8))", {50.0 * i, 1e-26 * i, 2e-26, 3e-26}));
  }
  // The photon block (header and 2 records) is replaced first, because swapping the stopping block
  // (header and 3 records) for 201 records would shift kPhCount.
  std::vector<std::string> lines = replaced(water(), kPhCount, 3, ph);
  lines = replaced(lines, kSpCount, 4, sp);
  engine::MaterialReaders readers;
  int sp_n = 0, ph_n = 0;
  double sp_last = 0.0, ph_last = 0.0;
  // The callbacks copy out N and the 200th entry while MRMATR hands them the data.
  readers.stopping_tables = [&](platform::Io&, int, int, const engine::StoppingPowerData& d) {
    sp_n = d.N;
    sp_last = d.PRAD[200];
  };
  readers.photon_tables = [&](platform::Io&, int, const engine::PhotonCrossSectionData& d) {
    ph_n = d.N;
    ph_last = d.COMPTON[200];
  };
  auto r = load(join(lines), 1, readers);
  EXPECT_EQ(r->stop, "");
  EXPECT_EQ(sp_n, 200);
  EXPECT_EQ(sp_last, 800.0);
  EXPECT_EQ(ph_n, 200);
  EXPECT_EQ(ph_last, 2e-24);
}

// Every block reader finds the file at its own block: the test's readers
// each consume one marker record placed where their block stands.
TEST(Mrmatr, BlockReadersInFileOrder) {
  std::vector<std::string> lines = water();
  auto insert = [&](int at, std::vector<std::string> with) { lines = replaced(lines, at, 0, with); };
  // From the end backwards, so the indices of the fixture stay valid.
  insert(kLast, {"<GPHaR>"});
  insert(kPhCount, {"<EELXS>", "<EELdR>", "<ESIaR>", "<PSIaR>", "<GRAaR>"});
  insert(kSpCount, {"<RELAXR 1>", "<RELAXR 2>", "<EBRR>", "<BRAR>"});

  std::vector<std::string> calls;
  engine::MaterialReaders rd;
  // Each reader is built with its tag copied into the closure, checks that M, IRD, IWR and INFO
  // arrive as passed to MRMATR, and logs the tag with the record it consumes; a reader called out
  // of place logs the wrong record.
  auto reader = [&](const std::string& tag) {
    return [&, tag](platform::Io& io, int M, int IRD, int IWR, int INFO) {
      EXPECT_EQ(M, 1);
      EXPECT_EQ(IRD, 3);
      EXPECT_EQ(IWR, 6);
      EXPECT_EQ(INFO, 1);
      calls.push_back(tag + " " + io.read_record_or_stop(IRD));
    };
  };
  double wcr_at_relaxr = 0.0, wcr_at_ebrr = 0.0;
  // Set only after the Loaded exists (below), since the readers that read WCR through it are built
  // first.
  engine::MaterialParams* mp = nullptr;
  // Called once per element with its index IEL, so water's two elements give RELAXR1 and RELAXR2.
  rd.RELAXR = [&](platform::Io& io, int, int IEL, int IRD, int, int) {
    wcr_at_relaxr = mp->WCR[1];
    calls.push_back("RELAXR" + std::to_string(IEL) + " " + io.read_record_or_stop(IRD));
  };
  rd.EBRR = [&, r = reader("EBRR")](platform::Io& io, int M, int IRD, int IWR, int INFO) {
    wcr_at_ebrr = mp->WCR[1];
    r(io, M, IRD, IWR, INFO);
  };
  rd.BRAR = reader("BRAR");
  // N is 3 and E[3] is 1e8 for the fixture's stopping block, which the string "stopping 3
  // 100000000.000000" shows.
  rd.stopping_tables = [&](platform::Io&, int, int, const engine::StoppingPowerData& d) {
    calls.push_back("stopping " + std::to_string(d.N) + " " + std::to_string(d.E[3]));
  };
  rd.EELXS = reader("EELXS");
  rd.EELdR = reader("EELdR");
  rd.ESIaR = reader("ESIaR");
  rd.PSIaR = reader("PSIaR");
  rd.hard_tables = [&](platform::Io&, int, int) { calls.push_back("hard"); };
  rd.GRAaR = reader("GRAaR");
  rd.photon_tables = [&](platform::Io&, int, const engine::PhotonCrossSectionData& d) {
    calls.push_back("photon " + std::to_string(d.N) + " " + std::to_string(d.PAIR[2]));
  };
  rd.GPHaR = reader("GPHaR");
  rd.pair_parameters = [&](platform::Io&, int) { calls.push_back("pair"); };

  // Built by hand rather than through load() to use another file name and WCR = 3 with no
  // message-log capture; a stop here fails the test by escaping it.
  auto r = std::make_unique<Loaded>();
  mp = r->mp.get();
  r->io->bind_input(3, join(lines), "markers.mat");
  r->mp->WCR[1] = 3.0;  // below 10 eV: the working value is 10 eV
  engine::MRMATR(*r->io, *r->mp, *r->comp, rd, 1, 3, 6, 1);
  // Expected order: relaxation per element, bremsstrahlung readers, stopping tables, elastic and
  // inner-shell readers, hard tables, photon readers and tables, then pair parameters.
  const std::vector<std::string> want = {
      "RELAXR1 <RELAXR 1>", "RELAXR2 <RELAXR 2>", "EBRR <EBRR>",   "BRAR <BRAR>",
      "stopping 3 100000000.000000", "EELXS <EELXS>",       "EELdR <EELdR>", "ESIaR <ESIaR>",
      "PSIaR <PSIaR>",      "hard",                "GRAaR <GRAaR>", "photon 2 0.000000",
      "GPHaR <GPHaR>",      "pair"};
  EXPECT_EQ(calls, want);
  // WCR still holds 3 when RELAXR runs and already holds 10 at EBRR, so the working value is set
  // between those two readers.
  EXPECT_EQ(wcr_at_relaxr, 3.0);
  EXPECT_EQ(wcr_at_ebrr, 10.0);
  // SOFTRAD stays 1 because WCR was positive; a negative WCR, as air's in the tables suite, gives
  // 0.
  EXPECT_EQ(r->comp->SOFTRAD[1], 1);
}

TEST(Mrmatr, BuiltInElementData) {
  const struct {
    int Z;
    const char* symbol;
    double weight;
  } cases[] = {{1, "H ", 1.0079}, {8, "O ", 15.999}, {26, "Fe", 55.847}, {74, "W ", 183.85},
               {82, "Pb", 207.2},  {92, "U ", 238.03}, {99, "Es", 252.08}};
  for (const auto& c : cases) {
    EXPECT_EQ(engine::element_symbol(c.Z), c.symbol);
    EXPECT_EQ(engine::atomic_weight(c.Z), c.weight);
  }
}

}  // namespace
