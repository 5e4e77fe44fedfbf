// The table of open phase-space sources and the operations the simulation
// driver calls on them. The library never ends the process: every operation
// reports through its out-arguments (a negative value for failure), and an
// operation that writes a file also returns the write's result (success, or
// the file and the system's reason; a write the table refuses, for a source
// not open for it, is a failure with no system reason). Header and
// file-naming messages go to table.out, record errors to table.err
// (standard output and standard error unless a test redirects them).
//
// A source id is the index of its slot, counted from 0; at most 29 slots are
// handed out (ids 0 to 28). Variables are numbered 0 x, 1 y, 2 z, 3 u, 4 v,
// 5 w, 6 weight; particle types 1 photon .. 5 proton; extra floats and longs
// from 0. Energies in MeV, positions in cm as the driver passes them, all as
// 32-bit reals.
#pragma once

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "phasespace/iaea_header.h"
#include "phasespace/iaea_record.h"
#include "platform/write_result.h"

namespace phasespace {

inline constexpr int MAX_NUM_SOURCES = 30;  // slots in the table
inline constexpr int MAX_SOURCE_ID = 28;    // highest id ever handed out
inline constexpr int MAX_NAME_LENGTH = 512; // name fields of this length or more are refused

enum phsp_access : int { PHSP_READ = 1, PHSP_WRITE = 2, PHSP_APPEND = 3 };

// One per program (owned by the driver); a fresh table is phsp_source_table{}.
struct phsp_source_table {
  std::ostream* out = &std::cout;  // header and file-naming messages
  std::ostream* err = &std::cerr;  // record read and write errors

  int count = 0;  // slots handed out so far (grows, never shrinks, at most 29)
  std::array<std::unique_ptr<phsp_header>, MAX_NUM_SOURCES> headers{};
  std::array<std::unique_ptr<phsp_record>, MAX_NUM_SOURCES> records{};
  std::array<int, MAX_NUM_SOURCES> in_use{};  // 1 while the slot holds an open source
  std::array<int, MAX_NUM_SOURCES> access{};  // access of the source in the slot

