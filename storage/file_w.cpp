/*
 * Collects lines in memory and writes them out in blocks. WriteLine, Sync and Close all flush
 * through WriteBuffer, which records trouble through Fail. WriteLine stays true after a failed
 * flush, so callers learn of lost lines from Failed or Sync.
 */
#include "storage/file_w.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vak {

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr size_t kBufferLimit = 64 * 1024;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the process's umask

}  // namespace

FileW::~FileW() { Close(); }

bool FileW::Open(const std::string& name, bool append) {
  // Flushes the earlier file's lines while its descriptor is still held, so they cannot land in
  // the new file.
  Close();
  failed_ = false;
  error_ = 0;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  fd_ = ::open(name.c_str(), flags, kNewFileMode);
  if (fd_ < 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool FileW::WriteLine(const std::string& text) {
  if (fd_ < 0) return false;
  buffer_ += text;
  buffer_ += kLineEnd;
  if (buffer_.size() >= kBufferLimit) WriteBuffer();
  return true;
}

bool FileW::Sync() {
  if (fd_ < 0) return false;
  if (!WriteBuffer()) return false;
  if (::fsync(fd_) != 0) {
    Fail(errno);
    return false;
  }
  // Still false when an earlier flush failed, even if this one succeeded.
  return !failed_;
}

bool FileW::Close() {
  if (fd_ < 0) return true;
  WriteBuffer();
  if (::close(fd_) != 0) Fail(errno);
  fd_ = -1;
  return true;
}

bool FileW::WriteBuffer() {
  size_t done = 0;
  bool ok = true;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(n < 0 ? errno : EIO);
      ok = false;
      break;
    }
    // After a short write, say 10 of 30 bytes, the next pass sends the remaining 20 from offset
    // 10.
    done += static_cast<size_t>(n);
  }
  // What could not be written is dropped: the failure is recorded instead.
  buffer_.clear();
  return ok;
}

void FileW::Fail(int error) {
  if (!failed_) error_ = error;
  failed_ = true;
}

}  // namespace vak
