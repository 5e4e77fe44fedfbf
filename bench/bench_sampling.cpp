// Sampling speed of RITA tables, alias tables and the truncated Gaussian
// (samples per second, each including its UNIRAND draw).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/rita.h"
#include "engine/rng.h"
#include "platform/io.h"

namespace {

void BM_RitaSample(benchmark::State& state) {
  auto io = platform::Io::memory();
  auto T = std::make_unique<engine::RitaTable>();
  double errm = 0.0;
  // Builds the table for exp(-x)(1 + cos 3x) on [0, 10]. The benchmark argument (128 or 512) sets
  // the table size.
  engine::RITAI0([](double x) { return std::exp(-x) * (1.0 + std::cos(3.0 * x)); }, 0.0, 10.0,
                 static_cast<int>(state.range(0)), 32, errm, *T, *io);
  engine::RngSeeds seeds;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine::rita_sample(*T, engine::UNIRAND(seeds)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RitaSample)->Arg(128)->Arg(512);

void BM_AliasSample(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // F is 1-based, so it needs n + 1 slots; FA and IA get n + 2.
  std::vector<double> F(n + 1, 0.0), FA(n + 2);
  std::vector<std::int32_t> IA(n + 2);
  // Fixed seeds make the random weights, and so the alias table, the same on every run.
  engine::RngSeeds seeds{1, 2};
  for (int i = 1; i <= n; ++i) F[i] = engine::UNIRAND(seeds);
  engine::IRND0(F, n, FA, IA);
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine::alias_sample(FA, IA, n, engine::UNIRAND(seeds)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AliasSample)->Arg(10)->Arg(1000);

void BM_RNDGAUSS(benchmark::State& state) {
  auto io = platform::Io::memory();
  engine::GaussTables G;
  // RNDG30 must fill the tables before RNDGAUSS can sample from them.
  engine::RNDG30(G, *io);
  engine::RngSeeds seeds;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine::RNDGAUSS(G, seeds));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RNDGAUSS);

}  // namespace

BENCHMARK_MAIN();
