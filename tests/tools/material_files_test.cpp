// The committed material data files (tests/data/materials, written by
// tools/matgen) read back record by record with the platform layer's
// fixed-field and free-format readers, independently of the generator's
// writer: the column layout and counts of every block, the checks the
// material reader makes (oscillator mean excitation energy, elastic header
// moments by RMOMX, relaxation transitions pointing outwards, shell
// photoabsorption under the total, Rayleigh RITA accuracy, limits and
// grids), the elastic cross sections falling with energy, and physical
// plausibility against NIST reference values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/numerics.h"
#include "engine/rita.h"
#include "platform/input.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

using platform::InArg;

// The six materials every parametrised test runs over, and the set whose shared grids and stores
// are checked together; a test's suffix is the name up to the first dot, e.g. "water".
const std::vector<std::string> kFiles = {"water.mat", "air.mat", "aluminium.mat",
                                         "copper.mat", "tungsten.mat", "lead.mat"};

// Reader's atomic weights of the elements used here.
double atomic_weight(int Z) {
  static const std::map<int, double> w = {{1, 1.0079}, {6, 12.011}, {7, 14.007}, {8, 15.999},
                                          {13, 26.982}, {18, 39.948}, {29, 63.546}, {74, 183.85},
                                          {82, 207.2}};
  // map::at throws std::out_of_range for any Z not listed, so Amol() of a file with another
  // element ends its test with an exception.
  return w.at(Z);
}

// Sequential reader of a file's records; a failed read throws with the
// record number so that a test names where a layout is broken.
class Records {
 public:
  // All lines are read up front; a path that cannot be opened leaves lines_ empty, which read_file
  // reports through empty().
  explicit Records(const std::string& path) {
    std::ifstream in(path);
    std::string l;
    while (std::getline(in, l)) lines_.push_back(l);
  }
  bool empty() const { return lines_.empty(); }
  bool at_end() const { return pos_ >= lines_.size(); }
  std::size_t pos() const { return pos_; }
  // pos_ is advanced past the record handed out, so pos_ equals the 1-based number of the last
  // record read: a fixed read failing on the third record reports "at record 3".
  const std::string& next() {
    if (at_end()) fail("end of file");
    return lines_[pos_++];
  }
  // The record is consumed even when parsing fails; the InArg items refer to the caller's
  // variables and are filled field by field under the format.
  void fixed(std::string_view fmt, std::initializer_list<InArg> args) {
    const std::string& r = next();
    if (!platform::read_fixed(r, fmt, std::span<const InArg>(args.begin(), args.size()))) fail("fixed read " + std::string(fmt));
  }
  // Fails when the parse reports an error or yields fewer than n values.
  std::vector<double> reals(int n) {
    std::vector<double> v(n);
    const std::string& r = next();
    auto res = platform::read_list(r, std::array<InArg, 1>{InArg(std::span<double>(v))});
    if (res.error || res.items < n) fail("free-format read of " + std::to_string(n) + " values");
    return v;
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(what + " at record " + std::to_string(pos_));
  }

 private:
  std::vector<std::string> lines_;
  std::size_t pos_ = 0;
};

// One oscillator or Compton row in file order: three reals and two integers. For Compton rows the
// test treats W as J(0).
struct Osc {
  double f, U, W;
  int Z, shell;
};
// A relaxation transition from vacancy shell S0 to shells S1 and S2 (S2 may be 0), with
// probability p and energy e.
struct Tr {
  int S0, S1, S2;
  double p, e;
};
struct ElementRelax {
  int Z;
  // Shell index to binding energy in eV; a repeated index overwrites the earlier value.
  std::map<int, double> U;
  std::vector<Tr> tr;
};
// v[c][i] is value column c+1 of the record at energy E[i].
struct Table {  // one energy column and value columns
  std::vector<double> E;
  std::vector<std::vector<double>> v;
};

struct MaterialFile {
  std::string first, last, name;
  double density = 0, I = 0;
  std::vector<std::pair<int, double>> comp;
  std::vector<Osc> osc, compton;
  std::vector<ElementRelax> relax;
  double zeq_brems = 0, zeq_ang = 0;
  std::vector<double> brems_E;
  // Index 0 is never filled; the reads fill 1..32.
  std::vector<std::array<double, 33>> chi;
  std::vector<std::array<double, 6>> ang;
  Table stopping, elastic, compton_pair;
  struct DcsGroup {
    int flag;
    double E, s0, s1, s2;
    std::vector<double> dcs;
  };
  // Two runs of 96 groups: kind 0 must carry flag -1, kind 1 flag 1.
  std::vector<DcsGroup> dcs[2];
  struct Ion {
    int Z, NS;
    Table t;
  };
  // Per kind, one block per composition element in composition order.
  std::vector<Ion> ion[2];
  std::vector<double> q, F;
  Table rayleigh;
  struct Photo {
    int Z, NS;
    std::vector<int> slots;
    Table t;
  };
  std::vector<Photo> photo;
  bool trailing_records = false;
  // Sum of count times Z: a composition {(1,2),(8,1)} gives 2*1+1*8 = 10.
  double Zmol() const {
    double z = 0;
    for (auto [Z, a] : comp) z += a * Z;
    return z;
  }
  // Same weighting with the atomic weights: {(1,2),(8,1)} gives 2*1.0079+15.999 = 18.0148.
  double Amol() const {
    double a = 0;
    for (auto [Z, n] : comp) a += n * atomic_weight(Z);
    return a;
  }
};

