// The run's sources and tallies as units, and the one ordered list of them.
//
// A unit (driver/sources/, driver/tallies/) is a source or tally with its
// section reader, its hooks, its report writer, its dump block (one
// function that writes and reads it, dump_block.h) and the files it reads
// and writes (run_files.h). The wiring walks kUnits, and only kUnits, for
// everything that must follow one order:
//   - the sections: the sources' sections are read in the list's order
//     before the geometry, the tallies' after the physics section;
//   - the report writers, at every update and in the final report;
//   - the dump: after its header, the block of every unit that is on, in
//     the list's order (dump.h), and the restart reads of those blocks,
//     made by the section readers: a section read out of the list's place
//     stops the run with an internal error before its block is read
//     (unit_restart);
//   - the check of the run's files (run_files.h).
// The history loop does not walk the list: its tally call is a fixed
// sequence of inline hooks (calls.h).
#pragma once

#include <array>
#include <string_view>

namespace driver {

struct Vorlane;
class DumpBlock;
class RunFiles;
struct RestartFile;

enum class Unit { BIGS, PSFS, VDD, SDD, PSF, SR };

struct UnitEntry {
  Unit unit;
  std::string_view name;  // for messages
  bool source;            // a source: its section comes before the geometry
};

// The units in their one order.
inline constexpr std::array<UnitEntry, 6> kUnits{{
    {Unit::BIGS, "box isotropic Gauss spectrum source", true},
    {Unit::PSFS, "phase-space-file source", true},
    {Unit::VDD, "voxel dose tally", false},
    {Unit::SDD, "spatial dose tally", false},
    {Unit::PSF, "phase-space-file tally", false},
    {Unit::SR, "splitting-roulette technique", false},
}};

// Unit u's place in kUnits (0-based).
constexpr int unit_index(Unit u) {
  for (int i = 0; i < static_cast<int>(kUnits.size()); ++i) {
    if (kUnits[static_cast<std::size_t>(i)].unit == u) return i;
  }
  return -1;
}

// Whether unit u is on (its section switched it on).
bool unit_on(const Vorlane& v, Unit u);

// Unit u's dump block, written or read back through b (nothing for a unit
// without one: the box source and the splitting-roulette technique keep
// none).
void unit_block(Vorlane& v, Unit u, DumpBlock& b);

// Adds the blocks of every unit that is on, in the list's order, to the
// dump being written (dump_block, dump.h); nothing when none is.
void write_unit_blocks(Vorlane& v);

// The restart file whose block unit u's section reader reads (null when the
// run does not restart), called once per unit as its section is read. The
// sections come in the list's order: unit u's must be the next one, or the
// run stops with "init:internalERROR: ..." before any block is read in the
// wrong place.
RestartFile* unit_restart(Vorlane& v, Unit u);

// Adds the files that unit u reads and writes (with its section) to files.
void unit_files(const Vorlane& v, Unit u, RunFiles& files);

}  // namespace driver
