// lumeda-cli commands for flash downloads and measures files.
//
//   lumeda-cli decode FILE [-o DIR]
//       Decodes the download file FILE into its measures file in DIR (the
//       current folder by default) and prints the measures file's path.
//   lumeda-cli measures FILE
//       Prints the data sets of the measures file FILE as tab-separated
//       rows: a header row ("time", "iso", then one column per slot that
//       any set fills), then one row per set; "-" marks a slot the set
//       does not fill.
//
// Both get the arguments after the command name and return the exit code:
// 0 success, 1 the measures file could not be written, 2 bad input
// (arguments, an unreadable or malformed file), with a one-line error on
// stderr.
#pragma once

int cli_decode(int argc, char** argv);
int cli_measures(int argc, char** argv);
