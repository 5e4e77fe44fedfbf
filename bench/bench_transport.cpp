// Whole histories in an infinite water medium (no geometry): pop,
// absorption, START, free flight, interaction, until the stack is empty.
// Reports histories per second for electrons and photons.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/flight.h"
#include "engine/interact.h"
#include "engine/mrinit.h"
#include "engine/mrtables.h"
#include "platform/io.h"

namespace {

namespace fs = std::filesystem;
using namespace engine;

// Bundles all transport state. e holds references to the other members, so it must stay declared
// last, and a Water must not be copied or moved.
struct Water {
  std::unique_ptr<PhysicsTables> t = std::make_unique<PhysicsTables>();
  std::unique_ptr<MaterialComposition> comp = std::make_unique<MaterialComposition>();
  MaterialParams mp;
  GaussTables gauss;
  EnergyGrid grid;
  FlightState f;
  ParticleState p;
  std::unique_ptr<SecondaryStack> stack = std::make_unique<SecondaryStack>();
  RngSeeds seeds;
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  EngineView e{*t, *comp, mp, gauss, grid, f, p, *stack, seeds, *io};
};

Water& water() {
  // Built on first use and never freed, so both benchmarks share one initialised medium.
  static Water* w = [] {
    auto* a = new Water;
    const fs::path data = fs::path(__FILE__).parent_path().parent_path() / "tests" / "data" / "materials";
    // Makes a fresh temporary directory and makes it the working directory while MRINIT runs,
    // because MRINIT is given the plain name "water.mat". The old directory is restored afterwards
    // and the copy is deleted.
    std::string tmpl = (fs::temp_directory_path() / "vorlane-bench-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    fs::copy_file(data / "water.mat", dir / "water.mat");
    // Absorption energies are 1e4 for kinds 1 and 3 and 1e3 for kind 2.
    a->mp.EABS[1][1] = a->mp.EABS[3][1] = 1.0e4;
    a->mp.EABS[2][1] = 1.0e3;
    a->mp.C1[1] = a->mp.C2[1] = 0.05;
    a->mp.WCC[1] = a->mp.WCR[1] = 1.0e3;
    // This DSMAX is too large to ever limit a flight.
    a->mp.DSMAX[1] = 1.0e30;
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    MaterialReaders r;
    bind_physics(r, *a->t, *a->comp, a->grid, a->mp);
    // Entry 0 is empty, so the material file sits at 1-based index 1.
    const std::vector<std::string> files = {"", "water.mat"};
    MRINIT(*a->io, {a->mp, a->grid, *a->comp, a->gauss, a->p, *a->stack}, r, 2.0e7, 1, 6, 1, files);
    fs::current_path(old);
    fs::remove_all(dir);
    return a;
  }();
  return *w;
}

// One history of a primary of kind KPAR and energy E0 along +z.
void history(Water& a, int KPAR, double E0) {
  // The stack and the particle are reset at the start of each history, so nothing carries over
  // from the previous one.
  a.stack->count = 0;
  a.p = ParticleState{};
  a.p.MAT = 1;
  a.p.KPAR = KPAR;
  // The primary is stored at the origin, moving along +z (W = 1), with weight 1.
  STORES(*a.stack, a.p, *a.io, {E0, 0, 0, 0, 0, 0, 1, 1.0, KPAR, a.p.ILB, 0});
  while (a.stack->count > 0) {
    pop(*a.stack, a.p);
    START(*a.io, a.p, a.grid, a.f.SOFTFLAG);
    // The particle flies and interacts until absorb reports it as absorbed.
    while (!absorb(a.p, a.mp)) {
      double DS, DE;
      int ICOL;
      FLIGHT(a.e, a.mp.DSMAX[1], DS);
      a.p.X += DS * a.p.U;
      a.p.Y += DS * a.p.V;
      a.p.Z += DS * a.p.W;
      INTERACT(a.e, DE, ICOL);
      benchmark::DoNotOptimize(DE);
    }
    // A positron that leaves the loop with energy still above zero is passed to ANNIHREST.
    if (a.p.KPAR == 3 && a.p.E > 0.0) ANNIHREST(a.e);
  }
}

void BM_ElectronHistory1MeV(benchmark::State& state) {
  Water& a = water();
  // Each iteration runs one complete history, so items per second equals histories per second.
  for (auto _ : state) history(a, 1, 1.0e6);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ElectronHistory1MeV);

void BM_PhotonHistory1MeV(benchmark::State& state) {
  Water& a = water();
  for (auto _ : state) history(a, 2, 1.0e6);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhotonHistory1MeV);

}  // namespace

BENCHMARK_MAIN();
