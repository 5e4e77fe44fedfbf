#include "geometry/geostep.h"

#include <algorithm>
#include <cmath>

#include "geometry/findbody.h"

namespace geometry {

namespace {

constexpr double kHuge = 1.0e30;   // reciprocal and crossing length of a zero cosine
constexpr double kNoEntry = 1.0e90;  // slab method: the ray misses the box
constexpr double kNudgeRel = 1.000000000001;
constexpr double kNudgeAbs = 1.0e-10;  // cm

// Direction-dependent quantities of the walk, recomputed only when the
// direction changes.
inline void walk_direction(VoxelGrid& g, const engine::ParticleState& p) {
  VoxelWalkCache& c = g.walk;
  if (p.U == c.U && p.V == c.V && p.W == c.W) return;
  c.U = p.U;
  c.V = p.V;
  c.W = p.W;
  c.iU = p.U == 0.0 ? kHuge : 1.0 / p.U;
  c.iV = p.V == 0.0 ? kHuge : 1.0 / p.V;
  c.iW = p.W == 0.0 ? kHuge : 1.0 / p.W;
  c.cx = p.U == 0.0 ? kHuge : std::fabs(g.dx * c.iU);
  c.cy = p.V == 0.0 ? kHuge : std::fabs(g.dy * c.iV);
  c.cz = p.W == 0.0 ? kHuge : std::fabs(g.dz * c.iW);
}

// Where a ray from outside the box enters it (slab method): the distance f
// to the entry point (kNoEntry when the ray misses the box) and the axis
// whose face it enters through (-1 when f is 0, no axis). The faces count
// as the location rule counts them: a ray on a face that moves out through
// it, or along an upper face, misses the box.
struct BoxEntry {
  double f;
  int axis;
};
BoxEntry box_entry(const VoxelGrid& g, const engine::ParticleState& p) {
  const double pos[3] = {p.X, p.Y, p.Z};
  const double dir[3] = {p.U, p.V, p.W};
  double f = 0.0, e = kNoEntry;
  int axis = -1;
  for (int a = 0; a < 3; ++a) {
    const double x = pos[a], u = dir[a], L = g.VBB[a];
    bool miss;
    if (u == 0.0) {
      miss = x < 0.0 || x >= L;
    } else if (u > 0.0) {
      const double gi = -1.0 / u;
      miss = x >= L;
      if (!miss) {
        e = std::min(e, (x - L) * gi);
        if (x < 0.0 && x * gi > f) {
          f = x * gi;
          axis = a;
        }
      }
    } else {
      const double gi = -1.0 / u;
      miss = x <= 0.0;
      if (!miss) {
        e = std::min(e, x * gi);
        if (x > L && (x - L) * gi > f) {
          f = (x - L) * gi;
          axis = a;
        }
      }
    }
    if (miss || e < f) return {kNoEntry, -1};
  }
  return {f, axis};
}

inline void move(engine::ParticleState& p, double s) {
  p.X += s * p.U;
  p.Y += s * p.V;
  p.Z += s * p.W;
}

// Puts a particle that STEP moved from (x0, y0, z0) back at the box entry
// b, when the location rule finds it inside the box there: first at the
// nudged distance d, as the tracking has always entered; when rounding
// leaves that point outside (a grazing cosine, too small for the nudge to
// move the particle off the face), on the entry point itself, with the
// coordinate of the entry face set to the face and the others held within
// the box. Returns false, with STEP's end point restored, when the ray only
// touches the box; otherwise the voxel is located and DSEF is the distance
// to the point taken.
bool enter_box(VoxelGrid& g, engine::ParticleState& p, const BoxEntry& b, double d, double x0,
               double y0, double z0, double& DSEF) {
  const double xs = p.X, ys = p.Y, zs = p.Z;
  p.X = x0 + d * p.U;
  p.Y = y0 + d * p.V;
  p.Z = z0 + d * p.W;
  voxlocate(g, p);
  if (g.cur != 0) {
    DSEF = d;
    return true;
  }
  double pos[3] = {x0 + b.f * p.U, y0 + b.f * p.V, z0 + b.f * p.W};
  const double dir[3] = {p.U, p.V, p.W};
  for (int a = 0; a < 3; ++a) {
    if (a == b.axis) {
      pos[a] = dir[a] > 0.0 ? 0.0 : g.VBB[a];
    } else {
      pos[a] = std::clamp(pos[a], 0.0, g.VBB[a]);
    }
  }
  p.X = pos[0];
  p.Y = pos[1];
  p.Z = pos[2];
  voxlocate(g, p);
  if (g.cur != 0) {
    DSEF = b.f;
    return true;
  }
  p.X = xs;
  p.Y = ys;
  p.Z = zs;
  return false;
}

}  // namespace

int voxel_within(VoxelGrid& g, const engine::ParticleState& p, const VoxelRange& r) {
  g.ix = voxel_along(p.X, p.U, g.dx, g.idx, g.nx);
  if (g.ix < r.lo[0] || g.ix > r.hi[0]) return 0;
  g.iy = voxel_along(p.Y, p.V, g.dy, g.idy, g.ny);
  if (g.iy < r.lo[1] || g.iy > r.hi[1]) return 0;
  g.iz = voxel_along(p.Z, p.W, g.dz, g.idz, g.nz);
  if (g.iz < r.lo[2] || g.iz > r.hi[2]) return 0;
  return g.index(g.ix, g.iy, g.iz);
}

void voxlocate(VoxelGrid& g, engine::ParticleState& p) {
  g.cur = voxel_within(g, p, {{1, 1, 1}, {g.nx, g.ny, g.nz}});
  if (g.cur != 0) p.MAT = std::abs(g.mat[g.cur]);
}

void voxrelocate(VoxelGrid& g, engine::ParticleState& p) {
  if (g.transparent_body >= 1 && p.IBODY == g.transparent_body) {
    voxlocate(g, p);
    if (g.cur == 0) p.MAT = g.transparent_mat;
  } else {
    g.cur = 0;
  }
}

int point_material(const VoxelGrid& g, const engine::ParticleState& p) {
  if (g.transparent_body < 1 || p.IBODY != g.transparent_body) return p.MAT;
  const int ix = voxel_along(p.X, 0.0, g.dx, g.idx, g.nx);
  const int iy = voxel_along(p.Y, 0.0, g.dy, g.idy, g.ny);
  const int iz = voxel_along(p.Z, 0.0, g.dz, g.idz, g.nz);
  if (ix < 1 || ix > g.nx || iy < 1 || iy > g.ny || iz < 1 || iz > g.nz) return g.transparent_mat;
  return std::abs(g.mat[g.index(ix, iy, iz)]);
}

void voxwalk(VoxelGrid& g, const engine::ParticleState& p, double& PATH, double& DS, int& NCROSS) {
  walk_direction(g, p);
  const VoxelWalkCache& c = g.walk;
  const int M0 = p.MAT;
  int k = g.cur;
  int ix = g.ix, iy = g.iy, iz = g.iz;
  double tx, ty, tz;
  int sx, sy, sz;
  if (c.iU > 0.0) {
    tx = (ix * g.dx - p.X) * c.iU;
    sx = 1;
  } else {
    tx = ((ix - 1) * g.dx - p.X) * c.iU;
    sx = -1;
  }
  if (c.iV > 0.0) {
    ty = (iy * g.dy - p.Y) * c.iV;
    sy = 1;
  } else {
    ty = ((iy - 1) * g.dy - p.Y) * c.iV;
    sy = -1;
  }
  if (c.iW > 0.0) {
    tz = (iz * g.dz - p.Z) * c.iW;
    sz = 1;
  } else {
    tz = ((iz - 1) * g.dz - p.Z) * c.iW;
    sz = -1;
  }
  double G = 0.0, H = PATH;
  for (;;) {
    // Nearest wall; ties go to y over x and to z over x and y.
    int axis;
    double t;
    if (tx < ty && tx < tz) {
      axis = 0;
      t = tx;
    } else if (ty <= tx && ty < tz) {
      axis = 1;
      t = ty;
    } else {
      axis = 2;
      t = tz;
    }
    t = std::max(t, 0.0);
    const double rho = g.dens[k];
    if (rho * t > H) {
      DS = G + H * static_cast<double>(g.idens[k]);
      NCROSS = 0;
      return;
    }
    G += t;
    bool left;
    if (axis == 0) {
      ix += sx;
      g.ix = ix;
      left = ix < 1 || ix > g.nx;
    } else if (axis == 1) {
      iy += sy;
      g.iy = iy;
      left = iy < 1 || iy > g.ny;
    } else {
      iz += sz;
      g.iz = iz;
      left = iz < 1 || iz > g.nz;
    }
    if (left) {
      DS = G;
      NCROSS = kLeftBox;
      g.cur = 0;
      return;
    }
    H -= rho * t;
    PATH = H;
    k += axis == 0 ? sx : axis == 1 ? sy * g.nx : sz * g.nxy;
    g.cur = k;
    const int m = g.mat[k];
    if (m != M0) {
      DS = G;
      NCROSS = m;
      return;
    }
    if (axis == 0) {
      tx = c.cx;
      ty -= t;
      tz -= t;
    } else if (axis == 1) {
      ty = c.cy;
      tx -= t;
      tz -= t;
    } else {
      tz = c.cz;
      tx -= t;
      ty -= t;
    }
  }
}

void geolocate(QuadricTracker& t, VoxelGrid& g, engine::ParticleState& p) {
  FINDBODY(t, p);
  if (g.transparent_body >= 1 && p.IBODY == g.transparent_body) {
    voxlocate(g, p);
  } else {
    g.cur = 0;
  }
}

void geostep(QuadricTracker& t, VoxelGrid& g, engine::ParticleState& p, double DS, double& DSEF, int& NCROSS) {
  const int tbody = g.transparent_body;
  if (g.cur == 0) {
    if (tbody < 1 || p.IBODY != tbody) {
      STEP(t, p, DS, DSEF, NCROSS);
      if (tbody >= 1 && p.IBODY == tbody) voxlocate(g, p);
      return;
    }
    // In the transparent body outside the box: whichever comes first, the
    // box or the quadric step's end.
    const BoxEntry b = box_entry(g, p);
    const double d = b.f * kNudgeRel + kNudgeAbs;
    const double x0 = p.X, y0 = p.Y, z0 = p.Z;
    STEP(t, p, DS, DSEF, NCROSS);
    if (d < DSEF && enter_box(g, p, b, d, x0, y0, z0, DSEF)) {
      p.IBODY = tbody;
      NCROSS = 1;
      return;
    }
    if (NCROSS != 0 && p.IBODY == tbody) voxlocate(g, p);
    return;
  }

  // In a voxel.
  const int M0 = p.MAT;
  bool overlapped = g.mat[g.cur] < 0;
  DSEF = 0.0;
  double P = DS;
  for (;;) {
    double s;
    int n;
    voxwalk(g, p, P, s, n);
    if (overlapped) {
      // A quadric body of another material lies in this voxel: its surface
      // may come before the voxel event.
      const double x0 = p.X, y0 = p.Y, z0 = p.Z;
      p.MAT = g.transparent_mat;
      double q;
      int nq;
      STEP(t, p, 1.0e30, q, nq);
      if (q < s + kNudgeAbs) {
        g.cur = 0;
        DSEF += q;
        NCROSS = nq;
        if (p.IBODY == tbody) voxlocate(g, p);
        return;
      }
      p.X = x0;
      p.Y = y0;
      p.Z = z0;
      p.IBODY = tbody;
      p.MAT = M0;
    }
    DSEF += s;
    if (n == kLeftBox) s = s * kNudgeRel + kNudgeAbs;  // land outside the box
    move(p, s);
    if (n == 0) {
      NCROSS = 0;
      return;
    }
    if (n > 0) {
      p.MAT = n;
      NCROSS = n;
      return;
    }
    NCROSS = -n;
    FINDBODY(t, p);
    if (p.IBODY != tbody) {
      g.cur = 0;
      if (p.MAT != 0) return;
      // Through the vacuum to the next body; its length and crossing code
      // are not reported.
      double dv;
      int nv;
      STEP(t, p, 1.0e30, dv, nv);
      if (p.IBODY == tbody) voxlocate(g, p);
      return;
    }
    if (n == kLeftBox) return;
    // Entered an overlapped voxel.
    p.MAT = -n;
    if (p.MAT != M0) return;
    overlapped = true;
  }
}

}  // namespace geometry
