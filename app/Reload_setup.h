// Loading a setup file into the running program: what the station choice
// window's "Reload setup" and "Load Setup..." do, and what the command
// line's --setup option does before a device command.
#pragma once

#include <string>

class Tmaster;
class Tsetup;

// Remembers `path` as the program's setup file (setup_path), reads it into
// `setup` (Tsetup::read_setup_file: an unreadable file leaves the previous
// content in place), creates the setup's folders (Tsetup::make_folders:
// data bin, data xml, and the log folders that are not empty; a folder that
// cannot be created is logged), gives `master` "path_bin" = the data bin
// folder and "path_xml" = the data xml folder, and tells the master's user
// interface that the lists changed (main_refresh_lists). Returns the
// reading result (0 = correct, see Tsetup::read_setup_file). Loop thread
// only.
int reload_setup(Tsetup& setup, Tmaster& master, const char* path);

// The same with the program's setup holder and master (programSetup,
// programMaster).
int reload_setup(const char* path);

// The path last given to reload_setup ("" before the first).
const std::string& setup_path();
