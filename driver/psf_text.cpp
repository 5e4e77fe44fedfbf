// The text phase-space file's particle line and closing particle.
#include "driver/psf_text.h"

#include <cstdint>
#include <iterator>

#include "platform/input.h"

namespace driver {

// wanted is the number of values the layout holds, so a line with too few values fails even when
// everything on it was read without error.
bool read_psf_particle(std::string_view line, bool layout2008, PsfParticle& q) {
  platform::ListReadResult r;
  int wanted = 15;
  if (layout2008) {
    const platform::InArg args[] = {q.KPAR,   q.E,      q.X,      q.Y,      q.Z,
                                    q.U,      q.V,      q.W,      q.WGHT,   q.DeltaN,
                                    q.ILB[1], q.ILB[2], q.ILB[3], q.ILB[4], q.ILB[5]};
    r = platform::read_list(line, args);
  } else {
    wanted = 11;
    const platform::InArg args[] = {q.KPAR, q.E, q.X,    q.Y,      q.Z,     q.U,
                                    q.V,    q.W, q.WGHT, q.ILB[5], q.DeltaN};
    r = platform::read_list(line, args);
    // The pre-2008 layout has no ILB(1..4), so they are set after the read, whether or not it
    // succeeded.
    q.ILB[1] = 1;
    q.ILB[2] = q.ILB[3] = q.ILB[4] = 0;
  }
  return !r.error && r.items >= wanted;
}

void write_psf_particle(platform::Io& io, int ch, const PsfParticle& q) {
  io.write(ch, "(I0,8(1X,ES14.7),6(1X,I0))",
           {q.KPAR, q.E, q.X, q.Y, q.Z, q.U, q.V, q.W, q.WGHT, q.DeltaN, q.ILB[1], q.ILB[2],
            q.ILB[3], q.ILB[4], q.ILB[5]});
}

// Masks on 32-bit unsigned values. Example: ilb5 = 196613 (0x30005) and low = 7 give 0x30007,
// which is 196615.
int with_low_half(int ilb5, int low) {
  const std::uint32_t u = (static_cast<std::uint32_t>(ilb5) & 0xFFFF0000u) |
                          (static_cast<std::uint32_t>(low) & 0x0000FFFFu);
  return static_cast<int>(u);
}

PsfParticle psf_preset_particle() {
  PsfParticle q;
  q.KPAR = 2;
  q.E = 1000.0;
  q.W = 1.0;
  q.ILB = {0, 1, 0, 0, 0, 0};
  return q;
}

// Beyond the fields that copy_kept_fields takes, only the weight, DeltaN and the low half of
// ILB(5) are set.
PsfParticle closing_particle(const PsfParticle& last, int material, int deltaN) {
  PsfParticle q;
  copy_kept_fields(q, last);
  q.ILB[5] = with_low_half(last.ILB[5], material);
  q.WGHT = 0.0;
  q.DeltaN = deltaN;
  return q;
}

// DeltaN comes from p itself, so it is only tested for being above 0; every other field, ILB(0)
// included, must equal the candidate's exactly.
bool closes_after(const PsfParticle& p, const PsfParticle& before, int material) {
  const PsfParticle c = closing_particle(before, material, p.DeltaN);
  return p.DeltaN > 0 && p.WGHT == c.WGHT && p.KPAR == c.KPAR && p.E == c.E && p.X == c.X &&
         p.Y == c.Y && p.Z == c.Z && p.U == c.U && p.V == c.V && p.W == c.W && p.ILB == c.ILB;
}

}  // namespace driver
