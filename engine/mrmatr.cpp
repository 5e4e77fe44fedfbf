#include "engine/mrmatr.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "platform/io.h"
#include "platform/stop.h"

namespace engine {

namespace {

constexpr std::array<const char*, NZMAX + 1> kSymbols = {
    "  ", "H ", "He", "Li", "Be", "B ", "C ", "N ", "O ", "F ", "Ne", "Na", "Mg", "Al", "Si", "P ",
    "S ", "Cl", "Ar", "K ", "Ca", "Sc", "Ti", "V ", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga",
    "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y ", "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag",
    "Cd", "In", "Sn", "Sb", "Te", "I ", "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu",
    "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W ", "Re", "Os", "Ir", "Pt", "Au",
    "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U ", "Np", "Pu", "Am",
    "Cm", "Bk", "Cf", "Es"};

constexpr std::array<double, NZMAX + 1> kAtomicWeights = {
    0.0,    1.0079, 4.0026, 6.941,  9.0122, 10.811, 12.011, 14.007, 15.999, 18.998, 20.179,
    22.99,  24.305, 26.982, 28.086, 30.974, 32.066, 35.453, 39.948, 39.098, 40.078, 44.956,
    47.88,  50.942, 51.996, 54.938, 55.847, 58.933, 58.69,  63.546, 65.39,  69.723, 72.61,
    74.922, 78.96,  79.904, 83.8,   85.468, 87.62,  88.906, 91.224, 92.906, 95.94,  97.907,
    101.07, 102.91, 106.42, 107.87, 112.41, 114.82, 118.71, 121.75, 127.6,  126.9,  131.29,
    132.91, 137.33, 138.91, 140.12, 140.91, 144.24, 144.91, 150.36, 151.96, 157.25, 158.93,
    162.5,  164.93, 167.26, 168.93, 173.04, 174.97, 178.49, 180.95, 183.85, 186.21, 190.2,
    192.22, 195.08, 196.97, 200.59, 204.38, 207.2,  208.98, 208.98, 209.99, 222.02, 223.02,
    226.03, 227.03, 232.04, 231.04, 238.03, 237.05, 239.05, 243.06, 247.07, 247.07, 251.08,
    252.08};

// Avogadro's number, and 4 pi a0^3 E_h^2 in cm^3 eV^2 (as its three factors).
constexpr double kAvogadro = 6.0221415e23;
constexpr double kFourPi = 12.566370614359172;
constexpr double kA0Cubed = 1.48184711385634e-25;
constexpr double kEh2 = 740.4594464068404;
// Inverse fine-structure constant: J(0) is stored in units of 1/(m_e c).
constexpr double kSlight = 137.03599911;

// Columns 1-55 of the record, blank-padded.
std::string cols55(const std::string& rec) {
  std::string s = rec.substr(0, std::min<std::size_t>(rec.size(), 55));
  s.resize(55, ' ');
  return s;
}

// The corrupt-line report: an empty line and three lines on the report
// channel, the three lines on the message log, then the stop.
[[noreturn]] void corrupt_line(platform::Io& io, int IWR, std::string_view which,
                               const std::string& found, std::string_view expected) {
  const std::string lines[3] = {" I/O error. Corrupt material data file.",
                                std::string(which) + found,
                                "     ... and should be: " + std::string(expected)};
  io.write_record(IWR, "");
  for (const std::string& l : lines) io.write_record(IWR, l);
  for (const std::string& l : lines) io.write_record(platform::kMessageLog, l);
  platform::stop("MRMATR. Corrupt material data file.");
}

}  // namespace

std::string_view element_symbol(int Z) { return kSymbols[static_cast<std::size_t>(Z)]; }
double atomic_weight(int Z) { return kAtomicWeights[static_cast<std::size_t>(Z)]; }

void MRMATR(platform::Io& io, MaterialParams& mp, MaterialComposition& comp,
            const MaterialReaders& readers, int M, int IRD, int IWR, int INFO) {
  if (M < 1 || M > MAXMAT) platform::stop("MRMATR. Too many materials.");
  const std::size_t m = static_cast<std::size_t>(M);

  // Block 1: first line.
  std::string first = cols55(io.read_record_or_stop(IRD));
  if (first != kMaterialFirstLine) corrupt_line(io, IWR, "     The first line is: ", first, kMaterialFirstLine);
  io.write_record(IWR, first);

  // Block 2: name, columns 12-73.
  std::string name;
  io.read(IRD, "(11X,A62)", {name});
  name.resize(62, ' ');
  comp.NAME[m] = name;
  io.write_record(IWR, " Material: " + name);

  // Block 3: mass density.
  double rho = 0.0;
  io.read(IRD, "(15X,E15.0)", {rho});
  comp.RHO[m] = rho;
  io.write(IWR, "(' Mass density =',1P,E15.8,' g/cm**3')", {rho});
  // Every per-volume quantity scales with the density: zero or negative
  // (or not a number) would fill the tables with infinities and NaNs.
  if (!(rho > 0.0)) platform::stop("MRMATR. The mass density must be positive.");

  // Block 4: composition.
  int nelem = 0;
  io.read(IRD, "(37X,I3)", {nelem});
  io.write(IWR, "(' Number of elements in the molecule = ',I2)", {nelem});
  if (nelem > MAXEL) platform::stop("MRMATR. Too many elements.");
  if (nelem < 1) platform::stop("MRMATR. The number of elements must be at least 1.");
  comp.NELEM[m] = nelem;
  double zt = 0.0, at = 0.0;
  for (int i = 1; i <= nelem; ++i) {
    int iz = 0;
    double stf = 0.0;
    io.read(IRD, "(18X,I3,19X,E15.0)", {iz, stf});
    // The built-in symbols and weights cover 1..99 only.
    if (iz < 1 || iz > NZMAX) platform::stop("MRMATR. Atomic number out of range (1 to 99).");
    comp.IZ[m][static_cast<std::size_t>(i)] = iz;
    comp.STF[m][static_cast<std::size_t>(i)] = stf;
    io.write(IWR, "('    Element: ',A2,' (Z=',I2,'), atoms/molecule =',1P,E15.8)",
             {element_symbol(iz), iz, stf});
    zt += stf * iz;
    at += stf * atomic_weight(iz);
  }
  comp.ZT[m] = zt;
  comp.AT[m] = at;
  comp.VMOL[m] = rho * kAvogadro / at;
  comp.OP2[m] = kFourPi * zt * comp.VMOL[m] * kA0Cubed * kEh2;

  // Block 5: mean excitation energy.
  double expot = 0.0;
  io.read(IRD, "(25X,E15.0)", {expot});
  comp.EXPOT[m] = expot;
  io.write(IWR, "(' Mean excitation energy =',1P,E15.8,' eV')", {expot});

  // Block 6: oscillators.
  int nosc = 0;
  io.read(IRD, "(24X,I3)", {nosc});
  if (nosc > NOM) {
    io.write(IWR, "(' Number of oscillators =',I3)", {nosc});
    platform::stop("MRMATR. Too many oscillators.");
  }
  comp.NOSC[m] = std::max(nosc, 0);
  double sum = 0.0;
  for (int i = 1; i <= nosc; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    double f = 0.0, u = 0.0, w = 0.0;
    int kz = 0, ks = 0;
    io.read(IRD, "(4X,3E16.0,2I4)", {f, u, w, kz, ks});
    if (u < 1.0e-3) u = 0.0;  // the conduction-band oscillator
    comp.F[m][k] = f;
    comp.UI[m][k] = u;
    comp.WRI[m][k] = w;
    comp.KZ[m][k] = kz;
    comp.KS[m][k] = ks;
    sum += f * std::log(w);
  }
  // The oscillators must reproduce the mean excitation energy; written so
  // that a NaN (a resonance energy <= 0) fails too.
  const double expt = std::exp(sum / zt);
  if (!(std::fabs(expt - expot) <= 1.0e-8 * expot)) {
    io.write_list(platform::kMessageLog, {"EXPT      =", expt});
    io.write_list(platform::kMessageLog, {"EXPOT (M) =", expot});
    io.write_list(platform::kMessageLog, {"Inconsistent oscillator data."});
    platform::stop("MRMATR. Inconsistent oscillator data.");
  }

  // Block 7: Compton shells.
  int nco = 0;
  io.read(IRD, "(19X,I3)", {nco});
  if (nco > NOCO) {
    io.write_record(IWR, "");
    io.write_record(IWR, " *** Compton scattering (Impulse Approximation).");
    io.write(IWR, "(' Number of shells =',I3)", {nco});
    platform::stop("MRMATR. Too many shells.");
  }
  comp.NOSCCO[m] = std::max(nco, 0);
  for (int i = 1; i <= nco; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    double f = 0.0, u = 0.0, j0 = 0.0;
    int kz = 0, ks = 0;
    io.read(IRD, "(4X,3E16.0,2I4)", {f, u, j0, kz, ks});
    comp.FCO[m][k] = f;
    comp.UICO[m][k] = u;
    comp.FJ0[m][k] = j0 * kSlight;
    comp.KZCO[m][k] = kz;
    comp.KSCO[m][k] = ks;
  }

  // Block 8: relaxation data, one block per element.
  for (int i = 1; i <= nelem; ++i) readers.RELAXR(io, M, i, IRD, IWR, INFO);

  // The working cut-off of soft radiative losses: never below 10 eV; a
  // negative value (as clamped by MRINIT) switches them off.
  if (mp.WCR[m] >= 0.0) {
    mp.WCR[m] = std::max(mp.WCR[m], 10.0);
    comp.SOFTRAD[m] = 1;
  } else {
    mp.WCR[m] = 10.0;
    comp.SOFTRAD[m] = 0;
  }

  // Blocks 9 and 10: bremsstrahlung.
  readers.EBRR(io, M, IRD, IWR, INFO);
  readers.BRAR(io, M, IRD, IWR, INFO);

  // Block 11: stopping powers.
  {
    auto sp = std::make_unique<StoppingPowerData>();
    int n = 0;
    io.read(IRD, "(58X,I4)", {n});
    if (n > NSPD) platform::stop("MRMATR. Too many data points (1).");
    sp->N = std::max(n, 0);
    for (std::size_t i = 1; i <= static_cast<std::size_t>(sp->N); ++i) {
      io.read_list(IRD, {sp->E[i], sp->ECOL[i], sp->ERAD[i], sp->PCOL[i], sp->PRAD[i]});
    }
    readers.stopping_tables(io, M, IWR, *sp);
  }

  // Blocks 12 to 16: elastic scattering, inner-shell ionisation, Rayleigh.
  readers.EELXS(io, M, IRD, IWR, INFO);
  readers.EELdR(io, M, IRD, IWR, INFO);
  readers.ESIaR(io, M, IRD, IWR, INFO);
  readers.PSIaR(io, M, IRD, IWR, INFO);
  readers.hard_tables(io, M, IWR);
  readers.GRAaR(io, M, IRD, IWR, INFO);

  // Block 17: Compton and pair-production cross sections.
  {
    auto px = std::make_unique<PhotonCrossSectionData>();
    int n = 0;
    io.read(IRD, "(57X,I4)", {n});
    if (n > NCPD) platform::stop("MRMATR. Too many data points (2).");
    px->N = std::max(n, 0);
    for (std::size_t i = 1; i <= static_cast<std::size_t>(px->N); ++i) {
      io.read_list(IRD, {px->E[i], px->COMPTON[i], px->PAIR[i], px->TRIPLET[i]});
    }
    readers.photon_tables(io, M, *px);
  }

  // Block 18: photoabsorption; then the pair-production parameters.
  readers.GPHaR(io, M, IRD, IWR, INFO);
  readers.pair_parameters(io, M);

  // Block 19: last line.
  std::string last = cols55(io.read_record_or_stop(IRD));
  if (last != kMaterialLastLine) corrupt_line(io, IWR, "      The last line is: ", last, kMaterialLastLine);
  io.write_record(IWR, last);
}

}  // namespace engine
