// Stand-ins for the sections and routines that the run calls but whose own
// code is not in place yet. Each section reader reads its section through
// the shared section steps (separator, header, then every line up to the
// end mark) and sets nothing; the seams do nothing, or let the particle
// leave the geometry. Each is replaced whole by the real routine.
#include <string>

#include "driver/vorlane.h"
#include "geometry/geostep.h"

namespace driver {

namespace {

// Reads records up to the one that contains `endmark`; the end of the
// input first is fatal.
void skip_to_endmark(Vorlane& v, std::string_view routine, std::string_view endmark) {
  std::string rec;
  for (;;) {
    if (!v.io.read_record(platform::kStdin, rec, geometry::kSectionRecord)) {
      geometry::fatal_report(v.io, {std::string(routine) + ":ERROR: Unable to find End-Of-Section mark: " +
                                    std::string(endmark)});
    }
    if (rec.find(endmark) != std::string::npos) {
      v.in.line = rec;
      return;
    }
  }
}

void skip_section(Vorlane& v, std::string_view routine, std::string_view header,
                  std::string_view endmark) {
  geometry::section_open(v.io);
  geometry::header_step(v.in, routine, header);
  skip_to_endmark(v, routine, endmark);
}

// A source section: header, then the switch line decides whether the
// source is on; the rest of the section is skipped.
bool skip_source_section(Vorlane& v, std::string_view routine, std::string_view header,
                         std::string_view endmark) {
  geometry::section_open(v.io);
  geometry::header_step(v.in, routine, header);
  v.in.next();
  geometry::name_step(v.in.line);
  const bool on = geometry::first_word(v.in.line) == "ON";
  skip_to_endmark(v, routine, endmark);
  return on;
}

}  // namespace

Seams::Seams() {
  BIGSsource = [](Vorlane&, double&) {};
  PSFsource = [](Vorlane&, double&) {};
  FLIGHT = [](Vorlane&, double, double& DS) { DS = 1.0e30; };
  FLIGHTF = [](Vorlane&, double, double& DS) { DS = 1.0e30; };
  geostep = [](Vorlane& v, double DS, double& DSEF, int& NCROSS) {
    if (v.track) {
      geometry::geostep(*v.track, v.vox, v.p, DS, DSEF, NCROSS);
      return;
    }
    DSEF = 0.0;  // no geometry read: the particle leaves at once
    NCROSS = 1;
    v.p.MAT = 0;
  };
  INTERACT = [](Vorlane&, double& DE, int& ICOL) {
    DE = 0.0;
    ICOL = 8;
  };
  ANNIHREST = [](Vorlane&) {};
  splitting = [](Vorlane&) {};
  VDDscore = [](Vorlane&, int, double) {};
  SDDscore = [](Vorlane&, int, double) {};
  PSFscore = [](Vorlane&, int, double) {};
  SRscore = [](Vorlane&, int, double) {};
}

void BIGSinisrc(Vorlane& v, bool& active, double& emax) {
  active = skip_source_section(v, "BIGSinisrc",
                               "[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]",
                               "[END OF BIGS SECTION]");
  if (active) emax = 0.0;
}

void PSFinisrc(Vorlane& v, double, bool& active, double& emax) {
  active = skip_source_section(v, "PSFinisrc", "[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]",
                               "[END OF SPSF SECTION]");
  if (active) emax = 0.0;
}

void inimrd(Vorlane& v, double, int) {
  skip_section(v, "inimrd", "[SECTION MERIDANT v.2009-10-01]", "[END OF MRD SECTION]");
}

void inittallies(Vorlane& v, double emax) {
  VDDinitally(v);
  SDDinitally(v);
  PSFinitally(v, emax);
  SRinitally(v);
}

void VDDinitally(Vorlane& v) {
  skip_section(v, "VDDinitally", "[SECTION TALLY VOXEL DOSE v.2009-06-15]", "[END OF VDD SECTION]");
}

void SDDinitally(Vorlane& v) {
  skip_section(v, "SDDinitally", "[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]",
               "[END OF SDD SECTION]");
}

void PSFinitally(Vorlane& v, double) {
  skip_section(v, "PSFinitally", "[SECTION TALLY PHASE SPACE FILE v.2009-06-15]",
               "[END OF PSF SECTION]");
}

void SRinitally(Vorlane& v) {
  geometry::section_open(v.io);
  geometry::header_step(v.in, "TVRinitally", "[SECTION SPLITTING-ROULETTE v.2011-06-17]");
  skip_to_endmark(v, "SRinitally", "[END OF SR SECTION]");
}

void iniforce(Vorlane& v, double) {
  skip_section(v, "iniforce", "[SECTION INTERACTION FORCING v.2009-06-15]", "[END OF VRIF SECTION]");
}

void inisplit(Vorlane& v) {
  skip_section(v, "inisplit", "[SECTION SPLITTING v.2009-06-15]", "[END OF VRS SECTION]");
}

void inirussia(Vorlane& v) {
  skip_section(v, "inirussia", "[SECTION RUSSIAN ROULETTE v.2009-06-15]", "[END OF VRRR SECTION]");
}

}  // namespace driver
