// Particle splitting: the section reader's echoes, settings and errors,
// eulermatrix, and the copies of each mode (count, weights, positions,
// directions, the sector of restricted azimuthal splitting and the order of
// its one random number).
#include "driver/splitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "driver_support.h"
#include "platform/stop.h"

namespace {

using driver::TallyMode;
using Vec3 = std::array<double, 3>;
// Pi as a constant expression, used for full turns and for the Euler angles of the matrix test.
constexpr double kPi = std::numbers::pi;
// Radians per degree. Each angle the reader takes in degrees is compared as degrees times this
// constant, e.g. phi0 = 270 * kDeg.
constexpr double kDeg = 0.017453292519943295;

// The header and end mark that inisplit requires. The error cases change a single character of
// either one to reach the header and end-mark messages.
const std::string kHead = "[SECTION SPLITTING v.2009-06-15]\n";
const std::string kEnd = "[END OF VRS SECTION]\n";

// The eight value lines of an ON section.
std::string section(const std::string& minw, const std::string& mat, const std::string& mode,
                    const std::string& n, const std::string& euler = "0 0 0",
                    const std::string& shift = "0 0 0", const std::string& sign = "0",
                    const std::string& sector = "0 360") {
  // The value lines follow the switch in a fixed order: min weight, material, mode, factor, Euler
  // angles, shift, sign of z and sector. Each value carries a label on its line. The defaults give
  // no rotation, no shift, sign 0 and the full 0 to 360 circle.
  return kHead + "ON   switch\n" + minw + "  min weight\n" + mat + "  material\n" + mode + "  mode\n" +
         n + "  factor\n" + euler + "  Euler angles\n" + shift + "  shift\n" + sign +
         "  sign of z\n" + sector + "  sector\n" + kEnd;
}

// Pads or cuts to 80 columns, matching how the error messages echo a found-instead record padded
// to 80.
std::string pad80(std::string s) {
  s.resize(80, ' ');
  return s;
}

// Returns the last n lines of text, or all of them when there are fewer. Used to compare the end
// of standard output after a message.
std::vector<std::string> tail_lines(const std::string& text, std::size_t n) {
  std::vector<std::string> l;
  std::istringstream s(text);
  for (std::string x; std::getline(s, x);) l.push_back(x);
  // Erases everything before the last n lines. The size_t count is cast so it can be subtracted
  // from an iterator.
  if (l.size() > n) l.erase(l.begin(), l.end() - static_cast<std::ptrdiff_t>(n));
  return l;
}

// Rz(a) Ry(b) as plain products, independent of eulermatrix's closed form.
driver::Matrix3 mat_mul(const driver::Matrix3& A, const driver::Matrix3& B) {
  // Value-initialised to zeros so the triple loop can accumulate sums into it.
  driver::Matrix3 C{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) C[i][j] += A[i][k] * B[k][j];
  return C;
}
// An active rotation by a about z, written out independently of eulermatrix.
driver::Matrix3 rot_z(double a) {
  return {{{std::cos(a), -std::sin(a), 0.0}, {std::sin(a), std::cos(a), 0.0}, {0.0, 0.0, 1.0}}};
}
// An active rotation by b about y.
driver::Matrix3 rot_y(double b) {
  return {{{std::cos(b), 0.0, std::sin(b)}, {0.0, 1.0, 0.0}, {-std::sin(b), 0.0, std::cos(b)}}};
}
// For a rotation matrix the transpose is the inverse. This maps a lab vector, shifted to the body
// origin, into the body's own frame.
Vec3 times_t(const driver::Matrix3& A, const Vec3& x) {  // A^T x
  Vec3 y{};
  for (int i = 0; i < 3; ++i) y[i] = A[0][i] * x[0] + A[1][i] * x[1] + A[2][i] * x[2];
  return y;
}

// R must equal Rz(third angle) Ry(second) Rz(first) to within 1e-15 for every angle set, including
// zero and mixed signs.
TEST(EulerMatrix, IsRzRyRzProduct) {
  const double angles[][3] = {{0, 0, 0}, {0.3, 0, 0}, {0.3, 1.1, -2.0}, {kPi, kPi / 2, 5.0}};
  for (const auto& a : angles) {
    driver::Matrix3 R;
    driver::eulermatrix(a[0], a[1], a[2], R);
    const driver::Matrix3 want = mat_mul(mat_mul(rot_z(a[2]), rot_y(a[1])), rot_z(a[0]));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(R[i][j], want[i][j], 1e-15) << i << j;
  }
}

// The hook that receives tally calls is replaced by a recorder. Every report splitting makes is
// kept as (mode, value), along with the seeds at that moment, so the order of reports and random
// draws can be checked.
struct SplittingTest : driver_test::RunFixture {
  std::vector<std::pair<int, double>> calls;  // tally calls (mode, value)
  std::vector<engine::RngSeeds> seeds_at_call;

