// Bremsstrahlung: the two block readers on the committed material files
// (through MRINIT) and on hand-made blocks with known analytic content,
// their stops, the integrated cross sections against independent
// quadrature, and the samplers' distributions (chi-square / Kolmogorov-
// Smirnov with fixed seeds) and random-number order.
#include "engine/brems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mrinit.h"
#include "engine/mrmatr.h"
#include "platform/format.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

namespace fs = std::filesystem;
using engine::BremsTables;
using engine::kBremsKappa;
using engine::NBW;
using engine::NEGP;

constexpr double kRev = 510998.918;
constexpr int IRD = 3;

double beta_of(double E) { return std::sqrt((E + 2 * kRev) * E) / (E + kRev); }

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// The text of a material file from the first record that begins with
// `head` to its end (the channel then stands at that block).
std::string from_block(const std::string& file, const std::string& head) {
  const std::string text = read_file(fs::path(VORLANE_TEST_DATA) / "materials" / file);
  const std::size_t at = text.find("\n" + head);
  if (at == std::string::npos) throw std::runtime_error("block not found: " + head);
  return text.substr(at + 1);
}
const char* const kSpectrumHead = " *** Scaled bremsstrahlung";
const char* const kAngularHead = " *** Bremss angular";

std::string pad(std::string s, std::size_t w) {
  s.resize(w, ' ');
  return s;
}

template <class Body>
platform::Stop stop_of(Body body) {
  try {
    body();
  } catch (const platform::Stop& s) {
    return s;
  }
  return platform::Stop("<no stop>");
}

// chi of a table row (1-based, 32 nodes), linear in kappa between nodes.
double chi_at(const std::vector<double>& row, double x) {
  for (int k = 1; k < NBW; ++k) {
    if (x <= kBremsKappa[k + 1]) {
      const double f = (x - kBremsKappa[k]) / (kBremsKappa[k + 1] - kBremsKappa[k]);
      return row[k] + f * (row[k + 1] - row[k]);
    }
  }
  return row[NBW];
}

// Reference integral of kappa^mom chi(kappa) from lo to hi by composite
// Simpson on each node interval: in t = ln kappa for mom = -1 (the
// integrand chi(e^t) is smooth there), in kappa otherwise (exact for the
// polynomial pieces). Independent of RLMOM.
double ref_moment(const std::vector<double>& row, double lo, double hi, int mom) {
  double sum = 0.0;
  for (int k = 1; k < NBW; ++k) {
    const double a = std::max(lo, kBremsKappa[k]);
    const double b = std::min(hi, kBremsKappa[k + 1]);
    if (!(b > a)) continue;
    const int panels = mom == -1 ? 4000 : 8;
    std::function<double(double)> f;
    double ta = a, tb = b;
    if (mom == -1) {
      ta = std::log(a);
      tb = std::log(b);
      f = [&](double t) { return chi_at(row, std::exp(t)); };
    } else {
      f = [&](double x) { return std::pow(x, mom) * chi_at(row, x); };
    }
    const double h = (tb - ta) / panels;
    double s = f(ta) + f(tb);
    for (int j = 1; j < panels; ++j) s += (j % 2 ? 4.0 : 2.0) * f(ta + j * h);
    sum += s * h / 3.0;
  }
  return sum;
}

std::vector<double> row_of(const BremsTables& t, int M, int i) {
  std::vector<double> r(NBW + 1);
  for (int k = 1; k <= NBW; ++k) r[k] = t.chi(M, i, k);
  return r;
}

// ---------------------------------------------------------------------------
// Hand-made blocks. The spectrum block uses fixed-point fields (read as
// written) so that its values carry 9 to 11 significant digits.

// Tabulated energies 1000 * 1.12^(n-1), rounded to whole eV: 1 keV to
// about 570 keV.
std::vector<double> fixture_energies() {
  std::vector<double> E(58);
  for (int n = 1; n <= 57; ++n) E[n] = std::round(1000.0 * std::pow(1.12, n - 1));
  return E;
}

std::string spectrum_block(double zeq, int ndata, const std::vector<double>& E,
                           const std::function<double(double, double)>& chi) {
  std::string s = platform::format("(A,1P,E12.5,A,I4)", {pad(" *** Scaled bremsstrahlung x-section,  ZEQ =", 45),
                                                          zeq, pad(",  NDATA =", 10), ndata}) +
                  "\n";
  for (int n = 1; n <= 57; ++n) {
    std::vector<double> c(33);
    for (int k = 1; k <= 32; ++k) c[k] = chi(E[n], kBremsKappa[k]);
    s += platform::format("(F9.1,5F12.9)", {E[n], c[1], c[2], c[3], c[4], c[5]}) + "\n";
    for (int r = 0; r < 5; ++r) {
      const int b = 6 + 5 * r;
      s += platform::format("(9X,5F12.9)", {c[b], c[b + 1], c[b + 2], c[b + 3], c[b + 4]}) + "\n";
    }
    s += platform::format("(9X,2F12.9,36X,F10.3)", {c[31], c[32], 1.5}) + "\n";
  }
  return s;
}

// A power law in E: ln chi is linear in ln E, which the spline and both
// extrapolations reproduce exactly.
double power_chi(double E, double kappa) {
  return (20.0 + 10.0 * kappa - 15.0 * kappa * kappa) * std::pow(E / 1000.0, 0.05);
}

struct AngRecord {
  int i, j;
  double E, kappa, q1, q2;
};

std::vector<AngRecord> angular_records(double zeq, const std::function<double(double, double)>& q1z,
                                       const std::function<double(double, double)>& q2) {
  std::vector<AngRecord> out;
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 4; ++j) {
      const double b = beta_of(engine::kBremsAngE[i]);
      const double k = engine::kBremsAngK[j];
      out.push_back({i, j, engine::kBremsAngE[i], k, zeq * q1z(b, k), q2(b, k)});
    }
  return out;
}