// Each of the n records holds cols+1 free-format values, the energy first; with cols 4 each record
// must give 5 values.
Table read_table(Records& r, int n, int cols) {
  Table t;
  t.v.resize(cols);
  for (int i = 0; i < n; ++i) {
    std::vector<double> x = r.reals(cols + 1);
    t.E.push_back(x[0]);
    for (int c = 0; c < cols; ++c) t.v[c].push_back(x[c + 1]);
  }
  return t;
}

// Reads a whole file with the block layouts of the material reader.
MaterialFile read_file(const std::string& path) {
  Records r(path);
  if (r.empty()) throw std::runtime_error("missing or empty " + path);
  MaterialFile m;
  // Only the first 55 characters are kept, so trailing text on the title record is not compared.
  m.first = r.next().substr(0, 55);
  r.fixed("(11X,A62)", {m.name});
  r.fixed("(15X,E15.0)", {m.density});
  int ne = 0;
  // The element count ne also sizes the relaxation, ionisation and photoabsorption blocks read
  // further down.
  r.fixed("(37X,I3)", {ne});
  for (int i = 0; i < ne; ++i) {
    int Z = 0;
    double a = 0;
    r.fixed("(18X,I3,19X,E15.0)", {Z, a});
    m.comp.push_back({Z, a});
  }
  r.fixed("(25X,E15.0)", {m.I});
  int n = 0;
  // n is reused as the count of every later block.
  r.fixed("(24X,I3)", {n});
  for (int i = 0; i < n; ++i) {
    Osc o{};
    r.fixed("(4X,3E16.0,2I4)", {o.f, o.U, o.W, o.Z, o.shell});
    m.osc.push_back(o);
  }
  r.fixed("(19X,I3)", {n});
  for (int i = 0; i < n; ++i) {
    Osc o{};
    r.fixed("(4X,3E16.0,2I4)", {o.f, o.U, o.W, o.Z, o.shell});
    m.compton.push_back(o);
  }
  for (int i = 0; i < ne; ++i) {
    ElementRelax e{};
    int ns = 0, nt = 0;
    r.fixed("(16X,I3,18X,I3,23X,I4)", {e.Z, ns, nt});
    for (int s = 0; s < ns; ++s) {
      int idx = 0, digit = 0;
      std::string label;
      double U = 0;
      // Index, label, digit and energy are parsed so the layout is checked, but only idx and U are
      // kept.
      r.fixed("(1X,I3,1X,A5,1X,I1,E16.8)", {idx, label, digit, U});
      e.U[idx] = U;
    }
    for (int t = 0; t < nt; ++t) {
      // Shell numbers come as reals and are truncated to int.
      std::vector<double> x = r.reals(5);
      e.tr.push_back({int(x[0]), int(x[1]), int(x[2]), x[3], x[4]});
    }
    m.relax.push_back(e);
  }
  r.fixed("(45X,E12.5,10X,I4)", {m.zeq_brems, n});
  // Grid sizes are fixed; any other count stops the read with the record number.
  if (n != 57) r.fail("bremsstrahlung count " + std::to_string(n));
  for (int g = 0; g < 57; ++g) {
    std::array<double, 33> c{};
    double E = 0, unused = 0;
    // A group spans seven records: energy plus chi 1..5, five records of five (6..30), then 31, 32
    // and one value that is read and dropped.
    r.fixed("(E9.2,5E12.5)", {E, c[1], c[2], c[3], c[4], c[5]});
    for (int k = 0; k < 5; ++k) {
      int b = 6 + 5 * k;
      r.fixed("(9X,5E12.5)", {c[b], c[b + 1], c[b + 2], c[b + 3], c[b + 4]});
    }
    r.fixed("(9X,2E12.5,36X,E10.3)", {c[31], c[32], unused});
    m.brems_E.push_back(E);
    m.chi.push_back(c);
  }
  // 24 rows are six energies times four kappas, checked in BremsstrahlungBlocksMatchTheFixedGrids.
  r.fixed("(40X,E12.5,10X,I4)", {m.zeq_ang, n});
  if (n != 24) r.fail("angular count " + std::to_string(n));
  for (int i = 0; i < 24; ++i) {
    std::vector<double> x = r.reals(6);
    m.ang.push_back({x[0], x[1], x[2], x[3], x[4], x[5]});
  }
  r.fixed("(58X,I4)", {n});
  m.stopping = read_table(r, n, 4);
  r.fixed("(60X,I4)", {n});
  m.elastic = read_table(r, n, 6);
  for (int kind = 0; kind < 2; ++kind) {
    // A title record precedes each kind's 96 groups and is not checked.
    r.next();  // title
    for (int g = 0; g < 96; ++g) {
      MaterialFile::DcsGroup d{};
      r.fixed("(I3,E10.3,3E12.5)", {d.flag, d.E, d.s0, d.s1, d.s2});
      // The vector must hold all 610 slots before the pointers into it are taken; 61 records of
      // ten fill them and only the first 606 are kept, one per fixed angle.
      d.dcs.resize(610);
      for (int k = 0; k < 61; ++k) {
        double* p = &d.dcs[10 * k];
        r.fixed("(10E12.5)", {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]});
      }
      d.dcs.resize(606);
      m.dcs[kind].push_back(d);
    }
  }
  for (int kind = 0; kind < 2; ++kind)
    for (int i = 0; i < ne; ++i) {
      MaterialFile::Ion ion{};
      r.fixed("(47X,I3,11X,I3,10X,I4)", {ion.Z, ion.NS, n});
      ion.t = read_table(r, n, ion.NS);
      m.ion[kind].push_back(ion);
    }
  int unused = 0, nr = 0;
  // The first integer is discarded; nr is the Rayleigh table length, while the q, F block always
  // has 250 rows.
  r.fixed("(33X,I3,8X,I4)", {unused, nr});
  for (int i = 0; i < 250; ++i) {
    std::vector<double> x = r.reals(2);
    m.q.push_back(x[0]);
    m.F.push_back(x[1]);
  }
  m.rayleigh = read_table(r, nr, 1);
  r.fixed("(57X,I4)", {n});
  m.compton_pair = read_table(r, n, 3);
  for (int i = 0; i < ne; ++i) {
    MaterialFile::Photo p{};
    r.fixed("(41X,I3,11X,I3,10X,I4)", {p.Z, p.NS, n});
    // NS+1 slot numbers, then a table whose column 1 is the total and columns 2..NS+1 the shells.
    std::vector<double> s = r.reals(p.NS + 1);
    for (double x : s) p.slots.push_back(int(x));
    p.t = read_table(r, n, p.NS + 1);
    m.photo.push_back(p);
  }
  m.last = r.next().substr(0, 55);
  // Any record after the closing title is flagged for HeadBlocksHaveTheReaderLayoutAndLimits.
  m.trailing_records = !r.at_end();
  return m;
}

