#include "tools/matgen/atomic.h"

#include <xraylib/xraylib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace matgen {

namespace {

struct XrlTransition {
  int code;
  int S0, S1, S2;
};
#include "tools/matgen/xrl_transitions.inc"

// Calls an xraylib function; a reported error gives `fallback`.
template <class F>
double xrl(F&& f, double fallback = -1.0) {
  xrl_error* err = nullptr;
  double v = f(&err);
  if (err != nullptr) {
    xrl_error_free(err);
    return fallback;
  }
  return v;
}

// First ionisation energies (eV, NIST Atomic Spectra Database) of the
// elements whose outermost shell has no xraylib edge energy.
double first_ionisation(int Z) {
  static const std::map<int, double> kIP = {
      {1, 13.598}, {6, 11.260}, {7, 14.534}, {8, 13.618}, {13, 5.986}, {18, 15.760},
      {26, 7.902}, {29, 7.726}, {47, 7.576}, {74, 7.864}, {78, 8.959}, {79, 9.226},
      {82, 7.417}};
  auto it = kIP.find(Z);
  return it != kIP.end() ? it->second : 7.0;
}

constexpr double kKeV = 1000.0;

// cm²/g to cm²/atom with xraylib's own atomic weight.
double per_atom(int Z) { return xrl([&](xrl_error** e) { return AtomicWeight(Z, e); }) / 6.02214076e23; }

// The Kissel table of partial photoelectric cross sections becomes
// unusable at high energies for light elements (it drops far below the
// Scofield total); above this energy the shell ratios are kept constant.
// The search starts 10 % above the highest edge: near an edge the two
// tables disagree because their edge energies differ, and a freeze below
// an edge would leave that shell without photoabsorption.
double kissel_freeze(int Z, double top_edge) {
  const double start = std::max(1000.0, 1.1 * top_edge);
  double last = start;
  for (double E = start; E <= 800e3; E *= 1.1) {
    double k = xrl([&](xrl_error** e) { return CS_Photo_Total(Z, E / kKeV, e); });
    double s = xrl([&](xrl_error** e) { return CS_Photo(Z, E / kKeV, e); });
    if (k <= 0.0 || s <= 0.0 || k < 0.9 * s) break;
    last = E;
  }
  return last;
}

// Log-log continuation of f beyond [lo, hi] (eV) from the two end points.
template <class F>
double loglog(F&& f, double E, double lo, double lo2, double hi2, double hi) {
  if (E < lo) {
    double a = f(lo), b = f(lo2);
    return a * std::exp(std::log(b / a) / std::log(lo2 / lo) * std::log(E / lo));
  }
  if (E > hi) {
    double a = f(hi2), b = f(hi);
    return b * std::exp(std::log(b / a) / std::log(hi / hi2) * std::log(E / hi));
  }
  return f(E);
}

// Photoelectric total (cm²/g) at E (eV): Scofield inside 0.1-800 keV,
// Kissel scaled to meet it below, log-log extrapolation above.
double photo_total(int Z, double E) {
  auto scofield = [&](double x) { return xrl([&](xrl_error** e) { return CS_Photo(Z, x / kKeV, e); }, 0.0); };
  auto kissel = [&](double x) { return xrl([&](xrl_error** e) { return CS_Photo_Total(Z, x / kKeV, e); }, 0.0); };
  if (E < 100.0) return kissel(E) * scofield(100.0) / kissel(100.0);
  if (E > 800e3) return loglog(scofield, E, 100.0, 110.0, 700e3, 800e3);
  return scofield(E);
}

// The step of the total that belongs to the edge at U: the largest rise
// between neighbouring points of a scan (steps of 2e-5 in ln E) within
// +-3 % of U, and never past half way to another edge of the element. A
// rise counts as the step when it is at least 0.3 %, and the total stays
// risen 0.2 % further on both sides (the tables have isolated dips).
TotalStep find_step(int Z, double U, const std::vector<double>& other_edges) {
  TotalStep st;
  st.U = U;
  st.lo = U * (1.0 - 1e-9);
  st.hi = U * (1.0 + 1e-9);
  double w = 0.03;
  for (double x : other_edges)
    if (std::fabs(x / U - 1.0) > 1e-7) w = std::min(w, 0.45 * std::fabs(std::log(x / U)));
  const double h = 2e-5;
  const int n = static_cast<int>(std::ceil(2.0 * w / h));
  double best = 0.0, a = 0.0, b = 0.0;
  double prev_x = U * std::exp(-w), prev = photo_total(Z, prev_x);
  for (int i = 1; i <= n; ++i) {
    double x = U * std::exp(-w + 2.0 * w * i / n), v = photo_total(Z, x);
    if (prev > 0.0 && v > 0.0 && std::log(v / prev) > best) {
      best = std::log(v / prev);
      a = prev_x;
      b = x;
    }
    prev_x = x;
    prev = v;
  }
  if (best < 3e-3) return st;
  const double d = std::min(2e-3, 0.25 * w);
  double outer = std::log(photo_total(Z, b * (1.0 + d)) / photo_total(Z, a * (1.0 - d)));
  if (!(outer > 0.5 * best)) return st;
  const double ref = photo_total(Z, a);
  for (int it = 0; it < 60 && b - a > 1e-9 * U; ++it) {
    double mid = 0.5 * (a + b);
    (std::log(photo_total(Z, mid) / ref) > 0.5 * best ? b : a) = mid;
  }
  st.lo = a;
  st.hi = b;
  st.found = true;
  return st;
}

// Kissel partial-to-total ratios times `total` for the shells 1..16 that
// are open at E (U < E, or the shell bound by `edge` when open_edge), the
// ratios taken at min(E, the freeze energy) (the freeze lies above every
// edge).
void shell_parts(const Element& el, double E, double total, double edge, bool open_edge, PhotoPoint& p) {
  const int Z = el.Z;
  const double Ef = std::min(E, el.kissel_freeze);
  const double kt = xrl([&](xrl_error** e) { return CS_Photo_Total(Z, Ef / kKeV, e); }, 0.0);
  for (const Shell& sh : el.shells) {
    if (sh.index > 16) continue;
    const bool at_edge = edge > 0.0 && std::fabs(sh.U / edge - 1.0) < 1e-7;
    if (at_edge ? !open_edge : E < sh.U) continue;
    // At its own edge the shell's ratio is taken just above its U.
    const double Es = at_edge ? std::max(Ef, sh.U * (1.0 + 1e-9)) : Ef;
    const double ks = Es == Ef ? kt : xrl([&](xrl_error** e) { return CS_Photo_Total(Z, Es / kKeV, e); }, 0.0);
    double part = xrl([&](xrl_error** e) { return CS_Photo_Partial(Z, sh.index - 1, Es / kKeV, e); }, 0.0);
    if (ks > 0.0 && part > 0.0) p.shell[sh.index] = std::min(part / ks, 1.0) * total;
  }
}

// The shells together stay below the total (the rest is outer shells),
// with a margin that survives the rounding of the written values.
void cap_shells(PhotoPoint& p) {
  double sum = 0.0;
  for (int s = 1; s <= 16; ++s) sum += p.shell[s];
  if (sum > p.total * (1.0 - 1e-6))
    for (int s = 1; s <= 16; ++s) p.shell[s] *= p.total * (1.0 - 1e-6) / sum;
}

}  // namespace

