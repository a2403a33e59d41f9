// The traffic with the master written out for other tools: as a pcap file
// Wireshark opens (through PcapWriter) and as CSV a spreadsheet opens; and
// the pairing of each reply with the request it answers, for the reply
// time. No Qt: the traffic window and the main window's "Salvar Captura..."
// call it, and it is tested on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "simulation/clock.h"
#include "simulation/station_view.h"

namespace vak {

// Microseconds from `from` to `to` (negative when `to` comes first), by
// calendar arithmetic: no time zone, as both are local times of one clock.
int64_t MicrosecondsBetween(const LocalTime& from, const LocalTime& to);

// "2026-12-15 10:00:00.123456".
std::string FormatTrafficTime(const LocalTime& time);
// "10:00:00.123456".
std::string FormatTrafficClock(const LocalTime& time);

// The direction of a datagram in words: "mestre → simulador" for one
// received from the master, "simulador → mestre" for a reply sent to it.
const char* DirectionText(bool received);

// Text as valid UTF-8 without control characters: a byte that starts no
// valid sequence, or a control character, becomes "\xNN". Decoded fields
// carry bytes of the datagram as they came (tags, codes), which may be
// anything.
std::string PrintableText(std::string_view bytes);

// ---- pairing replies with requests ----

// The reply time of one reply: the running number of the request it
// answers and the microseconds from that request to the reply.
struct ReplyMatch {
  uint64_t Request = 0;
  int64_t Microseconds = 0;
};

// Pairs replies with requests as frames arrive, in order: a reply (a frame
// not received) answers the latest request of the same module (-1 included)
// that has no reply yet. A request left unanswered is forgotten when the
// next request of its module arrives.
class ReplyPairer {
 public:
  // Tells one frame with its running number; for a reply that answers a
  // request, the match.
  std::optional<ReplyMatch> Add(uint64_t number, const TrafficEntry& entry);
  void Clear();

 private:
  struct OpenRequest {
    bool Open = false;
    uint64_t Number = 0;
    LocalTime Time;
  };
  // Modules 0..15, and one slot for every other module number.
  std::array<OpenRequest, kModuleCount + 1> open_{};
};

// For each entry, the reply time in microseconds when it applies: on an
// answered request and on the reply that answers it; -1 elsewhere.
std::vector<int64_t> ReplyTimes(std::span<const TrafficEntry> entries);

// ---- pcap ----

// Writes `entries` in their order as a pcap file (created or emptied), each
// the packet the running capture makes of it (PacketOf: a received datagram
// goes from the master to the simulator, a reply the other way). False, with
// the reason in `error`, when the file cannot be written.
bool WriteTrafficPcap(const std::string& path, std::span<const TrafficEntry> entries,
                      std::string* error);

// ---- CSV ----

// A CSV field as RFC 4180 has it: within double quotes, inner quotes
// doubled, when it holds a comma, a quote, a line break or a leading or
// trailing blank; as it is otherwise.
std::string CsvField(std::string_view text);

// The header line and one line per entry, CRLF-ended, UTF-8: time to the
// microsecond, direction, module number (1..16, empty for none), the frame
// in words, pump, nozzle, the main values, the reply time in microseconds
// where it applies, the bytes in hexadecimal. `replyMicroseconds` gives the
// reply time of each entry (-1 for none); when it is empty, the entries are
// paired among themselves.
std::string TrafficCsv(std::span<const TrafficEntry> entries,
                       std::span<const int64_t> replyMicroseconds = {});
bool WriteTrafficCsv(const std::string& path, std::span<const TrafficEntry> entries,
                     std::span<const int64_t> replyMicroseconds, std::string* error);

}  // namespace vak
