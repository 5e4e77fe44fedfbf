// Sampling speed of hard inelastic collisions of electrons and positrons
// in water (samples per second, each with all its UNIRAND draws).
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/inelastic.h"
#include "engine/mrinit.h"
#include "platform/io.h"

namespace {

// An oscillator model of water in material slot 1, with five oscillators. The oscillator strengths
// sum to 2 + 2 + 2 + 1.33333 + 2.66667 = 10, matching ZT.
struct Water {
  std::unique_ptr<engine::MaterialComposition> comp = std::make_unique<engine::MaterialComposition>();
  engine::MaterialParams mp;
  engine::EnergyGrid grid;
  std::unique_ptr<engine::InelasticTables> t = std::make_unique<engine::InelasticTables>();

  Water() {
    auto& c = *comp;
    const double f[] = {2.0, 2.0, 2.0, 1.33333, 2.66667};
    const double u[] = {13.6, 532.0, 28.5, 7.1, 7.1};
    const double w[] = {39.67472202, 1521.403047, 81.87881212, 21.28921929, 22.23067071};
    const int ks[] = {1, 1, 2, 3, 4};
    c.NOSC[1] = 5;
    for (int k = 1; k <= 5; ++k) {
      c.F[1][k] = f[k - 1];
      c.UI[1][k] = u[k - 1];
      c.WRI[1][k] = w[k - 1];
      c.KS[1][k] = ks[k - 1];
    }
    c.ZT[1] = 10.0;
    // Molecules per gram, 6.0221415e23 / 18.0148, which is about 3.343e22.
    c.VMOL[1] = 6.0221415e23 / 18.0148;
    // OP2 is 4 pi times ZT times VMOL times two fixed factors, so it must be computed after ZT and
    // VMOL are set.
    c.OP2[1] = 12.566370614359172 * 10.0 * c.VMOL[1] * 1.48184711385634e-25 * 740.4594464068404;
    c.ERLXMIN[1] = 1e3;
    mp.WCC[1] = 1e3;
    engine::EGRID(grid, 1e3, 1e8);
    auto io = platform::Io::memory();
    engine::InelasticXS xs;
    engine::InelasticScratch scr;
    // At each grid energy the scratch data from EINXS is stored under kind 1, and the data from
    // PINXS under kind 3. Each store has to follow its own call, because the next call reuses scr.
    for (int i = 1; i <= engine::NEGP; ++i) {
      engine::EINXS(*io, c, grid.EGE[i], 1e3, 1, xs, scr);
      t->DEL[1][i] = xs.DELTA;
      engine::store_oscillator_selection(*t, 1, 1, i, 5, scr);
      engine::PINXS(*io, c, grid.EGE[i], 1e3, 1, xs, scr);
      engine::store_oscillator_selection(*t, 3, 1, i, 5, scr);
    }
  }
};

void run(benchmark::State& state, bool positron) {
  // This is static, so the tables are built once and shared by both benchmarks and all three
  // energies.
  static Water w;
  const double E = static_cast<double>(state.range(0));
  engine::set_current_energy(w.grid, E);
  // The density-effect value is looked up once, after the grid is set to E, and the same value is
  // passed to every sample.
  const double delta = engine::density_effect_at(*w.t, w.grid, 1);
  engine::RngSeeds rng;
  for (auto _ : state) {
    const engine::InelasticResult r =
        (positron ? engine::PINEL : engine::EINEL)(rng, *w.t, *w.comp, w.mp, w.grid, E, delta, 1);
    benchmark::DoNotOptimize(r.DE);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EINEL(benchmark::State& state) { run(state, false); }
void BM_PINEL(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_EINEL)->Arg(10000)->Arg(1000000)->Arg(50000000);
BENCHMARK(BM_PINEL)->Arg(10000)->Arg(1000000)->Arg(50000000);

}  // namespace

BENCHMARK_MAIN();