const MaterialFile& file(const std::string& name) {
  // std::map nodes never move, so returned references stay valid; a file whose read throws gets no
  // entry and is re-read, throwing again, on each later call.
  static std::map<std::string, MaterialFile> cache;  // read once per test run
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, read_file(std::string(VORLANE_TEST_DATA) + "/materials/" + name)).first;
  return it->second;
}

// Log-log interpolation in a table column (energies increasing; at a
// repeated energy the upper side is used).
double loglog(const std::vector<double>& E, const std::vector<double>& v, double x) {
  // upper_bound finds the first energy above x; the clamp to [1, size-1] makes points outside the
  // grid extrapolate from the end intervals. With E = {1,10,10,100} and x = 10 it gives index 3,
  // so the interval [10,100] starts at the second 10, the upper side.
  std::size_t i = std::upper_bound(E.begin(), E.end(), x) - E.begin();
  i = std::clamp<std::size_t>(i, 1, E.size() - 1);
  // The floor keeps the logarithm finite when a column holds zeros, e.g. shell columns below their
  // edge.
  double a = std::max(v[i - 1], 1e-300), b = std::max(v[i], 1e-300);
  return a * std::exp(std::log(b / a) * std::log(x / E[i - 1]) / std::log(E[i] / E[i - 1]));
}

class MaterialFileTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The failure names the parameter, then the rethrow ends the test, since gtest catches the
  // exception.
  const MaterialFile& m() {
    try {
      return file(GetParam());
    } catch (const std::exception& e) {
      ADD_FAILURE() << GetParam() << ": " << e.what();
      throw;
    }
  }
};

TEST_P(MaterialFileTest, HeadBlocksHaveTheReaderLayoutAndLimits) {
  const MaterialFile& f = m();
  // The first and closing titles are compared for exact text.
  EXPECT_EQ(f.first, " MERIDANT (v. 2011)  Material data file ...............");
  EXPECT_EQ(f.last, " MERIDANT (v. 2011)  End of material data file ........");
  EXPECT_FALSE(f.trailing_records);
  EXPECT_GT(f.density, 0.0);
  ASSERT_GE(f.comp.size(), 1u);
  EXPECT_LE(f.comp.size(), 30u);
  for (auto [Z, a] : f.comp) {
    EXPECT_GE(Z, 1);
    EXPECT_LE(Z, 99);
    EXPECT_GT(a, 0.0);
  }
  EXPECT_LE(f.osc.size(), 128u);
  EXPECT_LE(f.compton.size(), 128u);
  // Oscillator strengths and Compton electrons add up to Z_mol.
  double so = 0, sc = 0;
  for (const Osc& o : f.osc) so += o.f;
  for (const Osc& o : f.compton) sc += o.f;
  // Checked as ratios to Zmol, so the tolerance is relative.
  EXPECT_NEAR(so / f.Zmol(), 1.0, 1e-6);
  EXPECT_NEAR(sc / f.Zmol(), 1.0, 1e-6);
  for (const Osc& o : f.compton) {
    EXPECT_GT(o.W, 0.0) << "J(0)";
    EXPECT_GE(o.shell, 1);
    EXPECT_LE(o.shell, 30);
  }
}

