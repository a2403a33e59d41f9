// Counting running processes by the file name of their executable.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

namespace vak {
namespace {

namespace fs = std::filesystem;

// Runs a copy of a small program under a chosen file name; the copy waits
// (bounded) until the test kills it.
class NamedProcess {
 public:
  explicit NamedProcess(const fs::path& exe) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      execl(exe.c_str(), exe.filename().c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    // The pipe closes when exec has replaced the child's image, so from then
    // on its executable is the copy.
    char byte;
    while (read(ready[0], &byte, 1) > 0) {
    }
    close(ready[0]);
  }
  ~NamedProcess() { Stop(); }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vak-single-instance-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // Longer than the 15 characters the kernel keeps as a process's short name.
    name_ = "SimuladorBombasProbe" + std::to_string(getpid());
    exe_ = dir_ / name_;
    fs::copy_file("/bin/sleep", exe_, fs::copy_options::overwrite_existing);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string name_;
  fs::path exe_;
};

TEST_F(SingleInstanceTest, CountsItself) {
  const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
  EXPECT_GE(CountProcessesNamed(self), 1);
  EXPECT_EQ(CountProcessesNamed(""), 0);
}

TEST_F(SingleInstanceTest, CountsAnotherProcessByItsWholeExactName) {
  EXPECT_EQ(CountProcessesNamed(name_), 0);
  NamedProcess other(exe_);
  ASSERT_TRUE(other.Started());

  EXPECT_EQ(CountProcessesNamed(name_), 1);
  EXPECT_EQ(CountProcessesNamed(name_.substr(0, 15)), 0);  // the short name does not count
  EXPECT_EQ(CountProcessesNamed(name_ + "x"), 0);
  std::string upper = name_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(CountProcessesNamed(upper), 0);
  EXPECT_EQ(CountProcessesNamed(exe_.string()), 0);  // names carry no folder

  // A running program whose file was replaced or removed still counts.
  fs::remove(exe_);
  EXPECT_EQ(CountProcessesNamed(name_), 1);

  other.Stop();
  EXPECT_EQ(CountProcessesNamed(name_), 0);
}

}  // namespace
}  // namespace vak
