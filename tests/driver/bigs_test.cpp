// The box isotropic Gauss spectrum source: the section echo of the example
// (golden file), every reader and sampler error, the spectrum, position and
// direction distributions (chi-square and moments over fixed seeds), the
// source-material restriction in a nested two-sphere geometry, the Gaussian
// blurs and the order of the random numbers (replayed draw by draw).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/sources/bigs.h"
#include "driver_support.h"
#include "engine/rng.h"
#include "platform/format.h"

namespace {

using driver_test::first_difference;
using driver_test::read_file;
using driver_test::write_file;

const std::string kHeader = "[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]";
constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

std::filesystem::path data(const std::string& name) {
  return std::filesystem::path(VORLANE_TEST_DATA) / "driver" / "bigs" / name;
}

std::string pad80(std::string s) {
  s.resize(80, ' ');
  return s;
}

// The source section, line by line; the defaults are the example's values.
struct Section {
  std::string header = kHeader;
  std::string sw = "ON";
  std::string kind = "1";
  std::string pol = "0";
  std::string stokes = "0.0 0.0 0.0";
  std::vector<std::string> spectrum = {"5.99e6 1.0", "6.01e6 -1.0"};
  std::string fwhm = "0.0";
  std::string centre = "0.0 0.0 -20.0";
  std::string sides = "0.0 0.0 0.0";
  std::string pfwhm = "0.0 0.0";
  std::string euler = "0.0 0.0 0.0";
  std::string mat = "0";
  std::string dir = "0.0 0.0 1.0";
  std::string polar = "0.0 0.0";
  std::string azim = "0.0 360.0";
  std::string end = "[END OF BIGS SECTION]";

  std::string text() const {
    std::string s = "# source\n\n" + header + "\n" + sw + "  switch\n" + kind + "  kind\n" + pol +
                    "  polarisation\n" + stokes + "  Stokes\n Energy(eV)  Relat.Probability\n";
    for (const std::string& l : spectrum) s += l + "\n";
    return s + fwhm + "\n" + centre + "\n" + sides + "\n" + pfwhm + "\n" + euler + "\n" + mat +
           "\n" + dir + "\n" + polar + "\n" + azim + "\n" + end + "\n";
  }
};

std::string geometry_section(const std::string& file, const std::string& voxels = "-") {
  return "[SECTION TALVORN+DUSKEL v.2009-06-15]\n" + file + "\n" + voxels + "\n1\n2\n[END OF GEO SECTION]\n";
}

struct Event {
  int mode;
  double value;
};

// One particle as the source pushed it (stack entry 1).
struct Primary {
  double E, X, Y, Z, U, V, W, WGHT;
  int KPAR, IBODY, MAT, POLSW;
  std::array<int, 6> ILB;
  std::array<double, 4> STOKES;
};

struct BigsTest : driver_test::RunFixture {
  std::vector<Event> events;
  int geosteps = 0;
  bool on = false;
  double emax = -1.0;

  BigsTest() { std::filesystem::copy_file(data("nested.geo"), dir / "nested.geo"); }

  // Reads the section (and, when given, a geometry section after it).
  void read(const Section& s, const std::string& geo = "", const std::string& voxels = "-") {
    start(s.text() + (geo.empty() ? "" : geometry_section(geo, voxels)));
    seams->VDDscore = [this](driver::Vorlane&, int m, double x) { events.push_back({m, x}); };
    auto step = seams->geostep;
    seams->geostep = [this, step](driver::Vorlane& r, double DS, double& DSEF, int& NCROSS) {
      ++geosteps;
      step(r, DS, DSEF, NCROSS);
    };
    driver::BIGSinisrc(v->in, v->bigs, on, emax);
    if (!geo.empty()) driver::geometry_section(*v);
  }

  // One call of the source for history N; the particle pushed.
  Primary shoot(double N = 1.0) {
    v->stack.count = 0;
    double n = N;
    seams->BIGSsource(*v, n);
    EXPECT_EQ(v->stack.count, 1);
    const engine::SecondaryStack& s = v->stack;
    return {s.E[1],    s.X[1],     s.Y[1],   s.Z[1],     s.U[1],     s.V[1],    s.W[1], s.WGHT[1],
            s.KPAR[1], s.IBODY[1], s.MAT[1], s.POLSW[1], s.ILB[1], s.STOKES[1]};
  }

  std::vector<Primary> shoot_many(int n, double N0 = 1.0) {
    std::vector<Primary> out;
    for (int i = 0; i < n; ++i) out.push_back(shoot(N0 + i));
    return out;
  }
};

double chi2(const std::vector<double>& observed, const std::vector<double>& expected) {
  double c = 0.0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    c += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
  }
  return c;
}

// Upper 0.1% points of the chi-square distribution (standard tables).
constexpr double kChi2_9 = 27.877;
constexpr double kChi2_11 = 31.264;

struct Moments {
  double mean = 0.0, var = 0.0, kurt = 0.0;
};

Moments moments(const std::vector<double>& x) {
  Moments m;
  for (double a : x) m.mean += a;
  m.mean /= x.size();
  double m4 = 0.0;
  for (double a : x) {
    m.var += (a - m.mean) * (a - m.mean);
    m4 += std::pow(a - m.mean, 4);
  }
  m.var /= x.size();
  m4 /= x.size();
  m.kurt = m4 / (m.var * m.var);
  return m;
}

template <class F>
std::vector<double> take(const std::vector<Primary>& ps, F f) {
  std::vector<double> out;
  for (const Primary& p : ps) out.push_back(f(p));
  return out;
}

// ---- Section echo --------------------------------------------------------

