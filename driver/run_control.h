// The report writers that run control calls at every update and in the
// final report, and the end banner.
#pragma once

#include <functional>

namespace driver {

struct Vorlane;

// Uncertainty status of a dose tally's report writer.
namespace Uncertainty {
inline constexpr int NOT_MET = 0;  // a tally that is on has not reached it
inline constexpr int OFF = 1;      // tally off, or its report file failed to open
inline constexpr int MET = 2;      // the requested uncertainty is reached
}  // namespace Uncertainty

// The report writers of the phase-space-file source and of the voxel dose,
// spatial dose and phase-space-file tallies, called in this order with
// final = false at an update and true in the final report, the history
// counter N and the CPU time t of the run (s). Each rewrites its report file
// (through a temporary file beside it, renamed over it once complete, so a
// run killed during an update leaves the previous report) and, when its
// source or tally is on, adds its block to the dump through dump_block
// (dump.h). The dose tallies return their uncertainty status.
// A default-constructed ReportWriters holds stand-ins for a run in which
// that source and those tallies are off: no file, no block, status OFF.
struct ReportWriters {
  std::function<void(Vorlane&, bool final)> PSFSreport;
  std::function<int(Vorlane&, bool final, double N, double t)> VDDreport;
  std::function<int(Vorlane&, bool final, double N, double t)> SDDreport;
  std::function<void(Vorlane&, bool final, double N, double t)> PSFreport;

  ReportWriters();
};

// "Program ended on " and the date field, then "Have a nice day.".
void endbanner(Vorlane& v);

}  // namespace driver
