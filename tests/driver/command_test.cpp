// The live command file "command.in": every command code, an unknown code,
// unreadable codes and parameters, a missing file, and the rewrite with the
// template, whose first line reads as code 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/command.h"
#include "run_control_support.h"

namespace {

using driver_test::read_file;
using driver_test::write_file;

std::string f18(double x) { return platform::format("(F18.0)", {x}); }

std::string command_template() {
  std::string t;
  for (std::string_view l : driver::kCommandTemplate) t += std::string(l) + "\n";
  return t;
}

using CommandTest = driver_test::RunFixture;

TEST_F(CommandTest, CodesAndHowTheReadingEnds) {
  const std::string warn =
      "\ncomand:WARNING: command received when history number was: " + f18(42) + "\n";
  struct Case {
    const char* name;
    std::string file;
    std::string said;  // the whole console text
    double histories, time, update;
  };
  const Case cases[] = {
      {"histories", "1  more histories\n250  comment\n",
       warn + "  max No. of histories reset to: " + f18(250) + "\n", 250, 50, -10},
      {"histories cut at 1e15", "1\n2e15\n",
       warn + "\ncomand:WARNING: requested max No. of histories exceeds " + f18(1e15) +
           "\n  max No. of histories reset to: " + f18(1e15) + "\n",
       1e15, 50, -10},
      {"time and update interval", "2\n-60\n3\n-5\n",
       warn + "  max time reset to: -6.00000E+01\n" + warn +
           "  update interval reset to: -5.00000E+00\n",
       100, -60, -5},
      {"no 50000 limit on the interval", "3\n60000\n",
       warn + "  update interval reset to:  6.00000E+04\n", 100, 50, 60000},
      {"message", "9\n  a note, with commas\n",
       warn + "  message from command.in follows:\n  a note, with commas" + std::string(59, ' ') +
           "\n",
       100, 50, -10},
      {"unknown code: the rest is ignored", "2\n7\n7\n1\n5\n",
       warn + "  max time reset to:  7.00000E+00\n" + warn +
           "  unknown command: 7; remaining commands ignored.\n",
       100, 7, -10},
      {"code 0 ends the reading", "0\n1\n5\n", "", 100, 50, -10},
      {"unreadable code", "abc\n1\n5\n", "", 100, 50, -10},
      {"fractional code", "1.5\n10\n", "", 100, 50, -10},
      {"unreadable parameter: no effect, the reading ends", "1\nmany\n2\n5\n", warn, 100, 50, -10},
      {"parameter missing at the end of the file", "2\n", warn, 100, 50, -10},
      {"message missing at the end of the file", "9\n", warn, 100, 50, -10},
      {"blank lines before a value are passed over", "\n2\n\n7.5\n",
       warn + "  max time reset to:  7.50000E+00\n", 100, 7.5, -10},
      {"empty file", "", "", 100, 50, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start("");
    v->run.requested_histories = 100;
    v->run.time_limit = 50;
    v->run.update_interval = -10;
    write_file("command.in", c.file);
    driver::comand(*io, v->run, v->outputs, 42);
    EXPECT_EQ(out(), c.said);
    EXPECT_EQ(v->run.requested_histories, c.histories);
    EXPECT_EQ(v->run.time_limit, c.time);
    EXPECT_EQ(v->run.update_interval, c.update);
    // The commands are gone; the file holds the template.
    EXPECT_EQ(read_file("command.in"), command_template());
    for (int ch = 7; ch <= 17; ++ch) EXPECT_FALSE(io->is_open(ch));
  }
}

TEST_F(CommandTest, TemplateReadsAsCodeZero) {
  write_file("command.in", command_template());
  driver::comand(*io, v->run, v->outputs, 1);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(read_file("command.in"), command_template());
  EXPECT_EQ(v->run.requested_histories, 0.0);
}

TEST_F(CommandTest, MissingFileIsNoPoll) {
  driver::comand(*io, v->run, v->outputs, 1);
  EXPECT_EQ(out(), "");
  EXPECT_FALSE(std::filesystem::exists("command.in"));
  // A folder of that name is not a command file either.
  std::filesystem::create_directory("command.in");
  driver::comand(*io, v->run, v->outputs, 1);
  EXPECT_EQ(out(), "");
  EXPECT_TRUE(std::filesystem::is_directory("command.in"));
}

// A rewrite that fails (a full disk: the temporary a symbolic link to
// /dev/full) is told with the file and the reason and noted, so the run
// ends with an error; the file keeps its commands, which the next poll
// reads again, and that poll's complete rewrite clears the note.
TEST_F(CommandTest, RewriteThatFailsIsToldNotedAndKeepsTheFile) {
  v->run.requested_histories = 100;
  write_file("command.in", "1\n250\n");
  std::filesystem::create_symlink("/dev/full", "command.in.tmp");
  driver::comand(*io, v->run, v->outputs, 42);
  const std::string stars(45, '*');
  const std::string told =
      "\n" + stars + "\ncomand:ERROR: cannot write command.in: No space left on device\n" + stars + "\n";
  EXPECT_TRUE(out().ends_with(told)) << out();
  ASSERT_EQ(v->outputs.failed.size(), 1u);
  EXPECT_EQ(v->outputs.failed[0].file, "command.in");
  EXPECT_EQ(read_file("command.in"), "1\n250\n");
  EXPECT_FALSE(std::filesystem::exists("command.in.tmp"));
  EXPECT_EQ(v->run.requested_histories, 250.0);

  driver::comand(*io, v->run, v->outputs, 43);
  EXPECT_EQ(read_file("command.in"), command_template());
  EXPECT_TRUE(v->outputs.failed.empty());
  for (int ch = 7; ch <= 17; ++ch) EXPECT_FALSE(io->is_open(ch));
}

}  // namespace
