// The calls of the history loop into the sources, the physics engine, the
// geometry, splitting and the tallies. Each member holds the routine that
// the loop calls; a default-constructed Seams holds stand-ins (sources that
// push nothing, tally hooks that do nothing, a world in which every flight
// leaves the geometry). Tests replace members to script a history.
#pragma once

#include <functional>

namespace driver {

struct Vorlane;

struct Seams {
  // Sources, called once per history in this order; N by reference (the
  // phase-space-file source may move it). They push through STORES and
  // raise SRCSTORED, SRCMOVED and PSFHIST themselves.
  std::function<void(Vorlane&, double& N)> BIGSsource;
  std::function<void(Vorlane&, double& N)> PSFsource;
  // Free flight (FLIGHTF under forcing): DSMAX in (cm), DS out (cm); fill
  // the FlightState.
  std::function<void(Vorlane&, double DSMAX, double& DS)> FLIGHT;
  std::function<void(Vorlane&, double DSMAX, double& DS)> FLIGHTF;
  // Combined geometry step: DS in, DSEF out (distance travelled, cm),
  // NCROSS out (0: interaction point inside a body; else an interface was
  // reached). Moves the particle, updates IBODY and MAT (0: left).
  std::function<void(Vorlane&, double DS, double& DSEF, int& NCROSS)> geostep;
  // Interaction: DE out (eV deposited, secondaries pushed included), ICOL
  // out (1..8). May change the particle and push secondaries.
  std::function<void(Vorlane&, double& DE, int& ICOL)> INTERACT;
  // Pushes the two photons of a positron annihilating at rest.
  std::function<void(Vorlane&)> ANNIHREST;
  // Particle splitting after an interface crossing; decides itself.
  std::function<void(Vorlane&)> splitting;
  // The four tally hooks, called in this order by tally().
  std::function<void(Vorlane&, int mode, double value)> VDDscore;
  std::function<void(Vorlane&, int mode, double value)> SDDscore;
  std::function<void(Vorlane&, int mode, double value)> PSFscore;
  std::function<void(Vorlane&, int mode, double value)> SRscore;

  Seams();  // the stand-ins
};

}  // namespace driver
