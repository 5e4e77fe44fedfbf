// The physics engine's tables, all together: what the material set-up fills
// once and the free flight and the interactions read during transport.
// Large (tens of MB): allocate it on the heap.
#pragma once

#include "engine/brems.h"
#include "engine/elastic.h"
#include "engine/inelastic.h"
#include "engine/ionise.h"
#include "engine/photon.h"
#include "engine/relax.h"
#include "engine/xs_tables.h"

namespace engine {

struct PhysicsTables {
  CrossSectionTables xs;
  InelasticTables inel;
  BremsTables brems;
  ElasticInputs elastic_in;  // the soft inelastic parts the elastic reader adds to
  ElasticTables elastic;
  InnerShellTables ion;
  RelaxationTables relax;
  PhotonTables photon;
};

}  // namespace engine
