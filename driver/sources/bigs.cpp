// The box isotropic Gauss spectrum source: its section reader and the
// sampling of one primary per history.
#include "driver/sources/bigs.h"
#include "driver/splitting.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "driver/tally_mode.h"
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

void out(platform::Io& io, std::string_view line) { io.write_record(kStdout, line); }

// A fatal message written as a free-format line (one leading blank).
[[noreturn]] void fatal_list(platform::Io& io, std::string_view text) {
  sections::fatal_report(io, {platform::list_record({text})});
}

[[noreturn]] void fatal_line(platform::Io& io, std::string_view text) {
  sections::fatal_report(io, {text});
}

// The switch line: true for "ON"; "OFF" writes the off line and skips to
// the end mark.
bool read_switch(sections::SectionInput& in) {
  platform::Io& io = in.io;
  in.next();
  sections::name_step(in.line);
  const std::string word = sections::first_word(in.line);
  if (word == "ON") return true;
  if (word != "OFF") {
    sections::fatal_report(io, {std::string(kRoutine) + ":ERROR: expecting to find ON or OFF",
                                "found instead:", in.line});
  }
  out(io, ">>>> Source Box Isotropic Gauss Spectrum is OFF >>>>");
  std::string rec;
  for (;;) {
    if (!io.read_record(kStdin, rec, sections::kSectionRecord)) {
      fatal_line(io, std::string(kRoutine) + ":ERROR: Unable to find End-Of-Section mark: " + kEndMark);
    }
    if (rec.find(kEndMark) != std::string::npos) {
      in.line = rec;
      return false;
    }
  }
}

