// A small model library for the generator tests: plain geometry pieces in
// the quadric file format, each naming itself in its title (so the head
// geometry file shows which pieces were assembled), enciphered with the
// inverse of the descrambler's substitution and laid out under the working
// folder with the library's paths. The main pieces include the descrambled
// pieces by name and refer to parameter entries from "probe" surfaces, so
// that the head geometry file's echo shows the values the builder passed.
// Each piece is a slab in a slot of its own and each main piece holds a
// water phantom, so every head assembled from the library is a geometry
// that Vorlane reads and tracks. The material folders hold small
// placeholder files: one of the model's own, and one under each name that
// "Meridant.mrd" gives (kNamedMaterials), since run mode 2 requires every
// material file that the input file names; a test that runs Vorlane
// replaces these by the real material files (add_real_materials).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "linacgen/descramble.h"
#include "linacgen/drivers.h"
#include "linacgen_support.h"
#include "platform/io.h"

namespace linacgen_test {

// The inverse of descrambleline, built from descrambleline itself: for each
// position the printable character that descrambles to each plain one.
class Encipher {
 public:
  Encipher() {
    for (int c = 32; c < 127; ++c) {
      const std::string plain = linacgen::descrambleline(std::string(linacgen::kPieceLineLength, char(c)));
      for (std::size_t p = 0; p < plain.size(); ++p) table_[p][static_cast<unsigned char>(plain[p]) - 32] = char(c);
    }
  }
  std::string line(std::string plain) const {
    plain.resize(linacgen::kPieceLineLength, ' ');
    for (std::size_t p = 0; p < plain.size(); ++p) plain[p] = table_[p][static_cast<unsigned char>(plain[p]) - 32];
    return plain;
  }

 private:
  std::array<std::array<char, 95>, linacgen::kPieceLineLength> table_{};
};

inline void write_file(const std::string& path, const std::string& text) {
  const std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  spit(path, text);
}

// Writes `plain` enciphered, line by line, as 128-character records.
inline void write_piece(const std::string& path, const std::string& plain) {
  static const Encipher enc;  // fixed table, computed once
  std::string out;
  for (const std::string& l : split_lines(plain)) out += enc.line(l) + "\n";
  write_file(path, out);
}

// ---- Lines of the quadric geometry file --------------------------------------

inline const std::string kZeros(64, '0');

inline std::string value_line(const char* key, double v, int index) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%s(%22.15E,%4d)", key, v, index);
  return buf;
}
inline std::string label_line(const char* key, int label, const std::string& text = "") {
  char buf[120];
  std::snprintf(buf, sizeof buf, "%s(%4d)%s", key, label, text.c_str());
  return buf;
}
inline std::string side_line(int label, int side) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "SURFACE (%4d), SIDE POINTER=(%2d)", label, side);
  return buf;
}
inline std::string z_plane(int label, double z, int index) {
  return label_line("SURFACE ", label, "   plane") + "\n" + "INDICES=( 0, 0, 0, 1, 0)\n" +
         value_line("Z-SHIFT=", z, index) + "\n" + kZeros + "\n";
}
inline std::string include_line(const std::string& name) {
  std::string n = name;
  n.resize(12, ' ');
  return "INCLUDE\n   FILE=(" + n + ")\n" + kZeros + "\n";
}
inline const std::string kEnd = "END      " + std::string(55, '0') + "\n";

// Where a piece lies along the beam (z in cm from the source) and what it
// is made of (a material of "Meridant.mrd": 1 tungsten, 2 water, 3 air).
// Every piece that one head assembles has a slot of its own, so that each
// head is a geometry that Vorlane accepts and can track: slabs across the
// beam that never overlap, and the main piece's water phantom below them.
struct Slab {
  double z;
  double thickness;
  int material;
};
inline constexpr Slab kTargetSlab{1.0, 0.01, 1};       // upper heads, targets, scattering foils
inline constexpr Slab kFilterSlab{10.0, 0.5, 2};       // flattening filters
inline constexpr Slab kMlcSlab{50.0, 1.0, 3};          // MLC pieces and the Elekta lower pieces
inline constexpr Slab kApplicatorSlab{90.0, 1.0, 3};   // electron applicators
inline constexpr Slab kPhantomSlab{100.0, 40.0, 2};    // the main pieces' water phantom

