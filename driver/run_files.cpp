// The files of a run and the check that no output is another file of the
// run.
#include "driver/run_files.h"

#include "phasespace/source_table.h"
#include "platform/paths.h"

namespace driver {

std::string RunFile::origin() const {
  return section.empty() ? std::string("a fixed name") : section + " section";
}

void RunFiles::read(std::string what, std::string section, const std::string& name) {
  // An empty name means no file was named, so nothing is recorded and it cannot take part in a
  // conflict; written() and fixed() record even an empty name.
  if (name.empty()) return;
  files_.push_back(
      {std::move(what), std::move(section), name, platform::resolve_path(name), false});
}

void RunFiles::written(std::string what, std::string section, const std::string& name) {
  files_.push_back({std::move(what), std::move(section), name, platform::resolve_path(name), true});
}

void RunFiles::fixed(std::string what, const std::string& name) {
  files_.push_back({std::move(what), "", name, platform::resolve_path(name), true});
}

void RunFiles::iaea_pair(const std::string& owner, std::string section, const std::string& field,
                         bool written) {
  // Adds two entries, the header file first and then the record file; their path is the library's
  // own file name, not passed through resolve_path.
  for (const bool header : {true, false}) {
    const std::string f = phasespace::phsp_file_name(field, header);
    files_.push_back({owner + (header ? " header file" : " record file"), section, f, f, written});
  }
}

void RunFiles::mark_continues() {
  // Marks only the most recent entry, so it must be called right after the restart file or dump is
  // added; on an empty list it does nothing.
  if (!files_.empty()) files_.back().continues = true;
}

namespace {

std::string named(const RunFile& f) { return f.what + " " + f.name + " (" + f.origin() + ")"; }

// The message for output `o` that is file `f` of the run too. The output
// whose name the input gives is named first, so that the remedy can name it.
std::string conflict(const RunFile& a, const RunFile& b) {
  // The output is a when a is written and is either named by a section or paired with an input;
  // otherwise b. For example, a fixed-name output a with a section-named output b makes b the
  // output, so the remedy names its section.
  const RunFile& o = a.written && (!a.section.empty() || !b.written) ? a : b;
  const RunFile& f = &o == &a ? b : a;
  std::string text = "init:ERROR: " + named(o) + " is " + named(f) + ", which this run " +
                     (f.written ? "writes too" : "reads");
  // The remedy goes to whichever name the input controls: the output's section first, then the
  // other file's section, else both names are fixed.
  if (!o.section.empty()) return text + "; name another file for the output.";
  if (!f.section.empty())
    return text + "; the run writes " + o.name +
           " under that fixed name: name another file for the " +
           (f.written ? "output." : "input.");
  return text + "; the run writes both under fixed names: they must be two files.";
}

}  // namespace

std::string run_files_conflict(const RunFiles& files, const platform::Io& io) {
  const std::vector<RunFile>& all = files.all();
  for (const RunFile& o : all) {
    // The standard-input check runs before the pairwise scan, so this message wins over any pair
    // conflict.
    if (!o.written || !io.standard_input_is(o.path)) continue;
    std::string text = "init:ERROR: " + named(o) + " is the input file, read on standard input; ";
    return text + (o.section.empty() ? "the run writes that file under its fixed name: keep the "
                                       "input file under another name."
                                     : "name another file for the output.");
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      const RunFile& a = all[i];
      const RunFile& b = all[j];
      if (!a.written && !b.written) continue;  // two inputs may be one file
      // A pair is skipped only when both entries are marked, which is the dump written over the
      // restart file.
      if (a.continues && b.continues) continue;
      if (platform::same_file(a.path, b.path)) return conflict(a, b);
    }
  }
  return {};
}

bool is_another_run_file(const RunFiles& files, const RunFile& self) {
  for (const RunFile& f : files.all()) {
    // The entry itself is recognised by equal what and name, not by identity, so any entry
    // matching both is skipped.
    if (f.what == self.what && f.name == self.name) continue;
    if (platform::same_file(f.path, self.path)) return true;
  }
  return false;
}

}  // namespace driver
