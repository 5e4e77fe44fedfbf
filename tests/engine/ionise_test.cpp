// Inner-shell ionisation: ESIaR and PSIaR on the committed material files
// and on hand-written blocks (power laws, whose log-log tables are exact),
// every rejection with its texts, the storage limit, the report lines; the
// per-material table; and the shell selection (eligibility, draws, and the
// frequencies against the cross sections).
#include "engine/ionise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mrinit.h"
#include "engine/relax.h"
#include "platform/format.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

namespace fs = std::filesystem;
using engine::IonisationTables;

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

// Block header in the layout the readers read (IZ in columns 48-50,
// NSHELL 62-64, NDATA 75-78).
std::string esi_header(bool positron, int z, int ns, int n) {
  return platform::format(positron ? "(' *** Positron impact ionisation,  IZ =',I12,',  NSHELL =',I3,',  NDATA =',I4)"
                                   : "(' *** Electron impact ionisation,  IZ =',I12,',  NSHELL =',I3,',  NDATA =',I4)",
                          {z, ns, n}) +
         "\n";
}

// A block of n energies from e0 upwards (each `ratio` times the last), shell s holding
// c_s * E^k_s (0 where c_s is 0 or below the shell's first index).
struct Law {
  double c, k;
  int from = 1;  // first point with a positive value
};
std::string law_block(bool positron, int z, const std::vector<Law>& laws, int n, double e0 = 1.0e3,
                      double ratio = 2.0) {
  std::string b = esi_header(positron, z, static_cast<int>(laws.size()), n);
  double e = e0;
  for (int l = 1; l <= n; ++l, e *= ratio) {
    std::vector<platform::FmtArg> v{e};
    for (const Law& w : laws) v.emplace_back(l >= w.from ? w.c * std::pow(e, w.k) : 0.0);
    for (const std::string& r : platform::format_records("(1P,17E22.14)", v)) b += r + "\n";
  }
  return b;
}

struct IoniseFixture : ::testing::Test {
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  std::unique_ptr<engine::InnerShellTables> t = std::make_unique<engine::InnerShellTables>();
  std::unique_ptr<engine::RelaxationTables> rt = std::make_unique<engine::RelaxationTables>();
  std::unique_ptr<engine::MaterialComposition> comp = std::make_unique<engine::MaterialComposition>();
  std::unique_ptr<engine::EnergyGrid> grid = std::make_unique<engine::EnergyGrid>();
  engine::ParticleState p;
  engine::RngSeeds seeds;

  IoniseFixture() {
    io->capture(platform::kMessageLog);
    engine::EGRID(*grid, 100.0, 1.0e8);
    p.MAT = 1;
  }
  void elements(int M, const std::vector<int>& zs, const std::vector<double>& atoms = {}) {
    comp->NELEM[M] = static_cast<int>(zs.size());
    comp->VMOL[M] = 3.0e22;
    comp->ERLXMIN[M] = 50.0;
    for (std::size_t i = 0; i < zs.size(); ++i) {
      comp->IZ[M][i + 1] = zs[i];
      comp->STF[M][i + 1] = atoms.empty() ? 1.0 : atoms[i];
    }
  }
  // Shell energies of Z (shells 1..n).
  void energies(int z, const std::vector<double>& u) {
    for (std::size_t s = 0; s < u.size(); ++s) rt->EB[z][s + 1] = u[s];
  }
  // The committed file's relaxation data, then its ionisation blocks.
  void load(const std::string& file, int M) {
    const std::string text = material_text(file);
    io->bind_input(3, from_line(text, " Atomic number ="));
    for (int i = 1; i <= comp->NELEM[M]; ++i) engine::RELAXR(*io, *rt, *comp, M, i, 3, 6, 1);
    io->bind_input(3, from_line(text, " *** Electron impact ionisation"));
    engine::ESIaR(*io, t->electron, *rt, *comp, *grid, M, 3, 6, 1);
    engine::PSIaR(*io, t->positron, *rt, *comp, *grid, M, 3, 6, 1);
  }
  void esiar(int M, const std::string& text, bool positron = false, int INFO = 1) {
    io->bind_input(3, text);
    if (positron) {
      engine::PSIaR(*io, t->positron, *rt, *comp, *grid, M, 3, 6, INFO);
    } else {
      engine::ESIaR(*io, t->electron, *rt, *comp, *grid, M, 3, 6, INFO);
    }
  }
  std::string esiar_stop(int M, const std::string& text, bool positron = false) {
    try {
      esiar(M, text, positron);
    } catch (const platform::Stop& e) {
      return e.has_text ? e.text : "(silent) " + io->captured(platform::kStdout);
    }
    return "";
  }
  double u(int i) const { return grid->EGLN[static_cast<std::size_t>(i)]; }
};

