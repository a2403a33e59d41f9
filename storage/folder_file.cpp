#include "storage/folder_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace vak {

namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the process's umask
// Every file is opened so that a FIFO cannot block the open and a terminal
// cannot become the process's controlling terminal.
constexpr int kOpenFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr uint64_t kBeneathWithoutLinks = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
constexpr size_t kReadChunk = 64 * 1024;
const char* const kNotRegularText = "is not a regular file";
const char* const kOwnFileText = "is one of the simulator's own files";
const char* const kOutsideText = "is outside the folder";

// Set once openat2 answered ENOSYS, so later names walk at once.
std::atomic<bool> openat2Missing{false};

// "\"run.pcap\" exists already"; a failure with the system's reason as
// "run.pcap: Permission denied".
FileRefusal Refusal(FileRefusal::Kind kind, const std::string& name, const std::string& text) {
  if (kind == FileRefusal::Failed) return FileRefusal{kind, name + ": " + text};
  return FileRefusal{kind, "\"" + name + "\" " + text};
}

OpenedFile Refused(FileRefusal::Kind kind, const std::string& name, const std::string& text) {
  return OpenedFile{FileHandle(), Refusal(kind, name, text)};
}

OpenedFile Opened(FileHandle file) { return OpenedFile{std::move(file), std::nullopt}; }

// The refusal for an open that failed with `error`.
OpenedFile RefusedBy(int error, const std::string& name, FilePurpose purpose) {
  switch (error) {
    case ELOOP: return Refused(FileRefusal::Outside, name, "passes through a symbolic link");
    case EXDEV: return Refused(FileRefusal::Outside, name, kOutsideText);
    case ENXIO:  // a FIFO nobody reads, opened for writing
    case EISDIR: return Refused(FileRefusal::NotRegular, name, kNotRegularText);
    case ENOENT:
      if (purpose == FilePurpose::Read) return Refused(FileRefusal::Missing, name, "does not exist");
      break;
    default: break;
  }
  return Refused(FileRefusal::Failed, name, std::strerror(error));
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string PathOf(const std::string& folder, const std::string& name) {
  return (folder.empty() ? std::string(".") : folder) + "/" + name;
}

// Whether `name` in the folder `folder` names an own file, whether it exists
// or not.
bool IsOwnName(const struct stat& folder, const std::string& name, const std::vector<OwnFile>& ownFiles) {
  for (const OwnFile& own : ownFiles) {
    if (name != own.name && (own.family == nullptr || !own.family(name))) continue;
    struct stat ownFolder {};
    const char* ownFolderPath = own.folder.empty() ? "." : own.folder.c_str();
    if (::stat(ownFolderPath, &ownFolder) == 0 && SameFile(folder, ownFolder)) return true;
  }
  return false;
}

// Whether the opened file is an own file under any name (a hard link).
bool IsOwnIdentity(const struct stat& file, const std::vector<OwnFile>& ownFiles) {
  for (const OwnFile& own : ownFiles) {
    struct stat ownInfo {};
    if (::stat(PathOf(own.folder, own.name).c_str(), &ownInfo) == 0 && SameFile(file, ownInfo)) return true;
  }
  return false;
}

// A name split at its last slash. Only relative names without ".." get
// here, so the folder part never climbs.
struct NameParts {
  std::string folder;  // "." for none
  std::string last;
};

std::optional<FileRefusal> SplitName(const std::string& name, NameParts& parts) {
  if (name.empty()) return FileRefusal{FileRefusal::Outside, "an empty name names no file"};
  if (name.find('\0') != std::string::npos || name.front() == '/') {
    return Refusal(FileRefusal::Outside, name, kOutsideText);
  }
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find('/', start), name.size());
    if (name.compare(start, end - start, "..") == 0) {
      return Refusal(FileRefusal::Outside, name, "is outside the folder (\"..\" is not taken)");
    }
    start = end + 1;
  }
  const size_t slash = name.rfind('/');
  parts.folder = slash == std::string::npos ? "." : name.substr(0, slash);
  parts.last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (parts.last.empty() || parts.last == ".") {
    return Refusal(FileRefusal::NotRegular, name, "names a folder");
  }
  return std::nullopt;
}

