// A flash download with real threads: the PC stack (link on a real serial
// port worker, frame dispatcher, module) against the lumeda-devsim program
// running the substitute probe on a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/Event_loop_posix.h"
#include "device/Module_resource.h"
#include "device/Module_ticker.h"
#include "link/Mlp_dispatcher_resource.h"
#include "link/Modem_resource.h"
#include "sim/Probe_sim.h"

// Declared here so that posix_spawn can hand the test's own environment to the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// lumeda-devsim running in a child process; its output is read through a pipe.
class Tdevsim_process {
 public:
  // The child's standard output goes to the pipe's write end, and the child closes the read end.
  // When pipe or posix_spawn fails, pid_ stays -1, so lineWith finds nothing and the test stops at
  // its first assertion. The argv pointers come from the strings in `all`, which live until after
  // the spawn.
  explicit Tdevsim_process(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    std::vector<std::string> all{LUMEDA_DEVSIM};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, LUMEDA_DEVSIM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end. Otherwise fgets would never see end of output
    // after the child exits.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  // SIGINT ends lumeda-devsim, and waitpid reaps it before the pipe is closed.
  ~Tdevsim_process() {
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ != nullptr) fclose(out_);
  }
  // The next line of output that contains `text`; "" at the end of output.
  std::string lineWith(const std::string& text) {
    // A line longer than 511 characters is read in pieces, so a match that spans two pieces is not
    // found.
    char buffer[512];
    while (out_ != nullptr && fgets(buffer, sizeof buffer, out_) != nullptr) {
      std::string line(buffer);
      if (line.find(text) != std::string::npos) return line;
    }
    return "";
  }

 private:
  pid_t pid_ = -1;        // the child
  FILE* out_ = nullptr;   // its standard output
};

// Records the code of the module's notification. It stays -1 until one arrives, and notifications
// from the link are ignored.
class Tresult_owner : public TeventResource {
 public:
  void OnNotification(TeventResource* source, uint8_t code) override {
    if (source == module) result = code;
  }
  const TeventResource* module = nullptr;
  int result = -1;
};

TEST(DevsimDownloadTest, DownloadOverAPseudoTerminalIsByteExact) {
  constexpr size_t kFlashSize = 12000;
  Tdevsim_process devsim({"pty", "--flash-size", std::to_string(kFlashSize), "--flash-seed", "7"});
  // "probe 12345678 (address 1) on /dev/pts/N"
  const std::string line = devsim.lineWith(" on /dev/");
  ASSERT_FALSE(line.empty()) << "lumeda-devsim did not start";
  // For example, "probe 12345678 (address 1) on /dev/pts/3\n" gives "/dev/pts/3" once the line end
  // is stripped.
  std::string path = line.substr(line.find(" on ") + 4);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();

  // The content the probe holds: the same generator, seed and size.
  Tprobe_sim_config config;
  config.flashContentSize = kFlashSize;
  config.flashSeed = 7;
  // A local probe simulator with the child's size and seed yields the flash bytes the download
  // must reproduce.
  Tprobe_sim reference(config);
  const uint32_t fill = reference.variable(VAR_MMS_PT);
  // Fills over 4096 bytes span at least two blocks of the download, so the test crosses a block
  // boundary.
  ASSERT_GT(fill, 4096u) << "more than one block";
  const Bytes expected(reference.flash().begin(), reference.flash().begin() + fill);

  // The folder name carries the process id so concurrent test runs do not collide. Any leftover
  // from an earlier run is removed first.
  const fs::path folder = fs::temp_directory_path() / ("lumeda_devsim_" + std::to_string(getpid()));
  fs::remove_all(folder);

  Tevent_loop_posix loop;
  Tmodem_resource link;
  Tmlp_dispatcher_resource dispatcher;
  Tmodule_resource module;
  Tresult_owner owner;
  owner.module = &module;
  link.set("port", path.c_str());
  link.set("baudrate", "115200");
  link.set("encapsulation", "mscp_wakeup");
  dispatcher.setLink(&link);
  // Address 1 matches the address the probe reports in its start line.
  module.bind_dispatcher(&dispatcher, 1);
  module.attach(&owner);
  module.set("path_bin", folder.c_str());
  module.set("com_port", "pty");
  module.set("timestamp", "1767600000");
  module.set("download_start", "0");
  link.attach(&owner);
  link.connect();
  ASSERT_TRUE(loop.runUntil([&] { return link.isConnected(); }, 5000));

  Tmodule_ticker ticker(module);

  // False means the download was started; the result arrives later through owner.
  ASSERT_FALSE(module.start_download());
  ASSERT_TRUE(loop.runUntil([&] { return owner.result >= 0; }, 60000));
  EXPECT_EQ(owner.result, SEQUENCE_SUCCESS);

  std::ifstream in(module.get("download_file_name"), std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header ends in "/>", so every byte after the first '>' is the raw flash copy.
  const auto headerEnd = std::find(file.begin(), file.end(), '>');
  ASSERT_NE(headerEnd, file.end());
  EXPECT_EQ(Bytes(headerEnd + 1, file.end()), expected);

  link.disconnect();
  // The test waits for the serial port to close before removing the folder. A timeout here is not
  // checked.
  loop.runUntil([&] { return !link.serial().isOpen(); }, 5000);
  fs::remove_all(folder);
}

}  // namespace
