// What the station tells, kept for the control API's readers: the last
// frames for GET /traffic, the events for GET /events, and a signal for
// the long polls of POST /wait. Every listener call only records under a
// small lock of its own (taken inside the station lock, never the other
// way round) and rings the change bell; nothing waits here.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "control/route_table.h"
#include "simulation/station_view.h"
#include "traffic/traffic_ring.h"

namespace vak {

class Simulator;

inline constexpr size_t kTrafficRingSize = 16384;  // frames kept for /traffic
inline constexpr size_t kEventRingSize = 8192;     // events kept for slow readers
// How much of the events a stream takes at a time: a reader that does not
// read holds at most about this much of ours.
inline constexpr size_t kStreamPieceBytes = 16 * 1024;
// The longest batch a stream may ask for (GET /events?batch_ms=N).
inline constexpr uint64_t kLongestBatchMs = 1000;

class EventFeed : public StationView {
 public:
  // `changed` is rung after every record, from whatever thread told it,
  // with whether the station's state changed (false for a frame of traffic
  // alone) and the types of event it made (the bits of the streams'
  // EventStream::kinds); it must not block.
  explicit EventFeed(std::function<void(bool state, unsigned types)> changed) : changed_(std::move(changed)) {}

  // GET /traffic?since=S&module=M, with the module count to check M against.
  ApiResponse Traffic(const ApiRequest& request, int moduleCount);
  // GET /traffic?since=S&module=M&decoded=1: with `decoded`, each frame
  // also taken apart by the decoder in words.
  // GET /events?types=pump,sale&batch_ms=50: a stream from the next event
  // on, of those types only (every type without `types`), written at most
  // once every `batch_ms` (as soon as anything happens without it).
  ApiResponse Events(const ApiRequest& request = {});

  // StationView: what the station tells.
  void ShowNozzleField(int, int, int, NozzleField, uint64_t) override {}
  void SyncModuleWindow(int, const ModuleWindowState&) override {}
  void AddMonitorLine(const std::string&) override {}
  void ClearMonitor() override {}
  void ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) override;
  void ModulePanelChanged(int module, const ModulePanelState& panel) override;
  void PumpChanged(int module, int pump, const PumpRecord& record) override;
  void ModuleChanged(int module, const ModuleRecord& record) override;
  void TrafficFrame(const TrafficEntry& entry) override;
  void SaleRecordClosed(const SaleRecord& record) override;

 private:
  // The types of events, as bits of a stream's choice and of the kinds of
  // change told.
  enum EventType : unsigned {
    kTraffic = 1, kFault = 2, kPump = 4, kModule = 8, kPanel = 16, kMessage = 32, kSale = 64, kAllTypes = 127
  };
  static_assert((kAllTypes & ~kEveryKind) == 0, "every type is a kind of change the server knows");
  struct StoredEvent {
    uint64_t seq;
    std::string data;  // one JSON object
    unsigned type;
  };
  struct StreamCursor;

  // Keeps an event for the streams, when anyone reads them. Under mutex_.
  void Publish(std::string data, unsigned type);
  // Under mutex_: the text of every event of `types` after `next`, moving
  // it on.
  std::string EventsAfter(uint64_t& next, unsigned types);

  std::function<void(bool, unsigned)> changed_;
  std::mutex mutex_;
  // The frames, with a lock of their own taken inside mutex_ when a frame
  // is told and alone when /traffic reads them.
  TrafficRing traffic_{kTrafficRingSize};
  std::deque<StoredEvent> events_;
  uint64_t nextEventSeq_ = 1;
  int streams_ = 0;  // open event streams
  // Open streams that take traffic or faults: without one, frames are not
  // written out as events at all.
  int trafficStreams_ = 0;
};

}  // namespace vak
