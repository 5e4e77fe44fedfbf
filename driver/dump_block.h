// A unit's block of the dump (dump.h): one function of the unit passes
// every field of its block, in the block's order, to a DumpBlock, which
// either adds them to the dump being written or reads them back from the
// restart file. The writer and the reader are so one function and cannot
// disagree on the layout. The block holds raw little-endian values, no
// sizes and no markers.
#pragma once

#include <cstdint>
#include <span>

#include "driver/restart.h"
#include "platform/binstream.h"

namespace driver {

class DumpBlock {
 public:
  // Adds the fields to the dump stream w.
  explicit DumpBlock(platform::BinWriter& w) : w_(&w) {}
  // Reads the fields back from the restart file f (every read past its
  // end stops the run, restart.h).
  explicit DumpBlock(RestartFile& f) : f_(&f) {}

  bool reading() const { return f_ != nullptr; }

  // One field: written from x, or read into x.
  void i64(std::int64_t& x) {
    if (f_ != nullptr) {
      x = restart_i64(*f_);
    } else {
      w_->i64(x);
    }
  }
  void f64s(std::span<double> v) {
    if (f_ != nullptr) {
      restart_f64s(*f_, v);
    } else {
      w_->f64s(v);
    }
  }

 private:
  platform::BinWriter* w_ = nullptr;
  RestartFile* f_ = nullptr;
};

}  // namespace driver
