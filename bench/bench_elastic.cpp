// Hard elastic deflections per second: ELANG for both signs of B, and the
// tabulated sampler on the water tables at 100 keV (read once from the
// committed material file's elastic blocks).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/elastic.h"
#include "engine/mrinit.h"
#include "platform/io.h"

namespace {

void BM_ELANG(benchmark::State& state) {
  engine::RngSeeds seeds{};
  const double B = state.range(0) ? -0.1 : 0.3;
  for (auto _ : state) benchmark::DoNotOptimize(engine::ELANG(0.01, B, 0.4, seeds));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ELANG)->Arg(0)->Arg(1);

void BM_TabulatedHardElastic(benchmark::State& state) {
  // The source tree's water file, found from this file's own path.
  std::string path = __FILE__;
  path = path.substr(0, path.rfind("bench/")) + "tests/data/materials/water.mat";
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  const auto a = text.find(" *** Electron and positron elastic");
  const auto b = text.find(" *** Electron impact ionisation");
  if (a == std::string::npos || b == std::string::npos) {
    state.SkipWithError("water.mat not found");
    return;
  }
  auto io = platform::Io::memory();
  io->bind_input(3, text.substr(a, b - a));
  auto grid = std::make_unique<engine::EnergyGrid>();
  auto comp = std::make_unique<engine::MaterialComposition>();
  auto mp = std::make_unique<engine::MaterialParams>();
  auto in = std::make_unique<engine::ElasticInputs>();
  auto t = std::make_unique<engine::ElasticTables>();
  engine::EGRID(*grid, 1.0e3, 1.0e7);
  comp->RHO[1] = 1.0;
  comp->VMOL[1] = 3.3428e22;
  mp->C1[1] = mp->C2[1] = 0.05;
  for (int i = 1; i <= engine::NEGP; ++i) in->electron.STP[i] = in->positron.STP[i] = 2.0e6;
  engine::EELXS(*io, *t, *comp, *grid, *mp, *in, 1, 3, 6, 0);
  engine::EELdR(*io, *t, *comp, *grid, *mp, *in, 1, 3, 6, 0);
  engine::set_current_energy(*grid, 1.0e5);
  engine::RngSeeds seeds{};
  for (auto _ : state)
    benchmark::DoNotOptimize(engine::sample_hard_elastic(*t, *grid, 1, 1, 1.0e5, seeds));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TabulatedHardElastic);

}  // namespace

BENCHMARK_MAIN();