std::string angular_block(double zeq, int ndata, const std::vector<AngRecord>& recs) {
  std::string s = platform::format("(A,1P,E12.5,A,I4)", {pad(" *** Bremss angular distribution,  ZEQ =", 40), zeq,
                                                          pad(",  NDATA =", 10), ndata}) +
                  "\n";
  for (const AngRecord& r : recs) s += platform::list_record({r.i, r.j, r.E, r.kappa, r.q1, r.q2}) + "\n";
  return s;
}

// Linear in beta and in kappa: both spline stages reproduce them exactly,
// at and between the nodes and in the straight-line continuations.
double lin_q1z(double b, double k) { return std::exp(0.5 * b - 1.0 + 0.3 * k); }
double lin_q2(double b, double k) { return 0.1 * b - 0.05 + 0.02 * k; }

// The engine areas a reader needs, fresh, with a grid and a working WCR.
struct Rig {
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  std::unique_ptr<BremsTables> t = std::make_unique<BremsTables>();
  engine::EnergyGrid grid;
  engine::MaterialParams mp;
  Rig(double emin, double emax, double wcr) {
    io->capture(platform::kMessageLog);
    engine::EGRID(grid, emin, emax);
    mp.WCR[1] = wcr;
  }
  void ebrr(const std::string& text, int INFO = 1) {
    io->bind_input(IRD, text, "test.mat");
    engine::EBRR(*io, *t, grid, mp, 1, IRD, 6, INFO);
  }
  void brar(const std::string& text, int INFO = 1) {
    io->bind_input(IRD, text, "test.mat");
    engine::BRAR(*io, *t, 1, IRD, 6, INFO);
  }
};

// ---------------------------------------------------------------------------
// Loading the committed files through MRINIT: the readers are called by
// MRMATR after the relaxation blocks and leave the file at the stopping-
// power block, which MRMATR then reads (its count and first energy are
// checked). Blocks after it need other readers: the stand-in for the
// stopping-power tables ends the load there.

struct ReachedStoppingBlock {
  int n;
  double e1;
};

struct FileCase {
  const char* file;
  double zeq;
  double wcr_in;     // WCR given to MRINIT
  double wcr_work;   // the working value after MRINIT's clamp and MRMATR's floor
};

class BremsFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(BremsFileTest, LoadsThroughMrinitAndFillsTables) {
  const FileCase c = GetParam();
  auto io = platform::Io::memory();
  io->capture(platform::kMessageLog);
  auto mp = std::make_unique<engine::MaterialParams>();
  auto grid = std::make_unique<engine::EnergyGrid>();
  auto comp = std::make_unique<engine::MaterialComposition>();
  auto gauss = std::make_unique<engine::GaussTables>();
  auto p = std::make_unique<engine::ParticleState>();
  auto stack = std::make_unique<engine::SecondaryStack>();
  auto t = std::make_unique<BremsTables>();
  for (int K = 1; K <= 3; ++K) mp->EABS[K][1] = 50.0;
  mp->WCC[1] = 50.0;
  mp->WCR[1] = c.wcr_in;
  engine::MaterialReaders rd;
  // Stand-in for the relaxation reader: skips each element's records.
  rd.RELAXR = [](platform::Io& io, int, int, int ird, int, int) {
    int z = 0, ns = 0, nt = 0;
    io.read(ird, "(16X,I3,18X,I3,23X,I4)", {z, ns, nt});
    for (int r = 0; r < ns + nt; ++r) io.read_record_or_stop(ird);
  };
  engine::bind_brems(rd, *t, *grid, *mp);
  rd.stopping_tables = [](platform::Io&, int, int, const engine::StoppingPowerData& sp) {
    throw ReachedStoppingBlock{sp.N, sp.E[1]};
  };
  std::vector<std::string> files(engine::MAXMAT + 2);
  files[1] = c.file;
  const fs::path old = fs::current_path();
  fs::current_path(fs::path(VORLANE_TEST_DATA) / "materials");
  bool reached = false;
  try {
    engine::MRINIT(*io, {*mp, *grid, *comp, *gauss, *p, *stack}, rd, 1.0e9, 1, 6, 1, files);
  } catch (const ReachedStoppingBlock& r) {
    reached = true;
    EXPECT_EQ(r.n, 89);
    EXPECT_EQ(r.e1, 50.0);
  }
  fs::current_path(old);
  ASSERT_TRUE(reached);
  EXPECT_EQ(io->captured(platform::kMessageLog), "");
  // At INFO 1 the readers write nothing on the report.
  EXPECT_EQ(io->captured(6).find("bremss"), std::string::npos);

  EXPECT_NEAR(t->zeq2[1], c.zeq * c.zeq, 1e-12 * c.zeq * c.zeq);
  EXPECT_EQ(mp->WCR[1], c.wcr_work);

  // The grid runs from 49.9995 eV to 1.00001 GeV, just outside the
  // tabulated 50 eV .. 1 GeV: both ends hold the tabulated chi within the
  // tiny extrapolation (value read straight from the file's columns).
  const std::vector<std::string> L = lines_of(from_block(c.file, kSpectrumHead));
  auto file_chi = [&](int group, int k) {  // group 1..57, k 1..32
    const std::string& rec = L[1 + 7 * (group - 1) + (k - 1) / 5];
    return std::stod(rec.substr(9 + 12 * ((k - 1) % 5), 12));
  };
  for (int k = 1; k <= NBW; ++k) {
    EXPECT_NEAR(t->chi(1, 1, k), file_chi(1, k), 1e-4 * file_chi(1, k)) << k;
    EXPECT_NEAR(t->chi(1, NEGP, k), file_chi(57, k), 1e-4 * file_chi(57, k)) << k;
  }
  // The cut-off at the first grid energy is above it (kappa_c = 1, the soft
  // table holds the whole integral); at the last it is WCR/E.
  EXPECT_EQ(t->kappa_cut[1][1], c.wcr_work >= grid->EGE[1] ? 1.0 : c.wcr_work / grid->EGE[1]);
  EXPECT_DOUBLE_EQ(t->kappa_cut[1][NEGP], c.wcr_work / grid->EGE[NEGP]);
  if (c.wcr_work >= grid->EGE[1]) {
    EXPECT_EQ(t->cum_cut[1][1], t->cum(1, 1, NBW));
  }

