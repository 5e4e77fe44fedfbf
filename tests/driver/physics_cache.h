// The physics set-up of a test's runs served from a cache: the engine data
// areas as a run's MRINIT left them (the last few set-ups), copied into a
// later run of the same test whose set-up is the same (the same MRINIT arguments, the same
// simulation parameters as read from the physics section, and material
// data files of the same content), so that such a run does not load its
// material data files again. A served run writes none of MRINIT's report
// lines; every other output is that of a run that set the engine up
// itself.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/vorlane.h"
#include "scripted_calls.h"

namespace driver_test {

class PhysicsCache {
 public:
  // Serves the physics set-up of `calls` (a run's scripted calls) from the
  // cache; a set-up that the cache does not hold is made by the run's own
  // MRINIT and then kept, in place of the oldest when the cache is full.
  void serve(ScriptedCalls& calls) {
    calls.MRINIT = [this, own = calls.MRINIT](driver::Vorlane& v, double EMAX, int NMAT, int IWR, int INFO,
                                              std::span<const std::string> PMFILE) {
      Key key{EMAX, NMAT, IWR, INFO, v.mat, {}};
      for (int M = 1; M <= NMAT; ++M) key.files.push_back(contents(PMFILE[static_cast<std::size_t>(M)]));
      for (const std::unique_ptr<Kept>& k : kept_) {
        if (k->key != key) continue;
        v.mat = k->mat;
        v.grid = k->grid;
        v.comp = k->comp;
        v.gauss = k->gauss;
        *v.phys = k->phys;
        // As MRINIT leaves them.
        v.stack.warned = 0;
        v.p.POLSW = 0;
        v.p.STOKES = {};
        ++served_;
        return;
      }
      own(v, EMAX, NMAT, IWR, INFO, PMFILE);
      auto k = std::make_unique<Kept>();  // large: made in place
      k->key = key;
      k->mat = v.mat;
      k->grid = v.grid;
      k->comp = v.comp;
      k->gauss = v.gauss;
      k->phys = *v.phys;
      // A few set-ups are kept (the cases of one test alternate between
      // them); the oldest makes room.
      if (kept_.size() == kMaxKept) kept_.erase(kept_.begin());
      kept_.push_back(std::move(k));
    };
  }

  // The set-ups served from the cache so far.
  int served() const { return served_; }

 private:
  struct Key {
    double EMAX;
    int NMAT, IWR, INFO;
    engine::MaterialParams mp;       // as read, before MRINIT clamps them
    std::vector<std::string> files;  // the material data files' contents
    bool operator==(const Key& k) const {
      return EMAX == k.EMAX && NMAT == k.NMAT && IWR == k.IWR && INFO == k.INFO && mp.EABS == k.mp.EABS &&
             mp.C1 == k.mp.C1 && mp.C2 == k.mp.C2 && mp.WCC == k.mp.WCC && mp.WCR == k.mp.WCR &&
             mp.DSMAX == k.mp.DSMAX && files == k.files;
    }
  };
  // The data areas that MRINIT fills, as it left them.
  struct Kept {
    Key key;
    engine::MaterialParams mat;
    engine::EnergyGrid grid;
    engine::MaterialComposition comp;
    engine::GaussTables gauss;
    engine::PhysicsTables phys;
  };

  // The contents of the file of a 20-character name field.
  static std::string contents(const std::string& field) {
    const std::size_t end = field.find_last_not_of(' ');
    if (end == std::string::npos) return {};
    std::ifstream f(field.substr(0, end + 1), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

  static constexpr std::size_t kMaxKept = 4;
  std::vector<std::unique_ptr<Kept>> kept_;
  int served_ = 0;
};

}  // namespace driver_test
