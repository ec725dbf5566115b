/*
 * Reloads the setup file: remembers its path, reads it, creates its folders, hands the binary and
 * XML data paths to the master and refreshes the main lists, using the program's setup and master
 * by default.
 */
#include "app/Reload_setup.h"

#include "app/Master.h"
#include "app/Setup.h"

namespace {

// The program's setup file, as last loaded.
std::string& rememberedPath() {
  static std::string path;
  return path;
}

}  // namespace

int reload_setup(Tsetup& setup, Tmaster& master, const char* path) {
  // A null path is remembered as an empty string; the later steps run whatever read_setup_file
  // returns.
  rememberedPath() = path != nullptr ? path : "";
  const int result = setup.read_setup_file(path);
  setup.make_folders();
  master.set("path_bin", setup.get_path("PATH_DATA_BIN"));
  master.set("path_xml", setup.get_path("PATH_DATA_XML"));
  master.ui().main_refresh_lists();
  return result;
}

int reload_setup(const char* path) { return reload_setup(programSetup(), programMaster(), path); }

const std::string& setup_path() { return rememberedPath(); }
