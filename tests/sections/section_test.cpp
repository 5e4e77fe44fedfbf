// The shared section-reading steps, driven through an in-memory Io.
#include "sections/section.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sections::SectionInput;

// Records are compared as 80-character lines padded with blanks, so expected text is padded the
// same way; resize also cuts anything longer.
std::string pad80(std::string s) {
  s.resize(80, ' ');
  return s;
}

// Runs `body` on an in-memory standard input; returns the console text and
// whether the body stopped.
struct StepRun {
  std::string out;
  bool stopped = false;
};

template <class F>
StepRun run_steps(const std::string& input, F body) {
  auto io = platform::Io::memory(input);
  // Without a channel argument the steps read standard input of the in-memory Io.
  SectionInput in(*io);
  StepRun r;
  // A Stop ends the body; it is caught so a step that halts the run is reported as stopped rather
  // than failing the test, and the console text is read in either case.
  try {
    body(in);
  } catch (const platform::Stop& s) {
    r.stopped = true;
    EXPECT_FALSE(s.has_text) << "section steps stop without further text";
  }
  r.out = io->captured(platform::kStdout);
  return r;
}

const std::string kHeader = "[SECTION CONFIG v.2012-06-02]";

TEST(HeaderStep, SkipsCommentsAndBlankLinesAndMatchesSubstring) {
  StepRun r = run_steps("# comment\n\n      \n#another\n   [SECTION CONFIG v.2012-06-02] trailing text\n",
              [](SectionInput& in) { sections::header_step(in, "iniconfig", kHeader); });
  EXPECT_FALSE(r.stopped);
  // Leading blanks and trailing text around the header are allowed; the echo is the expected
  // header, not the record as read.
  EXPECT_EQ(r.out, kHeader + "\n") << "the expected text is echoed, not the record";
}

