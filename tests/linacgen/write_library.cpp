// Lays out the test suite's model library in a folder, for runs of
// VorlaneLinac outside the tests (the reference runs): every piece and
// "Meridant.mrd" as the generator tests lay them out, with the real material
// files that "Meridant.mrd" names in every model's material folder, so that
// Vorlane can run on what the generator writes there.
//
//   write_library FOLDER
#include <filesystem>
#include <iostream>
#include <string>

#include "linac_library.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::cerr << "usage: write_library FOLDER\n";
    return 2;
  }
  try {
    fs::create_directories(argv[1]);
    fs::current_path(argv[1]);
    linacgen_test::lay_out_library();
    for (const std::string& folder : linacgen_test::kMaterialFolders) linacgen_test::add_real_materials(folder);
  } catch (const std::exception& e) {
    std::cerr << "write_library: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