// Reference table of one shell from the file's points: log-log
// interpolation by linear search (independent of the reader's bisection).
double reference(const std::vector<double>& E, const std::vector<double>& s, double u) {
  std::vector<double> x, y;
  for (std::size_t l = 0; l < E.size(); ++l) {
    if (!(s[l] > 1e-35)) continue;
    double xl = std::log(E[l]);
    if (!x.empty()) xl = std::max(xl, x.back() + 1e-6);
    x.push_back(xl);
    y.push_back(std::log(s[l]));
  }
  if (x.size() < 5 || u <= x[0]) return -80.6;
  std::size_t w = 0;
  while (w + 2 < x.size() && u > x[w + 1]) ++w;
  return y[w] + (u - x[w]) * (y[w + 1] - y[w]) / (x[w + 1] - x[w]);
}

// Removes the first block (header and NDATA lines) from `text` and
// returns it.
std::string take_block(std::string& text) {
  const std::size_t h = text.find('\n');
  const int n = std::stoi(text.substr(74, 4));
  std::size_t end = h;
  for (int l = 0; l < n; ++l) end = text.find('\n', end + 1);
  std::string block = text.substr(0, end + 1);
  text.erase(0, end + 1);
  return block;
}

// Parses one block: shell count, energies, cross sections per shell.
void parse_block(const std::string& text, int& ns, std::vector<double>& E, std::vector<std::vector<double>>& s) {
  std::istringstream in(text);
  std::string h;
  std::getline(in, h);
  ns = std::stoi(h.substr(61, 3));
  const int n = std::stoi(h.substr(74, 4));
  E.assign(static_cast<std::size_t>(n), 0.0);
  s.assign(static_cast<std::size_t>(ns), std::vector<double>(static_cast<std::size_t>(n)));
  for (int l = 0; l < n; ++l) {
    in >> E[static_cast<std::size_t>(l)];
    for (int k = 0; k < ns; ++k) in >> s[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)];
  }
}

// ---- Reading ----------------------------------------------------------------