TEST_F(BigsTest, ExampleSectionEchoMatchesGolden) {
  const std::string in = driver_test::example_input();
  const std::size_t a = in.find(kHeader);
  const std::size_t b = in.find("[END OF BIGS SECTION]");
  start(in.substr(a, b - a) + "[END OF BIGS SECTION]\n");
  ASSERT_EQ(guarded([&](driver::Vorlane& r) { driver::BIGSinisrc(r.in, r.bigs, on, emax); }), 0) << out();
  const std::string want = read_file(data("basic_echo.out"));
  EXPECT_EQ(first_difference(want, out()), "");
  EXPECT_TRUE(on);
  EXPECT_EQ(emax, 6.01e6);
  EXPECT_EQ(v->bigs.n, 2);
  EXPECT_EQ(v->bigs.KPAR, 1);
}

TEST_F(BigsTest, OffSectionSaysSoAndSkipsToTheEndMark) {
  Section s;
  s.sw = "OFF   switched off";
  start("\n" + kHeader + "\n" + s.sw + "\nanything\n[SECTION CONFIG v.2012-06-02]\n" + s.end +
        "\nnext line\n");
  emax = -7.0;
  ASSERT_EQ(guarded([&](driver::Vorlane& r) { driver::BIGSinisrc(r.in, r.bigs, on, emax); }), 0) << out();
  EXPECT_EQ(out(), "\n" + std::string(60, '>') + "\n" + kHeader +
                       "\n>>>> Source Box Isotropic Gauss Spectrum is OFF >>>>\n");
  EXPECT_FALSE(on);
  EXPECT_EQ(emax, -7.0);  // not written
  EXPECT_EQ(io->read_record_or_stop(platform::kStdin), "next line");
  // The source then pushes nothing.
  double N = 1.0;
  seams->BIGSsource(*v, N);
  EXPECT_EQ(v->stack.count, 0);
}

TEST_F(BigsTest, PolarisationAndAimingEchoes) {
  Section s;
  s.kind = "2";
  s.pol = "1";
  s.stokes = "0.6 0.8 0.0";  // P^2 = 1 within the tolerance
  s.mat = "-3";
  start(s.text());
  ASSERT_EQ(guarded([&](driver::Vorlane& r) { driver::BIGSinisrc(r.in, r.bigs, on, emax); }), 0) << out();
  EXPECT_NE(out().find("Photon polarisation physics:\n  activated\nStokes parameters:\n"
                       "  6.00000E-01  8.00000E-01  0.00000E+00\nReading energy spectrum\n"),
            std::string::npos)
      << out();
  EXPECT_NE(out().find("Source material:\n -3\n  (taken as the material at which particles must be "
                       "aiming)\nDirection vector (u,v,w):\n"),
            std::string::npos)
      << out();
}

TEST_F(BigsTest, HighestEnergy) {
  // Reference: E(n) + 6 sigma, sigma = FWHM / (2 sqrt(2 ln 2)); positrons
  // add twice the electron rest energy. A negative FWHM blurs as much as its
  // magnitude (the sampled Gaussian is symmetric), so it raises the highest
  // energy by as much.
  const double sigma = 1.0e5 / (2.0 * std::sqrt(2.0 * std::log(2.0)));
  struct Case {
    const char* kind;
    const char* fwhm;
    double want, sigmaE;
  };
  const Case cases[] = {{"1", "0.0", 6.01e6, 0.0},
                        {"2", "1.0e5", 6.01e6 + 6.0 * sigma, sigma},
                        {"3", "1.0e5", 6.01e6 + 6.0 * sigma + 1021997.836, sigma},
                        {"1", "-1.0e5", 6.01e6 + 6.0 * sigma, -sigma}};
  for (const Case& c : cases) {
    Section s;
    s.kind = c.kind;
    s.fwhm = c.fwhm;
    read(s);
    EXPECT_NEAR(emax, c.want, 1e-6) << c.kind << " " << c.fwhm;
    EXPECT_NEAR(v->bigs.sigmaE, c.sigmaE, 1e-9);
  }
}

// ---- Errors ----------------------------------------------------------------

