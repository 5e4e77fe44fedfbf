// The Elekta treatment heads (SL series without MLC, MLCi): the projections
// of the jaw and leaf settings onto their planes, the head builders and the
// pass that resolves the tag lines of the expanded geometry.
//
// Jaw pairs: A is the first jaw record of the photon dialogue, B the second
// (cm at 100 cm from the source). The jaw checks call A the X jaws and B the
// Y jaws; the head geometry header calls B the X jaws and A the Y jaws.
#pragma once

#include <string>

#include "linacgen/linac_parameters.h"
#include "linacgen/varian.h"
#include "platform/io.h"

namespace linacgen {

// The working files of the Elekta heads: the descrambled upper piece (photon
// or electron head), the descrambled lower piece, which the upper pieces
// include by this name, and the expansion before the tag pass (in
// lp.output_folder, under the name kExpandedTmp: expanded_file). Run mode 2
// deletes them again.
constexpr char kUpperPhotonTmp[] = ".\\elkupx.tmp";
constexpr char kUpperElectronTmp[] = ".\\elkupe.tmp";
constexpr char kLowerTmp[] = ".\\low.tmp";
constexpr char kExpandedTmp[] = "elkx.tmp";

// The expansion before the tag pass: lp.output_folder and kExpandedTmp
// ("./output/elkx.tmp").
std::string expanded_file(const linac_parameters& lp);

// Projects a jaw setting v (cm at 100 cm) onto the jaw plane, in place:
// |v| < 1e-8 stays; otherwise with t = atan(v/100), g = 41.1·v/100 and
// h = (1/cos t - 1)·7 the value becomes g + h when g > 0, else g - h.
void elkjaw(double& v);

// The jaws of a standard electron applicator of the given size (6, 10, 14,
// 20 or 25): A1 = B1 = v, A2 = B2 = -v with the applicator's v; any other
// size keeps A1 and sets B1 = A1, A2 = B2 = -A1.
void elkappjaws(int size, double& a1, double& a2, double& b1, double& b2);

// Clamps the leaves of positions 1..42 to [low, ...] (left) and [..., high]
// (right), then projects each value of magnitude at least 1e-8 onto the
// leaf plane: t = atan(v/100), g = 33.49·v/100, h = (1/cos t - 1)·15, the
// value becomes g + h when g > 0, else g - h.
void elkleaves(LeafArray& left, LeafArray& right, double low, double high);

// The photon head. In: the energy code, the jaw pairs A and B as the driver
// holds them (B projected when the MLC is in use), the ROI distance d, the
// MLC use and type, the leaf arrays (clamped and projected, positions
// 1..40), the skins S1, S2; lp.run and lp.stamp. Out: par; lp.run's P17,
// P18 may be adjusted. Files: the upper piece into "./elkupx.tmp", the
// lower piece into "./low.tmp", the expansion into expanded_file(lp)
// (these three recorded in `work`) and the head geometry file head_file(lp)
// after `elektatags`. Console: the upper piece's
// path (80 columns), the radii, z position and phantom lines.
// Stops: "ERROR: Wrong nominal energy", the jaw messages, a missing piece.
void elektaphoton(platform::Io& io, linac_parameters& lp, HeadParameters& par, WorkFiles& work, int code,
                  const JawPair& a, const JawPair& b, double d, int mlc_use, int mlc_type, const LeafArray& left,
                  const LeafArray& right, double s1, double s2);

// The electron head: as the photon head, with the applicator sizes c1, c2
// choosing the lower piece by their product. Files: the upper piece into
// "./elkupe.tmp", the lower into "./low.tmp". Console: the two piece paths,
// radii, z position and phantom lines. Stops: "ERROR: Wrong nominal energy",
// "ERROR: Wrong electron applicator", the jaw messages, a missing piece.
void elektaelectron(platform::Io& io, linac_parameters& lp, HeadParameters& par, WorkFiles& work, int code, int c1,
                    int c2, const JawPair& a, const JawPair& b, double d, int mlc_use, int mlc_type,
                    const LeafArray& left, const LeafArray& right, double s1, double s2);

// Turns the expansion `expanded` into the head geometry file (`head_path`):
// lines taken as `nextline` takes them (blank and unreadable lines
// skipped), cut to 80 characters; a "#KELDATAG1#" line becomes
// "C KELDA TAG1 DETECTED" and the line after it is remembered; every later
// "#KELDATAG2#" line is replaced by the remembered line. Each line is
// written as an 80-character record. Channels kGeoReadUnit, kGeoWriteUnit.
void elektatags(platform::Io& io, const std::string& expanded, const std::string& head_path);

}  // namespace linacgen