// openat2 beneath `folder` without links; -1 with errno set on failure.
int OpenWithoutLinks(int folder, const std::string& path, int flags, mode_t mode) {
  open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = kBeneathWithoutLinks;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

// One component, a link refused as openat2 refuses it (ELOOP).
int OpenComponent(int folder, const std::string& component, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, component.c_str(), flags | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOTDIR && (flags & O_DIRECTORY) != 0) {
    // O_PATH with O_NOFOLLOW finds a link and calls it "not a folder".
    struct stat info {};
    if (::fstatat(folder, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
      errno = ELOOP;
    } else {
      errno = ENOTDIR;
    }
  }
  return fd;
}

// The folders of `path` opened one at a time, each without following a
// link; the last component opened with `flags`.
int WalkWithoutLinks(int folder, const std::string& path, int flags, mode_t mode) {
  FileHandle current(::openat(folder, ".", kFolderFlags));
  if (!current) return -1;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const size_t length = slash == std::string::npos ? std::string::npos : slash - start;
    const std::string component = path.substr(start, length);
    if (slash == std::string::npos) return OpenComponent(current.Fd(), component, flags, mode);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    FileHandle next(OpenComponent(current.Fd(), component, kFolderFlags, 0));
    if (!next) return -1;
    current = std::move(next);
  }
}

int OpenBeneath(int folder, const std::string& path, int flags, mode_t mode, PathWalk walk) {
  if (walk == PathWalk::Kernel && !openat2Missing.load(std::memory_order_relaxed)) {
    const int fd = OpenWithoutLinks(folder, path, flags, mode);
    if (fd >= 0 || errno != ENOSYS) return fd;
    openat2Missing.store(true, std::memory_order_relaxed);
  }
  return WalkWithoutLinks(folder, path, flags, mode);
}

