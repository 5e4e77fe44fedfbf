/*
 * Completes the geometry after END and appends the closing report to the echo channel. Finisher
 * runs its steps in a fixed order: enclosure, the optional merge of duplicated surfaces, tree
 * report, side-pointer check and adequacy rating. The tree report therefore prints the lists as
 * the merge left them, and the side check follows the KMOTH links that the enclosure step set.
 * Elements and surfaces are addressed from 1 up to q.nbody and q.nsurf. Every error goes through
 * geomin_stop, which writes the lines on IWR and throws a Stop whose text is those lines joined by
 * newlines.
 */
#include "geometry/geomin_check.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/stop.h"

namespace geometry {

namespace {

// Continuation lines of error messages start under the text that follows "*** ERROR: ", which is
// 11 characters long.
const std::string kIndent(11, ' ');

class Finisher {
 public:
  Finisher(platform::Io& io, QuadricGeometry& q, int iwr) : io_(io), q_(q), iwr_(iwr) {}

  // The END record with its zero columns closes the echo, so the echo stays a readable geometry
  // file before the report begins.
  void run(bool remove_duplicates) {
    enclose();
    put("END      " + std::string(55, '0'));
    put("");
    put("");
    put("");
    put("*****************************************");
    put("****     TALVORN (version 2011)      ****");
    put("****  Constructive Quadric Geometry  ****");
    put("*****************************************");
    put("");
    if (q_.nfixed > 0) {
      put("");
      put("WARNING: The system contains fixed (starred) surfaces, which are");
      put("         not affected by translations and rotations. Hence, any");
      put("         translation or rotation that does not leave these");
      put("         surfaces invariant will distort the system.");
      put("");
    }
    if (remove_duplicates) remove_duplicated_surfaces();
    tree_report();
    check_side_pointers();
    adequacy();
    put("");
    put("************  The end.");
  }

 private:
  void put(std::string_view line) { io_.write_record(iwr_, line); }
  [[noreturn]] void fail(std::initializer_list<std::string_view> lines) {
    geomin_stop(io_, iwr_, lines);
  }

  // Gives the 0-based index of the first match, or -1 when the value is absent.
  static int position(const std::vector<int>& list, int value) {
    auto it = std::find(list.begin(), list.end(), value);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
  }

  // Appends to a list of the enclosure step; a count reaching NX is refused.
  void append(std::vector<int>& list, int v) {
    // The list may end with at most NX-1 entries. With NX=5, pushes at sizes 0 to 3 succeed and a
    // push at size 4 stops.
    if (static_cast<int>(list.size()) + 1 >= NX) fail({"*** The parameter NX is too small."});
    list.push_back(v);
  }

  // Step 1: the enclosure.
  void enclose() {
    // Elements with no mother are the candidates for the enclosure.
    std::vector<int> orphans;
    for (int e = 1; e <= q_.nbody; ++e) {
      if (q_.body[e].KMOTH == 0) orphans.push_back(e);
    }
    // Exactly one orphan that is a module is accepted as the file's own enclosure. Otherwise (no
    // orphan, several, or a single orphan body) a new enclosing module is built around all
    // orphans.
    if (orphans.size() == 1 && q_.body[orphans[0]].KBOMO == 1) {
      given_enclosure_ = orphans[0];
      return;
    }
    if (q_.nbody > 0 && q_.nbody > NB - 1) fail({"*** The parameter NB must be increased."});
    if (q_.nsurf > NS - 1) fail({"*** The parameter NS must be increased."});

    // The new sphere x²+y²+z²-1e14=0 has radius 1e7 and becomes surface nsurf+1.
    const int sphere = ++q_.nsurf;
    Surface s;
    s.AXX = s.AYY = s.AZZ = 1.0;
    s.A0 = -1e14;
    s.plane = 0;
    q_.surf.push_back(s);
    q_.surf_label.push_back(0);
    q_.surf_echo.emplace_back();

    const int enc = ++q_.nbody;
    q_.body.emplace_back();
    q_.body_label.push_back(0);
    q_.body_echo.emplace_back();
    Element& root = q_.body[enc];
    root.KBOMO = 1;
    root.MAT = 0;
    root.KMOTH = 0;
    // The enclosure starts with the sphere as its inside surface and itself in its daughter list.
    root.KSURF = {sphere};
    root.KFLAG = {kRoleInside};
    root.KDGHT = {enc};
    for (int e : orphans) {
      Element& el = q_.body[e];
      append(root.KDGHT, e);
      for (std::size_t i = 0; i < el.KSURF.size(); ++i) {
        const int role = el.KFLAG[i];
        // Only inside, outside and limiting surfaces of an orphan are copied, each once, and the
        // enclosure marks them as daughter surfaces.
        if (role != kRoleInside && role != kRoleOutside && role != kRoleLimiting) continue;
        if (position(root.KSURF, el.KSURF[i]) >= 0) continue;
        append(root.KSURF, el.KSURF[i]);
        root.KFLAG.push_back(kRoleDaughter);
      }
      // Each orphan is adopted and also gets the sphere as an inside surface.
      el.KMOTH = enc;
      append(el.KSURF, sphere);
      el.KFLAG.push_back(kRoleInside);
    }
    // enc is the largest element number, so after sorting it is the last daughter.
    std::sort(root.KDGHT.begin(), root.KDGHT.end());
  }