// A slab body between two planes z = s.z and z = s.z + s.thickness, with
// surface labels `label` and `label` + 1 and the body label `label`.
inline std::string slab_body(int label, const Slab& s, const std::string& text) {
  char mat[32];
  std::snprintf(mat, sizeof mat, "MATERIAL(%4d)", s.material);
  return z_plane(label, s.z, 0) + z_plane(label + 1, s.z + s.thickness, 0) + label_line("BODY    ", label, text) +
         "\n" + mat + "\n" + side_line(label, 1) + "\n" + side_line(label + 1, -1) + "\n" + kZeros + "\n";
}

// A piece: its title names it; one slab body in its slot; `extra` lines
// before its END.
inline std::string piece(const std::string& name, const Slab& slot, const std::string& extra = "") {
  return "piece " + name + "\n" + kZeros + "\n" + slab_body(1, slot, "   slab") + extra + kEnd;
}

// A main piece: includes the named working files, holds the water phantom,
// then one probe surface per parameter index (z-shift taken from that
// entry; the probes limit no body).
inline std::string main_piece(const std::string& name, std::initializer_list<std::string> includes,
                              const std::vector<int>& probes, const std::string& between = "") {
  std::string s = "main " + name + "\n" + kZeros + "\n";
  for (const std::string& inc : includes) s += include_line(inc);
  s += between;
  s += slab_body(9001, kPhantomSlab, "   water phantom");
  int label = 1;
  for (int idx : probes) s += z_plane(label++, 0.0, idx);
  return s + kEnd;
}

// Parameter entries that the probe surfaces of the main pieces show.
inline const std::vector<int> kVarianPhotonProbes = {1, 26, 30, 131, 160, 200, 201, 260, 300, 400, 450, 456,
                                                     500, 501, 508, 510, 511, 512, 513, 515, 615, 749, 750, 999};
inline const std::vector<int> kVarianElectronProbes = {400, 500, 501, 513, 517, 518, 617, 618, 999};
inline const std::vector<int> kElektaProbes = {500, 501, 505, 690, 699, 701, 790, 950, 990, 999};

// The material files that "Meridant.mrd" names, in the order of their
// names.
inline const std::vector<std::string> kNamedMaterials = {"air.mat", "tungsten.mat", "water.mat"};

// The material folders of the models whose input file names materials.
inline const std::vector<std::string> kMaterialFolders = {"varian-e/varian600/material",
                                                          "varian-e/varian2100/photon/material",
                                                          "varian-e/varian2100/electron/material", "elekta-e/material"};