  SplittingTest() {
    seams->VDDscore = [this](driver::Vorlane& r, int m, double x) {
      calls.emplace_back(m, x);
      seeds_at_call.push_back(r.seeds);
    };
  }

  // Standard input holds `text` from now on (the run itself is kept: a
  // fresh one per case would cost more than the cases).
  void input(const std::string& text) { io->bind_input(platform::kStdin, text); }

  // Reads the section through the run's inisplit into fresh settings;
  // stops fail the test.
  void configure(const std::string& text) {
    // The settings, the secondary stack and the recordings are reset so nothing from an earlier
    // case leaks into this one.
    input(text);
    v->split = {};
    v->stack.count = 0;
    calls.clear();
    seeds_at_call.clear();
    // A Stop here turns into a test failure that shows the output produced so far.
    try {
      driver::inisplit(v->in, v->bigs.POLSW, v->split);
    } catch (const platform::Stop& e) {
      FAIL() << "stopped: " << e.text << "\n" << out();
    }
  }

  // The current particle: material 1, body 1.
  void particle(Vec3 x, Vec3 d, double w = 1.0, int kpar = 2, double e = 1.0e5) {
    // The particle is reset as a whole, so fields such as POLSW and STOKES start at their defaults
    // unless a test sets them.
    engine::ParticleState& p = v->p;
    p = {};
    // E = 1e5 makes each report value copies times 1e5, e.g. four copies give 4.0e5.
    p.E = e;
    p.X = x[0], p.Y = x[1], p.Z = x[2];
    p.U = d[0], p.V = d[1], p.W = d[2];
    p.WGHT = w;
    p.KPAR = kpar;
    p.IBODY = 1;
    p.MAT = 1;
    // Label 1 is set to 1 so the copies' negated label shows as -1. Label 5 is set to 7 to show
    // that it is kept.
    p.ILB = {0, 1, 0, 0, 0, 7};
  }

  // Copies sit in stack slots 1 to count.
  Vec3 pos(int i) const { return {v->stack.X[i], v->stack.Y[i], v->stack.Z[i]}; }
  Vec3 dir(int i) const { return {v->stack.U[i], v->stack.V[i], v->stack.W[i]}; }

