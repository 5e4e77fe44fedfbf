// The live command file "command.in": polled at every update, so that the
// user can change the run's limits while it runs.
#pragma once

#include <array>
#include <string_view>

#include "driver/outputs.h"
#include "driver/run_config.h"
#include "driver/run_files.h"
#include "platform/io.h"

namespace driver {

inline constexpr std::string_view kCommandFile = "command.in";

// What "command.in" holds after every poll: its first line reads as code 0.
inline constexpr std::array<std::string_view, 16> kCommandTemplate = {
    " 0   <- write here the command code",
    "     <- write here the command parameter, if any",
    "     <- repeat previous lines as many times as needed",
    "",
    ">>>> END OF INPUT >>>>",
    "",
    "Code  Parameter  What it does",
    "-----------------------------",
    "0     None       Nothing, keep going",
    "1     N          Reset No. of histories to N",
    "2     t          Reset simulation time to t",
    "3     U          Reset update interval to U",
    "9     <string>   Write <string> (<80 chars) to output",
    "",
    ">>>> END OF FILE >>>>",
    "",
};

// Polls "command.in" in the working folder. Reads codes (free-format) one
// after the other until end of file, an unreadable code, code 0 or an
// unknown code; codes 1, 2 and 3 take a number on the next line and reset
// the requested histories (at most 1.0e15), the time limit and the update
// interval of `run`; code 9 echoes the next line (80 characters). An
// unreadable parameter line ends the reading without effect. Then the file
// is replaced whole by kCommandTemplate; a rewrite that fails is told and
// noted in `outputs` (output_failed: the run then ends with an error) and
// leaves the file as it was, so its commands are read again at the next
// poll, whose complete rewrite clears the note. A missing file, or one that
// cannot be opened, is no poll and prints nothing. N (the history counter)
// is printed only. Uses free file channels while it runs.
void comand(platform::Io& io, RunConfig& run, RunOutputs& outputs, double N);

// The command file, read and rewritten under its fixed name.
void command_files(RunFiles& files);

}  // namespace driver
