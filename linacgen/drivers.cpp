// VorlaneLinac's main program and model drivers.
#include "linacgen/drivers.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "linacgen/defaults.h"
#include "linacgen/descramble.h"
#include "linacgen/elekta.h"
#include "linacgen/records.h"
#include "linacgen/writeinput.h"
#include "platform/paths.h"
#include "platform/stop.h"

namespace linacgen {

namespace {

using platform::Io;
using platform::kStdin;
using platform::kStdout;

std::string without_trailing_blanks(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
constexpr char kVarian600Main[] = ".\\varian-e\\varian600\\geometry\\main\\";
constexpr char kVarian2100Main[] = ".\\varian-e\\varian2100\\photon\\geometry\\main\\";

// The records of the dialogue on standard input. Every fixed-format record
// starts with a 6-character label and a blank, read and ignored; a pair
// record starts with a label word followed by free-format values.
class Dialogue {
 public:
  explicit Dialogue(Io& io) : io_(io) {}

  std::string text() {
    std::string v;
    io_.read(kStdin, "(A6,1X,A120)", {label_, v});
    return padded(v, kTitleLength);
  }
  // "(A6,1X,Iw)".
  int integer(int width) {
    int v = 0;
    io_.read(kStdin, "(A6,1X,I" + std::to_string(width) + ")", {label_, v});
    return v;
  }
  // "(A6,1X,E4.1)".
  double real() {
    double v = 0.0;
    io_.read(kStdin, "(A6,1X,E4.1)", {label_, v});
    return v;
  }
  // Pair records: the label word and its values, all on the record itself
  // (a record that lacks a value is named, not the record after it).
  void pair(JawPair& p) { read_record_values(io_, kStdin, {label_, p[0], p[1]}, 1); }
  int pair_int() {
    int v = 0;
    read_record_values(io_, kStdin, {label_, v}, 1);
    return v;
  }
  void pair_ints(std::array<int, 2>& v) { read_record_values(io_, kStdin, {label_, v[0], v[1]}, 1); }
  // A leaf record: index (not used: the records come in order), left and
  // right position.
  void leaf(double& left, double& right) {
    int index = 0;
    read_record_values(io_, kStdin, {index, left, right}, 0);
  }
  void skip() { io_.read_record_or_stop(kStdin); }

 private:
  Io& io_;
  std::string label_;
};

// The staging of a driver's run (OutputStage): while it lasts, the files of
// the output folder are written into the staging folder.
class StagedRun {
 public:
  explicit StagedRun(linac_parameters& lp) : lp_(lp), previous_(lp.output_folder) {
    lp_.output_folder = stage_.folder();
  }
  ~StagedRun() { lp_.output_folder = previous_; }
  StagedRun(const StagedRun&) = delete;
  StagedRun& operator=(const StagedRun&) = delete;

  // Puts the run's files in place: in run mode 2 with the model's materials
  // from `materials`, checked against those that the input file names.
  void commit(const LinacRun& run, const char* materials) {
    if (run.lp.run_mode == 2) {
      const ModelMaterials m{materials, run.lp.materials};
      stage_.commit(&m, run.work);
    } else {
      stage_.commit(nullptr, run.work);
    }
  }
  // The phantom: the materials of `materials` without an input file.
  void commit_phantom(const LinacRun& run, const char* materials) {
    const ModelMaterials m{materials, {}};
    stage_.commit(&m, run.work);
  }

 private:
  OutputStage stage_;
  linac_parameters& lp_;
  std::string previous_;
};

// The end of a model run: in run mode 2 the working files the run wrote are
// removed (one that cannot be removed stops the run) and the files of the
// output folder hidden; then the closing lines.
void finish_run(Io& io, const LinacRun& run) {
  if (run.lp.run_mode == 2) {
    remove_files(run.work);
    hide_files(kOutputFolder);
  }
  io.write_record(kStdout, "");
  io.write_list(kStdout, {"VorlaneLinac's job is done"});
  io.write_record(kStdout, "");
}

// The jaw, spare, MLC and leaf records of a Varian photon run. hd_scale is
// the leaf scale of the type-400 MLC, which differs between the drivers.
void varian_collimators(Io& io, Dialogue& dlg, linac_parameters& lp, double hd_scale) {
  dlg.pair(lp.first_jaws);
  dlg.pair(lp.second_jaws);
  lp.spare = dlg.integer(1);
  lp.mlc_use = dlg.integer(1);
  if (lp.mlc_use != 0 && lp.mlc_use != 1) {
    io.write_record(kStdout, "WARNING:No MLC seleted. Setting MLCUSE=0.");
    lp.mlc_use = 0;
  }
  if (lp.mlc_use != 1) return;
  lp.mlc_type = dlg.integer(3);
  lp.skin1 = dlg.real();
  lp.skin2 = dlg.real();
  switch (lp.mlc_type) {
    case 100:
      lp.leaf_scale = kMlc52Scale;
      lp.leaf_pairs = 26;
      break;
    case 300:
      lp.leaf_scale = single(0.5087f);
      lp.leaf_pairs = 60;
      break;
    case 400:
      lp.leaf_scale = hd_scale;
      lp.leaf_pairs = 60;
      break;
    default:
      linac_error(io, "ERROR: Available MLCS are 52 and 120 leaves.");
  }
  dlg.skip();
  const int n = lp.leaf_pairs;
  for (int k = 1; k <= n; ++k) {
    double l = 0.0;
    double r = 0.0;
    dlg.leaf(l, r);
    lp.left_leaves[k] = l * lp.leaf_scale;
    lp.right_leaves[k] = r * lp.leaf_scale;
  }
  lp.left_leaves[0] = lp.left_leaves[1];
  lp.right_leaves[0] = lp.right_leaves[1];
  lp.left_leaves[n + 1] = lp.left_leaves[n];
  lp.right_leaves[n + 1] = lp.right_leaves[n];
}

// The electron selector of a pair record; out-of-range values become 1.
int electron_selector(Dialogue& dlg, int highest) {
  const int v = dlg.pair_int();
  return (v >= 1 && v <= highest) ? v : 1;
}

void run_mode_and_defaults(Io& io, Dialogue& dlg, linac_parameters& lp, bool elekta) {
  lp.run_mode = dlg.integer(2);
  lp.advanced = dlg.integer(2);
  if (elekta) defaultselekta(lp, lp.energy);
  else defaultsvarian(lp, lp.energy);
  if (lp.advanced == 1) readlinplus(io, lp);
}

// The Varian MLC piece goes into the working folder for the main piece to
// include. It is made in every run mode: the head is built in every run
// mode, and a piece left over from an earlier run could hold another MLC.
void varian_mlc(Io& io, const char* folder, LinacRun& run) {
  descramblefile(io, varian_mlc_piece(folder, run.lp.mlc_use, run.lp.mlc_type), kMlcGeo, run.work);
}

}  // namespace

// ---- Main program --------------------------------------------------------------

void linacmain(Io& io, platform::Clock& clock) {
  auto run = std::make_unique<LinacRun>();
  linacmain(io, clock, *run);
}

void linacmain(Io& io, platform::Clock& clock, LinacRun& run) {
  io.write_record(kStdout, "");
  io.write_list(kStdout, {"***********  Welcome to VORLANELINAC  ************"});
  io.write_list(kStdout, {"  MERIDANT Lane simulation of linacs with Vorlane "});
  io.write_record(kStdout, "");
  std::string label;
  std::string word;
  io.read(kStdin, "(A6,1X,A6)", {label, word});
  word = padded(word, 6);
  io.write(kStdout, "(1X,A7,A6)", {"Linac: ", word});

  struct Word {
    const char* word;
    int model;
  };
  static constexpr Word kWords[] = {
      {"600C", kVarian600C}, {"600CD", kVarian600CD}, {"2100", kVarian2100},   {"2300", kVarian2300},
      {"ELKS", kElektaSL},   {"ELKI", kElektaMLCi},   {"WPHA", kWaterPhantom}, {"KVX", kVarianKVX},
  };
  // A model word typed alone (or too far left) lands in the label.
  std::string in_label = without_trailing_blanks(label);
  in_label.erase(0, std::min(in_label.find_first_not_of(' '), in_label.size()));
  int model = 0;
  bool label_is_a_model = false;
  for (const Word& w : kWords) {
    if (padded(w.word, 6) == word) model = w.model;
    if (in_label == w.word) label_is_a_model = true;
  }
  switch (model) {
    case kVarian600C:
    case kVarian600CD:
      linac600(io, clock, run, model);
      break;
    case kVarian2100:
    case kVarian2300:
    case kVarianKVX:
      linac2100(io, clock, run, model);
      break;
    case kElektaSL:
    case kElektaMLCi:
      linacelekta(io, clock, run, model);
      break;
    case kWaterPhantom:
      phantomonly(io, clock, run);
      break;
    default: {
      // What was read and where the word belongs, so that a record holding
      // the model word alone (read as the label) is not a riddle.
      const std::string example = label_is_a_model ? in_label : "2100";
      io.write_list(kStdout,
                    {"The model record \"" + without_trailing_blanks(io.last_record(kStdin)) + "\" gives the label \"" +
                     without_trailing_blanks(label) + "\" and the model word \"" + without_trailing_blanks(word) +
                     "\"; the record holds a 6-character label, a blank and the model word "
                     "(columns 8 to 13), as in \"MODEL  " +
                     example + "\"."});
      linac_error(io, "Choose one of supported MODELS: 600C, 600CD, 2100,2300, ELKS, ELKI");
    }
  }
}

// ---- Drivers ---------------------------------------------------------------------

void linac600(Io& io, platform::Clock& clock, LinacRun& run, int& model) {
  linac_parameters& lp = run.lp;
  lp.model = model;
  lp.roi_distance = 19.0;
  lp.skin1 = 0.0;
  lp.skin2 = 0.0;
  Dialogue dlg(io);
  lp.title = dlg.text();
  lp.energy = dlg.integer(2);
  if (model == kVarian600C && lp.energy != 4 && lp.energy != 6) {
    linac_error(io, "ERROR: Varian 600C can only operate at 4MV or 6MV");
  }
  if (model == kVarian600CD && lp.energy != 6) linac_error(io, "ERROR: Varian 600C/D can only operate at 6MV");
  varian_collimators(io, dlg, lp, single(0.5434f));
  run_mode_and_defaults(io, dlg, lp, false);

  StagedRun staged(lp);
  varian_mlc(io, kVarian600Main, run);
  writeinput(io, clock, lp);
  varianphoton(io, lp, run.par, run.work, model, lp.energy, lp.first_jaws, lp.second_jaws, lp.roi_distance, lp.mlc_use,
               lp.mlc_type, lp.left_leaves, lp.right_leaves, lp.skin1, lp.skin2);
  staged.commit(run, ".\\varian-e\\varian600\\material\\");
  finish_run(io, run);
}

void linac2100(Io& io, platform::Clock& clock, LinacRun& run, int& model) {
  linac_parameters& lp = run.lp;
  lp.model = model;
  lp.roi_distance = 19.0;
  lp.skin1 = 0.0;
  lp.skin2 = 0.0;
  Dialogue dlg(io);
  lp.title = dlg.text();
  lp.beam_mode = dlg.integer(2);
  lp.energy = dlg.integer(2);
  if (lp.beam_mode == 2) {
    varian_collimators(io, dlg, lp, single(0.5087f));
  } else if (lp.beam_mode == 1) {
    lp.applicator_switch = dlg.pair_int();
    if (lp.applicator_switch == 0) {
      dlg.pair_ints(lp.applicator);
      if (lp.applicator[0] == 0 || lp.applicator[1] == 0) linac_error(io, "Applicator must be used in Patient Mode");
      lp.spare = dlg.integer(1);
      lp.electron_selector = electron_selector(dlg, 2);
    } else if (lp.applicator_switch == 1) {
      dlg.pair_ints(lp.applicator);
      dlg.pair(lp.first_jaws);
      dlg.pair(lp.second_jaws);
      lp.spare = dlg.integer(1);
      lp.electron_selector = electron_selector(dlg, 2);
    }
  } else {
    io.write_record(kStdout, "ERROR:Select one of the operation modes (1 or 2)");
    platform::stop_silent();
  }
  run_mode_and_defaults(io, dlg, lp, false);

  StagedRun staged(lp);
  varian_mlc(io, kVarian2100Main, run);
  io.write_list(kStdout, {"Generating geometry and input files..."});
  writeinput(io, clock, lp);
  if (lp.beam_mode == 2) {
    varianphoton(io, lp, run.par, run.work, model, lp.energy, lp.first_jaws, lp.second_jaws, lp.roi_distance,
                 lp.mlc_use, lp.mlc_type, lp.left_leaves, lp.right_leaves, lp.skin1, lp.skin2);
  } else {
    varianelectron(io, lp, run.par, run.work, lp.energy, lp.applicator_switch, lp.applicator[0], lp.applicator[1],
                   lp.first_jaws, lp.second_jaws, lp.roi_distance);
  }
  staged.commit(run, lp.beam_mode == 2 ? ".\\varian-e\\varian2100\\photon\\material\\"
                                       : ".\\varian-e\\varian2100\\electron\\material\\");
  finish_run(io, run);
}

void linacelekta(Io& io, platform::Clock& clock, LinacRun& run, int& model) {
  linac_parameters& lp = run.lp;
  lp.model = model;
  lp.roi_distance = 25.8;
  lp.skin1 = 0.0;
  lp.skin2 = 0.0;
  Dialogue dlg(io);
  lp.title = dlg.text();
  lp.beam_mode = dlg.integer(2);
  lp.energy = dlg.integer(3);
  JawPair& a = lp.first_jaws;
  JawPair& b = lp.second_jaws;
  if (lp.beam_mode == 2) {
    dlg.pair(a);
    dlg.pair(b);
    lp.spare = dlg.integer(1);
    lp.mlc_use = dlg.integer(1);
    if (lp.mlc_use != 0 && lp.mlc_use != 1) {
      io.write_record(kStdout, "WARNING:No MLC selected. Setting MLCUSE=0.");
      lp.mlc_use = 0;
    }
    if (lp.mlc_use == 1) {
      lp.mlc_type = dlg.integer(3);
      lp.skin1 = dlg.real();
      lp.skin2 = dlg.real();
      if (lp.mlc_type != 1) linac_error(io, "ERROR:Only available MLC is 40 pair of leaves.");
      // The leaves are limited by pair B as entered; B itself goes onto
      // the jaw plane.
      const JawPair limits = b;
      elkjaw(b[0]);
      elkjaw(b[1]);
      dlg.skip();
      for (int k = 1; k <= 40; ++k) {  // the records list positions 40 down to 1
        dlg.leaf(lp.left_leaves[41 - k], lp.right_leaves[41 - k]);
      }
      elkleaves(lp.left_leaves, lp.right_leaves, limits[0], limits[1]);
    }
  } else if (lp.beam_mode == 1) {
    if (model == kElektaMLCi) {
      lp.mlc_use = 1;
      lp.mlc_type = 1;
      lp.skin1 = 0.5;
      lp.skin2 = 0.5;
      for (int k = 1; k <= 40; ++k) {
        lp.left_leaves[k] = -20.0;
        lp.right_leaves[k] = 20.0;
      }
    } else {
      lp.mlc_use = 0;
    }
    lp.applicator_switch = dlg.pair_int();
    if (lp.applicator_switch == 0) {
      dlg.pair_ints(lp.applicator);
      elkappjaws(lp.applicator[0], a[0], a[1], b[0], b[1]);
      if (lp.applicator[0] == 0 || lp.applicator[1] == 0) linac_error(io, "Applicator must be used in Patient Mode");
      lp.spare = dlg.integer(1);
      lp.electron_selector = electron_selector(dlg, 3);
    } else if (lp.applicator_switch == 1) {
      dlg.pair_ints(lp.applicator);
      dlg.pair(b);  // the second pair comes first here
      dlg.pair(a);
      lp.spare = dlg.integer(1);
      lp.electron_selector = dlg.integer(1);
      lp.electron_selector = 0;
    }
    const JawPair limits = b;
    if (lp.mlc_use == 1) {
      elkleaves(lp.left_leaves, lp.right_leaves, limits[0], limits[1]);
      elkjaw(b[0]);
      elkjaw(b[1]);
    }
  } else {
    io.write_record(kStdout, "ERROR:Select one of the operation modes (1 or 2)");
    platform::stop_silent();
  }
  run_mode_and_defaults(io, dlg, lp, true);

  StagedRun staged(lp);
  io.write_list(kStdout, {"Generating geometry and input files..."});
  writeinput(io, clock, lp);
  if (lp.beam_mode == 2) {
    elektaphoton(io, lp, run.par, run.work, lp.energy, a, b, lp.roi_distance, lp.mlc_use, lp.mlc_type, lp.left_leaves,
                 lp.right_leaves, lp.skin1, lp.skin2);
  } else {
    elektaelectron(io, lp, run.par, run.work, lp.energy, lp.applicator[0], lp.applicator[1], a, b, lp.roi_distance,
                   lp.mlc_use, lp.mlc_type, lp.left_leaves, lp.right_leaves, lp.skin1, lp.skin2);
  }
  staged.commit(run, ".\\elekta-e\\material\\");
  finish_run(io, run);
}

void phantomonly(Io& io, platform::Clock& clock, LinacRun& run) {
  Dialogue dlg(io);
  const double p = dlg.real();
  const double q = dlg.real();

  StagedRun staged(run.lp);
  io.write_list(kStdout, {"Generating geometry and input files..."});

  HeadParameters& par = run.par;
  par = HeadParameters{};
  par[92] = -p;
  par[93] = -(p + q);
  io.write_list(kStdout, {par[92]});
  io.write_list(kStdout, {par[93]});

  platform::LocalTime now{};
  run.lp.stamp = clock.now(now) ? now : platform::LocalTime{};
  open_head_files(io, ".\\phantom\\geometry\\phantom.geo", run.lp.output_folder + "phantom.geo");
  header_top(io, kGeoWriteUnit, run.lp.stamp, "C                         VorlaneLinac        ");
  expand_head(io, par, 100, run.work);
  // The folder is named ".\Phantom\" here and ".\phantom\" above; both
  // resolve to the same folder whatever its case.
  staged.commit_phantom(run, ".\\Phantom\\material\\");

  io.write_record(kStdout, "");
  io.write_list(kStdout, {"Input, geometry and material files are located"});
  io.write_list(kStdout, {"in directory \"output\"  below current directory"});
  io.write_record(kStdout, "");
  io.write_list(kStdout, {"Have a nice day"});
  io.write_record(kStdout, "");
}

}  // namespace linacgen