const Shell* Element::shell(int index) const {
  for (const Shell& s : shells)
    if (s.index == index) return &s;
  return nullptr;
}

double Element::U(int index) const {
  const Shell* s = shell(index);
  return s != nullptr ? s->U : 0.0;
}

int Element::outermost() const { return shells.empty() ? 0 : shells.back().index; }

Element load_element(int Z) {
  if (Z < 1 || Z > 99) throw std::invalid_argument("atomic number outside 1..99");
  Element el;
  el.Z = Z;
  for (int xs = 0; xs <= 30; ++xs) {
    double occ = xrl([&](xrl_error** e) { return ElectronConfig(Z, xs, e); }, 0.0);
    if (occ <= 0.0) continue;
    int index = std::min(xs + 1, kShells);
    double edge = xrl([&](xrl_error** e) { return EdgeEnergy(Z, xs, e); }, 0.0) * kKeV;
    double J0 = xrl([&](xrl_error** e) { return ComptonProfile_Partial(Z, xs, 0.0, e); }, 0.0);
    if (!el.shells.empty() && el.shells.back().index == index) {  // Q2, Q3 join the outer shell
      el.shells.back().occupancy += occ;
      continue;
    }
    Shell s;
    s.index = index;
    s.occupancy = occ;
    s.U = edge > 0.0 ? edge : first_ionisation(Z);
    if (J0 <= 0.0) J0 = el.shells.empty() ? 1.0 : el.shells.back().J0;
    s.J0 = J0;
    el.shells.push_back(s);
  }
  double top = 0.0;
  std::vector<double> all_edges, edges;
  for (const Shell& s : el.shells) {
    top = std::max(top, s.U);
    all_edges.push_back(s.U);
    if (s.index <= 16 && s.U >= 50.0) edges.push_back(s.U);
  }
  el.kissel_freeze = kissel_freeze(Z, top);
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (i == 0 || edges[i] > edges[i - 1] * (1.0 + 1e-7)) el.steps.push_back(find_step(Z, edges[i], all_edges));
  return el;
}

