// Particle splitting: the reader of its input section, the splitting
// routine that the history loop calls after every interface crossing, and
// the rotation matrix of three Euler angles.
#pragma once

#include "driver/views.h"
#include "driver/vr_config.h"
#include "sections/section.h"

namespace driver {

// eulermatrix: R = Rz(phi) Ry(theta) Rz(omega) for angles in radians, with
// Rz(a): (x, y, z) -> (x cos a - y sin a, x sin a + y cos a, z) and
// Ry(b): (x, y, z) -> (x cos b + z sin b, y, -x sin b + z cos b). Out: R.
void eulermatrix(double omega, double theta, double phi, Matrix3& R);

// inisplit: reads "[SECTION SPLITTING v.2009-06-15]" from in.unit and
// fills `s`. box_polsw: the box source's photon polarisation switch (1 on),
// with which only simple splitting is allowed. Angles are read in degrees
// and kept in radians; a sector narrower than 360 degrees turns mode 2 into
// mode 4, whose n then becomes the number of copies that fill the full
// circle at the requested spacing; n, as read and as replaced, must fit
// the secondary stack (engine::check_fits_stack). Echoes on standard output; every
// error is fatal (lines on standard output, then a silent stop). No random
// numbers.
void inisplit(sections::SectionInput& in, int box_polsw, SplittingConfig& s);

// splitting: the history loop's call after an interface crossing. Acts when
// splitting is on, run.p.MAT is the splitting material and run.p.WGHT >= the
// minimum weight (and, in modes 2 to 4, the direction passes the z-sign
// test against the body axis). Changes run.p.WGHT, pushes the copies through
// STORES onto run.stack (body and material of run.p) and raises SPLITCOPIES
// through run.tally with E times the copies pushed. Every copy
// carries the particle's labels with ILB(1) negated, so that the voxel dose
// hook locates it when it is popped.
//  1 simple:     WGHT / n; n - 1 copies with the particle's POLSW.
//  2 azimuthal:  WGHT / n; copies turned by 2 pi k / n, k = 1 .. n - 1,
//                about the body axis through the shift.
//  3 xy:         WGHT / 4; copies mirrored by M1, M2, M3 in that order.
//  4 sector:     the m copies (turned by k 2 pi / n, k = k1 .. k2) that
//                fall in the sector, each WGHT / n, then (when n > m) one
//                copy outside it of weight (n - m) WGHT / n; the particle
//                itself gets WGHT = -1 (killed). A particle on the axis gets
//                n - 1 identical copies instead.
// Modes 2 to 4 push with POLSW 0.
// Random numbers: one, in mode 4 only, when n > m, drawn after the tally
// call of the copies inside the sector (it picks the outside copy's turn).
// Any other mode: "splitting:ERROR: internal error." and a stop.
void splitting(const SplittingConfig& s, const TransportView& run);

}  // namespace driver
