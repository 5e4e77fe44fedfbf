// The box isotropic Gauss spectrum source: its section reader and the
// sampling of one primary per history.
#include "driver/bigs.h"
#include "driver/splitting.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "driver/vorlane.h"
#include "engine/search.h"
#include "geometry/geostep.h"
#include "platform/stop.h"

namespace driver {

namespace {

using platform::kStdin;
using platform::kStdout;

constexpr const char* kRoutine = "BIGSinisrc";
constexpr const char* kHeader = "[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]";
constexpr const char* kEndMark = "[END OF BIGS SECTION]";

constexpr double kDeg = 0.017453292519943295;       // rad per degree
constexpr double kFwhmToSigma = 0.42466090014400953;  // 1 / (2 sqrt(2 ln 2))
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFar = 1.0e30;  // the step that carries a particle to the geometry

void out(Vorlane& v, std::string_view line) { v.io.write_record(kStdout, line); }

// A fatal message written as a free-format line (one leading blank).
[[noreturn]] void fatal_list(Vorlane& v, std::string_view text) {
  geometry::fatal_report(v.io, {platform::list_record({text})});
}

[[noreturn]] void fatal_line(Vorlane& v, std::string_view text) {
  geometry::fatal_report(v.io, {text});
}

// The switch line: true for "ON"; "OFF" writes the off line and skips to
// the end mark.
bool read_switch(Vorlane& v) {
  v.in.next();
  geometry::name_step(v.in.line);
  const std::string word = geometry::first_word(v.in.line);
  if (word == "ON") return true;
  if (word != "OFF") {
    geometry::fatal_report(v.io, {std::string(kRoutine) + ":ERROR: expecting to find ON or OFF",
                                  "found instead:", v.in.line});
  }
  out(v, ">>>> Source Box Isotropic Gauss Spectrum is OFF >>>>");
  std::string rec;
  for (;;) {
    if (!v.io.read_record(kStdin, rec, geometry::kSectionRecord)) {
      fatal_line(v, std::string(kRoutine) + ":ERROR: Unable to find End-Of-Section mark: " + kEndMark);
    }
    if (rec.find(kEndMark) != std::string::npos) {
      v.in.line = rec;
      return false;
    }
  }
}

// Reads the spectrum lines (after the column titles) into s.E and s.C and
// echoes each; leaves s.n the number of points. C is not yet normalised.
void read_spectrum(Vorlane& v, BigsSource& s) {
  s.C[1] = 0.0;
  for (int i = 1;; ++i) {
    double e = 0.0, prob = 0.0;
    v.in.read_values({e, prob});
    v.io.write(kStdout, "(2(1X,ES12.5),1X,I5)", {e, prob, i});
    if (e < 0.0) fatal_list(v, "BIGSinisrc:ERROR: negative energy");
    if (i > 1 && e < s.E[i - 1]) fatal_list(v, "BIGSinisrc:ERROR: decreasing energy");
    if (prob < 0.0) {  // this energy is the upper edge of the last bin
      s.E[i] = e;
      s.n = i;
      return;
    }
    if (i >= BIGS_DIM) {
      geometry::fatal_report(v.io, {platform::list_record({"BIGSinisrc:ERROR: too many bins in spectrum;"}),
                                    platform::list_record({"              enlarge DIM"})});
    }
    s.E[i] = e;
    s.C[i + 1] = s.C[i] + prob;
  }
}

std::array<double, 3> apply(const Rotation& R, double x, double y, double z) {
  return {R[0][0] * x + R[0][1] * y + R[0][2] * z, R[1][0] * x + R[1][1] * y + R[1][2] * z,
          R[2][0] * x + R[2][1] * y + R[2][2] * z};
}

// seeki: the bin lo (1..n-1) of the cumulative table C(1..n) with
// C(lo) < xi <= C(lo+1) (the lowest one when xi = C(1)), by bisection.
// xi outside [C(1), C(n)] is fatal.
int seeki(Vorlane& v, const BigsSource& s, double xi) {
  if (xi > s.C[s.n]) {
    geometry::fatal_report(v.io, {platform::list_record({"seeki error: value outside range, xc>x(n):"}),
                                  platform::list_record({xi, s.C[s.n]})});
  }
  if (xi < s.C[1]) {
    geometry::fatal_report(v.io, {platform::list_record({"seeki error: value outside range, xc<x(1):"}),
                                  platform::list_record({xi, s.C[1]})});
  }
  return engine::upper_closed_interval(s.C, 1, s.n, xi);
}

void effectiveness_warning(Vorlane& v, double N, double shots) {
  out(v, "");
  out(v, "***************");
  out(v, "BIGSsource:WARNING: source effectiveness is too low !");
  out(v, "  Redefine source parameters appropriately.");
  out(v, "  Number of histories and shots per source call so far:");
  v.io.write(kStdout, "(2X,F18.0,1X,ES12.5)", {N, shots / N});
  out(v, "***************");
  out(v, "");
}

// Where a sampled point lies: kept while a direction is followed towards
// the source material, restored when it gets there.
struct Located {
  double X, Y, Z;
  int IBODY, MAT;
  int cur, ix, iy, iz;
};

Located keep(const Vorlane& v) {
  const engine::ParticleState& p = v.p;
  return {p.X, p.Y, p.Z, p.IBODY, p.MAT, v.vox.cur, v.vox.ix, v.vox.iy, v.vox.iz};
}

void restore(Vorlane& v, const Located& k) {
  engine::ParticleState& p = v.p;
  p.X = k.X;
  p.Y = k.Y;
  p.Z = k.Z;
  p.IBODY = k.IBODY;
  p.MAT = k.MAT;
  v.vox.cur = k.cur;
  v.vox.ix = k.ix;
  v.vox.iy = k.iy;
  v.vox.iz = k.iz;
}

// Carries a particle in vacuum onto the geometry along its direction and
// reports the distance travelled.
void move_onto_geometry(Vorlane& v) {
  double dsef = 0.0;
  int ncross = 0;
  v.seams.geostep(v, kFar, dsef, ncross);
  tally(v, TallyMode::SRCMOVED, dsef);
}

}  // namespace

Rotation bigs_euler(double omega, double theta, double phi) {
  Rotation R;
  eulermatrix(omega, theta, phi, R);
  return R;
}

// BIGSinisrc: reads the source section from standard input, echoing every
// value on standard output, into v.bigs. active (out): the switch is ON.
// emax (out, eV, written only when ON): E(n) + 6 |sigmaE|, plus 1021997.836
// for positrons. Every error is fatal (message lines on standard output).
void BIGSinisrc(Vorlane& v, bool& active, double& emax) {
  platform::Io& io = v.io;
  BigsSource& s = v.bigs;
  s = BigsSource{};
  geometry::section_open(io);
  geometry::header_step(v.in, kRoutine, kHeader);
  active = read_switch(v);
  if (!active) return;
  s.on = true;

  out(v, "Particle type:");
  v.in.read_values({s.KPAR});
  io.write(kStdout, "(1X,I0)", {s.KPAR});
  if (s.KPAR < 1 || s.KPAR > 3) fatal_list(v, "BIGSinisrc:ERROR: invalid particle type");

  out(v, "Photon polarisation physics:");
  v.in.read_values({s.POLSW});
  if (s.POLSW == 0) {
    out(v, "  not activated");
  } else if (s.POLSW == 1) {
    out(v, "  activated");
    out(v, "Stokes parameters:");
  } else {
    fatal_line(v, "BIGSinisrc:ERROR: invalid polarisation switch, should be 0 or 1");
  }
  v.in.read_values({s.STOKES[1], s.STOKES[2], s.STOKES[3]});
  if (s.POLSW == 1) {
    io.write(kStdout, "(3(1X,ES12.5))", {s.STOKES[1], s.STOKES[2], s.STOKES[3]});
    const double p2 = s.STOKES[1] * s.STOKES[1] + s.STOKES[2] * s.STOKES[2] + s.STOKES[3] * s.STOKES[3];
    if (p2 > 1.00000000000001) fatal_list(v, "BIGSinisrc:ERROR: vector P={P1,P2,P3} must be P^2 <= 1");
  }

  out(v, "Reading energy spectrum");
  v.in.next();  // the column titles
  out(v, "  Energy(eV)  Relat.Probability   Bin#");
  read_spectrum(v, s);
  out(v, "No. of bins read:");
  io.write(kStdout, "(1X,I0)", {s.n - 1});
  if (s.n < 2) fatal_list(v, "BIGSinisrc:ERROR: at least 1 bin must be defined");
  out(v, "Sum of relative probabilities before normalization:");
  const double sum = s.C[s.n];
  io.write(kStdout, "(ES12.5)", {sum});
  if (!(sum > 0.0)) fatal_list(v, "BIGSinisrc:ERROR: all probabilities are zero.");
  for (int i = 1; i <= s.n; ++i) s.C[i] /= sum;
  for (int i = 1; i < s.n; ++i) {
    const double dc = s.C[i + 1] - s.C[i];
    s.S[i] = dc > 0.0 ? (s.E[i + 1] - s.E[i]) / dc : 0.0;
  }

  out(v, "FWHM of Gaussian energy distrib. (eV):");
  double fwhm = 0.0;
  v.in.read_values({fwhm});
  io.write(kStdout, "(1X,ES12.5)", {fwhm});
  s.sigmaE = fwhm * kFwhmToSigma;
  // The blur is symmetric, so a negative FWHM blurs by its magnitude; the
  // highest energy must allow for that too.
  emax = s.E[s.n] + 6.0 * std::fabs(s.sigmaE);
  if (s.KPAR == 3) emax += engine::TWOMEC2;

  out(v, "Center coordinates (cm):");
  v.in.read_values({s.centre[0], s.centre[1], s.centre[2]});
  io.write(kStdout, "(3(1X,ES12.5))", {s.centre[0], s.centre[1], s.centre[2]});

  out(v, "Box sides (cm):");
  v.in.read_values({s.sides[0], s.sides[1], s.sides[2]});
  io.write(kStdout, "(3(1X,ES12.5))", {s.sides[0], s.sides[1], s.sides[2]});

  out(v, "FWHMs of x and y distribs. (cm):");
  double fx = 0.0, fy = 0.0;
  v.in.read_values({fx, fy});
  io.write(kStdout, "(2(1X,ES12.5))", {fx, fy});
  s.sigmaX = fx * kFwhmToSigma;
  s.sigmaY = fy * kFwhmToSigma;

  out(v, "Box Euler angles (deg):");
  double om = 0.0, th = 0.0, ph = 0.0;
  v.in.read_values({om, th, ph});
  io.write(kStdout, "(3(1X,ES12.5))", {om, th, ph});
  s.Rbox = bigs_euler(om * kDeg, th * kDeg, ph * kDeg);

  out(v, "Source material:");
  v.in.read_values({s.material});
  io.write(kStdout, "(1X,I0)", {s.material});
  if (s.material < 0) out(v, "  (taken as the material at which particles must be aiming)");

  out(v, "Direction vector (u,v,w):");
  double u = 0.0, vv = 0.0, w = 0.0;
  v.in.read_values({u, vv, w});
  io.write(kStdout, "(3(1X,ES12.5))", {u, vv, w});
  const double len = std::sqrt(u * u + vv * vv + w * w);
  if (!(len >= 1.0e-30)) fatal_list(v, "BIGSinisrc:ERROR: null direction.");
  u /= len;
  vv /= len;
  w /= len;
  const double thd = std::acos(std::clamp(w, -1.0, 1.0));
  const double phd = (u == 0.0 && vv == 0.0) ? 0.0 : std::atan2(vv, u);
  s.Rdir = bigs_euler(0.0, thd, phd);

  out(v, "Polar angle interval, [theta0,theta1](deg):");
  double t0 = 0.0, t1 = 0.0;
  v.in.read_values({t0, t1});
  io.write(kStdout, "(2(1X,ES12.5))", {t0, t1});
  if (t0 > t1) fatal_list(v, "BIGSinisrc:ERROR: theta1 is less than theta0.");
  s.cos0 = std::cos(t0 * kDeg);
  s.dcos = std::cos(t1 * kDeg) - s.cos0;

  out(v, "Azimuthal angle interval, phi0 and Dphi (deg):");
  double p0 = 0.0, dp = 0.0;
  v.in.read_values({p0, dp});
  io.write(kStdout, "(2(1X,ES12.5))", {p0, dp});
  if (!(p0 > -360.0 && p0 < 360.0 && dp >= 0.0 && dp <= 360.0))
    fatal_line(v, "BIGSinisrc:ERROR: invalid interval.");
  s.phi0 = p0 * kDeg;
  s.dphi = dp * kDeg;

  s.shots = 0.0;
  s.warned = false;

  geometry::endmark_step(v.in, kRoutine, kEndMark, " BIGSinisrc:ERROR: ");
  out(v, ">>>> BIGS source initialization finished >>>>");
}

void BIGSsource(Vorlane& v, double& N) {
  BigsSource& s = v.bigs;
  if (!s.on) return;
  engine::ParticleState& p = v.p;
  engine::RngSeeds& rng = v.seeds;

  p.KPAR = s.KPAR;
  p.POLSW = s.POLSW;
  p.STOKES = s.STOKES;
  double trials = 0.0;

  for (;;) {  // one round: a direction, then positions until one is accepted
    const double wp = s.cos0 + engine::UNIRAND(rng) * s.dcos;
    const double phip = s.phi0 + engine::UNIRAND(rng) * s.dphi;
    const double sp = std::sqrt(std::max(0.0, 1.0 - wp * wp));
    const std::array<double, 3> d = apply(s.Rdir, sp * std::cos(phip), sp * std::sin(phip), wp);
    p.U = d[0];
    p.V = d[1];
    p.W = d[2];

    bool accepted = false;
    while (!accepted) {
      trials += 1.0;
      if (N < 1.01 && trials > 100.0) {
        geometry::fatal_report(
            v.io, {platform::list_record({"BIGSsource:ERROR: could not generate a valid particle after 100 trials;"}),
                   platform::list_record({"  box enclosure does not contain the source material or direction aims at vacuum"})});
      }
      double xp = (engine::UNIRAND(rng) - 0.5) * s.sides[0];
      double yp = (engine::UNIRAND(rng) - 0.5) * s.sides[1];
      const double zp = (engine::UNIRAND(rng) - 0.5) * s.sides[2];
      if (s.sigmaX != 0.0 || s.sigmaY != 0.0) {
        const double r = std::sqrt(-2.0 * std::log(engine::UNIRAND(rng)));
        const double a = kTwoPi * engine::UNIRAND(rng);
        xp += s.sigmaX * r * std::sin(a);
        yp += s.sigmaY * r * std::cos(a);
      }
      const std::array<double, 3> x = apply(s.Rbox, xp, yp, zp);
      p.X = x[0] + s.centre[0];
      p.Y = x[1] + s.centre[1];
      p.Z = x[2] + s.centre[2];
      geometry::geolocate(*v.track, v.vox, p);

      if (s.material == 0) {
        accepted = true;
        if (p.MAT == 0) move_onto_geometry(v);
      } else if (s.material > 0) {
        accepted = p.MAT == s.material;
      } else {
        accepted = p.MAT == -s.material;
        if (accepted) continue;
        // Follow the direction: it must reach the aimed-at material before
        // leaving the geometry; otherwise a new direction is drawn.
        const Located kept = keep(v);
        bool reached = false;
        for (;;) {
          double dsef = 0.0;
          int ncross = 0;
          v.seams.geostep(v, kFar, dsef, ncross);
          if (p.MAT == 0 || ncross == 0) break;
          if (p.MAT == -s.material) {
            reached = true;
            break;
          }
        }
        if (!reached) break;  // new round
        restore(v, kept);
        accepted = true;
        if (p.MAT == 0) move_onto_geometry(v);
      }
    }
    if (accepted) break;
  }

  const double xi = engine::UNIRAND(rng);
  const int bin = seeki(v, s, xi);
  double E = s.E[bin] + (xi - s.C[bin]) * s.S[bin];
  if (s.sigmaE != 0.0) {
    double g = 0.0;
    do {
      const double a = engine::UNIRAND(rng);
      const double b = engine::UNIRAND(rng);
      g = std::sqrt(-2.0 * std::log(a)) * std::sin(kTwoPi * b);
    } while (!(std::fabs(g) < 6.0));
    E = std::max(E + s.sigmaE * g, 0.0);
  }

  s.shots += trials;
  if (!s.warned && s.shots > 10.0 * N) {
    effectiveness_warning(v, N, s.shots);
    s.warned = true;
  }

  p.E = E;
  p.WGHT = 1.0;
  p.ILB = {0, 1, 0, 0, 0, 0};
  engine::STORES(v.stack, p, v.io,
                 {p.E, p.X, p.Y, p.Z, p.U, p.V, p.W, p.WGHT, p.KPAR, p.ILB, p.POLSW});
  tally(v, TallyMode::SRCSTORED, p.E);
}

}  // namespace driver