std::vector<Transition> relaxation(const Element& el) {
  std::vector<Transition> out;
  if (el.Z <= 5) return out;
  const int Z = el.Z;
  const int outer = el.outermost();
  // Coster-Kronig yields f(i,j) that xraylib tabulates.
  const std::map<std::pair<int, int>, int> kCK = {
      {{2, 3}, FL12_TRANS}, {{2, 4}, FL13_TRANS}, {{3, 4}, FL23_TRANS},
      {{5, 6}, FM12_TRANS}, {{5, 7}, FM13_TRANS}, {{5, 8}, FM14_TRANS}, {{5, 9}, FM15_TRANS},
      {{6, 7}, FM23_TRANS}, {{6, 8}, FM24_TRANS}, {{6, 9}, FM25_TRANS},
      {{7, 8}, FM34_TRANS}, {{7, 9}, FM35_TRANS}, {{8, 9}, FM45_TRANS}};
  for (const Shell& sh : el.shells) {
    const int s = sh.index;
    if (s > 16 || sh.U < 50.0) continue;
    std::vector<Transition> mine;
    const int xs = s - 1;
    double omega = std::max(0.0, xrl([&](xrl_error** e) { return FluorYield(Z, xs, e); }, 0.0));
    // Radiative: fluorescence yield x radiative rate of each line.
    for (const XrlTransition& t : kXrlLines) {
      if (t.S0 != s || el.shell(t.S1) == nullptr) continue;
      double rate = xrl([&](xrl_error** e) { return RadRate(Z, t.code, e); }, 0.0);
      if (rate <= 0.0 || omega <= 0.0) continue;
      double E = xrl([&](xrl_error** e) { return LineEnergy(Z, t.code, e); }, 0.0) * kKeV;
      if (E <= 0.0) E = sh.U - el.U(t.S1);
      mine.push_back({s, t.S1, 0, omega * rate, std::max(E, 0.0)});
    }
    // Coster-Kronig: xraylib's yield, the spectator vacancy in the outer shell.
    double fck = 0.0;
    for (const auto& [key, code] : kCK) {
      if (key.first != s || el.shell(key.second) == nullptr) continue;
      double f = xrl([&](xrl_error** e) { return CosKronTransProb(Z, code, e); }, 0.0);
      if (f <= 0.0) continue;
      fck += f;
      double E = sh.U - el.U(key.second) - el.U(outer);
      mine.push_back({s, key.second, outer, f, std::max(E, 0.0)});
    }
    // Auger: Auger yield x Auger rate (normalised over the shell's rates).
    double ayield = xrl([&](xrl_error** e) { return AugerYield(Z, xs, e); }, -1.0);
    if (ayield < 0.0) ayield = std::max(0.0, 1.0 - omega - fck);
    double rsum = 0.0;
    std::vector<Transition> auger;
    for (const XrlTransition& t : kXrlAuger) {
      if (t.S0 != s || el.shell(t.S1) == nullptr || el.shell(t.S2) == nullptr) continue;
      double rate = xrl([&](xrl_error** e) { return AugerRate(Z, t.code, e); }, 0.0);
      if (rate <= 0.0) continue;
      rsum += rate;
      double E = sh.U - el.U(t.S1) - el.U(t.S2);
      auger.push_back({s, t.S1, t.S2, rate, std::max(E, 0.0)});
    }
    if (ayield > 0.0 && rsum > 0.0) {
      for (Transition& t : auger) t.probability *= ayield / rsum;
      mine.insert(mine.end(), auger.begin(), auger.end());
    } else if (ayield > 0.0 && outer > s) {
      // No rates in xraylib: one transition into the outermost shell.
      mine.push_back({s, outer, outer, ayield, std::max(sh.U - 2.0 * el.U(outer), 0.0)});
    }
    if (mine.empty() && outer > s)
      mine.push_back({s, outer, outer, 1.0, std::max(sh.U - 2.0 * el.U(outer), 0.0)});
    // Only transitions whose new vacancies lie further out are kept.
    for (const Transition& t : mine)
      if (t.S1 > s && (t.S2 == 0 || t.S2 > s) && t.probability > 1e-30) out.push_back(t);
  }
  return out;
}

