// The command line of the windowed program `lumeda`.
//
//   lumeda [--variant N] [--sub-variant N] [--setup FILE]
//          [--bench-settings FILE] [--simulate] [--log-dir DIR]
//   lumeda --demo [--log-dir DIR]
//   lumeda --help
//
// --variant and --sub-variant default to the build's product variant and
// sub-variant (LUMEDA_PRODUCT_VARIANT, LUMEDA_PRODUCT_SUB_VARIANT); any whole
// number is taken (a variant outside 1 and 3..9 shows no page). An option's
// value follows it as the next argument or after '=' ("--variant=8").
// Given twice, the last one counts. --demo runs the terminal demonstration
// and takes no other option but --log-dir (the folder of the daily log
// files instead of "log" under the working directory). Qt's own settings come from its environment
// variables (QT_QPA_PLATFORM, ...), not from the command line.
#pragma once

#include <string>

struct Tprogram_options {
  int variant = LUMEDA_PRODUCT_VARIANT;             // --variant: product variant
  int subVariant = LUMEDA_PRODUCT_SUB_VARIANT;      // --sub-variant: tester title of variant 5
  std::string setupFile;                            // --setup: loaded at start; "" none
  std::string benchSettingsFile;                    // --bench-settings: start-up settings; "" none
  bool simulate = false;                            // --simulate: a substitute DAV LoRa probe in the program
  bool demo = false;                                // --demo: the terminal demonstration, no window
  bool help = false;                                // --help: the usage text, nothing else
  std::string logDir;                               // --log-dir: folder of the daily log; "" the default
};

// Reads argv[1 .. argc - 1] into options (argv[0] is the program's name).
// Returns true when the command line is good; otherwise false with one line
// in `error` naming the argument that is wrong and why (without a line end).
bool parse_program_options(int argc, const char* const* argv, Tprogram_options& options, std::string& error);

// The --help text, ending with a line end.
std::string program_usage();
