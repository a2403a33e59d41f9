#include "link/udp_endpoint.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "simulation/station.h"
#include "simulation/station_view.h"

namespace vak {

namespace {

// Descriptions kept in LastError, one per failure case.
[[maybe_unused]] constexpr const char* kStartupError = "Could not open Windows connection.";  // case 01
constexpr const char* kSocketError = "Could not create socket.";             // case 02
constexpr const char* kBindError = "Could not bind name to socket.";         // case 03
constexpr const char* kReceiveError = "Could not receive datagram.";         // case R
constexpr const char* kSendError = "Error transmitting data.";               // case S

// Case 01 is the failure of the Windows Sockets start-up. POSIX sockets
// need no start-up step, so on this platform Open never reports it; the code
// and its text stay reserved so that 02 and 03 keep their meaning.
[[maybe_unused]] constexpr const char* kStartupFailureCode = "01";
constexpr const char* kSocketFailureCode = "02";
constexpr const char* kBindFailureCode = "03";

constexpr const char* kFailureText = "Ocorreu um Erro - Código: ";
constexpr const char* kLoopbackText = "udp 127.0.0.1";

constexpr int kNoSocket = -1;

// "udp 127.0.0.1:21000: Address already in use".
std::string OpenFailureDetail(uint16_t port, int reason) {
  return std::string(kLoopbackText) + ":" + std::to_string(port) + ": " + std::strerror(reason);
}

}  // namespace

UdpEndpoint::UdpEndpoint(StationView* view) : view_(view) {}

UdpEndpoint::~UdpEndpoint() {
  Close();
  std::lock_guard guard(mutex_);
  if (Socket != kNoSocket) {
    ::close(Socket);
    Socket = kNoSocket;
  }
}

bool UdpEndpoint::Open(uint16_t port) {
  // Open is called on a closed endpoint; reopening an open one closes it first.
  std::unique_lock guard(mutex_);
  if (open_) CloseLocked();
  // Only the loopback address: the master runs on this computer, and nothing
  // from the network reaches the simulator.
  LocalAddress = sockaddr_in{};
  LocalAddress.sin_family = AF_INET;
  LocalAddress.sin_port = htons(port);
  LocalAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Port = port;

  // A simulator already holding the port makes bind fail (no SO_REUSEADDR).
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    const int reason = errno;
    guard.unlock();
    return FailOpen(kSocketFailureCode, kSocketError, reason);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&LocalAddress), sizeof LocalAddress) != 0) {
    const int reason = errno;
    ::close(fd);
    guard.unlock();
    return FailOpen(kBindFailureCode, kBindError, reason);
  }
  ReleaseIfUnused();  // a descriptor left by an earlier Close
  Socket = fd;
  open_ = true;
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  boundPort_ = ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0 ? ntohs(bound.sin_port) : port;
  return true;
}

bool UdpEndpoint::FailOpen(const char* code, const char* error, int reason) {
  uint16_t port = 0;
  {
    std::lock_guard guard(mutex_);
    lastError_ = error;
    port = Port;
  }
  if (view_ != nullptr) {
    view_->ShowMessage(kMessageTitle, std::string(kFailureText) + code, MessageIcon::Error);
  }
  // The message carries only the code; whoever started the program learns
  // the port and the system's reason from standard error.
  std::cerr << OpenFailureDetail(port, reason) << std::endl;
  return false;
}

bool UdpEndpoint::Receive(uint8_t* buffer, int32_t& length) {
  std::memset(buffer, 0, kReceiveBufferSize);
  length = 0;
  int fd;
  {
    std::lock_guard guard(mutex_);
    if (!open_) {
      lastError_ = kReceiveError;
      length = -1;
      return false;
    }
    fd = Socket;
    ++callsInProgress_;
  }

  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  ssize_t received;
  do {
    peerLength = sizeof peer;
    received = ::recvfrom(fd, buffer, kReceiveBufferSize, 0, reinterpret_cast<sockaddr*>(&peer),
                          &peerLength);
  } while (received < 0 && errno == EINTR);

  std::lock_guard guard(mutex_);
  --callsInProgress_;
  // Close wakes a blocked recvfrom, which then returns as if an empty
  // datagram had come: the endpoint's state, not the result, tells them apart.
  if (received < 0 || !open_) {
    if (open_) CloseLocked();  // a failed receive closes the endpoint for good
    ReleaseIfUnused();
    std::memset(buffer, 0, kReceiveBufferSize);
    lastError_ = kReceiveError;
    length = -1;
    return false;
  }
  PeerAddress = peer;
  PeerAddressLength = peerLength;
  length = static_cast<int32_t>(received);
  return true;
}

LinkEnds UdpEndpoint::Ends() const {
  std::lock_guard guard(mutex_);
  LinkEnds ends;
  ends.MasterAddress = ntohl(PeerAddress.sin_addr.s_addr);
  ends.MasterPort = ntohs(PeerAddress.sin_port);
  ends.LocalAddress = ntohl(LocalAddress.sin_addr.s_addr);
  ends.LocalPort = boundPort_;
  return ends;
}

bool UdpEndpoint::Send(std::string_view bytes) { return SendRaw(bytes.data(), bytes.size(), nullptr); }

bool UdpEndpoint::SendTo(const std::string& bytes, const LinkEnds& to) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(to.MasterPort);
  address.sin_addr.s_addr = htonl(to.MasterAddress);
  return SendRaw(bytes.data(), bytes.size(), &address);
}

bool UdpEndpoint::SendRaw(const char* text, size_t size, const sockaddr_in* to) {
  int fd;
  sockaddr_in peer;
  socklen_t peerLength;
  {
    std::lock_guard guard(mutex_);
    if (!open_) {
      lastError_ = kSendError;
      return false;
    }
    fd = Socket;
    peer = to != nullptr ? *to : PeerAddress;
    peerLength = to != nullptr ? socklen_t{sizeof(sockaddr_in)} : PeerAddressLength;
    ++callsInProgress_;
  }
  const ssize_t sent =
      ::sendto(fd, text, size, 0, reinterpret_cast<const sockaddr*>(&peer), peerLength);

  std::lock_guard guard(mutex_);
  --callsInProgress_;
  ReleaseIfUnused();
  if (sent < 0) {
    lastError_ = kSendError;
    return false;
  }
  return true;
}

bool UdpEndpoint::Close() {
  std::lock_guard guard(mutex_);
  if (open_) CloseLocked();
  return true;
}

void UdpEndpoint::CloseLocked() {
  open_ = false;
  // Wakes a recvfrom blocked on the exchange thread (on UDP it reports
  // ENOTCONN, but the wake-up is what counts).
  ::shutdown(Socket, SHUT_RDWR);
  ReleaseIfUnused();
}

void UdpEndpoint::ReleaseIfUnused() {
  if (!open_ && Socket != kNoSocket && callsInProgress_ == 0) {
    ::close(Socket);
    Socket = kNoSocket;
  }
}

std::string UdpEndpoint::LastError() const {
  std::lock_guard guard(mutex_);
  return lastError_;
}

uint16_t UdpEndpoint::BoundPort() const {
  std::lock_guard guard(mutex_);
  if (!open_) return 0;
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(Socket, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return 0;
  return ntohs(bound.sin_port);
}

}  // namespace vak