TEST_P(MaterialFileTest, OscillatorsReproduceTheMeanExcitationEnergy) {
  const MaterialFile& f = m();
  double s = 0;
  for (const Osc& o : f.osc) {
    ASSERT_GT(o.W, 0.0);
    s += o.f * std::log(o.W);
  }
  // Geometric mean exp(sum f ln W / Zmol); a single oscillator with f = Zmol and W = 75 gives 75.
  double expt = std::exp(s / f.Zmol());
  // The reader accepts 1e-8; the files keep a margin of ten.
  EXPECT_LT(std::fabs(expt - f.I) / f.I, 1e-9) << expt << " vs " << f.I;
}

TEST_P(MaterialFileTest, RelaxationTransitionsPointOutwardsAndCoverEveryShell) {
  const MaterialFile& f = m();
  for (std::size_t i = 0; i < f.comp.size(); ++i) {
    const ElementRelax& e = f.relax[i];
    EXPECT_EQ(e.Z, f.comp[i].first);
    EXPECT_LE(e.tr.size(), 2500u);
    std::map<int, int> count;
    for (const Tr& t : e.tr) {
      EXPECT_GE(t.S0, 1);
      EXPECT_LE(t.S0, 16);
      // Transitions must move vacancies outwards: S1 and any nonzero S2 lie above S0.
      EXPECT_GT(t.S1, t.S0) << "Z " << e.Z << " shell " << t.S0;
      EXPECT_TRUE(t.S2 == 0 || t.S2 > t.S0) << "Z " << e.Z << " shell " << t.S0;
      EXPECT_GE(t.p, 1e-35);
      EXPECT_GE(t.e, 0.0);
      ++count[t.S0];
    }
    // Elements up to Z 5 carry no transitions, so coverage is not asked of them.
    if (e.Z <= 5) continue;  // never relaxes
    // Only shells 1..16 bound by at least 50 eV must start a transition; count[s] reads 0 for a
    // shell never seen.
    for (auto [s, U] : e.U)
      if (s <= 16 && U >= 50.0) {
        EXPECT_GT(count[s], 0) << "Z " << e.Z << " shell " << s << " has no transition";
      }
  }
}

TEST_P(MaterialFileTest, BremsstrahlungBlocksMatchTheFixedGrids) {
  const MaterialFile& f = m();
  EXPECT_GT(f.zeq_brems, 0.0);
  EXPECT_LE(f.brems_E.front(), 50.0);
  EXPECT_GE(f.brems_E.back(), 1e9);
  for (std::size_t g = 0; g < f.chi.size(); ++g) {
    if (g > 0) {
      EXPECT_GT(f.brems_E[g], f.brems_E[g - 1]);
    }
    for (int k = 1; k <= 32; ++k) EXPECT_GT(f.chi[g][k], 0.0) << "E " << f.brems_E[g] << " kappa " << k;
  }
  const double Eb[6] = {1e3, 5e3, 1e4, 5e4, 1e5, 5e5}, kb[4] = {0.0, 0.6, 0.8, 0.95};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 4; ++j) {
      // Rows run energy-major: row 4i+j holds indices i+1, j+1, so row 9 (i=2, j=1) must give E
      // 1e4 and kappa 0.6.
      const auto& a = f.ang[4 * i + j];
      EXPECT_EQ(a[0], i + 1);
      EXPECT_EQ(a[1], j + 1);
      EXPECT_LT(std::fabs(a[2] - Eb[i]), 1e-6);
      EXPECT_LT(std::fabs(a[3] - kb[j]), 1e-6);
      EXPECT_GT(a[4], 0.0);
    }
}

// Energies strictly increasing from at most 50 eV to at least 1 GeV, at
// most 200 points, every value positive where the reader takes a logarithm.
void expect_table(const Table& t, const char* what, std::size_t positive_cols) {
  EXPECT_LE(t.E.size(), 200u) << what;
  EXPECT_LE(t.E.front(), 50.0) << what;
  EXPECT_GE(t.E.back(), 1e9) << what;
  for (std::size_t i = 1; i < t.E.size(); ++i) EXPECT_GT(t.E[i], t.E[i - 1]) << what;
  for (std::size_t c = 0; c < positive_cols; ++c)
    for (double v : t.v[c]) EXPECT_GT(v, 0.0) << what << " column " << c + 1;
}

