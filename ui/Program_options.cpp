/*
 * Parses the command line into a Tprogram_options and builds the --help text. Plain flags (--help,
 * -h, --demo, --simulate) are matched whole. Any other argument must name an entry of
 * kValueOptions exactly, either up to its first '=' or as a whole, with the value taken from after
 * the '=' or from the next argument. --log-dir is the only value option that does not count as
 * "another option", so --demo accepts it. The --demo conflict is checked only after the whole
 * loop, so argument order does not matter.
 */
#include "ui/Program_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The options that take a value.
enum class Tvalue_option { kVariant, kSubVariant, kSetup, kBenchSettings, kLogDir };

// Pairs an option's exact spelling with its kind; a prefix or abbreviation never matches.
struct Tvalue_option_name {
  const char* name;
  Tvalue_option option;
};

constexpr Tvalue_option_name kValueOptions[] = {
    {"--variant", Tvalue_option::kVariant},
    {"--sub-variant", Tvalue_option::kSubVariant},
    {"--setup", Tvalue_option::kSetup},
    {"--bench-settings", Tvalue_option::kBenchSettings},
    {"--log-dir", Tvalue_option::kLogDir},
};

// A whole decimal number with an optional sign, within int.
bool readInt(const std::string& text, int& value) {
  // Checks digits before calling strtoll, so spaces, "0x10", "1.5" and a lone sign are refused,
  // where strtoll alone would accept a leading part. "2147483648" fits in a long long but is over
  // INT_MAX, so the range test refuses it; errno covers inputs too long even for long long.
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || n < INT_MIN || n > INT_MAX) return false;
  value = static_cast<int>(n);
  return true;
}

}  // namespace

bool parse_program_options(int argc, const char* const* argv, Tprogram_options& options, std::string& error) {
  // --log-dir, --help and --demo leave this false; it only feeds the --demo check after the loop.
  bool others = false;  // an option other than --demo and --help was given
  for (int i = 1; i < argc; ++i) {
    // A null entry becomes "". It matches no option, so it is reported as unexpected argument "".
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--demo") {
      options.demo = true;
      continue;
    }
    if (arg == "--simulate") {
      options.simulate = true;
      others = true;
      continue;
    }
    // Only the first '=' splits: "--setup=a=b.xml" gives the value "a=b.xml". "--variant=" gives
    // an empty value, which readInt then refuses.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const Tvalue_option_name* known = nullptr;
    for (const Tvalue_option_name& option : kValueOptions) {
      if (name == option.name) known = &option;
    }
    // Text starting with '-' is reported as an unknown option; anything else as an unexpected
    // argument.
    if (known == nullptr) {
      error = arg.rfind("-", 0) == 0 ? "unknown option \"" + arg + "\" (see --help)"
                                     : "unexpected argument \"" + arg + "\" (see --help)";
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc && argv[i + 1] != nullptr) {
      value = argv[++i];
    } else {
      error = name + " needs a value";
      return false;
    }
    // Handled before others is set, so "--demo --log-dir x" passes the final check.
    if (known->option == Tvalue_option::kLogDir) {
      if (value.empty()) {
        error = name + " needs a folder";
        return false;
      }
      options.logDir = value;
      continue;
    }
    others = true;
    switch (known->option) {
      case Tvalue_option::kVariant:
      case Tvalue_option::kSubVariant: {
        int number = 0;
        if (!readInt(value, number)) {
          error = name + " needs a whole number, not \"" + value + "\"";
          return false;
        }
        (known->option == Tvalue_option::kVariant ? options.variant : options.subVariant) = number;
        break;
      }
      case Tvalue_option::kSetup:
      case Tvalue_option::kBenchSettings:
        if (value.empty()) {
          error = name + " needs a file name";
          return false;
        }
        (known->option == Tvalue_option::kSetup ? options.setupFile : options.benchSettingsFile) = value;
        break;
      // Already handled above; listed so the switch covers every enumerator.
      case Tvalue_option::kLogDir:
        break;
    }
  }
  // "--demo --variant 3" fails here. "--demo --help" passes, and run_lumeda shows the help first.
  if (options.demo && others) {
    error = "--demo runs without the window and takes no other option";
    return false;
  }
  return true;
}

std::string program_usage() {
  // Starts as a std::string so the + with std::to_string and the remaining literals builds one
  // string.
  return std::string(
             "Usage: lumeda [--variant N] [--sub-variant N] [--setup FILE] [--bench-settings FILE] [--simulate]\n"
             "              [--log-dir DIR]\n"
             "       lumeda --demo [--log-dir DIR]\n"
             "       lumeda --help\n"
             "\n"
             "Lumeda's window: service, configuration and production test of the field devices.\n"
             "\n"
             "  --variant N            product variant (this build: ") +
         std::to_string(LUMEDA_PRODUCT_VARIANT) +
         "): 1 station tool, 3 and 4 radio repeater\n"
         "                         tool, 5 production tester, 6 KSN-2 probe tool, 7 DAV LoRa tool,\n"
         "                         8 KNS2 remote display, 9 the same with the remote-command inbox\n"
         "                         \"LUMEDA_BRIDGE\"; any other number shows no page\n"
         "  --sub-variant N        tester title of variant 5 (this build: " +
         std::to_string(LUMEDA_PRODUCT_SUB_VARIANT) +
         ")\n"
         "  --setup FILE           setup file read at start: stations, COM entries, data folders\n"
         "  --bench-settings FILE  start-up settings: ports of the test bench, QDLG_PORT (the port\n"
         "                         variants 8 and 9 connect at start), server of the HTTP test\n"
         "  --simulate             a substitute DAV LoRa probe inside the program, listed as an extra\n"
         "                         COM port; variants 8 and 9 connect to it when QDLG_PORT is not set;\n"
         "                         in variant 5 a substitute production bench instead\n"
         "  --demo                 no window: a short service session on a simulated probe, shown in\n"
         "                         the terminal\n"
         "  --log-dir DIR          folder of the daily log files (created when missing) instead of \"log\"\n"
         "                         under the working directory\n"
         "  --help                 this text\n"
         "\n"
         "The daily log (one file per weekday, readable by its owner only) is written to \"log\" under the\n"
         "working directory unless --log-dir names another folder. Exit code 0; 1 when there is no\n"
         "display for the window; 2 for a bad option or a settings file that cannot be used.\n";
}
