#include "driver/inimrd.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/format.h"
#include "platform/input.h"
#include "platform/io.h"

namespace driver {

namespace {

constexpr std::string_view kHeader = "[SECTION MERIDANT v.2009-10-01]";
constexpr std::string_view kEndMark = "[END OF MRD SECTION]";
constexpr std::size_t kTableRecord = 300;
constexpr int kOut = platform::kStdout;
// The eight simulation parameters of a table line, in their order.
constexpr const char* kParamNames[] = {"EABS(e-)", "EABS(ph)", "EABS(e+)", "C1",
                                       "C2",       "WCC",      "WCR",      "DSMAX"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text from its first non-blank character on.
std::string_view left_adjusted(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  return s.substr(i);
}

// The text without its leading and trailing blanks.
std::string_view trimmed(std::string_view s) {
  s = left_adjusted(s);
  std::size_t n = s.size();
  while (n > 0 && is_blank(s[n - 1])) --n;
  return s.substr(0, n);
}

// Splits a left-adjusted text into its first word and what follows it.
std::string_view first_word(std::string_view s, std::string_view& rest) {
  std::size_t i = 0;
  while (i < s.size() && !is_blank(s[i])) ++i;
  rest = s.substr(i);
  return s.substr(0, i);
}

}  // namespace

void inimrd(sections::SectionInput& in, double emax, int nmat_geometry, MaterialFiles& files,
            engine::MaterialParams& mp, MrinitCall mrinit) {
  platform::Io& io = in.io;

  sections::section_open(io);
  sections::header_step(in, "inimrd", kHeader);
  io.write_record(kOut, "");

  io.read_record_or_stop(in.unit, kTableRecord);  // title line
  io.write_record(kOut,
                  "MAT#  FILENAME             EABS(e-)  EABS(ph)  EABS(e+)  C1        C2        WCC       "
                  "WCR       DSMAX");

  files.count = 0;
  for (int M = 1; M <= engine::MAXMAT; ++M) {
    const std::string rec = io.read_record_or_stop(in.unit, kTableRecord);
    int index = 0;
    const platform::InArg index_arg[] = {platform::InArg(index)};
    const platform::ListReadResult r = platform::read_list(rec, index_arg);
    if (r.error || r.items < 1 || r.slash) io.input_error(in.unit);
    if (index == 0) break;
    if (index != M) {
      sections::fatal_report(io, {"inimrd:ERROR: Invalid MAT index; found " + std::to_string(index) +
                                  ", should have been " + std::to_string(M)});
    }

    std::string_view rest;
    first_word(left_adjusted(rec), rest);
    const std::string_view word = first_word(left_adjusted(rest), rest);
    if (word.empty()) break;
    // The whole first word is the file name; the name field keeps its
    // first 20 characters, and the parameters follow the whole word.
    std::string name(word.substr(0, std::min<std::size_t>(word.size(), 20)));
    name.resize(20, ' ');
    files.PMFILE[static_cast<std::size_t>(M)] = name;
    files.count = M;

    const std::size_t m = static_cast<std::size_t>(M);
    mp.EABS[1][m] = -1.0;
    const platform::InArg params[] = {mp.EABS[1][m], mp.EABS[2][m], mp.EABS[3][m], mp.C1[m],
                                      mp.C2[m],      mp.WCC[m],     mp.WCR[m],     mp.DSMAX[m]};
    const platform::ListReadResult pr = platform::read_list(rest, params);
    if (pr.items < 8) {
      if (mp.EABS[1][m] != -1.0) {
        std::string text = "inimrd:ERROR: incomplete list of parameters for MAT " + std::to_string(M);
        // A parameter that cannot be read (a misspelt number) ends the list
        // early: name it and show the text, as the warning does for the first.
        if (pr.error) {
          text += " (" + std::string(trimmed(name)) + "): " + kParamNames[pr.items] +
                  " could not be read from \"" + std::string(trimmed(rest)) + "\"";
        }
        sections::fatal_report(io, {text});
      }
      mp.EABS[1][m] = std::clamp(0.01 * emax, 50.0, 1.0e6);
      mp.EABS[2][m] = std::clamp(0.001 * emax, 50.0, 1.0e6);
      mp.EABS[3][m] = mp.EABS[1][m];
      mp.C1[m] = 0.1;
      mp.C2[m] = 0.1;
      mp.WCC[m] = std::min(0.01 * emax, mp.EABS[1][m]);
      mp.WCR[m] = std::min(0.001 * emax, mp.EABS[2][m]);
      mp.DSMAX[m] = 1.0e30;
    }
    io.write(kOut, "(I2,4X,A20,8(1X,ES9.3))",
             {M, name, mp.EABS[1][m], mp.EABS[2][m], mp.EABS[3][m], mp.C1[m], mp.C2[m], mp.WCC[m],
              mp.WCR[m], mp.DSMAX[m]});
    // Text after the name that cannot be read as the first parameter (a
    // misspelt number, or a comment) gives the defaults as well: say so,
    // since a misspelt number would otherwise change all eight silently.
    const std::string_view unread = trimmed(rest);
    if (pr.items == 0 && !pr.slash && !unread.empty()) {
      io.write_record(kOut, "inimrd:WARNING: the parameters of MAT " + std::to_string(M) + " (" +
                                std::string(trimmed(name)) + ") could not be read from \"" +
                                std::string(unread) + "\"; the defaults above are used.");
    }
  }

  if (nmat_geometry > files.count) {
    sections::fatal_report(io, {"inimrd:ERROR: There are more materials declared in the",
                                "   geometry file than defined in the config file"});
  }

  io.write_record(kOut, "");
  io.write_record(kOut, "Now calling MRINIT...");
  io.write_record(kOut, "");
  mrinit(kTableReach * emax, files.count, kOut, 1, files.PMFILE);

  sections::endmark_step(in, "inimrd", kEndMark);
  io.write_record(kOut, "");
  io.write_record(kOut, ">>>> MERIDANT initialization finished >>>>");
}

void inimrd_files(const MaterialFiles& files, RunFiles& run_files) {
  for (int M = 1; M <= files.count; ++M) {
    run_files.read("the data file of material " + std::to_string(M), "MERIDANT",
                   sections::first_word(files.PMFILE[static_cast<std::size_t>(M)]));
  }
}

}  // namespace driver
