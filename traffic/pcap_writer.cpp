/*
 * Writes datagrams to a pcap file through libpcap, building the IP and UDP headers itself. Opening
 * by path ends in opening by descriptor, which wraps the descriptor in a stream and gives that to
 * a libpcap dumper. Write then builds the packet, converts its local time and flushes. The libpcap
 * handles live in Handles, and a non-null dumper is what counts as open.
 */
#include "traffic/pcap_writer.h"

#include <pcap/pcap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "storage/folder_file.h"

namespace vak {
namespace {

constexpr int kLinkTypeRawIp = DLT_RAW;
// Equals the largest packet RawPacket builds, 28 bytes of headers and 65507 of payload, so no
// packet exceeds the length the file declares.
constexpr int kSnapLength = 65535;
constexpr size_t kIpHeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;
constexpr uint8_t kProtocolUdp = 17;
constexpr uint8_t kTimeToLive = 64;
// The largest payload an IPv4 packet carries.
constexpr size_t kLargestPayload = 65535 - kIpHeaderSize - kUdpHeaderSize;

// Stores the high byte first, the network's byte order, whatever the machine's own: 0x1234 becomes
// 12 34.
void Put16(std::string& out, size_t at, uint16_t value) {
  out[at] = static_cast<char>(value >> 8);
  out[at + 1] = static_cast<char>(value & 0xFF);
}

void Put32(std::string& out, size_t at, uint32_t value) {
  Put16(out, at, static_cast<uint16_t>(value >> 16));
  Put16(out, at + 2, static_cast<uint16_t>(value & 0xFFFF));
}

// The Internet checksum of the IPv4 header.
uint16_t HeaderChecksum(const std::string& packet) {
  uint32_t sum = 0;
  for (size_t k = 0; k < kIpHeaderSize; k += 2) {
    // The casts keep a byte of 0x80 or more from being sign-extended where char is signed, which
    // would spoil the sum.
    sum += (static_cast<uint8_t>(packet[k]) << 8) | static_cast<uint8_t>(packet[k + 1]);
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

struct PcapWriter::Handles {
  pcap_t* dead = nullptr;
  pcap_dumper_t* dumper = nullptr;
  uint16_t identification = 0;
};

EpochTime EpochOf(const LocalTime& time) {
  // The time zone is looked up once per local hour: mktime reads the zone's
  // file on every call, which would cost more than writing the packet.
  struct HourStart {
    // No real date has -1 in it, so the first call on a thread always does the lookup.
    int year = -1, month = -1, day = -1, hour = -1;
    int64_t seconds = 0;
  };
  thread_local HourStart cached;
  if (cached.year != time.Year || cached.month != time.Month || cached.day != time.Day ||
      cached.hour != time.Hour) {
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    parts.tm_year = time.Year - 1900;
    parts.tm_mon = time.Month - 1;
    parts.tm_mday = time.Day;
    parts.tm_hour = time.Hour;
    // Negative leaves it to mktime to find out whether daylight saving time applies.
    parts.tm_isdst = -1;
    cached = {time.Year, time.Month, time.Day, time.Hour, static_cast<int64_t>(std::mktime(&parts))};
  }
  // At 5 minutes 7 seconds past the hour this adds 307 seconds; 12 ms and 345 µs give 12345
  // microseconds.
  return {cached.seconds + time.Minute * 60 + time.Second, time.Millisecond * 1000 + time.Microsecond};
}

PcapWriter::PcapWriter() : handles_(std::make_unique<Handles>()) {}

PcapWriter::~PcapWriter() { Close(); }

bool PcapWriter::Open(const std::string& path, std::string* error) {
  Close();
  OpenedFile opened = OpenGivenFile(path, FilePurpose::Replace, false);
  if (opened.refusal) {
    if (error) *error = opened.refusal->message;
    return false;
  }
  return Open(opened.file.Release(), path, error);
}

bool PcapWriter::Open(int fd, const std::string& name, std::string* error) {
  Close();
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    if (error) *error = name + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  handles_->dead = pcap_open_dead(kLinkTypeRawIp, kSnapLength);
  handles_->dumper = handles_->dead ? pcap_dump_fopen(handles_->dead, file) : nullptr;
  if (handles_->dumper == nullptr) {
    if (error) *error = name + ": " + (handles_->dead ? pcap_geterr(handles_->dead) : "pcap");
    std::fclose(file);
    Close();
    return false;
  }
  // Pushes the file header out now, so that a full disk shows here and not at the first packet.
  if (pcap_dump_flush(handles_->dumper) != 0) {
    if (error) *error = name + ": " + std::strerror(errno);
    Close();
    return false;
  }
  return true;
}

bool PcapWriter::IsOpen() const { return handles_->dumper != nullptr; }

std::string PcapWriter::RawPacket(const Endpoint& source, const Endpoint& destination, std::string_view payload,
                                  uint16_t identification) {
  // Without the cut, the 16-bit lengths below would wrap on a longer payload.
  payload = payload.substr(0, kLargestPayload);
  std::string packet(kIpHeaderSize + kUdpHeaderSize, '\0');
  const auto total = static_cast<uint16_t>(packet.size() + payload.size());
  packet[0] = 0x45;  // IPv4, five words of header
  Put16(packet, 2, total);
  Put16(packet, 4, identification);
  Put16(packet, 6, 0x4000);  // don't fragment
  packet[8] = static_cast<char>(kTimeToLive);
  packet[9] = static_cast<char>(kProtocolUdp);
  Put32(packet, 12, source.Address);
  Put32(packet, 16, destination.Address);
  // Must come after the other IPv4 fields are set and while bytes 10 and 11 are still zero, since
  // the sum runs over them too. The ports lie outside it.
  Put16(packet, 10, HeaderChecksum(packet));
  Put16(packet, 20, source.Port);
  Put16(packet, 22, destination.Port);
  Put16(packet, 24, static_cast<uint16_t>(kUdpHeaderSize + payload.size()));
  // UDP checksum 0: not computed, which IPv4 allows.
  packet.append(payload);
  return packet;
}

bool PcapWriter::Write(const CapturedPacket& packet) {
  if (!IsOpen()) return false;
  // Numbers packets from 1 and wraps after 65535; Close leaves the count alone, so it runs on into
  // the next file.
  const std::string bytes = RawPacket(packet.Source, packet.Destination, packet.Payload, ++handles_->identification);
  const EpochTime when = EpochOf(packet.Time);
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<time_t>(when.Seconds);
  header.ts.tv_usec = static_cast<suseconds_t>(when.Microseconds);
  header.caplen = static_cast<bpf_u_int32>(bytes.size());
  header.len = header.caplen;
  pcap_dump(reinterpret_cast<u_char*>(handles_->dumper), &header, reinterpret_cast<const u_char*>(bytes.data()));
  // pcap_dump returns no result, so the flush is where a failed write shows.
  return pcap_dump_flush(handles_->dumper) == 0;
}

// Clears each handle after closing it, so it may be called again, as both Open methods and the
// destructor do.
void PcapWriter::Close() {
  if (handles_->dumper != nullptr) {
    pcap_dump_close(handles_->dumper);
    handles_->dumper = nullptr;
  }
  if (handles_->dead != nullptr) {
    pcap_close(handles_->dead);
    handles_->dead = nullptr;
  }
}

}  // namespace vak