// Reads the spectrum lines (after the column titles) into s.E and s.C and
// echoes each; leaves s.n the number of points. C is not yet normalised.
void read_spectrum(sections::SectionInput& in, BigsSource& s) {
  platform::Io& io = in.io;
  s.C[1] = 0.0;
  for (int i = 1;; ++i) {
    double e = 0.0, prob = 0.0;
    in.read_values({e, prob});
    io.write(kStdout, "(2(1X,ES12.5),1X,I5)", {e, prob, i});
    if (e < 0.0) fatal_list(io, "BIGSinisrc:ERROR: negative energy");
    if (i > 1 && e < s.E[i - 1]) fatal_list(io, "BIGSinisrc:ERROR: decreasing energy");
    if (prob < 0.0) {  // this energy is the upper edge of the last bin
      s.E[i] = e;
      s.n = i;
      return;
    }
    if (i >= BIGS_DIM) {
      sections::fatal_report(io, {platform::list_record({"BIGSinisrc:ERROR: too many bins in spectrum;"}),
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
int seeki(platform::Io& io, const BigsSource& s, double xi) {
  if (xi > s.C[s.n]) {
    sections::fatal_report(io, {platform::list_record({"seeki error: value outside range, xc>x(n):"}),
                                platform::list_record({xi, s.C[s.n]})});
  }
  if (xi < s.C[1]) {
    sections::fatal_report(io, {platform::list_record({"seeki error: value outside range, xc<x(1):"}),
                                platform::list_record({xi, s.C[1]})});
  }
  return engine::upper_closed_interval(s.C, 1, s.n, xi);
}

void effectiveness_warning(platform::Io& io, double N, double shots) {
  out(io, "");
  out(io, "***************");
  out(io, "BIGSsource:WARNING: source effectiveness is too low !");
  out(io, "  Redefine source parameters appropriately.");
  out(io, "  Number of histories and shots per source call so far:");
  io.write(kStdout, "(2X,F18.0,1X,ES12.5)", {N, shots / N});
  out(io, "***************");
  out(io, "");
}

// Where a sampled point lies: kept while a direction is followed towards
// the source material, restored when it gets there.
struct Located {
  double X, Y, Z;
  int IBODY, MAT;
  int cur, ix, iy, iz;
};

Located keep(const engine::ParticleState& p, const geometry::VoxelGrid& g) {
  return {p.X, p.Y, p.Z, p.IBODY, p.MAT, g.cur, g.ix, g.iy, g.iz};
}

void restore(engine::ParticleState& p, geometry::VoxelGrid& g, const Located& k) {
  p.X = k.X;
  p.Y = k.Y;
  p.Z = k.Z;
  p.IBODY = k.IBODY;
  p.MAT = k.MAT;
  g.cur = k.cur;
  g.ix = k.ix;
  g.iy = k.iy;
  g.iz = k.iz;
}

// Carries a particle in vacuum onto the geometry along its direction and
// reports the distance travelled.
void move_onto_geometry(const TransportView& run, GeostepCall geostep) {
  double dsef = 0.0;
  int ncross = 0;
  geostep(kFar, dsef, ncross);
  run.tally(TallyMode::SRCMOVED, dsef);
}

}  // namespace

Rotation bigs_euler(double omega, double theta, double phi) {
  Rotation R;
  eulermatrix(omega, theta, phi, R);
  return R;
}

void BIGSinisrc(sections::SectionInput& in, BigsSource& s, bool& active, double& emax) {
  platform::Io& io = in.io;
  s = BigsSource{};
  sections::section_open(io);
  sections::header_step(in, kRoutine, kHeader);
  active = read_switch(in);
  if (!active) return;
  s.on = true;

  out(io, "Particle type:");
  in.read_values({s.KPAR});
  io.write(kStdout, "(1X,I0)", {s.KPAR});
  if (s.KPAR < 1 || s.KPAR > 3) fatal_list(io, "BIGSinisrc:ERROR: invalid particle type");

  out(io, "Photon polarisation physics:");
  in.read_values({s.POLSW});
  if (s.POLSW == 0) {
    out(io, "  not activated");
  } else if (s.POLSW == 1) {
    out(io, "  activated");
    out(io, "Stokes parameters:");
  } else {
    fatal_line(io, "BIGSinisrc:ERROR: invalid polarisation switch, should be 0 or 1");
  }
  in.read_values({s.STOKES[1], s.STOKES[2], s.STOKES[3]});
  if (s.POLSW == 1) {
    io.write(kStdout, "(3(1X,ES12.5))", {s.STOKES[1], s.STOKES[2], s.STOKES[3]});
    const double p2 = s.STOKES[1] * s.STOKES[1] + s.STOKES[2] * s.STOKES[2] + s.STOKES[3] * s.STOKES[3];
    if (p2 > 1.00000000000001) fatal_list(io, "BIGSinisrc:ERROR: vector P={P1,P2,P3} must be P^2 <= 1");
  }

  out(io, "Reading energy spectrum");
  in.next();  // the column titles
  out(io, "  Energy(eV)  Relat.Probability   Bin#");
  read_spectrum(in, s);
  out(io, "No. of bins read:");
  io.write(kStdout, "(1X,I0)", {s.n - 1});
  if (s.n < 2) fatal_list(io, "BIGSinisrc:ERROR: at least 1 bin must be defined");
  out(io, "Sum of relative probabilities before normalization:");
  const double sum = s.C[s.n];
  io.write(kStdout, "(ES12.5)", {sum});
  if (!(sum > 0.0)) fatal_list(io, "BIGSinisrc:ERROR: all probabilities are zero.");
  for (int i = 1; i <= s.n; ++i) s.C[i] /= sum;
  for (int i = 1; i < s.n; ++i) {
    const double dc = s.C[i + 1] - s.C[i];
    s.S[i] = dc > 0.0 ? (s.E[i + 1] - s.E[i]) / dc : 0.0;
  }

  out(io, "FWHM of Gaussian energy distrib. (eV):");
  double fwhm = 0.0;
  in.read_values({fwhm});
  io.write(kStdout, "(1X,ES12.5)", {fwhm});
  s.sigmaE = fwhm * kFwhmToSigma;
  // The blur is symmetric, so a negative FWHM blurs by its magnitude; the
  // highest energy must allow for that too.
  emax = s.E[s.n] + 6.0 * std::fabs(s.sigmaE);
  if (s.KPAR == 3) emax += engine::TWOMEC2;

  out(io, "Center coordinates (cm):");
  in.read_values({s.centre[0], s.centre[1], s.centre[2]});
  io.write(kStdout, "(3(1X,ES12.5))", {s.centre[0], s.centre[1], s.centre[2]});

  out(io, "Box sides (cm):");
  in.read_values({s.sides[0], s.sides[1], s.sides[2]});
  io.write(kStdout, "(3(1X,ES12.5))", {s.sides[0], s.sides[1], s.sides[2]});

  out(io, "FWHMs of x and y distribs. (cm):");
  double fx = 0.0, fy = 0.0;
  in.read_values({fx, fy});
  io.write(kStdout, "(2(1X,ES12.5))", {fx, fy});
  s.sigmaX = fx * kFwhmToSigma;
  s.sigmaY = fy * kFwhmToSigma;

  out(io, "Box Euler angles (deg):");
  double om = 0.0, th = 0.0, ph = 0.0;
  in.read_values({om, th, ph});
  io.write(kStdout, "(3(1X,ES12.5))", {om, th, ph});
  s.Rbox = bigs_euler(om * kDeg, th * kDeg, ph * kDeg);

  out(io, "Source material:");
  in.read_values({s.material});
  io.write(kStdout, "(1X,I0)", {s.material});
  if (s.material < 0) out(io, "  (taken as the material at which particles must be aiming)");

  out(io, "Direction vector (u,v,w):");
  double u = 0.0, vv = 0.0, w = 0.0;
  in.read_values({u, vv, w});
  io.write(kStdout, "(3(1X,ES12.5))", {u, vv, w});
  const double len = std::sqrt(u * u + vv * vv + w * w);
  if (!(len >= 1.0e-30)) fatal_list(io, "BIGSinisrc:ERROR: null direction.");
  u /= len;
  vv /= len;
  w /= len;
  const double thd = std::acos(std::clamp(w, -1.0, 1.0));
  const double phd = (u == 0.0 && vv == 0.0) ? 0.0 : std::atan2(vv, u);
  s.Rdir = bigs_euler(0.0, thd, phd);

  out(io, "Polar angle interval, [theta0,theta1](deg):");
  double t0 = 0.0, t1 = 0.0;
  in.read_values({t0, t1});
  io.write(kStdout, "(2(1X,ES12.5))", {t0, t1});
  if (t0 > t1) fatal_list(io, "BIGSinisrc:ERROR: theta1 is less than theta0.");
  s.cos0 = std::cos(t0 * kDeg);
  s.dcos = std::cos(t1 * kDeg) - s.cos0;

  out(io, "Azimuthal angle interval, phi0 and Dphi (deg):");
  double p0 = 0.0, dp = 0.0;
  in.read_values({p0, dp});
  io.write(kStdout, "(2(1X,ES12.5))", {p0, dp});
  if (!(p0 > -360.0 && p0 < 360.0 && dp >= 0.0 && dp <= 360.0))
    fatal_line(io, "BIGSinisrc:ERROR: invalid interval.");
  s.phi0 = p0 * kDeg;
  s.dphi = dp * kDeg;

  s.shots = 0.0;
  s.warned = false;

  sections::endmark_step(in, kRoutine, kEndMark, " BIGSinisrc:ERROR: ");
  out(io, ">>>> BIGS source initialization finished >>>>");
}

void BIGSsource(BigsSource& s, const TransportView& run, const GeometryView& geo,
                GeostepCall geostep, double& N) {
  if (!s.on) return;
  engine::ParticleState& p = run.p;
  engine::RngSeeds& rng = run.seeds;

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
        sections::fatal_report(
            run.io, {platform::list_record({"BIGSsource:ERROR: could not generate a valid particle after 100 trials;"}),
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
      geometry::geolocate(*geo.track, geo.vox, p);

      // The source material is tested at the point, whatever the direction
      // (a point on a voxel wall is in the voxel above it), so that every
      // direction drawn finds the points of a source on a wall; the
      // particle is tracked from the voxel its direction enters.
      if (s.material == 0) {
        accepted = true;
        if (p.MAT == 0) move_onto_geometry(run, geostep);
      } else if (s.material > 0) {
        accepted = geometry::point_material(geo.vox, p) == s.material;
      } else {
        accepted = geometry::point_material(geo.vox, p) == -s.material;
        if (accepted) continue;
        // Follow the direction: it must reach the aimed-at material before
        // leaving the geometry; otherwise a new direction is drawn.
        const Located kept = keep(p, geo.vox);
        bool reached = false;
        for (;;) {
          double dsef = 0.0;
          int ncross = 0;
          geostep(kFar, dsef, ncross);
          if (p.MAT == 0 || ncross == 0) break;
          if (p.MAT == -s.material) {
            reached = true;
            break;
          }
        }
        if (!reached) break;  // new round
        restore(p, geo.vox, kept);
        accepted = true;
        if (p.MAT == 0) move_onto_geometry(run, geostep);
      }
    }
    if (accepted) break;
  }

  const double xi = engine::UNIRAND(rng);
  const int bin = seeki(run.io, s, xi);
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
    effectiveness_warning(run.io, N, s.shots);
    s.warned = true;
  }

  p.E = E;
  p.WGHT = 1.0;
  p.ILB = {0, 1, 0, 0, 0, 0};
  engine::STORES(run.stack, p, run.io,
                 {p.E, p.X, p.Y, p.Z, p.U, p.V, p.W, p.WGHT, p.KPAR, p.ILB, p.POLSW});
  run.tally(TallyMode::SRCSTORED, p.E);
}

}  // namespace driver