  // True when `id` names a slot in use whose header file is open.
  bool is_open(int id) const;
};

using extra_floats = std::array<float, NUM_EXTRA_FLOAT>;
using extra_longs = std::array<std::int32_t, NUM_EXTRA_LONG>;

// Opens a source. `name` is the caller's name field (its length is the field
// length); the name used is the field cut at its first NUL with trailing
// blanks removed and every backslash turned into a slash; ".IAEAheader" and
// ".IAEAphsp" are each appended unless the name already ends in that
// extension.
// access: 1 read, 2 write, 3 append. result: 1000 for a new file or the
// header's IAEA_INDEX; 105 no name (null field), -99 bad access, -100 field
// of 512 or more, -101 empty field, -98 no slot left, -96 header file not
// opened or (write) not written (also an empty name), -94 record file not
// opened (append: also missing, or its records not readable), -93 header
// not readable, -95/-91 no positive record length, -1 record not prepared.
// id: the slot index on success, -1 after every failure (the slot and the
// objects of a failed open are released).
// Write: the files of that name are replaced only once both take writes
// (the header's temporary is created and the record file opened without
// emptying it); then the header, for the default layout and no particle,
// is replaced whole and the record file emptied. A failure up to the
// header's replacement leaves both files as they were.
// Append: a record cut short at the end of the record file is removed,
// once the header has been rewritten for the whole records (-96 when it
// cannot be: both files stay as they were); the header's counts and
// statistics become those of the whole records on file (read back in
// order, as they were written), whatever the header counted.
void phsp_open_source(phsp_source_table& t, int& id, std::string_view name, int access,
                      int& result);

// Closes the source: for writing and appending, the record file is flushed
// and the header rewritten first. result 1; -98 id above 29, -97 negative id,
// -1 not open or a failed final write (the source is closed all the same).
// Returns the first failure of the final writes (the record file's flush,
// the header's rewrite, the close of either file).
platform::WriteResult phsp_close_source(phsp_source_table& t, int id, int& result);
// Closes a source opened for reading, which has nothing to write: result as
// for phsp_close_source. A source opened to write or append is closed with
// phsp_close_source, whose final writes must be checked (a logic error
// here).
void phsp_release_source(phsp_source_table& t, int id, int& result);

// The names of the source's header file and record file, as opened (both
// empty when the source is not open).
void phsp_file_names(const phsp_source_table& t, int id, std::string& header, std::string& records);
// The file that the name field `name` stands for, as phsp_open_source names
// it, without opening anything: the header file when `header`, else the
// record file.
std::string phsp_file_name(std::string_view name, bool header);

// type < 0: PARTICLES; 1..5: that type's count; other: 0. Event-generator
// file: 2^63-1. Not open: -1.
void phsp_count_particles(phsp_source_table& t, int id, int type, std::int64_t& count);

// Largest per-type maximum energy (and 0); -1 when not open or event generator.
void phsp_max_energy(phsp_source_table& t, int id, float& energy);
// The maximum energy of particle type `type` (1..5) in the header's
// statistics (0 when it gives none); -1 when not open, event generator, or
// a type out of range.
void phsp_type_max_energy(phsp_source_table& t, int id, int type, float& energy);

void phsp_get_extra_counts(phsp_source_table& t, int id, int& n_extra_float, int& n_extra_long);
// Stores both counts in the header and derives the record layout again.
void phsp_set_extra_counts(phsp_source_table& t, int id, int n_extra_float, int n_extra_long);

// kind in; out: unchanged on success, -2 index outside 0..9, -3 kind outside
// 0..3, -1 not open.
void phsp_set_extralong_kind(phsp_source_table& t, int id, int index, int& kind);
void phsp_set_extrafloat_kind(phsp_source_table& t, int id, int index, int& kind);

// Kinds of the declared extra longs and floats (at most 10 of each); result
// 1, or -1 when not open.
void phsp_get_extra_kinds(phsp_source_table& t, int id, int& result,
                          std::array<int, NUM_EXTRA_LONG>& long_kinds,
                          std::array<int, NUM_EXTRA_FLOAT>& float_kinds);

// Makes variable `index` (0..6) constant with `value` and derives the layout
// again; value := -2 for an index out of range, -1 when not open.
void phsp_set_constant(phsp_source_table& t, int id, int index, float& value);
// result 0 with the value when constant; -3 stored (value untouched); -2
// index out of range; -1 not open.
void phsp_get_constant(phsp_source_table& t, int id, int index, float& value, int& result);

void phsp_histories_read(phsp_source_table& t, int id, std::int64_t& count);
void phsp_get_orig_histories(phsp_source_table& t, int id, std::int64_t& count);
// Sets ORIG_HISTORIES; count := -1 when not open.
void phsp_set_orig_histories(phsp_source_table& t, int id, std::int64_t& count);

// Positions the record file at the start of chunk q (1..n) of n equal
// chunks. result 0; -2 n <= 0; -3 q out of range; 0 without moving for an
// event generator; -1 not open or the seek fails.
void phsp_seek_chunk(phsp_source_table& t, int id, int unused, int q, int n, int& result);
// Positions the record file at record r (from 1). result 0; -2 r <= 0;
// -3 r > PARTICLES + 1; -1 not open or the seek fails.
void phsp_seek_record(phsp_source_table& t, int id, std::int64_t r, int& result);

// Prints " phsp size = N" and compares the record file's size with CHECKSUM
// and BYTE_ORDER with the host's, without moving the read position.
// result 0; -3 size differs; -4 byte order differs; -5 both; -1 not open.
void phsp_check_size(phsp_source_table& t, int id, int& result);

// What a message about the source's record file needs: the sizes that
// phsp_check_size compares and that explain a failed read. result 0; -1
// not open (facts untouched).
struct phsp_file_facts {
  std::int64_t file_bytes = -1;    // the record file's size; -1 when it cannot be measured
  std::int64_t checksum = 0;       // the header's CHECKSUM
  std::int32_t record_length = 0;  // bytes per record, from the header's record contents
  std::int64_t particles = 0;      // the header's PARTICLES
  std::int32_t file_type = 0;      // the header's FILE_TYPE (1: event generator)
  bool at_end = false;             // a read has met the end of the record file
  // The header has a STATISTICAL_INFORMATION_PARTICLES block, where its
  // maximum energies come from (phsp_max_energy).
  bool particle_statistics = false;
};
void phsp_get_file_facts(const phsp_source_table& t, int id, phsp_file_facts& facts, int& result);

// Reads the next record. mark: 1 a new history (or the incremental history
// number when the file has one and it is not negative: a negative one
// leaves the mark of the record's energy sign, so that it is never taken
// for a failure, and comes back among the extra longs), 0 the same
// history, -1 a failed read (also for a source that is not open), -2 the
// end of the file was met by the previous read (the file is rewound).
// Variables that are not stored come back as the header's constants. The
// header's counts and statistics stay as the file declares them; the
// histories met are counted (phsp_histories_read).
void phsp_read_next(phsp_source_table& t, int id, int& mark, int& type, float& E, float& weight,
                    float& x, float& y, float& z, float& u, float& v, float& w,
                    extra_floats& ef, extra_longs& el);

// Writes one record; mark > 0 starts a new history. mark := -1 on failure
// (also for a source that is not open), with the failure returned.
[[nodiscard]] platform::WriteResult phsp_write_next(phsp_source_table& t, int id, int& mark,
                                                    std::int16_t type, float E, float weight,
                                                    float x, float y, float z, float u, float v,
                                                    float w, const extra_floats& ef,
                                                    const extra_longs& el);

// Prints the header summary; result 1, or -1 when not open.
void phsp_show_header(phsp_source_table& t, int id, int& result);

// Copies the layout-independent header data of `source` into `target`.
// result 1, or -1 when either is not open.
void phsp_clone_header(phsp_source_table& t, int source, int target, int& result);

// Flushes the record file of a source opened for writing or appending, so
// that every record written is on disk. Refused for a source not open or
// opened for reading.
[[nodiscard]] platform::WriteResult phsp_flush_records(phsp_source_table& t, int id);

// Flushes the record file and rewrites the header now (both are tried; the
// first failure is returned). Refused for a source not open or opened for
// reading, whose header file stays as it is.
[[nodiscard]] platform::WriteResult phsp_flush_header(phsp_source_table& t, int id);

// Rewrites the header of a source opened for writing that holds no record
// yet, with the layout declared since the open (extra counts and kinds,
// constants), so that the pair on disk is readable with its records' own
// layout before the first flush. No notice of zero histories: none has run.
// Refused for a source not open, not opened for writing, or with records
// written.
[[nodiscard]] platform::WriteResult phsp_store_layout(phsp_source_table& t, int id);

// Keeps the first `count` records of a source opened for writing or
// appending: the header's counts and statistics become those of these
// records (read back in order), the header is rewritten (before the cut:
// it never counts records that are not there) and the record file is cut
// after them; new records follow them. result 1; -2 count negative; -3 the
// file holds fewer records; -1 not open for writing or appending, or a
// read, the rewrite or the cut failed. The result returned is a failure
// exactly when `result` is negative (a refusal: without a system reason).
[[nodiscard]] platform::WriteResult phsp_keep_records(phsp_source_table& t, int id,
                                                      std::int64_t count, int& result);

}  // namespace phasespace