  // Sum of the weights of the particle (unless killed) and its copies.
  double total_weight() const {
    // A negative weight marks a particle that splitting discarded. It then adds nothing, and only
    // its copies carry weight.
    double w = v->p.WGHT >= 0.0 ? v->p.WGHT : 0.0;
    for (int i = 1; i <= v->stack.count; ++i) w += v->stack.WGHT[i];
    return w;
  }
};

// An absolute tolerance of 1e-12 per component absorbs the rounding of the rotations.
void expect_vec(const Vec3& got, const Vec3& want, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << what << " component " << i;
}

TEST_F(SplittingTest, RestrictedAzimuthalEchoAndSettings) {
  // The sign line "  + plus" reads as positive, and the sector -90 90 is restricted because it is
  // narrower than the full circle.
  configure(section("0.5", "2", "2", "2", "10 20 30", "1 -2 3", "  + plus", "-90 90"));
  EXPECT_EQ(out(), "\n" + std::string(60, '>') + "\n" + kHead +
                       ">>>> Particle splitting is ON >>>>\n"
                       "Min weight to apply:\n  5.00000E-01\n"
                       "Splitting material:\n 2\n"
                       "Splitting mode:\n  azimuthal\n"
                       "Splitting factor:\n 2\n"
                       "Euler angles for splitting body (deg):\n  1.00000E+01  2.00000E+01  3.00000E+01\n"
                       "Shift for splitting body (cm):\n  1.00000E+00 -2.00000E+00  3.00000E+00\n"
                       "Sign of z-direction:\n positive\n"
                       "Azimuthal sector, phi0 and Dphi (deg):\n -9.00000E+01  9.00000E+01\n"
                       " (restricted azimuthal splitting)\n"
                       ">>>> Particle splitting initialization finished >>>>\n");
  const driver::SplittingConfig& s = v->split;
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.mode, driver::kSplitSector);
  // Factor 2 per 90 degree sector gives 2 * 360 / 90 = 8 copies over the full circle.
  EXPECT_EQ(s.n, 8);  // 2 copies per 90 degrees fill the circle with 8
  EXPECT_EQ(s.zsign, 1);
  // A start of -90 degrees is stored as 270 degrees, brought into the range from 0 to 360.
  EXPECT_DOUBLE_EQ(s.phi0, 270.0 * kDeg);
  EXPECT_DOUBLE_EQ(s.dphi, 90.0 * kDeg);
  EXPECT_EQ(s.shift, (Vec3{1.0, -2.0, 3.0}));
  driver::Matrix3 R;
  driver::eulermatrix(10 * kDeg, 20 * kDeg, 30 * kDeg, R);
  EXPECT_EQ(s.R, R);
  // The axis is R's third column, the body's z axis in lab coordinates.
  EXPECT_EQ(s.axis, (Vec3{R[0][2], R[1][2], R[2][2]}));
}

// Mode 2 becomes 4 (restricted) for any sector narrower than 360. Its n becomes factor * 360 /
// width, e.g. 3 * 360 / 1 = 1080, and 1000 * 360 / 3.6 = 100000, which is exactly NMS. The xy mode
// takes no factor, so "junk" passes.
TEST_F(SplittingTest, ModesSignsAndSectors) {
  const struct {
    std::string mode, n, sign, sector;
    int want_mode, want_n, want_sign;
    const char* mode_line;
    const char* last_echo;  // the line before the closing line
  } cases[] = {
      {"1", "5", "x", "bad", 1, 5, 0, "  simple", " 5"},  // lines 7 to 10 not looked at
      {"2", "4", "-", "0 360", 2, 4, -1, "  azimuthal", " (2pi azimuthal splitting)"},
      {"2", "4", "0", "0 359", 4, 4, 0, "  azimuthal", " (restricted azimuthal splitting)"},
      {"2", "3", "-", "359.9 1", 4, 1080, -1, "  azimuthal", " (restricted azimuthal splitting)"},
      {"3", "junk", "+", "bad", 3, 2, 1, "  xy", " positive"},
      // As many copies as the secondary stack holds (NMS = 100000).
      {"1", "100000", "x", "bad", 1, 100000, 0, "  simple", " 100000"},
      {"2", "1000", "0", "0 3.6", 4, 100000, 0, "  azimuthal", " (restricted azimuthal splitting)"},
  };
  // One fixture run is reused; configure resets what each case needs.
  for (const auto& c : cases) {
    calls.clear();
    configure(section("0", "1", c.mode, c.n, "0 0 0", "0 0 0", c.sign, c.sector));
    const driver::SplittingConfig& s = v->split;
    EXPECT_EQ(s.mode, c.want_mode) << c.mode << " " << c.sector;
    EXPECT_EQ(s.n, c.want_n) << c.mode << " " << c.sector;
    EXPECT_EQ(s.zsign, c.want_sign) << c.mode;
    // The last line is the closing line, so the line before it is the last echo of the settings.
    const std::vector<std::string> t = tail_lines(out(), 2);
    EXPECT_EQ(t[0], c.last_echo) << c.mode;
    EXPECT_NE(out().find(std::string("Splitting mode:\n") + c.mode_line + "\n"), std::string::npos);
    // The xy mode also prints its fixed factor.
    if (c.want_mode == 3) {
      EXPECT_NE(out().find("  factor for XY splitting is 4.\n"), std::string::npos);
    }
  }
}