TEST(HeaderStep, BlankAndTabLineIsTakenAsTheHeaderLine) {
  // A line of blanks and a tab is not skipped like an empty line but compared as the header, and
  // shows up padded to 80 in the error.
  StepRun r = run_steps("   \t \n" + kHeader + "\n",
              [](SectionInput& in) { sections::header_step(in, "iniconfig", kHeader); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, "iniconfig:ERROR: incorrect section header;\n"
                   "  expecting to find: [SECTION CONFIG v.2012-06-02]\n"
                   "  found instead:     " + pad80("   \t ") + "\n");
}

TEST(HeaderStep, CaseSensitiveMismatchShowsWholeRecord) {
  // The lowercase header fails the case-sensitive match; the record shown carries no carriage
  // return from the CRLF ending.
  StepRun r = run_steps("[section config v.2012-06-02]\r\n",
              [](SectionInput& in) { sections::header_step(in, "TVRinitally", kHeader); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, "TVRinitally:ERROR: incorrect section header;\n"
                   "  expecting to find: [SECTION CONFIG v.2012-06-02]\n"
                   "  found instead:     " + pad80("[section config v.2012-06-02]") + "\n");
}

TEST(HeaderStep, EndOfInputIsTheRecordLayersError) {
  auto io = platform::Io::memory("# only a comment\n");
  SectionInput in(*io);
  try {
    // Only a comment remains, so reading meets end of input; this stop carries text naming
    // standard input, unlike the steps' own stops.
    sections::header_step(in, "iniconfig", kHeader);
    FAIL() << "expected a stop";
  } catch (const platform::Stop& s) {
    EXPECT_TRUE(s.has_text) << "the record layer names the input and the record";
    EXPECT_NE(s.text.find("standard input"), std::string::npos) << s.text;
  }
}

TEST(NameStep, KeepsFirstWordOnly) {
  struct Case {
    std::string in, word;
  } cases[] = {
      {"   geometry.geo   this is a comment", "geometry.geo"},
      {"file.txt", "file.txt"},
      {"", ""},
      {std::string(80, 'x'), std::string(80, 'x')},  // no blank: kept whole
  };
  for (const Case& c : cases) {
    std::string line = pad80(c.in);
    // name_step blanks everything after the first word in place, keeping the length at 80; an
    // all-blank line yields an empty first word.
    sections::name_step(line);
    EXPECT_EQ(line.size(), 80u);
    EXPECT_EQ(line, pad80(c.word));
    EXPECT_EQ(sections::first_word(line), c.word);
  }
}

constexpr const char* kEnd = "[END OF RUSSIAN ROULETTE SECTION]";
constexpr const char* kOn = ">>>> Russian roulette is ON >>>>";
constexpr const char* kOff = ">>>> Russian roulette is OFF >>>>";

TEST(SwitchStep, OnWithLeadingBlanksAndComment) {
  bool on = false;
  // ON is matched after leading blanks and the rest of the line is ignored; only the ON message is
  // echoed.
  StepRun r = run_steps("   ON   switch it on\nnext\n", [&](SectionInput& in) {
    on = sections::switch_step(in, "inirussia", kEnd, kOn, kOff);
  });
  EXPECT_FALSE(r.stopped);
  EXPECT_TRUE(on);
  EXPECT_EQ(r.out, std::string(kOn) + "\n");
}

TEST(SwitchStep, OffSkipsEverythingUpToTheEndMark) {
  bool on = true;
  std::string after;
  StepRun r = run_steps("OFF\n1.0 value\n[SECTION OTHER v.1]\n# c\n  [END OF RUSSIAN ROULETTE SECTION]\nnext\n",
              [&](SectionInput& in) {
                on = sections::switch_step(in, "inirussia", kEnd, kOn, kOff);
                // After OFF every line through the end mark is consumed, even another section
                // header and a comment, so the next read returns "next".
                after = in.next();
              });
  EXPECT_FALSE(r.stopped);
  EXPECT_FALSE(on);
  EXPECT_EQ(r.out, std::string(kOff) + "\n") << "no closing line after OFF";
  EXPECT_EQ(after, pad80("next"));
}

TEST(SwitchStep, OffWithoutEndMark) {
  StepRun r = run_steps("OFF\nsomething\n", [&](SectionInput& in) {
    // Input runs out before the end mark: the OFF message is printed first, then the error.
    sections::switch_step(in, "inirussia", kEnd, kOn, kOff);
  });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, std::string(kOff) + "\ninirussia:ERROR: Unable to find End-Of-Section mark: " + kEnd + "\n");
}

TEST(SwitchStep, WrongWordsShowOnlyTheFirstWord) {
  // The match is case-sensitive and on the whole first word, so "ONE" fails too; the error shows
  // that word alone, padded to 80.
  for (std::string word : {"on", "On", "ONE"}) {
    StepRun r = run_steps("  " + word + " trailing comment\n", [&](SectionInput& in) {
      sections::switch_step(in, "inirussia", kEnd, kOn, kOff);
    });
    EXPECT_TRUE(r.stopped) << word;
    EXPECT_EQ(r.out, "inirussia:ERROR: expecting to find ON or OFF\nfound instead:\n" + pad80(word) + "\n");
  }
}

TEST(EndMarkStep, MatchesAndRefusesComments) {
  StepRun ok = run_steps("  [END OF RUSSIAN ROULETTE SECTION] done\n",
               [&](SectionInput& in) { sections::endmark_step(in, "inirussia", kEnd); });
  EXPECT_FALSE(ok.stopped);
  EXPECT_EQ(ok.out, "");

  // A commented line is not skipped when looking for the end mark, and is shown whole in the
  // error.
  StepRun bad = run_steps("# [END OF RUSSIAN ROULETTE SECTION] is next\n", [&](SectionInput& in) {
    sections::endmark_step(in, "inirussia", "[END OF CONFIG SECTION]");
  });
  EXPECT_TRUE(bad.stopped);
  EXPECT_EQ(bad.out, "inirussia:ERROR: End-Of-Section mark not found\n"
                     "  expecting to find: [END OF CONFIG SECTION]\n"
                     "  found instead:     " + pad80("# [END OF RUSSIAN ROULETTE SECTION] is next") + "\n");

  StepRun odd = run_steps("x\n", [&](SectionInput& in) {
    // The fourth argument replaces the usual "name:ERROR: " prefix of the message.
    sections::endmark_step(in, "readvox", "[END OF VOX SECTION]", "readvox ERROR: ");
  });
  EXPECT_TRUE(odd.stopped);
  EXPECT_EQ(odd.out.substr(0, odd.out.find('\n')), "readvox ERROR: End-Of-Section mark not found");
}

// A table row comes from one record of the reader's channel: a value
// missing from it is not taken from the next row, "/" ends it early, and the
// end of input is an unreadable row.
TEST(ReadRow, OneRecordOfTheChannelPerRow) {
  auto io = platform::Io::memory("not this channel\n");
  // Standard input holds a decoy line; the rows come only from channel 7, checked by records_read
  // at the end.
  io->bind_input(7, "1 2\n3 4 5 comment\n6 /\n7 x 8\n");
  SectionInput in(*io, 7);
  int a = 0, b = 0, c = -1;
  // "1 2" fills a and b only; the missing value is not taken from the next record.
  platform::ListReadResult r = in.read_row({a, b, c});
  EXPECT_EQ(r.items, 2);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(c, -1) << "the missing value is left alone";
  r = in.read_row({a, b, c});
  EXPECT_EQ(r.items, 3);
  EXPECT_EQ(a * 100 + b * 10 + c, 345);
  // "6 /" stops at the slash after one item, with a = 6.
  r = in.read_row({a, b, c});
  EXPECT_EQ(r.items, 1);
  EXPECT_TRUE(r.slash);
  EXPECT_EQ(a, 6);
  // The x in "7 x 8" is unreadable, so the row reports an error.
  EXPECT_TRUE(in.read_row({a, b, c}).error);
  r = in.read_row({a, b, c});
  EXPECT_TRUE(r.error) << "end of input";
  EXPECT_EQ(r.items, 0);
  EXPECT_EQ(io->records_read(platform::kStdin), 0);
}

TEST(SectionOpen, BlankLineThenSixtyMarks) {
  auto io = platform::Io::memory();
  sections::section_open(*io);
  // section_open writes a blank line, then 60 '>' characters.
  EXPECT_EQ(io->captured(platform::kStdout), "\n" + std::string(60, '>') + "\n");
}

TEST(Finduf, LowestFreeChannelAndTheFullPool) {
  auto io = platform::Io::memory();
  std::vector<std::string> texts;
  // Channels 7 through 17, eleven in all, are bound to in-memory files.
  for (int c = 7; c <= 17; ++c) io->bind_input(c, "data\n", "file" + std::to_string(c));
  EXPECT_TRUE(io->is_open(7));
  io->release(9);
  // Releasing 9 makes it the lowest free channel, which finduf returns.
  EXPECT_EQ(sections::finduf(*io), 9);
  io->bind_input(9, "x\n", "again");
  io->bind_input(18, "x\n", "high");  // free channels above the pool do not help
  try {
    // With 7 through 17 bound again, finduf stops without extra stop text; its message is preceded
    // by a blank line.
    sections::finduf(*io);
    FAIL() << "expected a stop";
  } catch (const platform::Stop& s) {
    EXPECT_FALSE(s.has_text);
  }
  EXPECT_EQ(io->captured(platform::kStdout), "\nfinduf:ERROR: Unable to find a valid unit\n");
}

}  // namespace