// The whole model library of every family, plus "Meridant.mrd".
inline void lay_out_library() {
  const std::string v600 = "varian-e/varian600/";
  const std::string v21p = "varian-e/varian2100/photon/";
  const std::string v21e = "varian-e/varian2100/electron/";
  for (const char* n : {"600C4MV", "600C6MV", "600CD6MV"}) write_piece(v600 + "geometry/upper/" + n + ".cod", piece(n, kTargetSlab));
  for (const std::string& folder : {v600 + "geometry/main/", v21p + "geometry/main/"}) {
    for (const char* n : {"no-mlc", "mlc52-ws", "mlc120-ws", "mlc120hd-ws"}) {
      write_piece(folder + n + ".cod", piece(n, kMlcSlab));
    }
  }
  write_piece(v600 + "geometry/main/varian600.cod",
              main_piece("varian600", {"upper.geo", "mlc1.geo"}, kVarianPhotonProbes));
  for (const char* n : {"target6", "target8", "target10", "target15", "target18", "targettb6", "targettb10"}) {
    write_piece(v21p + "geometry/target/" + n + ".cod", piece(n, kTargetSlab));
  }
  for (const char* n : {"ffilter6", "ffilter8", "ffilter10", "ffilter15", "ffilter18", "tb6", "tb10"}) {
    write_piece(v21p + "geometry/ffilter/" + n + ".cod", piece(n, kFilterSlab));
  }
  write_piece(v21p + "geometry/main/varian-g.cod",
              main_piece("varian-g", {"target.geo", "ffilter.geo", "mlc1.geo"}, kVarianPhotonProbes));
  write_piece(v21p + "geometry/main/varian-tb.cod",
              main_piece("varian-tb", {"target.geo", "ffilter.geo", "mlc1.geo"}, kVarianPhotonProbes));
  for (const char* n : {"sfoil6", "sfoil12", "sfoil15", "sfoil16", "sfoil18", "sfoil20"}) {
    write_piece(v21e + "geometry/sfoil/" + n + ".cod", piece(n, kTargetSlab));
  }
  for (const char* n : {"app66", "app106", "app1010", "app1515", "app2020", "app2525", "noapp"}) {
    write_piece(v21e + "geometry/applicator/" + n + ".cod", piece(n, kApplicatorSlab));
  }
  write_piece(v21e + "geometry/main/varian-e.cod",
              main_piece("varian-e", {"sfoil.geo", "appli.geo", "mlc1.geo"}, kVarianElectronProbes));
  write_file(v600 + "material/w600.mat", "600 material\n");
  write_file(v21p + "material/w2100x.mat", "2100 photon material\n");
  write_file(v21e + "material/w2100e.mat", "2100 electron material\n");

  // Elekta: the lower pieces carry the first tag line, the upper pieces
  // the second one after including the lower piece.
  const std::string eg = "elekta-e/geometry/";
  const std::string tag1 = "C #KELDATAG1#\nC tag text of the lower piece\n";
  for (const char* n : {"elkup4x", "elkup6x", "elkup8x", "elkup10x", "elkup10x6", "elkup10x8", "elkup15x6",
                        "elkup15x8", "elkup18x6", "elkup18x8", "elkup25x6", "elkup25x8", "elkup4e", "elkup6e",
                        "elkup8e", "elkup9e", "elkup10e", "elkup12e", "elkup15e", "elkup18e", "elkup20e",
                        "elkup22e"}) {
    write_piece(eg + n + ".cod", main_piece(n, {".\\low.tmp"}, kElektaProbes, "C #KELDATAG2#\n"));
  }
  for (const char* n : {"elklow-mlc", "elklow-nomlc", "elke06x06", "elke10x10", "elke14x14", "elke20x20",
                        "elke25x25", "elke06x06mlc", "elke10x10mlc", "elke14x14mlc", "elke20x20mlc",
                        "elke25x25mlc"}) {
    write_piece(eg + n + ".cod", piece(n, kMlcSlab, tag1));
  }
  write_file("elekta-e/material/elekta.mat", "elekta material\n");

  // The phantom: a plain file, and a folder written with a capital P.
  write_file("Phantom/material/water.mat", "phantom water\n");
  write_file("Phantom/geometry/phantom.geo",
             "phantom\n" + kZeros + "\n" + z_plane(1, 0.0, 92) + z_plane(2, 0.0, 93) + kEnd);

  for (const std::string& folder : kMaterialFolders) {
    for (const std::string& m : kNamedMaterials) write_file(folder + "/" + m, "placeholder " + m + "\n");
  }

  spit("Meridant.mrd", slurp(data_path("Meridant.mrd")));
}

// Copies the real material files that "Meridant.mrd" names (tungsten,
// water, air) from the test data into `folder`, replacing files of the same
// name, so that Vorlane can run on what the generator writes there.
inline void add_real_materials(const std::string& folder) {
  for (const std::string& m : kNamedMaterials) {
    std::filesystem::copy_file(std::string(VORLANE_TEST_DATA) + "/materials/" + m, std::filesystem::path(folder) / m,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// ---- Reading the results --------------------------------------------------------

// The value that the echo of a probe surface holds for parameter `index`
// (the echo shows the index negated); NaN when no such line exists.
inline double echoed(const std::string& geometry, int index) {
  char tag[16];
  std::snprintf(tag, sizeof tag, ",%4d)", -index);
  for (const std::string& l : split_lines(geometry)) {
    if (l.rfind("Z-SHIFT=(", 0) == 0 && l.find(tag) == 31) return std::stod(l.substr(9, 22));
  }
  return std::nan("");
}

inline bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : split_lines(text)) {
    if (l == line) return true;
  }
  return false;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Files directly in a folder, sorted.
inline std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---- Running the generator ------------------------------------------------------

// One in-process run of the program on a dialogue, as its main runs it.
struct ProgramRun {
  std::unique_ptr<platform::Io> io;
  linacgen::LinacRun state;
  int status = -1;
  std::string console() const { return io->captured(platform::kStdout); }
};

inline std::unique_ptr<ProgramRun> run_program(const std::string& dialogue, int day = 7) {
  auto r = std::make_unique<ProgramRun>();
  r->io = platform::Io::memory(dialogue);
  platform::FakeClock clock;
  clock.time = platform::LocalTime{2024, 3, day, 9, 5, 2, 0};
  r->status = platform::run_guarded(*r->io, [&] { linacgen::linacmain(*r->io, clock, r->state); });
  return r;
}

// Dialogue records: a fixed-format record (6-character label, a blank, the
// value as given) and a pair record.
inline std::string rec(const std::string& label, const std::string& value) {
  std::string l = label;
  l.resize(6, ' ');
  return l + " " + value + "\n";
}

}  // namespace linacgen_test
