// Helpers of the quadric tracking tests: geometry files written element by
// element and read through GEOMIN, and a particle set up at a point.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/particle.h"
#include "geometry/quadric.h"
#include "geomin_testing.h"

namespace tracktest {

using geotest::Z;

inline std::string num(double v) { return platform::format("(ES22.15)", {v}); }

// A surface in implicit form (coefficients as stored, nonzero ones written).
inline std::string implicit(int label, const geometry::Quadric& f) {
  const char* keys[10] = {"    AXX=", "    AXY=", "    AXZ=", "    AYY=", "    AYZ=",
                          "    AZZ=", "     AX=", "     AY=", "     AZ=", "     A0="};
  const double v[10] = {f.AXX, f.AXY, f.AXZ, f.AYY, f.AYZ, f.AZZ, f.AX, f.AY, f.AZ, f.A0};
  std::string s = geotest::elem("SURFACE ", label) + "\n" + geotest::indices(0, 0, 0, 0, 0) + "\n";
  for (int k = 0; k < 10; ++k) {
    if (v[k] != 0.0) s += geotest::value(keys[k], num(v[k])) + "\n";
  }
  return s + Z + "\n";
}

using Values = std::vector<std::pair<std::string, double>>;

// A surface in reduced form: indices and the scale, angle and shift lines.
inline std::string reduced(int label, int i1, int i2, int i3, int i4, int i5, const Values& vals = {}) {
  std::string s = geotest::elem("SURFACE ", label) + "\n" + geotest::indices(i1, i2, i3, i4, i5) + "\n";
  for (const auto& [k, v] : vals) s += geotest::value(k, num(v)) + "\n";
  return s + Z + "\n";
}

using Sides = std::vector<std::pair<int, int>>;  // surface label, side pointer
using Refs = std::vector<std::pair<std::string, int>>;  // "BODY    "/"MODULE  ", label

inline std::string body(int label, int mat, const Sides& sides, const Refs& refs = {}) {
  std::string s = geotest::elem("BODY    ", label) + "\n" + geotest::material(mat) + "\n";
  for (const auto& [l, sp] : sides) s += geotest::side(l, sp) + "\n";
  for (const auto& [k, l] : refs) s += geotest::ref(k, l) + "\n";
  return s + Z + "\n";
}

// A module; a non-empty `transform` ("  OMEGA=", ..., "Z-SHIFT=", degrees)
// follows a ones line.
inline std::string module(int label, int mat, const Sides& sides, const Refs& refs,
                          const Values& transform = {}) {
  std::string s = geotest::elem("MODULE  ", label) + "\n" + geotest::material(mat) + "\n";
  for (const auto& [l, sp] : sides) s += geotest::side(l, sp) + "\n";
  for (const auto& [k, l] : refs) s += geotest::ref(k, l) + "\n";
  if (!transform.empty()) {
    s += geotest::O + "\n";
    for (const auto& [k, v] : transform) s += geotest::value(k, num(v)) + "\n";
  }
  return s + Z + "\n";
}

inline std::string clone(int label, int module_label, const Values& transform) {
  std::string s = geotest::elem("CLONE   ", label) + "\n" + geotest::ref("MODULE  ", module_label) + "\n";
  if (!transform.empty()) {
    s += geotest::O + "\n";
    for (const auto& [k, v] : transform) s += geotest::value(k, num(v)) + "\n";
  }
  return s + Z + "\n";
}

// The whole file: a title, the elements, END.
inline std::string file(const std::string& elements) {
  return "tracking test geometry\n" + Z + "\n" + elements + geotest::END + "\n";
}

// The element number that bears a file label.
inline int element(const geometry::QuadricGeometry& q, long long label) {
  for (int e = 1; e <= q.nbody; ++e) {
    if (q.body_label[e] == label) return e;
  }
  return -1;
}

inline engine::ParticleState at(double x, double y, double z, double u, double v, double w) {
  engine::ParticleState p;
  const double n = std::sqrt(u * u + v * v + w * w);
  p.X = x;
  p.Y = y;
  p.Z = z;
  p.U = u / n;
  p.V = v / n;
  p.W = w / n;
  return p;
}

}  // namespace tracktest
