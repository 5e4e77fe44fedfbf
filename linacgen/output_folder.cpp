// VorlaneLinac's output folder: the staging of a run's files, the checks
// and copies of run mode 2, and the folder operations.
#include "linacgen/output_folder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/copy_file.h"
#include "platform/paths.h"
#include "platform/stop.h"
#include "platform/write_result.h"

namespace linacgen {

namespace {

namespace fs = std::filesystem;

// Resolves the folder, with or without regard to case as `case_insensitive` says, then strips
// trailing slashes so callers can append "/" + name; a lone "/" is kept. A resolved "lib/mat//"
// becomes "lib/mat".
std::string folder_path(std::string_view folder, bool case_insensitive) {
  std::string p = platform::resolve_path(folder, case_insensitive);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Lower-cases a copy byte by byte through unsigned char, so bytes above 127 never reach tolower as
// negative values. In this file it serves only the case-only hint in commit.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Why an entry of the material folder (whose own type, links followed, is
// `type`) cannot be copied; "" for a regular file.
std::string not_copyable(const fs::path& entry, fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
      return "";
    case fs::file_type::directory:
      return "it is a folder";
    case fs::file_type::fifo:
      return "it is a FIFO";
    case fs::file_type::socket:
      return "it is a socket";
    case fs::file_type::block:
    case fs::file_type::character:
      return "it is a device";
    // status() follows links and the entry itself was listed, so not_found here means a link whose
    // target is missing. If read_symlink also fails, the message says "a file" instead of the
    // target.
    case fs::file_type::not_found: {
      std::error_code ec;
      const fs::path target = fs::read_symlink(entry, ec);
      return "it is a link to " + (ec ? std::string("a file") : target.string()) + ", which does not exist";
    }
    // Every other type (none, unknown, ...) is refused with one general wording.
    default:
      return "it is not a regular file";
  }
}

// The names of the entries of the material folder `from`, in their order,
// each checked to be a regular file (links followed) that can be read: the
// first that is not stops the run naming it, before anything is copied.
std::vector<std::string> material_files(const std::string& from) {
  std::error_code ec;
  std::vector<fs::path> entries;
  // The iteration ends at the first listing error. Entries are gathered and then sorted by path,
  // so the checks and the later copies follow name order whatever order the file system lists them
  // in.
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) platform::stop("Input error: " + from + ": cannot read the folder: " + platform::system_reason(ec.value()));
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> names;
  for (const fs::path& e : entries) {
    // Messages name the entry under `from` as given, which is the folder as folder_path resolved
    // it, not the iterator's path.
    const std::string path = from + "/" + e.filename().string();
    std::error_code sec;
    // A status error is not reported on its own: the type it leaves (not_found or none) ends up in
    // one of not_copyable's refusals.
    const fs::file_status st = fs::status(e, sec);
    const std::string why = not_copyable(e, st.type());
    if (!why.empty()) platform::stop("Input error: " + path + ": cannot copy it into the output folder: " + why);
    // errno is cleared so that the reason given is fopen's own. The file is opened only to prove
    // it can be read and is closed at once.
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
      platform::stop("Input error: " + path + ": cannot read the file: " + platform::system_reason(errno));
    std::fclose(f);
    names.push_back(e.filename().string());
  }
  return names;
}

// Whether `path` is a folder itself (not a link to one, which a rename
// replaces).
bool is_real_folder(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is no folder here: a rename or
  // copy onto it replaces the link and does not write into the folder.
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

}  // namespace

// ---- The staging folder --------------------------------------------------------

OutputStage::OutputStage() {
  std::error_code ec;
  // create_directories returns true only when it made a folder, so made_output_ records whether
  // the destructor may remove ./output again.
  made_output_ = fs::create_directories(kOutputFolder, ec);
  std::error_code dec;
  // The result is judged by is_directory, not by the return value, because an existing folder
  // makes create_directories return false with no error. ENOTDIR covers an existing non-folder at
  // that path.
  if (!fs::is_directory(kOutputFolder, dec)) {
    const int err = ec ? ec.value() : ENOTDIR;
    platform::stop(std::string("Output error: cannot create the folder ") + kOutputFolder + ": " +
                   platform::system_reason(err));
  }
  const std::string staging = std::string(kOutputFolder) + "/" + kStagingName;
  fs::remove_all(staging, ec);  // what a killed run left
  // create_directory returns false for a name that already exists, so a leftover that remove_all
  // could not delete stops here too (EEXIST when no error code was set). The destructor does not
  // run for a stage whose construction stops, so the output folder made above is removed here
  // first.
  if (!fs::create_directory(staging, ec) || ec) {
    std::error_code rec;
    if (made_output_) fs::remove(kOutputFolder, rec);
    platform::stop("Output error: cannot create the folder " + staging + ": " +
                   platform::system_reason(ec ? ec.value() : EEXIST));
  }
  // The trailing "/" lets writers append bare file names. folder_ is empty only before this point
  // or after commit, and the destructor takes empty as nothing to remove.
  folder_ = staging + "/";
}

OutputStage::~OutputStage() {
  // After commit folder_ is empty, so the destructor removes nothing and keeps the output folder
  // the run made.
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
  if (made_output_) fs::remove(kOutputFolder, ec);  // only when it is empty again
}

void OutputStage::commit(const ModelMaterials* materials, const WorkFiles& work) {
  const std::string out = kOutputFolder;
  std::error_code ec;

  // The staged files to put in place: in run mode 2 not the working files.
  std::set<std::string> working;
  // Working-file paths are normalized so they can be compared with folder_ + name, folder_ itself
  // ending in "/".
  for (const WorkFile& w : work) working.insert(platform::normalize_path(w.path));
  std::vector<std::string> staged;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Without materials every staged file is kept, working files included.
    if (materials != nullptr && working.count(folder_ + name) != 0) continue;
    staged.push_back(name);
  }
  if (ec)
    platform::stop("Output error: cannot list the folder " + folder_ + ": " + platform::system_reason(ec.value()));
  std::sort(staged.begin(), staged.end());

