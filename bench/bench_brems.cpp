// Samples per second of the bremsstrahlung samplers EBR (photon energy)
// and EBRANG (photon polar cosine, tabulated and boosted branches), on
// tables read from a synthetic spectrum and angular block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/brems.h"
#include "engine/mrinit.h"
#include "platform/format.h"
#include "platform/io.h"

namespace {

// Resizes to exactly w characters, padding with blanks or cutting a longer label, so each header
// label fills a fixed column width.
std::string pad(std::string s, std::size_t w) {
  s.resize(w, ' ');
  return s;
}

// Builds bremsstrahlung tables from a synthetic text block held in memory. Each benchmark
// constructs its own copy before its timed loop, so table reading is never timed.
struct Loaded {
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  std::unique_ptr<engine::BremsTables> t = std::make_unique<engine::BremsTables>();
  engine::EnergyGrid grid;
  engine::MaterialParams mp;

  Loaded() {
    io->capture(platform::kMessageLog);
    // The grid runs from 1e3 to 1e8, and WCR of material 1 is set to the grid's lower end.
    engine::EGRID(grid, 1e3, 1e8);
    mp.WCR[1] = 1e3;
    std::string s = platform::format(
        "(A,1P,E12.5,A,I4)", {pad(" *** Scaled bremsstrahlung x-section,  ZEQ =", 45), 7.5, pad(",  NDATA =", 10), 57});
    s += "\n";
    // There are 57 energies, log-spaced from 50 (n = 1) to 50 * 2e7 = 1e9 (n = 57). Each record
    // holds 32 values, laid out as 5 on the energy line, then 5 rows of 5, then a last line of 2
    // plus a trailing 1.0.
    for (int n = 1; n <= 57; ++n) {
      const double E = 50.0 * std::pow(2e7, (n - 1) / 56.0);
      double c[33];
      for (int k = 1; k <= 32; ++k) {
        const double x = engine::kBremsKappa[k];
        // The value is a quadratic in kappa, scaled by (E/1e3)^0.05; at E = 1e3 and kappa = 0 it
        // is exactly 20.
        c[k] = (20.0 + 10.0 * x - 15.0 * x * x) * std::pow(E / 1e3, 0.05);
      }
      s += platform::format("(1P,E9.2,5E12.5)", {E, c[1], c[2], c[3], c[4], c[5]}) + "\n";
      for (int r = 0; r < 5; ++r) {
        const int b = 6 + 5 * r;
        s += platform::format("(9X,1P,5E12.5)", {c[b], c[b + 1], c[b + 2], c[b + 3], c[b + 4]}) + "\n";
      }
      s += platform::format("(9X,1P,2E12.5,36X,E10.3)", {c[31], c[32], 1.0}) + "\n";
    }
    s += platform::format("(A,1P,E12.5,A,I4)",
                          {pad(" *** Bremss angular distribution,  ZEQ =", 40), 7.5, pad(",  NDATA =", 10), 24}) +
         "\n";
    // Six energies times four kappa values give the 24 records that NDATA announces.
    for (int i = 1; i <= 6; ++i)
      for (int j = 1; j <= 4; ++j) {
        const double E = engine::kBremsAngE[i];
        // beta = sqrt((E + 1021997.836) E) / (E + 510998.918); for E = 510998.918 this gives
        // sqrt(3)/2, about 0.866.
        const double beta = std::sqrt((E + 1021997.836) * E) / (E + 510998.918);
        s += platform::list_record({i, j, E, engine::kBremsAngK[j], 0.5 * beta * 7.5, 0.0}) + "\n";
      }
    io->bind_input(3, s, "bench.mat");
    // EBRR must run before BRAR, because the spectrum block comes before the angular block in the
    // same unit-3 input.
    engine::EBRR(*io, *t, grid, mp, 1, 3, 6, 1);
    engine::BRAR(*io, *t, 1, 3, 6, 1);
  }
};

void BM_EBR(benchmark::State& state) {
  Loaded L;
  const double E = static_cast<double>(state.range(0));
  // The grid is positioned at E once, outside the loop, because every EBR call samples at that
  // same energy.
  engine::set_current_energy(L.grid, E);
  engine::RngSeeds rng;
  for (auto _ : state) benchmark::DoNotOptimize(engine::EBR(rng, *L.t, L.grid, L.mp, *L.io, E, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EBR)->Arg(100000)->Arg(10000000);

void BM_EBRANG(benchmark::State& state) {
  Loaded L;
  const double E = static_cast<double>(state.range(0));
  engine::RngSeeds rng;
  // The second energy passed is 30% of E, for example 3e4 when E is 1e5.
  for (auto _ : state) benchmark::DoNotOptimize(engine::EBRANG(rng, *L.t, E, 0.3 * E, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EBRANG)->Arg(100000)->Arg(10000000);

}  // namespace

BENCHMARK_MAIN();