// The committed files: both kinds read, kept shells, block positions, the
// channel left at the Rayleigh block, and every entry against the
// reference interpolation of the file's points.
TEST_F(IoniseFixture, CommittedFilesAgainstReferenceInterpolation) {
  struct Case {
    const char* file;
    std::vector<int> zs;
    std::vector<int> kept;
  };
  const Case cases[] = {{"water.mat", {1, 8}, {1, 1}}, {"copper.mat", {29}, {7}}, {"lead.mat", {82}, {16}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    *t = engine::InnerShellTables{};
    *rt = engine::RelaxationTables{};
    elements(1, c.zs);
    load(c.file, 1);
    std::string next;
    ASSERT_TRUE(io->read_record(3, next));
    EXPECT_EQ(next.rfind(" *** Rayleigh scattering", 0), 0u) << next;
    const std::string text = material_text(c.file);
    for (bool positron : {false, true}) {
      const IonisationTables& k = positron ? t->positron : t->electron;
      EXPECT_EQ(k.NCUR, 200 * static_cast<int>(c.zs.size()));
      std::string block = from_line(text, positron ? " *** Positron impact ionisation" : " *** Electron impact ionisation");
      for (std::size_t e = 0; e < c.zs.size(); ++e) {
        const int z = c.zs[e];
        EXPECT_EQ(k.IESIF[z], 1 + 200 * static_cast<int>(e));
        EXPECT_EQ(k.NSESH[z], c.kept[e]);
        int ns = 0;
        std::vector<double> E;
        std::vector<std::vector<double>> s;
        parse_block(take_block(block), ns, E, s);
        for (int sh = 1; sh <= k.NSESH[z]; ++sh) {
          for (int i = 1; i <= engine::NEGP; ++i) {
            ASSERT_NEAR(k.at(z, sh, i), reference(E, s[static_cast<std::size_t>(sh - 1)], u(i)), 1e-10)
                << "Z " << z << " shell " << sh << " grid " << i;
          }
        }
      }
    }
  }
}

// Power laws are exact in log-log: entries ln c + k u from the first
// positive point on (also extrapolated beyond the last point), -80.6 at
// and below it; a shell of four positive points is absent; five suffice.
TEST_F(IoniseFixture, PowerLawsAndShortShells) {
  elements(1, {29});
  energies(29, {8979.0, 1096.0, 951.0, 931.0});
  // 12 points from 1 keV to 2.048 MeV (the grid reaches 100 MeV).
  const std::vector<Law> laws = {{1e-18, -0.8, 3}, {1e-17, -1.0, 1}, {2e-19, -0.5, 9}, {5e-20, -0.3, 8}};
  esiar(1, law_block(false, 29, laws, 12));
  const IonisationTables& k = t->electron;
  EXPECT_EQ(k.NSESH[29], 4);
  for (std::size_t s = 0; s < laws.size(); ++s) {
    const int sh = static_cast<int>(s) + 1;
    const double x1 = std::log(1.0e3 * std::pow(2.0, laws[s].from - 1));
    const bool absent = 12 - laws[s].from + 1 < 5;
    for (int i = 1; i <= engine::NEGP; ++i) {
      const double want = absent || u(i) <= x1 ? -80.6 : std::log(laws[s].c) + laws[s].k * u(i);
      ASSERT_NEAR(k.at(29, sh, i), want, 1e-9) << "shell " << sh << " grid " << i;
    }
  }
}

// Trailing shells bound by less than 50 eV are dropped, never the first,
// and a weakly bound shell before a strongly bound one stays.
TEST_F(IoniseFixture, TrailingWeaklyBoundShellsAreDropped) {
  struct Case {
    std::vector<double> u;
    int kept;
  };
  const Case cases[] = {{{1000.0, 60.0, 40.0, 30.0}, 2},
                        {{40.0, 30.0}, 1},
                        {{1000.0, 40.0, 60.0}, 3},
                        {{1000.0, 50.0}, 2},
                        {{1000.0}, 1}};
  for (const Case& c : cases) {
    *t = engine::InnerShellTables{};
    *rt = engine::RelaxationTables{};
    elements(1, {29});
    energies(29, c.u);
    std::vector<Law> laws(c.u.size(), Law{1e-20, 0.0});
    esiar(1, law_block(false, 29, laws, 6));
    EXPECT_EQ(t->electron.NSESH[29], c.kept) << c.u.size();
    // A dropped shell's entries stay empty.
    for (int s = c.kept + 1; s <= 16; ++s) EXPECT_EQ(t->electron.at(29, s, 150), -80.6);
  }
}

// An element in a second material: its block is read (the channel moves
// on), its kept-shell count is rewritten, its table and the counter stay.
TEST_F(IoniseFixture, ElementOfASecondMaterialIsNotRebuilt) {
  elements(1, {29});
  elements(2, {30, 29});
  energies(29, {8979.0, 1096.0});
  energies(30, {9659.0});
  esiar(1, law_block(false, 29, {{1e-20, 0.0}, {1e-19, 0.0}}, 6));
  EXPECT_EQ(t->electron.NSESH[29], 2);
  esiar(2, law_block(false, 30, {{3e-20, 0.0}}, 6) + law_block(false, 29, {{7e-20, 0.0}}, 6) + "NEXT\n");
  std::string next;
  ASSERT_TRUE(io->read_record(3, next));
  EXPECT_EQ(next, "NEXT");
  EXPECT_EQ(t->electron.NSESH[29], 1);
  EXPECT_EQ(t->electron.IESIF[29], 1);
  EXPECT_EQ(t->electron.IESIF[30], 201);
  EXPECT_EQ(t->electron.NCUR, 400);
  EXPECT_NEAR(t->electron.at(29, 1, 150), std::log(1e-20), 1e-12);
  EXPECT_NEAR(t->electron.at(30, 1, 150), std::log(3e-20), 1e-12);
}

// Every rejection of both readers, its text on the log and the console;
// the largest accepted counts pass.
TEST_F(IoniseFixture, RejectionsAndLimits) {
  struct Case {
    const char* what;
    bool positron;
    std::string block;
    std::string text;  // "" = accepted
  };
  const Case cases[] = {
      {"atomic number not the element's", false, law_block(false, 30, {{1e-20, 0.0}}, 5), "ESIaR. Corrupt material data file."},
      {"atomic number not the element's", true, law_block(true, 30, {{1e-20, 0.0}}, 5), "PSIaR. Corrupt material data file."},
      {"851 energies", false, law_block(false, 29, {{1e-20, 0.0}}, 851, 1e-3), "ESIaR. Too many data points."},
      {"850 energies", false, law_block(false, 29, {{1e-20, 0.0}}, 850, 1.0e-40, 1.2), ""},
      {"801 energies", true, law_block(true, 29, {{1e-20, 0.0}}, 801, 1e-3), "PSIaR. Too many data points."},
      {"800 energies", true, law_block(true, 29, {{1e-20, 0.0}}, 800, 1.0e-40, 1.2), ""},
      {"17 shells", false, law_block(false, 29, std::vector<Law>(17, Law{1e-20, 0.0}), 5), "ESIaR. Too many shells."},
      {"17 shells", true, law_block(true, 29, std::vector<Law>(17, Law{1e-20, 0.0}), 5), "PSIaR. Too many shells."},
      {"16 shells", true, law_block(true, 29, std::vector<Law>(16, Law{1e-20, 0.0}), 5), ""},
      {"negative shell count", false, esi_header(false, 29, -1, 5), "ESIaR. Corrupt material data file."},
      {"negative energy count", true, esi_header(true, 29, 1, -1), "PSIaR. Corrupt material data file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.positron ? " (positrons)" : " (electrons)"));
    io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    *t = engine::InnerShellTables{};
    elements(1, {29});
    energies(29, std::vector<double>(16, 1000.0));
    const std::string got = esiar_stop(1, c.block, c.positron);
    if (c.text.empty()) {
      EXPECT_EQ(got, "");
      continue;
    }
    const std::string line = " " + c.text + "\n";
    EXPECT_EQ(got, "(silent) " + line);
    EXPECT_EQ(io->captured(platform::kMessageLog), line);
  }
}

// 40 elements per kind fit; the 41st stops with the needed count on IWR
// and the log (a material holds 30 elements, so two materials).
TEST_F(IoniseFixture, FortyFirstElementExhaustsTheStorage) {
  for (bool positron : {false, true}) {
    SCOPED_TRACE(positron ? "positrons" : "electrons");
    io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    *t = engine::InnerShellTables{};
    std::vector<int> first, second;
    std::string a, b;
    for (int z = 1; z <= 30; ++z) {
      first.push_back(z);
      a += law_block(positron, z, {{1e-20, 0.0}}, 5);
    }
    for (int z = 31; z <= 41; ++z) {
      second.push_back(z);
      b += law_block(positron, z, {{1e-20, 0.0}}, 5);
    }
    elements(1, first);
    elements(2, second);
    esiar(1, a, positron);
    const char* name = positron ? "PSIaR" : "ESIaR";
    const std::string text = esiar_stop(2, b, positron);
    const IonisationTables& k = positron ? t->positron : t->electron;
    EXPECT_EQ(k.NCUR, 8000);
    EXPECT_GT(k.IESIF[40], 0);
    EXPECT_EQ(k.IESIF[41], 0);
    const std::string lines = std::string(" Insufficient memory storage in ") + name +
                              ".\n Increase the value of the parameter NRP to 8200\n";
    const std::string halt = std::string(" ") + name + ". Insufficient memory storage.\n";
    EXPECT_EQ(text, "(silent) " + lines + halt);
    EXPECT_EQ(io->captured(platform::kMessageLog), lines + halt);
  }
}

// The report lines at INFO >= 2: header, shell labels of the kept shells,
// one line per energy. Nothing is written at INFO 1.
TEST_F(IoniseFixture, ReportLinesAtVerbosityTwo) {
  elements(1, {29});
  energies(29, {8979.0, 1096.0, 30.0});
  esiar(1, law_block(true, 29, {{1e-20, 0.0}, {2e-20, 0.0}, {3e-20, 0.0}}, 5), true, 2);
  std::istringstream out(io->captured(platform::kStdout));
  std::vector<std::string> lines;
  for (std::string l; std::getline(out, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "***  Positron impact ionisation cross sections,  IZ = 29,  NSHELL =  3,  NDATA =   5");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2].substr(0, 34), "   Energy       CS-K        CS-L1 ");
  EXPECT_EQ(lines[2].find("CS-L2"), std::string::npos);
  EXPECT_EQ(lines[3], " 1.00000E+03 1.00000E-20 2.00000E-20");
  EXPECT_EQ(lines[7], " 1.60000E+04 1.00000E-20 2.00000E-20");

  io = platform::Io::memory();
  *t = engine::InnerShellTables{};
  esiar(1, law_block(true, 29, {{1e-20, 0.0}}, 5), true, 1);
  EXPECT_EQ(io->captured(platform::kStdout), "");
}

// The preset empties both kinds without reallocating.
TEST_F(IoniseFixture, PresetEmptiesBothKinds) {
  elements(1, {29});
  energies(29, {8979.0});
  esiar(1, law_block(false, 29, {{1e-20, 0.0}}, 6));
  esiar(1, law_block(true, 29, {{1e-20, 0.0}}, 6), true);
  const auto* store = t->electron.XESI.data();
  engine::preset_ionisation(*t);
  const engine::InnerShellTables fresh;
  EXPECT_EQ(t->electron.XESI.data(), store);
  for (const IonisationTables* k : {&t->electron, &t->positron}) {
    EXPECT_EQ(k->NCUR, 0);
    EXPECT_EQ(k->IESIF, fresh.electron.IESIF);
    EXPECT_EQ(k->NSESH, fresh.electron.NSESH);
    EXPECT_EQ(k->XESI, fresh.electron.XESI);
  }
}

// ---- Per-material table --------------------------------------------------------

// Constant cross sections: the table is ln(n_mol sum a_i sigma) over the
// shells with ERLXMIN < U < E, ln 1e-35 where none counts.
TEST_F(IoniseFixture, MaterialTableSumsTheEligibleShells) {
  elements(1, {29, 30}, {2.0, 0.5});
  comp->ERLXMIN[1] = 150.0;
  energies(29, {8979.0, 100.0});
  energies(30, {9659.0, 1196.0});
  esiar(1, law_block(false, 29, {{1e-20, 0.0}, {4e-20, 0.0}}, 20, 50.0) +
               law_block(false, 30, {{2e-20, 0.0}, {3e-20, 0.0}}, 20, 50.0));
  std::vector<double> table(engine::NEGP + 1, 0.0);
  engine::inner_shell_imfp(t->electron, *rt, *comp, *grid, 1, table);
  for (int i = 1; i <= engine::NEGP; ++i) {
    const double e = grid->EGE[static_cast<std::size_t>(i)];
    double sum = 0.0;
    if (e > 8979.0) sum += 2.0 * 1e-20;   // Cu K (Cu L1 is below ERLXMIN)
    if (e > 9659.0) sum += 0.5 * 2e-20;   // Zn K
    if (e > 1196.0) sum += 0.5 * 3e-20;   // Zn L1
    const double want = std::log(std::max(3.0e22 * sum, 1e-35));
    ASSERT_NEAR(table[static_cast<std::size_t>(i)], want, 1e-9) << i;
  }
}

// ---- Shell selection -----------------------------------------------------------

// Only shells with ERLXMIN < U < E take the vacancy; with none, (0, 0)
// without a draw; otherwise exactly one draw.
TEST_F(IoniseFixture, ShellSelectionEligibilityAndDraws) {
  elements(1, {29});
  energies(29, {5000.0, 1000.0, 100.0});
  esiar(1, law_block(false, 29, {{1e-20, 0.0}, {1e-20, 0.0}, {1e-20, 0.0}}, 20, 50.0));
  struct Case {
    double e, erlxmin;
    int shell;  // 0: none
  };
  const Case cases[] = {{3000.0, 150.0, 2}, {3000.0, 50.0, -1}, {90.0, 50.0, 0},
                        {3000.0, 1000.0, 0}, {5000.0, 1000.0, 0}, {6000.0, 1000.0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.e) + " " + std::to_string(c.erlxmin));
    comp->ERLXMIN[1] = c.erlxmin;
    p.E = c.e;
    engine::set_current_energy(*grid, c.e);
    for (int n = 0; n < 200; ++n) {
      engine::RngSeeds r = seeds;
      int iz = -1, is = -1;
      engine::SHELLSEL(t->electron, *rt, *comp, *grid, p, seeds, iz, is);
      if (c.shell == 0) {
        EXPECT_EQ(iz, 0);
        EXPECT_EQ(is, 0);
      } else {
        engine::UNIRAND(r);
        EXPECT_EQ(iz, 29);
        if (c.shell > 0) {
          EXPECT_EQ(is, c.shell);
        } else {
          EXPECT_TRUE(is == 2 || is == 3) << is;
        }
      }
      ASSERT_EQ(seeds.Seed1, r.Seed1);
      ASSERT_EQ(seeds.Seed2, r.Seed2);
    }
  }
}

