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
  uint32_t sourceAddress = 0, destinationAddress = 0;
  uint16_t sourcePort = 0, destinationPort = 0;
  uint16_t udpLength = 0;
  std::string payload;
};

// Every packet of `path`; `linkType` gets the file's link type. Nothing
// when the file cannot be read as pcap.
inline std::vector<ReadPacket> ReadPcap(const std::string& path, int* linkType = nullptr) {
  std::vector<ReadPacket> packets;
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_t* file = pcap_open_offline(path.c_str(), error);
  if (file == nullptr) return packets;
  if (linkType) *linkType = pcap_datalink(file);
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(file, &header, &data) == 1) {
    if (header->caplen < 28) continue;
    const auto u16 = [&](size_t at) { return static_cast<uint16_t>((data[at] << 8) | data[at + 1]); };
    const auto u32 = [&](size_t at) { return (static_cast<uint32_t>(u16(at)) << 16) | u16(at + 2); };
    ReadPacket p;
    p.seconds = header->ts.tv_sec;
    p.microseconds = static_cast<int32_t>(header->ts.tv_usec);
    p.sourceAddress = u32(12);
    p.destinationAddress = u32(16);
    p.sourcePort = u16(20);
    p.destinationPort = u16(22);
    p.udpLength = u16(24);
    p.payload.assign(reinterpret_cast<const char*>(data) + 28, header->caplen - 28);
    packets.push_back(std::move(p));
  }
  pcap_close(file);
  return packets;
}

}  // namespace vak::testing_support