  // Step 2: surfaces that describe the same set are merged into the first.
  static double largest(const double (&c)[10]) {
    // Returns the coefficient of largest magnitude with its sign; a tie goes to the positive one.
    // For {-3, 2} it gives -3.
    const double mn = *std::min_element(c, c + 10);
    const double mx = *std::max_element(c, c + 10);
    return std::fabs(mx) >= std::fabs(mn) ? mx : mn;
  }
  static void coefficients(const Quadric& f, double (&c)[10]) {
    const double v[10] = {f.AXX, f.AXY, f.AXZ, f.AYY, f.AYZ, f.AZZ, f.AX, f.AY, f.AZ, f.A0};
    std::copy(v, v + 10, c);
  }

  void remove_duplicated_surfaces() {
    static constexpr const char* kLabel[10] = {
        "AXX,AXXP,DIFF =", "AXY,AXYP,DIFF =", "AXZ,AXZP,DIFF =", "AYY,AYYP,DIFF =", "AYZ,AYZP,DIFF =",
        "AZZ,AZZP,DIFF =", "AX,AXP,DIFF   =", "AY,AYP,DIFF   =", "AZ,AZP,DIFF   =", "A0,A0P,DIFF   ="};
    // replaced[j] holds the surface that j was merged into, or 0 while j still stands on its own.
    std::vector<int> replaced(static_cast<std::size_t>(q_.nsurf) + 1, 0);
    bool first = true;
    for (int i = 1; i < q_.nsurf; ++i) {
      if (replaced[i]) continue;
      double a[10];
      coefficients(q_.surf[i], a);
      const double F = largest(a);
      for (int j = i + 1; j <= q_.nsurf; ++j) {
        if (replaced[j]) continue;
        double b[10];
        coefficients(q_.surf[j], b);
        const double FP = largest(b);
        // A surface whose coefficients all vanish describes no set: never a duplicate.
        if (F == 0.0 || FP == 0.0) continue;
        // R rescales b to a's scale, and TST is the largest relative mismatch. For a = x²+y²+z²-4
        // and b = -x²-y²-z²+4: F=-4, FP=4, R=-1, so b·R equals a and TST=0, a duplicate with sides
        // flipped.
        const double R = F / FP;
        double TST = 0.0;
        for (int k = 0; k < 10; ++k) {
          double t = 0.0;
          // When a[k] is negligible the mismatch is taken relative to b[k]; when both are
          // negligible it counts as 0.
          if (std::fabs(a[k]) > 1e-16) t = std::fabs((a[k] - b[k] * R) / a[k]);
          else if (std::fabs(b[k]) > 1e-16) t = std::fabs((a[k] / R - b[k]) / b[k]);
          TST = std::max(TST, t);
        }
        // Written as a negation so that a NaN TST is also rejected.
        if (!(TST < 1e-14)) continue;

        if (first) {
          put("");
          put("************  Removal of duplicated user-defined surfaces.");
          put("");
          first = false;
        }
        put(platform::format("('SURFACE (',I4,') is replaced by SURFACE (',I4,')')", {j, i}));
        // Matches that are not exact to 1e-15 print their coefficients so the merge can be
        // inspected.
        if (TST > 1e-15) {
          put(platform::format("('F,FP,F/FP,TST =',1P4E15.7)", {F, FP, R, TST}));
          for (int k = 0; k < 10; ++k) {
            put(platform::format("(A,1P3E15.7)", {kLabel[k], a[k], b[k], a[k] - b[k] * R}));
          }
          put(" ");
        }
        bool opposite = false;
        for (int k = 0; k < 10; ++k) {
          // Any significant coefficient whose sign differs means the two equations are negatives
          // of each other, so inside and outside swap.
          if (std::fabs(a[k]) > 1e-14 * std::fabs(F) && a[k] * b[k] < 0.0) opposite = true;
        }
        // Surface j keeps its slot but now carries i's equation, and every reference to j is moved
        // to i.
        static_cast<Quadric&>(q_.surf[j]) = q_.surf[i];
        q_.surf[j].plane = q_.surf[i].plane;
        replaced[j] = i;
        rename_in_elements(j, i, opposite);
      }
    }
  }

