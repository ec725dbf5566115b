// A program of this build run as a child process by the tests, the way a
// user runs it: in a folder of its own (also its HOME), its standard output
// and error going to files there. Destroying it interrupts (SIGINT) a child
// still running, and kills it when it does not end within 5 s.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class Tchild {
 public:
  Tchild(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
         const std::string& name)
      : out_(folder + "/" + name + ".out"), err_(folder + "/" + name + ".err") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
    }
    env.push_back("HOME=" + folder);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Tchild() {
    if (pid_ <= 0 || exited_) return;
    kill(pid_, SIGINT);
    if (wait(5000) == -1 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Tchild(const Tchild&) = delete;
  Tchild& operator=(const Tchild&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int sig) const {
    if (pid_ > 0 && !exited_) kill(pid_, sig);
  }
  // Waits until the output holds `text`; false when the process ended or
  // the time ran out first.
  bool waitForOutput(const std::string& text, int timeoutMs) { return waitFor(out_, text, timeoutMs); }
  // The same for the standard error.
  bool waitForErrors(const std::string& text, int timeoutMs) { return waitFor(err_, text, timeoutMs); }
  // The exit code; -1 when the time ran out (the process is then killed)
  // or the process died of a signal.
  int wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!poll()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string output() const { return fileText(out_); }
  std::string errors() const { return fileText(err_); }

 private:
  static std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Waits until the file holds `text` (see waitForOutput).
  bool waitFor(const std::string& path, const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fileText(path).find(text) != std::string::npos) return true;
      if (poll()) return fileText(path).find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // True once the process has ended (its status is kept).
  bool poll() {
    if (exited_) return true;
    if (pid_ <= 0) return exited_ = true;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }

  std::string out_;      // file of the standard output
  std::string err_;      // file of the standard error
  pid_t pid_ = -1;       // the child
  int status_ = 0;       // its wait status once ended
  bool exited_ = false;  // it has ended and was waited for
};