PhotoPoint photo(const Element& el, double E) {
  PhotoPoint p;
  p.total = photo_total(el.Z, E) * per_atom(el.Z);
  shell_parts(el, E, p.total, 0.0, false, p);
  cap_shells(p);
  return p;
}

std::array<PhotoPoint, 2> photo_edge(const Element& el, double U) {
  const TotalStep* st = nullptr;
  for (const TotalStep& t : el.steps)
    if (std::fabs(t.U / U - 1.0) < 1e-7) st = &t;
  if (st == nullptr) throw std::invalid_argument("no photoabsorption edge at the given energy");
  const double pa = per_atom(el.Z);
  std::array<PhotoPoint, 2> p;
  p[0].total = photo_total(el.Z, st->lo) * pa;
  p[1].total = photo_total(el.Z, st->hi) * pa;
  shell_parts(el, st->U * (1.0 - 1e-9), p[0].total, st->U, false, p[0]);
  shell_parts(el, st->U * (1.0 + 1e-9), p[1].total, st->U, true, p[1]);
  double share = 0.0;
  for (const Shell& sh : el.shells)
    if (sh.index <= 16 && std::fabs(sh.U / st->U - 1.0) < 1e-7) share += p[1].shell[sh.index];
  const double margin = 1e-6;
  if (!st->found) {
    // No step in the table: the lower side is the upper total less the
    // shells' part (at most down to a twentieth of the upper total).
    p[0].total = std::max(p[1].total - share * (1.0 + margin), 0.05 * p[1].total);
  }
  const double jump = p[1].total - p[0].total;
  if (share > jump * (1.0 - margin) && share > 0.0) {
    const double f = jump * (1.0 - margin) / share;
    for (const Shell& sh : el.shells)
      if (sh.index <= 16 && std::fabs(sh.U / st->U - 1.0) < 1e-7) p[1].shell[sh.index] *= f;
  }
  cap_shells(p[0]);
  cap_shells(p[1]);
  return p;
}

double compton_cs(int Z, double E) {
  auto f = [&](double x) { return xrl([&](xrl_error** e) { return CS_Compt(Z, x / kKeV, e); }, 0.0); };
  double pa = per_atom(Z);
  if (E > 800e3) {
    // Klein-Nishina per electron (cm²) times Z, matched to xraylib at 800 keV.
    auto kn = [&](double x) { return xrl([&](xrl_error** e) { return CS_KN(x / kKeV, e); }, 0.0); };
    return f(800e3) * pa * kn(E) / kn(800e3);
  }
  return loglog(f, E, 100.0, 110.0, 700e3, 800e3) * pa;
}

double rayleigh_cs(int Z, double E) {
  auto f = [&](double x) { return xrl([&](xrl_error** e) { return CS_Rayl(Z, x / kKeV, e); }, 0.0); };
  return loglog(f, E, 100.0, 110.0, 700e3, 800e3) * per_atom(Z);
}

double form_factor(int Z, double q) {
  // xraylib takes x = sin(theta/2)/lambda in 1/Angstrom; q (m_e c) = 2 x lambda_C,
  // lambda_C = 0.0242631 Angstrom the Compton wavelength.
  double x = q / (2.0 * 0.024263102367);
  return xrl([&](xrl_error** e) { return FF_Rayl(Z, x, e); }, 0.0);
}

}  // namespace matgen
