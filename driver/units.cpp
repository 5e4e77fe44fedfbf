// The wiring's walks over the units: their switches, dump blocks, restart
// reads in order and files.
#include "driver/units.h"

#include <string>

#include "driver/dump.h"
#include "driver/dump_block.h"
#include "driver/run_files.h"
#include "driver/vorlane.h"
#include "platform/stop.h"

namespace driver {

bool unit_on(const Vorlane& v, Unit u) {
  switch (u) {
    case Unit::BIGS:
      return v.bigs.on;
    case Unit::PSFS:
      return v.psfs.on;
    case Unit::VDD:
      return v.vdd.on;
    case Unit::SDD:
      return v.sdd.on;
    case Unit::PSF:
      return v.psf_tally.on;
    case Unit::SR:
      return v.sr.on;
  }
  // Reached only for a value outside the enum's listed members.
  return false;
}

void unit_block(Vorlane& v, Unit u, DumpBlock& b) {
  switch (u) {
    case Unit::PSFS:
      PSFSblock(v.psfs, b);
      return;
    case Unit::VDD:
      VDDblock(v.vdd, v.vox, b);
      return;
    case Unit::SDD:
      SDDblock(v.sdd, b);
      return;
    case Unit::PSF:
      PSFblock(v.psf_tally, b);
      return;
    // These two units keep no dump block, so nothing is written or read for them.
    case Unit::BIGS:
    case Unit::SR:
      return;
  }
}

void write_unit_blocks(Vorlane& v) {
  platform::BinWriter* w = dump_block(v.dump, v.run);
  // A null writer from dump_block means no dump is being written, and then no block is added.
  if (w == nullptr) return;
  DumpBlock b(*w);
  // The order of kUnits fixes the blocks' order in the dump. unit_restart enforces the same order
  // when the blocks are read back.
  for (const UnitEntry& e : kUnits) {
    if (unit_on(v, e.unit)) unit_block(v, e.unit, b);
  }
}

RestartFile* unit_restart(Vorlane& v, Unit u) {
  const int k = unit_index(u);
  // units_read counts the sections read so far, so unit u is in place only when its index equals
  // that count. Example: SDD (index 3) read after only BIGS and PSFS (count 2) stops the run,
  // naming the voxel dose tally as the one due next.
  if (k != v.units_read) {
    // Once every unit has been read, no unit is due next, and the message says "no other".
    const std::string expected =
        v.units_read < static_cast<int>(kUnits.size())
            ? "the " + std::string(kUnits[static_cast<std::size_t>(v.units_read)].name) + "'s"
            : "no other";
    platform::stop("init:internalERROR: the " +
                   std::string(kUnits[static_cast<std::size_t>(k)].name) +
                   "'s section is read out of the units' order (" + expected +
                   " comes next); its restart block would be read in another's place.");
  }
  // The count is advanced only after the check. A second read of the same unit then has an index
  // below the count, so it stops the run.
  ++v.units_read;
  return restart_block(v.restart, v.run);
}

void unit_files(const Vorlane& v, Unit u, RunFiles& files) {
  switch (u) {
    case Unit::PSFS:
      PSFSfiles(v.psfs, files);
      return;
    case Unit::VDD:
      VDDfiles(v.vdd, files);
      return;
    case Unit::SDD:
      SDDfiles(v.sdd, files);
      return;
    case Unit::PSF:
      PSFfiles(v.psf_tally, files);
      return;
    case Unit::BIGS:
    case Unit::SR:
      return;  // no files
  }
}

}  // namespace driver
