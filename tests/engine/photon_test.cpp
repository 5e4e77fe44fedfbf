// Photon interactions: the Rayleigh and photoabsorption readers on the
// committed material files (loaded through MRINIT), their checks and
// texts, the merge of element tables, the Compton/pair tables and
// parameters, and the four samplers against their analytic densities.
// Statistical checks use fixed seeds and thresholds at a significance of
// 0.001 or smaller, so they pass or fail deterministically.
#include "engine/photon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mrinit.h"
#include "engine/mrmatr.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

namespace fs = std::filesystem;
using namespace engine;

constexpr double kMec2 = 510998.918;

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

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The material file without the blocks read by other mechanisms' readers
// (bremsstrahlung, elastic, inner-shell ionisation), so that MRMATR with
// only the photon readers and a relaxation stand-in reads it to its end.
std::string reduced(const std::string& text) {
  std::string out;
  bool skip = false;
  for (const std::string& l : lines_of(text)) {
    if (starts(l, " *** Scaled bremsstrahlung") || starts(l, " *** Electron and positron elastic")) skip = true;
    if (starts(l, " *** Stopping powers") || starts(l, " *** Rayleigh")) skip = false;
    if (!skip) out += l + "\n";
  }
  return out;
}

// The block of the file that starts at the line beginning with `head`, up
// to (not including) the next line beginning with " *** " or " MERIDANT".
std::string block_of(const std::string& text, const char* head) {
  std::string out;
  bool in = false;
  for (const std::string& l : lines_of(text)) {
    if (in && (starts(l, " *** ") || starts(l, " MERIDANT"))) break;
    if (starts(l, head)) in = true;
    if (in) out += l + "\n";
  }
  return out;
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

// Chi-square of counts against expected probabilities (bins with an
// expected count below 5 are pooled into one).
double chi_square(const std::vector<double>& count, const std::vector<double>& prob, double n, int& dof) {
  double chi = 0.0, pc = 0.0, pe = 0.0;
  dof = -1;
  for (std::size_t i = 0; i < count.size(); ++i) {
    const double e = prob[i] * n;
    if (e < 5.0) {
      pc += count[i];
      pe += e;
      continue;
    }
    chi += (count[i] - e) * (count[i] - e) / e;
    ++dof;
  }
  if (pe > 0.0) {
    chi += (pc - pe) * (pc - pe) / std::max(pe, 1e-300);
    ++dof;
  }
  return chi;
}

// Upper 0.001 quantile of the chi-square distribution (Wilson-Hilferty).
double chi_limit(int dof) {
  const double z = 3.09;
  const double k = dof;
  const double a = 2.0 / (9.0 * k);
  return k * std::pow(1.0 - a + z * std::sqrt(a), 3.0);
}

// Simpson integral of f over [a, b] with n (even) steps.
double simpson(const std::function<double(double)>& f, double a, double b, int n = 200) {
  const double h = (b - a) / n;
  double s = f(a) + f(b);
  for (int i = 1; i < n; ++i) s += f(a + i * h) * (i % 2 ? 4.0 : 2.0);
  return s * h / 3.0;
}

// ---------------------------------------------------------------------------
// Water (1), lead (2), tungsten (3) and water again (4), loaded through
// MRINIT with the photon readers bound and a relaxation stand-in that
// reads the relaxation blocks and keeps the shell energies.
struct Loaded {
  MaterialParams mp;
  EnergyGrid grid;
  MaterialComposition comp;
  GaussTables gauss;
  ParticleState p;
  SecondaryStack stack;
  PhotonTables t;
  std::array<std::array<double, 31>, 100> U{};
  std::array<int, 5> nptab_after{};  // store points after each material
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  std::string water, lead, tungsten;  // the committed files' text
};

Loaded* g_loaded = nullptr;

class PhotonLoaded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (g_loaded) return;
    auto L = std::make_unique<Loaded>();
    const fs::path data = fs::path(VORLANE_TEST_DATA) / "materials";
    L->water = read_file(data / "water.mat");
    L->lead = read_file(data / "lead.mat");
    L->tungsten = read_file(data / "tungsten.mat");
    std::string tmpl = (fs::temp_directory_path() / "vorlane-photon-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    std::ofstream(dir / "w.mat") << reduced(L->water);
    std::ofstream(dir / "pb.mat") << reduced(L->lead);
    std::ofstream(dir / "wo.mat") << reduced(L->tungsten);
    const fs::path old = fs::current_path();
    fs::current_path(dir);

    MaterialReaders r;
    Loaded* Lp = L.get();
    r.RELAXR = [Lp](platform::Io& io, int, int, int IRD, int, int) {
      int Z = 0, ns = 0, nt = 0;
      io.read(IRD, "(16X,I3,18X,I3,23X,I4)", {Z, ns, nt});
      for (int i = 0; i < ns; ++i) {
        int s = 0, d = 0;
        std::string lab;
        double u = 0.0;
        io.read(IRD, "(1X,I3,1X,A5,1X,I1,E16.8)", {s, lab, d, u});
        Lp->U[Z][s] = u;
      }
      for (int i = 0; i < nt; ++i) {
        int a = 0, b = 0, c = 0;
        double pr = 0.0, e = 0.0;
        io.read_list(IRD, {a, b, c, pr, e});
      }
    };
    bind_photon(r, L->t, L->comp, L->grid, [Lp](int Z, int s) { return Lp->U[Z][s]; });
    auto gph = r.GPHaR;
    r.GPHaR = [Lp, gph](platform::Io& io, int M, int IRD, int IWR, int INFO) {
      gph(io, M, IRD, IWR, INFO);
      Lp->nptab_after[M] = Lp->t.ph.NPTAB;
    };
    std::vector<std::string> files = {"", "w.mat", "pb.mat", "wo.mat", "w.mat"};
    for (int M = 1; M <= 4; ++M) {
      L->mp.EABS[1][M] = L->mp.EABS[2][M] = L->mp.EABS[3][M] = 1000.0;
      L->mp.WCC[M] = L->mp.WCR[M] = 1000.0;
    }
    L->io->capture(platform::kMessageLog);
    EngineRefs refs{L->mp, L->grid, L->comp, L->gauss, L->p, L->stack};
    std::string err;
    try {
      MRINIT(*L->io, refs, r, 1.0e9, 4, 6, 1, files);
    } catch (const platform::Stop& s) {
      err = s.text + "\n" + L->io->captured(platform::kStdout);
    }
    fs::current_path(old);
    fs::remove_all(dir);
    ASSERT_EQ(err, "");
    g_loaded = L.release();
  }
  static void TearDownTestSuite() {}
  Loaded& L() { return *g_loaded; }

  // Total mass attenuation coefficient (cm^2/g) of material M at E.
  double mass_attenuation(int M, double E) {
    EnergyGrid g = L().grid;
    set_current_energy(g, E);
    auto interp = [&](const std::array<double, NEGP + 1>& a) {
      return std::exp(a[g.ECBIN] + (a[g.ECBIN + 1] - a[g.ECBIN]) * g.ECFRAC);
    };
    const double ray = std::exp(rayleigh_log_attenuation(L().t.ray, g, E, M));
    const double co = interp(L().t.cp.SGCO[M]);
    const double pp = E >= 1023000.0 ? interp(L().t.cp.SGPP[M]) : 0.0;
    const double tr = E >= 2045000.0 ? interp(L().t.cp.SGTR[M]) : 0.0;
    const double ph = photo_attenuation(L().t.ph, L().comp, E, M);
    return (ray + co + pp + tr + ph) / L().comp.RHO[M];
  }
};

