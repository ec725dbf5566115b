/*
 * Strips each "--log-dir DIR" pair out of the argument list in place, moving the remaining
 * arguments up and null-terminating the list, and hands each DIR to the daily log in turn, so the
 * last one wins.
 */
#include "app/Cli_log_dir.h"

#include <cstdio>
#include <cstring>

#include "core/Logf_day.h"

bool cli_take_log_dir(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || std::strcmp(argv[i], "--log-dir") != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    if (i + 1 >= argc || argv[i + 1] == nullptr || argv[i + 1][0] == '\0') {
      std::fprintf(stderr, "lumeda-cli: --log-dir needs a folder\n");
      return false;
    }
    dailyLog().set_folder(argv[++i]);
  }
  argc = kept;
  argv[argc] = nullptr;
  return true;
}
