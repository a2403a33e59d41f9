// A station with its endpoint, traffic log and exchange thread, talked to by
// a real UDP master on 127.0.0.1. A timeline records, in order, every monitor
// line and every log line as they happen, together with whether the master
// already had a datagram waiting at that moment: on loopback a sent datagram
// is queued at the receiver before sendto returns, so this shows exactly
// where the send fell between the other steps.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/exchange_thread.h"
#include "support/udp_master.h"
#include "link/udp_endpoint.h"
#include "simulation/station.h"
#include "storage/traffic_log.h"
#include "support/frame_builders.h"
#include "support/recording_view.h"
#include "support/temp_folder.h"

namespace vak::testing_support {

// Frames worked out by hand (module 1, address '1'). The LRC is the
// exclusive-or of STX through 0xF0: 02^31^F6^30^31^F0 = 0x34.
inline const std::string kPoll1 = "\x02" "1\xF6" "01\xF0" "34";
// 02^32^F6^30^31^F0 = 0x37.
inline const std::string kPoll2 = "\x02" "2\xF6" "01\xF0" "37";
inline const std::string kNoReport1 = "\x02" "1\xF6" "01\xF4" "3100\xF0" "C2\x03";
inline const std::string kNoReport2 = "\x02" "2\xF6" "01\xF4" "3100\xF0" "C1\x03";
inline const std::string kIdle1 = "\x02" "1\xF6" "02\xF7" "11\xF8" "12\xF0" "3B\x03";
inline const std::string kAckReply1 = "\x02" "1\xF6" "12\x06\xF0" "30\x03";

// `body` (address first, through 0xF0) framed with STX and its LRC digits.
inline std::string Framed(const std::string& body) { return WithLrcDigits("\x02" + body); }

struct TimelineEvent {
  enum Kind { Monitor, Log } kind;
  std::string line;          // the monitor line; empty for a log line
  bool datagramWaiting;      // the master had a datagram queued
};

class Timeline {
 public:
  static constexpr auto kSafetyWait = std::chrono::seconds(10);

  explicit Timeline(UdpMaster& master) : master_(master) {}

  void Record(TimelineEvent::Kind kind, const std::string& line) {
    const bool waiting = master_.HasPending();
    std::lock_guard g(mutex_);
    events_.push_back({kind, line, waiting});
    changed_.notify_all();
  }

  // Waits for `count` events in all; the wait limit only guards against a
  // hang, the caller checks what arrived.
  std::vector<TimelineEvent> WaitFor(size_t count) {
    std::unique_lock g(mutex_);
    changed_.wait_for(g, kSafetyWait, [&] { return events_.size() >= count; });
    return events_;
  }

  std::vector<TimelineEvent> Events() {
    std::lock_guard g(mutex_);
    return events_;
  }

 private:
  UdpMaster& master_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TimelineEvent> events_;
};

class TimelineView : public RecordingView {
 public:
  explicit TimelineView(Timeline& timeline) : timeline_(timeline) {}
  void AddMonitorLine(const std::string& bytes) override {
    RecordingView::AddMonitorLine(bytes);
    timeline_.Record(TimelineEvent::Monitor, bytes);
  }

 private:
  Timeline& timeline_;
};

inline LocalTime FixedTime() {
  LocalTime t;
  t.Year = 2013;
  t.Month = 10;
  t.Day = 28;
  t.Hour = 14;
  t.Minute = 5;
  t.Second = 9;
  t.Millisecond = 47;
  return t;
}

// Everything the exchange needs, built in dependency order and torn down as
// the program shuts down: endpoint closed, thread stopped and joined, then
// the rest freed.
class ExchangeRig {
 public:
  ExchangeRig()
      : folder(temporary.Path()),
        log(folder,
            [this] {
              timeline.Record(TimelineEvent::Log, "");
              return FixedTime();
            }),
        station(view, FixedTime),
        server(&view),
        thread(station, server, log) {}

  ~ExchangeRig() {
    server.Close();
    thread.Terminate();
  }

  // Opens the endpoint on a free port and resumes the thread.
  bool Start() {
    if (!server.Open(0)) return false;
    port = server.BoundPort();
    thread.Resume();
    return true;
  }

  bool Send(const std::string& datagram) {
    if (!master.SendTo(port, datagram)) return false;
    ++sent;
    return true;
  }

  // Sends a request and returns the first datagram that comes back.
  std::optional<std::string> Ask(const std::string& datagram) {
    if (!Send(datagram)) return std::nullopt;
    return master.Receive();
  }

  // The monitor once every exchange so far is complete: the reply's monitor
  // line follows its sending, so the thread is waited for (bounded) until it
  // has handled every datagram sent.
  std::vector<std::string> Monitor() {
    for (int i = 0; i < kCycleWaitMs && thread.Running() && thread.Cycles() < sent; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard g(station.Lock());
    std::lock_guard v(view.mutex);
    return view.monitor;
  }

  std::string LogFile() {
    std::ifstream in(folder + "/simuladorlog_Quendo_281013.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  UdpMaster master;
  Timeline timeline{master};
  TempFolder temporary;  // removed with what is in it once the rest is gone
  std::string folder;
  TrafficLog log;
  TimelineView view{timeline};
  Station station;
  UdpEndpoint server;
  ExchangeThread thread;
  uint16_t port = 0;
  uint64_t sent = 0;
  static constexpr int kCycleWaitMs = 5000;
};

}  // namespace vak::testing_support
