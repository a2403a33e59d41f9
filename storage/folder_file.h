// Opening files that someone else names: a file of the working folder named
// through the control API, and a file the operator names on the command
// line. A name from the control API can never reach outside its folder,
// through a symbolic link, into a FIFO or a device, or onto one of the
// simulator's own files, and a new file never replaces an existing one
// unless asked to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vak {

// An open file descriptor, closed when destroyed.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { Reset(); }
  FileHandle(FileHandle&& other) noexcept : fd_(other.Release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int Fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // The descriptor, no longer closed by this handle.
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

enum class FilePurpose {
  Read,     // an existing file, read from its start
  Create,   // a new file; an existing one is refused
  Replace,  // a new file, or an existing one emptied
};

// Why a file was not opened. Outside: the name leaves the folder or passes
// through a symbolic link; NotRegular: a folder, a FIFO, a device or a
// socket; OwnFile: one of the simulator's own files; Exists: a file to be
// created is there already; Missing: a file to be read is not there;
// Failed: the system refused (no such folder, no permission, a full disk).
struct FileRefusal {
  enum Kind { Outside, NotRegular, OwnFile, Exists, Missing, Failed };
  Kind kind = Failed;
  std::string message;  // in English, naming the file as it was named
};

struct OpenedFile {
  FileHandle file;  // open when there is no refusal
  std::optional<FileRefusal> refusal;
};

// One of the simulator's own files: `name` in `folder`, and with `family`
// every name it accepts in that folder (the daily logs of every day).
// `folder` is named as the program names it, relative to the current folder
// or absolute; empty for the current folder.
struct OwnFile {
  std::string folder;
  std::string name;
  bool (*family)(std::string_view name) = nullptr;
};

// How a name is followed down from its folder. Kernel asks the kernel to
// stay beneath the folder and follow no link (openat2), and walks instead
// when the kernel does not know that call; Walk opens one folder at a time,
// refusing links, as on such a kernel.
enum class PathWalk { Kernel, Walk };

// Opens `name`, relative to `folder`, for `purpose`: without following any
// symbolic link, never above `folder` (no absolute name, no ".."), without
// blocking on a FIFO, and only a regular file. An own file is refused by
// its name in its folder, whether it exists or not, and by its identity
// (device and inode) when it exists, so a hard link to it is refused too.
// Replace empties an existing file only once all of that has been checked
// on the opened descriptor. A created file has mode 0666 narrowed by the
// umask.
OpenedFile OpenInFolder(const std::string& folder, const std::string& name, FilePurpose purpose,
                        const std::vector<OwnFile>& ownFiles, PathWalk walk = PathWalk::Kernel);

// Opens a file the operator named on the command line: any path, links
// followed (but the last one when `followLastLink` is false), as always.
// It never blocks on a FIFO: reading takes only a regular file; writing
// refuses a FIFO and empties (Replace) only a regular file, after the
// check. Other writable files, such as /dev/null, are written as always.
OpenedFile OpenGivenFile(const std::string& path, FilePurpose purpose, bool followLastLink = true);

// A whole file read from its current position, at most `limit` bytes.
struct BoundedRead {
  std::string bytes;
  bool tooLarge = false;  // it holds more than `limit`; `bytes` is incomplete
  int error = 0;          // the system error of a failed read, 0 when none
  bool Ok() const { return !tooLarge && error == 0; }
};
// Memory never grows past `limit` (and a little), whatever the file holds.
BoundedRead ReadBounded(int fd, size_t limit);

// Writes every byte of `bytes` to `fd`, again after an interrupted write;
// false when the system refuses.
bool WriteAll(int fd, std::string_view bytes);

// Writes `text` into the file `path` chosen by the user (an export),
// created or emptied, never through a symbolic link; false, with the
// reason in `error`, when it cannot.
bool WriteExportFile(const std::string& path, std::string_view text, std::string* error);

}  // namespace vak
