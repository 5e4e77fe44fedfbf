// Default and advanced run parameters of VorlaneLinac.
#pragma once

#include "linacgen/linac_parameters.h"
#include "platform/io.h"

namespace linacgen {

// Sets every run parameter to the Varian default. Source energy and energy
// FWHM (eV) follow the nominal energy (MV for photons, MeV for electrons:
// 6, 9, 12, 15, 18, 20, 22); any other energy leaves both as they were.
// Touches lp.run only.
void defaultsvarian(linac_parameters& lp, int nominal_energy);

// Sets every run parameter to the Elekta default. Source energy, energy FWHM
// and spot FWHM follow the energy code (4, 6, 8, 9, 10, 12, 15, 18, 20, 25
// and the photon codes 106..258); any other code leaves the three as they
// were. Touches lp.run only.
void defaultselekta(linac_parameters& lp, int energy_code);

// Reads "VorlaneLinPlus.in" from the working folder on channel kLinPlusUnit
// and overwrites the 44 run parameters in record order; the energy-spread
// and spot flags follow records 10 and 12. A missing file, a file of fewer
// than 44 records or a value that does not fit its record is the record
// layer's input error (platform::Stop); a free-format record (label and
// value) is read from its own line only (read_record_values). The file
// names of records 6 (DUMPF), 14 (PSFSF) and 30 (PSFTF) stand in columns 7
// to 36: a name (the first word from column 6 on) that does not lie within
// them stops the run, "Input error: VorlaneLinPlus.in, record 30 (PSFTF):
// the file name "<name>" does not fit its field, columns 7 to 36 (at most
// 30 characters)", instead of being cut into a name that nobody gave. The
// channel is closed on return.
void readlinplus(platform::Io& io, linac_parameters& lp);

}  // namespace linacgen
