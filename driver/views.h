// The views through which the driver's components reach what they share
// with the run. A component's signature names its own data area and these
// views, never the whole run; the wiring (the seam bindings in seams.cpp,
// init) makes them for each call, as it makes the engine's EngineView. They
// hold references and pointers only.
#pragma once

#include "engine/rng.h"
#include "geometry/quadric.h"
#include "geometry/step.h"
#include "geometry/voxel.h"
#include "platform/binstream.h"
#include "platform/io.h"

namespace driver {

// The run's geometry: the quadric geometry, its tracker (null until the
// geometry section has been read) and the voxel grid (empty without voxels).
struct GeometryView {
  const geometry::QuadricGeometry& quad;
  geometry::QuadricTracker* track;
  geometry::VoxelGrid& vox;
};

// What a report writer shares with the run: the channels, the seeds (the
// performance reports print them) and the dump stream it adds its block to
// (dump_block, dump.h: null when no dump is being written).
struct ReportView {
  platform::Io& io;
  const engine::RngSeeds& seeds;
  platform::BinWriter* dump;
};

}  // namespace driver
