// Folders nothing can be saved into, made the ways a machine makes them: a
// file system with no space left, and a folder marked immutable (chattr +i).
// Each needs rights a test may not have (mounting, the immutable flag); when
// it cannot be made it says why, and the test skips.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vak::testing_support {

// A small tmpfs mounted on a folder, in a mount namespace of this process's
// own: nothing outside the process (and the children it starts after) sees
// it, and it goes with the process if a test dies before unmounting it.
class SmallFileSystem {
 public:
  static constexpr size_t kDefaultSize = 256 * 1024;

  explicit SmallFileSystem(const std::string& folder, size_t bytes = kDefaultSize) : folder_(folder) {
    if (!PrivateMounts()) {
      why_ = std::string("no mount namespace of our own: ") + std::strerror(errno);
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }

  // Takes every byte left with a file of its own ("filler"); true once a
  // write was refused for want of space.
  bool Fill() const {
    const std::string filler = folder_ + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char kBlock[4096] = {};
    for (;;) {
      const ssize_t n = ::write(fd, kBlock, sizeof kBlock);
      if (n > 0) continue;
      const bool full = n < 0 && errno == ENOSPC;
      ::close(fd);
      return full;
    }
  }

 private:
  // Once per process: mounts made after this are this process's alone.
  static bool PrivateMounts() {
    static const bool made = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
  }

  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};

// The immutable flag on a file or folder, taken off again at the end: in an
// immutable folder no file can be made, renamed or removed, and an immutable
// file cannot be replaced, whoever asks (root too).
class ImmutableMark {
 public:
  explicit ImmutableMark(const std::string& path) : path_(path) {}
  ~ImmutableMark() {
    if (set_) Change(false);
  }
  ImmutableMark(const ImmutableMark&) = delete;
  ImmutableMark& operator=(const ImmutableMark&) = delete;

  // False, with the reason in Why(), when the file system or the process's
  // rights do not allow it.
  bool Set() {
    set_ = Change(true);
    return set_;
  }
  void Clear() {
    if (set_) set_ = !Change(false);
  }
  const std::string& Why() const { return why_; }

 private:
  bool Change(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      why_ = path_ + ": " + std::strerror(errno);
      return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!done) why_ = std::string("cannot mark it immutable: ") + std::strerror(errno);
    ::close(fd);
    return done;
  }

  std::string path_;
  bool set_ = false;
  std::string why_;
};

}  // namespace vak::testing_support
