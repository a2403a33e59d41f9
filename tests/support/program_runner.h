// A program run as a user runs it: a child process with standard input from
// /dev/null and standard output and error in files of a folder, which is
// also its current folder, so nothing it writes lands outside. Every wait
// has a limit, and a child still running when its runner goes is killed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/temp_folder.h"

extern char** environ;

namespace vak::testing_support {

inline constexpr int kSignalledBase = 128;  // an exit by signal s is reported as 128 + s

class ProgramRun {
 public:
  // Runs `program` with `options` in `folder`; `environment` adds or
  // replaces variables ("NAME=value") of this process's own.
  ProgramRun(const std::string& program, const std::string& folder,
             const std::vector<std::string>& options, const std::string& name = "program",
             const std::vector<std::string>& environment = {})
      : out_(folder + "/" + name + ".out"), err_(folder + "/" + name + ".err") {
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded process.
    std::vector<std::string> args{program};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = Environment(environment);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || ::chdir(folder.c_str()) != 0 ||
          ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
          ::dup2(err, STDERR_FILENO) < 0) {
        ::_exit(127);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    pid_ = pid;
  }

  ~ProgramRun() {
    if (Running()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  bool Running() {
    if (pid_ <= 0 || exitCode_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : kSignalledBase + WTERMSIG(status);
    return false;
  }

  // The exit code, or nothing when the program is still running at the
  // limit.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kPollStep);
    }
    return exitCode_;
  }

  // Waits until `done` holds, checked every few milliseconds; false when
  // the program ended or the limit passed first.
  template <typename Condition>
  bool WaitFor(Condition done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (!Running() || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPollStep);
    }
  }

  void Signal(int signal) const { ::kill(pid_, signal); }

  std::string Out() const { return ReadBytes(out_); }
  std::string Err() const { return ReadBytes(err_); }

  // The port of the line "<prefix><port><suffix>" the program printed on
  // standard output; 0 before it has.
  int AnnouncedPort(const std::string& prefix, const std::string& suffix = "") const {
    const std::string text = Out();
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
      if (at != 0 && text[at - 1] != '\n') continue;
      const size_t digits = at + prefix.size();
      const size_t end = text.find_first_not_of("0123456789", digits);
      if (end == digits || end == std::string::npos ||
          text.compare(end, suffix.size() + 1, suffix + "\n") != 0) {
        continue;
      }
      const int port = std::stoi(text.substr(digits, end - digits));
      if (port > 0 && port <= 65535) return port;
    }
    return 0;
  }

 private:
  static constexpr std::chrono::milliseconds kPollStep{10};

  // This process's variables, with `changes` put in.
  static std::vector<std::string> Environment(const std::vector<std::string>& changes) {
    const auto nameOf = [](const std::string& variable) {
      return variable.substr(0, variable.find('=') + 1);
    };
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string text = *variable;
      bool replaced = false;
      for (const std::string& change : changes) replaced = replaced || nameOf(text) == nameOf(change);
      if (!replaced) variables.push_back(text);
    }
    variables.insert(variables.end(), changes.begin(), changes.end());
    return variables;
  }

  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

}  // namespace vak::testing_support