// Every error of inisplit: the last lines on standard output and the stop
// without further text; an unreadable value is the record layer's input
// error instead.
TEST_F(SplittingTest, EveryReaderErrorOnce) {
  // The header and ON switch with no label, for sections that break off early or end with a bad
  // mark.
  const std::string on = kHead + "ON\n";
  const struct Case {
    const char* name;
    std::string input;
    int polsw;
    std::vector<std::string> tail;  // empty: an input error
  } cases[] = {
      {"header", "[SECTION SPLITTING v.2009-06-16]\n", 0,
       {"inisplit:ERROR: incorrect section header;", "  expecting to find: [SECTION SPLITTING v.2009-06-15]",
        "  found instead:     " + pad80("[SECTION SPLITTING v.2009-06-16]")}},
      {"switch", kHead + "on\n", 0, {"inisplit:ERROR: expecting to find ON or OFF", "found instead:", pad80("on")}},
      {"off without end", kHead + "OFF\n1\n", 0,
       {"inisplit:ERROR: Unable to find End-Of-Section mark: [END OF VRS SECTION]"}},
      {"min weight", section("-1e-3", "1", "1", "2"), 0,
       {"Min weight to apply:", " -1.00000E-03", "inisplit:ERROR: Min weight must be >0."}},
      {"mode", section("0", "1", "5", "2"), 0, {"Splitting mode:", "inisplit:ERROR: invalid mode: 5"}},
      {"polarisation", section("0", "1", "3", "2"), 1,
       {"inisplit:ERROR: Photon polarisation, whichmay break some symmetries, is active and,",
        "  therefore, only simple splitting can be used."}},
      {"factor", section("0", "1", "2", "1"), 0, {"Splitting factor:", " 1", "inisplit:ERROR: invalid factor"}},
      // More copies than the secondary stack holds (NMS = 100000): as read,
      // or over the full circle of a restricted sector (1000 per degree).
      {"factor beyond the stack", section("0", "1", "1", "100001"), 0,
       {"Splitting factor:", " 100001",
        "inisplit:ERROR: splitting factor 100001 exceeds the capacity of the secondary stack, NMS = 100000"}},
      {"factor 1e9", section("0", "1", "2", "1000000000"), 0,
       {"Splitting factor:", " 1000000000",
        "inisplit:ERROR: splitting factor 1000000000 exceeds the capacity of the secondary stack, NMS = 100000"}},
      {"sector beyond the stack", section("0", "1", "2", "1000", "0 0 0", "0 0 0", "0", "0 1"), 0,
       {" (restricted azimuthal splitting)",
        "inisplit:ERROR: splitting factor over the full circle 360000 exceeds the capacity of the secondary "
        "stack, NMS = 100000"}},
      {"sign", section("0", "1", "2", "2", "0 0 0", "0 0 0", "   *"), 0,
       {"Sign of z-direction:", "inisplit:ERROR: invalid sign: *"}},
      {"sector width 0", section("0", "1", "2", "2", "0 0 0", "0 0 0", "0", "0 0"), 0,
       {"inisplit:ERROR: invalid sector"}},
      {"sector width 361", section("0", "1", "2", "2", "0 0 0", "0 0 0", "0", "0 361"), 0,
       {"inisplit:ERROR: invalid sector"}},
      {"sector start 360", section("0", "1", "2", "2", "0 0 0", "0 0 0", "0", "360 10"), 0,
       {"inisplit:ERROR: invalid sector"}},
      {"sector start -360", section("0", "1", "2", "2", "0 0 0", "0 0 0", "0", "-360 10"), 0,
       {"inisplit:ERROR: invalid sector"}},
      {"end mark", on + "0\n1\n1\n2\n0 0 0\n0 0 0\n+\n0 360\n[END OF VRRR SECTION]\n", 0,
       {"inisplit:ERROR: End-Of-Section mark not found", "  expecting to find: [END OF VRS SECTION]",
        "  found instead:     " + pad80("[END OF VRRR SECTION]")}},
      {"unreadable material", on + "0\nwater\n", 0, {}},
  };
  // Every case must stop. Section errors print their message on standard output and stop with no
  // text. An unreadable value stops with a text naming standard input.
  for (const Case& c : cases) {
    input(c.input);
    bool stopped = false;
    // A placeholder Stop, overwritten by the one caught. has_text tells the two kinds of stop
    // apart.
    platform::Stop caught("");
    try {
      driver::inisplit(v->in, c.polsw, v->split);
    } catch (const platform::Stop& e) {
      stopped = true;
      caught = e;
    }
    ASSERT_TRUE(stopped) << c.name << "\n" << out();
    if (c.tail.empty()) {
      EXPECT_TRUE(caught.has_text) << c.name;
      EXPECT_NE(caught.text.find("standard input"), std::string::npos) << c.name << ": " << caught.text;
    } else {
      EXPECT_FALSE(caught.has_text) << c.name << ": " << caught.text;
      EXPECT_EQ(tail_lines(out(), c.tail.size()), c.tail) << c.name << "\n" << out();
    }
  }
  // Simple splitting is allowed with a polarised box source.
  input(section("0", "1", "1", "2"));
  // With polarisation on (POLSW 1), mode 1 is accepted; modes 3 and higher stop, as the
  // polarisation case shows.
  EXPECT_NO_THROW(driver::inisplit(v->in, 1, v->split));
  // A mode the reader cannot set is the routine's internal error.
  v->split.on = true;
  v->split.material = 1;
  v->split.mode = 7;
  particle({0, 0, 0}, {0, 0, 1});
  EXPECT_THROW(driver::splitting(v->split, transport()), platform::Stop);
  EXPECT_EQ(tail_lines(out(), 1)[0], "splitting:ERROR: internal error.");
}

