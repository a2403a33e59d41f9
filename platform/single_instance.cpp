#include "platform/single_instance.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string_view>

namespace vak {
namespace {

// The kernel marks the link of an executable replaced or removed since the
// process started; such a process still runs the program of that name.
constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::size_t kLinkBufferSize = 4096;

bool IsProcessFolder(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name)
    if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
  return true;
}

// The file name (no folder) of a process's executable; empty when it cannot
// be read, as for other users' processes and kernel threads.
std::string ExecutableName(const std::string& pid) {
  char buffer[kLinkBufferSize];
  const std::string link = "/proc/" + pid + "/exe";
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  std::string_view target(buffer, static_cast<std::size_t>(n));
  if (target.ends_with(kDeletedSuffix)) target.remove_suffix(kDeletedSuffix.size());
  const std::size_t slash = target.rfind('/');
  if (slash != std::string_view::npos) target.remove_prefix(slash + 1);
  return std::string(target);
}

}  // namespace

int CountProcessesNamed(const std::string& exeName) {
  // /proc/PID/exe gives the whole executable name; /proc/PID/comm would cut
  // it at 15 characters.
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc || exeName.empty()) return 0;
  int count = 0;
  while (const dirent* entry = readdir(proc.get())) {
    if (!IsProcessFolder(entry->d_name)) continue;
    if (ExecutableName(entry->d_name) == exeName) ++count;
  }
  return count;
}

}  // namespace vak

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace vak {

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderLock::Acquire(const std::string& lockFile, std::string* error, bool* inUse) {
  if (inUse != nullptr) *inUse = false;
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error != nullptr) *error = lockFile + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int reason = errno;
    ::close(fd);
    if (inUse != nullptr) *inUse = reason == EWOULDBLOCK;
    if (error != nullptr) {
      *error = reason == EWOULDBLOCK ? lockFile + ": em uso por outro simulador"
                                     : lockFile + ": " + std::strerror(reason);
    }
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

}  // namespace vak