  // The checks, before the output folder changes.
  std::string from;
  std::vector<std::string> copies;
  if (materials != nullptr) {
    from = folder_path(materials->folder, true);
    std::error_code dec;
    if (!fs::is_directory(from, dec)) platform::stop("Input error: " + from + ": cannot open the folder");
    copies = material_files(from);
    for (const NamedMaterial& m : materials->named) {
      const std::string where = "material " + std::to_string(m.index) + " (Meridant.mrd, record " +
                                std::to_string(m.record) + ")";
      // The staged files are renamed after the material copies, so a named material that the run
      // also stages would be silently replaced; it is refused instead.
      if (std::find(staged.begin(), staged.end(), m.file) != staged.end()) {
        platform::stop("Input error: LaneLinac.in names as " + where + " the file " + m.file +
                       ", which VorlaneLinac writes into the output folder itself");
      }
      if (std::find(copies.begin(), copies.end(), m.file) != copies.end()) continue;
      std::string hint;
      // The hint names an entry that matches only when case is ignored; if several match, the last
      // one in name order is named.
      for (const std::string& c : copies) {
        if (lower(c) == lower(m.file)) hint = "; it holds " + c + ", and Vorlane opens the name as written";
      }
      platform::stop("Input error: the model's material folder " + from + " holds no file " + m.file +
                     ", which LaneLinac.in names as " + where + hint);
    }
    // These folder checks run before clear_folder for every file, because clear_folder leaves
    // folders in place and a copy onto one would otherwise fail only after the output folder had
    // been emptied.
    for (const std::string& name : copies) {
      if (is_real_folder(out + "/" + name)) {
        platform::stop("Output error: cannot copy " + from + "/" + name + " to " + out + "/" + name + ": " +
                       platform::system_reason(EISDIR));
      }
    }
  }
  for (const std::string& name : staged) {
    if (is_real_folder(out + "/" + name)) {
      platform::stop("Output error: cannot create " + out + "/" + name + ": " + platform::system_reason(EISDIR));
    }
  }

  // The output folder changes from here on.
  if (materials != nullptr) {
    // Every refusal the checks above can foresee has already stopped the run; a stop from here on
    // leaves the output folder emptied or partly filled.
    clear_folder(out);
    for (const std::string& name : copies) {
      const std::string source = from + "/" + name;
      const std::string target = out + "/" + name;
      // The result tells whether reading the source or writing the target failed, and that picks
      // the input or output wording.
      const platform::CopyResult r = platform::copy_whole(source, target);
      if (r.ok()) continue;
      if (r.reading) platform::stop("Input error: " + source + ": cannot read the file: " + r.failure.reason);
      platform::stop("Output error: cannot copy " + source + " to " + target + ": " + r.failure.reason);
    }
  }
  for (const std::string& name : staged) {
    const std::string source = folder_ + name;
    const std::string target = out + "/" + name;
    // The staging folder lies inside ./output, so each file is moved by a rename that replaces a
    // file of the same name.
    fs::rename(source, target, ec);
    if (ec) {
      platform::stop("Output error: cannot put " + source + " in place as " + target + ": " +
                     platform::system_reason(ec.value()));
    }
  }
  // What is left (the skipped working files) goes with the staging folder. Clearing folder_ keeps
  // the destructor from removing anything more, the output folder included.
  fs::remove_all(folder_, ec);
  folder_.clear();
}

// ---- Folder operations -------------------------------------------------------

void clear_folder(std::string_view folder) {
  // The folder is resolved with regard to case, unlike the model-library material folder.
  const std::string dir = folder_path(folder, false);
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // is_directory follows links, so a link to a folder is kept. An entry whose check fails (the
    // error is ignored) counts as a file and is removed.
    if (!it->is_directory(sec)) doomed.push_back(it->path());
  }
  if (ec) platform::stop("Output error: cannot list the folder " + dir + ": " + platform::system_reason(ec.value()));
  // Every entry is listed before any is removed, so the removals do not disturb the iteration.
  for (const fs::path& p : doomed) {
    fs::remove(p, ec);
    if (ec) platform::stop("Output error: cannot remove " + p.string() + ": " + platform::system_reason(ec.value()));
  }
}

void remove_files(const WorkFiles& files) {
  std::string first_failure;
  for (const WorkFile& f : files) {
    const std::string path = platform::normalize_path(f.path);
    std::error_code ec;
    fs::remove(path, ec);  // a file that does not exist is no failure
    if (ec && first_failure.empty()) {
      first_failure = "Output error: cannot remove the working file " + path + ": " +
                      platform::system_reason(ec.value());
    }
  }
  if (!first_failure.empty()) platform::stop(first_failure);
}

void hide_files(std::string_view /*folder*/) {}

}  // namespace linacgen
