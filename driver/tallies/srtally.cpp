// The splitting-roulette technique: section reader, hook and the splitting
// of bremsstrahlung photons.
#include "driver/tallies/srtally.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "driver/tally_mode.h"
#include "engine/brems.h"
#include "engine/particle.h"
#include "engine/rotate.h"
#include "platform/input.h"

namespace driver {

namespace {

using platform::kStdout;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegree = 0.017453292519943295;  // rad per degree
constexpr std::string_view kEndMark = "[END OF SR SECTION]";

void out(platform::Io& io, std::string_view line) { io.write_record(kStdout, line); }

[[noreturn]] void unreadable_row(platform::Io& io) {
  sections::fatal_report(io, {"SRinitally:ERROR: unable to read line",
                              "  Recall to use a line with MAT=0 to end the list."});
}

// Turns (x, y) about the z axis by the angle whose cosine and sine are c, s.
void turn_z(double c, double s, double& x, double& y) {
  const double x0 = x;
  x = x0 * c - y * s;
  y = x0 * s + y * c;
}

// Pushes `copies` copies of the current particle; with `turn` each copy is
// turned about z (position and direction) by one more step (c, s) than the
// previous one. The copies carry ILB(1) negated (copy_labels). Then
// SPLITCOPIES reports their energy, which their pops take off the dose
// tallies again.
void push_copies(const TransportView& run, long long copies, bool turn, double c, double s,
                 int POLSW) {
  const engine::ParticleState& p = run.p;
  const std::array<int, 6> ilb = copy_labels(p.ILB);
  double x = p.X, y = p.Y, u = p.U, w = p.V;
  for (long long k = 0; k < copies; ++k) {
    if (turn) {
      turn_z(c, s, x, y);
      turn_z(c, s, u, w);
    }
    engine::STORES(run.stack, p, run.io, {p.E, x, y, p.Z, u, w, p.W, p.WGHT, p.KPAR, ilb, POLSW});
  }
  run.tally(TallyMode::SPLITCOPIES, static_cast<double>(copies) * p.E);
}

// The CROI rule: keeps the weight near 1/(largest NSPL). One draw when the
// particle plays roulette (g <= 0.79f).
void croi(const SplittingRouletteConfig& c, const TransportView& run) {
  engine::ParticleState& p = run.p;
  const double g = c.nspl_max * p.WGHT;
  if (g <= static_cast<double>(0.79f)) {
    const double u = engine::UNIRAND(run.seeds);
    if (u > g) {
      p.WGHT = -1.0;
    } else {
      p.WGHT /= g;
    }
    return;
  }
  if (g > 1.6) {
    // Copies beyond the stack's capacity would only be dropped by STORES.
    const double gn = std::min(std::round(g), static_cast<double>(std::numeric_limits<int>::max()));
    const long long n = static_cast<long long>(gn);
    p.WGHT /= static_cast<double>(n);
    if (n >= 2) {
      const double step = kTwoPi / g;
      push_copies(run, n - 1, p.KPAR == 2, std::cos(step), std::sin(step), p.POLSW);
    }
  }
}

}  // namespace

int sr_mark(int ilb5) {
  return static_cast<int>((static_cast<std::uint32_t>(ilb5) >> 16) & 0xFFFFu);
}

int with_sr_mark(int ilb5, int mark) {
  const std::uint32_t u = (static_cast<std::uint32_t>(ilb5) & 0x0000FFFFu) |
                          ((static_cast<std::uint32_t>(mark) & 0xFFFFu) << 16);
  return static_cast<int>(u);
}

void SRinitally(sections::SectionInput& in, SplittingRouletteConfig& c) {
  platform::Io& io = in.io;
  c = SplittingRouletteConfig{};

  sections::section_open(io);
  sections::header_step(in, "TVRinitally", "[SECTION SPLITTING-ROULETTE v.2011-06-17]");

  in.next();
  sections::name_step(in.line);
  const std::string word = sections::first_word(in.line);
  if (word == "OFF") {
    out(io, ">>>> Tally Splitting-Roulette VR is OFF >>>>");
    std::string rec;
    for (;;) {
      if (!io.read_record(in.unit, rec, sections::kSectionRecord)) {
        sections::fatal_report(io, {"SRinitally:ERROR: Unable to find End-Of-Section mark: " +
                                    std::string(kEndMark)});
      }
      if (rec.find(kEndMark) != std::string::npos) {
        in.line = rec;
        return;
      }
    }
  }
  if (word != "ON") {
    sections::fatal_report(io, {"SRinitally:ERROR: expecting to find ON or OFF", "found instead:",
                                in.line});
  }
  c.on = true;

  out(io, "ROI located at a distance from the source:");
  in.read_values({c.zroi});
  io.write(kStdout, "(1X,1PE12.5,A3)", {c.zroi, " cm"});
  out(io, "ROI radius set to:");
  in.read_values({c.rroi});
  io.write(kStdout, "(1X,1PE12.5,A3)", {c.rroi, " cm"});
  out(io, "CROI material set to:");
  in.read_values({c.croi});
  io.write(kStdout, "(1X,I3)", {c.croi});

  out(io, in.next());  // title line

  for (int row = 1;; ++row) {
    int MAT = 0, NSPL = 0, MOD = 0, KSEC = 0;
    double COFF = 0.0, PROB = 0.0;
    // Each row from its own line: a value missing from one must not be
    // taken from the next line, which would swallow a material's row.
    const platform::ListReadResult r = in.read_row({MAT, COFF, PROB, NSPL, MOD, KSEC});
    if (r.error || (r.items < 6 && !r.slash) || row > SR_ROWS) unreadable_row(io);
    if (MAT == 0) break;
    io.write(kStdout, "(1X,I3,2(1X,ES8.2),3(1X,I4))", {MAT, COFF, PROB, NSPL, MOD, KSEC});
    if (MAT < 0) sections::fatal_report(io, {"SRinitally:ERROR: MAT must be positive"});
    if (COFF < 0.0 || COFF > 180.0) {
      sections::fatal_report(io, {"SRinitally:ERROR: cut-off angle must be in [0,180]",
                                  "cut-off angle equal 0 meaning the method is off"});
    }
    if (COFF > 0.0 && 1.0 / PROB > NSPL) {
      sections::fatal_report(
          io, {"SRinitally:ERROR: splitting number is less than the inverse of survival probability"});
    }
    if (MOD < 1 || MOD > 3) sections::fatal_report(io, {"SRinitally:ERROR: wrong splitting mode"});
    engine::check_fits_stack(io, "SRinitally:ERROR: splitting number ", NSPL);
    SrRow& s = c.rows[static_cast<std::size_t>(row)];
    s.MAT = MAT;
    s.COFF = std::cos(COFF * kDegree);
    s.PROB = PROB;
    s.NSPL = NSPL;
    s.MOD = MOD;
    s.KSEC = KSEC > 0;
    const double step = kTwoPi / static_cast<double>(NSPL);
    s.cos_step = std::cos(step);
    s.sin_step = std::sin(step);
    c.nspl_max = std::max(c.nspl_max, NSPL);
  }

  sections::endmark_step(in, "SRinitally", kEndMark, " SRinitally:ERROR: ");
  out(io, "");
  out(io, ">>>> Splitting-Roulette VR   initialization finished >>>>");
}

bool aimROI(const SplittingRouletteConfig& c, const engine::ParticleState& p) {
  if (p.W < static_cast<double>(1.0e-8f)) return false;
  const double t = (c.zroi - p.Z) / p.W;
  const double x = p.X + p.U * t;
  const double y = p.Y + p.V * t;
  return std::sqrt(x * x + y * y) <= c.rroi;
}

void SRsplit(const SplittingRouletteConfig& c, const engine::BremsTables& brems,
             const TransportView& run, int row) {
  const SrRow& r = c.rows[static_cast<std::size_t>(row)];
  engine::SecondaryStack& st = run.stack;
  engine::ParticleState& p = run.p;
  if (r.NSPL < 1) return;  // no splitting: the photon stays on the stack as it is
  if (st.count <= 0 || st.KPAR[static_cast<std::size_t>(st.count)] != 2) return;

  const engine::ParticleState e = p;  // the electron
  engine::pop(st, p);
  // The copies stand for the photon whose energy the voxel dose tally has
  // scored: their pops subtract it where it was scored.
  const int scored = st.popped_scored_cell;
  const double nspl = static_cast<double>(r.NSPL);
  p.WGHT /= nspl;
  p.ILB[5] = with_sr_mark(p.ILB[5], SR_MARK_PHOTON);
  const double E0 = e.E + p.E;  // the electron's energy before the emission
  for (int k = 0; k < r.NSPL; ++k) {
    if (aimROI(c, p)) {
      engine::STORES(st, p, run.io, {p.E, p.X, p.Y, p.Z, p.U, p.V, p.W, p.WGHT, 2, p.ILB, 0});
      st.scored_cell[static_cast<std::size_t>(st.count)] = scored;
    } else if (engine::UNIRAND(run.seeds) <= 1.0 / nspl) {
      engine::STORES(st, p, run.io,
                     {p.E, p.X, p.Y, p.Z, p.U, p.V, p.W, p.WGHT * nspl, 2, p.ILB, 0});
      st.scored_cell[static_cast<std::size_t>(st.count)] = scored;
    }
    // The next photon's direction, about the electron's.
    double U = e.U, V = e.V, W = e.W;
    const double cdt = engine::EBRANG(run.seeds, brems, E0, p.E, e.MAT);
    const double df = kTwoPi * engine::UNIRAND(run.seeds);
    engine::ROTDIR(cdt, df, U, V, W);
    p.U = U;
    p.V = V;
    p.W = W;
  }

  p.E = e.E;
  p.X = e.X;
  p.Y = e.Y;
  p.Z = e.Z;
  p.U = e.U;
  p.V = e.V;
  p.W = e.W;
  p.WGHT = e.WGHT;
  p.IBODY = e.IBODY;
  p.MAT = e.MAT;
  p.ILB = e.ILB;
  p.KPAR = 1;
}

void SRscore(const SplittingRouletteConfig& c, const engine::BremsTables& brems,
             const TransportView& run, int mode) {
  if (!c.on || !sr_acts(mode)) return;
  engine::ParticleState& p = run.p;

  if (p.MAT == c.croi) {
    // Without a splitting number there is no weight to aim at.
    if (c.nspl_max >= 1) croi(c, run);
    return;
  }

  int row = 0;
  for (int i = 1; i <= SR_ROWS; ++i) {
    const int m = c.rows[static_cast<std::size_t>(i)].MAT;
    if (m == 0) break;
    if (m == p.MAT) {
      row = i;
      break;
    }
  }
  if (row == 0) return;
  const SrRow& r = c.rows[static_cast<std::size_t>(row)];

  if (p.KPAR == 1) {
    if (r.KSEC && p.ILB[1] > 1 && p.ILB[2] == 2) {
      p.WGHT = -1.0;
      return;
    }
    if (r.MOD == 3 && mode == -4 && p.WGHT >= 1.0) SRsplit(c, brems, run, row);
    if (r.COFF < 1.0 && p.WGHT <= 1.0 && sr_mark(p.ILB[5]) != SR_MARK_ELECTRON && p.W < r.COFF) {
      const double u = engine::UNIRAND(run.seeds);
      if (u > r.PROB) {
        p.WGHT = -1.0;
      } else {
        p.WGHT /= r.PROB;
        p.ILB[5] = with_sr_mark(p.ILB[5], SR_MARK_ELECTRON);
      }
    }
    return;
  }

  if (p.KPAR != 2) return;
  if (mode == TallyMode::POPPED) {
    if (sr_mark(p.ILB[5]) == SR_MARK_PHOTON) return;
    p.ILB[5] = with_sr_mark(p.ILB[5], SR_MARK_PHOTON);
    if (!(aimROI(c, p) && p.WGHT >= 1.0)) return;
  } else if (mode == -2) {
    if (!(p.WGHT >= 1.0 && aimROI(c, p))) return;
  } else {
    return;
  }
  if (r.NSPL < 1) return;  // a splitting number below 1 leaves the photon alone
  p.WGHT /= static_cast<double>(r.NSPL);
  if (r.NSPL >= 2) push_copies(run, r.NSPL - 1, r.MOD == 2, r.cos_step, r.sin_step, 0);
}

}  // namespace driver
