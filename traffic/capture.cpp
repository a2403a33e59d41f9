#include "traffic/capture.h"

#include "link/faults.h"

namespace vak {

namespace {

// Datagrams waiting for the writer, at most; beyond it the oldest waiting
// stay and new ones are counted as lost rather than let memory grow while
// the disk stalls.
constexpr size_t kQueueLimit = 1 << 16;

}  // namespace

CapturedPacket PacketOf(const TrafficEntry& entry) {
  const Endpoint master{entry.Ends.MasterAddress, entry.Ends.MasterPort};
  const Endpoint local{entry.Ends.LocalAddress, entry.Ends.LocalPort};
  CapturedPacket packet;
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
  packet.Time = entry.Time;
  packet.Source = {kFaultMarkerAddress, entry.Ends.LocalPort};
  packet.Destination = {entry.Ends.MasterAddress, entry.Ends.MasterPort};
  packet.Payload = payload;
  return packet;
}

bool WriteTrafficEntry(PcapWriter& writer, const TrafficEntry& entry, uint64_t* packets) {
  if (!entry.Fault.empty()) {
    if (!writer.Write(MarkerOf(entry, FaultMarkerPayload(entry)))) return false;
    if (packets) ++*packets;
    if (!OnTheWire(entry)) return true;
  }
  if (!writer.Write(PacketOf(entry))) return false;
  if (packets) ++*packets;
  return true;
}

TrafficCapture::~TrafficCapture() { Stop(); }

bool TrafficCapture::Start(const std::string& path, std::string* error) {
  return Begin(path, error, [&] { return writer_.Open(path, error); });
}

bool TrafficCapture::Start(FileHandle file, const std::string& name, std::string* error) {
  return Begin(name, error, [&] { return writer_.Open(file.Release(), name, error); });
}

template <typename OpenWriter>
bool TrafficCapture::Begin(const std::string& name, std::string* error, OpenWriter open) {
  std::unique_lock guard(mutex_);
  if (running_ || thread_.joinable()) {
    if (error) *error = "a capture is already running: " + file_;
    return false;
  }
  if (!open()) return false;
  running_ = true;
  stopping_ = false;
  failed_ = false;
  packets_ = 0;
  file_ = name;
  queue_.clear();
  thread_ = std::thread([this] { WriteLoop(); });
  return true;
}

void TrafficCapture::Stop() {
  {
    std::lock_guard guard(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard guard(mutex_);
  writer_.Close();
  running_ = false;
}

TrafficCapture::Status TrafficCapture::CurrentStatus() const {
  std::lock_guard guard(mutex_);
  return Status{running_, file_, packets_, failed_};
}

void TrafficCapture::TrafficFrame(const TrafficEntry& entry) {
  {
    std::lock_guard guard(mutex_);
    if (!running_ || stopping_ || failed_ || queue_.size() >= kQueueLimit) return;
    queue_.push_back(entry);
  }
  wake_.notify_one();
}

void TrafficCapture::WriteLoop() {
  std::unique_lock guard(mutex_);
  for (;;) {
    wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty() && stopping_) return;
    std::deque<TrafficEntry> batch;
    batch.swap(queue_);
    guard.unlock();
    uint64_t written = 0;
    bool failed = false;
    for (const TrafficEntry& entry : batch) {
      if (!WriteTrafficEntry(writer_, entry, &written)) {
        failed = true;
        break;
      }
    }
    guard.lock();
    packets_ += written;
    if (failed) {
      failed_ = true;
      queue_.clear();
    }
  }
}

}  // namespace vak