// The last line a file's block `head` holds (skipping its header).
std::vector<std::vector<double>> numbers_of(const std::string& block, std::size_t skip) {
  std::vector<std::vector<double>> rows;
  auto ls = lines_of(block);
  for (std::size_t i = skip; i < ls.size(); ++i) {
    std::istringstream s(ls[i]);
    std::vector<double> r;
    for (double v; s >> v;) r.push_back(v);
    rows.push_back(r);
  }
  return rows;
}

// Reference: NIST XCOM, water, total attenuation with coherent scattering.
TEST_F(PhotonLoaded, WaterTotalAttenuationMatchesNist) {
  struct Case {
    double E, mu;
  } cases[] = {{1e5, 0.1707}, {1e6, 0.07072}, {1e7, 0.02219}};
  for (const Case& c : cases) EXPECT_NEAR(mass_attenuation(1, c.E) / c.mu, 1.0, 0.03) << c.E;
  // The second copy of water has the same tables.
  EXPECT_EQ(mass_attenuation(4, 1e5), mass_attenuation(1, 1e5));
}

TEST_F(PhotonLoaded, PhotoabsorptionStoreHoldsEachElementOnce) {
  const PhotoTables& ph = L().t.ph;
  // Water: H and O, 75 + 80 points; lead adds its 154; tungsten its 144;
  // the second water adds nothing.
  EXPECT_EQ(L().nptab_after[1], 75 + 80);
  EXPECT_EQ(L().nptab_after[2], 75 + 80 + 154);
  EXPECT_EQ(L().nptab_after[3], 75 + 80 + 154 + 144);
  EXPECT_EQ(L().nptab_after[4], L().nptab_after[3]);
  EXPECT_EQ(ph.IPHF[1], 1);
  EXPECT_EQ(ph.IPHL[1], 75);
  EXPECT_EQ(ph.IPHF[8], 76);
  EXPECT_EQ(ph.IPHF[82], 156);
  EXPECT_EQ(ph.IPHL[82], 309);
  // Hydrogen's one shell (13.6 eV) stays: the last one is never dropped.
  EXPECT_EQ(ph.NPHS[1], 1);
  EXPECT_EQ(ph.NPHS[82], 16);  // N7 of lead at 136.3 eV is above 50 eV
  EXPECT_DOUBLE_EQ(ph.UPH[82][1], 88004.5);
  // First point of lead, ln E and ln of the total; a zero shell column is
  // stored as ln 1e-35.
  EXPECT_DOUBLE_EQ(ph.EPH[156], std::log(50.0));
  EXPECT_DOUBLE_EQ(ph.XPH[156][0], std::log(2.06081240e-17));
  EXPECT_DOUBLE_EQ(ph.XPH[156][1], std::log(1e-35));
}

TEST_F(PhotonLoaded, BoundsCoverTheActualAttenuation) {
  const PhotonTables& t = L().t;
  for (int M : {1, 2, 3}) {
    for (int k = 1; k < NEGP; ++k) {
      for (double f : {0.0, 0.13, 0.5, 0.77, 0.999}) {
        EnergyGrid g = L().grid;
        const double E = std::exp(g.EGLN[k] + f * (g.EGLN[k + 1] - g.EGLN[k]));
        set_current_energy(g, E);
        const int b = g.ECBIN;
        const double ray = std::exp(rayleigh_log_attenuation(t.ray, g, E, M));
        EXPECT_GE(t.ray.SGRA[M][b] * (1 + 1e-12), ray) << M << " " << k;
        const double ph = photo_attenuation(t.ph, L().comp, E, M);
        EXPECT_GE(t.ph.SGPH[M][b] * (1 + 1e-9), ph) << M << " " << k;
        // Away from edges, the photoabsorption bound is tight.
        if (M == 1 && E > 1e3) {
          EXPECT_LT(t.ph.SGPH[M][b], 1.5 * ph);
        }
      }
    }
  }
}

TEST_F(PhotonLoaded, RayleighGridEndsAtTheTopOfTheGridByExtrapolation) {
  const RayleighTables& r = L().t.ray;
  EXPECT_EQ(r.NE, 148);
  // The data end at 1 GeV, below EGHI = 1.00001 GeV: the last point moves.
  EXPECT_DOUBLE_EQ(r.ERA[148], std::log(L().grid.EGHI));
  auto rows = numbers_of(block_of(L().water, " *** Rayleigh"), 1 + 250);
  ASSERT_EQ(rows.size(), 148u);
  const double n = L().comp.VMOL[1];
  const double x1 = std::log(rows[146][0]), y1 = std::log(rows[146][1] * n);
  const double x2 = std::log(rows[147][0]), y2 = std::log(rows[147][1] * n);
  const double want = y1 + (y2 - y1) * (std::log(L().grid.EGHI) - x1) / (x2 - x1);
  EXPECT_NEAR(r.XSRA[1][148], want, 1e-12);
  EXPECT_NEAR(r.XSRA[1][10], std::log(rows[9][1] * n), 1e-12);
  EXPECT_DOUBLE_EQ(r.FF0[1], rows.empty() ? 0 : 8.12381949 * 8.12381949);
  EXPECT_DOUBLE_EQ(r.Q2MAX, 1e4);
  EXPECT_EQ(r.RITA[1].NP, NPRA);
}

