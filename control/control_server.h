// The HTTP control API: what the operator does at the windows, for a
// program. Served on 127.0.0.1 only, with JSON bodies; every request is one
// unit of work under the station lock and goes through the same core
// operations as the windows, with the same checks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "simulation/station_view.h"

namespace httplib {
class Server;
}

namespace vak {

class Simulator;

inline constexpr const char* kControlPrefix = "/api/v1";
inline constexpr size_t kControlBodyLimit = 64 * 1024;
inline constexpr size_t kTrafficRingSize = 16384;  // frames kept for /traffic
inline constexpr size_t kEventRingSize = 8192;     // events kept for slow readers

struct ControlSettings {
  // Every request must carry "Authorization: Bearer <token>" when not empty.
  std::string token;
  // Asked by POST /shutdown, from the request's thread, before its answer
  // is written: the front end only queues the orderly shutdown, which stops
  // the server (waiting for that answer to go out) and then the station.
  // Must not block.
  std::function<void()> requestShutdown;
};

class ControlServer : public StationView {
 public:
  ControlServer(Simulator& simulator, ControlSettings settings);
  ~ControlServer() override;
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds 127.0.0.1:`port` (0: a free port) and serves on a thread of its
  // own. False, with the reason in `error`, when the port cannot be had.
  bool Start(uint16_t port, std::string* error) { return Bind(port, error) && Serve(); }
  // The same in two steps: the port is had first, before the station starts.
  bool Bind(uint16_t port, std::string* error);
  bool Serve();
  uint16_t Port() const { return port_; }

  // Ends the event streams and waits, stops serving, and stops listening to
  // the station. Only the first call acts.
  void Stop();

  // StationView: what the station tells, kept for /traffic, /events and
  // /wait.
  void ShowNozzleField(int, int, int, NozzleField, uint64_t) override {}
  void SyncModuleWindow(int, const ModuleWindowState&) override {}
  void AddMonitorLine(const std::string&) override {}
  void ClearMonitor() override {}
  void ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) override;
  void ModulePanelChanged(int module, const ModulePanelState& panel) override;
  void PumpChanged(int module, int pump, const PumpRecord& record) override;
  void ModuleChanged(int module, const ModuleRecord& record) override;
  void TrafficFrame(const TrafficEntry& entry) override;

 private:
  struct Routes;
  friend struct Routes;

  struct StoredFrame {
    uint64_t seq;
    TrafficEntry entry;
  };
  struct StoredEvent {
    uint64_t seq;
    std::string data;  // one JSON object
  };

  // Keeps an event for the streams, when anyone reads them.
  void Publish(std::string data);
  void Signal();

  Simulator& simulator_;
  ControlSettings settings_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
  bool bound_ = false;
  bool listening_ = false;
  bool stopped_ = false;

  // Traffic, events and the change signal, under feedMutex_ (taken inside
  // the station lock, never the other way round).
  std::mutex feedMutex_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::deque<StoredFrame> traffic_;
  uint64_t nextFrameSeq_ = 1;
  std::deque<StoredEvent> events_;
  uint64_t nextEventSeq_ = 1;
  int streams_ = 0;  // open event streams
};

}  // namespace vak
