// The run's outputs: the notes of the outputs not written, and a report
// file opened, written and put in place whole.
#include "driver/outputs.h"

#include <gtest/gtest.h>

#include <string>

#include "driver_support.h"

namespace {

// One note per file, in the order first noted; a later note replaces the
// reason, a complete write clears it.
TEST(RunOutputs, FailedOutputsNotedAndCleared) {
  driver::RunOutputs o;
  EXPECT_TRUE(o.failed.empty());
  o.note_failed({"a.dat", "No space left on device"});
  o.note_failed({"run.dump", "Is a directory"});
  o.note_failed({"a.dat", "Input/output error"});
  ASSERT_EQ(o.failed.size(), 2u);
  EXPECT_EQ(o.failed[0].file, "a.dat");
  EXPECT_EQ(o.failed[0].reason, "Input/output error");
  EXPECT_EQ(o.failed[1].file, "run.dump");
  o.note_written("a.dat");
  o.note_written("never.dat");
  ASSERT_EQ(o.failed.size(), 1u);
  EXPECT_EQ(o.failed[0].file, "run.dump");
}

// A report file of a writer of the test's own: told, noted and kept as it
// was while it cannot be written, replaced whole once it can.
struct OutputsTest : driver_test::RunFixture {};

TEST_F(OutputsTest, ReportFileOpenedAndPutInPlace) {
  driver::RunOutputs o;
  const std::string file = "report.dat";
  auto write = [&] {
    const int ch = driver::open_report(o, *io, "TESTreport", file);
    if (ch < 0) return;
    io->write_record(ch, "new report");
    driver::close_report(o, *io, ch, "TESTreport", file);
  };
  driver_test::expect_unwritable_report(*io, o, "TESTreport", file, write);
  driver_test::link_old_report(file);
  write();
  EXPECT_TRUE(driver_test::replaced_whole(file));
  EXPECT_EQ(driver_test::read_file(file), "new report\n");
}

}  // namespace