  // Replaces j by i in every element, swapping inside and outside when the surfaces are opposite.
  // An element that then lists i twice keeps one entry: the one found first that is not at p. Its
  // role comes from merging both roles, and the entry at p is removed.
  void rename_in_elements(int j, int i, bool opposite) {
    for (int e = 1; e <= q_.nbody; ++e) {
      Element& el = q_.body[e];
      const int p = position(el.KSURF, j);
      if (p < 0) continue;
      el.KSURF[p] = i;
      if (opposite) {
        if (el.KFLAG[p] == kRoleInside) el.KFLAG[p] = kRoleOutside;
        else if (el.KFLAG[p] == kRoleOutside) el.KFLAG[p] = kRoleInside;
      }
      int pi = -1;
      for (std::size_t k = 0; k < el.KSURF.size(); ++k) {
        if (static_cast<int>(k) != p && el.KSURF[k] == i) {
          pi = static_cast<int>(k);
          break;
        }
      }
      if (pi < 0) continue;
      const int r1 = el.KFLAG[pi], r2 = el.KFLAG[p];
      int r;
      // Two limiting-or-daughter roles merge to limiting in a body and to daughter in a module.
      if (r1 >= kRoleLimiting && r2 >= kRoleLimiting) {
        r = el.KBOMO == 0 ? kRoleLimiting : kRoleDaughter;
      } else if ((r1 == kRoleInside && r2 == kRoleOutside) || (r1 == kRoleOutside && r2 == kRoleInside)) {
        const bool body = el.KBOMO == 0;
        fail({platform::format(body ? "('*** ERROR: BODY(',I4,') is limited by two equivalent surfaces. Probably, ')"
                                    : "('*** ERROR: MODULE(',I4,') is limited by two equivalent surfaces. Probably, ')",
                               {e}),
              kIndent + (body ? "this body cannot be resolved because it is small and located"
                              : "this module cannot be resolved because it is small and located"),
              kIndent + "far from the origin."});
      } else {
        // Otherwise the numerically smaller role code wins.
        r = std::min(r1, r2);
      }
      el.KFLAG[pi] = r;
      el.KSURF.erase(el.KSURF.begin() + p);
      el.KFLAG.erase(el.KFLAG.begin() + p);
    }
  }

  // A list, 15 numbers to a line after its 7-character label.
  void put_list(std::string_view label, const std::vector<int>& list) {
    if (list.empty()) {
      put(label);
      return;
    }
    // 32 entries print as three lines of 15, 15 and 2, and only the first line carries the label.
    for (std::size_t i = 0; i < list.size(); i += 15) {
      const std::size_t n = std::min<std::size_t>(15, list.size() - i);
      const std::string head = i == 0 ? std::string(label) : std::string(7, ' ');
      put(head + platform::format("(15I5)", {std::span<const int>(list.data() + i, n)}));
    }
  }