TEST_F(BigsTest, ReaderErrors) {
  struct Case {
    const char* name;
    std::function<void(Section&)> edit;
    std::string tail;  // the last console lines
  };
  const std::string r = "BIGSinisrc:ERROR: ";
  std::vector<std::string> many;
  for (int i = 1; i <= 1000; ++i) many.push_back(std::to_string(i) + ".0 1.0");
  const Case cases[] = {
      {"header", [](Section& s) { s.header = "[SECTION SOURCE BOX v.2013-01-02]"; },
       r + "incorrect section header;\n  expecting to find: " + kHeader + "\n  found instead:     " +
           pad80("[SECTION SOURCE BOX v.2013-01-02]") + "\n"},
      {"switch", [](Section& s) { s.sw = "  On  comment"; },
       r + "expecting to find ON or OFF\nfound instead:\n" + pad80("On") + "\n"},
      {"particle type", [](Section& s) { s.kind = "4"; },
       "Particle type:\n 4\n " + r + "invalid particle type\n"},
      {"polarisation switch", [](Section& s) { s.pol = "2"; },
       r + "invalid polarisation switch, should be 0 or 1\n"},
      {"Stokes vector", [](Section& s) { s.pol = "1"; s.stokes = "0.6 0.6 0.6"; },
       "  6.00000E-01  6.00000E-01  6.00000E-01\n " + r + "vector P={P1,P2,P3} must be P^2 <= 1\n"},
      {"negative energy", [](Section& s) { s.spectrum = {"-1.0 1.0", "2.0 -1"}; },
       " -1.00000E+00  1.00000E+00     1\n " + r + "negative energy\n"},
      {"decreasing energy", [](Section& s) { s.spectrum = {"2e6 1.0", "1e6 -1"}; },
       "  1.00000E+06 -1.00000E+00     2\n " + r + "decreasing energy\n"},
      {"too many bins", [&](Section& s) { s.spectrum = many; },
       "  1.00000E+03  1.00000E+00  1000\n " + r + "too many bins in spectrum;\n               enlarge DIM\n"},
      {"no bin", [](Section& s) { s.spectrum = {"1e6 -1"}; },
       "No. of bins read:\n 0\n " + r + "at least 1 bin must be defined\n"},
      {"all probabilities zero", [](Section& s) { s.spectrum = {"1e6 0.0", "2e6 0.0", "3e6 -1"}; },
       "Sum of relative probabilities before normalization:\n 0.00000E+00\n " + r +
           "all probabilities are zero.\n"},
      {"null direction", [](Section& s) { s.dir = "0 0 1e-31"; }, " " + r + "null direction.\n"},
      {"theta0 above theta1", [](Section& s) { s.polar = "10.0 9.9"; },
       " " + r + "theta1 is less than theta0.\n"},
      {"phi0 -360", [](Section& s) { s.azim = "-360 10"; }, r + "invalid interval.\n"},
      {"phi0 360", [](Section& s) { s.azim = "360 10"; }, r + "invalid interval.\n"},
      {"Dphi negative", [](Section& s) { s.azim = "0 -0.001"; }, r + "invalid interval.\n"},
      {"Dphi above 360", [](Section& s) { s.azim = "0 360.001"; }, r + "invalid interval.\n"},
      {"end mark", [](Section& s) { s.end = "# [END OF BIGS] comment"; },
       " " + r + "End-Of-Section mark not found\n  expecting to find: [END OF BIGS SECTION]\n" +
           "  found instead:     " + pad80("# [END OF BIGS] comment") + "\n"},
  };
  for (const Case& c : cases) {
    Section s;
    c.edit(s);
    start(s.text());
    EXPECT_EQ(guarded([&](driver::Vorlane& x) { driver::BIGSinisrc(x.in, x.bigs, on, emax); }), 1) << c.name;
    const std::string o = out();
    ASSERT_GE(o.size(), c.tail.size()) << c.name << "\n" << o;
    EXPECT_EQ(o.substr(o.size() - c.tail.size()), c.tail) << c.name << "\n" << o;
  }
  // OFF with the input ending before the end mark.
  start(kHeader + "\nOFF\nline\n");
  EXPECT_EQ(guarded([&](driver::Vorlane& x) { driver::BIGSinisrc(x.in, x.bigs, on, emax); }), 1);
  EXPECT_EQ(out(), "\n" + std::string(60, '>') + "\n" + kHeader +
                       "\n>>>> Source Box Isotropic Gauss Spectrum is OFF >>>>\n" + r +
                       "Unable to find End-Of-Section mark: [END OF BIGS SECTION]\n");
}

TEST_F(BigsTest, LimitsThatAreAccepted) {
  std::vector<std::string> full;
  for (int i = 1; i <= 999; ++i) full.push_back(std::to_string(i) + ".0 1.0");
  full.push_back("1000.0 -1");
  struct Case {
    const char* name;
    std::function<void(Section&)> edit;
  };
  const Case cases[] = {
      {"999 bins", [&](Section& s) { s.spectrum = full; }},
      {"P^2 = 1", [](Section& s) { s.pol = "1"; s.stokes = "0.0 0.0 -1.0"; }},
      {"theta0 = theta1", [](Section& s) { s.polar = "30 30"; }},
      {"phi0 just above -360, Dphi 0", [](Section& s) { s.azim = "-359.999 0"; }},
      {"phi0 just below 360, Dphi 360", [](Section& s) { s.azim = "359.999 360"; }},
      {"negative sides and FWHMs", [](Section& s) { s.sides = "-1 -2 -3"; s.pfwhm = "-1 -1"; s.fwhm = "-5"; }},
  };
  for (const Case& c : cases) {
    Section s;
    c.edit(s);
    start(s.text());
    EXPECT_EQ(guarded([&](driver::Vorlane& x) { driver::BIGSinisrc(x.in, x.bigs, on, emax); }), 0) << c.name << out();
  }
  EXPECT_EQ(v->bigs.sigmaE, -5.0 * 0.42466090014400953);  // used unchanged
  Section s;
  s.spectrum = full;
  start(s.text());
  driver::BIGSinisrc(v->in, v->bigs, on, emax);
  EXPECT_NE(out().find("No. of bins read:\n 999\n"), std::string::npos);
  EXPECT_EQ(v->bigs.n, 1000);
  EXPECT_EQ(emax, 1000.0);
}

TEST_F(BigsTest, FirstHistoryStopsAfter100Trials) {
  // Material 3 is nowhere in the geometry; later histories are not limited.
  Section s;
  s.sides = "1 1 1";
  s.centre = "0 0 0";
  s.mat = "3";
  read(s, "nested.geo");
  engine::RngSeeds replay = v->seeds;
  EXPECT_EQ(guarded([&](driver::Vorlane& x) {
              double N = 1.0;
              seams->BIGSsource(x, N);
            }),
            1);
  const std::string tail =
      " BIGSsource:ERROR: could not generate a valid particle after 100 trials;\n"
      "   box enclosure does not contain the source material or direction aims at vacuum\n";
  ASSERT_GE(out().size(), tail.size());
  EXPECT_EQ(out().substr(out().size() - tail.size()), tail);
  for (int i = 0; i < 2 + 3 * 100; ++i) engine::UNIRAND(replay);  // 1 direction, 100 positions
  EXPECT_EQ(v->seeds.Seed1, replay.Seed1);
  EXPECT_EQ(v->seeds.Seed2, replay.Seed2);

  // Aiming at material 2 from vacuum along -z never reaches it either.
  s.mat = "-2";
  s.centre = "0 0 -20";
  s.dir = "0 0 -1";
  read(s, "nested.geo");
  EXPECT_EQ(guarded([&](driver::Vorlane& x) {
              double N = 1.0;
              seams->BIGSsource(x, N);
            }),
            1);
  EXPECT_EQ(out().substr(out().size() - tail.size()), tail);
}

