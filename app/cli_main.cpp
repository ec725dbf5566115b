// lumeda-cli: Lumeda's operations from the command line, one subcommand each.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/Cli_command.h"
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
    {"help", "", nullptr},
};

int usage(FILE* out) {
  std::fprintf(out, "usage: lumeda-cli COMMAND [ARGUMENTS]\ncommands:\n");
  for (const Tcli_command& c : kCommands) std::fprintf(out, "  %s %s\n", c.name, c.usage);
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  for (const Tcli_command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    if (c.run == nullptr) return usage(stdout);
    return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "lumeda-cli: unknown command \"%s\"\n", argv[1]);
  return usage(stderr);
}
