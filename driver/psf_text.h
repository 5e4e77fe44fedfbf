// Vorlane's own text phase-space file, as the phase-space-file tally writes
// it and the phase-space-file source reads it: its header lines, one rule
// for a particle line (written and read), and the weight-0 particle that
// closes a file whose last histories recorded nothing.
//
// 2008 layout: first line kPsfHeader2008, second line kPsfTitles2008, "#"
// lines are comments, every other line one particle KPAR E X Y Z U V W
// WGHT DeltaN ILB(1..5), free-format, at most kPsfLine characters. The
// pre-2008 layout, read only: first line kPsfHeaderPre2008, particle lines
// KPAR E X Y Z U V W WGHT ILB(5) DeltaN.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/io.h"

namespace driver {

inline constexpr std::string_view kPsfHeader2008 =
    "# [PHASE SPACE FILE FORMAT Vorlane v.2008-05-15]";
inline constexpr std::string_view kPsfTitles2008 =
    "# KPAR : E : X : Y : Z : U : V : W : WGHT : DeltaN : ILB(1..5)";
inline constexpr std::string_view kPsfHeaderPre2008 =
    "# kpar : e : x : y : z : u : v : w : wght : ilb(5) : DeltaN";
// The line a restarted run writes before the particles it adds.
inline constexpr std::string_view kPsfRestartMarker = "# Restarting simulation, PSF continues...";
inline constexpr std::size_t kPsfLine = 256;  // characters per line read

// One particle of a text file (units: eV, cm; ILB 1-based, element 0
// unused). DeltaN: the histories since the particle before it (0: the same
// history).
struct PsfParticle {
  int KPAR = 0;
  double E = 0.0;
  double X = 0.0, Y = 0.0, Z = 0.0;
  double U = 0.0, V = 0.0, W = 0.0;
  double WGHT = 0.0;
  int DeltaN = 0;
  std::array<int, 6> ILB{};
};

// Whether a line of the file is a particle line: every line that does not
// begin with "#" (an empty line too, which then does not read as one).
inline bool is_particle_line(std::string_view line) { return line.empty() || line[0] != '#'; }

// Reads the particle line `line` (2008 layout, or pre-2008 with ILB(1..4)
// set to 1, 0, 0, 0) into q. False when a value is missing or cannot be
// read (q then holds what was read).
bool read_psf_particle(std::string_view line, bool layout2008, PsfParticle& q);

// Writes q as one 2008-layout particle line on channel ch:
// (I0,8(1X,ES14.7),6(1X,I0)).
void write_psf_particle(platform::Io& io, int ch, const PsfParticle& q);

// What a closing particle copies of a particle: kind, energy, position,
// direction and labels, from p (a ParticleState or a PsfParticle) into l.
template <class L, class P>
void copy_kept_fields(L& l, const P& p) {
  l.KPAR = p.KPAR;
  l.E = p.E;
  l.X = p.X;
  l.Y = p.Y;
  l.Z = p.Z;
  l.U = p.U;
  l.V = p.V;
  l.W = p.W;
  l.ILB = p.ILB;
}

// The particle a closing particle copies before any was written: a 1000 eV
// photon at the origin flying along +z with ILB = (1, 0, 0, 0, 0).
PsfParticle psf_preset_particle();

// The particle that closes a file whose last histories recorded nothing
// (written by the tally's final report): `last` (the last particle written,
// or the preset) with weight 0, the low 16 bits of ILB(5) the detection
// material (high half kept) and the histories since `last` as DeltaN.
PsfParticle closing_particle(const PsfParticle& last, int material, int deltaN);

// Whether p is the particle that closes a file after `before` (recognised
// by a restart from the final report's dump): closing_particle(before,
// material, p.DeltaN) with a DeltaN above 0.
bool closes_after(const PsfParticle& p, const PsfParticle& before, int material);

// ILB(5) with its low 16 bits replaced by those of `low` (high half kept).
int with_low_half(int ilb5, int low);

}  // namespace driver
