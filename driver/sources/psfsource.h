// The phase-space-file source: delivers, history by history, the particles
// stored in a phase-space file, either Vorlane's own text file (2008 layout
// or the older pre-2008 layout) or an IAEA file pair read through the
// phase-space library. Every particle is turned by three Euler angles,
// shifted and split into copies of lower weight. One particle is always
// read ahead: the first particle of the next history, whose history
// increment DeltaN tells how far the history counter moves.
//
// The text file's layouts are those of psf_text.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/dump_block.h"
#include "driver/inimrd.h"
#include "driver/phsp_library.h"
#include "driver/psf_text.h"
#include "driver/restart.h"
#include "driver/run_files.h"
#include "driver/views.h"
#include "engine/particle.h"
#include "phasespace/source_table.h"
#include "platform/io.h"
#include "sections/section.h"

namespace driver {

// Where the source's maximum energy comes from: a pass over the particles
// (the validation pass, or the pass made for a maximum declared as 0), the
// IAEA header, or the section's maximum-energy line.
enum class PsfEmaxFrom { file, header, declared };

// The state of the source, written by PSFinisrc and advanced by PSFsource.
struct PsfSourceState {
  bool on = false;               // source active
  bool iaea = false;             // false: text file; true: IAEA file pair
  bool increments_known = false; // DeltaN comes from the file (text, or IAEA kind 1)
  bool layout2008 = true;        // text layout: true 2008, false pre-2008
  int channel = -1;              // Io channel of the open text file
  int split = 1;                 // copies pushed per particle, >= 1
  // R = Rz(phi) Ry(theta) Rz(omega), applied to column vectors; 1-based.
  std::array<std::array<double, 4>, 4> R{};
  std::array<double, 4> shift{};  // cm, 1-based
  PsfParticle pending;            // the particle read ahead
  std::int64_t particles_read = 0;  // particle lines / records read, pending included
  std::int64_t lines_read = 0;      // text lines read, comments included (IAEA: = particles)
  std::int64_t particles_at_start = 0;  // the counters just before the read-ahead
  std::int64_t lines_at_start = 0;      //   of the next history (the dump block)
  std::int64_t restart_particles = 0;   // the counters read back from the restart file
  std::int64_t restart_lines = 0;
  bool exhausted = false;  // the end of the file was met: nothing more to deliver
  std::string name;        // the file's name as the section gives it (first word)
  std::string file;        // the file the messages name: the text file, or the IAEA record file
  // The maximum energy in use (eV), reported to the physics set-up, and
  // where it came from; 0 until it is known: the passes that find it read
  // the particles without checking them against it (psf_check_energy).
  double emax = 0.0;
  PsfEmaxFrom emax_from = PsfEmaxFrom::file;

