// Finding other running copies of the program by executable name.
#pragma once

#include <string>

namespace vak {

// How many running processes have an executable whose file name (no folder)
// is exactly `exeName`, case-sensitive; the caller itself counts too.
int CountProcessesNamed(const std::string& exeName);

}  // namespace vak

namespace vak {

// The file whose exclusive lock marks a working folder in use.
inline constexpr const char* kFolderLockName = "SimuladorBombasQuendo.lock";

// An exclusive lock (flock) on the lock file of one working folder, held
// until destroyed or until the process ends, however it ends.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // False, with the reason in `error`, when another process holds the lock
  // (`inUse` set) or the lock file cannot be made.
  bool Acquire(const std::string& lockFile, std::string* error, bool* inUse = nullptr);

 private:
  int fd_ = -1;
};

}  // namespace vak