TEST_P(MaterialFileTest, StoppingElasticAndComptonTablesSpanTheEnergyRange) {
  const MaterialFile& f = m();
  expect_table(f.stopping, "stopping powers", 4);
  expect_table(f.elastic, "elastic", 6);
  expect_table(f.compton_pair, "Compton and pair", 1);
  for (std::size_t i = 0; i < f.elastic.E.size(); ++i)
    for (int k = 0; k < 2; ++k) {  // the analytical model's consistency conditions
      // k = 0 takes columns 1..3, k = 1 columns 4..6. With s0=1, s1=0.2, s2=0.1: mu1 = 0.1, mu2 =
      // (0.6-0.1)/6 ≈ 0.083, which passes.
      double s0 = f.elastic.v[3 * k][i], s1 = f.elastic.v[3 * k + 1][i], s2 = f.elastic.v[3 * k + 2][i];
      double mu1 = std::min(s1 / (2 * s0), 0.48), mu2 = std::min((3 * s1 - s2) / (6 * s0), 0.32);
      EXPECT_GE(mu1, 0.0);
      EXPECT_LE(mu2, mu1);
    }
  // The pair column must be positive from 1.023 MeV and the triplet column from 2.045 MeV, each on
  // at least four grid points.
  int pair = 0, triplet = 0;
  for (std::size_t i = 0; i < f.compton_pair.E.size(); ++i) {
    if (f.compton_pair.E[i] >= 1023000.0) {
      ++pair;
      EXPECT_GT(f.compton_pair.v[1][i], 0.0);
    }
    if (f.compton_pair.E[i] >= 2045000.0) {
      ++triplet;
      EXPECT_GT(f.compton_pair.v[2][i], 0.0);
    }
  }
  EXPECT_GE(pair, 4);
  EXPECT_GE(triplet, 4);
}

// The screened elastic model's total and transport cross sections fall with
// energy across the grid above 1 keV, for electrons and positrons; only the
// positrons' total, which nears the electrons' from below, may rise above
// 1 MeV.
TEST_P(MaterialFileTest, ElasticCrossSectionsFallWithEnergyAbove1keV) {
  const Table& t = m().elastic;
  const char* const names[6] = {"electron total",  "electron first transport", "electron second transport",
                                "positron total", "positron first transport", "positron second transport"};
  for (int k = 0; k < 6; ++k) {
    std::string rises;
    // Energies of non-falling steps that start at or above 1 keV are collected; column 3 is exempt
    // once the step ends above 1 MeV.
    for (std::size_t i = 1; i < t.E.size(); ++i)
      if (t.E[i - 1] >= 1e3 && t.v[k][i] >= t.v[k][i - 1] && (k != 3 || t.E[i] <= 1e6))
        rises += " " + std::to_string(t.E[i]);
    // Comparing with "" prints every offending energy in one failure.
    EXPECT_EQ(rises, "") << names[k] << " cross section rises to these energies (eV)";
  }
}

TEST_P(MaterialFileTest, ElasticDcsGroupsPassTheReaderMomentCheck) {
  const MaterialFile& f = m();
  // The fixed angles as the reader builds them.
  std::vector<double> th = {0.0, 1e-4};
  // The grid grows from 0 and 1e-4 degrees with steps that widen by range; the bounds sit just
  // under round values so an accumulated 1e-3 or 0.01 that rounds slightly low still takes the
  // wider step.
  while (th.size() < 606) {
    double a = th.back();
    double step = a < 9.999e-4 ? 2.5e-5 : a < 0.009999 ? 2.5e-4 : a < 0.09999 ? 0.0025
                : a < 0.9999 ? 0.025 : a < 9.999 ? 0.1 : a < 24.999 ? 0.25 : 0.5;
    th.push_back(a + step);
  }
  ASSERT_NEAR(th[605], 180.0, 1e-9);
  // X and P are 1-based with slot 0 unused; X = (1-cos theta)/2 is floored at 1e-35 so theta 0 is
  // not exactly zero.
  std::vector<double> X(607), P(607);
  for (int l = 0; l < 606; ++l)
    X[l + 1] = std::max((1.0 - std::cos(th[l] * 3.141592653589793 / 180.0)) / 2.0, 1e-35);
  // The last point is recomputed from exactly 180 degrees, giving X = 1.
  X[606] = std::max((1.0 - std::cos(180.0 * 3.141592653589793 / 180.0)) / 2.0, 1e-35);
  const double m5[16] = {0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0};
  auto io = platform::Io::memory();
  for (int kind = 0; kind < 2; ++kind) {
    // j and D start the energy sequence at 10*5.0 = 50 eV; after 100 eV (j = 15) j wraps to 1 and
    // D becomes 100, so the next group is 125 eV.
    int j = 10;
    double D = 10.0, Ek = 0.0;
    for (const auto& g : f.dcs[kind]) {
      Ek = D * m5[j];
      // 6 groups up to 100 eV plus 15 per decade for six decades give 96, the last at 1e7*10 =
      // 1e8.
      if (++j > 15) j = 1, D *= 10.0;
      EXPECT_EQ(g.flag, kind == 0 ? -1 : 1);
      EXPECT_LE(std::fabs(g.E - Ek), 0.1);
      for (int l = 0; l < 606; ++l) P[l + 1] = g.dcs[l];
      double M0 = engine::RMOMX(X, P, 0.0, 1.0, 606, 0, *io);
      double M1 = engine::RMOMX(X, P, 0.0, 1.0, 606, 1, *io);
      double M2 = engine::RMOMX(X, P, 0.0, 1.0, 606, 2, *io);
      const double fp = 12.566370614359172;
      // Relative errors of the header values against 4pi M0, 2*4pi M1 and 6*4pi(M1-M2), using the
      // values RMOMX returns for orders 0, 1 and 2.
      double e0 = std::fabs(fp * M0 - g.s0) / g.s0, e1 = std::fabs(2 * fp * M1 - g.s1) / g.s1,
             e2 = std::fabs(6 * fp * (M1 - M2) - g.s2) / g.s2;
      EXPECT_LT(std::max({e0, e1, e2}), 1e-4) << "kind " << kind << " E " << g.E;
      for (double v : g.dcs) EXPECT_GT(v, 0.0);
    }
    EXPECT_EQ(Ek, 1e8);
  }
}

