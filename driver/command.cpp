#include "driver/command.h"

#include <string>

#include "sections/section.h"

namespace driver {

namespace {

using platform::kStdout;

// One number from the channel (free-format, continuing over blank lines);
// false when it cannot be read.
bool read_number(platform::Io& io, int ch, double& x) {
  const platform::Io::ListRead r = io.read_list(ch, {x}, false);
  return r.ok && r.items == 1;
}

// Acts on one command whose code line has been read. Returns false when the
// reading of the file ends here.
bool act(platform::Io& io, RunConfig& run, int ch, int code) {
  switch (code) {
    case 1: {
      double h = 0.0;
      if (!read_number(io, ch, h)) return false;
      if (h > kMaxHistories) {
        io.write_record(kStdout, "");
        io.write(kStdout, "('comand:WARNING: requested max No. of histories exceeds ',F18.0)",
                 {kMaxHistories});
        h = kMaxHistories;
      }
      run.requested_histories = h;
      io.write(kStdout, "('  max No. of histories reset to: ',F18.0)", {h});
      return true;
    }
    case 2: {
      double t = 0.0;
      if (!read_number(io, ch, t)) return false;
      run.time_limit = t;
      io.write(kStdout, "('  max time reset to: ',ES12.5)", {t});
      return true;
    }
    case 3: {
      double u = 0.0;
      if (!read_number(io, ch, u)) return false;
      run.update_interval = u;
      io.write(kStdout, "('  update interval reset to: ',ES12.5)", {u});
      return true;
    }
    case 9: {
      std::string text;
      if (!io.read_record(ch, text, 80)) return false;
      io.write_record(kStdout, "  message from command.in follows:");
      io.write_record(kStdout, text);
      return true;
    }
    default:
      io.write(kStdout, "('  unknown command: ',I0,'; remaining commands ignored.')", {code});
      return false;
  }
}

}  // namespace

void comand(platform::Io& io, RunConfig& run, RunOutputs& outputs, double N) {
  const std::string name(kCommandFile);
  if (!platform::Io::file_exists(name)) return;
  const int ch = sections::finduf(io);
  if (!io.open(ch, name, platform::OpenMode::Read)) return;
  for (;;) {
    int code = 0;
    const platform::Io::ListRead r = io.read_list(ch, {code}, false);
    if (!r.ok || r.items != 1 || code == 0) break;
    io.write_record(kStdout, "");
    io.write(kStdout, "('comand:WARNING: command received when history number was: ',F18.0)",
             {N});
    if (!act(io, run, ch, code)) break;
  }
  io.release(ch);
  // The commands just executed are replaced by the template, whole: a
  // rewrite that fails is told and noted, and leaves the file as it was.
  const int out = open_report(outputs, io, "comand", name);
  if (out < 0) return;
  for (std::string_view line : kCommandTemplate) io.write_record(out, line);
  close_report(outputs, io, out, "comand", name);
}

void command_files(RunFiles& files) { files.fixed("the command file", std::string(kCommandFile)); }

}  // namespace driver
