// The IAEA header file (.IAEAheader) of one open source: keyword blocks, each
// opened by a line "$KEYWORD:" and holding value lines up to the next such
// line. It declares the record layout of the companion .IAEAphsp file, the
// particle counts, descriptive texts and per-type statistics.
//
// Particle types are indexed 1 photon, 2 electron, 3 positron, 4 neutron,
// 5 proton (arrays of size 6, element 0 unused). Header messages go to the
// `out` stream given to each method (standard output in the programs).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "phasespace/iaea_record.h"
#include "platform/write_result.h"

namespace phasespace {

inline constexpr int NUM_PARTICLE_TYPES = 5;
inline constexpr int MAX_LINE = 512;         // characters per header line
inline constexpr int MAX_TEXT_LINES = 30;    // value lines kept per text block

// Text blocks, in the order of the header object.
enum phsp_text_block : int {
  TRANSPORT_PARAMETERS = 0,
  BEAM_NAME,
  FIELD_SIZE,
  NOMINAL_SSD,
  VARIANCE_REDUCTION_TECHNIQUES,
  INITIAL_SOURCE_DESCRIPTION,
  MC_INPUT_FILENAME,
  PUBLISHED_REFERENCE,
  AUTHORS,
  INSTITUTION,
  LINK_VALIDATION,
  ADDITIONAL_NOTES,
  NUM_TEXT_BLOCKS
};

struct phsp_header {
  std::FILE* file = nullptr;  // the .IAEAheader file, binary mode
  std::string path;           // its name, for the replacement at a rewrite

  std::int32_t file_type = 0;   // FILE_TYPE: 0 phase-space file, 1 event generator
  std::int32_t byte_order = 0;  // BYTE_ORDER: 1234 little-endian, 4321 big-endian
  std::array<std::int32_t, NUM_VARIABLES> stored{};  // 1 stored in records, 0 constant
  std::int32_t n_extra_float = 0;  // declared counts (kinds kept for 10 of each)
  std::int32_t n_extra_long = 0;
  std::array<float, NUM_VARIABLES> constant{};       // values of the constant variables
  std::array<std::int32_t, NUM_EXTRA_FLOAT> extrafloat_kind{};  // 0 generic, 1-3 X/Y/ZLAST
  std::array<std::int32_t, NUM_EXTRA_LONG> extralong_kind{};    // 0 generic, 1 history, 2 LATCH, 3 ILB
  std::int32_t record_length = 0;  // RECORD_LENGTH, bytes
  std::int64_t checksum = 0;       // CHECKSUM = RECORD_LENGTH * PARTICLES
  std::string coordinate_system;   // COORDINATE_SYSTEM_DESCRIPTION
  std::int64_t orig_histories = 0; // ORIG_HISTORIES
  std::int64_t particles = 0;      // PARTICLES
  std::array<std::int64_t, NUM_PARTICLE_TYPES + 1> type_count{};  // PHOTONS .. PROTONS
  std::int32_t iaea_index = 0;     // IAEA_INDEX
  std::string title, machine_type, mc_code_version;
  float photon_energy_cutoff = 0.0f;    // GLOBAL_PHOTON_ENERGY_CUTOFF
  float particle_energy_cutoff = 0.0f;  // GLOBAL_PARTICLE_ENERGY_CUTOFF
  std::array<std::string, NUM_TEXT_BLOCKS> text{};

  // Running statistics, per type. After load_header the weighted energy sum
  // holds the mean energy read from the file.
  std::array<double, NUM_PARTICLE_TYPES + 1> sum_energy{};  // sum of weight * |E|
  std::array<double, NUM_PARTICLE_TYPES + 1> sum_weight{};
  std::array<double, NUM_PARTICLE_TYPES + 1> max_energy{};
  std::array<double, NUM_PARTICLE_TYPES + 1> min_energy{};
  std::array<double, 3> min_pos{};  // x, y, z
  std::array<double, 3> max_pos{};
  std::array<double, NUM_PARTICLE_TYPES + 1> min_weight{};
  std::array<double, NUM_PARTICLE_TYPES + 1> max_weight{};
  std::int64_t histories_read = 0;  // sum of the positive new-history values met
  // load_header found a STATISTICAL_INFORMATION_PARTICLES block (optional:
  // without it the header gives no per-type energies, and its maximum is 0).
  bool particle_statistics = false;

  phsp_header() = default;
  phsp_header(const phsp_header&) = delete;
  phsp_header& operator=(const phsp_header&) = delete;
  // A destructor cannot report: the header's writer closes it itself.
  ~phsp_header() { static_cast<void>(close()); }

  // Closes the header file when open; a failed close is a failure of
  // `path` (nothing open: success).
  platform::WriteResult close();

  // Reads the whole header from the open header file. Returns 0, or -1 after
  // its message on `out` (a missing mandatory keyword, a file not open); a
  // line-read failure inside the layout or statistics blocks gives -1 silently.
  int load_header(std::ostream& out);

  // Writes the whole header file anew (through a temporary file beside it,
  // renamed over it: an interrupted write leaves the previous header); sets
  // CHECKSUM := RECORD_LENGTH * PARTICLES. A failure names `path` (no file
  // open: with its message; a failed write: silent, the previous header
  // kept). With ORIG_HISTORIES 0 it notes on `out` that the header counts
  // no primary particle.
  [[nodiscard]] platform::WriteResult store_header(std::ostream& out);
  // The same for a header written before any history ran (when its pair is
  // opened, or its layout declared): without that notice. Needs no open
  // header file: `path` names it, and the file is opened on the new header.
  [[nodiscard]] platform::WriteResult store_first_header(std::ostream& out);

  // Labelled summary of the header and its statistics on `out`.
  void show_header(std::ostream& out) const;

  // Layout from a record (new files). Returns 0, or -1 when the record
  // length is not positive.
  int take_record_layout(const phsp_record& rec, std::ostream& out);
  // Layout to a record (files read or appended; after a change of the counts
  // or of a constant). Returns 0, or -1 when the record length is not positive.
  int give_record_layout(phsp_record& rec, std::ostream& out);

  void reset_statistics();
  // Adds one record to the running statistics.
  void add_to_statistics(const phsp_record& rec);

  // 1234 little-endian, 4321 big-endian, 0 (with a message on `out`) otherwise.
  static std::int32_t host_byte_order(std::ostream& out);

  // ---- line reading and block access (exposed for tests) ----

  // Reads one line of at most 512 characters with comments removed ("/* */"
  // across lines, "//" to the end of line). Lines of fewer than two
  // characters come back unchanged; longer lines with nothing but a line end
  // kept are skipped. A trailing carriage return is dropped. Returns 0, or -1
  // at the end of the file and after the too-long and open-comment messages.
  int read_line(std::string& line, std::ostream& out);

  // Rewinds and positions after the first line "$NAME:". False when absent
  // (or no file is open, with its message).
  bool find_block(const char* name, std::ostream& out);

  // The next value line of the current block: 0 a value line, 1 the next
  // block's "$" line, -1 end of file or a read failure.
  int value_line(std::string& line, std::ostream& out);

 private:
  platform::WriteResult write_header(std::ostream& out, bool notice_zero_histories);
  platform::WriteResult replace_whole(const std::string& text);
};

}  // namespace phasespace
