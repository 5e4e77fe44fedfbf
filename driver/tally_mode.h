// The event codes passed with a value to the four tally hooks (after an
// interaction of kind ICOL, 1..8, the code is -ICOL), and the uncertainty
// status that a dose tally's report writer returns.
#pragma once

namespace driver {

struct TallyMode {
  static constexpr int HISTSTART = 1;     // value: N
  static constexpr int PSFHIST = 2;       // value: the new N
  static constexpr int SRCSTORED = 0;     // value: E of the primary (times its copies)
  static constexpr int SRCMOVED = 7;      // value: distance travelled to the geometry
  static constexpr int POPPED = -99;      // value: -E
  static constexpr int KILLED = 5;        // value: 0
  static constexpr int ABSORBED = -98;    // value: E
  static constexpr int ANNIHILATED = -97; // value: 1021997.836
  static constexpr int SPLITCOPIES = -96; // value: E times the copies pushed
  static constexpr int FLIGHTEND = 3;     // value: DS
  static constexpr int CROSSED = 4;       // value: DSEF
  static constexpr int HISTEND = 6;       // value: N
};

namespace Uncertainty {
inline constexpr int NOT_MET = 0;  // a tally that is on has not reached it
inline constexpr int OFF = 1;      // tally off
inline constexpr int MET = 2;      // the requested uncertainty is reached
}  // namespace Uncertainty

}  // namespace driver
