// Reading back a pcap file of raw IPv4 packets in tests.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vak::testing_support {

struct ReadPacket {
  int64_t seconds = 0;
  int32_t microseconds = 0;
  uint8_t protocol = 0;  // of the IPv4 header: 17 for UDP
  bool udp = false;      // whole IPv4 and UDP headers of a UDP packet; else the rest is empty
  uint32_t sourceAddress = 0, destinationAddress = 0;
  uint16_t sourcePort = 0, destinationPort = 0;
  uint16_t udpLength = 0;
  std::string payload;
};

// Every packet of `path`, its IPv4 and UDP headers taken off; `linkType`
// gets the file's link type. Nothing, with libpcap's reason in `error`, when
// the file cannot be read as pcap.
inline std::vector<ReadPacket> ReadPcap(const std::string& path, int* linkType = nullptr,
                                        std::string* error = nullptr) {
  std::vector<ReadPacket> packets;
  char reason[PCAP_ERRBUF_SIZE] = {};
  pcap_t* file = pcap_open_offline(path.c_str(), reason);
  if (file == nullptr) {
    if (error) *error = reason;
    return packets;
  }
  if (linkType) *linkType = pcap_datalink(file);
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  constexpr size_t kUdpHeader = 8;
  while (pcap_next_ex(file, &header, &data) == 1) {
    const auto u16 = [&](size_t at) { return static_cast<uint16_t>((data[at] << 8) | data[at + 1]); };
    const auto u32 = [&](size_t at) { return (static_cast<uint32_t>(u16(at)) << 16) | u16(at + 2); };
    ReadPacket p;
    p.seconds = header->ts.tv_sec;
    p.microseconds = static_cast<int32_t>(header->ts.tv_usec);
    const size_t ipHeader = header->caplen > 0 ? (data[0] & 0x0Fu) * 4u : 0;
    if (header->caplen >= 20) {
      p.protocol = data[9];
      p.sourceAddress = u32(12);
      p.destinationAddress = u32(16);
    }
    p.udp = ipHeader >= 20 && header->caplen >= ipHeader + kUdpHeader && p.protocol == 17;
    if (p.udp) {
      p.sourcePort = u16(ipHeader);
      p.destinationPort = u16(ipHeader + 2);
      p.udpLength = u16(ipHeader + 4);
      p.payload.assign(reinterpret_cast<const char*>(data) + ipHeader + kUdpHeader,
                       header->caplen - ipHeader - kUdpHeader);
    }
    packets.push_back(std::move(p));
  }
  pcap_close(file);
  return packets;
}

}  // namespace vak::testing_support
