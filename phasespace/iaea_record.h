// The IAEA record file (.IAEAphsp) of one open source: one fixed-length binary
// record per particle, native byte order, no file header, no record markers.
//
// Record layout, field by field:
//   type    1 byte signed   particle type (1 photon .. 5 proton), negated when w < 0
//   E       4-byte real     kinetic energy, negated when the particle starts a history
//   x y z u v weight        4-byte reals, each only when stored
//   extra floats            4-byte reals, as many as declared
//   extra longs             4-byte signed integers, as many as declared
// w is never written: when its stored flag is set it is derived from u and v.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "platform/write_result.h"

namespace phasespace {

inline constexpr int NUM_EXTRA_FLOAT = 10;
inline constexpr int NUM_EXTRA_LONG = 10;

// How far u^2 + v^2 (in 32-bit reals) may exceed 1 by rounding: within it
// u and v are renormalised, beyond it the record is damaged. Unit vectors
// rounded to 32 bits stay within a few 1e-7.
inline constexpr float kDirectionRounding = 1.0e-5f;

// Closes `file` of the pair (the header or the record file) when open and
// sets it to null; a failed close (its final flush) is a failure of `path`.
platform::WriteResult close_file(std::FILE*& file, const std::string& path);

// Variable numbering of a record (and of the header's flags and constants).
enum phsp_variable : int { VAR_X = 0, VAR_Y, VAR_Z, VAR_U, VAR_V, VAR_W, VAR_WEIGHT, NUM_VARIABLES };

// The current particle of one open source together with its open record file.
// The record is created zeroed (phsp_record{}); the layout (stored flags and
// extra counts) is set by the header before the first read or write.
struct phsp_record {
  std::FILE* file = nullptr;  // the .IAEAphsp file, binary
  std::string path;           // its name, for size checks and truncation

  std::int16_t type = 0;  // 1 photon, 2 electron, 3 positron, 4 neutron, 5 proton
  float E = 0.0f;         // kinetic energy (MeV for the driver)
  std::int32_t new_history = 0;  // > 0 when the particle starts a new history

  // Values of x, y, z, u, v, w, weight (indexed by phsp_variable); a variable
  // that is not stored holds its constant here.
  std::array<float, NUM_VARIABLES> value{};
  // 1 when the variable is written in every record, 0 when it is constant.
  std::array<std::int32_t, NUM_VARIABLES> stored{};

  // Declared counts. Kept as declared even above 10 so that the caller can
  // report them; reads and writes refuse to run while either exceeds 10.
  std::int32_t n_extra_float = 0;
  std::int32_t n_extra_long = 0;
  std::array<float, NUM_EXTRA_FLOAT> extrafloat{};
  std::array<std::int32_t, NUM_EXTRA_LONG> extralong{};

  phsp_record() = default;
  phsp_record(const phsp_record&) = delete;
  phsp_record& operator=(const phsp_record&) = delete;
  // A destructor cannot report: the record file's writer closes it itself.
  ~phsp_record() { static_cast<void>(close()); }

  // Closes the record file when open; a failed final flush or close is a
  // failure of `path` (nothing open: success).
  platform::WriteResult close();
  // Flushes the records written to the record file.
  [[nodiscard]] platform::WriteResult flush();

  // Called right after the record file is opened: every variable stored, one
  // extra long, no extra float. Returns 0, or -1 with a message on `err` when
  // the record file is not open.
  int prepare_record(std::ostream& err);

  // Bytes per record for the current layout:
  // 1 + 4*(1 + stored among x,y,z,u,v,weight + extra floats) + 4*extra longs;
  // -1 when the declared counts give a length beyond the 32-bit range.
  int record_length() const;

  // Reads the next record into the object (position from the file's current
  // position). Returns the number of bytes read, or -1 after one message on
  // `err` (errno left as the failed read set it); the file stays positioned
  // after whatever was transferred. When w is derived: s = u^2 + v^2 <= 1
  // gives w = +-sqrt(1 - s); s above 1 by at most kDirectionRounding gives
  // w = 0 and u, v scaled to unit length; beyond (or s not a number) the
  // record is damaged: u, v stay as read and w is not a number, which a
  // caller's finiteness check refuses.
  int read_particle(std::ostream& err);

  // Writes the object as one record at the file's current position. A
  // failure names `path`, after one message on `err` (a refused write,
  // with more than 10 extra values declared or no file open, has no
  // system reason).
  [[nodiscard]] platform::WriteResult write_particle(std::ostream& err);
};

}  // namespace phasespace
