// Datagrams as a pcap file Wireshark opens: raw IPv4 (link type 101) with a
// synthesised IPv4 and UDP header before each payload, so that addresses and
// ports show as they were. Every packet is flushed as it is written, so a
// run that is killed keeps its capture up to the last packet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "simulation/clock.h"

namespace vak {

// An IPv4 endpoint, address and port in host order.
struct Endpoint {
  uint32_t Address = 0x7F000001;  // 127.0.0.1
  uint16_t Port = 0;
};

struct CapturedPacket {
  LocalTime Time;     // local time; written as the seconds since the epoch it names
  Endpoint Source;
  Endpoint Destination;
  std::string_view Payload;
};

// Seconds and microseconds since the epoch of a local time (the machine's
// time zone).
struct EpochTime {
  int64_t Seconds = 0;
  int32_t Microseconds = 0;
};
EpochTime EpochOf(const LocalTime& time);

class PcapWriter {
 public:
  PcapWriter();
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // Creates (or empties) `path` and writes the file header. The file is
  // opened without following a symbolic link at its last component, and a
  // FIFO is refused rather than waited on. False, with the reason in
  // `error`, when it cannot be written.
  bool Open(const std::string& path, std::string* error);
  // The same on a file already opened for writing (and emptied), which the
  // writer owns from now on, closed even on failure; `name` names it in
  // `error`.
  bool Open(int fd, const std::string& name, std::string* error);
  bool IsOpen() const;
  // Writes one packet and flushes it to the file. False when the write fails.
  bool Write(const CapturedPacket& packet);
  void Close();

  // The IPv4 and UDP headers and the payload, as one raw-IP packet.
  static std::string RawPacket(const Endpoint& source, const Endpoint& destination, std::string_view payload,
                               uint16_t identification);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

}  // namespace vak
