// Line-oriented writing of a plain text file.
#pragma once

#include <string>

namespace vak {

// Writes a text file line by line: each line's bytes unchanged, then CR LF.
// Lines are buffered and reach the file on Close (or Sync, or when the
// buffer fills).
class FileW {
 public:
  FileW() = default;
  ~FileW();
  FileW(const FileW&) = delete;
  FileW& operator=(const FileW&) = delete;

  // True when a file is open afterwards. Without `append` the file is
  // created or emptied; with it, lines go after the existing contents.
  bool Open(const std::string& name, bool append);

  // False, writing nothing, when no file is open.
  bool WriteLine(const std::string& text);

  // Writes what is buffered and closes the file; no file is open afterwards.
  // Always true: a failure shows in Failed().
  bool Close();

  // Writes what is buffered and waits until the file's contents are on the
  // disk. False when no file is open or anything written so far failed.
  bool Sync();

  // True when any open, write, sync or close since the last Open failed.
  bool Failed() const { return failed_; }
  // The system error number of the first failure, 0 when none.
  int Error() const { return error_; }

 private:
  bool WriteBuffer();
  void Fail(int error);

  int fd_ = -1;
  std::string buffer_;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace vak
