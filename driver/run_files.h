// The files of a run: every file it reads and every file it writes, each
// with what it is, the section that names it (or the fixed name under which
// the run writes it), its name and the path the run opens. Each unit (a
// source or tally, units.h) and each other part of the run that names files
// (the CONFIG section, the geometry, the physics section, the command file,
// the end-of-initialisation notice and the message log) states its own; the
// wiring collects them in the units' order and checks them once the whole
// input has been read, before any output changes.
//
// The rule: every file the run writes is a different file from every other
// file it writes and from every file it reads (two inputs may be one file:
// one material data file for two materials). Two names are one file when
// platform::same_file says so: the same file where both exist, the same
// resolved path where they do not. The one exception: the dump written over
// the restart file, which is how a run is continued.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/io.h"

namespace driver {

struct RunFile {
  std::string what;     // what the file is to the run, e.g. "the seeds file"
  std::string section;  // the section that names it; empty: a fixed name
  std::string name;     // as the section names it (or the fixed name)
  std::string path;     // as the run opens it (resolve_path)
  bool written = false;
  // The restart file (read) and the dump (written): one file when a run
  // is continued.
  bool continues = false;

  // Where the name comes from, for the messages: "<section> section", or
  // "a fixed name".
  std::string origin() const;
};

class RunFiles {
 public:
  // A file the run reads, named by `section`; nothing for an empty name.
  void read(std::string what, std::string section, const std::string& name);
  // A file the run writes, named by `section`.
  void written(std::string what, std::string section, const std::string& name);
  // A file the run writes under a fixed name.
  void fixed(std::string what, const std::string& name);
  // The header and record files of the IAEA pair that the 80-character
  // name field `field` names (as the phase-space library opens them), read
  // or written, e.g. owner "the phase-space-file source's".
  void iaea_pair(const std::string& owner, std::string section, const std::string& field,
                 bool written);
  // The last file added: the restart file or the dump.
  void mark_continues();

  const std::vector<RunFile>& all() const { return files_; }

 private:
  std::vector<RunFile> files_;
};

// The first pair of files that breaks the rule (and is not the dump over
// the restart file), as the message that stops the run; empty when there is
// none. A file that the run writes and that is the input file, read on
// standard input (io), breaks it too.
std::string run_files_conflict(const RunFiles& files, const platform::Io& io);

// Whether the file at `path` is any file of `files` other than the entry
// `self` (the output being put in place).
bool is_another_run_file(const RunFiles& files, const RunFile& self);

}  // namespace driver