// Reference: step 11's threshold tables hold -80.6 below threshold; the
// Compton table follows the file's values (log-log) between data points.
TEST_F(PhotonLoaded, ComptonPairAndTripletTables) {
  const ComptonPairTables& cp = L().t.cp;
  const EnergyGrid& g = L().grid;
  auto rows = numbers_of(block_of(L().water, " *** Compton, pair"), 1);
  for (int i = 1; i <= NEGP; ++i) {
    if (g.EGE[i] < 1023000.0) {
      EXPECT_EQ(cp.SGPP[1][i], -80.6);
    }
    if (g.EGE[i] < 2045000.0) {
      EXPECT_EQ(cp.SGTR[1][i], -80.6);
    } else {
      EXPECT_GT(cp.SGTR[1][i], -70.0);
    }
    // Compton against log-log interpolation of the data (within 0.5 %).
    for (std::size_t k = 0; k + 1 < rows.size(); ++k) {
      if (rows[k][0] <= g.EGE[i] && g.EGE[i] < rows[k + 1][0]) {
        const double f = std::log(g.EGE[i] / rows[k][0]) / std::log(rows[k + 1][0] / rows[k][0]);
        const double ll = std::log(rows[k][1]) + f * (std::log(rows[k + 1][1]) - std::log(rows[k][1]));
        EXPECT_NEAR(cp.SGCO[1][i] - std::log(L().comp.VMOL[1]), ll, 5e-3) << g.EGE[i];
      }
    }
    EXPECT_EQ(cp.SGAUX[1][i], -80.5904782547916);
  }
  // Pair parameters of water: Z_eq = sum atoms Z A / A_mol, R(7).
  const double zeq = (2 * 1 * 1.0079 + 8 * 15.999) / (2 * 1.0079 + 15.999);
  EXPECT_NEAR(cp.ZEQPP[1], zeq, 1e-12);
  EXPECT_DOUBLE_EQ(cp.BCB[1], 2.0 / 57.524);
  EXPECT_DOUBLE_EQ(cp.F0PP1[1], 4.0 * std::log(57.524));
  const double a2 = std::pow(zeq / 137.03599911, 2);
  EXPECT_NEAR(cp.F0PP1[1] - cp.F0PP2[1], 4.0 * a2 * (1.0 / (1.0 + a2) + 0.202059 - 0.03693 * a2), 1e-6);
  // Cumulative occupation: water's shells 2, 2, 2, 1.33333, 2.66667.
  EXPECT_DOUBLE_EQ(cp.PTRSH[1][1], 0.0);
  EXPECT_NEAR(cp.PTRSH[1][2], 0.2, 1e-6);
  EXPECT_NEAR(cp.PTRSH[1][5], 7.33333 / 10.0, 1e-6);
  EXPECT_EQ(cp.PTRSH[1][6], 1.0);
  // Triplet fraction: 0 below 2.045 MeV, between 0 and 1 above.
  for (int i = 1; i <= NEGP; ++i) {
    if (g.EGE[i] < 2045000.0) {
      EXPECT_EQ(cp.TRIPF[1][i], 0.0);
    } else {
      EXPECT_TRUE(cp.TRIPF[1][i] > 0.0 && cp.TRIPF[1][i] < 1.0);
    }
  }
}

// A Compton cross section of zero or less in the data has no logarithm: it
// stands for 1e-35, as the pair and triplet columns' zeros do, and the
// table stays finite (one such point used to turn every entry into NaN).
TEST_F(PhotonLoaded, ComptonDataAtOrBelowZeroAreFlooredLikePairData) {
  const auto rows = numbers_of(block_of(L().water, " *** Compton, pair"), 1);
  PhotonCrossSectionData d;
  d.N = static_cast<int>(rows.size());
  ASSERT_EQ(d.N, 99);
  for (int k = 1; k <= d.N; ++k) {
    ASSERT_EQ(rows[k - 1].size(), 4u);
    d.E[k] = rows[k - 1][0];
    d.COMPTON[k] = rows[k - 1][1];
    d.PAIR[k] = rows[k - 1][2];
    d.TRIPLET[k] = rows[k - 1][3];
  }
  auto compton_table = [&](int k, double v) {
    PhotonCrossSectionData x = d;
    x.COMPTON[k] = v;
    auto t = std::make_unique<ComptonPairTables>();
    photon_tables(*L().io, *t, L().comp, L().grid, 1, x);
    return t->SGCO[1];
  };
  for (int k : {1, 50}) {
    SCOPED_TRACE(k);
    const auto floor = compton_table(k, 1e-35);
    for (int i = 1; i <= NEGP; ++i) ASSERT_TRUE(std::isfinite(floor[i])) << i;
    for (double v : {0.0, -2.5e-27}) EXPECT_EQ(compton_table(k, v), floor) << v;
  }
}

// ---------------------------------------------------------------------------
// Rayleigh sampling.

