/*
 * Reads the interaction-forcing and Russian-roulette input sections into ForcingConfig and
 * RouletteConfig. Each reader opens its section, checks the header and reads the on/off switch,
 * returning at once when off. Otherwise it reads, echoes and checks its values, then checks the
 * end mark. iniforce needs the quadric geometry already read, because its factors are stored per
 * body. After the MAT=0 line ends the list, it prints unforced hard mean free paths at emax
 * through the callback, then warns about listed materials that no body holds.
 */
#include "driver/forcing.h"

#include <array>
#include <string>
#include <string_view>

#include "platform/io.h"

namespace driver {

namespace {

constexpr std::string_view kForceHeader = "[SECTION INTERACTION FORCING v.2009-06-15]";
constexpr std::string_view kForceEnd = "[END OF VRIF SECTION]";
constexpr std::string_view kRussiaHeader = "[SECTION RUSSIAN ROULETTE v.2009-06-15]";
constexpr std::string_view kRussiaEnd = "[END OF VRRR SECTION]";
constexpr int kOut = platform::kStdout;

// The interaction kinds that FLIGHTF can force, per KPAR (1..3).
constexpr int kFirstForcible[4] = {0, 2, 1, 2};
// Index 0 is unused. For KPAR 1 the table at the end prints ICOL 2..5, for KPAR 2 ICOL 1..4, and
// for KPAR 3 ICOL 2..6.
constexpr int kLastForcible[4] = {0, 5, 4, 6};

// The factors are stored per quadric body: a listed material that no body
// holds (one found only in voxels, which all lie in the transparent body)
// gets none of its factors applied. One warning per such material, in
// increasing order.
void unheld_material_warnings(platform::Io& io, const geometry::QuadricGeometry& geo,
                              const ForcingConfig& f) {
  // Indexed by material number. A body material outside 1..MAXMAT marks nothing.
  std::array<bool, engine::MAXMAT + 1> held{};
  for (int body = 1; body <= geo.nbody; ++body) {
    const int MAT = geo.body[static_cast<std::size_t>(body)].MAT;
    if (MAT >= 1 && MAT <= engine::MAXMAT) held[static_cast<std::size_t>(MAT)] = true;
  }
  for (int MAT = 1; MAT <= engine::MAXMAT; ++MAT) {
    const auto& flags = f.no_forcing[static_cast<std::size_t>(MAT)];
    // A material counts as listed once any list line has cleared one of its KPAR flags. Index 0 of
    // the flag row is not looked at.
    const bool listed = !flags[1] || !flags[2] || !flags[3];
    if (!listed || held[static_cast<std::size_t>(MAT)]) continue;
    io.write_record(kOut, "iniforce:WARNING: no quadric body holds material " + std::to_string(MAT) +
                              "; the forcing factors given for it have no effect (forcing acts per "
                              "quadric body).");
  }
}

}  // namespace

void iniforce(sections::SectionInput& in, double emax, const geometry::QuadricGeometry& geo,
              ForcingConfig& f, HardMfp hardmfp) {
  platform::Io& io = in.io;
  sections::section_open(io);
  sections::header_step(in, "iniforce", kForceHeader);
  f.on = sections::switch_step(in, "iniforce", kForceEnd, ">>>> Interaction Forcing is ON >>>>",
                               ">>>> Interaction Forcing is OFF >>>>");
  // When off, min_weight, F and no_forcing are left untouched.
  if (!f.on) return;

  io.write_record(kOut, "Min weight to apply:");
  in.read_values({f.min_weight});
  io.write(kOut, "(1X,ES12.5)", {f.min_weight});

  f.nbody = geo.nbody;
  // Sized by the flat index of the first entry past body nbody. Every factor of bodies up to nbody
  // starts at 1.0, which means no forcing.
  f.F.assign(ForcingConfig::index(f.nbody + 1, 0, 0), 1.0);
  for (auto& row : f.no_forcing) row.fill(true);

  io.write_record(kOut, "MAT : KPAR : ICOL : forcing");
  in.next();  // title line

  for (;;) {
    int MAT = 0, KPAR = 0, ICOL = 0;
    double forcing = 0.0;
    const platform::Io::ListRead r = io.read_list(in.unit, {MAT, KPAR, ICOL, forcing}, false);
    // A read error or fewer than four values is fatal, including a list left without its MAT=0
    // line.
    if (!r.ok || r.items < 4) {
      sections::fatal_report(io, {"iniforce:ERROR: unable to read line containing:",
                                  "  MAT,KPAR,ICOL,forcing",
                                  "  Recall to use a line with MAT=0 to end the list."});
    }
    // Checked before the echo, so the closing line is not printed.
    if (MAT == 0) break;
    io.write(kOut, "(3(1X,I3),1X,ES12.5)", {MAT, KPAR, ICOL, forcing});
    if (MAT < 0) sections::fatal_report(io, {"iniforce:ERROR: MAT must be positive"});
    if (KPAR < 1 || KPAR > 3) sections::fatal_report(io, {"iniforce:ERROR: KPAR must be in [1,3]"});
    if (ICOL < 0 || ICOL > 8) sections::fatal_report(io, {"iniforce:ERROR: ICOL must be in [0,8]"});
    // Written as a negation so that a value that is not a number is refused too.
    if (!(forcing >= 1.0)) sections::fatal_report(io, {"iniforce:ERROR: FORCING must not be < 1"});
    // No body can hold a material beyond the table's capacity, and the
    // no-forcing flags exist for materials 1..MAXMAT only.
    if (MAT > engine::MAXMAT) sections::fatal_report(io, {"iniforce:ERROR: MAT must not exceed 50"});

    // ICOL 0 covers kinds 1..8. For example, ICOL 0 sets k=1..8, while ICOL 3 sets k=3 only.
    const int first = ICOL == 0 ? 1 : ICOL;
    const int last = ICOL == 0 ? 8 : ICOL;
    // Only bodies of material MAT change. When two lines name the same MAT, KPAR and kind, the
    // later factor wins.
    for (int body = 1; body <= f.nbody; ++body) {
      if (geo.body[static_cast<std::size_t>(body)].MAT != MAT) continue;
      for (int k = first; k <= last; ++k) f.F[ForcingConfig::index(body, KPAR, k)] = forcing;
    }
    // Cleared per (MAT, KPAR) whatever ICOL was given, even when no body holds MAT. That case is
    // the one unheld_material_warnings reports.
    f.no_forcing[static_cast<std::size_t>(MAT)][static_cast<std::size_t>(KPAR)] = false;
  }

  io.write_record(kOut, "");
  io.write(kOut, "('INFO: Unforced (analog) hard mean free paths at E(eV) =',ES12.5)", {emax});
  io.write_record(kOut, "MAT : KPAR : ICOL : HMFP(cm)");
  // Lists only the (MAT, KPAR) pairs that some line cleared, one row per forcible kind.
  for (int MAT = 1; MAT <= engine::MAXMAT; ++MAT) {
    for (int KPAR = 1; KPAR <= 3; ++KPAR) {
      if (f.no_forcing[static_cast<std::size_t>(MAT)][static_cast<std::size_t>(KPAR)]) continue;
      for (int ICOL = kFirstForcible[KPAR]; ICOL <= kLastForcible[KPAR]; ++ICOL) {
        io.write(kOut, "(I3,1X,I1,1X,I1,1X,ES12.5)", {MAT, KPAR, ICOL, hardmfp(emax, KPAR, MAT, ICOL)});
      }
    }
  }
  io.write_record(kOut, "");
  io.write_record(kOut, "iniforce:WARNING: interaction forcing may bias pulse height spectra");
  // These per-material warnings follow the general pulse-height warning.
  unheld_material_warnings(io, geo, f);

  sections::endmark_step(in, "iniforce", kForceEnd);
  io.write_record(kOut, ">>>> Interaction forcing initialization finished >>>>");
}

void inirussia(sections::SectionInput& in, RouletteConfig& r) {
  platform::Io& io = in.io;
  sections::section_open(io);
  sections::header_step(in, "inirussia", kRussiaHeader);
  r.on = sections::switch_step(in, "inirussia", kRussiaEnd, ">>>> Russian roulette is ON >>>>",
                               ">>>> Russian roulette is OFF >>>>");
  // Off returns before any value is read, so threshold, material and survival keep earlier values.
  if (!r.on) return;

  io.write_record(kOut, "Max weight to apply:");
  in.read_values({r.weight_threshold});
  io.write(kOut, "(1X,ES12.5)", {r.weight_threshold});

  io.write_record(kOut, "Russian material:");
  in.read_values({r.material});
  io.write(kOut, "(1X,I0)", {r.material});

  io.write_record(kOut, "Survival probability:");
  in.read_values({r.survival});
  io.write(kOut, "(1X,ES12.5)", {r.survival});
  // Written so that a value that is not a number is refused too.
  if (!(r.survival >= 0.0 && r.survival <= 1.0))
    sections::fatal_report(io, {"inirussia:ERROR: invalid survival prob."});

  // Checked only after all three values have been read and the survival probability accepted.
  sections::endmark_step(in, "inirussia", kRussiaEnd);
  io.write_record(kOut, ">>>> Russian roulette initialization finished >>>>");
}

}  // namespace driver
