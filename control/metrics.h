// The simulator's figures for a Prometheus server: GET /metrics in the
// Prometheus text format, on the control port and under the same token as
// the API. Counters run from the program's start: the master's requests
// and polls, the replies by kind, the link faults injected, the sales and
// litres of every nozzle, the control API's answers by status; the poll
// interval of every module as a histogram; and, read at scrape time,
// whether each module is switched on and off-line.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "control/route_table.h"
#include "protocol/frame.h"
#include "simulation/station_view.h"

namespace vak {

class Simulator;
class Station;

// What a reply was, read from its first bytes as the master gets them.
enum class ReplyKind {
  Status,     // 02 with a state report (0xF8)
  Sale,       // 09
  Price,      // 05
  Totalizer,  // 04
  Volume,     // 03
  Config,     // 07
  Ack,        // 12
  Model,      // 02 with "100" after the model byte
  Preset,     // 02, any other
  NoReport,   // 01
  Error,      // "Erro LRC1" or "Erro LRC2"
  Unknown,    // another type, or cut by a truncation before its type shows
};
inline constexpr int kReplyKindCount = static_cast<int>(ReplyKind::Unknown) + 1;

ReplyKind ReplyKindOf(std::span<const uint8_t> reply);
// The metric label: "status", "sale", ..., "no_report", "error", "unknown".
const char* ReplyKindName(ReplyKind kind);

// The link faults, in the order of link/faults.h's marks.
inline constexpr int kFaultKindCount = 7;
// -1 for a mark that names no fault kind.
int FaultKindOf(std::string_view mark);
const char* FaultKindName(int kind);

// The poll interval histogram's upper bounds: milliseconds and their label.
struct IntervalBucket {
  int64_t Ms;
  const char* Le;
};
inline constexpr std::array<IntervalBucket, 12> kPollIntervalBuckets{{{10, "0.01"},
                                                                     {25, "0.025"},
                                                                     {50, "0.05"},
                                                                     {100, "0.1"},
                                                                     {250, "0.25"},
                                                                     {500, "0.5"},
                                                                     {1000, "1"},
                                                                     {2500, "2.5"},
                                                                     {5000, "5"},
                                                                     {10000, "10"},
                                                                     {30000, "30"},
                                                                     {60000, "60"}}};

// Every counter, as plain values; copied whole for a scrape.
struct MetricsCounters {
  struct Interval {
    // Per bucket, not cumulative; the last is above the largest bound.
    std::array<uint64_t, kPollIntervalBuckets.size() + 1> Buckets{};
    uint64_t Count = 0;
    uint64_t SumMs = 0;
  };
  template <typename T>
  using PerNozzle = std::array<std::array<std::array<T, kNozzlesPerPump>, kPumpsPerModule>, kModuleCount>;

  std::array<uint64_t, kModuleCount> Polls{};
  // By the command's code (the two characters as hexadecimal digits).
  std::array<std::array<uint64_t, 256>, kModuleCount> Requests{};
  std::array<std::array<uint64_t, kReplyKindCount>, kModuleCount> Replies{};
  std::array<std::array<uint64_t, kFaultKindCount>, kModuleCount> Faults{};
  std::array<Interval, kModuleCount> PollIntervals{};
  PerNozzle<uint64_t> Sales{};
  PerNozzle<uint64_t> SaleMl{};
};

// The HTTP statuses counted, 100..599.
inline constexpr int kFirstStatus = 100;
inline constexpr int kStatusCount = 500;

// What one scrape shows.
struct MetricsSnapshot {
  MetricsCounters Counters;
  int ModuleCount = 0;  // modules configured: each has its per-module series
  std::array<bool, kModuleCount> SwitchedOn{};
  std::array<bool, kModuleCount> OffLine{};
  std::array<uint64_t, kStatusCount> ApiAnswers{};
};

// The Prometheus text format (version 0.0.4) of `snapshot`.
std::string RenderMetrics(const MetricsSnapshot& snapshot);
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
inline constexpr const char* kMetricsPath = "/metrics";

// Counts what the station tells. Every StationView call comes under the
// station lock, and Snapshot is read under it too, so the counters need no
// lock of their own: a datagram costs a few array increments, its frame's
// checksum and the fields of a request, with nothing allocated and no text
// written. The API's answers come from the HTTP server's thread and are
// counted apart, in atomics.
class MetricsRecorder : public NullStationView {
 public:
  // `nowMs`: the schedule's milliseconds (the manual clock's when it is
  // on), which poll intervals are measured in.
  explicit MetricsRecorder(std::function<int64_t()> nowMs);

  void TrafficFrame(const TrafficEntry& entry) override;
  void SaleRecordClosed(const SaleRecord& record) override;

  // An answer of the control API with `status`, as it is written. Any
  // thread; never blocks.
  void CountApiAnswer(int status);

  // Under the station lock: the counters, the modules' switches and the
  // API's answers as they are now.
  MetricsSnapshot Snapshot(const Station& station) const;

 private:
  void Received(const TrafficEntry& entry);
  void Sent(const TrafficEntry& entry);

  std::function<int64_t()> nowMs_;
  MetricsCounters counters_;
  std::array<int64_t, kModuleCount> lastPollMs_{};  // -1 before the module's first poll
  // A duplicated reply is told twice, the copy right after the reply; the
  // copy is neither another reply nor another fault.
  bool copyDue_ = false;
  std::array<std::atomic<uint64_t>, kStatusCount> apiAnswers_{};
};

// GET /metrics: the snapshot taken under the station lock, the text written
// outside it.
void AddMetricsRoute(RouteTable& routes, Simulator& simulator, const MetricsRecorder& metrics);

}  // namespace vak