// Reference: (1 + cos^2)/2 F^2(q^2) with q^2 = kappa2^2 (1 - cos)/2, F from
// the file's points by log-log interpolation (independent of the spline).
TEST_F(PhotonLoaded, RayleighAngularDistributionFollowsFormFactor) {
  auto rows = numbers_of(block_of(L().water, " *** Rayleigh"), 1);
  rows.resize(250);
  auto F2 = [&](double q2) {
    const double q = std::sqrt(q2);
    if (q <= rows[0][0]) return rows[0][1] * rows[0][1];
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
      if (q <= rows[i + 1][0]) {
        const double f = std::log(q / rows[i][0]) / std::log(rows[i + 1][0] / rows[i][0]);
        const double lf = std::log(rows[i][1]) + f * (std::log(rows[i + 1][1]) - std::log(rows[i][1]));
        return std::exp(2 * lf);
      }
    }
    return 0.0;
  };
  for (double E : {2e4, 1e5}) {
    EnergyGrid g = L().grid;
    set_current_energy(g, E);
    const double k2 = 2 * E / kMec2;
    auto pdf = [&](double c) { return 0.5 * (1 + c * c) * F2(k2 * k2 * (1 - c) / 2); };
    const int nb = 40;
    std::vector<double> count(nb), prob(nb);
    // Bins in 1 - cos on a log scale: the distribution is forward peaked.
    std::vector<double> edge(nb + 1);
    for (int i = 0; i <= nb; ++i) edge[i] = 1.0 - 2.0 * std::pow(1e-5, 1.0 - double(i) / nb);
    edge[0] = 1.0;
    double tot = 0.0;
    for (int i = 0; i < nb; ++i) {
      prob[i] = simpson(pdf, edge[i + 1], edge[i], 400);
      tot += prob[i];
    }
    for (double& p : prob) p /= tot;
    RngSeeds s;
    const int n = 200000;
    int events = 0;
    for (int k = 0; k < n; ++k) {
      double cdt;
      int ieff;
      RAYLEIGH(s, L().t.ray, g, E, cdt, 1, ieff);
      if (!ieff) continue;
      ++events;
      for (int i = 0; i < nb; ++i) {
        if (cdt <= edge[i] && cdt > edge[i + 1]) {
          count[i] += 1;
          break;
        }
      }
    }
    // Events: the actual attenuation over the bound.
    const double frac = std::exp(rayleigh_log_attenuation(L().t.ray, g, E, 1)) / L().t.ray.SGRA[1][g.ECBIN];
    EXPECT_NEAR(events / double(n), frac, 4.0 * std::sqrt(frac * (1 - frac) / n) + 1e-9);
    double counted = 0.0;
    for (double c : count) counted += c;
    int dof = 0;
    const double chi = chi_square(count, prob, counted, dof);
    EXPECT_LT(chi, chi_limit(dof)) << "E=" << E << " dof=" << dof;
  }
}

// Above kappa2^2 = QRMAX (25.5 MeV for this q grid) the cosine follows
// q^2 = kappa2^2 (1 - cos)/2: never below 1 - 2 QRMAX/kappa2^2.
TEST_F(PhotonLoaded, RayleighAtHighEnergyStaysForward) {
  const double E = 1e8;
  EnergyGrid g = L().grid;
  set_current_energy(g, E);
  const double k2 = 2 * E / kMec2;
  const double cmin = 1.0 - 2.0 * L().t.ray.QRMAX[1] / (k2 * k2);
  RngSeeds s;
  int events = 0;
  for (int k = 0; k < 20000; ++k) {
    double cdt;
    int ieff;
    RAYLEIGH(s, L().t.ray, g, E, cdt, 1, ieff);
    if (!ieff) continue;
    ++events;
    ASSERT_GE(cdt, cmin);
    ASSERT_LE(cdt, 1.0);
  }
  EXPECT_GT(events, 0);
}

// A hand-made table: huge attenuation under a small bound gives events;
// below kappa2 = 1e-10 they follow Thomson (1 + cos^2)/2.
TEST(PhotonRayleigh, ThomsonLimitAndDeltaEvent) {
  auto t = std::make_unique<RayleighTables>();
  t->NE = 2;
  t->ERA[1] = std::log(1e-6);
  t->ERA[2] = std::log(1e10);
  t->XSRA[1][1] = t->XSRA[1][2] = std::log(5.0);
  t->IED[1] = 1;
  t->IEU[1] = 2;
  t->SGRA[1][1] = 5.0;
  EnergyGrid g;
  g.ECBIN = 1;
  RngSeeds s;
  const int nb = 20, n = 100000;
  std::vector<double> count(nb), prob(nb);
  for (int i = 0; i < nb; ++i) {
    auto P = [](double c) { return 0.375 * (c + c * c * c / 3.0); };
    prob[i] = P(-1.0 + 2.0 * (i + 1) / nb) - P(-1.0 + 2.0 * i / nb);
  }
  for (int k = 0; k < n; ++k) {
    double cdt;
    int ieff;
    RAYLEIGH(s, *t, g, 1e-6, cdt, 1, ieff);
    ASSERT_EQ(ieff, 1);
    count[std::min(nb - 1, static_cast<int>((cdt + 1.0) / 2.0 * nb))] += 1;
  }
  int dof = 0;
  const double chi = chi_square(count, prob, n, dof);
  EXPECT_LT(chi, chi_limit(dof));

  // A bound far above the attenuation: a delta event, one draw.
  t->SGRA[1][1] = 1e30;
  RngSeeds a, b;
  double cdt = 0.3;
  int ieff = 7;
  RAYLEIGH(a, *t, g, 1e-6, cdt, 1, ieff);
  UNIRAND(b);
  EXPECT_EQ(ieff, 0);
  EXPECT_EQ(cdt, 1.0);
  EXPECT_EQ(a.Seed1, b.Seed1);
  EXPECT_EQ(a.Seed2, b.Seed2);
}

// ---------------------------------------------------------------------------
// Compton sampling.

