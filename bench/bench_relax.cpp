// Cascades per second of RELAXCASCADE (a lead K vacancy) and selections per
// second of SHELLSEL (lead at 100 keV), on lead's committed material data.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/ionise.h"
#include "engine/mrinit.h"
#include "engine/relax.h"
#include "platform/io.h"

namespace {

// Returns the text from the first line that begins with prefix through to the end of the text.
// Matches inside a line are ignored. If no line matches, the result is empty, so the following
// reader sees no input.
std::string from_line(const std::string& text, const std::string& prefix) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.compare(pos, prefix.size(), prefix) == 0) return text.substr(pos);
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return "";
}

// Lead data for material 1, read from the lead material file in the source tree. The path is found
// relative to this file's directory.
struct Lead {
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  std::unique_ptr<engine::RelaxationTables> rt = std::make_unique<engine::RelaxationTables>();
  std::unique_ptr<engine::InnerShellTables> ion = std::make_unique<engine::InnerShellTables>();
  std::unique_ptr<engine::MaterialComposition> comp = std::make_unique<engine::MaterialComposition>();
  std::unique_ptr<engine::MaterialParams> mp = std::make_unique<engine::MaterialParams>();
  std::unique_ptr<engine::SecondaryStack> stack = std::make_unique<engine::SecondaryStack>();
  engine::EnergyGrid grid;
  engine::ParticleState p;

  Lead() {
    const auto file = std::filesystem::path(__FILE__).parent_path() / ".." / "tests" / "data" / "materials" / "lead.mat";
    std::ifstream f(file);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    // The grid's lower end, ERLXMIN and all three EABS values are set to the same 100.
    engine::EGRID(grid, 100.0, 1e8);
    comp->NELEM[1] = 1;
    comp->IZ[1][1] = 82;
    comp->STF[1][1] = 1.0;
    comp->ERLXMIN[1] = 100.0;
    mp->EABS[1][1] = mp->EABS[2][1] = mp->EABS[3][1] = 100.0;
    // Unit 3 is bound to the file from the relaxation data onward, and later rebound from the
    // ionisation header onward. Each reader therefore starts at its own block, whatever order the
    // blocks appear in.
    io->bind_input(3, from_line(text, " Atomic number ="));
    engine::RELAXR(*io, *rt, *comp, 1, 1, 3, 6, 1);
    io->bind_input(3, from_line(text, " *** Electron impact ionisation"));
    engine::ESIaR(*io, ion->electron, *rt, *comp, grid, 1, 3, 6, 1);
    // A particle of kind 2 in material 1 at 1e5, with the grid positioned at that energy so that
    // SHELLSEL can use it.
    p.MAT = 1;
    p.KPAR = 2;
    p.WGHT = 1.0;
    p.E = 1e5;
    engine::set_current_energy(grid, p.E);
  }
};

void BM_RelaxCascadeLeadK(benchmark::State& state) {
  Lead d;
  engine::RngSeeds seeds;
  for (auto _ : state) {
    // The stack is emptied before every cascade, so that secondaries from earlier iterations do
    // not pile up.
    d.stack->count = 0;
    engine::RELAXCASCADE(*d.rt, *d.mp, *d.comp, d.p, *d.stack, *d.io, seeds, 82, 1, 3);
    benchmark::DoNotOptimize(d.stack->count);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelaxCascadeLeadK);

void BM_ShellselLead100keV(benchmark::State& state) {
  Lead d;
  engine::RngSeeds seeds;
  // iz and is are outputs that each call overwrites.
  int iz = 0, is = 0;
  for (auto _ : state) {
    engine::SHELLSEL(d.ion->electron, *d.rt, *d.comp, d.grid, d.p, seeds, iz, is);
    benchmark::DoNotOptimize(is);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShellselLead100keV);

}  // namespace

BENCHMARK_MAIN();