// With the switch OFF, the particle is left whole: no copies and weight 1.
TEST_F(SplittingTest, OffSectionNeverSplits) {
  configure(kHead + "OFF\n0\n1\n" + kEnd);
  EXPECT_EQ(tail_lines(out(), 1)[0], ">>>> Particle splitting is OFF >>>>");
  particle({0, 0, 0}, {0, 0, 1});
  driver::splitting(v->split, transport());
  EXPECT_EQ(v->stack.count, 0);
  EXPECT_EQ(v->p.WGHT, 1.0);
}

TEST_F(SplittingTest, GateOnMaterialAndMinimumWeight) {
  // Factor 3 gives two copies. Splitting needs weight at least 0.5 in material 1, so exactly 0.5
  // splits while 0.4999, material 2 and a killed (negative-weight) particle do not.
  configure(section("0.5", "1", "1", "3"));
  const struct {
    int mat;
    double w;
    int copies;
  } cases[] = {{1, 0.5, 2}, {1, 0.4999, 0}, {2, 1.0, 0}, {1, -1.0, 0}};
  for (const auto& c : cases) {
    v->stack.count = 0;
    particle({0, 0, 0}, {0, 0, 1}, c.w);
    v->p.MAT = c.mat;
    driver::splitting(v->split, transport());
    EXPECT_EQ(v->stack.count, c.copies) << c.mat << " " << c.w;
  }
}