TEST_P(MaterialFileTest, IonisationBlocksKeepTheirShells) {
  const MaterialFile& f = m();
  for (int kind = 0; kind < 2; ++kind)
    for (std::size_t i = 0; i < f.comp.size(); ++i) {
      const auto& ion = f.ion[kind][i];
      EXPECT_EQ(ion.Z, f.comp[i].first);
      EXPECT_GE(ion.NS, 1);
      EXPECT_LE(ion.NS, 16);
      // Kind 0 tables may hold 850 energies, kind 1 800.
      EXPECT_LE(ion.t.E.size(), kind == 0 ? 850u : 800u);
      EXPECT_LE(ion.t.E.front(), 50.0);
      EXPECT_GE(ion.t.E.back(), 1e9);
      for (std::size_t k = 1; k < ion.t.E.size(); ++k) EXPECT_GT(ion.t.E[k], ion.t.E[k - 1]);
      const auto& U = f.relax[i].U;
      for (int s = 1; s <= ion.NS; ++s) {
        // Shell s is value column s; shells without a binding energy or bound under 50 eV are
        // skipped.
        if (!U.count(s) || U.at(s) < 50.0) continue;
        int positive = 0;
        for (double v : ion.t.v[s - 1]) positive += v > 1e-35;
        EXPECT_GE(positive, 5) << "Z " << ion.Z << " shell " << s;
      }
    }
}

TEST_P(MaterialFileTest, PhotoabsorptionShellsStayUnderTheTotal) {
  const MaterialFile& f = m();
  for (std::size_t i = 0; i < f.comp.size(); ++i) {
    const auto& p = f.photo[i];
    EXPECT_EQ(p.Z, f.comp[i].first);
    EXPECT_LE(p.NS, 16);
    EXPECT_LE(p.t.E.size(), 1500u);
    ASSERT_EQ(p.slots.size(), std::size_t(p.NS + 1));
    // Slots must be exactly 0..NS in order.
    for (int s = 0; s <= p.NS; ++s) EXPECT_EQ(p.slots[s], s);
    EXPECT_LE(p.t.E.front(), 50.0);
    EXPECT_GE(p.t.E.back(), 1e9);
    for (std::size_t k = 0; k < p.t.E.size(); ++k) {
      if (k > 0) {
        EXPECT_GE(p.t.E[k], p.t.E[k - 1]);
      }
      if (k > 1) {
        // Equal neighbours are allowed once (an edge), never three in a row.
        EXPECT_GT(p.t.E[k], p.t.E[k - 2]) << "an energy three times";
      }
      double sum = 0;
      // Column 0 is the total; columns 1..NS are the shells, which together must not exceed it.
      for (int s = 1; s <= p.NS; ++s) sum += p.t.v[s][k];
      EXPECT_LE(sum, p.t.v[0][k]) << "Z " << p.Z << " E " << p.t.E[k];
      EXPECT_GT(p.t.v[0][k], 0.0);
    }
    // Each edge of a kept shell inside the table is written twice.
    for (auto [s, U] : f.relax[i].U) {
      if (s > p.NS || U < 50.0) continue;
      // std::count needs exact equality between the table energy and the relaxation block's U.
      EXPECT_EQ(std::count(p.t.E.begin(), p.t.E.end(), U), 2) << "Z " << p.Z << " edge " << s;
    }
  }
}

