/*
 * Reads each element's relaxation block into the transition store shared by all elements, and
 * builds for every relaxing shell (1..16) an alias table over its transitions, so that
 * relax_transition picks one with a single random number. RELAXR reads the shell records and then
 * the transitions, and appends the element's entries after NCUR. The whole block is consumed even
 * when the element is already stored, which keeps the channel aligned for the next reader.
 * preset_relaxation empties the tables and resets NCUR, and bind_relax installs RELAXR as the
 * material reader with the tables captured by reference.
 */
#include "engine/relax.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/numerics.h"
#include "engine/rita.h"
#include "platform/io.h"

namespace engine {

namespace {

constexpr std::array<const char*, NSHREL + 1> kShellLabels = {
    "  ", "K ", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5", "N1", "N2", "N3", "N4", "N5", "N6",
    "N7", "O1", "O2", "O3", "O4", "O5", "O6", "O7", "P1", "P2", "P3", "P4", "P5", "Q1", "X "};

// The store-full report: two lines on IWR and the log, then the stop.
[[noreturn]] void store_full(platform::Io& io, int IWR, int needed) {
  for (int unit : {IWR, platform::kMessageLog}) {
    io.write_list(unit, {"Insufficient memory storage in RELAXR."});
    io.write_list(unit, {"Increase the value of the parameter NRX to", needed});
  }
  HALTMSG(io, "RELAXR. Insufficient memory storage.");
}

}  // namespace

// Any shell number outside 0..30 gets the blank label instead of indexing past the table.
std::string_view shell_label(int s) {
  if (s < 0 || s > NSHREL) return "  ";
  return kShellLabels[static_cast<std::size_t>(s)];
}

void preset_relaxation(RelaxationTables& rt) {
  rt.EB = {};
  rt.IKS = {};
  rt.NSHT = {};
  rt.IFIRST = {};
  rt.ILAST = {};
  rt.NOTRANS = {};
  std::fill(rt.P.begin(), rt.P.end(), 0.0);
  std::fill(rt.F.begin(), rt.F.end(), 0.0);
  std::fill(rt.KA.begin(), rt.KA.end(), 0);
  std::fill(rt.IS1.begin(), rt.IS1.end(), 0);
  std::fill(rt.IS2.begin(), rt.IS2.end(), 0);
  std::fill(rt.ET.begin(), rt.ET.end(), 0.0);
  rt.NCUR = 0;
  rt.NRELAX = 0;
}

void RELAXR(platform::Io& io, RelaxationTables& rt, const MaterialComposition& comp, int M,
            int IEL, int IRD, int IWR, int /*INFO*/) {
  int IZ = 0, nshell = 0, ntran = 0;
  io.read(IRD, "(16X,I3,18X,I3,23X,I4)", {IZ, nshell, ntran});
  rt.NRELAX = 1;
  // The block must belong to the element it stands for; this also keeps
  // Z inside the tables.
  if (IZ != comp.IZ[static_cast<std::size_t>(M)][static_cast<std::size_t>(IEL)] || IZ < 1 ||
      IZ > NZREL) {
    HALTMSG(io, "RELAXR. Corrupt material data file.");
  }
  if (ntran > NTRAN) HALTMSG(io, "RELAXR. NTRAN needs to be increased.");
  ntran = std::max(ntran, 0);
  // Every stored element gets an entry for each of shells 1..16, placeholders included, so a
  // nonzero K-shell IFIRST marks Z as already loaded.
  const bool loaded = rt.IFIRST[IZ][1] != 0;
  // This is an early bound using the raw transition count; the exact count, with placeholders, is
  // checked again before storing.
  if (!loaded && rt.NCUR + ntran > NRX) store_full(io, IWR, rt.NCUR + ntran);

  // Shell records.
  std::array<double, NSHREL + 1> eb{};
  std::array<int, NSHREL + 1> iks{};
  std::array<bool, NSHREL + 1> read{};
  for (int i = 1; i <= nshell; ++i) {
    int s = 0, digit = 0;
    std::string label;
    double u = 0.0;
    io.read(IRD, "(1X,I3,1X,A5,1X,I1,E16.8)", {s, label, digit, u});
    if (s < 1 || s > NSHREL) HALTMSG(io, "RELAXR. Corrupt material data file.");
    eb[s] = u;
    iks[s] = digit;
    read[s] = true;
  }

  // Transitions: S0, S1, S2, probability, energy.
  std::vector<int> s0(static_cast<std::size_t>(ntran) + 1), s1(s0.size()), s2(s0.size());
  std::vector<double> pr(s0.size()), et(s0.size());
  for (std::size_t k = 1; k <= static_cast<std::size_t>(ntran); ++k) {
    io.read_list(IRD, {s0[k], s1[k], s2[k], pr[k], et[k]});
    // The negated comparison also stops on a NaN probability.
    if (!(pr[k] >= 1.0e-35)) HALTMSG(io, "RELAXR. Negative transition probability?");
  }

  // The transitions were still read above, so the channel is left after the block.
  if (loaded) return;

  // Entries this element takes: its transitions of shells 1..16, and one
  // placeholder for every such shell that has none.
  std::array<int, NVSHREL + 1> count{};
  for (std::size_t k = 1; k <= static_cast<std::size_t>(ntran); ++k) {
    if (s0[k] >= 1 && s0[k] <= NVSHREL) ++count[static_cast<std::size_t>(s0[k])];
  }
  int needed = rt.NCUR;
  // Each shell needs at least one entry. For example, 3 K transitions and none elsewhere give NCUR
  // + 3 + 15.
  for (int s = 1; s <= NVSHREL; ++s) needed += std::max(count[s], 1);
  if (needed > NRX) store_full(io, IWR, needed);

  rt.NSHT[IZ] = nshell;
  for (int s = 1; s <= NSHREL; ++s) {
    if (!read[s]) continue;
    rt.EB[IZ][s] = eb[s];
    rt.IKS[IZ][s] = iks[s];
  }

  // With F = 1 and KA = k, relax_transition always returns the placeholder itself. NOTRANS = 1
  // makes the cascade fill the vacancy without emitting anything.
  auto placeholder = [&](int s, int a1, int a2, double e) {
    const int k = ++rt.NCUR;
    rt.P[k] = 1.0;
    rt.F[k] = 1.0;
    rt.KA[k] = k;
    rt.IS1[k] = a1;
    rt.IS2[k] = a2;
    rt.ET[k] = e;
    rt.IFIRST[IZ][s] = k;
    rt.ILAST[IZ][s] = k;
    rt.NOTRANS[IZ][s] = 1;
  };

  if (ntran == 0) {
    for (int s = 1; s <= NVSHREL; ++s) placeholder(s, 1, 1, 0.0);
    return;
  }

  std::vector<double> q(static_cast<std::size_t>(ntran) + 1);
  std::vector<double> fa(static_cast<std::size_t>(ntran) + 2);
  std::vector<std::int32_t> ia(static_cast<std::size_t>(ntran) + 2);
  for (int s = 1; s <= NVSHREL; ++s) {
    if (count[s] == 0) {
      // The placeholder takes the first transition's shells and energy, but the cascade ignores
      // them because NOTRANS is set.
      placeholder(s, s1[1], s2[1], et[1]);
      continue;
    }
    const int first = rt.NCUR + 1;
    int n = 0;
    double sum = 0.0;
    for (std::size_t k = 1; k <= static_cast<std::size_t>(ntran); ++k) {
      if (s0[k] != s) continue;
      const int j = ++rt.NCUR;
      rt.P[j] = pr[k];
      rt.IS1[j] = s1[k];
      rt.IS2[j] = s2[k];
      rt.ET[j] = et[k];
      sum += pr[k];
      ++n;
    }
    // Probabilities are normalised within the shell. The entries were appended in file order,
    // starting at first.
    for (int i = 1; i <= n; ++i) q[static_cast<std::size_t>(i)] = rt.P[first + i - 1] / sum;
    IRND0(q, n, fa, ia);
    for (int i = 1; i <= n; ++i) {
      rt.F[first + i - 1] = fa[static_cast<std::size_t>(i)];
      // IRND0's aliases are 1-based within the shell, so first = 101 with ia = 2 gives KA = 102.
      rt.KA[first + i - 1] = first + ia[static_cast<std::size_t>(i)] - 1;
    }
    rt.IFIRST[IZ][s] = first;
    rt.ILAST[IZ][s] = rt.NCUR;
    rt.NOTRANS[IZ][s] = 0;

    // The alias table must give every transition its own probability.
    for (int k = first; k <= rt.NCUR; ++k) {
      // A transition's chance is its own cut-off plus the overflow of every entry aliased to it,
      // divided by n. For example, P = 0.3 and 0.1 give cut-offs 1.0 and 0.5 with the second
      // aliased to the first, so the first gets (1.0 + 0.5)/2 = 0.75 = 0.3/0.4.
      double pk = rt.F[k];
      for (int l = first; l <= rt.NCUR; ++l) {
        if (rt.KA[l] == k) pk += 1.0 - rt.F[l];
      }
      pk /= n;
      if (!(std::fabs(pk * sum / rt.P[k] - 1.0) <= 1.0e-12)) {
        HALTMSG(io, "RELAXR. Rounding error is too large.");
      }
    }
  }
}

void bind_relax(MaterialReaders& readers, RelaxationTables& rt, const MaterialComposition& comp) {
  // rt and comp are captured by reference, so both must outlive readers.
  readers.RELAXR = [&rt, &comp](platform::Io& io, int M, int IEL, int IRD, int IWR, int INFO) {
    RELAXR(io, rt, comp, M, IEL, IRD, IWR, INFO);
  };
}

}  // namespace engine