  // Step 3: the genealogical tree.
  void tree_report() {
    put("");
    put("");
    put("************  Genealogical tree. ");
    put("");
    for (int e = 1; e <= q_.nbody; ++e) {
      const Element& el = q_.body[e];
      put("");
      if (el.KBOMO == 1) {
        put(platform::format("('*** MODULE =',I5,',  KMOTH =',I5,',  MAT =',I3)", {e, el.KMOTH, el.MAT}));
        put_list("KDGHT =", el.KDGHT);
      } else {
        put(platform::format("('*** BODY   =',I5,',  KMOTH =',I5,',  MAT =',I3)", {e, el.KMOTH, el.MAT}));
        // A body with an empty KBODY list prints no KBODY line, while a module always prints
        // KDGHT.
        if (!el.KBODY.empty()) put_list("KBODY =", el.KBODY);
      }
      put_list("KSURF =", el.KSURF);
      put_list("KFLAG =", el.KFLAG);
    }
    if (given_enclosure_ != 0) {
      put("");
      put(platform::format("('The module',I5,' is the enclosure.')", {given_enclosure_}));
    }
  }

  // Step 4: an element and its mother must agree on the side of a shared surface.
  void check_side_pointers() {
    // The last element is not visited.
    for (int e = 1; e < q_.nbody; ++e) {
      const Element& el = q_.body[e];
      const int m = el.KMOTH;
      if (m == 0) continue;
      const Element& mo = q_.body[m];
      for (std::size_t i = 0; i < el.KSURF.size(); ++i) {
        const int p = position(mo.KSURF, el.KSURF[i]);
        if (p < 0) continue;
        const int r1 = el.KFLAG[i], r2 = mo.KFLAG[p];
        // Only a surface that is inside for one element and outside for the other is a conflict.
        if (!((r1 == kRoleInside && r2 == kRoleOutside) || (r1 == kRoleOutside && r2 == kRoleInside))) continue;
        put("");
        put("");
        fail({platform::format(el.KBOMO == 0
                                   ? "('*** ERROR: the SURFACE (',I4,'), which limits BODY (',I4,') and MODULE (',I4,'),')"
                                   : "('*** ERROR: the SURFACE (',I4,'), which limits MODULE (',I4,') and MODULE (',I4,'),')",
                               {el.KSURF[i], e, m}),
              kIndent + "has inconsistent side pointers."});
      }
    }
  }

  // Step 5: the adequacy rating.
  void adequacy() {
    int B = 0, S = 0;
    for (int e = 1; e <= q_.nbody; ++e) {
      const Element& el = q_.body[e];
      B = std::max(B, static_cast<int>(el.KBOMO == 0 ? el.KBODY.size() : el.KDGHT.size()));
      S = std::max(S, static_cast<int>(el.KSURF.size()));
    }
    put("");
    put("");
    put("************  Adequacy of the geometry definition.");
    put("");
    put("The largest number of bodies in a module or");
    put(platform::format("('     bodies limiting a single body is ............ ',I4)", {B}));
    put("");
    put("The largest number of limiting surfaces for");
    put(platform::format("('     a single body or module is .................. ',I4)", {S}));
    put("");
    put("");
    // At most 14 elements and 14 surfaces always rates as fast. Otherwise B and S choose the tier,
    // so B=12 and S=15 rates as slow.
    if (q_.nbody <= 14 && q_.nsurf <= 14) {
      put("The simulation of this geometry will be relatively fast,");
      put("     no further optimization seems to be required.");
    } else if (B <= 9 && S <= 9) {
      put("The simulation of this geometry will be relatively fast,");
      put("      no further optimization seems to be required.");
    } else if (B <= 14 && S <= 19) {
      put("The simulation of this geometry is expected to be slow,");
      put("     try to split complex bodies into several modules.");
    } else if (B <= 24 && S <= 29) {
      put("The simulation of this geometry will be very slow, you should");
      put("     try to optimize the structure of the tree of modules.");
    } else {
      put("Simulating this geometry will be extremely slow.");
    }
  }

  platform::Io& io_;
  QuadricGeometry& q_;
  int iwr_;
  // Nonzero only when the file supplied its own enclosure, and then reported after the tree.
  int given_enclosure_ = 0;
};

}  // namespace

// Each line goes to IWR first, so the report channel holds the error even though the stop ends the
// reading.
void geomin_stop(platform::Io& io, int IWR, std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view l : lines) {
    io.write_record(IWR, l);
    if (!text.empty()) text += '\n';
    text += l;
  }
  throw platform::Stop(std::move(text), false);
}

// Meant to be called once after END; it modifies q in place and may stop through geomin_stop.
void geomin_finish(platform::Io& io, QuadricGeometry& q, int IWR, bool remove_duplicates) {
  Finisher(io, q, IWR).run(remove_duplicates);
}

}  // namespace geometry
