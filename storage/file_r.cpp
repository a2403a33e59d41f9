#include "storage/file_r.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vak {

namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kBlank = ' ';
constexpr size_t kReadChunk = 16 * 1024;

bool FileExists(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0;
}

// False when the file cannot be opened or a read fails (a folder, a
// failing disk).
bool ReadWholeFile(const std::string& name, std::string& contents) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[kReadChunk];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    contents.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

}  // namespace

int32_t FileR::Open(const std::string& name) {
  if (!FileExists(name)) return Opened;

  contents_.clear();
  lineEnds_.clear();
  Opened = 0;
  if (ReadWholeFile(name, contents_)) {
    Opened = 1;
    FileName = name;
    for (size_t i = 0; i < contents_.size(); ++i) {
      if (contents_[i] == kLineFeed) lineEnds_.push_back(i);
    }
  } else {
    contents_.clear();
  }
  CurrentLine = 1;
  return Opened;
}

void FileR::Rewind() { CurrentLine = 1; }

FileR::LineRead FileR::Read(uint32_t n) {
  Rewind();
  if (n == 0) return {};

  const size_t terminated = lineEnds_.size();
  if (n <= terminated) {
    const size_t start = n == 1 ? 0 : lineEnds_[n - 2] + 1;
    size_t end = lineEnds_[n - 1];
    if (end > start && contents_[end - 1] == kCarriageReturn) --end;  // the CR of CR LF
    CurrentLine = static_cast<int32_t>(n);
    return {std::string_view(contents_).substr(start, end - start), false};
  }
  // The line after the last line end is the unterminated tail, if any; every
  // line past that lies beyond the end of the file and reads as nothing, so a
  // file cut short never repeats its last line as the values that follow it.
  const size_t tailStart = terminated == 0 ? 0 : lineEnds_.back() + 1;
  CurrentLine = static_cast<int32_t>(terminated + 1);
  if (n > terminated + 1) return {std::string_view(), true};
  return {std::string_view(contents_).substr(tailStart), true};
}

std::string FileR::ReadLine(uint32_t n) {
  if (Opened == 0) return {};
  std::string_view line = Read(n).text;
  // Callers get the text up to its first NUL byte, as a C string would hold it.
  line = line.substr(0, line.find('\0'));
  return std::string(line);
}

std::string FileR::ReadValue(uint32_t n, const std::string& separator) {
  if (Opened == 0) return {};
  const LineRead read = Read(n);
  if (read.reachedEnd) return {};
  std::string_view line = read.text.substr(0, read.text.find('\0'));
  const size_t at = line.find(separator);
  if (at == std::string_view::npos) return {};
  std::string_view value = line.substr(at + separator.size());
  const size_t first = value.find_first_not_of(kBlank);
  return first == std::string_view::npos ? std::string() : std::string(value.substr(first));
}

}  // namespace vak
