/*
 * Turns each traffic entry into one or two pcap packets and writes them from a queue. TrafficFrame
 * queues a copy of the entry; the queue later hands it to the Write callback set in the
 * constructor, which goes through WriteTrafficEntry to the pcap writer. Start opens the file
 * through the queue, and Stop ends the capture by stopping the queue.
 */
#include "traffic/capture.h"

#include "link/faults.h"

namespace vak {

namespace {

// Datagrams waiting for the writer, at most; beyond it the oldest waiting
// stay and new ones are counted as lost rather than let memory grow while
// the disk stalls.
constexpr size_t kQueueLimit = 1 << 16;

}  // namespace

// The payload is a view into the entry's bytes, so the packet must not outlive the entry.
CapturedPacket PacketOf(const TrafficEntry& entry) {
  const Endpoint master{entry.Ends.MasterAddress, entry.Ends.MasterPort};
  const Endpoint local{entry.Ends.LocalAddress, entry.Ends.LocalPort};
  CapturedPacket packet;
  // The factor is 64-bit so that a long delay does not overflow 32 bits; a delay of 250 ms adds
  // 250000 microseconds.
  packet.Time = entry.DelayMs == 0 ? entry.Time : AddMicroseconds(entry.Time, entry.DelayMs * int64_t{1000});
  packet.Source = entry.Received ? master : local;
  packet.Destination = entry.Received ? local : master;
  packet.Payload = entry.Bytes;
  return packet;
}

bool OnTheWire(const TrafficEntry& entry) {
  return entry.Fault != kFaultDrop && entry.Fault != kFaultSilent;
}

std::string FaultMarkerPayload(const TrafficEntry& entry) {
  return std::string(kFaultMarkerPrefix) + entry.Fault + " VAK " + std::to_string(entry.Module + 1);
}

CapturedPacket MarkerOf(const TrafficEntry& entry, const std::string& payload) {
  CapturedPacket packet;
  // Leaves out the delay, so a reply delayed by 250 ms is stamped 250 ms after its marker.
  packet.Time = entry.Time;
  packet.Source = {kFaultMarkerAddress, entry.Ends.LocalPort};
  packet.Destination = {entry.Ends.MasterAddress, entry.Ends.MasterPort};
  packet.Payload = payload;
  return packet;
}

bool WriteTrafficEntry(PcapWriter& writer, const TrafficEntry& entry, uint64_t* packets) {
  if (!entry.Fault.empty()) {
    if (!writer.Write(MarkerOf(entry, FaultMarkerPayload(entry)))) return false;
    // Counted packet by packet, so a marker stays counted when the reply after it fails to write.
    if (packets) ++*packets;
    if (!OnTheWire(entry)) return true;
  }
  if (!writer.Write(PacketOf(entry))) return false;
  if (packets) ++*packets;
  return true;
}

TrafficCapture::TrafficCapture()
    : writer_("a capture is already running: ", kQueueLimit, QueuedWriter<TrafficEntry>::Overflow::Drop,
              {.Write =
                   [this](const TrafficEntry& entry, uint64_t* packets) {
                     return WriteTrafficEntry(pcap_, entry, packets);
                   },
               .Close =
                   [this] {
                     pcap_.Close();
                     return true;
                   }}) {}

TrafficCapture::~TrafficCapture() { Stop(); }

bool TrafficCapture::Start(const std::string& path, std::string* error) {
  return writer_.Start(path, error, [&] { return pcap_.Open(path, error); });
}

bool TrafficCapture::Start(FileHandle file, const std::string& name, std::string* error) {
  // The descriptor leaves `file` only when the queue runs this opener.
  return writer_.Start(name, error, [&] { return pcap_.Open(file.Release(), name, error); });
}

void TrafficCapture::Stop() { writer_.Stop(); }

TrafficCapture::Status TrafficCapture::CurrentStatus() const {
  const auto state = writer_.CurrentState();
  return Status{state.Running, state.File, state.Written, state.Failed};
}

void TrafficCapture::TrafficFrame(const TrafficEntry& entry) {
  writer_.Push([&] { return entry; });
}

}  // namespace vak