// Why a file to be created could not be: told from what is there, for the
// message only (nothing is opened).
OpenedFile RefusedExisting(int folder, const std::string& last, const std::string& name,
                           const std::vector<OwnFile>& ownFiles) {
  struct stat info {};
  if (::fstatat(folder, last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return Refused(FileRefusal::Failed, name, std::strerror(EEXIST));
  }
  if (S_ISLNK(info.st_mode)) return RefusedBy(ELOOP, name, FilePurpose::Create);
  if (!S_ISREG(info.st_mode)) return Refused(FileRefusal::NotRegular, name, kNotRegularText);
  if (IsOwnIdentity(info, ownFiles)) return Refused(FileRefusal::OwnFile, name, kOwnFileText);
  return Refused(FileRefusal::Exists, name, "exists already");
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int FileHandle::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileHandle::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

OpenedFile OpenInFolder(const std::string& folder, const std::string& name, FilePurpose purpose,
                        const std::vector<OwnFile>& ownFiles, PathWalk walk) {
  NameParts parts;
  if (std::optional<FileRefusal> refusal = SplitName(name, parts)) return OpenedFile{FileHandle(), refusal};
  const FileHandle top(::open(folder.empty() ? "." : folder.c_str(), kFolderFlags));
  if (!top) return Refused(FileRefusal::Failed, folder.empty() ? "." : folder, std::strerror(errno));

  // The file's own folder is opened first, so that an own file is refused
  // by its name before anything is created or opened.
  const FileHandle parent(OpenBeneath(top.Fd(), parts.folder, kFolderFlags, 0, walk));
  if (!parent) return RefusedBy(errno, name, purpose);
  struct stat parentInfo {};
  if (::fstat(parent.Fd(), &parentInfo) != 0) return Refused(FileRefusal::Failed, name, std::strerror(errno));
  if (IsOwnName(parentInfo, parts.last, ownFiles)) {
    return Refused(FileRefusal::OwnFile, name, kOwnFileText);
  }

  FileHandle file;
  bool existed = false;
  if (purpose == FilePurpose::Read) {
    file = FileHandle(OpenBeneath(parent.Fd(), parts.last, O_RDONLY | kOpenFlags, 0, walk));
    if (!file) return RefusedBy(errno, name, purpose);
  } else {
    if (purpose == FilePurpose::Replace) {
      // Opened as it is, never emptied by the open: only a regular file
      // that is not an own file is emptied, below.
      file = FileHandle(OpenBeneath(parent.Fd(), parts.last, O_WRONLY | kOpenFlags, 0, walk));
      existed = static_cast<bool>(file);
      if (!file && errno != ENOENT) return RefusedBy(errno, name, purpose);
    }
    if (!file) {
      file = FileHandle(OpenBeneath(parent.Fd(), parts.last, O_WRONLY | O_CREAT | O_EXCL | kOpenFlags,
                                    kNewFileMode, walk));
      if (!file && errno == EEXIST) return RefusedExisting(parent.Fd(), parts.last, name, ownFiles);
      if (!file) return RefusedBy(errno, name, purpose);
    }
  }

  struct stat info {};
  if (::fstat(file.Fd(), &info) != 0) return Refused(FileRefusal::Failed, name, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return Refused(FileRefusal::NotRegular, name, kNotRegularText);
  if (IsOwnIdentity(info, ownFiles)) return Refused(FileRefusal::OwnFile, name, kOwnFileText);
  if (existed && ::ftruncate(file.Fd(), 0) != 0) {
    return Refused(FileRefusal::Failed, name, std::strerror(errno));
  }
  return Opened(std::move(file));
}

OpenedFile OpenGivenFile(const std::string& path, FilePurpose purpose, bool followLastLink) {
  const int noFollow = followLastLink ? 0 : O_NOFOLLOW;
  const bool writing = purpose != FilePurpose::Read;
  int flags = kOpenFlags | noFollow;
  if (writing) flags |= O_WRONLY | O_CREAT | (purpose == FilePurpose::Create ? O_EXCL : 0);
  FileHandle file;
  do {
    file = FileHandle(::open(path.c_str(), flags, kNewFileMode));
  } while (!file && errno == EINTR);
  if (!file) {
    if (errno == ENXIO) return Refused(FileRefusal::NotRegular, path, kNotRegularText);
    if (errno == ENOENT && !writing) return Refused(FileRefusal::Missing, path, "does not exist");
    if (errno == EEXIST) return Refused(FileRefusal::Exists, path, "exists already");
    return Refused(FileRefusal::Failed, path, std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(file.Fd(), &info) != 0) return Refused(FileRefusal::Failed, path, std::strerror(errno));
  if (writing ? S_ISFIFO(info.st_mode) : !S_ISREG(info.st_mode)) {
    return Refused(FileRefusal::NotRegular, path, kNotRegularText);
  }
  if (writing) {
    if (S_ISREG(info.st_mode) && ::ftruncate(file.Fd(), 0) != 0) {
      return Refused(FileRefusal::Failed, path, std::strerror(errno));
    }
    // A device such as a terminal is written as it always was: waiting.
    const int status = ::fcntl(file.Fd(), F_GETFL);
    if (status >= 0) ::fcntl(file.Fd(), F_SETFL, status & ~O_NONBLOCK);
  }
  return Opened(std::move(file));
}

BoundedRead ReadBounded(int fd, size_t limit) {
  BoundedRead result;
  // Room for what a regular file says it holds, never more than the limit,
  // so the text is not copied as it grows.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    result.bytes.reserve(std::min(static_cast<size_t>(info.st_size), limit) + 1);
  }
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    // One byte beyond the limit is enough to tell that the file is larger.
    const size_t wanted = std::min(chunk.size(), limit + 1 - result.bytes.size());
    const ssize_t n = ::read(fd, chunk.data(), wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = errno;
      return result;
    }
    if (n == 0) return result;
    result.bytes.append(chunk.data(), static_cast<size_t>(n));
    if (result.bytes.size() > limit) {
      result.tooLarge = true;
      return result;
    }
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool WriteExportFile(const std::string& path, std::string_view text, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = WriteAll(fd, text);
  const int writeErrno = errno;
  if (::close(fd) != 0 || !written) {
    if (error) *error = path + ": " + std::strerror(written ? errno : writeErrno);
    return false;
  }
  return true;
}

}  // namespace vak
