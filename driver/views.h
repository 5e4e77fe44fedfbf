// The views through which the driver's components reach what they share
// with the run. A component's signature names its own data area and these
// views, never the whole run; the wiring (the run's calls, calls.h, and
// init) makes them for each call, as it makes the engine's EngineView. They
// hold references and pointers only.
#pragma once

#include <array>
#include <type_traits>

#include "engine/particle.h"
#include "engine/rng.h"
#include "geometry/quadric.h"
#include "geometry/step.h"
#include "geometry/voxel.h"
#include "platform/binstream.h"
#include "platform/io.h"

namespace driver {

// A call back into the run that a component (or the wiring outside the
// history loop) makes without seeing the run: the object it was made from
// (not owned: it must outlive every call) and one function that calls it.
// Made from a callable, or with to<&T::member>(object) from an object of
// class T and one of T's member functions. Copying is cheap; a call is one
// indirect call and allocates nothing.
template <class Signature>
class Callback;

template <class R, class... Args>
class Callback<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cv_t<F>, Callback>)
  explicit Callback(F& f)
      : Callback(&f, [](void* o, Args... a) -> R { return (*static_cast<F*>(o))(a...); }) {}

  // Calls (object.*Member)(a...).
  template <auto Member, class T>
  static Callback to(T& object) {
    return Callback(&object,
                    [](void* o, Args... a) -> R { return (static_cast<T*>(o)->*Member)(a...); });
  }

  R operator()(Args... a) const { return call_(object_, a...); }

 private:
  template <class T>
  Callback(T* object, R (*call)(void*, Args...))
      : object_(const_cast<void*>(static_cast<const void*>(object))), call_(call) {}

  void* object_;
  R (*call_)(void*, Args...);
};

// The tally call of the run's calls (calls.h): the tally hooks in their
// fixed order, with (mode, value).
using TallyCall = Callback<void(int mode, double value)>;
// The geometry step of the run's calls, the one the history loop makes: DS
// in (cm); DSEF out (cm), NCROSS out.
using GeostepCall = Callback<void(double DS, double& DSEF, int& NCROSS)>;

// What the sources and the variance-reduction techniques share with the
// history loop: the current particle, the secondary stack, the random
// numbers, the channels (STORES warns there when the stack is full), and
// the tally call through which they report what they push.
struct TransportView {
  engine::ParticleState& p;
  engine::SecondaryStack& stack;
  engine::RngSeeds& seeds;
  platform::Io& io;
  TallyCall tally;
};

// The labels of a copy pushed onto the stack: its particle's with ILB(1)
// negated, so that the voxel dose hook relocates the copy when it is popped
// (VDDlocate; a copy is pushed with its particle's body and material).
inline std::array<int, 6> copy_labels(const std::array<int, 6>& ILB) {
  std::array<int, 6> ilb = ILB;
  ilb[1] = -ilb[1];
  return ilb;
}

// The run's geometry: the quadric geometry, its tracker (null until the
// geometry section has been read) and the voxel grid (empty without voxels).
struct GeometryView {
  const geometry::QuadricGeometry& quad;
  geometry::QuadricTracker* track;
  geometry::VoxelGrid& vox;
};

struct RunOutputs;  // outputs.h

// What a report writer shares with the run: the channels, the seeds (the
// performance reports print them) and the run's outputs, through which it
// opens and puts in place its report file and tells a file it could not
// write (outputs.h). Its dump block is written by the wiring (units.h).
struct ReportView {
  platform::Io& io;
  const engine::RngSeeds& seeds;
  RunOutputs& outputs;
};

}  // namespace driver
