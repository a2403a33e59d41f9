// A stand-in for the master: a plain UDP socket on 127.0.0.1 that sends to
// the simulator's port and reads what comes back. The receive timeout (the
// master's patience) only keeps a broken build from hanging unless a caller
// asks for a shorter one; no test relies on it to pass. Also the bare echo
// the benchmarks measure the simulator against.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vak::testing_support {

inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The port a socket is bound to.
inline uint16_t BoundPort(int fd) {
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  return ntohs(bound.sin_port);
}

// A UDP socket bound to `port` of 127.0.0.1 (0: a free one); a receive
// waits at most `patience` (zero: without a limit). -1 when it could not be
// bound, with errno.
inline int BoundLoopbackSocket(uint16_t port, std::chrono::microseconds patience = {}) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  const sockaddr_in local = Loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (patience.count() > 0) {
    timeval timeout{static_cast<time_t>(patience.count() / 1'000'000),
                    static_cast<suseconds_t>(patience.count() % 1'000'000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  return fd;
}

// Answers every datagram on `fd` with `reply`, whatever it holds, until
// `stop()` holds after a receive (a signal or a shutdown of the socket ends
// the wait). False on a receive error other than an interruption or the
// socket's timeout, with errno.
template <typename Stop>
bool AnswerEveryDatagram(int fd, std::string_view reply, Stop stop) {
  char datagram[2048];
  while (!stop()) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got =
        ::recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0) return false;
    if (got == 0 && stop()) break;  // a shutdown, not a datagram
    ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), size);
  }
  return true;
}

class UdpMaster {
 public:
  static constexpr int kSafetyTimeoutSeconds = 10;
  static constexpr size_t kLargestDatagram = 65536;

  explicit UdpMaster(std::chrono::microseconds patience = std::chrono::seconds(kSafetyTimeoutSeconds))
      : fd_(BoundLoopbackSocket(0, patience)), patience_(patience) {}
  ~UdpMaster() { ::close(fd_); }
  UdpMaster(const UdpMaster&) = delete;
  UdpMaster& operator=(const UdpMaster&) = delete;

  bool SendTo(uint16_t port, const std::string& bytes) {
    const sockaddr_in to = Loopback(port);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
  }

  // Only datagrams from `port` reach the master afterwards, and Send needs
  // no address.
  bool Connect(uint16_t port) {
    const sockaddr_in to = Loopback(port);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }

  // The next datagram, or nothing when none came within the patience.
  std::optional<std::string> Receive() {
    std::vector<char> buffer(kLargestDatagram);
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<size_t>(got));
  }

  // The same as the benchmarks' master reads it: in a buffer of the
  // master's own, valid until the next call, without copying. `spin`: asks
  // the socket again and again without sleeping in the kernel, until a
  // datagram or the patience is over.
  std::optional<std::string_view> ReceiveInPlace(bool spin) {
    if (buffer_.empty()) buffer_.resize(kLargestDatagram);
    ssize_t got = 0;
    if (spin) {
      const auto deadline = std::chrono::steady_clock::now() + patience_;
      do {
        got = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
      } while (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
               std::chrono::steady_clock::now() < deadline);
    } else {
      got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    }
    if (got < 0) return std::nullopt;
    return std::string_view(buffer_.data(), static_cast<size_t>(got));
  }

  // Whether a datagram is already queued, without waiting for one.
  bool HasPending() {
    char byte;
    return ::recv(fd_, &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT) >= 0;
  }

  uint16_t Port() const { return BoundPort(fd_); }

  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  std::chrono::microseconds patience_;
  std::vector<char> buffer_;
};

}  // namespace vak::testing_support