// Factor 5 on weight 2 leaves 0.4 each on the particle and four copies. Only the copies get label
// 1 negated; label 5 and the polarisation state are kept.
TEST_F(SplittingTest, SimpleCopiesCarryNegatedLabelAndPolarisation) {
  configure(section("0", "1", "1", "5"));
  particle({1, 2, 3}, {0.6, 0, 0.8}, 2.0);
  v->p.POLSW = 1;
  v->p.STOKES = {0, 0.1, 0.2, 0.3};
  driver::splitting(v->split, transport());
  EXPECT_DOUBLE_EQ(v->p.WGHT, 0.4);
  EXPECT_EQ(v->p.ILB[1], 1);
  ASSERT_EQ(v->stack.count, 4);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(v->stack.WGHT[i], v->p.WGHT);
    EXPECT_EQ(v->stack.ILB[i][1], -1);
    EXPECT_EQ(v->stack.ILB[i][5], 7);
    EXPECT_EQ(v->stack.POLSW[i], 1);
    EXPECT_EQ(v->stack.STOKES[i], v->p.STOKES);
    EXPECT_EQ(pos(i), (Vec3{1, 2, 3}));
    EXPECT_EQ(dir(i), (Vec3{0.6, 0, 0.8}));
  }
  ASSERT_EQ(calls.size(), 1u);
  // One report for all four copies: 4 * E = 4.0e5.
  EXPECT_EQ(calls[0], std::make_pair(TallyMode::SPLITCOPIES, 4.0e5));
}

