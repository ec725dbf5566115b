// One subcommand of lumeda-cli: its name, a one-line usage text and the
// function that runs it. A command function gets the arguments after the
// command name, prints its results on stdout and its errors on stderr, and
// returns the process exit code (Tcli_exit).
#pragma once

#include <cstdio>
#include <string>

// The exit codes of every lumeda-cli command: the same kind of failure
// gives the same code whatever the command.
//   0  success
//   1  the device or a file failed: the port or address could not be opened
//      or reached, the device refused the login or a command or did not
//      answer, the operation ended with an error, a result file or folder
//      could not be written (production-test: also a test that failed)
//   2  bad input, nothing was done: malformed arguments, an input file that
//      cannot be read or is not what the command takes (a setup document
//      that does not parse, a station that is missing or not chosen, values
//      the configurer would change with --strict, a download file that is
//      not one, a firmware file that fails its check)
//   3  cancelled by the user (SIGINT or SIGTERM, Ctrl-C)
enum Tcli_exit : int {
  kCliExitOk = 0,
  kCliExitFailed = 1,
  kCliExitBadInput = 2,
  kCliExitCancelled = 3,
};

// Prints the one error line of a command, "lumeda-cli COMMAND: MESSAGE",
// on stderr; returns kCliExitBadInput.
inline int cli_bad_input(const char* command, const std::string& message) {
  std::fprintf(stderr, "lumeda-cli %s: %s\n", command, message.c_str());
  return kCliExitBadInput;
}

// An option of a command line: takes a value when `value` is not null;
// `given` is set when the option appears.
struct Tcli_option {
  const char* name;    // as typed, "--start"
  std::string* value;  // receives the value; null for an option without one
  bool* given;         // set when the option appears; may be null
};

struct Tcli_command {
  const char* name;   // as typed after lumeda-cli
  const char* usage;  // arguments, for the help text
  int (*run)(int argc, char** argv);
};
