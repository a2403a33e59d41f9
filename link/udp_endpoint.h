// The station's only network endpoint: one UDP socket bound to 127.0.0.1.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "simulation/station_view.h"

namespace vak {

class StationView;

inline constexpr uint16_t kMasterPort = 21000;
inline constexpr size_t kReceiveBufferSize = 4096;

class UdpEndpoint {
 public:
  // `view` receives the error boxes of a failed Open; may be null.
  explicit UdpEndpoint(StationView* view = nullptr);
  ~UdpEndpoint();
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  bool Open(uint16_t port);
  // Zero-fills all 4096 bytes, then blocks for one datagram. An empty
  // datagram is success with length 0.
  bool Receive(uint8_t* buffer, int32_t& length);
  // Sends `bytes` whole to the latest sender.
  bool Send(std::string_view bytes);
  // Sends `bytes` whole to the master end of `to`.
  bool SendTo(const std::string& bytes, const LinkEnds& to);
  bool Close();
  std::string LastError() const;
  // The port actually bound (useful after Open(0)).
  uint16_t BoundPort() const;
  // The endpoint's address and port and the latest sender's, host order.
  LinkEnds Ends() const;

 private:
  bool SendRaw(const char* text, size_t size, const sockaddr_in* to);
  // Records `error`, shows the error box of failure `code` ("01".."03") and
  // writes the port and the system's `reason` (an errno) to standard error.
  bool FailOpen(const char* code, const char* error, int reason);
  // Marks the endpoint closed and wakes a blocked recvfrom; the descriptor
  // itself is released once no call is using it. Caller holds mutex_.
  void CloseLocked();
  // Closes the descriptor of a closed endpoint once no call uses it.
  void ReleaseIfUnused();

  StationView* view_;
  uint16_t Port = 0;
  uint16_t boundPort_ = 0;  // the port bound, known once Open succeeds
  socklen_t PeerAddressLength = sizeof(sockaddr_in);
  sockaddr_in LocalAddress{};
  sockaddr_in PeerAddress{};  // sender of the latest datagram; replies go there

  // The socket is shared by the exchange thread (Receive, Send) and the
  // user-interface thread (Close). A call in progress keeps the descriptor
  // alive, so a Close racing a Receive never lets the number be reused
  // under it.
  mutable std::mutex mutex_;
  int Socket = -1;
  bool open_ = false;
  int callsInProgress_ = 0;
  std::string lastError_;
};

}  // namespace vak
