/*
 * Implements the secondary stack declared in engine/particle.h. STORES pushes onto the top and pop
 * takes from the top, so pending particles come back last-in first-out. When the stack is full,
 * STORES makes room by dropping the lowest-energy electron, or else photon, found by stack_victim.
 * drop_entry then shifts every field array down one place, so the remaining entries keep their
 * order. Positrons are never dropped. The stack's warned and dropped fields make the full-stack
 * warnings appear once. START and check_fits_stack are range checks that write their messages and
 * stop.
 */
#include "engine/particle.h"

#include <algorithm>
#include <string>

#include "platform/format.h"
#include "platform/stop.h"

namespace engine {

namespace {

// Moves the entries from..to-1 of one field array down to from-1..to-2.
template <class T>
void shift_down(std::vector<T>& a, int from, int to) {
  // Example: from = 5, to = 8 moves entries 5, 6, 7 into 4, 5, 6. Entry 7 keeps its old value, and
  // the caller overwrites it.
  std::copy(a.begin() + from, a.begin() + to, a.begin() + (from - 1));
}

// Finds the entry to drop from a full stack: the lowest-energy electron,
// else the lowest-energy photon; of equal energies the lowest-numbered.
// Returns 0 when the stack holds neither.
int stack_victim(const SecondaryStack& s) {
  // Each search starts from 1e35. The strict < below keeps the first, lowest-numbered entry of
  // several with equal energy.
  double eel = 1.0e35, eph = 1.0e35;
  int iel = 0, iph = 0;
  for (int i = 1; i <= NMS; ++i) {
    if (s.KPAR[i] == 1) {
      if (s.E[i] < eel) {
        eel = s.E[i];
        iel = i;
      }
    } else if (s.KPAR[i] == 2) {
      if (s.E[i] < eph) {
        eph = s.E[i];
        iph = i;
      }
    }
  }
  // Electrons are preferred, and a photon is chosen only when no electron is on the stack.
  // Positrons (KPAR 3) are never chosen, so a stack holding only positrons gives 0.
  return iel != 0 ? iel : iph;
}

// Removes entry k of a full stack; entry NMS is then free.
void drop_entry(SecondaryStack& s, int k) {
  // With k = NMS the range is empty (from == to), nothing moves, and the top entry itself becomes
  // the free slot.
  const int from = k + 1, to = NMS + 1;
  shift_down(s.E, from, to);
  shift_down(s.X, from, to);
  shift_down(s.Y, from, to);
  shift_down(s.Z, from, to);
  shift_down(s.U, from, to);
  shift_down(s.V, from, to);
  shift_down(s.W, from, to);
  shift_down(s.WGHT, from, to);
  shift_down(s.KPAR, from, to);
  shift_down(s.IBODY, from, to);
  shift_down(s.MAT, from, to);
  shift_down(s.POLSW, from, to);
  shift_down(s.STOKES, from, to);
  shift_down(s.ILB, from, to);
  shift_down(s.scored_cell, from, to);
}

}  // namespace

void check_fits_stack(platform::Io& io, const char* lead, int n) {
  // n equal to NMS still fits, because the stack holds exactly NMS entries, numbered 1..NMS.
  if (n <= NMS) return;
  const char* what = " exceeds the capacity of the secondary stack, NMS = ";
  io.write_record(platform::kStdout, platform::format("(A,I0,A,I0)", {lead, n, what, NMS}));
  platform::stop_silent();
}

void STORES(SecondaryStack& s, const ParticleState& current, platform::Io& io,
            const NewEntry& entry) {
  int i;
  if (s.count < NMS) {
    // Entries are numbered from 1, so the first push on an empty stack goes into entry 1.
    i = ++s.count;
  } else {
    if (s.warned == 0) {
      io.write_record(platform::kMessageLog, "");
      io.write_record(platform::kMessageLog,
                      "   *** WARNING: (STORES) not enough storage for secondaries.");
      io.write_record(platform::kMessageLog,
                      "                EABS(KPAR,m) or the parameter NMS should be enlarged.");
      s.warned = 1;
    }
    const int k = stack_victim(s);
    if (k == 0) {
      io.write_record(platform::kMessageLog, "");
      io.write_record(platform::kMessageLog, "   *** Not enough storage for secondary positrons.");
      io.write_record(platform::kMessageLog, "       JOB ABORTED.");
      const char* text = "STORES. Not enough storage for secondary positrons.";
      io.write_list(platform::kMessageLog, {text});
      io.write_list(platform::kStdout, {text});
      platform::stop_silent();
    }
    // This is tested before the increment, so only the first drop since the stack was made writes
    // the block on standard output.
    if (s.dropped == 0) dropped_warning(io, s.KPAR[k], s.E[k]);
    ++s.dropped;
    s.dropped_energy += s.E[k];
    drop_entry(s, k);
    // After drop_entry the top slot NMS is free. The count is already NMS and stays so.
    i = NMS;
  }
  s.E[i] = entry.E;
  s.X[i] = entry.X;
  s.Y[i] = entry.Y;
  s.Z[i] = entry.Z;
  s.U[i] = entry.U;
  s.V[i] = entry.V;
  s.W[i] = entry.W;
  s.WGHT[i] = entry.WGHT;
  s.KPAR[i] = entry.KPAR;
  s.IBODY[i] = current.IBODY;
  s.MAT[i] = current.MAT;
  s.ILB[i] = entry.ILB;
  s.scored_cell[i] = kNotRecorded;
  // An unpolarised entry gets zeroed Stokes parameters, so values left in a reused slot by a
  // popped or dropped particle never carry over.
  if (entry.POLSW == 1) {
    s.POLSW[i] = 1;
    s.STOKES[i] = current.STOKES;
  } else {
    s.POLSW[i] = 0;
    s.STOKES[i] = {};
  }
}

void dropped_warning(platform::Io& io, int KPAR, double E) {
  const std::string stars(15, '*');
  io.write_record(platform::kStdout, "");
  io.write_record(platform::kStdout, stars);
  io.write(
      platform::kStdout,
      "('STORES:WARNING: secondary stack full (NMS = ',I0,'): a particle was dropped, KPAR = ',"
      "I0,', E = ',ES12.5,' eV')",
      {NMS, KPAR, E});
  io.write_record(platform::kStdout,
                  "  (not transported, its energy not scored; the final report counts every drop)");
  io.write_record(platform::kStdout, stars);
  io.write_record(platform::kStdout, "");
}

void pop(SecondaryStack& s, ParticleState& p) {
  const int i = s.count;
  p.E = s.E[i];
  p.X = s.X[i];
  p.Y = s.Y[i];
  p.Z = s.Z[i];
  p.U = s.U[i];
  p.V = s.V[i];
  p.W = s.W[i];
  p.WGHT = s.WGHT[i];
  p.KPAR = s.KPAR[i];
  p.IBODY = s.IBODY[i];
  p.MAT = s.MAT[i];
  p.POLSW = s.POLSW[i];
  p.STOKES = s.STOKES[i];
  p.ILB = s.ILB[i];
  // The cell goes into the stack rather than into p, because ParticleState has no field for it.
  s.popped_scored_cell = s.scored_cell[i];
  // The entry's data stay in the arrays and only the count shrinks. The next push overwrites that
  // slot.
  s.count = i - 1;
}

void absorb_warning(platform::Io& io, double E) {
  const std::string stars(15, '*');
  io.write_record(platform::kStdout, "");
  io.write_record(platform::kStdout, stars);
  io.write(platform::kStdout, "('absorb:WARNING: particle with energy out of range: ',ES12.5,' eV')",
           {E});
  io.write_record(platform::kStdout, "  (locally absorbed to prevent program abort)");
  io.write_record(platform::kStdout, stars);
  io.write_record(platform::kStdout, "");
}

void START(platform::Io& io, const ParticleState& p, const EnergyGrid& grid, int& SOFTFLAG) {
  // Written as the negation of "inside" so that an energy that is not a
  // number stops here instead of reaching the grid lookups.
  if (!(p.E >= grid.EMIN && p.E <= 0.99999999 * grid.EGHI)) {
    constexpr int log = platform::kMessageLog;
    io.write_record(log, "");
    io.write(log, "('   *** Energy out of range. KPAR = ',I2,',  E = ',1P,E12.5,' eV')",
             {p.KPAR, p.E});
    io.write(log, "(\"       ILB's =\",3I4,2I11)",
             {p.ILB[1], p.ILB[2], p.ILB[3], p.ILB[4], p.ILB[5]});
    io.write(log, "('       EMIN = ',1P,E12.5,' eV,  EMAX = ',E12.5,' eV.')", {grid.EGLO, grid.EGHI});
    io.write_record(log, "       Check the values of EABS(KPAR,M) and EMAX.");
    const char* text = "START. E out of range.";
    io.write_list(log, {text});
    io.write_list(platform::kStdout, {text});
    platform::stop_silent();
  }
  SOFTFLAG = 0;
}

}  // namespace engine
