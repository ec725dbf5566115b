// The help of lumeda-cli: a text for every command the program has, the
// variable and control lists, and every example that runs without a device
// run as printed, in a shell, from a folder holding the examples.
#include "app/Cli_help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/Cli_test_run.h"
#include "app/Cli_vocabulary.h"
#include "device/Device_variables.h"

namespace {

namespace fs = std::filesystem;

// Fixture that runs the built program through Tcli_run_test; the command list each test checks
// comes from the program's own `help` output, not from cli_helps().
class CliHelp : public Tcli_run_test {
 protected:
  CliHelp() : Tcli_run_test("cli_help") {}

  // The commands `lumeda-cli help` lists.
  std::vector<std::string> listedCommands() {
    // Takes the lines after "commands:" that start with two spaces, and from each the word before
    // the next space. For example "  get VAR ..." gives "get"; a line "  ports" with no further
    // space gives "ports", because find returns npos and substr then takes the rest of the line.
    const Trun r = run({"help"});
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> names;
    bool inList = false;
    for (const std::string& line : lines(r.out)) {
      if (line == "commands:") {
        inList = true;
        continue;
      }
      if (!inList) continue;
      // The list ends at the first line that is not indented, so later sections of the help are
      // not read as commands.
      if (line.rfind("  ", 0) != 0) break;
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return names;
  }
};

TEST_F(CliHelp, EveryCommandHasItsHelpWithArgumentsExamplesAndExitStatus) {
  const std::vector<std::string> commands = listedCommands();
  // A floor of 20 makes a broken parse that finds few or no commands fail, instead of the loops
  // below passing with nothing to check.
  ASSERT_GE(commands.size(), 20u);
  // Every help text is of a command the program has, and the other way round.
  for (const Tcli_help& help : cli_helps()) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), help.command), commands.end())
        << help.command << " has a help text but is no command";
  }
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // cli_help gives null for a name it has no text for.
    const Tcli_help* help = cli_help(command.c_str());
    ASSERT_NE(help, nullptr) << "no help text";
    EXPECT_FALSE(help->examples.empty());
    // Both option forms must print exactly the help text on stdout, exit 0 and leave stderr empty.
    for (const char* form : {"--help", "-h"}) {
      const Trun r = run({command, form});
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, cli_help_text(*help));
    }
    const std::string text = cli_help_text(*help);
    // rfind with position 0 is a prefix test: the text must start with the usage line of this
    // command.
    EXPECT_EQ(text.rfind("usage: lumeda-cli " + command, 0), 0u) << text;
    EXPECT_NE(text.find("\nExamples:\n  lumeda-cli "), std::string::npos) << text;
    EXPECT_NE(text.find("\nExit status:\n  0  "), std::string::npos) << text;
    // Commands that talk to a device must document the shared connection and output options and
    // exit status 3.
    if (help->device) {
      for (const char* option : {"--port NAME", "--tcp HOST:PORT", "--simulate", "--json", "--quiet"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
      }
      EXPECT_NE(text.find("  3  cancelled"), std::string::npos);
    }
    // The same through help COMMAND, and the options after other arguments.
    EXPECT_EQ(run({"help", command}).out, text);
    if (command != "help") {
      // --help still wins after a stray argument and another option. This is skipped for help
      // itself, whose first argument is a topic.
      EXPECT_EQ(run({command, "x", "--simulate", "--help"}).out, text);
    }
  }
}

