// lumeda-cli commands for flash downloads and measures files.
//
//   lumeda-cli decode FILE [-o DIR]
//       Decodes the download file FILE into its measures file in DIR (the
//       current folder by default; created with its parents when missing)
//       and prints the measures file's path. The file is named as a
//       download names it (measures_<station>_<date>.xml); an existing file
//       is never replaced: the new one gets "-1", "-2", ... before ".xml".
//       Refused as bad input, with no file written: an empty file, a file
//       that starts with '<' but whose header is no download element, and a
//       file without a header (raw flash) in which no record decodes.
//   lumeda-cli measures FILE
//       Prints the data sets of the measures file FILE as tab-separated
//       rows: a header row ("time", "iso", then one column per slot that
//       any set fills), then one row per set; "-" marks a slot the set
//       does not fill.
//
// Both get the arguments after the command name and return the exit code:
// 0 success, 1 the folder or the measures file could not be written, 2 bad
// input (arguments, an unreadable, empty or malformed file), with a
// one-line error on stderr.
#pragma once

int cli_decode(int argc, char** argv);
int cli_measures(int argc, char** argv);