// Upper 1e-4 point of the chi-square distribution (Wilson-Hilferty).
double chi2_limit(int dof) {
  const double z = 3.719;
  const double a = 2.0 / (9.0 * dof);
  return dof * std::pow(1.0 - a + z * std::sqrt(a), 3);
}

// Frequencies of (element, shell) in a Cu-Pb mixture against sigma times
// atoms per molecule (sigma interpolated as the table says, between grid
// points), for electrons and positrons.
TEST_F(IoniseFixture, ShellFrequenciesFollowTheCrossSections) {
  elements(1, {29, 82}, {2.0, 1.0});
  comp->ERLXMIN[1] = 100.0;
  const std::string cu = material_text("copper.mat"), pb = material_text("lead.mat");
  io->bind_input(3, from_line(cu, " Atomic number ="));
  engine::RELAXR(*io, *rt, *comp, 1, 1, 3, 6, 1);
  io->bind_input(3, from_line(pb, " Atomic number ="));
  engine::RELAXR(*io, *rt, *comp, 1, 2, 3, 6, 1);
  for (bool positron : {false, true}) {
    const char* head = positron ? " *** Positron impact ionisation" : " *** Electron impact ionisation";
    // One element per material in the files: read them as a mixture.
    io->bind_input(3, [&] {
      std::string a = from_line(cu, head), b = from_line(pb, head);
      return take_block(a) + take_block(b);
    }());
    if (positron) {
      engine::PSIaR(*io, t->positron, *rt, *comp, *grid, 1, 3, 6, 1);
    } else {
      engine::ESIaR(*io, t->electron, *rt, *comp, *grid, 1, 3, 6, 1);
    }
  }
  for (bool positron : {false, true}) {
    SCOPED_TRACE(positron ? "positrons" : "electrons");
    const IonisationTables& k = positron ? t->positron : t->electron;
    p.E = 1.0e5;
    engine::set_current_energy(*grid, p.E);
    ASSERT_GT(grid->ECFRAC, 0.05);
    std::vector<double> w;
    std::vector<std::pair<int, int>> id;
    double total = 0.0;
    for (int e = 1; e <= 2; ++e) {
      const int z = comp->IZ[1][static_cast<std::size_t>(e)];
      for (int s = 1; s <= k.NSESH[z]; ++s) {
        const double u = rt->EB[z][s];
        if (!(u > 100.0 && u < p.E)) continue;
        const double y0 = k.at(z, s, grid->ECBIN), y1 = k.at(z, s, grid->ECBIN + 1);
        const double sigma = std::exp(y0 + (y1 - y0) * grid->ECFRAC);
        if (!(sigma > 1.1e-35)) continue;
        w.push_back(sigma * comp->STF[1][static_cast<std::size_t>(e)]);
        id.emplace_back(z, s);
        total += w.back();
      }
    }
    ASSERT_GE(w.size(), 15u);  // Cu K..M3 and Pb K..N7 with U > 100 eV
    std::vector<long> count(w.size());
    const long n = 400000;
    for (long i = 0; i < n; ++i) {
      int iz = 0, is = 0;
      engine::SHELLSEL(k, *rt, *comp, *grid, p, seeds, iz, is);
      std::size_t j = 0;
      while (j < id.size() && id[j] != std::pair{iz, is}) ++j;
      ASSERT_LT(j, id.size()) << iz << " " << is;
      ++count[j];
    }
    double x = 0.0, pe = 0.0;
    long po = 0;
    int bins = 0;
    for (std::size_t j = 0; j < w.size(); ++j) {
      const double e = w[j] / total * n;
      if (e < 5.0) {
        pe += e;
        po += count[j];
        continue;
      }
      x += (count[j] - e) * (count[j] - e) / e;
      ++bins;
    }
    if (pe >= 5.0) {
      x += (po - pe) * (po - pe) / pe;
      ++bins;
    }
    EXPECT_LT(x, chi2_limit(bins - 1)) << "bins " << bins;
  }
}

}  // namespace