TEST_F(BigsTest, NumberOutsideTheCumulativeTableIsFatal) {
  struct Case {
    const char* name;
    bool above;
    std::string head;
  };
  const Case cases[] = {{"above", true, " seeki error: value outside range, xc>x(n):\n"},
                        {"below", false, " seeki error: value outside range, xc<x(1):\n"}};
  for (const Case& c : cases) {
    Section s;
    s.centre = "0 0 0";
    read(s, "basic.geo");
    // A corrupted table: the normalised one always holds the number drawn.
    if (c.above) {
      v->bigs.C[v->bigs.n] = 1e-12;
    } else {
      v->bigs.C[1] = 0.9999999999;
    }
    engine::RngSeeds replay = v->seeds;
    for (int i = 0; i < 5; ++i) engine::UNIRAND(replay);
    const double xi = engine::UNIRAND(replay);
    EXPECT_EQ(guarded([&](driver::Vorlane& x) {
                double N = 1.0;
                seams->BIGSsource(x, N);
              }),
              1);
    const std::string tail =
        c.head + platform::list_record({xi, c.above ? 1e-12 : 0.9999999999}) + "\n";
    EXPECT_EQ(out().substr(out().size() - tail.size()), tail) << c.name << out();
  }
}

// ---- Sampling --------------------------------------------------------------

