// The engine's free-flight record, as the history loop uses it.
#pragma once

#include "engine/flight_state.h"

namespace driver {
using engine::FlightState;
}  // namespace driver
