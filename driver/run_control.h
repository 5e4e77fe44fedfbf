// Run control: the end and update tests after every history, the update
// (command file, dump, report writers: seams.h) and the final report, and
// the end banner.
#pragma once

namespace driver {

struct Vorlane;

// "Program ended on " and the date field, then "Have a nice day.".
void endbanner(Vorlane& v);

}  // namespace driver