// The shell columns follow the edges: a shell's column is 0 below its
// binding energy and has data above it; at the edge's two points the total
// rises by at least what the shells bound there take on the upper side.
TEST_P(MaterialFileTest, PhotoabsorptionEdgesOpenTheirShells) {
  const MaterialFile& f = m();
  for (std::size_t i = 0; i < f.comp.size(); ++i) {
    const auto& p = f.photo[i];
    const auto& E = p.t.E;
    const auto& U = f.relax[i].U;
    for (int s = 1; s <= p.NS; ++s) {
      // Shells bound at or below the first energy have no edge inside the table.
      if (!U.count(s) || U.at(s) <= E.front()) continue;
      const double Us = U.at(s);
      int positive = 0;
      for (std::size_t k = 0; k < E.size(); ++k) {
        const double v = p.t.v[s][k];
        positive += v > 0.0;
        // Zero is required below U and at the lower of the two points written at U.
        if (E[k] < Us || (E[k] == Us && k + 1 < E.size() && E[k + 1] == Us)) {
          EXPECT_EQ(v, 0.0) << "Z " << p.Z << " shell " << s << " below its edge at " << E[k];
        }
      }
      EXPECT_GT(positive, 0) << "Z " << p.Z << " shell " << s << " never absorbs";
    }
    for (std::size_t k = 1; k < E.size(); ++k) {
      if (E[k] != E[k - 1]) continue;
      double share = 0;
      int opened = 0;
      for (int s = 1; s <= p.NS; ++s)
        if (U.count(s) && U.at(s) == E[k]) {
          ++opened;
          share += p.t.v[s][k];
          EXPECT_GT(p.t.v[s][k], 0.0) << "Z " << p.Z << " shell " << s << " above its edge " << E[k];
        }
      EXPECT_GT(opened, 0) << "Z " << p.Z << ": doubled energy " << E[k] << " is no edge";
      const double below = p.t.v[0][k - 1], above = p.t.v[0][k];
      // The jump at an edge must cover the opened shells' share within the margins: below 10,
      // above 50, share 39 gives 40 ≥ 38.99996 - 5e-7.
      EXPECT_GE(above - below, share * (1.0 - 1e-6) - 1e-8 * above)
          << "Z " << p.Z << " edge " << E[k] << ": total " << below << " -> " << above;
      EXPECT_GT(above, below) << "Z " << p.Z << " edge " << E[k];
    }
  }
}