// Reference: Klein-Nishina, d sigma/d tau ~ (1/tau + tau)(1 - tau sin^2/(1 + tau^2)),
// cos = 1 - (1 - tau)/(kappa tau), binned in ln tau.
TEST_F(PhotonLoaded, ComptonFollowsKleinNishinaAboveFiveMeV) {
  const double E = 2e7, k = E / kMec2, tmin = 1.0 / (1 + 2 * k);
  auto pdf_lnt = [&](double lt) {
    const double tau = std::exp(lt);
    const double c = 1.0 - (1.0 - tau) / (k * tau);
    const double s2 = 1.0 - c * c;
    return tau * (1.0 / tau + tau) * (1.0 - tau * s2 / (1.0 + tau * tau));
  };
  const int nb = 30, n = 200000;
  std::vector<double> count(nb), prob(nb);
  const double l0 = std::log(tmin);
  double tot = 0.0;
  for (int i = 0; i < nb; ++i) {
    prob[i] = simpson(pdf_lnt, l0 * (1.0 - double(i) / nb), l0 * (1.0 - double(i + 1) / nb));
    tot += prob[i];
  }
  for (double& p : prob) p /= tot;
  RngSeeds s;
  for (int j = 0; j < n; ++j) {
    const auto [DE, EP, CDT, ES, CDTS, ISH] = COMPTON(s, L().comp, E, 1);
    const double tau = EP / E;
    ASSERT_NEAR(CDT, 1.0 - (1.0 - tau) / (k * tau), 1e-12);
    ASSERT_LE(std::fabs(CDTS), 1.0);
    const int bin = static_cast<int>((1.0 - std::log(tau) / l0) * nb);
    count[std::clamp(bin, 0, nb - 1)] += 1;
  }
  int dof = 0;
  const double chi = chi_square(count, prob, n, dof);
  EXPECT_LT(chi, chi_limit(dof)) << dof;
}

// Free-electron branch in lead: the energy transfer always covers the
// chosen shell's binding; electrons of shells with KS > 9 or U <= ERLXMIN
// carry the full transfer, others DE - U. The impulse approximation keeps
// the scattered photon within kinematic limits.
TEST_F(PhotonLoaded, ComptonShellEnergyRules) {
  const MaterialComposition& c = L().comp;
  const int M = 2;
  RngSeeds s;
  std::vector<int> hits(c.NOSCCO[M] + 1);
  for (double E : {6e6, 5e5, 1e5, 3e4}) {
    for (int j = 0; j < 40000; ++j) {
      const auto [DE, EP, CDT, ES, CDTS, ISH] = COMPTON(s, c, E, M);
      ASSERT_GE(ISH, 1);
      ASSERT_LE(ISH, c.NOSCCO[M]);
      const double U = c.UICO[M][ISH];
      ASSERT_NEAR(DE, E - EP, 1e-9 * E);
      ASSERT_GE(DE, U * (1 - 1e-12)) << E;
      ASSERT_GT(EP, 0.0);
      ASSERT_LE(std::fabs(CDT), 1.0 + 1e-12);
      const bool full = c.KSCO[M][ISH] > 9 || U <= c.ERLXMIN[M];
      ASSERT_DOUBLE_EQ(ES, full ? DE : DE - U);
      if (E == 6e6) hits[ISH] += 1;
    }
  }
  // Above 5 MeV the K shell (2 of 82 electrons) is chosen about 2/82 of the time.
  const double pK = c.FCO[M][1] / 82.0;
  EXPECT_NEAR(hits[1] / 40000.0, pK, 4 * std::sqrt(pK / 40000.0));
}

// At 1 MeV in water binding barely matters: the mean scattered energy is
// Klein-Nishina's within 0.5 %.
TEST_F(PhotonLoaded, ComptonImpulseApproximationNearKleinNishina) {
  const double E = 1e6, k = E / kMec2, tmin = 1.0 / (1 + 2 * k);
  auto pdf = [&](double tau) {
    const double c = 1.0 - (1.0 - tau) / (k * tau);
    return (1.0 / tau + tau) * (1.0 - tau * (1 - c * c) / (1.0 + tau * tau));
  };
  const double mean = simpson([&](double t) { return t * pdf(t); }, tmin, 1.0, 2000) /
                      simpson(pdf, tmin, 1.0, 2000);
  RngSeeds s;
  double sum = 0.0;
  const int n = 100000;
  for (int j = 0; j < n; ++j) {
    const auto [DE, EP, CDT, ES, CDTS, ISH] = COMPTON(s, L().comp, E, 1);
    sum += EP / E;
  }
  EXPECT_NEAR(sum / n / mean, 1.0, 5e-3);
}

// A material whose every Compton shell is bound by more than the photon's
// energy (below 5 MeV): no scattering, no shell, no random number.
TEST(PhotonCompton, NoShellBelowThePhotonEnergyGivesNoScattering) {
  auto comp = std::make_unique<MaterialComposition>();
  comp->NOSCCO[1] = 2;
  for (int i = 1; i <= 2; ++i) {
    comp->FCO[1][i] = 1.0;
    comp->UICO[1][i] = 2.0e5;
    comp->FJ0[1][i] = 10.0;
  }
  RngSeeds s;
  const RngSeeds before = s;
  const ComptonResult r = COMPTON(s, *comp, 1.5e5, 1);
  EXPECT_EQ(r.DE, 0.0);
  EXPECT_EQ(r.EP, 1.5e5);
  EXPECT_EQ(r.CDT, 1.0);
  EXPECT_EQ(r.ES, 0.0);
  EXPECT_EQ(r.CDTS, 1.0);
  EXPECT_EQ(r.ISH, 0);
  EXPECT_EQ(s.Seed1, before.Seed1);
  EXPECT_EQ(s.Seed2, before.Seed2);
}

// ---------------------------------------------------------------------------
// Photoabsorption sampling.