TEST_F(CliHelp, VersionUsageAndUnknownTopics) {
  const Trun version = run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, cli_version_text());
  EXPECT_EQ(version.out.rfind("lumeda-cli ", 0), 0u);
  // Index 11 is the first character after "lumeda-cli " (ten letters and a space), so the version
  // text must begin with a digit.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version.out[11]))) << version.out;

  const Trun usage = run({"--help"});
  EXPECT_EQ(usage.code, 0);
  EXPECT_EQ(usage.out, run({"help"}).out);
  EXPECT_NE(usage.out.find("lumeda-cli COMMAND --help"), std::string::npos);
  // Without a command: the usage on stderr, as bad input.
  const Trun none = run({});
  // With no command at all, the usage counts as bad input: exit 2, and the same text goes to
  // stderr.
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err, usage.out);

  struct Tcase {
    std::vector<std::string> args;
    const char* error;
  };
  const Tcase cases[] = {
      {{"help", "frobnicate"}, "lumeda-cli help: no help on \"frobnicate\""},
      {{"help", "get", "set"}, "lumeda-cli help: one topic at a time"},
      {{"frobnicate", "--help"}, "lumeda-cli: unknown command \"frobnicate\""},
  };
  for (const Tcase& c : cases) {
    const Trun r = run(c.args);
    EXPECT_EQ(r.code, 2);
    // Each bad topic or command gives exactly one error line, starting with the expected text, and
    // nothing on stdout.
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliHelp, VariablesAndControlsAsTheCommandsTakeThem) {
  const Trun vars = run({"help", "vars"});
  EXPECT_EQ(vars.code, 0);
  EXPECT_EQ(vars.out, cli_variables_text());
  for (const Tcli_variable& v : cli_variables()) {
    SCOPED_TRACE(v.name);
    // The line of the variable: its name, its number, "get" when get reads
    // it, its meaning.
    std::string found;
    for (const std::string& line : lines(vars.out)) {
      // The prefix is two spaces, the name and a space, so a name that begins another name does
      // not match it; the last matching line wins.
      if (line.rfind("  " + std::string(v.name) + " ", 0) == 0) found = line;
    }
    ASSERT_FALSE(found.empty()) << vars.out;
    std::istringstream fields(found);
    std::string name;
    unsigned id = 0;
    // The first two fields of the line are the name and the decimal id; the name must parse back
    // to the same id.
    fields >> name >> id;
    EXPECT_EQ(id, v.id);
    uint8_t parsed = 0;
    ASSERT_TRUE(cli_variable_id(name.c_str(), parsed));
    EXPECT_EQ(parsed, v.id);
    // When deviceVariableInfo has no entry for the id, the line must not contain " get ".
    EXPECT_EQ(found.find(" get "), deviceVariableInfo(v.id) != nullptr ? found.find(" get ") : std::string::npos);
    EXPECT_NE(found.find(v.meaning), std::string::npos);
  }

  const Trun controls = run({"help", "controls"});
  EXPECT_EQ(controls.code, 0);
  EXPECT_EQ(controls.out, cli_controls_text());
  for (const Tcli_control& c : cli_controls()) {
    bool found = false;
    for (const std::string& line : lines(controls.out)) {
      std::istringstream fields(line);
      unsigned type = 0;
      // A control counts as found when some line starts with its type number and also contains its
      // meaning.
      if (fields >> type && type == c.type && line.find(c.meaning) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << static_cast<int>(c.type);
  }
}

TEST_F(CliHelp, EveryOfflineExampleWorksAsPrinted) {
  // The folder of the program built at LUMEDA_CLI is put first on PATH, so the examples' plain
  // "lumeda-cli" calls reach this build.
  const std::string programs = fs::path(LUMEDA_CLI).parent_path().string();
  // The examples folder lies two levels above this source file.
  const fs::path examples = fs::path(__FILE__).parent_path().parent_path() / "examples";
  size_t ran = 0;
  for (const std::string& command : listedCommands()) {
    const Tcli_help* help = cli_help(command.c_str());
    ASSERT_NE(help, nullptr) << command;
    for (const Tcli_example& example : help->examples) {
      if (!example.offline) continue;
      SCOPED_TRACE(example.line);
      // A folder of its own with the examples, as a fresh clone has them.
      const std::string own = folder + "/example" + std::to_string(++ran);
      fs::create_directories(own);
      fs::copy(examples, own + "/examples", fs::copy_options::recursive);
      // The example runs through sh -c exactly as printed, with the copy's folder as its working
      // directory.
      Tchild shell("/bin/sh", {"-c", "PATH=\"" + programs + ":$PATH\"; " + example.line}, own, "shell");
      ASSERT_TRUE(shell.started());
      // The exit code must be the one the help text gives for the example; on a mismatch the
      // shell's output and errors are shown.
      EXPECT_EQ(shell.wait(kRunLimitMs), example.exitCode) << shell.output() << shell.errors();
    }
  }
  // At least 20 offline examples must actually have run.
  EXPECT_GE(ran, 20u);
}

}  // namespace
