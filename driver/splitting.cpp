/*
 * Reads the splitting section into a SplittingConfig and, during transport, replaces a particle in
 * the splitting material with lower-weight copies pushed on the secondary stack. inisplit checks
 * and echoes each input line, converts angles to radians and precomputes the body rotation R, its
 * axis (R's third column) and the global-frame maps M, M1, M2, M3, each a body-frame turn or
 * mirror conjugated by R. splitting filters by material, weight and z-sign, then dispatches on
 * mode to one helper. Each helper divides the weight, pushes copies through push_copy and reports
 * E times the copies pushed. splitting reads only what inisplit filled, so inisplit must run
 * first.
 */
#include "driver/splitting.h"

#include <climits>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "driver/tally_mode.h"
#include "engine/particle.h"
#include "engine/rng.h"
#include "platform/format.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace driver {

namespace {

constexpr std::string_view kHeader = "[SECTION SPLITTING v.2009-06-15]";
constexpr std::string_view kEndMark = "[END OF VRS SECTION]";
constexpr int kOut = platform::kStdout;
constexpr double kDeg = 0.017453292519943295;  // radians per degree
constexpr double kTwoPi = 2.0 * std::numbers::pi;

using Vec3 = std::array<double, 3>;

// y = A x: row i of A dotted with x.
Vec3 mul(const Matrix3& A, const Vec3& x) {
  Vec3 y{};
  for (int i = 0; i < 3; ++i) y[i] = A[i][0] * x[0] + A[i][1] * x[1] + A[i][2] * x[2];
  return y;
}

// C = A B, row by column.
Matrix3 product(const Matrix3& A, const Matrix3& B) {
  Matrix3 C{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) C[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
  return C;
}

Matrix3 transpose(const Matrix3& A) {
  Matrix3 T{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) T[i][j] = A[j][i];
  return T;
}

// R D R^T: the body-frame map D seen in the global frame.
Matrix3 conjugate(const Matrix3& R, const Matrix3& D) { return product(product(R, D), transpose(R)); }

Matrix3 diagonal(double a, double b, double c) {
  return Matrix3{{{a, 0.0, 0.0}, {0.0, b, 0.0}, {0.0, 0.0, c}}};
}

// Pushes a copy of the current particle at position x (global, cm) with
// direction d, weight p.WGHT, the particle's labels (ILB(1) negated:
// copy_labels) and polarisation switch POLSW.
void push_copy(const TransportView& run, const Vec3& x, const Vec3& d, int POLSW) {
  const engine::ParticleState& p = run.p;
  engine::STORES(run.stack, p, run.io,
                 {p.E, x[0], x[1], x[2], d[0], d[1], d[2], p.WGHT, p.KPAR, copy_labels(p.ILB), POLSW});
}

// Pushes `count` copies identical to the current particle (POLSW 0, ILB(1)
// negated) and reports them.
void identical_copies(const TransportView& run, int count) {
  const engine::ParticleState& p = run.p;
  for (int k = 1; k <= count; ++k) push_copy(run, {p.X, p.Y, p.Z}, {p.U, p.V, p.W}, 0);
  run.tally(TallyMode::SPLITCOPIES, count * run.p.E);
}

// The weight is divided before the pushes because push_copy copies p.WGHT. With n = 3 and WGHT
// 0.9, the particle and its two copies each carry 0.3.
void split_simple(const TransportView& run, int n) {
  engine::ParticleState& p = run.p;
  p.WGHT /= n;
  for (int k = 1; k < n; ++k) push_copy(run, {p.X, p.Y, p.Z}, {p.U, p.V, p.W}, p.POLSW);
  run.tally(TallyMode::SPLITCOPIES, (n - 1) * p.E);
}

// Positions are taken relative to the shift, so M turns them about the body axis through that
// point. Each pass applies M once more, so with n = 4 the copies lie at 90, 180 and 270 degrees,
// and the particle itself is the first of the n.
void split_azimuthal(const TransportView& run, const SplittingConfig& s) {
  engine::ParticleState& p = run.p;
  p.WGHT /= s.n;
  Vec3 q{p.X - s.shift[0], p.Y - s.shift[1], p.Z - s.shift[2]};
  Vec3 d{p.U, p.V, p.W};
  for (int k = 2; k <= s.n; ++k) {
    q = mul(s.M, q);
    d = mul(s.M, d);
    push_copy(run, {q[0] + s.shift[0], q[1] + s.shift[1], q[2] + s.shift[2]}, d, 0);
  }
  run.tally(TallyMode::SPLITCOPIES, (s.n - 1) * p.E);
}

// The three mirror images and the particle give four points, each with a quarter of the weight.
// Each direction is mirrored by the same matrix as its position.
void split_xy(const TransportView& run, const SplittingConfig& s) {
  engine::ParticleState& p = run.p;
  p.WGHT *= 0.25;
  const Vec3 q{p.X - s.shift[0], p.Y - s.shift[1], p.Z - s.shift[2]};
  const Vec3 d{p.U, p.V, p.W};
  for (const Matrix3* Mi : {&s.M1, &s.M2, &s.M3}) {
    const Vec3 x = mul(*Mi, q);
    push_copy(run, {x[0] + s.shift[0], x[1] + s.shift[1], x[2] + s.shift[2]}, mul(*Mi, d), 0);
  }
  run.tally(TallyMode::SPLITCOPIES, 3.0 * p.E);
}

void split_sector(const TransportView& run, const SplittingConfig& s) {
  engine::ParticleState& p = run.p;
  const Matrix3 Rt = transpose(s.R);
  const Vec3 rel{p.X - s.shift[0], p.Y - s.shift[1], p.Z - s.shift[2]};
  const Vec3 q = mul(Rt, rel);               // body-frame position
  const Vec3 e = mul(Rt, Vec3{p.U, p.V, p.W});  // body-frame direction
  const int n = s.n;
  // Exactly on the axis the angle psi is undefined, so the n - 1 copies coincide with the
  // particle.
  if (q[0] == 0.0 && q[1] == 0.0) {  // on the axis: every turn is the same point
    p.WGHT /= n;
    identical_copies(run, n - 1);
    return;
  }
  const double delta = kTwoPi / n;
  double psi = std::atan2(q[1], q[0]);
  // Brings psi to at most phi0, so that phi0 - psi below is not negative.
  if (psi > s.phi0) psi -= kTwoPi;
  // k1 is the smallest turn count k with psi + k delta >= phi0. k2 is the largest with psi + k
  // delta <= phi0 + dphi. Both allow a 1e-10 tolerance. Example: delta 45 degrees, phi0 0, dphi
  // 90, psi -10: k1 = 1 + (int)(10/45) = 1, k2 = (int)(100/45) = 2, m = 2, giving turns to 35 and
  // 80 degrees.
  const int k1 = 1 + static_cast<int>((s.phi0 - 1.0e-10 - psi) / delta);
  const int k2 = static_cast<int>((s.dphi + 1.0e-10 + s.phi0 - psi) / delta);
  const int m = k2 - k1 + 1;
  p.WGHT /= n;

  // The turn by angle a about the body axis, as a global position and
  // direction.
  auto turned = [&](double a, Vec3& x, Vec3& d) {
    Matrix3 T;
    eulermatrix(a, 0.0, 0.0, T);
    x = mul(s.R, mul(T, q));
    d = mul(s.R, mul(T, e));
  };
  auto push_rel = [&](const Vec3& x, const Vec3& d) {
    push_copy(run, {x[0] + s.shift[0], x[1] + s.shift[1], x[2] + s.shift[2]}, d, 0);
  };

  if (m >= 1) {
    Vec3 x, d;
    // The first copy inside the sector is placed by a full turn. Each later one is one more step
    // by M, which turns by delta.
    turned(k1 * delta, x, d);
    push_rel(x, d);
    for (int k = 2; k <= m; ++k) {
      x = mul(s.M, x);
      d = mul(s.M, d);
      push_rel(x, d);
    }
  }
  run.tally(TallyMode::SPLITCOPIES, m * p.E);

  if (n - m > 0) {
    // One copy, at one of the n - m turns outside the sector chosen at
    // random, carries the weight of all of them.
    const double u = engine::UNIRAND(run.seeds);
    const int j = static_cast<int>(u * (n - m));
    Vec3 x, d;
    // The outside turns are k2 + 1 to k2 + n - m. In the example above, j = 0..5 gives 125 to 350
    // degrees.
    turned((k2 + 1 + j) * delta, x, d);
    // Raises the weight from WGHT/n to (n - m) WGHT/n before the push, which reads p.WGHT. The
    // weights then add up: 2/8 + 6/8 = 1.
    p.WGHT *= (n - m);
    push_rel(x, d);
    run.tally(TallyMode::SPLITCOPIES, p.E);
  }
  // Must follow every push, since each copy takes its weight from p.WGHT.
  p.WGHT = -1.0;  // the particle is replaced by its copies
}

}  // namespace

// The entries are the product Rz(phi) Ry(theta) Rz(omega). The third column (s2 c3, s2 s3, c2) is
// where the z axis goes, and inisplit keeps it as the body axis.
void eulermatrix(double omega, double theta, double phi, Matrix3& R) {
  const double c1 = std::cos(omega), s1 = std::sin(omega);
  const double c2 = std::cos(theta), s2 = std::sin(theta);
  const double c3 = std::cos(phi), s3 = std::sin(phi);
  R[0][0] = c1 * c2 * c3 - s1 * s3;
  R[0][1] = -s1 * c2 * c3 - c1 * s3;
  R[0][2] = s2 * c3;
  R[1][0] = c1 * c2 * s3 + s1 * c3;
  R[1][1] = c1 * c3 - s1 * c2 * s3;
  R[1][2] = s2 * s3;
  R[2][0] = -c1 * s2;
  R[2][1] = s1 * s2;
  R[2][2] = c2;
}

void inisplit(sections::SectionInput& in, int box_polsw, SplittingConfig& s) {
  platform::Io& io = in.io;
  sections::section_open(io);
  sections::header_step(in, "inisplit", kHeader);
  s.on = sections::switch_step(in, "inisplit", kEndMark, ">>>> Particle splitting is ON >>>>",
                               ">>>> Particle splitting is OFF >>>>");
  if (!s.on) return;

  io.write_record(kOut, "Min weight to apply:");
  in.read_values({s.min_weight});
  io.write(kOut, "(1X,ES12.5)", {s.min_weight});
  // A minimum of 0 is accepted: it lets every non-negative weight reach the splitting.
  if (s.min_weight < 0.0) sections::fatal_report(io, {"inisplit:ERROR: Min weight must be >0."});

  io.write_record(kOut, "Splitting material:");
  in.read_values({s.material});
  io.write(kOut, "(1X,I0)", {s.material});

  io.write_record(kOut, "Splitting mode:");
  in.read_values({s.mode});
  switch (s.mode) {
    case kSplitSimple: io.write_record(kOut, "  simple"); break;
    case kSplitAzimuthal: io.write_record(kOut, "  azimuthal"); break;
    case kSplitXY: io.write_record(kOut, "  xy"); break;
    default:
      sections::fatal_report(io, {platform::format("('inisplit:ERROR: invalid mode: ',I0)", {s.mode})});
  }

  // Modes other than simple push their copies with POLSW 0 and turned or mirrored directions, so
  // only simple splitting is allowed with polarisation on.
  if (box_polsw == 1 && s.mode != kSplitSimple) {
    sections::fatal_report(io, {"inisplit:ERROR: Photon polarisation, whichmay break some symmetries, is active and,",
                                "  therefore, only simple splitting can be used."});
  }

  if (s.mode == kSplitXY) {
    // For xy, n is not read and the factor 4 is fixed by the three mirrors.
    in.next();  // the factor line is not used
    io.write_record(kOut, "  factor for XY splitting is 4.");
  } else {
    io.write_record(kOut, "Splitting factor:");
    in.read_values({s.n});
    io.write(kOut, "(1X,I0)", {s.n});
    if (s.n <= 1) sections::fatal_report(io, {"inisplit:ERROR: invalid factor"});
    // The stack must hold the n - 1 copies pushed at once.
    engine::check_fits_stack(io, "inisplit:ERROR: splitting factor ", s.n);
  }

  double omega = 0.0, theta = 0.0, phi = 0.0;
  if (s.mode == kSplitSimple) {
    for (int k = 0; k < 3; ++k) in.next();  // angles, shift and sign are not used
  } else {
    io.write_record(kOut, "Euler angles for splitting body (deg):");
    in.read_values({omega, theta, phi});
    io.write(kOut, "(3(1X,ES12.5))", {omega, theta, phi});
    omega *= kDeg;
    theta *= kDeg;
    phi *= kDeg;

    io.write_record(kOut, "Shift for splitting body (cm):");
    in.read_values({s.shift[0], s.shift[1], s.shift[2]});
    io.write(kOut, "(3(1X,ES12.5))", {s.shift[0], s.shift[1], s.shift[2]});

    io.write_record(kOut, "Sign of z-direction:");
    in.next();
    // The first non-blank character decides the sign. A blank line yields ' ', which is refused
    // below.
    const std::size_t first = in.line.find_first_not_of(' ');
    const char c = first == std::string::npos ? ' ' : in.line[first];
    if (c == '+') {
      io.write_record(kOut, " positive");
      s.zsign = 1;
    } else if (c == '-') {
      io.write_record(kOut, " negative");
      s.zsign = -1;
    } else if (c == '0') {
      io.write_record(kOut, " any");
      s.zsign = 0;
    } else {
      sections::fatal_report(io, {"inisplit:ERROR: invalid sign: " + std::string(1, c)});
    }
  }

  if (s.mode == kSplitAzimuthal) {
    io.write_record(kOut, "Azimuthal sector, phi0 and Dphi (deg):");
    double phi0 = 0.0, dphi = 0.0;
    in.read_values({phi0, dphi});
    io.write(kOut, "(2(1X,ES12.5))", {phi0, dphi});
    // Written so that values that are not numbers are refused too.
    if (!(phi0 > -360.0 && phi0 < 360.0 && dphi > 0.0 && dphi <= 360.0))
      sections::fatal_report(io, {"inisplit:ERROR: invalid sector"});
    // Brings phi0 into [0, 360) degrees, so the sector starts at a non-negative angle.
    if (phi0 < 0.0) phi0 += 360.0;
    // Only a full 360-degree sector keeps the azimuthal mode. Any narrower sector switches to
    // kSplitSector.
    if (dphi == 360.0) {
      io.write_record(kOut, " (2pi azimuthal splitting)");
    } else {
      io.write_record(kOut, " (restricted azimuthal splitting)");
      s.mode = kSplitSector;
    }
    s.phi0 = phi0 * kDeg;
    s.dphi = dphi * kDeg;
  } else {
    in.next();  // the sector line is not used
  }

  eulermatrix(omega, theta, phi, s.R);
  s.axis = {s.R[0][2], s.R[1][2], s.R[2][2]};

  if (s.mode == kSplitAzimuthal || s.mode == kSplitSector) {
    // n becomes the number of copies over the full circle at the requested spacing. A factor of 2
    // over a 90-degree sector gives round(2 x 360 / 90) = 8.
    const double x = std::round(s.n * kTwoPi / s.dphi);  // halves away from zero
    // A sector so narrow that the full circle would need more copies than
    // an integer counts is refused rather than converted out of range.
    if (!(x <= static_cast<double>(INT_MAX))) sections::fatal_report(io, {"inisplit:ERROR: invalid sector"});
    s.n = static_cast<int>(x);
    // A particle on the axis of a restricted sector gets n - 1 copies.
    engine::check_fits_stack(io, "inisplit:ERROR: splitting factor over the full circle ", s.n);
    Matrix3 Rz;
    eulermatrix(kTwoPi / s.n, 0.0, 0.0, Rz);
    // M = R Rz(2 pi / n) R^T is one step of 2 pi / n about the body axis, expressed in the global
    // frame.
    s.M = conjugate(s.R, Rz);
  }
  if (s.mode == kSplitXY) {
    // These mirror body x, body y, and both together, while keeping body z.
    s.M1 = conjugate(s.R, diagonal(-1.0, 1.0, 1.0));
    s.M2 = conjugate(s.R, diagonal(1.0, -1.0, 1.0));
    s.M3 = conjugate(s.R, diagonal(-1.0, -1.0, 1.0));
  }

  sections::endmark_step(in, "inisplit", kEndMark);
  io.write_record(kOut, ">>>> Particle splitting initialization finished >>>>");
}

void splitting(const SplittingConfig& s, const TransportView& run) {
  const engine::ParticleState& p = run.p;
  // Written as !(>=) so that a weight that is not a number is never split.
  if (!s.on || p.MAT != s.material || !(p.WGHT >= s.min_weight)) return;
  if (s.mode < kSplitSimple || s.mode > kSplitSector) {
    sections::fatal_report(run.io, {"splitting:ERROR: internal error."});
  }
  if (s.mode != kSplitSimple) {
    const double along = p.U * s.axis[0] + p.V * s.axis[1] + p.W * s.axis[2];
    // zsign 0 lets every direction pass. With +1 or -1, a direction whose cosine with the axis has
    // the opposite sign is skipped, and a perpendicular one passes.
    if (s.zsign * along < 0.0) return;
  }
  switch (s.mode) {
    case kSplitSimple: split_simple(run, s.n); break;
    case kSplitAzimuthal: split_azimuthal(run, s); break;
    case kSplitXY: split_xy(run, s); break;
    // Only kSplitSector reaches here, since the range check above stops any other value.
    default: split_sector(run, s); break;
  }
}

}  // namespace driver
