// Speed of the quadric step: particles stepped through a stack of slabs
// (steps per second, each step a sampled free path through STEP; a
// particle that leaves is replaced by a new one located with FINDBODY).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/particle.h"
#include "engine/rng.h"
#include "geometry/findbody.h"
#include "geometry/geomin.h"
#include "geometry/step.h"
#include "platform/format.h"
#include "platform/io.h"

namespace {

const std::string kZeros(64, '0');

std::string plane_z(int label, double z) {
  return platform::format("(A8,'(',I4,')')", {"SURFACE ", label}) + "\n" + "INDICES=( 0, 0, 0, 0, 0)\n" +
         platform::format("(A8,'(',ES22.15,',',I4,')')", {"     AZ=", 1.0, 0}) + "\n" +
         platform::format("(A8,'(',ES22.15,',',I4,')')", {"     A0=", -z, 0}) + "\n" + kZeros + "\n";
}

// n slabs of 1 cm along z inside the cylinder r < 20 cm; materials cycle
// 1, 2, 1, 2, 0 (every fifth slab is a vacuum gap).
std::string layered(int n) {
  std::string s = "layered slabs\n" + kZeros + "\n";
  for (int k = 0; k <= n; ++k) s += plane_z(k + 1, k);
  s += platform::format("(A8,'(',I4,')')", {"SURFACE ", n + 2}) + "\nINDICES=( 1, 1, 0, 0,-1)\n" +
       platform::format("(A8,'(',ES22.15,',',I4,')')", {"X-SCALE=", 20.0, 0}) + "\n" +
       platform::format("(A8,'(',ES22.15,',',I4,')')", {"Y-SCALE=", 20.0, 0}) + "\n" + kZeros + "\n";
  const int mats[5] = {1, 2, 1, 2, 0};
  for (int k = 0; k < n; ++k) {
    s += platform::format("(A8,'(',I4,')')", {"BODY    ", k + 1}) + "\n" +
         platform::format("('MATERIAL(',I4,')')", {mats[k % 5]}) + "\n";
    for (auto [label, sp] : {std::pair{k + 1, 1}, std::pair{k + 2, -1}, std::pair{n + 2, -1}}) {
      s += platform::format("(A8,'(',I4,'), SIDE POINTER=(',I2,')')", {"SURFACE ", label, sp}) + "\n";
    }
    s += kZeros + "\n";
  }
  return s + "END      " + std::string(55, '0') + "\n";
}

void start(geometry::QuadricTracker& t, engine::ParticleState& p, engine::RngSeeds& seeds, int n) {
  p.X = 0.0;
  p.Y = 0.0;
  p.Z = n * engine::UNIRAND(seeds);
  const double w = 2.0 * engine::UNIRAND(seeds) - 1.0;
  const double phi = 6.283185307179586 * engine::UNIRAND(seeds);
  const double r = std::sqrt(1.0 - w * w);
  p.U = r * std::cos(phi);
  p.V = r * std::sin(phi);
  p.W = w;
  geometry::FINDBODY(t, p);
}

void BM_StepLayered(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto io = platform::Io::memory();
  io->bind_input(15, layered(n), "layered.geo");
  io->capture(16);
  io->capture(platform::kMessageLog);
  geometry::QuadricGeometry q;
  const double par[1] = {0.0};
  geometry::GEOMIN(*io, q, par, 1, 15, 16);
  geometry::QuadricTracker t(q, io.get());
  engine::RngSeeds seeds;
  engine::ParticleState p;
  start(t, p, seeds, n);
  double dsef = 0.0;
  int ncross = 0;
  for (auto _ : state) {
    const double ds = -std::log(engine::UNIRAND(seeds)) * 0.8;
    geometry::STEP(t, p, ds, dsef, ncross);
    benchmark::DoNotOptimize(dsef);
    if (p.IBODY > t.nbody) start(t, p, seeds, n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StepLayered)->Arg(10)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