TEST_P(MaterialFileTest, RayleighFormFactorGivesAnAccurateRitaTable) {
  const MaterialFile& f = m();
  ASSERT_EQ(f.q.size(), 250u);
  expect_table(f.rayleigh, "Rayleigh", 1);
  EXPECT_LE(f.rayleigh.E.size(), 900u);
  // The reader's density of q²: a natural spline of ln F² against ln q².
  auto io = platform::Io::memory();
  const int N = 250;
  std::vector<double> X(N + 1), Y(N + 1), A(N + 1), B(N + 1), C(N + 1), D(N + 1);
  // The spline is fitted to ln F² against ln q², 1-based like the engine arrays.
  for (int i = 1; i <= N; ++i) {
    ASSERT_GT(f.F[i - 1], 0.0);
    X[i] = std::log(f.q[i - 1] * f.q[i - 1]);
    Y[i] = std::log(f.F[i - 1] * f.F[i - 1]);
  }
  engine::SPLINE(X, Y, A, B, C, D, N, *io);
  const double q2max = f.q.back() * f.q.back(), f1 = f.F[0] * f.F[0];
  auto density = [&](double q2) {
    // Below 1e-9 the density is the first F², and beyond the last tabulated q² it is 0.
    if (q2 < 1e-9) return f1;
    if (q2 > q2max) return 0.0;
    double x = std::log(q2);
    // Bisection keeps X[lo] < x ≤ X[hi] and evaluates that interval's cubic in x.
    int lo = 1, hi = N;
    while (hi - lo > 1) {
      int mid = (lo + hi) / 2;
      (x > X[mid] ? lo : hi) = mid;
    }
    return std::exp(A[lo] + x * (B[lo] + x * (C[lo] + x * D[lo])));
  };
  double upper = 0;
  // The RITA range ends at the largest tabulated q² whose F² exceeds 1e-35.
  for (int i = 1; i <= N; ++i)
    if (std::exp(Y[i]) > 1e-35) upper = std::exp(X[i]);
  engine::RitaTable T;
  double errm = 0;
  engine::RITAI0(density, 0.0, upper, 150, 37, errm, T, *io);
  EXPECT_EQ(T.NP, 150);
  EXPECT_LT(errm, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Committed, MaterialFileTest, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

// Every file of a run shares the first file's Rayleigh grids, the element
// stores of the photoabsorption and relaxation readers are shared by all
// materials of a run: all six together must fit.
TEST(MaterialFiles, SharedGridsAndStoresFitAllSixTogether) {
  const MaterialFile& w = file("water.mat");
  std::map<int, int> photo_points, relax_entries;
  for (const std::string& name : kFiles) {
    const MaterialFile& f = file(name);
    EXPECT_EQ(f.q, w.q) << name;
    EXPECT_EQ(f.rayleigh.E, w.rayleigh.E) << name;
    // Keyed by Z, so an element used by several files counts once, with the last file's point
    // count.
    for (const auto& p : f.photo) photo_points[p.Z] = int(p.t.E.size());
    for (const auto& e : f.relax) {
      std::map<int, int> per;
      for (const Tr& t : e.tr) ++per[t.S0];
      int entries = 0;
      // Each shell 1..16 takes at least one entry: an element whose three transitions all start at
      // shell 1 needs 3+15 = 18.
      for (int s = 1; s <= 16; ++s) entries += std::max(per[s], 1);
      relax_entries[e.Z] = entries;
    }
  }
  int np = 0, nr = 0;
  for (auto [Z, n] : photo_points) np += n;
  for (auto [Z, n] : relax_entries) nr += n;
  EXPECT_LE(np, 8000);
  EXPECT_LE(nr, 30000);
  EXPECT_LE(photo_points.size(), 40u);  // ionisation store: 40 elements per kind
}

// ---- Plausibility against NIST reference data ----------------------------

double mass_attenuation(const MaterialFile& f, double E) {
  // Rayleigh and Compton come from the material tables as a whole; pair and triplet join above
  // their thresholds, and each element's photo total is weighted by its composition count.
  double s = loglog(f.rayleigh.E, f.rayleigh.v[0], E);
  for (int c = 0; c < 3; ++c) {
    const auto& t = f.compton_pair;
    if (c > 0 && E < (c == 1 ? 1.022e6 : 2.044e6)) continue;
    s += loglog(t.E, t.v[c], E);
  }
  for (std::size_t i = 0; i < f.comp.size(); ++i)
    s += f.comp[i].second * loglog(f.photo[i].t.E, f.photo[i].t.v[0], E);
  // Avogadro's number over the molecular weight turns the summed cross section into cm²/g.
  return s * 6.0221415e23 / f.Amol();
}

TEST(MaterialFiles, PhotonAttenuationAgreesWithNistXcom) {
  struct Case {
    const char* file;
    double E, mu_rho;  // eV, cm²/g (NIST XCOM, total with coherent scattering)
  };
  const Case cases[] = {{"water.mat", 1e5, 0.1707},   {"water.mat", 1e6, 0.07072},
                        {"water.mat", 1e7, 0.02219},  {"lead.mat", 1e5, 5.549},
                        {"lead.mat", 1e6, 0.07102},   {"tungsten.mat", 1e6, 0.06618}};
  for (const Case& c : cases) {
    double v = mass_attenuation(file(c.file), c.E);
    EXPECT_NEAR(v / c.mu_rho, 1.0, 0.03) << c.file << " at " << c.E << " eV: " << v;
  }
}

// On both sides of lead's K edge (the file's two points at U).
TEST(MaterialFiles, AttenuationAtTheLeadKEdgeAgreesWithNistTables) {
  struct Case {
    const char* file;
    double below, above;  // cm²/g (NIST mass attenuation tables, with coherent scattering)
  };
  const Case cases[] = {{"lead.mat", 1.910, 7.683}};
  for (const Case& c : cases) {
    const MaterialFile& f = file(c.file);
    const auto& t = f.photo[0].t;
    // lead.mat's first element and its shell-1 energy from the relaxation block.
    const double U = f.relax[0].U.at(1);
    auto it = std::find(t.E.begin(), t.E.end(), U);
    // The edge must be written twice: k is the lower point and k+1 the upper.
    ASSERT_TRUE(it != t.E.end() && it + 1 != t.E.end() && it[1] == U) << c.file;
    const std::size_t k = it - t.E.begin();
    // Rayleigh and Compton at U are added to each side; pair terms are left out.
    const double scatter = loglog(f.rayleigh.E, f.rayleigh.v[0], U) + loglog(f.compton_pair.E, f.compton_pair.v[0], U);
    const double to_mass = 6.0221415e23 / f.Amol();
    EXPECT_NEAR((scatter + t.v[0][k]) * to_mass / c.below, 1.0, 0.05) << c.file << " below " << U;
    EXPECT_NEAR((scatter + t.v[0][k + 1]) * to_mass / c.above, 1.0, 0.05) << c.file << " above " << U;
  }
}

TEST(MaterialFiles, WaterCollisionStoppingPowerAgreesWithNistEstar) {
  const MaterialFile& w = file("water.mat");
  struct Case {
    double E, S;  // eV, MeV cm²/g (NIST ESTAR)
  };
  for (Case c : {Case{1e6, 1.849}, Case{1e7, 1.968}}) {
    // Column 1 is compared directly with the ESTAR values, so it must be in MeV cm²/g.
    double v = loglog(w.stopping.E, w.stopping.v[0], c.E);
    EXPECT_NEAR(v / c.S, 1.0, 0.02) << "at " << c.E << " eV: " << v;
  }
}

}  // namespace
