// lumeda-cli: Lumeda's operations from the command line, one subcommand each.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/Cli_command.h"
#include "app/Cli_device.h"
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
    {"encode", "SETUP.xml [--station ID] [-o IMAGE.bin]", cli_encode},
    {"render", "IMAGE.bin", cli_render},
    {"status", "LINK", cli_status},
    {"get", "VAR LINK", cli_get},
    {"set", "VAR VALUE LINK", cli_set},
    {"sync", "[INTERVAL] LINK", cli_sync},
    {"control", "TYPE LINK", cli_control},
    {"param", "ID LINK", cli_param},
    {"eeprom-read", "[MASK] [-o FILE] LINK", cli_eeprom_read},
    {"eeprom-write", "SETUP.xml [--station ID] LINK", cli_eeprom_write},
    {"download", "[--start A] [--size N] [--incremental] LINK", cli_download},
    {"health", "LINK", cli_health},
    {"key-mac", "[--serial N] [--key none|new|new-if-none] [--transactions DIR] LINK", cli_key_mac},
    {"http-test", "[--bench FILE] [--server HOST] [--url URL] [--http-port N] LINK", cli_http_test},
    {"rfu", "FILE LINK", cli_rfu},
    {"production-test",
     "SERIAL (--dut PORT --board PORT --meter PORT --receiver PORT | --bench-settings FILE | --simulate [--fault NAME])"
     " [--sub-variant N]",
     cli_production_test},
    {"help", "", nullptr},
};

int usage(FILE* out) {
  std::fprintf(out, "usage: lumeda-cli COMMAND [ARGUMENTS]\ncommands:\n");
  for (const Tcli_command& c : kCommands) std::fprintf(out, "  %s %s\n", c.name, c.usage);
  std::fprintf(out,
               "LINK: --port NAME | --modem NUMBER --port NAME --pin TEXT | --tcp HOST:PORT [--pin TEXT] | --simulate\n"
               "      [--baud N] [--verbose N] [--setup FILE] [--bin DIR] [--xml DIR]\n");
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Every run draws its own values (the transmission offset of a schedule
  // synchronisation among them), however quickly runs follow each other.
  seedRandomGenerator();
  if (argc < 2) return usage(stderr);
  for (const Tcli_command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    if (c.run == nullptr) return usage(stdout);
    return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "lumeda-cli: unknown command \"%s\"\n", argv[1]);
  return usage(stderr);
}