// Reference: the file's shell cross sections of tungsten at one of its own
// energies (71.8 keV, above the K edge): the shell frequencies among the
// events follow sigma_s/sigma_total; shells at or below ERLXMIN (1 keV:
// N shells and beyond) and the rest of the total give IS 17 with ES = E.
TEST_F(PhotonLoaded, PhotoabsorptionShellFrequencies) {
  const int M = 3;
  auto rows = numbers_of(block_of(L().tungsten, " *** Photoelectric"), 2);
  std::vector<double> row;
  for (auto& r : rows) {
    if (std::fabs(r[0] - 7.18078898e4) < 1.0) row = r;
  }
  ASSERT_EQ(row.size(), 16u);  // E, total, 14 shells
  const double E = row[0];
  std::vector<double> prob(18, 0.0);  // index = IS (1..16, 17)
  for (int s = 1; s <= 14; ++s) {
    const double p = row[1 + s] / row[1];
    if (L().U[74][s] > 1000.0) prob[s] += p;
    else prob[17] += p;
  }
  double shells = 0.0;
  for (int s = 1; s <= 14; ++s) shells += row[1 + s];
  prob[17] += 1.0 - shells / row[1];

  EnergyGrid g = L().grid;
  set_current_energy(g, E);
  RngSeeds s;
  std::vector<double> count(18, 0.0);
  const int n = 200000;
  int events = 0;
  platform::Io& io = *L().io;
  const std::string log0 = io.captured(platform::kMessageLog);
  for (int j = 0; j < n; ++j) {
    double ES;
    int IZ, IS;
    PHOTOABS(io, s, L().t.ph, L().comp, g, E, M, ES, IZ, IS);
    if (IZ == 0) {
      ASSERT_EQ(IS, 0);
      ASSERT_EQ(ES, 0.0);
      continue;
    }
    ASSERT_EQ(IZ, 74);
    ++events;
    count[IS] += 1;
    if (IS == 17) ASSERT_EQ(ES, E);
    else ASSERT_DOUBLE_EQ(ES, E - L().U[74][IS]);
  }
  EXPECT_EQ(io.captured(platform::kMessageLog), log0);  // no bound warning
  const double frac = photo_attenuation(L().t.ph, L().comp, E, M) / L().t.ph.SGPH[M][g.ECBIN];
  EXPECT_NEAR(events / double(n), frac, 4 * std::sqrt(frac * (1 - frac) / n));
  count.erase(count.begin());
  prob.erase(prob.begin());
  int dof = 0;
  const double chi = chi_square(count, prob, events, dof);
  EXPECT_LT(chi, chi_limit(dof)) << dof;
  EXPECT_GT(count[0], 0.0);  // K vacancies occur
}

// Water's elements: H (its one shell at 13.6 eV <= ERLXMIN) and O; a bound
// lowered below the cross section warns at every call.
TEST_F(PhotonLoaded, PhotoabsorptionLowShellAndBoundWarning) {
  auto ph = std::make_unique<PhotoTables>(L().t.ph);
  EnergyGrid g = L().grid;
  const double E = 2e4;
  set_current_energy(g, E);
  RngSeeds s;
  platform::Io& io = *L().io;
  for (int j = 0; j < 2000; ++j) {
    double ES;
    int IZ, IS;
    PHOTOABS(io, s, *ph, L().comp, g, E, 1, ES, IZ, IS);
    if (IZ == 1) {
      ASSERT_EQ(IS, 17);
      ASSERT_EQ(ES, E);
    }
  }
  ph->SGPH[1][g.ECBIN] = 0.5 * photo_attenuation(*ph, L().comp, E, 1);
  auto io2 = platform::Io::memory();
  io2->capture(platform::kMessageLog);
  for (int j = 0; j < 3; ++j) {
    double ES;
    int IZ, IS;
    PHOTOABS(*io2, s, *ph, L().comp, g, E, 1, ES, IZ, IS);
    EXPECT_NE(IZ, 0);  // the bound now is below: always an event
  }
  const std::string w = " WARNING: SGPH is less than the actual mac.\n";
  EXPECT_EQ(io2->captured(platform::kMessageLog), w + w + w);
}

// ---------------------------------------------------------------------------
// Pair production.

// The screening functions of the pair density (Bethe-Heitler with
// screening and Coulomb correction), written out for the reference.
double pair_density(double eps, double eps0, double zeq, double bcb, double f0c) {
  const double a = zeq / 137.03599911, t = std::sqrt(2 * eps0);
  const double F0 = (-1.774 - 12.1 * a + 11.18 * a * a) * t + (8.523 + 73.26 * a - 44.41 * a * a) * t * t -
                    (13.52 + 121.1 * a - 96.41 * a * a) * t * t * t +
                    (8.946 + 62.05 * a - 63.41 * a * a) * t * t * t * t + f0c;
  const double b = eps0 / (bcb * eps * (1 - eps));
  const double g0 = 2 - 2 * std::log(1 + b * b);
  const double h = 4 * b * std::atan(1 / b);
  const double g1 = 3 * (g0 - h);
  const double g2 = g0 - 2.0 / 3.0 + 2 * b * b * (4 - 3 * std::log(1 + 1 / (b * b)) - h);
  const double p1 = std::max((g1 - g2) / 2 + F0, 0.0), p2 = std::max((g1 + g2) / 4 + F0, 0.0);
  return 2 * (eps - 0.5) * (eps - 0.5) * p1 + p2;
}

TEST_F(PhotonLoaded, PairEnergySharingFollowsItsDensity) {
  const ComptonPairTables& cp = L().t.cp;
  for (int M : {1, 2}) {
    const double E = 1e7, e0 = kMec2 / E;
    EnergyGrid g = L().grid;
    set_current_energy(g, E);
    const int nb = 30, n = 100000;
    std::vector<double> count(nb), prob(nb);
    double tot = 0.0;
    for (int i = 0; i < nb; ++i) {
      const double a = e0 + (1 - 2 * e0) * i / nb, b = e0 + (1 - 2 * e0) * (i + 1) / nb;
      prob[i] = simpson([&](double x) { return pair_density(x, e0, cp.ZEQPP[M], cp.BCB[M], cp.F0PP2[M]); }, a, b);
      tot += prob[i];
    }
    for (double& p : prob) p /= tot;
    RngSeeds s;
    for (int j = 0; j < n; ++j) {
      const auto [EE, CDTE, EP, CDTP, IZ, IS] = PAIRPROD(s, cp, L().comp, L().mp, g, E, M);
      ASSERT_NEAR(EE + EP + 1021997.836, E, 1e-6);
      ASSERT_GE(EE, 0.0);
      ASSERT_GE(EP, 0.0);
      ASSERT_LE(std::fabs(CDTE), 1.0);
      ASSERT_LE(std::fabs(CDTP), 1.0);
      const double eps = (EE + kMec2) / E;
      count[std::clamp(static_cast<int>((eps - e0) / (1 - 2 * e0) * nb), 0, nb - 1)] += 1;
      if (IZ != 0) {
        // The vacancy names one of the material's Compton shells.
        bool found = false;
        for (int i = 1; i <= L().comp.NOSCCO[M]; ++i)
          found |= L().comp.KZCO[M][i] == IZ && L().comp.KSCO[M][i] == IS &&
                   L().comp.UICO[M][i] >= L().comp.ERLXMIN[M];
        ASSERT_TRUE(found);
      } else {
        ASSERT_EQ(IS, 30);
      }
    }
    int dof = 0;
    const double chi = chi_square(count, prob, n, dof);
  EXPECT_LT(chi, chi_limit(dof)) << M;
  }
}

