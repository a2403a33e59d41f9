// What GET /metrics costs the exchange: the CPU one answered status poll
// takes in the core (as bench_exchange --cpu-only measures it, 16 modules
// polled in turn), without and with the metrics recorder listening, in
// many short alternating rounds so that a machine busy with other work
// weighs on both alike (the least of each kept, the median beside it); the
// recorder's own work per poll; and the time one scrape of 16 busy modules
// takes, of which only the copy of the counters holds the station lock.
//
//   build/bench_metrics [polls per round] [rounds]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "control/metrics.h"
#include "link/answer.h"
#include "protocol/replies.h"
#include "simulation/station.h"
#include "support/frame_builders.h"

namespace {

constexpr int kDefaultPolls = 20000;
constexpr int kDefaultRounds = 101;
constexpr int kScrapes = 200;

double ProcessCpuMicros() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

struct Rig {
  vak::NullStationView view;
  vak::Station station{view};
  std::vector<std::string> frames;
  int64_t nowMs = 0;
  vak::MetricsRecorder recorder{[this] { return nowMs; }};

  Rig() {
    for (int m = 0; m < vak::kModuleCount; ++m) {
      station.Modules[m].SwitchedOn = 1;
      frames.push_back(vak::testing_support::RequestFrame(vak::testing_support::Body(m, "01")));
    }
  }

  // CPU microseconds per answered poll.
  double Round(int polls) {
    long answered = 0;
    const double start = ProcessCpuMicros();
    for (int k = 0; k < polls; ++k) {
      const std::string& frame = frames[static_cast<size_t>(k) % frames.size()];
      nowMs += 3;
      const auto answer = vak::AnswerDatagram(station, vak::testing_support::BytesOf(frame));
      if (answer) ++answered;
    }
    return answered > 0 ? (ProcessCpuMicros() - start) / static_cast<double>(answered) : 0.0;
  }
};

double Least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int polls = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultPolls;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRounds;
  Rig rig;
  rig.Round(polls / 10);  // warm-up
  // A listener that does nothing: what being told costs, apart from the
  // recorder's own work.
  vak::NullStationView idle;
  std::vector<double> without, with, idleListener;
  for (int r = 0; r < rounds; ++r) {
    without.push_back(rig.Round(polls));
    rig.station.AddListener(&rig.recorder);
    with.push_back(rig.Round(polls));
    rig.station.RemoveListener(&rig.recorder);
    rig.station.AddListener(&idle);
    idleListener.push_back(rig.Round(polls));
    rig.station.RemoveListener(&idle);
  }
  // The least of the rounds is the one other work on the machine disturbed
  // least; the median is shown beside it.
  const double bare = Least(without), recorded = Least(with), told = Least(idleListener);
  std::printf("core exchange, %d rounds of %d polls of 16 modules (CPU per answered poll, least and median)\n",
              rounds, polls);
  std::printf("  without the metrics recorder  %.3f us  %.3f us\n", bare, Median(without));
  std::printf("  with a listener doing nothing %.3f us  %.3f us\n", told, Median(idleListener));
  std::printf("  with the metrics recorder     %.3f us  %.3f us\n", recorded, Median(with));
  std::printf("  ratio with / without          %.3f (%+.1f %%)  %.3f\n", recorded / bare, (recorded / bare - 1) * 100,
              Median(with) / Median(without));

  // The recorder alone, told of a poll and its reply as the exchange tells
  // them, without the station around it.
  {
    std::vector<vak::TrafficEntry> entries;
    for (int m = 0; m < vak::kModuleCount; ++m) {
      vak::TrafficEntry poll;
      poll.Module = m;
      poll.Bytes = rig.frames[static_cast<size_t>(m)];
      vak::TrafficEntry reply;
      reply.Received = false;
      reply.Module = m;
      reply.Bytes = vak::EncodeNoReport(m)->Text();
      entries.push_back(poll);
      entries.push_back(reply);
    }
    std::vector<double> alone;
    for (int r = 0; r < rounds; ++r) {
      const double start = ProcessCpuMicros();
      for (int k = 0; k < polls; ++k) {
        rig.nowMs += 3;
        const size_t at = 2 * (static_cast<size_t>(k) % vak::kModuleCount);
        rig.recorder.TrafficFrame(entries[at]);
        rig.recorder.TrafficFrame(entries[at + 1]);
      }
      alone.push_back((ProcessCpuMicros() - start) / polls * 1000);
    }
    std::printf("  the recorder alone, a poll and its reply: %.0f ns\n", Median(alone));
  }

  // A scrape: the snapshot under the lock, then the text.
  rig.station.AddListener(&rig.recorder);
  double lockedUs = 0, totalUs = 0;
  size_t bytes = 0;
  rig.station.ModuleCount = vak::kModuleCount;
  for (int k = 0; k < kScrapes; ++k) {
    const auto start = std::chrono::steady_clock::now();
    const vak::MetricsSnapshot snapshot = [&] {
      std::lock_guard guard(rig.station.Lock());
      return rig.recorder.Snapshot(rig.station);
    }();
    const auto copied = std::chrono::steady_clock::now();
    bytes = vak::RenderMetrics(snapshot).size();
    const auto done = std::chrono::steady_clock::now();
    lockedUs += std::chrono::duration<double, std::micro>(copied - start).count();
    totalUs += std::chrono::duration<double, std::micro>(done - start).count();
  }
  rig.station.RemoveListener(&rig.recorder);
  std::printf("one scrape of 16 modules (%zu bytes): %.1f us, of which %.1f us under the station lock\n", bytes,
              totalUs / kScrapes, lockedUs / kScrapes);
  return 0;
}
