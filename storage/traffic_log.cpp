#include "storage/traffic_log.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vak {

namespace {

constexpr const char* kFilePrefix = "simuladorlog_Quendo_";
constexpr const char* kFileSuffix = ".txt";
constexpr const char* kLineEnd = "\r\n";
constexpr mode_t kLogFileMode = 0644;
constexpr int kCentury = 100;
constexpr int kStampLength = 12;  // hh:nn:ss:zzz

// `value` as `width` decimal digits with leading zeros; wider values keep
// their low digits, so a line never grows or shrinks on odd input.
char* PutDigits(char* out, int value, int width) {
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return out + width;
}

}  // namespace

TrafficLog::TrafficLog(std::string folder, Clock clock)
    : folder_(std::move(folder)), clock_(std::move(clock)) {}

std::string TrafficLog::FileNameFor(const LocalTime& time) {
  char date[6];
  char* p = PutDigits(date, time.Day, 2);
  p = PutDigits(p, time.Month, 2);
  PutDigits(p, time.Year % kCentury, 2);
  return std::string(kFilePrefix) + std::string(date, sizeof date) + kFileSuffix;
}

bool TrafficLog::IsFileName(std::string_view name) {
  constexpr size_t kDateLength = 6;  // ddmmyy
  const std::string_view prefix = kFilePrefix;
  const std::string_view suffix = kFileSuffix;
  if (name.size() != prefix.size() + kDateLength + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  for (const char c : name.substr(prefix.size(), kDateLength)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void TrafficLog::WriteLogFile(std::string text) {
  try {
    std::lock_guard g(LogLock);
    // One reading gives both the file and the stamp, so a line is always
    // filed under the day of its own stamp, also across midnight.
    const LocalTime now = clock_();

    char stamp[kStampLength + 1];  // the stamp and the space after it
    char* p = PutDigits(stamp, now.Hour, 2);
    *p++ = ':';
    p = PutDigits(p, now.Minute, 2);
    *p++ = ':';
    p = PutDigits(p, now.Second, 2);
    *p++ = ':';
    p = PutDigits(p, now.Millisecond, 3);
    *p++ = ' ';

    std::string line;
    line.reserve(sizeof stamp + text.size() + 2);
    line.append(stamp, sizeof stamp);
    line += text;
    line += kLineEnd;

    const std::string path = folder_ + "/" + FileNameFor(now);
    // The folder is never created: without it the line is lost, silently.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd < 0) return;
    // One write of the whole line, so other programs appending to the same
    // file never split it; a short write is not retried.
    ssize_t written;
    do {
      written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    ::close(fd);
  } catch (...) {
    // A clock or memory failure loses the line; the caller carries on.
  }
}

}  // namespace vak
