// VorlaneLinac's output folder ("output" below the working folder) and the
// folder operations of run mode 2, done directly (never through a command
// shell).
//
// A driver writes every file of the output folder (the input file, the head
// geometry and the working files made there) into a staging folder inside
// it first, and puts them in place only once the whole run has been
// generated (OutputStage::commit). A run that stops before (a refused jaw, a
// wrong energy, a damaged or missing piece, a line of "Meridant.mrd" that
// does not fit, a material missing from the model library, ...) so leaves
// the output folder as it was, byte for byte (decision 21); in run mode 2
// the folder is emptied only after every check that can refuse the copies
// into it has passed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "linacgen/descramble.h"
#include "linacgen/linac_parameters.h"

namespace linacgen {

// The output folder, and the staging folder inside it.
constexpr char kOutputFolder[] = "./output";
constexpr char kStagingName[] = ".vorlanelinac-new";

// What run mode 2 (and the water phantom) copies into the output folder: the
// model's material folder (a model-library path, resolved without regard to
// case), every file of which is copied, and the material files that the
// generated input file names, each of which must be one of them (none for
// the phantom, which writes no input file).
struct ModelMaterials {
  std::string folder;
  std::vector<NamedMaterial> named;
};

// The staging folder of one run.
class OutputStage {
 public:
  // Creates the output folder when it is missing, and the empty staging
  // folder "./output/.vorlanelinac-new/" in it (one left by a run that was
  // killed is removed first). Stops: "Output error: cannot create the
  // folder <folder>: <reason>", with the system's reason.
  OutputStage();
  // Removes the staging folder and what it still holds: nothing of a run
  // that stopped reaches the output folder (nor does the output folder
  // stay behind when the run made it and it is empty).
  ~OutputStage();
  OutputStage(const OutputStage&) = delete;
  OutputStage& operator=(const OutputStage&) = delete;

  // The folder the run writes its files of the output folder into, with its
  // closing "/" (for linac_parameters::output_folder).
  const std::string& folder() const { return folder_; }

  // Puts the run's files in place. Without `materials` (run modes other
  // than 2): every staged file replaces the file of its name in the output
  // folder, which keeps its other files. With `materials` (run mode 2, the
  // phantom), first the checks, each of which stops the run with the output
  // folder as it was:
  //  - the material folder exists ("Input error: <folder>: cannot open the
  //    folder") and can be listed ("Input error: <folder>: cannot read the
  //    folder: <reason>");
  //  - each of its entries is a regular file that can be read, a link to
  //    one included: "Input error: <entry>: cannot copy it into the output
  //    folder: it is a folder" (likewise "a link to <target>, which does
  //    not exist", "a FIFO", "a socket", "a device", ...), "Input error:
  //    <entry>: cannot read the file: <reason>";
  //  - each material file that the input file names is one of them, under
  //    the name that Vorlane opens: "Input error: the model's material
  //    folder <folder> holds no file <name>, which LaneLinac.in names as
  //    material <M> (Meridant.mrd, record <n>)", with the entry that
  //    differs from it in case only, when one does; and none is named like
  //    a file that the run writes there;
  //  - no file to be put into the output folder (a material file, a staged
  //    file) is to replace a folder there: "Output error: cannot copy
  //    <entry> to ./output/<name>: Is a directory", "Output error: cannot
  //    create ./output/<name>: Is a directory".
  // Then the output folder is emptied (clear_folder), the material files
  // are copied into it in the order of their names (each through a
  // temporary beside its target, so that a copy that fails, "Input error:
  // <entry>: cannot read the file: <reason>" or "Output error: cannot copy
  // <entry> to <target>: <reason>", leaves no cut file), and the staged
  // files that are no working files (`work`) are put in place. A staged
  // file that cannot be renamed into the output folder stops the run:
  // "Output error: cannot put <staged file> in place as <target>: <reason>".
  // The staging folder is removed at the end.
  void commit(const ModelMaterials* materials, const WorkFiles& work);

 private:
  std::string folder_;
  bool made_output_ = false;
};

// Removes every file (not the folders) of `folder`. Stops, naming it with
// the system's reason, at a folder that cannot be listed (a missing one
// included) or a file that cannot be removed ("Output error: cannot list
// the folder <folder>: <reason>", "Output error: cannot remove <file>:
// <reason>"), so that new files are never mixed with stale ones unnoticed.
void clear_folder(std::string_view folder);

// Removes the named files, those that exist. Run mode 2 removes with it the
// working files that its run wrote, and only those. When a file that exists
// cannot be removed, the others are still removed, then the run stops
// naming the first such one: "Output error: cannot remove the working file
// <file>: <reason>".
void remove_files(const WorkFiles& files);

// Marks the files of `folder` hidden. POSIX file systems have no hidden
// attribute (a leading dot would rename the files Vorlane is to read), so
// this does nothing.
void hide_files(std::string_view folder);

}  // namespace linacgen
