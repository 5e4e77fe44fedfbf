// The descrambler of the model library: geometry pieces are stored
// enciphered, 128 characters a line, by a substitution over the 95
// printable characters (blank to tilde) that depends on each character and
// its position in the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/io.h"

namespace linacgen {

// File channels of the descrambler (enciphered piece read, plain piece
// written); both are closed again before it returns.
constexpr int kCipherUnit = 20;
constexpr int kPlainUnit = 21;

// The working files a run has written, in the order written: the plain
// pieces and the expansions that only lead to the head geometry file, as the
// paths they were created under, each with the model-library piece it was
// descrambled from (empty for an expansion), so that an error found in it
// names the piece. The functions that create them record them here; run
// mode 2 removes them when the run is done. The head geometry file, the
// input file and the output folder's material files are never among them.
struct WorkFile {
  std::string path;
  std::string piece;
};
using WorkFiles = std::vector<WorkFile>;

// Length of a record of an enciphered piece and of its plain copy.
constexpr std::size_t kPieceLineLength = 128;

// Descrambles one line of an enciphered piece. In: up to 128 characters
// (a shorter line is taken as padded with blanks); positions are 1-based.
// Out: 128 characters. A printable character is replaced by its plain
// counterpart at that position; any other byte passes unchanged.
std::string descrambleline(std::string_view line);

// Descrambles the piece `enciphered` (a model-library path, resolved with
// backslashes turned into slashes and case-insensitively) into the plain
// file `plain` (created or replaced): one 128-character record out for
// each record in, until end of file; the plain file is recorded in `work`
// with the piece's resolved path.
// Channels kCipherUnit, kPlainUnit.
// Stops: "Input error: <path>: cannot open the file: <reason>" when the
// piece is missing; "Output error: cannot create <path>: <reason>" when the
// plain file cannot be created (reason: the system's); a value line of the piece (in its element part, not a
// comment) with parameter index 1000, which the head geometry file cannot
// hold: the free-format console line "ERROR: Piece <path> uses parameter
// index 1000; a piece may use indices up to 999" and a silent stop.
void descramblefile(platform::Io& io, const std::string& enciphered, const std::string& plain, WorkFiles& work);

}  // namespace linacgen
