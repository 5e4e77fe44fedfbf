// Speed of the voxel tracking: geostep calls per second through a box of
// 100 x 100 x 100 voxels of 1 mm inside a sphere (the transparent body).
// Each call walks a sampled free path at nominal density; a particle that
// leaves the box is replaced by a new one located with geolocate. Two
// material patterns: thick layers (most walls do not stop the step) and a
// checkerboard of voxels (every wall is a material interface).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/particle.h"
#include "engine/rng.h"
#include "geometry/geomin.h"
#include "geometry/geostep.h"
#include "geometry/step.h"
#include "geometry/voxel.h"
#include "platform/format.h"
#include "platform/io.h"

namespace {

constexpr int kN = 100;       // voxels per axis
constexpr double kSide = 0.1;  // cm

// The sphere r = 20 cm about the box centre, material 1.
std::string sphere_geometry() {
  const std::string zeros(64, '0');
  auto value = [](const char* key, double v) { return platform::format("(A8,'(',ES22.15,',',I4,')')", {key, v, 0}); };
  std::string s = "voxel bench\n" + zeros + "\n" + platform::format("(A8,'(',I4,')')", {"SURFACE ", 1}) + "\n" +
                  "INDICES=( 1, 1, 1, 0,-1)\n";
  for (const char* k : {"X-SCALE=", "Y-SCALE=", "Z-SCALE="}) s += value(k, 20.0) + "\n";
  for (const char* k : {"X-SHIFT=", "Y-SHIFT=", "Z-SHIFT="}) s += value(k, 0.5 * kN * kSide) + "\n";
  s += zeros + "\n" + platform::format("(A8,'(',I4,')')", {"BODY    ", 1}) + "\n" +
       platform::format("('MATERIAL(',I4,')')", {1}) + "\n" +
       platform::format("(A8,'(',I4,'), SIDE POINTER=(',I2,')')", {"SURFACE ", 1, -1}) + "\n" + zeros + "\n";
  return s + "END      " + std::string(55, '0') + "\n";
}

struct Setup {
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  geometry::QuadricGeometry q;
  std::unique_ptr<geometry::QuadricTracker> t;
  geometry::VoxelGrid g;

  explicit Setup(bool checkerboard) {
    io->bind_input(15, sphere_geometry(), "bench.geo");
    io->capture(16);
    io->capture(platform::kMessageLog);
    const double par[1] = {0.0};
    geometry::GEOMIN(*io, q, par, 1, 15, 16);
    t = std::make_unique<geometry::QuadricTracker>(q, io.get());
    g.nx = g.ny = g.nz = kN;
    g.nxy = kN * kN;
    g.dx = g.dy = g.dz = kSide;
    g.idx = g.idy = g.idz = 1.0 / kSide;
    g.VBB = {kN * kSide, kN * kSide, kN * kSide};
    g.transparent_body = 1;
    g.transparent_mat = 1;
    const int n = kN * kN * kN;
    g.mat.assign(n + 1, 1);
    g.dens.assign(n + 1, 1.0f);
    g.idens.assign(n + 1, 1.0f);
    engine::RngSeeds s;
    for (int k = 1; k <= kN; ++k) {
      for (int j = 1; j <= kN; ++j) {
        for (int i = 1; i <= kN; ++i) {
          const int v = g.index(i, j, k);
          g.mat[v] = checkerboard ? 1 + (i + j + k) % 2 : 1 + (k - 1) / 25 % 2;
          g.dens[v] = static_cast<float>(0.8 + 0.4 * engine::UNIRAND(s));
          g.idens[v] = 1.0f / g.dens[v];
        }
      }
    }
  }
};

void start(Setup& s, engine::ParticleState& p, engine::RngSeeds& seeds) {
  p.X = kN * kSide * engine::UNIRAND(seeds);
  p.Y = kN * kSide * engine::UNIRAND(seeds);
  p.Z = kN * kSide * engine::UNIRAND(seeds);
  const double w = 2.0 * engine::UNIRAND(seeds) - 1.0;
  const double phi = 6.283185307179586 * engine::UNIRAND(seeds);
  const double r = std::sqrt(1.0 - w * w);
  p.U = r * std::cos(phi);
  p.V = r * std::sin(phi);
  p.W = w;
  geometry::geolocate(*s.t, s.g, p);
}

void BM_GeostepVoxels(benchmark::State& state) {
  Setup s(state.range(0) == 1);
  engine::RngSeeds seeds;
  engine::ParticleState p;
  start(s, p, seeds);
  double dsef = 0.0;
  int ncross = 0;
  for (auto _ : state) {
    const double ds = -std::log(engine::UNIRAND(seeds)) * 0.5;
    geometry::geostep(*s.t, s.g, p, ds, dsef, ncross);
    benchmark::DoNotOptimize(dsef);
    if (s.g.cur == 0) start(s, p, seeds);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeostepVoxels)->Arg(0)->ArgName("checkerboard")->Arg(1);

}  // namespace

BENCHMARK_MAIN();
