// The geometry section of the run: the geometry subsystem reads it into
// the run's quadric geometry and voxel grid and returns the number of
// materials used; the tracking state is made over the geometry read.
#include "driver/vorlane.h"
#include "geometry/inigeo.h"

namespace driver {

int inigeo(Vorlane& v) {
  const int nmat = geometry::inigeo(v.in, v.quad, v.vox, engine::MAXMAT);
  v.track = std::make_unique<geometry::QuadricTracker>(v.quad, &v.io);
  return nmat;
}

}  // namespace driver
