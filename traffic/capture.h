// A running pcap capture of the exchange: a listener of the station that
// hands every datagram to a writer thread of its own, so the station lock is
// never held across a file call. Packets go to the file in the order the
// station saw them, each flushed as it is written.
#pragma once

#include <cstdint>
#include <string>

#include "simulation/station_view.h"
#include "storage/folder_file.h"
#include "storage/queued_writer.h"
#include "traffic/pcap_writer.h"

namespace vak {

class TrafficCapture : public NullStationView {
 public:
  TrafficCapture();
  ~TrafficCapture() override;
  TrafficCapture(const TrafficCapture&) = delete;
  TrafficCapture& operator=(const TrafficCapture&) = delete;

  // Opens `path` (created or emptied) and starts the writer thread. False,
  // with the reason in `error`, when the file cannot be written or a capture
  // is already running.
  bool Start(const std::string& path, std::string* error);
  // The same into a file already opened for writing and empty, named
  // `name` in the status; the file is closed when the capture does not start.
  bool Start(FileHandle file, const std::string& name, std::string* error);
  // Writes what is queued, closes the file and stops the thread. Nothing
  // when no capture runs.
  void Stop();

  struct Status {
    bool Running = false;
    std::string File;
    uint64_t Packets = 0;  // written to the file so far
    bool Failed = false;   // a write failed; the capture stopped writing
  };
  Status CurrentStatus() const;

  void TrafficFrame(const TrafficEntry& entry) override;

 private:
  PcapWriter pcap_;  // opened before the writer starts, closed once it stopped
  QueuedWriter<TrafficEntry> writer_;
};

// The packet a traffic entry becomes: a received datagram goes from the
// master to the simulator, a reply the other way; a delayed reply at the
// time it went out.
CapturedPacket PacketOf(const TrafficEntry& entry);

// A fault injected on purpose shows in a capture as a marker packet before
// the reply it struck (or alone, for a reply never sent): from the address
// 127.0.0.254 and the simulator's port to the master, the payload
// "VAK-FAULT <fault> VAK <module>", e.g. "VAK-FAULT drop VAK 3".
inline constexpr uint32_t kFaultMarkerAddress = 0x7F0000FE;
inline constexpr const char* kFaultMarkerPrefix = "VAK-FAULT ";
std::string FaultMarkerPayload(const TrafficEntry& entry);
// Whether the entry's bytes went on the wire (a dropped reply did not).
bool OnTheWire(const TrafficEntry& entry);
// Writes the entry as it went on the wire, after its fault's marker if it
// has one; `packets` counts the packets written. False when a write fails.
bool WriteTrafficEntry(PcapWriter& writer, const TrafficEntry& entry, uint64_t* packets = nullptr);

}  // namespace vak
