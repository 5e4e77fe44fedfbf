#include "engine/mrinit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "engine/mrmatr.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace engine {

namespace {

// Absorption energies below this (eV) are raised to it.
constexpr double kEabsFloor = 50.0;

const char* const kKindWarning[4] = {
    "", " *** Warning: electron absorption energy has been set to 50 eV",
    " *** Warning: photon absorption energy has been set to 50 eV",
    " *** Warning: positron absorption energy has been set to 50 eV"};
const char* const kKindLine[4] = {"", "('     Electron absorption energy =',1P,E11.4,' eV')",
                                  "('       Photon absorption energy =',1P,E11.4,' eV')",
                                  "('     Positron absorption energy =',1P,E11.4,' eV')"};

std::string stars(int n) { return " " + std::string(static_cast<std::size_t>(n), '*'); }

// The file name as passed, blank-padded or cut to 20 characters.
std::string name20(const std::string& s) {
  std::string n = s.substr(0, std::min<std::size_t>(s.size(), 20));
  n.resize(20, ' ');
  return n;
}

}  // namespace

void EGRID(EnergyGrid& grid, double EMIN, double EMAX) {
  grid.EMIN = EMIN;
  grid.EGLO = 0.99999 * EMIN;
  grid.EGHI = 1.00001 * EMAX;
  const double step = std::log(grid.EGHI / grid.EGLO) / (NEGP - 1);
  grid.EGLNLO = std::log(grid.EGLO);
  grid.EGE[1] = grid.EGLO;
  grid.EGLN[1] = grid.EGLNLO;
  for (int i = 2; i <= NEGP; ++i) {
    grid.EGLN[i] = grid.EGLN[i - 1] + step;
    grid.EGE[i] = std::exp(grid.EGLN[i]);
  }
  grid.EGRCP = 1.0 / step;
  grid.cache.forget();
}

const char* ordinal_suffix(int M) {
  switch (M) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

void MRINIT(platform::Io& io, const EngineRefs& eng, const MaterialReaders& readers, double EMAX,
            int NMAT, int IWR, int INFO, std::span<const std::string> PMFILE) {
  MaterialParams& mp = eng.mp;

  // Step 1: the per-particle flags that a new set-up starts from.
  eng.stack.warned = 0;
  eng.p.POLSW = 0;
  eng.p.STOKES = {};

  io.write_record(IWR, "");
  io.write_record(IWR, stars(34));
  io.write_record(IWR, " **   MERIDANT  (version 2011)   **");
  io.write_record(IWR, stars(34));

  // Checked before any per-material entry is read, so that a count beyond
  // the tables never indexes them.
  if (NMAT > MAXMAT) {
    io.write_record(IWR, "");
    io.write(IWR, "(' *** MERIDANT cannot handle ',I2,' different materials.')", {NMAT});
    io.write(IWR, "('     Edit the source file and change the parameter MAXMAT = ',I2,' to MAXMAT = ',I2)",
             {MAXMAT, NMAT});
    platform::stop("MRINIT. Too many materials.");
  }

  // The absorption energies lowered from EMAX serve only while the tables
  // are built; those are put back before returning. The ones raised to
  // 50 eV below stay raised for transport.
  std::array<std::array<double, MAXMAT + 1>, 4> saved{};
  std::array<std::array<bool, MAXMAT + 1>, 4> lowered{};
  for (int M = 1; M <= NMAT; ++M) {
    for (int K = 1; K <= 3; ++K) {
      saved[K][M] = mp.EABS[K][M];
      if (mp.EABS[K][M] >= EMAX) {
        mp.EABS[K][M] = 0.9999 * EMAX;
        lowered[K][M] = true;
        io.write_record(IWR, "");
        io.write(IWR, "(' WARNING: EABS(',I1,',',I2,') has been modified.')", {K, M});
      }
    }
  }

  double EMIN = 1.0e35;
  for (int M = 1; M <= NMAT; ++M) {
    for (int K = 1; K <= 3; ++K) EMIN = std::min(EMIN, mp.EABS[K][M]);
  }
  EMIN = std::max(EMIN, kEabsFloor);
  io.write_record(IWR, "");
  io.write(IWR, "(' EMIN =',1P,E11.4,' eV,  EMAX =',E11.4,' eV')", {EMIN, EMAX});
  // Written so that an EMAX that is not a number stops here too.
  if (!(EMIN + 10.0 <= EMAX)) platform::stop("The energy interval is too narrow.");

  EGRID(eng.grid, EMIN, EMAX);
  readers.preset_element_tables();
  RNDG30(eng.gauss, io);

  for (int M = 1; M <= NMAT; ++M) {
    io.write_record(IWR, "");
    io.write_record(IWR, "");
    io.write_record(IWR, stars(22));
    io.write(IWR, "(' **  ',I2,A,' material   **')", {M, ordinal_suffix(M)});
    io.write_record(IWR, stars(22));

    const std::string file = name20(PMFILE[static_cast<std::size_t>(M)]);
    io.write_record(IWR, "");
    io.write_record(IWR, " Material data file: " + file);
    // The name is the section's 20-character field; its trailing blanks
    // are padding, not part of the file name.
    const std::size_t end = file.find_last_not_of(' ');
    const std::string path = end == std::string::npos ? std::string() : file.substr(0, end + 1);
    if (path.empty() || !io.open(kMaterialFileUnit, path, platform::OpenMode::Read)) {
      io.write_record(platform::kMessageLog, "File " + file + " could not be opened.");
      const std::string reason = path.empty() ? "no file name given"
                                              : io.failure(kMaterialFileUnit);
      platform::stop("The material data file could not be opened " + path + ": " + reason);
    }

    io.write_record(IWR, "");
    io.write_record(IWR, " *** Simulation parameters:");
    for (int K = 1; K <= 3; ++K) {
      if (mp.EABS[K][M] < kEabsFloor) {
        mp.EABS[K][M] = kEabsFloor;
        io.write_record(IWR, kKindWarning[K]);
      }
      io.write(IWR, kKindLine[K], {mp.EABS[K][M]});
    }

    mp.C1[M] = std::min(0.2, std::fabs(mp.C1[M]));
    mp.C2[M] = std::min(0.2, std::fabs(mp.C2[M]));
    mp.WCC[M] = std::min({mp.EABS[1][M], std::fabs(mp.WCC[M]), EMAX});
    mp.WCR[M] = std::min(mp.EABS[2][M], mp.WCR[M]);
    if (mp.WCR[M] < 0.0) io.write_record(IWR, " *** Warning: soft radiative losses are switched off");
    io.write(IWR, "('      C1 =',1P,E11.4,',       C2 =',E11.4)", {mp.C1[M], mp.C2[M]});
    io.write(IWR, "('     WCC =',1P,E11.4,' eV,   WCR =',E11.4,' eV')",
             {mp.WCC[M], std::max(mp.WCR[M], 10.0)});
    io.write_record(IWR, "");

    eng.comp.ERLXMIN[M] = std::min(mp.EABS[1][M], mp.EABS[2][M]);

    MRMATR(io, mp, eng.comp, readers, M, kMaterialFileUnit, IWR, INFO);
    io.release(kMaterialFileUnit);
  }

  for (int M = 1; M <= NMAT; ++M) {
    for (int K = 1; K <= 3; ++K) {
      if (lowered[K][M]) mp.EABS[K][M] = saved[K][M];
    }
  }
  // The tables are new: nothing interpolated before holds.
  eng.grid.cache.forget();
}

}  // namespace engine
