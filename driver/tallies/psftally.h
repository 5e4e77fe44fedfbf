// The phase-space-file tally: every particle that enters the detection
// material (popped inside it, or crossing into it) is written to a phase-space
// file, either Vorlane's own text file (2008 layout) or an IAEA file pair
// through the phase-space library. The detection material must absorb
// everything that enters it, so that no particle is written twice.
//
// PSFinitally reads the section "[SECTION TALLY PHASE SPACE FILE
// v.2009-06-15]" and checks the output without writing it; PSFopen opens it
// once the whole input and restart file have been read; PSFreport is its
// report writer and PSFblock its dump block. PSFscore is the third tally
// hook. While the tally is on the hook also keeps, in the low 16 bits of
// ILB(5), the material in which each particle left the stack. The text
// file's layout and its closing particle are those of psf_text.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/dump_block.h"
#include "driver/phsp_library.h"
#include "driver/psf_text.h"
#include "driver/restart.h"
#include "driver/run_files.h"
#include "driver/views.h"
#include "engine/material_params.h"
#include "engine/particle.h"
#include "phasespace/source_table.h"
#include "platform/io.h"
#include "sections/section.h"

namespace driver {

inline constexpr std::string_view kPsfTallyReportFile = "tallyPhaseSpaceFile.dat";

// The tally's data area; lives for the whole run.
struct PsfTallyState {
  bool on = false;
  int format = 0;    // 0: text phase-space file; 1: IAEA file pair
  int material = 0;  // detection material, 1..MAXMAT
  int channel = 0;   // the text file's channel: reserved by PSFinitally, opened by PSFopen
  int iaea_id = -1;  // source id of the IAEA output in the library's table
  std::int64_t current_history = 0;  // from HISTSTART / PSFHIST, rounded
  std::int64_t last_history = 0;     // history of the last particle written
  std::int64_t written = 0;          // particles written, every kind
  std::int64_t electrons = 0;        // written with KPAR 1
  std::int64_t positrons = 0;        // written with KPAR 3
  // A copy of the last particle written to a text file (on a restart, of
  // the last particle the file keeps), which a closing particle copies;
  // preset to psf_preset_particle().
  PsfParticle last = psf_preset_particle();
  // The phase-space file, for messages: the text file, or the IAEA record
  // file and its header file.
  std::string file;
  std::string header_file;
  // Particles written have not reached the phase-space file (a failed write
  // or flush); told once, and the run ends with an error.
  bool lost = false;
  // The extra values of the IAEA record being written: six longs, no floats.
  phasespace::extra_floats extra_floats{};
  phasespace::extra_longs extra_longs{};
  // What PSFopen opens, as PSFinitally found it: due while the output is
  // still to be opened; append on a restart; the section's 80-character
  // name field (IAEA); the byte at which a continued text file is cut, and
  // whether that drops a closing particle.
  struct Opening {
    bool due = false;
    bool append = false;
    std::string field;
    std::uintmax_t text_cut = 0;
    bool text_drops = false;  // the cut drops the particle that closed the file
  } opening;
};

// PSFinitally: reads the section from `in` into t (console lines on standard
// output; every error writes its lines and stops without further text).
// The detection material must be one of the nmat materials that the
// physics section defines, and absorb everything up to emax (eV): its three
// absorption energies in mat must not be lower. With a restart file
// (restart not null), reads the tally's block, whose counters must be whole
// numbers from 0 to 1e15, electrons and positrons together not more than
// the particles written and the last history written not after N (fatal,
// naming the file). Writes no file: it reserves the text file's channel
// (the one the console names), on a restart checks, reading only, that
// the file (the text file, or the IAEA pair through lib) can be read and
// holds the particles the block counts (fatal otherwise, naming the file),
// and records in t.opening what PSFopen opens. A text file continued from a
// final dump drops the weight-0 particle that closed it (the dump counts it),
// with its counts, and the last particle kept becomes t.last, so that the file
// goes on as in a run made in one go. N: the history counter (0, or the
// restart's); it is the current history until the next HISTSTART or PSFHIST.
void PSFinitally(sections::SectionInput& in, PsfTallyState& t, PhspLibrary& lib,
                 const engine::MaterialParams& mat, int nmat, RestartFile* restart, double N,
                 double emax);

// Opens the output PSFinitally recorded, once the whole input has been read
// and, on a restart, the restart file has been read whole and found to
// match, so that a run refused before then leaves the previous file as it
// was. Off or already opened: nothing. A text file is opened on its channel
// and created afresh with its two header lines, or (a restart) appended to
// after a marker line once cut back to the particles the restart file
// counts; an IAEA pair is opened in lib (IAEAiniwrite). Every failure names
// the file and stops.
void PSFopen(PsfTallyState& t, PhspLibrary& lib, platform::Io& io);

// The hook. Off: nothing. HISTSTART / PSFHIST: current history := value
// rounded to the nearest integer (halves away from zero). POPPED: the low
// 16 bits of ILB(5) := the low 16 bits of MAT (high half kept), then the
// particle is written when MAT is the detection material. CROSSED: written
// when MAT (just entered) is the detection material. Other codes: ignored.
// Writes the text line (on io) or the IAEA record (in lib; see PSFwrite).
// No random numbers.
void PSFscore(PsfTallyState& t, PhspLibrary& lib, platform::Io& io, engine::ParticleState& p,
              int mode, double value);

// Writes the particle p with DeltaN = current history - last history
// written (low 32 bits) to the tally's output, then counts it. Text format:
// one line (I0,8(1X,ES14.7),6(1X,I0)) on the tally's channel and the copy
// into the last particle. IAEA format: see IAEAwrite.
void PSFwrite(PsfTallyState& t, PhspLibrary& lib, platform::Io& io, const engine::ParticleState& p);

// Opens the IAEA output in lib: access 3 (append) when `append` (a
// restart), else 2 (new); `name` is the 80-character name field, ended here
// by a zero byte after its last non-blank character; declares 0 extra floats
// and 6 extra longs of kinds 1, 0, 0, 0, 0, 3. A new pair's header is then
// stored with that layout. On a restart the pair keeps the t.written
// records of the restart block (later ones cut off) and its header is
// rewritten for them, with ORIG_HISTORIES the current history, before the
// record file is cut. Each failure prints its message, naming the file at
// fault, and stops.
void IAEAiniwrite(PsfTallyState& t, PhspLibrary& lib, platform::Io& io, bool append,
                  std::string_view name, int length);

// One IAEA record of the particle p: type 2/1/3 for KPAR 1/2/3 (any other
// KPAR stops), energy float(E) * 1e-6f MeV, the rest as 32-bit reals, extra
// longs DeltaN and ILB(1..5). A failed write stops, naming the record file
// and the system's reason.
void IAEAwrite(PsfTallyState& t, PhspLibrary& lib, platform::Io& io, const engine::ParticleState& p,
               std::int32_t deltaN);

// Header update of the IAEA output: ORIG_HISTORIES := current history, the
// header rewritten (the records flushed first); in the final report the
// source is closed, which rewrites the header once more. A failure to
// write either file is told and noted in r.outputs (output_failed,
// outputs.h) and the run goes on: a record file that failed stays failed, a
// header that failed is put right by a later complete rewrite.
void IAEAwriteReport(PsfTallyState& t, PhspLibrary& lib, const ReportView& r, bool final);

// The report writer (final, N histories, t s of CPU time). Off: nothing. In
// the final report of a text tally whose last histories recorded nothing,
// the closing particle (closing_particle, psf_text.h) ends the file; then
// the report file "tallyPhaseSpaceFile.dat" and, for IAEA, the header. A text
// file is flushed, and the first failure to write it told.
void PSFreport(PsfTallyState& t, PhspLibrary& lib, const ReportView& r, bool final, double N,
               double time);

// The tally's dump block, written or read back through b: the last history
// written, the particles written, the electrons written and the positrons
// written (four 64-bit integers). The block exists while the tally is on.
void PSFblock(PsfTallyState& t, DumpBlock& b);
// The files the tally writes while it is on: its text file or both files
// of its IAEA pair, and its report file "tallyPhaseSpaceFile.dat".
void PSFfiles(const PsfTallyState& t, RunFiles& files);

// The message of a failed phsp_set_extralong_kind result (< 0).
std::string_view iaea_extra_kind_error(int result);

}  // namespace driver
