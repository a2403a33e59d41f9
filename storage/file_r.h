// Line-oriented reading of a plain text file by line number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vak {

// Reads a text file by line number (from 1) and picks the value after a
// separator on a line. LF and CR LF both end a line; the line end is never
// part of the text returned. Bytes pass through unchanged.
//
// The whole file is read once, by Open, and its line starts are indexed, so
// reading every line in order costs one pass over the file, not one pass
// per line. Every read still answers as if counted from the start of the
// file, whatever was read before.
class FileR {
 public:
  FileR() = default;
  FileR(const FileR&) = delete;
  FileR& operator=(const FileR&) = delete;

  // Non-zero when a file is open afterwards. A missing file leaves the
  // reader as it was; a file that exists but cannot be read closes it.
  int32_t Open(const std::string& name);

  // The text of line `n` without its line end. Line 0 and every line past
  // the end of the file give the empty text; the last line reads as written,
  // with or without its line end.
  std::string ReadLine(uint32_t n);

  // What follows the first `separator` on line `n`, without the blanks
  // (spaces) at its start. Empty when the line reaches the end of the file
  // (the unterminated last line, or a line past the end), or holds no
  // separator.
  std::string ReadValue(uint32_t n, const std::string& separator);

  // Back to the start of the file. Reads do this themselves.
  void Rewind();

  int32_t Opened = 0;
  int32_t CurrentLine = 0;  // number of the line read last
  std::string FileName;

 private:
  // The line read last, and whether that read met the end of the file.
  struct LineRead {
    std::string_view text;
    bool reachedEnd = false;
  };
  LineRead Read(uint32_t n);

  std::string contents_;
  std::vector<size_t> lineEnds_;  // offset of the LF ending each terminated line
};

}  // namespace vak
