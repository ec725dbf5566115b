// lumeda-cli of this build run by the tests as a process, the way a user
// runs it: a fixture that gives each test a scratch folder of its own (the
// runs' working folder and HOME, removed afterwards), runs the program there
// to its end and writes input files into it; and the helpers that look at
// the lines a run printed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/Test_child.h"

// The program under test, in the build folder.
inline std::string cliPath() { return LUMEDA_CLI; }

// How long a run may take before it is killed, unless a fixture gives
// another limit.
inline constexpr int kRunLimitMs = 120000;

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// `text` holds `line` as a whole line.
inline bool hasLine(const std::string& text, const std::string& line) {
  const auto all = lines(text);
  return std::find(all.begin(), all.end(), line) != all.end();
}

// A line of `text` starts with `prefix`.
inline bool hasLinePrefix(const std::string& text, const std::string& prefix) {
  for (const std::string& line : lines(text)) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The lines of `text` that start with `prefix`.
inline std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : lines(text)) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// The first line of the errors that names the command ("" when none).
inline std::string firstError(const std::string& err) {
  for (const std::string& line : lines(err)) {
    if (line.rfind("lumeda-cli", 0) == 0) return line;
  }
  return "";
}

// What a finished run gave.
struct Trun {
  int code = -1;    // exit code, -1 when it did not end in time
  std::string out;  // standard output
  std::string err;  // standard error
  // Both streams: the trace goes to one of them.
  std::string all() const { return out + err; }
};

// A test that runs lumeda-cli in a scratch folder of its own.
class Tcli_run_test : public ::testing::Test {
 protected:
  // Makes the folder /tmp/lumeda_<stem>_XXXXXX; a run that takes longer
  // than `runLimitMs` is killed and gives code -1.
  explicit Tcli_run_test(const std::string& stem, int runLimitMs = kRunLimitMs) : runLimitMs_(runLimitMs) {
    std::string pattern = "/tmp/lumeda_" + stem + "_XXXXXX";
    const char* made = mkdtemp(pattern.data());
    folder = made != nullptr ? made : "/tmp";
  }
  // Removes the folder with all the runs left in it.
  ~Tcli_run_test() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Runs lumeda-cli with `args` in the folder to its end; its output goes
  // to the files "cli<N>.out" and "cli<N>.err" there.
  Trun run(const std::vector<std::string>& args) {
    Tchild child(cliPath(), args, folder, "cli" + std::to_string(++runs_));
    Trun result;
    if (!child.started()) return result;
    result.code = child.wait(runLimitMs_);
    result.out = child.output();
    result.err = child.errors();
    return result;
  }

  // Writes `text` to the file `name` in the folder; returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  std::string folder;  // working folder of the runs (and their HOME)

 private:
  int runLimitMs_;  // how long one run may take
  int runs_ = 0;    // runs so far (names their output files)
};
