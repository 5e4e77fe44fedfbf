// Samples per second of the four photon samplers on a hand-made material
// (one element, Compton shells and pair parameters set directly), so that
// the bench needs no material file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "engine/mrinit.h"
#include "engine/photon.h"
#include "platform/io.h"

namespace {

// A single element of atomic number 8 with three Compton shells. Their occupations, 2 + 2 + 4, add
// up to the atomic number.
struct Setup {
  engine::MaterialComposition comp;
  engine::MaterialParams mp;
  engine::EnergyGrid grid;
  engine::ComptonPairTables cp;
  Setup() {
    engine::EGRID(grid, 1000.0, 1e8);
    comp.NELEM[1] = 1;
    comp.IZ[1][1] = 8;
    comp.STF[1][1] = 1.0;
    comp.VMOL[1] = 3.3e22;
    comp.NOSCCO[1] = 3;
    // Index 0 is unused, so that i addresses the 1-based shell slots directly.
    const double f[] = {0, 2, 2, 4}, u[] = {0, 532, 28.5, 7.1}, j[] = {0, 0.113, 0.579, 0.35};
    for (int i = 1; i <= 3; ++i) {
      comp.FCO[1][i] = f[i];
      comp.UICO[1][i] = u[i];
      // Each tabulated value is multiplied by 137.03599911 before it is stored.
      comp.FJ0[1][i] = j[i] * 137.03599911;
      comp.KZCO[1][i] = 8;
      comp.KSCO[1][i] = i;
    }
    comp.ERLXMIN[1] = 1000.0;
    comp.AT[1] = 15.999;
    for (int k = 1; k <= 3; ++k) mp.EABS[k][1] = 1000.0;
    // This must come after the composition is filled in, because the pair parameters are computed
    // from it.
    engine::pair_parameters(cp, comp, 1);
  }
};

void BM_COMPTON(benchmark::State& state) {
  auto s = std::make_unique<Setup>();
  const double E = static_cast<double>(state.range(0));
  engine::RngSeeds seeds;
  for (auto _ : state) {
    const engine::ComptonResult r = engine::COMPTON(seeds, s->comp, E, 1);
    benchmark::DoNotOptimize(r.EP);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_COMPTON)->Arg(100000)->Arg(1000000)->Arg(10000000);

void BM_PAIRPROD(benchmark::State& state) {
  auto s = std::make_unique<Setup>();
  const double E = static_cast<double>(state.range(0));
  // PAIRPROD takes the grid and needs it positioned at E, whereas COMPTON takes no grid.
  engine::set_current_energy(s->grid, E);
  engine::RngSeeds seeds;
  for (auto _ : state) {
    const engine::PairResult r = engine::PAIRPROD(seeds, s->cp, s->comp, s->mp, s->grid, E, 1);
    benchmark::DoNotOptimize(r.EE);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PAIRPROD)->Arg(5000000)->Arg(50000000);

}  // namespace

BENCHMARK_MAIN();