// With no rotation or shift, the body axis is the lab z axis. Factor 4 turns position and
// direction (1,0,0) by 90, 180 and 270 degrees, giving (0,1,0), (-1,0,0) and (0,-1,0), each with
// weight 1/4.
TEST_F(SplittingTest, AzimuthalQuarterTurns) {
  configure(section("0", "1", "2", "4"));
  particle({1, 0, 0}, {1, 0, 0});
  v->p.POLSW = 1;
  driver::splitting(v->split, transport());
  EXPECT_DOUBLE_EQ(v->p.WGHT, 0.25);
  EXPECT_EQ(v->p.X, 1.0);  // the particle itself is not moved
  EXPECT_EQ(v->p.U, 1.0);
  ASSERT_EQ(v->stack.count, 3);
  const Vec3 want[] = {{0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
  for (int i = 1; i <= 3; ++i) {
    expect_vec(pos(i), want[i - 1], "position " + std::to_string(i));
    expect_vec(dir(i), want[i - 1], "direction " + std::to_string(i));
    // Azimuthal copies lose polarisation (POLSW 0) even though the particle had it.
    EXPECT_EQ(v->stack.POLSW[i], 0);
    // Located again in the voxels when popped; the other labels as they were.
    EXPECT_EQ(v->stack.ILB[i][1], -1);
    EXPECT_EQ(v->stack.ILB[i][5], 7);
    EXPECT_EQ(v->stack.MAT[i], 1);
  }
  EXPECT_EQ(v->p.ILB[1], 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(TallyMode::SPLITCOPIES, 3.0e5));
}

// Euler angles 0 90 0 turn the body z axis to +x, so the direction test uses u. With sign + a copy
// is made for u >= 0 (u = 0 included). Sign - needs u < 0, and sign 0 always splits. Factor 2
// gives one copy.
TEST_F(SplittingTest, DirectionTestAgainstTheBodyAxis) {
  // Body axis turned to +x (theta = 90 degrees).
  const struct {
    const char* sign;
    double u;
    bool split;
  } cases[] = {{"+", -0.5, false}, {"+", 0.0, true}, {"+", 0.5, true}, {"0", -0.5, true},
               {"-", 0.5, false}, {"-", -0.5, true}};
  for (const auto& c : cases) {
    configure(section("0", "1", "2", "2", "0 90 0", "0 0 0", c.sign));
    particle({0, 1, 0}, {c.u, 0, std::sqrt(1 - c.u * c.u)});
    driver::splitting(v->split, transport());
    EXPECT_EQ(v->stack.count, c.split ? 1 : 0) << c.sign << " " << c.u;
  }
}

TEST_F(SplittingTest, XyMirrors) {
  // The factor line is not read in xy mode; the split is always into four.
  configure(section("0", "1", "3", "ignored"));
  // (0.48, 0.64, 0.6) is a unit vector: 0.2304 + 0.4096 + 0.36 = 1.
  const double u = 0.48, w = 0.6, vv = 0.64;
  particle({1, 2, 3}, {u, vv, w}, 1.0);
  driver::splitting(v->split, transport());
  EXPECT_EQ(v->p.WGHT, 0.25);
  ASSERT_EQ(v->stack.count, 3);
  // Copies are mirrored in x, in y and in both. z is kept.
  const Vec3 wp[] = {{-1, 2, 3}, {1, -2, 3}, {-1, -2, 3}};
  const Vec3 wd[] = {{-u, vv, w}, {u, -vv, w}, {-u, -vv, w}};
  for (int i = 1; i <= 3; ++i) {
    expect_vec(pos(i), wp[i - 1], "position");
    expect_vec(dir(i), wd[i - 1], "direction");
    EXPECT_EQ(v->stack.WGHT[i], 0.25);
    EXPECT_EQ(v->stack.ILB[i][1], -1);
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(TallyMode::SPLITCOPIES, 3.0e5));
}

// From 200 degrees, turns of 45 give 245, 290, 335, 20, 65, 110 and 155. Only 20 and 65 lie in [0,
// 90]. The six outside positions, 110 to 335 with 200 among them, are replaced by one copy of
// weight 6/8. The particle itself is discarded, and 2/8 + 6/8 = 1 keeps the weight.
TEST_F(SplittingTest, RestrictedSectorCopiesAndDrawOrder) {
  // Factor 2 over 90 degrees from 0: n = 8, turns of 45 degrees.
  configure(section("0", "1", "2", "2", "0 0 0", "0 0 0", "0", "0 90"));
  ASSERT_EQ(v->split.n, 8);
  const double a = 200.0 * kDeg;
  particle({2 * std::cos(a), 2 * std::sin(a), 0.5}, {std::cos(a), std::sin(a), 0}, 1.0);
  // Running UNIRAND on a copy of the seeds predicts the one draw splitting makes. j = floor(6u)
  // picks which outside turn survives.
  engine::RngSeeds s0 = v->seeds;
  engine::RngSeeds s1 = s0;
  const double u = engine::UNIRAND(s1);
  const int j = static_cast<int>(u * 6);
  driver::splitting(v->split, transport());

  EXPECT_EQ(v->p.WGHT, -1.0);  // discarded; only the copies go on
  ASSERT_EQ(v->stack.count, 3);
  // Inside: the turns that land at 20 and 65 degrees, each W/8.
  const double inside[] = {20.0, 65.0};
  for (int i = 1; i <= 2; ++i) {
    const double b = inside[i - 1] * kDeg;
    expect_vec(pos(i), {2 * std::cos(b), 2 * std::sin(b), 0.5}, "inside position");
    expect_vec(dir(i), {std::cos(b), std::sin(b), 0}, "inside direction");
    EXPECT_DOUBLE_EQ(v->stack.WGHT[i], 1.0 / 8);
  }
  // Outside: one of 110, 155, ..., 335 degrees chosen by the draw, 6W/8.
  const double b = (110.0 + 45.0 * j) * kDeg;
  expect_vec(pos(3), {2 * std::cos(b), 2 * std::sin(b), 0.5}, "outside position");
  EXPECT_DOUBLE_EQ(v->stack.WGHT[3], 6.0 / 8);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(v->stack.ILB[i][1], -1);
  // Two reports; the one draw falls between them.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::make_pair(TallyMode::SPLITCOPIES, 2.0e5));
  EXPECT_EQ(calls[1], std::make_pair(TallyMode::SPLITCOPIES, 1.0e5));
  EXPECT_EQ(seeds_at_call[0].Seed1, s0.Seed1);
  EXPECT_EQ(seeds_at_call[1].Seed1, s1.Seed1);
  EXPECT_EQ(v->seeds.Seed1, s1.Seed1);
  EXPECT_EQ(v->seeds.Seed2, s1.Seed2);
}

TEST_F(SplittingTest, RestrictedSectorOnTheAxis) {
  // A shift of 1 1 0 puts the particle at (1,1,4) on the body axis, where its azimuth has no
  // meaning. The restricted mode then falls back to a plain split into 8 with no draw: the
  // particle keeps 1/8 and seven copies are made.
  configure(section("0", "1", "2", "2", "0 0 0", "1 1 0", "0", "0 90"));
  particle({1, 1, 4}, {0, 0, 1}, 1.0);
  const engine::RngSeeds s0 = v->seeds;
  driver::splitting(v->split, transport());
  EXPECT_DOUBLE_EQ(v->p.WGHT, 1.0 / 8);
  ASSERT_EQ(v->stack.count, 7);
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(pos(i), (Vec3{1, 1, 4}));
    EXPECT_EQ(v->stack.ILB[i][1], -1);
  }
  EXPECT_EQ(v->seeds.Seed1, s0.Seed1);  // no draw
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, 7.0e5);
}