// Below 1.1 MeV: uniform sharing, one draw; both particles below their
// EABS get cosine 1; no triplet below its threshold (no draw).
TEST_F(PhotonLoaded, PairBelowElevenHundredKeV) {
  const ComptonPairTables& cp = L().t.cp;
  const double E = 1.05e6, e0 = kMec2 / E;
  EnergyGrid g = L().grid;
  set_current_energy(g, E);
  auto mp = std::make_unique<MaterialParams>(L().mp);
  mp->EABS[1][1] = mp->EABS[3][1] = 1e6;
  RngSeeds s;
  const int n = 50000, nb = 20;
  std::vector<double> count(nb), prob(nb, 1.0 / nb);
  for (int j = 0; j < n; ++j) {
    RngSeeds before = s;
    const auto [EE, CDTE, EP, CDTP, IZ, IS] = PAIRPROD(s, cp, L().comp, *mp, g, E, 1);
    const double u = UNIRAND(before);
    ASSERT_EQ(before.Seed1, s.Seed1);  // exactly one draw
    ASSERT_NEAR(EE, (e0 + (1 - 2 * e0) * u) * E - kMec2, 1e-6);
    ASSERT_EQ(CDTE, 1.0);
    ASSERT_EQ(CDTP, 1.0);
    ASSERT_EQ(IZ, 0);
    ASSERT_EQ(IS, 30);
    count[std::min(nb - 1, static_cast<int>(((EE + kMec2) / E - e0) / (1 - 2 * e0) * nb))] += 1;
  }
  int dof = 0;
  const double chi = chi_square(count, prob, n, dof);
  EXPECT_LT(chi, chi_limit(dof));
}

// ---------------------------------------------------------------------------
// The merge of element tables.

TEST(PhotonMerge, EdgesKeepBothSidesAndValuesAdd) {
  // A: a power law (exact under log-log interpolation) with an edge at 50.
  // B: a power law with its own edge at 50 and a point at 200.
  auto pa = [](double x) { return 1e4 / (x * x); };
  std::vector<double> XA = {0, 10, 50, 50, 100, 1000};
  std::vector<double> YA = {0, pa(10), pa(50), 3 * pa(50), 3 * pa(100), 3 * pa(1000)};
  std::vector<double> XB = {0, 1000, 200, 10};  // unsorted on purpose
  std::vector<double> YB = {0, 1e-3, 1e-3 * std::pow(0.2, -1.5), 1e-3 * std::pow(0.01, -1.5)};
  photo_merge(XA, YA, XB, YB);
  // Union: 10, 50, 50, 100, 200, 1000 (the edge twice).
  const std::vector<double> want = {0, 10, 50, 50, 100, 200, 1000};
  ASSERT_EQ(XA.size(), want.size());
  for (std::size_t i = 1; i < want.size(); ++i) EXPECT_EQ(XA[i], want[i]);
  auto pb = [](double x) { return 1e-3 * std::pow(x / 1000.0, -1.5); };
  EXPECT_NEAR(YA[1], pa(10) + pb(10), 1e-9 * YA[1]);
  EXPECT_NEAR(YA[2], pa(50) + pb(50), 1e-8 * YA[2]);      // below the edge
  EXPECT_NEAR(YA[3], 3 * pa(50) + pb(50), 1e-8 * YA[3]);  // above it
  EXPECT_NEAR(YA[5], 3 * pa(200) + pb(200), 1e-9 * YA[5]);

  // Both tables with an edge at one energy: still only two points there.
  std::vector<double> XC = {0, 10, 50, 50, 100};
  std::vector<double> YC = {0, 1, 1, 2, 1};
  std::vector<double> XD = {0, 10, 50, 50, 100};
  std::vector<double> YD = {0, 1, 1, 3, 1};
  photo_merge(XC, YC, XD, YD);
  const std::vector<double> w2 = {0, 10, 50, 50, 100};
  EXPECT_EQ(XC, w2);
  EXPECT_NEAR(YC[3], 5.0, 1e-8);
  // Values below 1e-75 are raised to it.
  std::vector<double> XE = {0, 1, 2}, YE = {0, 0.0, 0.0};
  photo_merge(XE, YE, {0, 1, 2}, {0, 0.0, 0.0});
  EXPECT_NEAR(YE[1], 2e-75, 1e-88);
}

// ---------------------------------------------------------------------------
// Reader errors, each text once, on hand-written blocks.

std::string ph_header(int iz, int ns, int nd) {
  char b[128];
  std::snprintf(b, sizeof b, "%-41s%3d%-11s%3d%-10s%4d", " *** Photoelectric cross sections,  IZ =", iz,
                ", NSHELL =", ns, ", NDATA =", nd);
  return b;
}
std::string ph_element(int iz, int ns, int nd) {
  std::string s = ph_header(iz, ns, nd) + "\n";
  for (int c = 0; c <= ns; ++c) s += " " + std::to_string(c);
  s += "\n";
  for (int i = 1; i <= nd; ++i) {
    s += " " + std::to_string(100.0 * i);
    for (int c = 0; c <= ns; ++c) s += " 1.0E-20";
    s += "\n";
  }
  return s;
}

