// One subcommand of lumeda-cli: its name, a one-line usage text and the
// function that runs it. A command function gets the arguments after the
// command name, prints its results on stdout and its errors on stderr, and
// returns the process exit code: 0 success, 1 the operation failed, 2 bad
// input (malformed arguments or files), 3 cancelled.
#pragma once

struct Tcli_command {
  const char* name;   // as typed after lumeda-cli
  const char* usage;  // arguments, for the help text
  int (*run)(int argc, char** argv);
};
