// A program run as a user runs it: a child process with standard input from
// /dev/null and standard output and error in files of a folder, which is
// also its current folder, so nothing it writes lands outside. Every wait
// has a limit, and a child still running when its runner goes is killed.
// Its end is watched through a pidfd, so WaitExit wakes the moment it ends
// and ExitedAt tells when that was.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

extern char** environ;

namespace vak::testing_support {

inline constexpr int kSignalledBase = 128;  // an exit by signal s is reported as 128 + s

class ProgramRun {
 public:
  // Runs `program` with `options` in `folder`; `environment` adds or
  // replaces variables ("NAME=value") of this process's own. With a
  // `parentDeathSignal`, the child gets it when the thread that started it
  // ends (a benchmark killed midway takes its program with it).
  ProgramRun(const std::string& program, const std::string& folder,
             const std::vector<std::string>& options, const std::string& name = "program",
             const std::vector<std::string>& environment = {}, int parentDeathSignal = 0)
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
    // Emptied before the child starts, so a run in a folder used before
    // never shows the last run's lines.
    for (const std::string* file : {&out_, &err_}) {
      const int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (parentDeathSignal != 0) ::prctl(PR_SET_PDEATHSIG, parentDeathSignal);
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
    if (pid < 0) return;
    pid_ = pid;
    exitWatch_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  }

  ~ProgramRun() {
    if (Running()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (exitWatch_ >= 0) ::close(exitWatch_);
  }

  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  bool Running() {
    if (pid_ <= 0 || exitCode_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exitedAt_ = std::chrono::steady_clock::now();
    signalled_ = !WIFEXITED(status);
    exitCode_ = signalled_ ? kSignalledBase + WTERMSIG(status) : WEXITSTATUS(status);
    return false;
  }

  // The exit code, or nothing when the program is still running at the
  // limit.
  std::optional<int> WaitExit(std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) break;
      if (exitWatch_ >= 0) {
        pollfd watch{exitWatch_, POLLIN, 0};
        ::poll(&watch, 1, static_cast<int>(std::min<int64_t>(left.count(), kPollStep.count())));
      } else {
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, kPollStep));
      }
    }
    return exitCode_;
  }

  // Asks the program to end with `signal`; killed when it still runs at the
  // limit. Its exit code, or nothing when it had to be killed.
  std::optional<int> Stop(int signal, std::chrono::steady_clock::duration limit) {
    Signal(signal);
    const std::optional<int> code = WaitExit(limit);
    if (code || pid_ <= 0) return code;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exitCode_ = kSignalledBase + SIGKILL;
    signalled_ = true;
    exitedAt_ = std::chrono::steady_clock::now();
    return std::nullopt;
  }

  // Whether the program, seen to have ended, was ended by a signal rather
  // than exiting by itself.
  bool EndedBySignal() const { return signalled_; }

  // When the program was seen to end (the first check after its end).
  std::chrono::steady_clock::time_point ExitedAt() const { return exitedAt_; }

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

  // Nothing once the program is seen to have ended: its pid may be another's.
  void Signal(int signal) const {
    if (pid_ > 0 && !exitCode_) ::kill(pid_, signal);
  }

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
  int exitWatch_ = -1;  // readable once the child has ended
  std::optional<int> exitCode_;
  bool signalled_ = false;
  std::chrono::steady_clock::time_point exitedAt_;
};

}  // namespace vak::testing_support