TEST(PhotonReaders, ErrorsStopWithTheirTexts) {
  struct Case {
    const char* what;
    int nelem;
    std::string text;
    const char* stop;
    bool silent;
  };
  std::string many;
  for (int z = 1; z <= 6; ++z) many += ph_element(z, 1, 1500);
  const std::vector<Case> cases = {
      {"wrong Z", 1, ph_element(9, 1, 3), "GPHaR. Corrupt material data file.", true},
      {"1501 points", 1, ph_header(1, 1, 1501), "GPHaR. Too many data points.", true},
      {"17 shells", 1, ph_header(1, 17, 3), "GPHaR. Too many shells.", true},
      {"store full", 6, many, "GPHaR. Insufficient memory storage.", true},
  };
  for (const Case& c : cases) {
    auto comp = std::make_unique<MaterialComposition>();
    comp->NELEM[1] = c.nelem;
    for (int i = 1; i <= c.nelem; ++i) {
      comp->IZ[1][i] = i;
      comp->STF[1][i] = 1.0;
    }
    comp->VMOL[1] = 1e22;
    EnergyGrid g;
    EGRID(g, 1000.0, 1e6);
    auto ph = std::make_unique<PhotoTables>();
    auto io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    io->bind_input(3, c.text, "m.mat");
    auto U = [](int, int) { return 600.0; };
    platform::Stop st = stop_of([&] { GPHaR(*io, *ph, *comp, g, U, 1, 3, 6, 1); });
    EXPECT_EQ(st.has_text, !c.silent) << c.what;
    const std::string line = std::string(" ") + c.stop + "\n";
    const std::string log = io->captured(platform::kMessageLog);
    EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << log;
    EXPECT_NE(io->captured(platform::kStdout).find(line), std::string::npos) << c.what;
    if (std::string(c.stop) == "GPHaR. Insufficient memory storage.") {
      const std::string detail = " Insufficient memory storage in GPHaR.\n"
                                 " Increase the value of the parameter NTP to 9000\n";
      EXPECT_EQ(log, detail + line);
      EXPECT_EQ(io->captured(platform::kStdout), detail + line);  // IWR = 6 here
    }
  }
}

TEST(PhotonReaders, RayleighErrors) {
  const std::string water = read_file(fs::path(VORLANE_TEST_DATA) / "materials" / "water.mat");
  const std::string block = block_of(water, " *** Rayleigh");
  auto comp = std::make_unique<MaterialComposition>();
  comp->VMOL[1] = comp->VMOL[2] = 3.3e22;
  EnergyGrid g;
  EGRID(g, 1000.0, 1e9);
  char head[128];
  std::snprintf(head, sizeof head, "%-33s%3d%-8s%4d", " *** Rayleigh scattering,  NP =", 250, ", NE =", 1001);

  // Too many energies.
  {
    auto t = std::make_unique<RayleighTables>();
    auto io = platform::Io::memory();
    io->bind_input(3, std::string(head) + "\n");
    EXPECT_EQ(stop_of([&] { GRAaR(*io, *t, *comp, g, 1, 3, 6, 1); }).text, "GRAaR. Too many data points.");
  }
  // A second material on another energy grid.
  {
    auto t = std::make_unique<RayleighTables>();
    auto io = platform::Io::memory();
    std::string other = block;
    const std::size_t at = other.find("1.00000000E+09");
    ASSERT_NE(at, std::string::npos);
    other.replace(at, 14, "1.10000000E+09");
    io->bind_input(3, block + other);
    GRAaR(*io, *t, *comp, g, 1, 3, 6, 1);
    EXPECT_EQ(stop_of([&] { GRAaR(*io, *t, *comp, g, 2, 3, 6, 1); }).text, "GRAaR. Inconsistent Rayleigh grids.");
  }
  // A form factor that jumps at every point: 150 RITA points cannot follow
  // its spline, and the reader halts.
  {
    auto t = std::make_unique<RayleighTables>();
    auto io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    auto ls = lines_of(block);
    std::string jag = ls[0] + "\n";
    for (int i = 1; i <= 250; ++i) {
      std::istringstream s(ls[i]);
      double q, f;
      s >> q >> f;
      jag += " " + std::to_string(q) + (i % 2 ? " 1.0" : " 1.0E-6") + "\n";
    }
    for (std::size_t i = 251; i < ls.size(); ++i) jag += ls[i] + "\n";
    io->bind_input(3, jag);
    platform::Stop st = stop_of([&] { GRAaR(*io, *t, *comp, g, 1, 3, 6, 1); });
    EXPECT_FALSE(st.has_text);
    const std::string log = io->captured(platform::kMessageLog);
    EXPECT_EQ(log.rfind(" GRAaR. RITA interpolation error is too large.\n The interpolation error is ", 0), 0u)
        << log;
    EXPECT_EQ(io->captured(platform::kStdout), " GRAaR. RITA interpolation error is too large.\n");
  }
}

// The reader leaves the channel at the next block, and bind_photon chains
// the preset after the one already bound.
TEST(PhotonReaders, BindChainsPresetAndReadersLeaveTheNextBlock) {
  MaterialReaders r;
  int before = 0;
  r.preset_element_tables = [&] { ++before; };
  auto t = std::make_unique<PhotonTables>();
  auto comp = std::make_unique<MaterialComposition>();
  EnergyGrid g;
  t->ph.NPTAB = 5;
  t->ph.NPHS[8] = 3;
  bind_photon(r, *t, *comp, g, [](int, int) { return 0.0; });
  r.preset_element_tables();
  EXPECT_EQ(before, 1);
  EXPECT_EQ(t->ph.NPTAB, 0);
  EXPECT_EQ(t->ph.NPHS[8], 0);

  const std::string water = read_file(fs::path(VORLANE_TEST_DATA) / "materials" / "water.mat");
  comp->NELEM[1] = 2;
  comp->IZ[1][1] = 1;
  comp->IZ[1][2] = 8;
  comp->STF[1][1] = 2;
  comp->STF[1][2] = 1;
  comp->VMOL[1] = 3.34e22;
  EGRID(g, 1000.0, 1e8);
  auto io = platform::Io::memory();
  io->bind_input(3, block_of(water, " *** Rayleigh") + "NEXT\n" + block_of(water, " *** Photoelectric cross sections,  IZ =   1") +
                        block_of(water, " *** Photoelectric cross sections,  IZ =   8") + "LAST\n");
  r.GRAaR(*io, 1, 3, 6, 1);
  EXPECT_EQ(io->read_record_or_stop(3), "NEXT");
  r.GPHaR(*io, 1, 3, 6, 1);
  EXPECT_EQ(io->read_record_or_stop(3), "LAST");
  EXPECT_EQ(t->ph.NPTAB, 155);
}

}  // namespace