  // Angular block of the files: Q2 = 0 and Q1 independent of kappa at each
  // built-in energy, so the cubics at beta_e give ln(Q1/ZEQ) of the file's
  // records (Q1 and ZEQ as written there) for every expanded kappa.
  const std::vector<std::string> G = lines_of(from_block(c.file, kAngularHead));
  const double zeq_file = std::stod(G[0].substr(40, 12));
  for (int ie = 1; ie <= 6; ++ie) {
    const double b = beta_of(engine::kBremsAngE[ie]);
    EXPECT_NEAR(t->ang_beta[ie], b, 1e-15);
    std::istringstream rec(G[static_cast<std::size_t>(1 + 4 * (ie - 1))]);
    double i, j, e, k, q1, q2;
    rec >> i >> j >> e >> k >> q1 >> q2;
    for (int n = 1; n <= 21; ++n) {
      const double v = t->q1(1, ie, n, 0) + b * (t->q1(1, ie, n, 1) + b * (t->q1(1, ie, n, 2) + b * t->q1(1, ie, n, 3)));
      EXPECT_NEAR(v, std::log(q1 / zeq_file), 1e-12) << ie << " " << n;
      const double w = t->q2(1, ie, n, 0) + b * (t->q2(1, ie, n, 1) + b * (t->q2(1, ie, n, 2) + b * t->q2(1, ie, n, 3)));
      EXPECT_NEAR(w, 0.0, 1e-12);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BremsFileTest,
                         ::testing::Values(FileCase{"water.mat", 4.69042, 1.0e3, 50.0},
                                           FileCase{"lead.mat", 82.0, -1.0, 10.0}));

// Reading the committed blocks directly (channel positioned by scanning),
// at INFO 2: the echo of the spectrum groups reproduces the file's records,
// the header lines are the readers' own, and the angular echo has its
// layout.
TEST(BremsReaders, Info2EchoesTheBlocks) {
  Rig s(1e3, 1e7, 1e3);
  const std::string text = from_block("water.mat", kSpectrumHead);
  s.io->bind_input(IRD, text, "water.mat");
  engine::EBRR(*s.io, *s.t, s.grid, s.mp, 1, IRD, 6, 2);
  engine::BRAR(*s.io, *s.t, 1, IRD, 6, 2);
  // The channel is left at the stopping-power block.
  EXPECT_EQ(s.io->read_record_or_stop(IRD).substr(0, 17), " *** Stopping pow");

  const std::vector<std::string> out = lines_of(s.io->captured(6));
  const std::vector<std::string> in = lines_of(text);
  ASSERT_EQ(out.size(), 1u + 57 * 7 + 1 + 24);
  EXPECT_EQ(out[0], "*** Electron scaled bremss x-section,  ZEQ = 4.69042E+00,  NDATA =  57");
  for (int r = 1; r <= 57 * 7; ++r) {
    std::string want = in[r];
    want.erase(want.find_last_not_of(' ') + 1);
    std::string got = out[r];
    got.erase(got.find_last_not_of(' ') + 1);
    ASSERT_EQ(got, want) << "record " << r;
  }
  EXPECT_EQ(out[400], "*** Bremss angular distribution,  ZEQ = 4.69042E+00,  NDATA =  24");
  EXPECT_EQ(out[401], " 1.000E+03  0.000E+00  1.4650406E-01  0.0000000E+00");
  EXPECT_EQ(out[424], " 5.000E+05  9.500E-01  2.0235907E+00  0.0000000E+00");
  EXPECT_EQ(s.io->captured(platform::kMessageLog), "");
}

// ---------------------------------------------------------------------------
// EBRR tables on a power law: chi, slopes, cumulative and soft integrals.

TEST(BremsEbrr, PowerLawIsReproducedAtEveryGridEnergy) {
  // Grid 100 eV .. 10 MeV: below, inside and above the tabulated 1 keV ..
  // 570 keV.
  Rig s(100.0, 1e7, 1e3);
  s.ebrr(spectrum_block(7.5, 57, fixture_energies(), power_chi));
  EXPECT_EQ(s.t->zeq2[1], 56.25);
  for (int i = 1; i <= NEGP; ++i) {
    for (int k = 1; k <= NBW; ++k) {
      const double want = power_chi(s.grid.EGE[i], kBremsKappa[k]);
      ASSERT_NEAR(s.t->chi(1, i, k), want, 2e-9 * want) << i << " " << k;
      const double d = k < NBW ? s.t->chi(1, i, k + 1) - s.t->chi(1, i, k) : 0.0;
      ASSERT_EQ(s.t->dchi(1, i, k), d);
    }
  }
  for (int i : {1, 37, 100, 163, 200}) {
    const std::vector<double> row = row_of(*s.t, 1, i);
    EXPECT_EQ(s.t->cum(1, i, 1), 0.0);
    for (int k = 2; k <= NBW; ++k) {
      const double want = ref_moment(row, kBremsKappa[1], kBremsKappa[k], -1);
      ASSERT_NEAR(s.t->cum(1, i, k), want, 1e-9 * want) << i << " " << k;
    }
  }
}

// Below the first tabulated energy, ln chi continues along the tangent of
// the spline at it: collinear in ln E, and the line meets the tabulated
// value at E_1 (a continuation of the first cubic would bend away).
TEST(BremsEbrr, ExtrapolatesLinearlyBelowTheFirstEnergy) {
  auto curved = [](double E, double kappa) {
    const double x = std::log(E / 1000.0);
    return (20.0 - 5.0 * kappa) * std::exp(0.3 * std::sin(x));
  };
  Rig s(100.0, 1e6, 1e3);
  s.ebrr(spectrum_block(7.5, 57, fixture_energies(), curved));
  std::vector<int> below;
  for (int i = 1; i <= NEGP; ++i)
    if (s.grid.EGE[i] < 1000.0) below.push_back(i);
  ASSERT_GE(below.size(), 3u);
  for (int k : {1, 16, 32}) {
    const int a = below.front(), b = below.back();
    const double slope = (std::log(s.t->chi(1, b, k)) - std::log(s.t->chi(1, a, k))) /
                         (s.grid.EGLN[b] - s.grid.EGLN[a]);
    for (int i : below) {
      const double line = std::log(s.t->chi(1, a, k)) + slope * (s.grid.EGLN[i] - s.grid.EGLN[a]);
      EXPECT_NEAR(std::log(s.t->chi(1, i, k)), line, 1e-12) << i;
    }
    const double at_e1 = std::log(s.t->chi(1, a, k)) + slope * (std::log(1000.0) - s.grid.EGLN[a]);
    EXPECT_NEAR(at_e1, std::log(curved(1000.0, kBremsKappa[k])), 1e-9);
  }
}

// The cut-off and soft tables: kappa_c = WCR/E_i below 1, else 1; C_c the
// integral up to kappa_c, 0 when kappa_c < kappa_1.
struct CutCase {
  const char* name;
  double emin, emax, wcr;
};

TEST(BremsEbrr, CutOffAndSoftTables) {
  const CutCase cases[] = {
      {"WCR above part of the grid: kappa_c = 1 there", 100.0, 1e7, 1e4},
      {"10 eV against many MeV: kappa_c just above kappa_1", 1e6, 5e12, 10.0},
      {"kappa_c below kappa_1: no soft part", 1e12, 1e14, 10.0},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig s(c.emin, c.emax, c.wcr);
    s.ebrr(spectrum_block(7.5, 57, fixture_energies(), power_chi));
    for (int i = 1; i <= NEGP; ++i) {
      const double kc = c.wcr / s.grid.EGE[i];
      EXPECT_EQ(s.t->kappa_cut[1][i], kc < 1.0 ? kc : 1.0);
      const std::vector<double> row = row_of(*s.t, 1, i);
      const double want = kc < kBremsKappa[1] ? 0.0 : ref_moment(row, kBremsKappa[1], std::min(kc, 1.0), -1);
      ASSERT_NEAR(s.t->cum_cut[1][i], want, 1e-9 * std::max(want, 1e-30)) << i;
      if (kc >= 1.0) {
        EXPECT_EQ(s.t->cum_cut[1][i], s.t->cum(1, i, NBW));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Reader stops: one case per text.

struct StopCase {
  const char* name;
  bool spectrum;          // EBRR, else BRAR
  std::string text;       // the block
  std::string stop_text;
  std::string log;        // what the message log received
};

std::vector<AngRecord> good_ang() { return angular_records(7.5, lin_q1z, lin_q2); }

std::vector<StopCase> stop_cases() {
  const std::vector<double> E = fixture_energies();
  std::vector<double> E_bad = E;
  E_bad[30] = E_bad[29];
  auto zero_chi = [](double e, double k) { return e > 5000.0 && k > 0.5 ? 0.0 : power_chi(e, k); };
  std::vector<StopCase> v;
  v.push_back({"EBRR count 56", true, spectrum_block(7.5, 56, E, power_chi), "EBRR. Inconsistent format.",
               "EBRR. Inconsistent format.\n"});
  v.push_back({"EBRR chi 0", true, spectrum_block(7.5, 57, E, zero_chi),
               "EBRR. Non-positive energy or cross section.", "EBRR. Non-positive energy or cross section.\n"});
  v.push_back({"EBRR repeated energy", true, spectrum_block(7.5, 57, E_bad, power_chi),
               "SPLINE. X values not in increasing order.",
               "     Spline X values not in increasing order. Stop.\n"});
  const std::string corrupt_log = "Corrupt data file (mdbrang.m08).\nBRAR. Corrupt data file (mdbrang.m08).\n";
  const std::string corrupt = "BRAR. Corrupt data file (mdbrang.m08).";
  v.push_back({"BRAR count 23", false, angular_block(7.5, 23, good_ang()), "BRAR. Inconsistent data.",
               "BRAR. Inconsistent data.\n"});
  {
    auto r = good_ang();
    r[9].E += 1e-6;  // (3, 2): exactly 1e-6 off is already too far
    v.push_back({"BRAR energy off by 1e-6", false, angular_block(7.5, 24, r), corrupt, corrupt_log});
  }
  {
    auto r = good_ang();
    r[6].kappa = 0.8000015;
    v.push_back({"BRAR kappa off", false, angular_block(7.5, 24, r), corrupt, corrupt_log});
  }
  {
    auto r = good_ang();
    r[23].i = 7;
    v.push_back({"BRAR energy index 7", false, angular_block(7.5, 24, r), corrupt, corrupt_log});
  }
  {
    auto r = good_ang();
    r[5] = r[4];  // (2, 1) twice, (2, 2) missing
    v.push_back({"BRAR pair repeated", false, angular_block(7.5, 24, r), corrupt, corrupt_log});
  }
  {
    auto r = good_ang();
    r[12].q1 = 0.0;
    v.push_back({"BRAR Q1 zero", false, angular_block(7.5, 24, r), "BRAR. Non-positive ZEQ or Q1.",
                 "BRAR. Non-positive ZEQ or Q1.\n"});
  }
  v.push_back({"BRAR ZEQ zero", false, angular_block(0.0, 24, good_ang()), "BRAR. Non-positive ZEQ or Q1.",
               "BRAR. Non-positive ZEQ or Q1.\n"});
  return v;
}

TEST(BremsReaders, StopsWithTheirTexts) {
  for (const StopCase& c : stop_cases()) {
    SCOPED_TRACE(c.name);
    Rig s(1e3, 1e7, 1e3);
    const platform::Stop st = stop_of([&] { c.spectrum ? s.ebrr(c.text) : s.brar(c.text); });
    EXPECT_EQ(st.text, c.stop_text);
    EXPECT_EQ(s.io->captured(platform::kMessageLog), c.log);
  }
}

TEST(BremsReaders, AcceptsRecordsWithinTheTolerance) {
  auto r = good_ang();
  r[9].E += 9e-7;
  r[6].kappa = 0.8 - 9e-7;
  Rig s(1e3, 1e7, 1e3);
  EXPECT_EQ(stop_of([&] { s.brar(angular_block(7.5, 24, r)); }).text, "<no stop>");
}

// ---------------------------------------------------------------------------
// BRAR tables and the parameters that EBRANG reads from them.

struct AngCase {
  const char* name;
  double E, w_over_e;
};

TEST(BremsBrar, AngularParametersFollowTheData) {
  Rig s(1e3, 1e7, 1e3);
  s.brar(angular_block(7.5, 24, good_ang()));
  for (int n = 1; n <= 21; ++n) EXPECT_NEAR(s.t->ang_kappa[n], 0.05 * (n - 1), 1e-15);
  const AngCase cases[] = {
      {"built-in energy, kappa node 0.6", 1e4, 0.6},
      {"between energies, between kappa nodes", 2.2e4, 0.333},
      {"below the first built-in energy", 200.0, 0.1},
      {"exactly 500 keV", 5e5, 0.5},
      {"W = E: r = 21, index capped at 20", 3e4, 1.0},
      {"W = 0", 7e3, 0.0},
  };
  for (const AngCase& c : cases) {
    SCOPED_TRACE(c.name);
    double A = 0, bp = 0;
    engine::brems_angular_parameters(*s.t, c.E, c.w_over_e * c.E, 1, A, bp);
    const double b = beta_of(c.E);
    EXPECT_NEAR(A, lin_q1z(b, c.w_over_e), 1e-12);
    EXPECT_NEAR(bp, std::clamp(b + lin_q2(b, c.w_over_e), 0.0, 0.999999999), 1e-12);
  }
}

TEST(BremsBrar, BoostedSpeedIsLimited) {
  for (double q2 : {-2.0, 2.0}) {
    Rig s(1e3, 1e7, 1e3);
    s.brar(angular_block(7.5, 24, angular_records(7.5, lin_q1z, [q2](double, double) { return q2; })));
    double A = 0, bp = 0;
    engine::brems_angular_parameters(*s.t, 1e5, 5e4, 1, A, bp);
    EXPECT_EQ(bp, q2 < 0 ? 0.0 : 0.999999999);
  }
}

// ---------------------------------------------------------------------------
// EBRXS / PBRXS against independent quadrature of the tables.

struct XsRef {
  double h0, h1, h2, s1, s2;
};

XsRef ref_xs(const BremsTables& t, int i, double E, double wcr) {
  const std::vector<double> row = row_of(t, 1, i);
  const double kc = std::min(wcr / E, 1.0);
  const bool soft = wcr / E >= kBremsKappa[1];
  auto part = [&](int mom, bool s) { return s ? (soft ? ref_moment(row, kBremsKappa[1], kc, mom) : 0.0)
                                              : ref_moment(row, kBremsKappa[1], 1.0, mom); };
  return {part(-1, false) - part(-1, true), part(0, false) - part(0, true), part(1, false) - part(1, true),
          part(0, true), part(1, true)};
}

TEST(BremsXs, ElectronAndPositronIntegrals) {
  Rig s(100.0, 1e7, 1e3);
  s.ebrr(spectrum_block(7.5, 57, fixture_energies(), power_chi));
  struct Case {
    const char* name;
    double E, wcr;
  };
  const Case cases[] = {
      {"grid energy, WCR 1 keV", 0.0, 1e3},     // E filled in below: a grid energy
      {"between grid energies", 12345.6, 1e3},
      {"WCR above E: all soft", 800.0, 1e3},
      {"small WCR, many MeV", 9e6, 10.0},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (c.E == 0.0) c.E = s.grid.EGE[120];
    double h0, h1, h2, s1, s2;
    engine::EBRXS(s.grid, *s.t, c.E, c.wcr, 1, h0, h1, h2, s1, s2);
    const int i = s.grid.ECBIN;
    const double f = s.grid.ECFRAC;
    EXPECT_EQ(i, static_cast<int>(1 + (std::log(c.E) - s.grid.EGLNLO) * s.grid.EGRCP));
    const XsRef a = ref_xs(*s.t, i, c.E, c.wcr), b = ref_xs(*s.t, i + 1, c.E, c.wcr);
    auto mix = [f](double x, double y) { return (1 - f) * x + f * y; };
    const double u = (c.E + kRev) * (c.E + kRev) / ((c.E + 2 * kRev) * c.E) * 56.25 * 1e-27;
    const double tol = 1e-9;
    EXPECT_NEAR(h0, mix(a.h0, b.h0) * u, tol * std::abs(h0) + 1e-40);
    EXPECT_NEAR(h1, mix(a.h1, b.h1) * u * c.E, tol * std::abs(h1) + 1e-40);
    EXPECT_NEAR(h2, mix(a.h2, b.h2) * u * c.E * c.E, tol * std::abs(h2) + 1e-40);
    EXPECT_NEAR(s1, mix(a.s1, b.s1) * u * c.E, tol * std::abs(s1) + 1e-40);
    EXPECT_NEAR(s2, mix(a.s2, b.s2) * u * c.E * c.E, tol * std::abs(s2) + 1e-40);
    if (c.wcr >= c.E) {
      EXPECT_EQ(h0, 0.0);
      EXPECT_EQ(h1, 0.0);
    }
    double p[5];
    engine::PBRXS(s.grid, *s.t, c.E, c.wcr, 1, p[0], p[1], p[2], p[3], p[4]);
    const double fp = engine::positron_brems_factor(c.E, 56.25);
    EXPECT_GT(fp, 0.0);
    EXPECT_LT(fp, 1.0);
    EXPECT_NEAR(p[0], h0 * fp, 1e-14 * h0 + 1e-40);
    EXPECT_NEAR(p[1], h1 * fp, 1e-14 * h1 + 1e-40);
    EXPECT_NEAR(p[3], s1 * fp, 1e-14 * s1 + 1e-40);
  }
  // Below the grid: clamped to the first row, ECLN at ln EGLO.
  double h0, h1, h2, s1, s2;
  engine::EBRXS(s.grid, *s.t, 50.0, 10.0, 1, h0, h1, h2, s1, s2);
  EXPECT_EQ(s.grid.ECBIN, 1);
  EXPECT_EQ(s.grid.ECFRAC, 0.0);
  EXPECT_EQ(s.grid.ECLN, s.grid.EGLNLO);
}

// The positron factor: values from the rational expression evaluated by
// hand (Python, double precision), and its limits.
TEST(BremsXs, PositronFactor) {
  struct Case {
    double E, zeq2, want;
  };
  const Case cases[] = {
      {1e3, 56.25, 0.27302992928199676},
      {1e6, 56.25, 0.9478661602261378},
      {1e6, 6724.0, 0.49219898488145164},
  };
  for (const Case& c : cases) EXPECT_NEAR(engine::positron_brems_factor(c.E, c.zeq2), c.want, 1e-13);
  double last = 0.0;
  for (double E = 10.0; E < 1e9; E *= 3.0) {
    const double f = engine::positron_brems_factor(E, 6724.0);
    EXPECT_GT(f, last);
    EXPECT_LT(f, 1.0);
    last = f;
  }
}

// ---------------------------------------------------------------------------
// EBR.

TEST(BremsEbr, PhotonEnergyFollowsTheTabulatedSpectrum) {
  Rig s(1e3, 1e8, 2e3);
  const std::string text = from_block("water.mat", kSpectrumHead);
  s.io->bind_input(IRD, text, "water.mat");
  engine::EBRR(*s.io, *s.t, s.grid, s.mp, 1, IRD, 6, 1);
  for (int i : {60, 150}) {
    SCOPED_TRACE(i);
    const double E = s.grid.EGE[i];
    engine::set_current_energy(s.grid, E);
    ASSERT_EQ(s.grid.ECBIN, i);
    ASSERT_EQ(s.grid.ECFRAC, 0.0);
    const std::vector<double> row = row_of(*s.t, 1, i);
    const double kc = 2e3 / E;
    // Bins: each kappa interval above the cut, split in 4 in ln kappa.
    std::vector<double> edges{kc};
    for (int k = 1; k < NBW; ++k) {
      const double a = std::max(kBremsKappa[k], kc), b = kBremsKappa[k + 1];
      if (b <= a) continue;
      for (int q = 1; q <= 4; ++q) edges.push_back(a * std::pow(b / a, q / 4.0));
    }
    const double total = ref_moment(row, kc, 1.0, -1);
    const int nb = static_cast<int>(edges.size()) - 1;
    std::vector<double> cnt(nb, 0.0);
    engine::RngSeeds rng{12345 + i, 54321};
    const int N = 200000;
    for (int n = 0; n < N; ++n) {
      const double W = engine::EBR(rng, *s.t, s.grid, s.mp, *s.io, E, 1);
      ASSERT_GE(W, 2e3);
      ASSERT_LE(W, E);
      const double x = W / E;
      const int b = static_cast<int>(std::upper_bound(edges.begin(), edges.end(), x) - edges.begin()) - 1;
      cnt[std::clamp(b, 0, nb - 1)] += 1;
    }
    double chi2 = 0.0;
    for (int b = 0; b < nb; ++b) {
      const double e = N * ref_moment(row, edges[b], edges[b + 1], -1) / total;
      chi2 += (cnt[b] - e) * (cnt[b] - e) / e;
    }
    // About 5 standard deviations above the mean of the chi-square law.
    const double dof = nb - 1;
    EXPECT_LT(chi2, dof + 5.0 * std::sqrt(2.0 * dof)) << "bins " << nb;
  }
  EXPECT_EQ(s.io->captured(platform::kMessageLog), "");
}

// Random-number order on a table with chi constant in kappa (every trial
// accepted): one draw for the row, one for the cumulative position, one for
// kappa and one for the acceptance. Rows ECBIN and ECBIN+1 carry different
// cut-offs so the row choice shows in W.
TEST(BremsEbr, DrawOrder) {
  Rig s(1e3, 1e7, 10.0);
  const int i = 80;
  const double cst = 3.0;
  const double kcut[2] = {0.1, 0.3};
  for (int r = 0; r < 2; ++r) {
    for (int k = 1; k <= NBW; ++k) {
      s.t->chi(1, i + r, k) = cst;
      s.t->dchi(1, i + r, k) = 0.0;
      s.t->cum(1, i + r, k) = cst * std::log(kBremsKappa[k] / kBremsKappa[1]);
    }
    s.t->kappa_cut[1][i + r] = kcut[r];
    s.t->cum_cut[1][i + r] = cst * std::log(kcut[r] / kBremsKappa[1]);
  }
  const double E = std::exp(s.grid.EGLN[i] + 0.4 / s.grid.EGRCP);
  engine::set_current_energy(s.grid, E);
  ASSERT_EQ(s.grid.ECBIN, i);
  ASSERT_NEAR(s.grid.ECFRAC, 0.4, 1e-9);
  engine::RngSeeds rng{777, 999};
  int upper = 0;
  for (int n = 0; n < 200; ++n) {
    engine::RngSeeds copy = rng;
    const double u1 = engine::UNIRAND(copy), u2 = engine::UNIRAND(copy), u3 = engine::UNIRAND(copy);
    engine::UNIRAND(copy);
    const int r = u1 < s.grid.ECFRAC ? 1 : 0;
    upper += r;
    const int j = i + r;
    const double p = s.t->cum_cut[1][j] + u2 * (s.t->cum(1, j, NBW) - s.t->cum_cut[1][j]);
    int k = 1;
    while (k < NBW - 1 && p > s.t->cum(1, j, k + 1)) ++k;
    const double lo = std::max(kBremsKappa[k], kcut[r]);
    const double want = E * lo * std::pow(kBremsKappa[k + 1] / lo, u3);
    const double W = engine::EBR(rng, *s.t, s.grid, s.mp, *s.io, E, 1);
    ASSERT_DOUBLE_EQ(W, want) << n;
    ASSERT_EQ(rng.Seed1, copy.Seed1);
    ASSERT_EQ(rng.Seed2, copy.Seed2);
  }
  EXPECT_GT(upper, 50);
  EXPECT_LT(upper, 110);
}

TEST(BremsEbr, EdgeCases) {
  Rig s(1e3, 1e7, 5e3);
  s.ebrr(spectrum_block(7.5, 57, fixture_energies(), power_chi));
  // WCR above E: no emission, no draw.
  engine::set_current_energy(s.grid, 4e3);
  engine::RngSeeds rng{1, 2};
  EXPECT_EQ(engine::EBR(rng, *s.t, s.grid, s.mp, *s.io, 4e3, 1), 0.0);
  EXPECT_EQ(rng.Seed1, 1);
  EXPECT_EQ(rng.Seed2, 2);
  // E equal to WCR: no emission and no draw either. At a grid energy (its
  // row is all soft); and between grid energies, where the upper row's cut
  // lies below E and no photon of at least WCR could ever be drawn.
  engine::EnergyGrid g0;
  engine::EGRID(g0, 1e3, 1e7);
  Rig at_node(1e3, 1e7, g0.EGE[100]);
  at_node.ebrr(spectrum_block(7.5, 57, fixture_energies(), power_chi));
  struct Equal {
    Rig* rig;
    const char* what;
  } equal[] = {{&at_node, "WCR = E at a grid energy"}, {&s, "WCR = E between grid energies"}};
  for (const Equal& c : equal) {
    SCOPED_TRACE(c.what);
    const double E = c.rig->mp.WCR[1];
    engine::set_current_energy(c.rig->grid, E);
    if (c.rig == &at_node) {
      ASSERT_EQ(c.rig->grid.ECFRAC, 0.0);
    } else {
      ASSERT_GT(c.rig->grid.ECFRAC, 0.0);
    }
    for (int n = 0; n < 50; ++n) {
      engine::RngSeeds r{1 + n, 2};
      ASSERT_EQ(engine::EBR(r, *c.rig->t, c.rig->grid, c.rig->mp, *c.rig->io, E, 1), 0.0);
      ASSERT_EQ(r.Seed1, 1 + n);
      ASSERT_EQ(r.Seed2, 2);
    }
  }
  // E just above WCR with the lower grid row below WCR: that row is all
  // soft and gives W = E; every photon lies in [WCR, E].
  int i = 1;
  while (s.grid.EGE[i + 1] <= 5e3) ++i;
  const double E = 0.5 * (5e3 + s.grid.EGE[i + 1]);
  engine::set_current_energy(s.grid, E);
  ASSERT_EQ(s.grid.ECBIN, i);
  int full = 0;
  for (int n = 0; n < 2000; ++n) {
    const double W = engine::EBR(rng, *s.t, s.grid, s.mp, *s.io, E, 1);
    ASSERT_GE(W, 5e3);
    ASSERT_LE(W, E);
    full += W == E;
  }
  EXPECT_NEAR(full / 2000.0, 1.0 - s.grid.ECFRAC, 0.05);
  EXPECT_EQ(s.io->captured(platform::kMessageLog), "");
}

// A sampling interval entirely below the cut-off (tables made
// inconsistent on purpose) is reported and returns kappa_lo E.
TEST(BremsEbr, ConflictingEndPointsWarn) {
  Rig s(1e3, 1e7, 10.0);
  s.ebrr(spectrum_block(7.5, 57, fixture_energies(), power_chi));
  const int i = 100;
  s.t->kappa_cut[1][i] = 0.5;
  s.t->cum_cut[1][i] = 0.0;
  const double E = s.grid.EGE[i];
  engine::set_current_energy(s.grid, E);
  engine::RngSeeds rng{5, 6};
  int warned = 0;
  for (int n = 0; n < 50; ++n) {
    const double W = engine::EBR(rng, *s.t, s.grid, s.mp, *s.io, E, 1);
    if (W == 0.5 * E) {
      ++warned;
    } else {
      EXPECT_GE(W, 0.5 * E);
    }
  }
  ASSERT_GT(warned, 0);
  std::string want;
  for (int n = 0; n < warned; ++n) want += " **** WARNING: EBR. Conflicting end-point values.\n";
  EXPECT_EQ(s.io->captured(platform::kMessageLog), want);
}

// ---------------------------------------------------------------------------
// EBRANG: Kolmogorov-Smirnov against the analytic distributions.

// KS distance between samples and a CDF.
double ks(std::vector<double> x, const std::function<double(double)>& cdf) {
  std::sort(x.begin(), x.end());
  const double n = static_cast<double>(x.size());
  double d = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double F = cdf(x[i]);
    d = std::max({d, std::abs(F - i / n), std::abs((i + 1) / n - F)});
  }
  return d;
}
// Critical value of sqrt(n) D at significance 0.001.
constexpr double kKs001 = 1.949;

// Tabulated model: O from the mixture p (3/8)(1 + O^2) + (1 - p)(3/4)(1 - O^2),
// cos = (b' + O)/(b' O + 1).
std::function<double(double)> dipole_cdf(double p, double bp) {
  return [p, bp](double c) {
    const double o = (c - bp) / (1.0 - bp * c);
    const double f1 = 0.375 * ((o + 1.0) + (o * o * o + 1.0) / 3.0);
    const double f2 = 0.75 * ((o + 1.0) - (o * o * o + 1.0) / 3.0);
    return p * f1 + (1.0 - p) * f2;
  };
}
// Boosted model: v uniform with weight 0.75, v = cbrt(uniform) with 0.25.
std::function<double(double)> boosted_cdf(double b) {
  return [b](double c) {
    const double v = (c - b) / (1.0 - b * c);
    return 0.75 * (v + 1.0) / 2.0 + 0.25 * (v * v * v + 1.0) / 2.0;
  };
}

TEST(BremsEbrang, DistributionsAtAndAbove500keV) {
  Rig s(1e3, 1e7, 10.0);
  s.brar(angular_block(7.5, 24, good_ang()));
  struct Case {
    const char* name;
    double E, w_over_e;
    bool boosted;
  };
  const Case cases[] = {
      {"20 keV, soft photon", 2e4, 0.1, false},
      {"exactly 500 keV: tabulated", 5e5, 0.7, false},
      {"just above 500 keV: boosted dipole", 500000.001, 0.7, true},
      {"10 MeV", 1e7, 0.3, true},
  };
  const int N = 100000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double b = beta_of(c.E);
    std::function<double(double)> cdf, other;
    if (c.boosted) {
      cdf = boosted_cdf(b);
      other = dipole_cdf(0.5, b);
    } else {
      double A = 0, bp = 0;
      engine::brems_angular_parameters(*s.t, c.E, c.w_over_e * c.E, 1, A, bp);
      cdf = dipole_cdf(std::min(A / b, 1.0), bp);
      other = dipole_cdf(std::min(A / b, 1.0), bp + 0.05);
    }
    engine::RngSeeds rng{4242, 2424};
    std::vector<double> x(N);
    for (double& v : x) {
      v = engine::EBRANG(rng, *s.t, c.E, c.w_over_e * c.E, 1);
      ASSERT_GE(v, -1.0 - 1e-12);
      ASSERT_LE(v, 1.0 + 1e-12);
    }
    EXPECT_LT(std::sqrt(N) * ks(x, cdf), kKs001);
    // A neighbouring model is told apart at this sample size.
    EXPECT_GT(std::sqrt(N) * ks(x, other), 5.0);
  }
}

TEST(BremsEbrang, DrawOrder) {
  Rig s(1e3, 1e7, 10.0);
  s.brar(angular_block(7.5, 24, good_ang()));
  // Above 500 keV: exactly two draws; v = 2 u1 - 1, cube root when u2 > 0.75.
  engine::RngSeeds rng{31, 41};
  const double b = beta_of(2e6);
  for (int n = 0; n < 100; ++n) {
    engine::RngSeeds copy = rng;
    double v = 2.0 * engine::UNIRAND(copy) - 1.0;
    if (engine::UNIRAND(copy) > 0.75) v = std::copysign(std::pow(std::abs(v), 0.333333333333333), v);
    const double c = engine::EBRANG(rng, *s.t, 2e6, 1e5, 1);
    ASSERT_DOUBLE_EQ(c, (b + v) / (v * b + 1.0));
    ASSERT_EQ(rng.Seed1, copy.Seed1);
    ASSERT_EQ(rng.Seed2, copy.Seed2);
  }
  // Tabulated: component draw, then pairs until accepted.
  double A = 0, bp = 0;
  engine::brems_angular_parameters(*s.t, 3e4, 1e4, 1, A, bp);
  const double p = std::min(A / beta_of(3e4), 1.0);
  for (int n = 0; n < 100; ++n) {
    engine::RngSeeds copy = rng;
    double o;
    if (p > engine::UNIRAND(copy)) {
      do o = 2.0 * engine::UNIRAND(copy) - 1.0;
      while (2.0 * engine::UNIRAND(copy) > 1.0 + o * o);
    } else {
      do o = 2.0 * engine::UNIRAND(copy) - 1.0;
      while (engine::UNIRAND(copy) > 1.0 - o * o);
    }
    const double c = engine::EBRANG(rng, *s.t, 3e4, 1e4, 1);
    ASSERT_DOUBLE_EQ(c, (bp + o) / (bp * o + 1.0));
    ASSERT_EQ(rng.Seed1, copy.Seed1);
    ASSERT_EQ(rng.Seed2, copy.Seed2);
  }
}

}  // namespace
