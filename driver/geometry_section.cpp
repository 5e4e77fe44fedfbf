// The geometry section of the run: the geometry subsystem reads it into
// the run's quadric geometry and returns the number of materials used.
#include "driver/vorlane.h"
#include "geometry/inigeo.h"

namespace driver {

int inigeo(Vorlane& v) {
  return geometry::inigeo(v.in, v.quad, geometry::inivox_standin, engine::MAXMAT);
}

}  // namespace driver
