// The quadric geometry: surfaces, and elements (bodies and modules) arranged
// in a tree whose root, the enclosure, is the last element. Filled once by
// GEOMIN (geomin.h); read by the tracking, the voxel routines and the
// forcing section, never written by them (the tracking's side flags and
// warning count live in QuadricTracker, tracker.h). Surfaces and elements are
// numbered from 1 in definition order; slot 0 of each table is unused so
// that numbers index directly.
#pragma once

#include <string>
#include <vector>

namespace geometry {

// Capacities checked and named in the reader's messages. Storage grows with
// what the file defines.
constexpr int NS = 10000;  // surfaces
constexpr int NB = 5000;   // elements, bodies and modules together
constexpr int NX = 250;    // bound of each per-element list: at most NX-1 entries

// F(x,y,z) = AXX x^2 + AXY xy + AXZ xz + AYY y^2 + AYZ yz + AZZ z^2
//          + AX x + AY y + AZ z + A0   (cross terms carry no factor 2; cm units)
struct Quadric {
  double AXX = 0.0, AXY = 0.0, AXZ = 0.0, AYY = 0.0, AYZ = 0.0, AZZ = 0.0;
  double AX = 0.0, AY = 0.0, AZ = 0.0, A0 = 0.0;
};

// True when each of the six quadratic coefficients has magnitude below 1e-30.
bool is_plane(const Quadric& f);

struct Surface : Quadric {
  int plane = 0;  // 1: the six quadratic coefficients vanish (see is_plane)
  int fixed = 0;  // 1: defined with SURFACE*; transformations and clones leave it
};

// Roles of a surface in an element's KSURF list (KFLAG values).
constexpr int kRoleInside = 1;    // own surface, element where F < 0 (side pointer -1)
constexpr int kRoleOutside = 2;   // own surface, element where F > 0 (side pointer +1)
constexpr int kRoleLimiting = 3;  // surface of a body or module that limits this body
constexpr int kRoleDaughter = 4;  // surface of a daughter (or top-level element of the enclosure)

struct Element {
  int KBOMO = 0;  // 0 body, 1 module
  int MAT = 0;    // material, 0 vacuum; never negative
  int KMOTH = 0;  // the module that contains the element, 0 for none
  // Surfaces that limit the element and the role of each (parallel lists,
  // at most NX-1 entries; positions 0-based, entries are surface numbers).
  std::vector<int> KSURF;
  std::vector<int> KFLAG;
  std::vector<int> KBODY;  // body: the bodies and modules that limit it
  std::vector<int> KDGHT;  // module: itself and its daughters, increasing (itself last)
};

struct QuadricGeometry {
  int nsurf = 0;    // number of surfaces
  int nbody = 0;    // number of elements
  int max_mat = 0;  // largest MAT of all elements
  int nfixed = 0;   // number of fixed (SURFACE*) surfaces
  int nclone = 0;   // CLONE elements read

  // Indexed 1..nsurf (slot 0 unused).
  std::vector<Surface> surf = std::vector<Surface>(1);
  std::vector<long long> surf_label = std::vector<long long>(1);  // file label + offsets
  std::vector<std::string> surf_echo = std::vector<std::string>(1);  // first echo line

  // Indexed 1..nbody (slot 0 unused).
  std::vector<Element> body = std::vector<Element>(1);
  std::vector<long long> body_label = std::vector<long long>(1);
  std::vector<std::string> body_echo = std::vector<std::string>(1);

  // The geometry section named a quadric file (false: the default geometry).
  bool quadrics_present = false;
  // That file, as the section names it (empty for the default geometry).
  std::string file_name;
  // The files it INCLUDEs, as they are opened (resolved), in the order read.
  std::vector<std::string> included_files;

  // The enclosure, root of the tree (valid once GEOMIN has returned).
  int root() const { return nbody; }
};

}  // namespace geometry
