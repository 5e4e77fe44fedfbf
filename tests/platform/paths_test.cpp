// File-name resolution: slashes and the case-insensitive lookup.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.h"

namespace {

using platform::normalize_path;
using platform::resolve_path;
using platform_test::spit;
using platform_test::TempDir;

// Only backslashes change: a doubled backslash becomes a doubled slash rather than one, and case,
// spaces and the empty name pass through untouched.
TEST(Paths, NormalizeTurnsOnlyBackslashes) {
  EXPECT_EQ(normalize_path("models\\600C\\head.geo"), "models/600C/head.geo");
  EXPECT_EQ(normalize_path("a/b\\\\c"), "a/b//c");
  EXPECT_EQ(normalize_path("Plain Name.TXT"), "Plain Name.TXT");
  EXPECT_EQ(normalize_path(""), "");
}

TEST(Paths, CaseInsensitiveLookup) {
  // Passing true makes the temporary folder the working folder, so the relative names below are
  // created and resolved inside it and vanish with it.
  TempDir dir(true);
  std::filesystem::create_directories("Models/Linac600");
  spit("Models/Linac600/Piece.GEO", "x");
  const std::string abs = dir.path("Models/Linac600/Piece.GEO");
  struct Case {
    std::string in;
    bool ci;
    std::string want;
  } cases[] = {
      {"models\\LINAC600\\piece.geo", true, "Models/Linac600/Piece.GEO"},
      {"./models/linac600/PIECE.geo", true, "./Models/Linac600/Piece.GEO"},
      {"Models\\Linac600\\Piece.GEO", false, "Models/Linac600/Piece.GEO"},
      {"models\\linac600\\piece.geo", false, "models/linac600/piece.geo"},    // no lookup asked
      {"models/linac600/other.geo", true, "models/linac600/other.geo"},      // no match: as normalised
      {dir.path() + "/MODELS/linac600/piece.geo", true, abs},
  };
  // With ci false only the slashes are turned, whatever is on disk; with ci true a name that
  // matches nothing comes back just normalised, and an absolute prefix is kept while the parts
  // under it take the on-disk case.
  for (const Case& c : cases) EXPECT_EQ(resolve_path(c.in, c.ci), c.want) << c.in;

  // Several matches: the one that sorts first, whatever the folder order.
  spit("Models/Linac600/piece.geo", "y");
  // Piece.GEO and piece.geo now both match case-insensitively; with no exact match the pick is
  // Piece.GEO, as 'P' sorts before 'p'.
  EXPECT_EQ(resolve_path("models/linac600/PIECE.GEO", true), "Models/Linac600/Piece.GEO");
  // Here the requested last component equals piece.geo byte for byte, so that file is returned
  // over the one that sorts first.
  EXPECT_EQ(resolve_path("models/linac600/piece.geo", true), "Models/Linac600/piece.geo")
      << "an exact match of the last component wins";
}

}  // namespace