  // IAEA input.
  int source_id = -1;               // the library's id of the open source; -1 none
  std::int64_t PARTICLES = 0;       // records declared by the header
  std::int64_t ORIG_HISTORIES = 0;  // primary histories declared by the header
  std::array<bool, 7> is_constant{};    // x, y, z, u, v, w, weight (0-based, library order)
  std::array<float, 7> constant_value{};
  // For the extra-long kinds 1..7: present, and the 0-based position of that
  // extra long in a record (the library's numbering).
  std::array<bool, 8> kind_present{};
  std::array<int, 8> kind_position{};
  phasespace::extra_longs extra_longs{};    // of the last record read
  phasespace::extra_floats extra_floats{};
};

// ---- Section reader -----------------------------------------------------
// PSFinisrc: reads "[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]" from
// `in` into s (console lines on standard output; every error writes its
// lines and stops). active (out): the switch is ON. emax (out, eV, written
// only when ON): the maximum energy in use, also kept in s.emax (see "The
// maximum energy" below; IAEA pairs: IAEAiniread). A text file read
// without the validation pass takes the declared maximum, or, when the
// section declares none, the largest energy its particles need, from one
// pass over them with a warning.
// Opens the file (a text file on a free channel, an IAEA pair in lib),
// skips what a dumped run used (its block read from `restart` when not
// null) and reads the first particle ahead. N: histories completed
// (restart) or 0.
void PSFinisrc(sections::SectionInput& in, PsfSourceState& s, PhspLibrary& lib,
               RestartFile* restart, double N, bool& active, double& emax);

// ---- Checks of every particle read -------------------------------------------
// The largest weight a particle of a phase-space file may carry. The tallies
// score weight x energy and sum the squares of the scores of each history:
// with energies up to 1e9 eV (the energy check) and at most 1e15 histories,
// weight^2 x energy^2 x histories stays below 1e30^2 x 1e18 x 1e15 = 1e93,
// 215 orders of magnitude below the largest double (1.8e308), which leaves
// room for many particles to a history, a splitting factor, a roulette
// survivor's weight and a score per gram of a light voxel. The bound fits a
// 32-bit real, so that IAEA weights meet the same test (1e30 itself has no
// 32-bit form: the nearest lies above it).
inline constexpr double kPsfMaxWeight = 1.0e30;

// Why a particle read from a phase-space file cannot be delivered: the first
// fault found, in this order.
enum class PsfFault {
  none,
  kind,            // KPAR not 1, 2 or 3
  energy,          // the energy checked outside 0..1e9 eV, or not a number
  direction,       // U, V or W not finite
  null_direction,  // U^2 + V^2 + W^2 < 1e-30
  position,        // X, Y or Z not finite
  // WGHT negative (the driver's mark of a killed particle), above
  // kPsfMaxWeight, or not a number. 0 is a weight: the tally's text files
  // end with a weight-0 particle that carries the trailing histories.
  weight,
  // DeltaN negative: the history number never moves back. 0 is an
  // increment: a further particle of the same history.
  history,
};
// The checks that the validation pass and the reading for delivery make of
// particle q, for both file formats; e is the energy checked (eV: the IAEA
// input adds a positron's 2 mc^2). The null-direction test is decided
// without forming squares that overflow or underflow (a huge component is
// not null, a direction whose components are all tiny is).
PsfFault psf_fault(const PsfParticle& q, double e);
// What makes a weight invalid, for the messages: "(negative, above 1.0E+30
// or not a number)".
std::string psf_weight_rule();

// ---- The maximum energy ------------------------------------------------------
// One rule for both file formats. The maximum energy in use is, in this
// order: the validation pass's; the IAEA header's; the one the section
// declares; when it declares none (a value not above 0), the largest
// energy needed by the file's particles, from one pass over them, with a
// warning (psf_emax_from_file_notice). A maximum taken from a header or
// declared holds kinetic energies: where the header shows positrons it is
// raised for them (psf_emax_with_positrons). A text file shows nothing of
// its positrons until it is read: a declared maximum stands as declared.
// The physics tables reach kTableReach times the maximum in use (inimrd.h):
// a particle whose needed energy (psf_energy_needed) lies beyond is
// refused where it is read (psf_check_energy), before the physics would
// stop the run at it.

// The energy (eV) that the physics tables must reach for a particle of kind
// KPAR and kinetic energy E: E, and for a positron E + 2 mc^2, the most
// that its annihilation in flight gives a photon.
inline double psf_energy_needed(int KPAR, double E) { return KPAR == 3 ? E + engine::TWOMEC2 : E; }
// A maximum energy `stated` (eV) that holds kinetic energies, raised for
// the positrons a header shows: max(stated, positron_max + 2 mc^2), where
// positron_max (eV) is the header's largest positron energy, or `stated`
// when the header gives none above 0. `stated` itself without positrons.
double psf_emax_with_positrons(double stated, bool positrons, double positron_max);
// A maximum energy read from the section's line: `value` when it is above
// 0, else 0 (none declared).
inline double psf_declared_emax(double value) { return value > 0.0 ? value : 0.0; }
// The console line that says the maximum energy is taken from the file's
// particles: `lead`, "No Emax declared in input file: taking Emax from the
// records of ", `file` and " and continuing.".
void psf_emax_from_file_notice(platform::Io& io, std::string_view lead, std::string_view file);
// Stops the run on the pending particle when it needs more energy than the
// tables reach for s.emax (nothing while s.emax is 0): `routine`, the
// particle's number (and line, for a text file) in s.file, its energy (a
// positron's with 2 mc^2 too), the maximum in use and the remedy for where
// it came from (s.emax_from), on standard output. Inline: asked at every
// particle read.
[[noreturn]] void psf_energy_refused(const PsfSourceState& s, platform::Io& io,
                                     std::string_view routine);
inline void psf_check_energy(const PsfSourceState& s, platform::Io& io, std::string_view routine) {
  const PsfParticle& q = s.pending;
  if (s.emax > 0.0 && !(psf_energy_needed(q.KPAR, q.E) <= kTableReach * s.emax))
    psf_energy_refused(s, io, routine);
}

// The refusal of a restart whose dump counts every particle of s.file read
// (s.particles_read, the whole file): the run it continues used the file
// up. `routine` names the reader.
[[noreturn]] void psf_file_used_up(const PsfSourceState& s, platform::Io& io,
                                   std::string_view routine);

// ---- Text file ----------------------------------------------------------
// Identifies the layout from the first line of file `name`; sets
// s.layout2008 (pre-2008: with a warning block on channel 6). Stops when the
// file cannot be opened or read, or its first line is neither header. Uses
// and closes a free channel.
void checkFormat(PsfSourceState& s, platform::Io& io, const std::string& name);
// Reads the next particle line of the text file on s.channel into the
// pending particle, skipping "#" lines. lines_read grows by every line read,
// particles_read by every particle line. True when a particle was read,
// false at the end of the file. Stops on a missing or invalid value, and
// on every fault of psf_fault (the validation pass's messages, and the
// particle's line number): every particle read (by the pass, the restart
// skip or delivery) is checked, so that a file read without the pass cannot
// run on with such a particle; once the maximum energy is known, also on a
// particle beyond it (psf_check_energy).
bool getpar(PsfSourceState& s, platform::Io& io);

// ---- IAEA file pair (psf_iaea.cpp) --------------------------------------
// Opens the IAEA pair `name` (first word; the library adds the extensions)
// in lib, reports its header, validates it when `validate` is 1, derives
// emax (eV), reopens it, skips what a dumped run used (reading its block
// from `restart` when not null) and reads the first particle ahead. N:
// histories completed (restart) or 0. emax (also kept in s.emax) is the
// header's maximum energy or, when larger, the validation pass's; where the
// header gives none and there is no pass: declared_emax (eV, the section's
// maximum-energy line; 0 when it declares none), else the records' largest
// from a pass over them, with a warning. Without the pass, a maximum from
// the header or declared is raised for the positrons the header counts
// (psf_emax_with_positrons), and a record file that holds more records than
// the header counts is warned of (only PARTICLES are read).
void IAEAiniread(PsfSourceState& s, PhspLibrary& lib, platform::Io& io, RestartFile* restart,
                 double N, const std::string& name, int validate, double declared_emax,
                 double& emax);
// Reads the next IAEA record into the pending particle (E in eV, KPAR 1
// electron, 2 photon, 3 positron, ILB and DeltaN from the extra longs).
// False when all PARTICLES records have been read. Stops on a failed read
// or a kind that is not a photon, electron or positron, and on every fault
// of psf_fault, with the IAEA validation's messages and the particle
// number; a positron's energy is taken with its annihilation energy 2 mc^2
// added. Once the maximum energy is known, also on a particle beyond it
// (psf_check_energy).
bool getparIAEA(PsfSourceState& s, PhspLibrary& lib, platform::Io& io);

// ---- Source -------------------------------------------------------------
// PSFsource: N in/out, already raised by 1 by the history loop. Moves N by
// the pending particle's DeltaN (or from ORIG_HISTORIES for IAEA files
// without increments), raises PSFHIST, then pushes every particle of the
// history (rotated, shifted, located in geo, moved onto the geometry by the
// loop's geometry step when outside it, split copies) raising SRCMOVED and
// SRCSTORED through run.tally, and reads the next history's first particle
// ahead. At the end of the file requested_histories becomes 0 and the run
// ends after this history; for an IAEA file N becomes the header's
// ORIG_HISTORIES, unless that is below N: then N is kept and a warning
// naming the file is written. A history whose particles (split copies
// counted) would not fit the secondary stack, which would drop some of
// them, stops the run at the first particle that does not fit, naming the
// file, the history's first particle and that one. No random numbers.
void PSFsource(PsfSourceState& s, PhspLibrary& lib, const TransportView& run,
               const GeometryView& geo, GeostepCall geostep, double& N,
               double& requested_histories);
// The source's report writer: at the final report an IAEA source is
// closed.
void PSFSreport(PsfSourceState& s, PhspLibrary& lib, const ReportView& r, bool final);
// The source's dump block, written or read back through b: the particles
// and the lines read at the start of the next history (two 64-bit
// integers), read back as the restart counts that the section reader
// skips. The block exists while the source is on.
void PSFSblock(PsfSourceState& s, DumpBlock& b);
// Reads the dump block back from `restart` (PSFSblock); nothing when it is
// null.
void PSFSrestart(PsfSourceState& s, RestartFile* restart);
// The files the source reads while it is on: its text file, or both files
// of its IAEA pair.
void PSFSfiles(const PsfSourceState& s, RunFiles& files);

}  // namespace driver
