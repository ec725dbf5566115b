// lumeda-cli: Lumeda's operations from the command line, one subcommand each.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "app/Cli_check.h"
#include "app/Cli_command.h"
#include "app/Cli_device.h"
#include "app/Cli_help.h"
#include "app/Cli_log_dir.h"
#include "app/Cli_ports.h"
#include "app/Cli_production.h"
#include "core/Lib_cpp_os.h"
#include "data/Cli_decode.h"
#include "data/Cli_mbus.h"
#include "eeprom/Cli_eeprom.h"

namespace {

const Tcli_command kCommands[] = {
    {"decode", "FILE [-o DIR]", cli_decode},
    {"measures", "FILE", cli_measures},
    {"mbus", "HEX", cli_mbus},
    {"wmbus", "HEX", cli_wmbus},
    {"encode", "SETUP.xml [--station ID] [-o IMAGE.bin] [--strict]", cli_encode},
    {"check", "SETUP.xml [--station ID]", cli_check},
    {"render", "IMAGE.bin", cli_render},
    {"status", "LINK", cli_status},
    {"get", "VAR LINK", cli_get},
    {"set", "VAR VALUE LINK", cli_set},
    {"sync", "[INTERVAL] LINK", cli_sync},
    {"control", "TYPE LINK", cli_control},
    {"param", "ID LINK", cli_param},
    {"eeprom-read", "[MASK] [-o FILE] LINK", cli_eeprom_read},
    {"eeprom-write", "SETUP.xml [--station ID] [--strict] LINK", cli_eeprom_write},
    {"download", "[--start A] [--size N] [--incremental] LINK", cli_download},
    {"health", "LINK", cli_health},
    {"key-mac", "[--serial N] [--key none|new|new-if-none] [--transactions DIR] LINK", cli_key_mac},
    {"http-test", "[--bench FILE] [--server HOST] [--url URL] [--http-port N] LINK", cli_http_test},
    {"rfu", "FILE LINK", cli_rfu},
    {"production-test",
     "SERIAL (--dut PORT --board PORT --meter PORT --receiver PORT | --bench-settings FILE | --simulate [--fault NAME])"
     " [--sub-variant N]",
     cli_production_test},
    {"ports", "[--json]", cli_ports},
    {"help", "[COMMAND | vars | controls]", nullptr},
};

// The names of the commands, in the order of the list.
std::vector<std::string> commandNames() {
  std::vector<std::string> names;
  for (const Tcli_command& c : kCommands) names.emplace_back(c.name);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  // Every run draws its own values (the transmission offset of a schedule
  // synchronisation among them), however quickly runs follow each other.
  seedRandomGenerator();
  // Any command: where the daily log goes.
  if (!cli_take_log_dir(argc, argv)) return kCliExitBadInput;
  const std::vector<std::string> names = commandNames();
  if (argc < 2) {
    std::fputs(cli_usage_text(names).c_str(), stderr);
    return 2;
  }
  // --help, --version, help TOPIC, COMMAND --help.
  int code = 0;
  if (cli_help_request(argc - 1, argv + 1, names, code)) return code;
  for (const Tcli_command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0 || c.run == nullptr) continue;
    return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "lumeda-cli: unknown command \"%s\"; lumeda-cli help lists the commands\n", argv[1]);
  return 2;
}
