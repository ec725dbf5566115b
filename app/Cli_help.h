// The help of lumeda-cli: one text per command (`lumeda-cli COMMAND --help`,
// `lumeda-cli help COMMAND`) with its arguments, options, examples and exit
// status; the lists of variables (`help vars`) and control commands
// (`help controls`); the version (`--version`).
//
// Every example is a command line as typed in a shell. Those marked
// `offline` run as printed without a device — offline or against the probe
// simulated with --simulate — from a folder that holds a copy of the
// source tree's examples/ folder; the tests run each of them and check its
// exit status.
#pragma once

#include <span>
#include <string>
#include <vector>

// One example of a command.
struct Tcli_example {
  const char* line;   // the command line, starting with "lumeda-cli"
  const char* note;   // what it shows ("" for nothing)
  bool offline;       // runs without a device (see above)
  int exitCode;       // the exit status it ends with
};

// The help of one command.
struct Tcli_help {
  const char* command;    // as typed after lumeda-cli
  const char* synopsis;   // arguments and options, after the command name
  const char* summary;    // one line: what it does
  const char* details;    // paragraphs of explanation ("" none)
  const char* arguments;  // "  NAME  meaning" lines ("" none)
  const char* options;    // the command's own options, as lines ("" none)
  bool device;            // a device command: takes the link and output options
  std::span<const Tcli_example> examples;  // at least one
  const char* exitStatus; // "  N  meaning" lines
};

// Every command's help, in the order of the command list.
std::span<const Tcli_help> cli_helps();
// The help of `command`, or null.
const Tcli_help* cli_help(const char* command);
// The whole text of a command's help (ends with a line end).
std::string cli_help_text(const Tcli_help& help);
// The overview: usage, one line per command of `commands` (the program's,
// in its order) with its summary, where to find more.
std::string cli_usage_text(const std::vector<std::string>& commands);
// The variables get and set take: name, number and meaning, and which ones
// get can read.
std::string cli_variables_text();
// The control commands with their numbers and meaning.
std::string cli_controls_text();
// "lumeda-cli <version>" and a line end.
std::string cli_version_text();

// The whole help request, if argv (the arguments after "lumeda-cli") is
// one: "--help", "-h", "help [TOPIC]", "--version", or one of `commands`
// (the program's) followed anywhere by "--help" or "-h". Prints the text on
// standard output and sets `code` to 0, or, for an unknown topic, one error
// line on standard error and 2. Returns false (and prints nothing) when argv
// is no help request.
bool cli_help_request(int argc, char** argv, const std::vector<std::string>& commands, int& code);
