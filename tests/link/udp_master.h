// A stand-in for the master: a plain UDP socket on 127.0.0.1 that sends to
// the simulator's port and reads what comes back. The receive timeout only
// keeps a broken build from hanging; no test relies on it to pass.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace vak::testing_support {

class UdpMaster {
 public:
  static constexpr int kSafetyTimeoutSeconds = 10;
  static constexpr size_t kLargestDatagram = 65536;

  UdpMaster() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = Loopback(0);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    timeval timeout{kSafetyTimeoutSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~UdpMaster() { ::close(fd_); }
  UdpMaster(const UdpMaster&) = delete;
  UdpMaster& operator=(const UdpMaster&) = delete;

  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  bool SendTo(uint16_t port, const std::string& bytes) {
    const sockaddr_in to = Loopback(port);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
  }

  // The next datagram, or nothing when none came within the safety timeout.
  std::optional<std::string> Receive() {
    std::vector<char> buffer(kLargestDatagram);
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<size_t>(got));
  }

  // Whether a datagram is already queued, without waiting for one.
  bool HasPending() {
    char byte;
    return ::recv(fd_, &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT) >= 0;
  }

  uint16_t Port() const {
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size);
    return ntohs(bound.sin_port);
  }

  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace vak::testing_support