TEST_F(BigsTest, PushedParticleAndHookCalls) {
  // The example: a pencil beam from (0, 0, -20) along +z onto the sphere of
  // radius 10 is carried to its surface first (distance 10 cm).
  Section s;
  s.kind = "2";
  s.pol = "1";
  s.stokes = "0.1 0.2 0.3";
  read(s, "basic.geo");
  const Primary p = shoot();
  EXPECT_GE(p.E, 5.99e6);
  EXPECT_LE(p.E, 6.01e6);
  EXPECT_EQ(p.X, 0.0);
  EXPECT_EQ(p.Y, 0.0);
  EXPECT_NEAR(p.Z, -10.0, 1e-9);
  EXPECT_EQ(p.W, 1.0);
  EXPECT_EQ(p.WGHT, 1.0);
  EXPECT_EQ(p.KPAR, 2);
  EXPECT_EQ(p.MAT, 1);
  EXPECT_EQ(p.IBODY, 1);
  EXPECT_EQ(p.ILB, (std::array<int, 6>{0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(p.POLSW, 1);
  EXPECT_EQ(p.STOKES, (std::array<double, 4>{0.0, 0.1, 0.2, 0.3}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].mode, driver::TallyMode::SRCMOVED);
  EXPECT_NEAR(events[0].value, 10.0, 1e-9);
  EXPECT_EQ(events[1].mode, driver::TallyMode::SRCSTORED);
  EXPECT_EQ(events[1].value, p.E);
  EXPECT_EQ(v->p.E, p.E);  // the hooks see the particle pushed

  // Aimed away from the sphere: still reported as moved, and pushed in vacuum.
  s.dir = "0 0 -1";
  events.clear();
  read(s, "basic.geo");
  const Primary q = shoot();
  EXPECT_EQ(q.MAT, 0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].mode, driver::TallyMode::SRCMOVED);
  EXPECT_EQ(events[1].mode, driver::TallyMode::SRCSTORED);
}

TEST_F(BigsTest, EnergyFollowsTheTabulatedSpectrum) {
  // Bins [1,2], [2,3], [3,4], [4,5] MeV with relative probabilities 1, 0, 3,
  // 2: uniform inside each bin, nothing in the empty one. Each non-empty bin
  // is split into 4 cells: 12 cells, 11 degrees of freedom.
  Section s;
  s.spectrum = {"1e6 1.0", "2e6 0.0", "3e6 3.0", "4e6 2.0", "5e6 -1.0"};
  s.centre = "0 0 0";
  s.sides = "1 1 1";
  read(s, "basic.geo");
  EXPECT_NE(out().find("No. of bins read:\n 4\nSum of relative probabilities before normalization:\n"
                       " 6.00000E+00\n"),
            std::string::npos);
  EXPECT_EQ(v->bigs.S[2], 0.0);
  const int n = 24000;
  const double prob[4] = {1.0 / 6, 0.0, 3.0 / 6, 2.0 / 6};
  std::vector<double> obs(12, 0.0), want;
  for (int b : {0, 2, 3})
    for (int k = 0; k < 4; ++k) want.push_back(n * prob[b] / 4);
  int in_empty = 0;
  for (int i = 0; i < n; ++i) {
    const double E = shoot(i + 1).E;
    ASSERT_GE(E, 1e6);
    ASSERT_LE(E, 5e6);
    if (E > 2e6 * (1 + 1e-12) && E < 3e6 * (1 - 1e-12)) ++in_empty;
    const int cell = std::min(15, static_cast<int>((E - 1e6) / 0.25e6));
    const int bin = cell / 4;
    if (bin == 1) continue;
    obs[(bin == 0 ? 0 : bin - 1) * 4 + cell % 4] += 1;
  }
  EXPECT_EQ(in_empty, 0);
  EXPECT_LT(chi2(obs, want), kChi2_11);
}

TEST_F(BigsTest, PositionsUniformInTheTurnedBox) {
  // Rz(90) Ry(90) Rz(90) takes the box axes x, y, z to -X, Z, Y (worked
  // by hand), so the sides 4, 2, 1 spread X over 4, Y over 1 and Z over 2;
  // uniform in a side a: mean the centre, variance a^2/12.
  Section s;
  s.centre = "1 2 -3";
  s.sides = "4 2 1";
  s.euler = "90 90 90";
  read(s, "basic.geo");
  const int n = 20000;
  const std::vector<Primary> ps = shoot_many(n);
  const double a[3] = {4.0, 1.0, 2.0}, c[3] = {1.0, 2.0, -3.0};
  const std::vector<double> x[3] = {take(ps, [](const Primary& p) { return p.X; }),
                                    take(ps, [](const Primary& p) { return p.Y; }),
                                    take(ps, [](const Primary& p) { return p.Z; })};
  for (int k = 0; k < 3; ++k) {
    const Moments m = moments(x[k]);
    const double var = a[k] * a[k] / 12.0;
    EXPECT_NEAR(m.mean, c[k], 4.0 * std::sqrt(var / n)) << k;
    EXPECT_NEAR(m.var / var, 1.0, 0.04) << k;
    EXPECT_NEAR(m.kurt, 1.8, 0.05) << k;  // a uniform distribution's kurtosis
    for (double xi : x[k]) ASSERT_LE(std::fabs(xi - c[k]), a[k] / 2 + 1e-12);
  }
  // No correlation between the axes.
  double sxy = 0.0;
  for (int i = 0; i < n; ++i) sxy += (x[0][i] - c[0]) * (x[1][i] - c[1]);
  EXPECT_NEAR(sxy / n / std::sqrt(a[0] * a[0] * a[1] * a[1] / 144.0), 0.0, 0.04);
}

TEST(BigsEuler, MatchesTheProductOfElementaryTurns) {
  // Reference: Rz(phi) Ry(theta) Rz(omega) multiplied out here.
  auto Rz = [](double a) {
    return driver::Rotation{{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
  };
  auto Ry = [](double a) {
    return driver::Rotation{{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}};
  };
  auto mul = [](const driver::Rotation& A, const driver::Rotation& B) {
    driver::Rotation C{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) C[i][j] += A[i][k] * B[k][j];
    return C;
  };
  const double cases[][3] = {{0, 0, 0}, {30, 45, 60}, {-20, 170, 300}, {90, 90, 90}};
  for (const auto& c : cases) {
    const driver::Rotation want = mul(Rz(c[2] * kDeg), mul(Ry(c[1] * kDeg), Rz(c[0] * kDeg)));
    const driver::Rotation got = driver::bigs_euler(c[0] * kDeg, c[1] * kDeg, c[2] * kDeg);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[i][j], want[i][j], 1e-15) << c[0] << " " << i << j;
  }
}

TEST_F(BigsTest, PositionBlurIsGaussian) {
  // A point source blurred in x and y only; sides 2 along x add a^2/12.
  Section s;
  s.centre = "0 0 0";
  s.sides = "2 0 0";
  s.pfwhm = "2.0 1.0";
  read(s, "basic.geo");
  const double sx = 2.0 * 0.42466090014400953, sy = 1.0 * 0.42466090014400953;
  const int n = 20000;
  const std::vector<Primary> ps = shoot_many(n);
  const Moments mx = moments(take(ps, [](const Primary& p) { return p.X; }));
  const Moments my = moments(take(ps, [](const Primary& p) { return p.Y; }));
  EXPECT_NEAR(mx.mean, 0.0, 4.0 * std::sqrt((sx * sx + 1.0 / 3) / n));
  EXPECT_NEAR(mx.var / (sx * sx + 4.0 / 12), 1.0, 0.04);
  EXPECT_NEAR(my.mean, 0.0, 4.0 * sy / std::sqrt(n));
  EXPECT_NEAR(my.var / (sy * sy), 1.0, 0.04);
  EXPECT_NEAR(my.kurt, 3.0, 0.15);
  for (const Primary& p : ps) ASSERT_EQ(p.Z, 0.0);
}

TEST_F(BigsTest, DirectionsUniformInConeAndSector) {
  // Axis +z, theta in [20, 60] deg, phi in [30, 120] deg: cos(theta) and phi
  // uniform; 10 cells each, 9 degrees of freedom.
  Section s;
  s.centre = "0 0 0";
  s.polar = "20 60";
  s.azim = "30 90";
  read(s, "basic.geo");
  const int n = 20000;
  const std::vector<Primary> ps = shoot_many(n);
  const double c0 = std::cos(20 * kDeg), c1 = std::cos(60 * kDeg);
  std::vector<double> ow(10, 0.0), ophi(10, 0.0), want(10, n / 10.0);
  for (const Primary& p : ps) {
    ASSERT_NEAR(p.U * p.U + p.V * p.V + p.W * p.W, 1.0, 1e-12);
    ASSERT_LE(p.W, c0 + 1e-12);
    ASSERT_GE(p.W, c1 - 1e-12);
    const double phi = std::atan2(p.V, p.U) / kDeg;
    ASSERT_GE(phi, 30.0 - 1e-9);
    ASSERT_LE(phi, 120.0 + 1e-9);
    ow[std::min(9, static_cast<int>((c0 - p.W) / (c0 - c1) * 10))] += 1;
    ophi[std::min(9, static_cast<int>((phi - 30.0) / 9.0))] += 1;
  }
  EXPECT_LT(chi2(ow, want), kChi2_9);
  EXPECT_LT(chi2(ophi, want), kChi2_9);
}

TEST_F(BigsTest, DirectionsAboutATurnedAxis) {
  // Axis (1, 2, 2)/3, theta in [0, 30] deg: the cosine of the angle to the
  // axis is uniform in [cos 30, 1].
  Section s;
  s.centre = "0 0 0";
  s.dir = "1 2 2";
  s.polar = "0 30";
  read(s, "basic.geo");
  const int n = 20000;
  const double c1 = std::cos(30 * kDeg);
  std::vector<double> obs(10, 0.0), want(10, n / 10.0);
  for (const Primary& p : shoot_many(n)) {
    const double c = (p.U + 2 * p.V + 2 * p.W) / 3.0;
    ASSERT_GE(c, c1 - 1e-12);
    obs[std::min(9, static_cast<int>((1.0 - c) / (1.0 - c1) * 10))] += 1;
  }
  EXPECT_LT(chi2(obs, want), kChi2_9);

  // Axis -z: theta_d = 180, phi_d = 0, i.e. (x, y, z) -> (-x, y, -z). A
  // fixed polar angle of 30 deg and a sector [0, 90] deg give U <= 0,
  // V >= 0 and W = -cos 30.
  s.dir = "0 0 -5";
  s.polar = "30 30";
  s.azim = "0 90";
  read(s, "basic.geo");
  for (const Primary& p : shoot_many(200)) {
    ASSERT_LE(p.U, 1e-15);
    ASSERT_GE(p.V, -1e-15);
    ASSERT_NEAR(p.W, -std::cos(30 * kDeg), 1e-15);
  }
  // A fixed polar angle and a fixed azimuth give one direction.
  s.dir = "0 0 1";
  s.polar = "90 90";
  s.azim = "-330 0";
  read(s, "basic.geo");
  for (const Primary& p : shoot_many(3)) {
    EXPECT_NEAR(p.U, std::cos(30 * kDeg), 1e-15);
    EXPECT_NEAR(p.V, 0.5, 1e-15);
    EXPECT_NEAR(p.W, 0.0, 1e-15);
  }
}

TEST_F(BigsTest, EnergyBlur) {
  // A line at 1 MeV: exact without blur; with sigma = 42466 eV a Gaussian
  // of that width cut at 6 sigma.
  Section s;
  s.centre = "0 0 0";
  s.spectrum = {"1e6 1.0", "1e6 -1.0"};
  read(s, "basic.geo");
  for (const Primary& p : shoot_many(10)) EXPECT_EQ(p.E, 1e6);

  s.fwhm = "1e5";
  read(s, "basic.geo");
  const double sigma = 1e5 * 0.42466090014400953;
  const int n = 20000;
  const std::vector<double> e = take(shoot_many(n), [](const Primary& p) { return p.E; });
  const Moments m = moments(e);
  EXPECT_NEAR(m.mean, 1e6, 4.0 * sigma / std::sqrt(n));
  EXPECT_NEAR(m.var / (sigma * sigma), 1.0, 0.04);
  EXPECT_NEAR(m.kurt, 3.0, 0.15);
  for (double x : e) ASSERT_LT(std::fabs(x - 1e6), 6.0 * sigma);

  // sigma = E: the lower tail (about Phi(-1) = 15.87%) becomes exactly 0.
  s.spectrum = {"1e4 1.0", "1e4 -1.0"};
  s.fwhm = std::to_string(1e4 / 0.42466090014400953);
  read(s, "basic.geo");
  int zeros = 0;
  for (const Primary& p : shoot_many(n)) {
    ASSERT_GE(p.E, 0.0);
    zeros += p.E == 0.0;
  }
  EXPECT_NEAR(zeros / double(n), 0.1587, 0.01);
}

TEST_F(BigsTest, SourceMaterialRestrictsPositions) {
  // Box of side 4 around the inner sphere (radius 2 at z = 6, material 2)
  // inside the outer one (material 1). Trials per particle: box volume over
  // the accepted volume, 64 / (32 pi / 3) for material 2.
  const double vin = 32.0 * kPi / 3.0;
  struct Case {
    const char* mat;
    int want_mat;
    bool inside;
    double trials;
  };
  const Case cases[] = {{"2", 2, true, 64.0 / vin}, {"1", 1, false, 64.0 / (64.0 - vin)}};
  for (const Case& c : cases) {
    Section s;
    s.centre = "0 0 6";
    s.sides = "4 4 4";
    s.mat = c.mat;
    read(s, "nested.geo");
    const int n = 4000;
    for (const Primary& p : shoot_many(n)) {
      const double r = std::sqrt(p.X * p.X + p.Y * p.Y + (p.Z - 6) * (p.Z - 6));
      ASSERT_EQ(p.MAT, c.want_mat);
      ASSERT_EQ(r < 2.0, c.inside) << r;
    }
    EXPECT_NEAR(v->bigs.shots / n, c.trials, 0.05 * c.trials) << c.mat;
    EXPECT_EQ(geosteps, 0);
    EXPECT_EQ(out().find("WARNING"), std::string::npos);
  }
}

// Whether the ray from p along its direction meets the inner sphere ahead.
bool aims_at_inner(double X, double Y, double Z, double U, double V, double W) {
  const double dz = Z - 6.0;
  const double b = X * U + Y * V + dz * W;
  const double c = X * X + Y * Y + dz * dz - 4.0;
  return b < 0.0 && b * b - c > 0.0;
}

TEST_F(BigsTest, SourceMaterialRestrictsDirections) {
  // A small box at the origin, in material 1; directions within 40 deg of
  // +z. Aiming at material 2 keeps only those that hit the inner sphere
  // (within asin(1/3) = 19.5 deg), with the point kept where it was drawn.
  Section s;
  s.centre = "0 0 0";
  s.sides = "0.2 0.2 0.2";
  s.polar = "0 40";
  s.mat = "-2";
  read(s, "nested.geo");
  const int n = 2000;
  for (const Primary& p : shoot_many(n)) {
    ASSERT_TRUE(aims_at_inner(p.X, p.Y, p.Z, p.U, p.V, p.W));
    ASSERT_LE(std::fabs(p.X), 0.1);
    ASSERT_LE(std::fabs(p.Z), 0.1);
    ASSERT_EQ(p.MAT, 1);
    ASSERT_EQ(p.IBODY, 2);
  }
  // Solid-angle fraction of the hits: about (1 - cos 19.47) / (1 - cos 40).
  const double frac = (1 - std::sqrt(8.0) / 3.0) / (1 - std::cos(40 * kDeg));
  EXPECT_NEAR(n / v->bigs.shots, frac, 0.1 * frac);
  for (const Event& e : events) ASSERT_EQ(e.mode, driver::TallyMode::SRCSTORED);

  // Aiming at material 1, where every point already lies: no walk, one
  // trial per particle, the whole cone.
  s.mat = "-1";
  geosteps = 0;
  read(s, "nested.geo");
  double wmin = 1.0;
  for (const Primary& p : shoot_many(500)) wmin = std::min(wmin, p.W);
  EXPECT_EQ(geosteps, 0);
  EXPECT_EQ(v->bigs.shots, 500.0);
  EXPECT_LT(wmin, std::cos(30 * kDeg));

  // From vacuum: the walk passes material 1 into material 2; the particle
  // then starts again from its drawn point and is carried onto the outer
  // sphere (10 cm).
  s.centre = "0 0 -20";
  s.sides = "0 0 0";
  s.polar = "0 0";
  events.clear();
  read(s, "nested.geo");
  const Primary p = shoot();
  EXPECT_NEAR(p.Z, -10.0, 1e-9);
  EXPECT_EQ(p.MAT, 1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].mode, driver::TallyMode::SRCMOVED);
  EXPECT_NEAR(events[0].value, 10.0, 1e-9);
  EXPECT_EQ(events[1].mode, driver::TallyMode::SRCSTORED);
}

// A source restricted to a material whose points lie on a voxel wall or
// face: the material is that of the point (a wall belongs to the voxel
// above it), whatever direction was drawn, so every direction finds its
// points; the particle is then tracked from the voxel it moves into.
TEST_F(BigsTest, SourceMaterialOnAVoxelWallIsThatOfThePoint) {
  // A 2 x 2 x 2 grid of 1 cm voxels in the outer sphere (material 1): the
  // lower layer of material 3, the upper one of material 2.
  std::string vox =
      "[SECTION VOXELS HEADER v.2008-04-13]\n2 2 2\n1.0 1.0 1.0\n1\n2\n0\n[END OF VXH SECTION]\n";
  for (int i = 0; i < 8; ++i) vox += i < 4 ? "3 1.0\n" : "2 1.0\n";
  write_file("wall.vox", vox);
  struct Case {
    const char* what;
    const char* z;      // the plane of the flat source box
    const char* mat;    // the source material
    const char* polar;  // directions: 180 straight down, 0 straight up
    int tracked;        // the material the particle is pushed in
  };
  const Case cases[] = {
      {"lower face, moving out", "0", "3", "180 180", 1},
      {"lower face, moving in", "0", "3", "0 0", 3},
      {"inner wall, moving into the layer below", "1", "2", "180 180", 3},
      {"inner wall, moving up", "1", "2", "0 0", 2},
      {"upper face, moving in", "2", "1", "180 180", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Section s;
    s.centre = std::string("1 1 ") + c.z;
    s.sides = "2 2 0";
    s.mat = c.mat;
    s.polar = c.polar;
    read(s, "nested.geo", "wall.vox");
    const int n = 200;
    for (const Primary& p : shoot_many(n)) {
      ASSERT_EQ(p.Z, std::stod(c.z));
      ASSERT_EQ(p.MAT, c.tracked);
    }
    EXPECT_EQ(v->bigs.shots, n);  // every point drawn is accepted
  }

  // On the inner wall the lower layer's material is not found.
  Section s;
  s.centre = "1 1 1";
  s.sides = "2 2 0";
  s.mat = "3";
  read(s, "nested.geo", "wall.vox");
  EXPECT_EQ(guarded([&](driver::Vorlane& x) {
              double N = 1.0;
              seams->BIGSsource(x, N);
            }),
            1);
  EXPECT_NE(out().find("BIGSsource:ERROR: could not generate a valid particle after 100 trials;"), std::string::npos);
}

TEST_F(BigsTest, EffectivenessWarningOnce) {
  // Side 8 around the inner sphere: about 15 trials per particle > 10.
  Section s;
  s.centre = "0 0 6";
  s.sides = "8 8 8";
  s.mat = "2";
  read(s, "nested.geo");
  double warnN = 0.0, warnShots = 0.0;
  for (int i = 2; i < 200; ++i) {  // history 1 would be limited to 100 trials
    shoot(i);
    if (v->bigs.warned && warnN == 0.0) {
      warnN = i;
      warnShots = v->bigs.shots;
    }
  }
  ASSERT_GT(warnN, 0.0);
  const std::string block = "\n***************\nBIGSsource:WARNING: source effectiveness is too low !\n"
                            "  Redefine source parameters appropriately.\n"
                            "  Number of histories and shots per source call so far:\n" +
                            platform::format("(2X,F18.0,1X,ES12.5)", {warnN, warnShots / warnN}) +
                            "\n***************\n\n";
  const std::string o = out();
  const std::size_t at = o.find(block);
  ASSERT_NE(at, std::string::npos) << o;
  EXPECT_EQ(o.find("WARNING", at + block.size()), std::string::npos);  // once
  EXPECT_GT(warnShots, 10.0 * warnN);
}

// ---- Order of the random numbers ------------------------------------------

TEST_F(BigsTest, DrawOrderReplay) {
  // Identity turns, so each coordinate is its own draw: direction (cos
  // theta, phi), position (x, y, z [, blur radius, blur angle]), energy
  // [, blur pairs].
  struct Case {
    const char* name;
    const char* pfwhm;
    const char* fwhm;
  };
  const Case cases[] = {{"no blur", "0 0", "0"}, {"both blurs", "0.5 0.3", "2e4"}};
  for (const Case& c : cases) {
    Section s;
    s.centre = "0.5 -0.5 1";
    s.sides = "2 3 4";
    s.polar = "10 50";
    s.azim = "20 80";
    s.spectrum = {"1e6 1.0", "3e6 -1.0"};
    s.pfwhm = c.pfwhm;
    s.fwhm = c.fwhm;
    read(s, "basic.geo");
    const driver::BigsSource& b = v->bigs;
    engine::RngSeeds r = v->seeds;
    for (int h = 1; h <= 3; ++h) {
      const Primary p = shoot(h);
      const double w = b.cos0 + engine::UNIRAND(r) * b.dcos;
      const double phi = (20.0 + engine::UNIRAND(r) * 80.0) * kDeg;
      double x = (engine::UNIRAND(r) - 0.5) * 2.0;
      double y = (engine::UNIRAND(r) - 0.5) * 3.0;
      const double z = (engine::UNIRAND(r) - 0.5) * 4.0;
      if (b.sigmaX != 0.0) {
        const double rad = std::sqrt(-2.0 * std::log(engine::UNIRAND(r)));
        const double a = 2.0 * kPi * engine::UNIRAND(r);
        x += b.sigmaX * rad * std::sin(a);
        y += b.sigmaY * rad * std::cos(a);
      }
      double E = 1e6 + engine::UNIRAND(r) * 2e6;
      if (b.sigmaE != 0.0) {
        const double ga = engine::UNIRAND(r), gb = engine::UNIRAND(r);
        const double g = std::sqrt(-2.0 * std::log(ga)) * std::sin(2.0 * kPi * gb);
        ASSERT_LT(std::fabs(g), 6.0);
        E = std::max(E + b.sigmaE * g, 0.0);
      }
      const double sw = std::sqrt(1 - w * w);
      EXPECT_NEAR(p.W, w, 1e-15) << c.name;
      EXPECT_NEAR(p.U, sw * std::cos(phi), 1e-13) << c.name;
      EXPECT_NEAR(p.V, sw * std::sin(phi), 1e-13) << c.name;
      EXPECT_NEAR(p.X, x + 0.5, 1e-13) << c.name;
      EXPECT_NEAR(p.Y, y - 0.5, 1e-13) << c.name;
      EXPECT_NEAR(p.Z, z + 1.0, 1e-13) << c.name;
      EXPECT_NEAR(p.E, E, 1e-6) << c.name;
      EXPECT_EQ(v->seeds.Seed1, r.Seed1) << c.name << " history " << h;
      EXPECT_EQ(v->seeds.Seed2, r.Seed2) << c.name << " history " << h;
    }
  }
}

TEST_F(BigsTest, DrawOrderOfRejections) {
  // Born in material 2: a rejected position keeps the direction and draws
  // only a new position. Aiming at material 2: a rejected direction draws
  // a new direction and a new position.
  struct Case {
    const char* name;
    const char* mat;
    const char* centre;
    const char* sides;
  };
  const Case cases[] = {{"position", "2", "0 0 6", "4 4 4"}, {"direction", "-2", "0 0 0", "0.2 0.2 0.2"}};
  for (const Case& c : cases) {
    Section s;
    s.centre = c.centre;
    s.sides = c.sides;
    s.polar = "0 40";
    s.mat = c.mat;
    read(s, "nested.geo");
    const driver::BigsSource& b = v->bigs;
    const bool aiming = b.material < 0;
    engine::RngSeeds r = v->seeds;
    int rejected = 0;
    for (int h = 1; h <= 20; ++h) {
      const Primary p = shoot(h);
      double U = 0, V = 0, W = 0, X = 0, Y = 0, Z = 0;
      for (bool done = false; !done;) {
        W = b.cos0 + engine::UNIRAND(r) * b.dcos;
        const double phi = engine::UNIRAND(r) * 2.0 * kPi;
        U = std::sqrt(1 - W * W) * std::cos(phi);
        V = std::sqrt(1 - W * W) * std::sin(phi);
        for (;;) {
          X = (engine::UNIRAND(r) - 0.5) * b.sides[0] + b.centre[0];
          Y = (engine::UNIRAND(r) - 0.5) * b.sides[1] + b.centre[1];
          Z = (engine::UNIRAND(r) - 0.5) * b.sides[2] + b.centre[2];
          if (aiming) {
            done = aims_at_inner(X, Y, Z, U, V, W);
            break;
          }
          if (X * X + Y * Y + (Z - 6) * (Z - 6) < 4.0) {
            done = true;
            break;
          }
          ++rejected;
        }
        if (!done) ++rejected;
      }
      engine::UNIRAND(r);  // energy
      EXPECT_NEAR(p.U, U, 1e-13) << c.name;
      EXPECT_NEAR(p.W, W, 1e-13) << c.name;
      EXPECT_NEAR(p.X, X, 1e-13) << c.name;
      EXPECT_NEAR(p.Z, Z, 1e-13) << c.name;
      ASSERT_EQ(v->seeds.Seed1, r.Seed1) << c.name << " history " << h;
      ASSERT_EQ(v->seeds.Seed2, r.Seed2) << c.name << " history " << h;
    }
    EXPECT_GT(rejected, 5) << c.name;  // the replay did exercise rejections
  }
}

}  // namespace