// Over seeded random particles in a turned and shifted body: every mode
// conserves the weight; copies keep the distance to the body axis and the
// height along it; restricted copies lie in the sector except the one
// that stands for those outside it.
TEST_F(SplittingTest, WeightsAndSectorOverRandomParticles) {
  const struct {
    const char* mode;
    const char* n;
    const char* sector;
  } modes[] = {{"1", "4", "0 360"}, {"2", "5", "0 360"}, {"3", "2", "0 360"}, {"2", "3", "-30 100"},
               {"2", "2", "300 200"}};
  // A separate generator supplies the test particles, so they never use the run's seeds that
  // splitting draws from.
  engine::RngSeeds g;
  g.Seed1 = 777;
  g.Seed2 = 999;
  for (const auto& m : modes) {
    configure(section("0", "1", m.mode, m.n, "25 40 -70", "1.5 -0.5 2", "0", m.sector));
    const driver::SplittingConfig& s = v->split;
    for (int trial = 0; trial < 200; ++trial) {
      v->stack.count = 0;
      calls.clear();
      // Positions are uniform in the cube [-2, 2]^3. Directions are isotropic, with cos theta
      // uniform on [-1, 1] and phi uniform on [0, 2 pi).
      const Vec3 x{4 * engine::UNIRAND(g) - 2, 4 * engine::UNIRAND(g) - 2, 4 * engine::UNIRAND(g) - 2};
      const double cth = 2 * engine::UNIRAND(g) - 1, ph = 2 * kPi * engine::UNIRAND(g);
      const double sth = std::sqrt(1 - cth * cth);
      particle(x, {sth * std::cos(ph), sth * std::sin(ph), cth}, 0.8);
      driver::splitting(v->split, transport());
      EXPECT_NEAR(total_weight(), 0.8, 1e-12) << m.mode << " " << m.sector;
      double reported = 0.0;
      for (const auto& c : calls) reported += c.second;
      // The reports add up to the copies made times E, whether one or two reports were sent.
      EXPECT_NEAR(reported, v->stack.count * 1.0e5, 1e-6);
      // The particle in body coordinates: the shift is subtracted, then R transposed is applied.
      const Vec3 q = times_t(s.R, {x[0] - s.shift[0], x[1] - s.shift[1], x[2] - s.shift[2]});
      for (int i = 1; i <= v->stack.count; ++i) {
        const Vec3 c = times_t(s.R, {pos(i)[0] - s.shift[0], pos(i)[1] - s.shift[1], pos(i)[2] - s.shift[2]});
        // Every mode keeps each copy's distance from the body axis and its height along it.
        EXPECT_NEAR(std::hypot(c[0], c[1]), std::hypot(q[0], q[1]), 1e-12);
        EXPECT_NEAR(c[2], q[2], 1e-12);
        // The last copy of a restricted split is skipped: it stands for the turns outside the
        // sector and may lie anywhere.
        if (s.mode == driver::kSplitSector && i < v->stack.count) {
          // The azimuth relative to phi0 is wrapped up into [0, 2 pi), with a small slack, and
          // must not pass the sector's width.
          double rel = std::atan2(c[1], c[0]) - s.phi0;
          while (rel < -1e-9) rel += 2 * kPi;
          EXPECT_LE(rel, s.dphi + 1e-9) << "copy " << i << " outside the sector";
        }
      }
    }
  }
}

}  // namespace
