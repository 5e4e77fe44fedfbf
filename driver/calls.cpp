#include "driver/calls.h"

namespace driver {

void OwnCalls::SRscore_on(int mode) {
  RunCalls calls{v_};
  driver::SRscore(v_.sr, v_.phys->brems, transport_view(v_, calls), mode);
}

}  // namespace driver
