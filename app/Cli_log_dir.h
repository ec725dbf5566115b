// --log-dir DIR, which every lumeda-cli command takes: the folder of the
// daily log files instead of "log" under the working directory (created
// with its parents when missing; see core/Logf_day.h).
#pragma once

// Takes every "--log-dir DIR" out of argv[1 .. argc - 1] (the arguments
// after it move up, argc shrinks) and makes the last DIR the daily log's
// folder. Returns false, after one line on stderr, when --log-dir has no
// folder after it.
bool cli_take_log_dir(int& argc, char** argv);
