// Writer of Vorlane's input file ".\output\LaneLinac.in" for one linac run.
#pragma once

#include <span>
#include <string>

#include "linacgen/linac_parameters.h"
#include "platform/clock.h"
#include "platform/io.h"

namespace linacgen {

// Writes "LaneLinac.in" into lp.output_folder (the output folder
// "./output/", or a driver's staging folder) on channel kInputFileUnit
// (created or replaced) and closes it: the header box, then the twelve
// sections of Vorlane's input file, the physics section copied from
// "Meridant.mrd" (its end line left out when the copy lists 50 materials,
// since Vorlane reads the end mark right after the 50th). Each run
// parameter is written in its fixed field; one too wide for it is written
// in free format instead, as Vorlane reads every value line free-format.
// In: lp.model, lp.mlc_use, the leaf arrays (positions 1..42 read for the
// ELKI fan sector), the jaw pairs (cm at 100 cm) and every run parameter of
// lp.run. The header box shows as its X pair the second jaw pair of a
// Varian head and the first of an Elekta head, the other one as its Y pair.
// Out: lp.roi_distance := 19.0 (Varian) or 25.8 (Elekta); lp.stamp := the
// local date and time from `clock`; the stored PSF file names lose their
// extension when their format is 1 (IAEA); lp.materials := the material
// files that the physics section names, as Vorlane reads them.
// Console: the CROI radius and, with fan splitting, the sector report.
// Stops: an unknown model code ("ERROR: Unknown linac model"), a missing
// "Meridant.mrd"; a line of "Meridant.mrd" longer than the 120 characters
// that the copy takes ("Input error: Meridant.mrd, record <n>: the line
// holds <k> characters; LaneLinac.in takes at most 120") and a material
// file name longer than the 20 characters that Vorlane reads ("Input
// error: Meridant.mrd, record <n>: the material file name "<name>" is
// longer than the 20 characters that Vorlane reads"), neither of which is
// cut silently. The file written so far is kept.
void writeinput(platform::Io& io, platform::Clock& clock, linac_parameters& lp);

// Reads the next line of "Meridant.mrd" from `unit` as a 120-character
// record. status 0: `line` holds it; status -1: end of file. Records that
// hold no free-format text item (blank lines, or lines that a free-format
// read cannot take) are skipped.
void nextline(platform::Io& io, int unit, std::string& line, int& status);

// Radius (cm) of the circle that covers the ROI field at distance d (cm):
// sqrt((d·max(|XL|,|XR|)/100)² + (d·max(|YL|,|YR|)/100)²) + 0.5.
// Console: an empty line and "External radius of CROI  " with the radius.
void croiradius(platform::Io& io, double d, double xl, double xr, double yl, double yr, double& radius);

// Removes the extension of an 80-character name in place: when the last
// "." stands at position 2 or later (1-based), the name becomes the part
// before it, blank-padded; otherwise it is unchanged.
void stripext(std::string& name);

// low = -max |left(k)|, high = max |right(k)| over leaf positions 1..42.
void leafextremes(const LeafArray& left, const LeafArray& right, double& low, double& high);

// The azimuthal sector of fan splitting (splitting switch on) for the ROI
// field of lp.run at the ROI distance lp.roi_distance (cm); an ELKI head
// (lp.model) with its MLC in use (lp.mlc_use >= 1) limits the field in y by
// its leaves. apply is false when no sector applies (mode 1, or the
// covering circle holds the beam axis); otherwise phi and dphi are the
// initial angle and width in whole degrees, safety margins included.
// Console: the sector report when a sector applies.
struct FanSector {
  bool apply = false;
  int phi = 0;
  int dphi = 0;
};
FanSector fansector(platform::Io& io, const linac_parameters& lp);

}  // namespace linacgen
