// The station's only network endpoint: one UDP socket bound to 127.0.0.1.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vak {

class StationView;

inline constexpr uint16_t kMasterPort = 21000;
inline constexpr size_t kReceiveBufferSize = 4096;

class Server {
 public:
  // `view` receives the error boxes of a failed Open; may be null.
  explicit Server(StationView* view = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool Open(uint16_t port);
  // Zero-fills all 4096 bytes, then blocks for one datagram. An empty
  // datagram is success with length 0.
  bool Receive(uint8_t* buffer, int32_t& length);
  // Sends the bytes before the first zero byte to the latest sender.
  bool Send(const char* text);
  bool Close();
  std::string LastError() const;
  // The port actually bound (useful after Open(0)).
  uint16_t BoundPort() const;

 private:
  StationView* view_;
  // Implementation fields are the owner's to choose.
  struct Impl;
  Impl* impl_;
};

}  // namespace vak
