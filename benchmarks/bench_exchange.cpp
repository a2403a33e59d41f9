// Round trip of a status poll through the simulator's endpoint and exchange
// thread (monitor lines and log lines on, the log in a temporary folder),
// against a bare UDP echo on the loopback address as the floor. Prints p50
// and p99 of both, their ratio, and the polls per second one master sustains.
// Each is measured twice: with a master that blocks in its receive, and with
// one that spins on it. On an idle virtual machine the wake-up of a blocked
// thread alone can take tens of microseconds, which bounds any blocking
// request-reply loop, the bare echo's too; the spinning master leaves only
// the simulator side's wake-up and work in the round trip.
//
// First, the CPU one answered poll costs the core alone.
//
//   build/bench_exchange [polls]
//   build/bench_exchange --cpu-only [polls]
//   build/bench_exchange --cpu-forecourt [polls]
//
// "--cpu-forecourt" is the core's CPU per answered poll with a forecourt at
// work: every module played and switched on in automatic mode, a fill
// running at each pump in turn, the master polling the modules in turn and
// acknowledging every sale it reads in its next poll of the module, so the
// sales ledger and the audit of the master do what they do on a station
// ("--cpu-only" leaves the station's module count at 0, so the audit counts
// its polls as frames for no module played, and no fill runs). The clocks
// move by the polls: 16 modules at 40 polls a second each. Only the polls'
// CPU is counted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <span>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/answer.h"
#include "link/exchange_thread.h"
#include "link/udp_endpoint.h"
#include "simulation/module_switches.h"
#include "simulation/station.h"
#include "storage/traffic_log.h"
#include "support/frame_builders.h"
#include "support/udp_master.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultPolls = 50000;
constexpr int kWarmUpPolls = 2000;
constexpr int kClearEvery = 500;        // polls between clears of the monitor (the main tick's job)
constexpr int kInFlight = 8;            // datagrams outstanding in the pipelined run
constexpr double kTargetRatio = 2.5;
constexpr double kTargetP99Micros = 1000.0;
constexpr double kTargetPollsPerSecond = 20000.0;
constexpr int kSafetyTimeoutSeconds = 5;

// Status poll of module 1 and its no-report reply.
const std::string kPoll = "\x02" "1\xF6" "01\xF0" "34";
const std::string kReply = "\x02" "1\xF6" "01\xF4" "3100\xF0" "C2\x03";

// One master: connected to the peer, so send and recv need no address.
class Master {
 public:
  Master(uint16_t peer, bool spin) : socket_(std::chrono::seconds(kSafetyTimeoutSeconds)), spin_(spin) {
    socket_.Connect(peer);
  }
  void Send() { socket_.Send(kPoll); }
  bool ReceiveReply() {
    const std::optional<std::string_view> got = socket_.ReceiveInPlace(spin_);
    return got && *got == kReply;
  }

 private:
  vak::testing_support::UdpMaster socket_;
  bool spin_;
};

struct Figures {
  double p50 = 0, p99 = 0, pollsPerSecond = 0, pipelinedPerSecond = 0;
  int wrong = 0;
};

double Percentile(std::vector<double>& micros, double fraction) {
  const size_t at = std::min(micros.size() - 1, static_cast<size_t>(fraction * micros.size()));
  std::nth_element(micros.begin(), micros.begin() + at, micros.end());
  return micros[at];
}

// Send-wait-receive loop of one master, then a pipelined run with several
// polls in flight. `between` runs every kClearEvery polls on the master side.
template <typename Between>
Figures Measure(uint16_t port, int polls, bool spin, Between between) {
  Master master(port, spin);
  Figures f;
  for (int i = 0; i < kWarmUpPolls; ++i) {
    master.Send();
    if (!master.ReceiveReply()) ++f.wrong;
  }
  std::vector<double> micros;
  micros.reserve(polls);
  const auto start = Clock::now();
  for (int i = 0; i < polls; ++i) {
    if (i % kClearEvery == 0) between();
    const auto sent = Clock::now();
    master.Send();
    if (!master.ReceiveReply()) ++f.wrong;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.pollsPerSecond = polls / seconds;
  f.p50 = Percentile(micros, 0.50);
  f.p99 = Percentile(micros, 0.99);

  const auto pipelineStart = Clock::now();
  for (int i = 0; i < kInFlight; ++i) master.Send();
  for (int i = 0; i < polls; ++i) {
    if (i % kClearEvery == 0) between();
    if (!master.ReceiveReply()) ++f.wrong;
    if (i + kInFlight < polls) master.Send();
  }
  f.pipelinedPerSecond = polls / std::chrono::duration<double>(Clock::now() - pipelineStart).count();
  return f;
}

// The floor: a thread that sends every datagram straight back.
Figures MeasureEcho(int polls, bool spin) {
  const int fd = vak::testing_support::BoundLoopbackSocket(0, std::chrono::seconds(kSafetyTimeoutSeconds));
  std::atomic<bool> stop{false};
  // The echo answers with the simulator's reply, so both paths carry the same bytes back.
  std::thread echo([&] { vak::testing_support::AnswerEveryDatagram(fd, kReply, [&] { return stop.load(); }); });
  Figures f = Measure(vak::testing_support::BoundPort(fd), polls, spin, [] {});
  stop.store(true);
  ::shutdown(fd, SHUT_RDWR);
  echo.join();
  ::close(fd);
  return f;
}

struct MonitorCounter : vak::NullStationView {
  void AddMonitorLine(const std::string&) override { ++lines; }
  std::atomic<long> lines{0};
};

Figures MeasureSimulator(int polls, bool spin, long& monitorLines, long& logLines) {
  std::string folder = (std::filesystem::temp_directory_path() / "vak-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return {};
  MonitorCounter view;
  vak::TrafficLog log(folder);
  vak::Station station(view);
  station.Modules[0].SwitchedOn = 1;
  vak::UdpEndpoint server(&view);
  if (!server.Open(0)) return {};
  Figures f;
  {
    vak::ExchangeThread thread(station, server, log);
    thread.Resume();
    f = Measure(server.BoundPort(), polls, spin, [&] { station.ClearMonitor(); });
    server.Close();
    thread.Terminate();
  }
  monitorLines = view.lines.load();
  logLines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) ++logLines;
  }
  std::filesystem::remove_all(folder);
  return f;
}

// One pair of runs, the echo and the simulator, with one kind of master.
// True when the simulator met every target.
bool Compare(int polls, bool spin) {
  const Figures echo = MeasureEcho(polls, spin);
  long monitorLines = 0, logLines = 0;
  const Figures sim = MeasureSimulator(polls, spin, monitorLines, logLines);
  const int exchanged = 2 * polls + kWarmUpPolls;

  std::printf("status poll round trip, %d polls, one %s master (microseconds)\n", polls,
              spin ? "spinning" : "blocking");
  std::printf("  %-22s %8s %8s %12s %16s\n", "", "p50", "p99", "polls/s", "polls/s (8 in flight)");
  std::printf("  %-22s %8.1f %8.1f %12.0f %16.0f\n", "bare UDP echo", echo.p50, echo.p99,
              echo.pollsPerSecond, echo.pipelinedPerSecond);
  std::printf("  %-22s %8.1f %8.1f %12.0f %16.0f\n", "simulator", sim.p50, sim.p99,
              sim.pollsPerSecond, sim.pipelinedPerSecond);
  const double ratio = echo.p50 > 0 ? sim.p50 / echo.p50 : 0;
  std::printf("  p50 ratio simulator / echo: %.2f\n", ratio);
  std::printf("  %d polls answered: %ld monitor lines (RX and TX each), %ld log lines\n",
              exchanged, monitorLines, logLines);
  std::printf("  wrong or missing replies: echo %d, simulator %d\n", echo.wrong, sim.wrong);

  const bool ok = ratio <= kTargetRatio && sim.p99 < kTargetP99Micros &&
                  sim.pollsPerSecond >= kTargetPollsPerSecond && sim.wrong == 0 &&
                  logLines == exchanged && monitorLines == 2L * exchanged;
  std::printf("  targets (p50 <= %.1fx echo, p99 < %.0f us, >= %.0f polls/s, every line produced): %s\n\n",
              kTargetRatio, kTargetP99Micros, kTargetPollsPerSecond, ok ? "met" : "NOT met");
  return ok;
}

double ProcessCpuMicros() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The CPU one answered poll costs the core, without sockets or threads: the
// datagram in, the reply out, as the exchange thread has it done, over 16
// modules switched on in turn.
void MeasureAnswerCpu(int polls) {
  MonitorCounter view;
  vak::Station station(view);
  for (int m = 0; m < vak::kModuleCount; ++m) station.Modules[m].SwitchedOn = 1;
  std::vector<std::string> frames;
  for (int m = 0; m < vak::kModuleCount; ++m) {
    frames.push_back(vak::testing_support::RequestFrame(vak::testing_support::Body(m, "01")));
  }
  long answered = 0;
  const double start = ProcessCpuMicros();
  for (int k = 0; k < polls; ++k) {
    const std::string& frame = frames[static_cast<size_t>(k) % frames.size()];
    const auto answer = vak::AnswerDatagram(
        station, std::span(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));
    if (answer) ++answered;
  }
  const double cpu = ProcessCpuMicros() - start;
  std::printf("core exchange: %ld polls answered, CPU per answered poll %.2f us\n", answered,
              answered > 0 ? cpu / static_cast<double>(answered) : 0.0);
}

// The forecourt's pace, in polls of a master polling 16 modules at 40 polls
// a second each: a pump tick every 100 ms, a main tick every second.
constexpr int kPollsPerPumpTick = 64;
constexpr int kPollsPerMainTick = 640;
// Each pump's nozzle is lifted once in this many seconds and hung up
// kFillSeconds after the lift.
constexpr int kFillCycleSeconds = 30;
constexpr int kFillSeconds = 10;

// A pump's nozzle 1 is lifted or hung up when its turn in the fill cycle
// comes, at second `second` of the run; `lifted` is what the presses did.
using Lifts = std::array<std::array<bool, vak::kPumpsPerModule>, vak::kModuleCount>;
void MoveNozzles(vak::Station& station, int second, Lifts& lifted) {
  for (int m = 0; m < vak::kModuleCount; ++m) {
    for (int p = 0; p < vak::kPumpsPerModule; ++p) {
      const int phase = (second + m * vak::kPumpsPerModule + p * 7) % kFillCycleSeconds;
      if ((phase == 0 && !lifted[m][p]) || (phase == kFillSeconds && lifted[m][p])) {
        const vak::NozzlePress press = station.ToggleNozzle(m, p + 1, 1);
        if (press == vak::NozzlePress::Lift) lifted[m][p] = true;
        if (press == vak::NozzlePress::HangUp) lifted[m][p] = false;
      }
    }
  }
}

void MeasureForecourtCpu(int polls) {
  MonitorCounter view;
  vak::Station station(view);
  station.ModuleCount = vak::kModuleCount;
  for (int m = 0; m < vak::kModuleCount; ++m) {
    vak::SwitchModuleOn(station, m, vak::kModeItemAutomatic, vak::kModelItemGilbarco);
  }
  std::vector<std::string> frames, acknowledging;
  for (int m = 0; m < vak::kModuleCount; ++m) {
    frames.push_back(vak::testing_support::RequestFrame(vak::testing_support::Body(m, "01")));
    acknowledging.push_back(
        vak::testing_support::RequestFrame(vak::testing_support::Body(m, "01", "\x06")));
  }
  std::vector<bool> saleRead(vak::kModuleCount, false);
  Lifts lifted{};
  long answered = 0, sales = 0;
  double cpu = 0;
  for (int k = 0; k < polls;) {
    // The forecourt's work between the polls is not counted.
    if (k % kPollsPerMainTick == 0) {
      MoveNozzles(station, k / kPollsPerMainTick, lifted);
      station.MainTick();
    }
    for (int m = 0; m < vak::kModuleCount; ++m) {
      for (int p = 0; p < vak::kPumpsPerModule; ++p) {
        if (station.PumpTimerRunning[m][p]) station.DispenseTick(m, p);
      }
    }
    const int end = std::min(polls, k + kPollsPerPumpTick);
    const double start = ProcessCpuMicros();
    for (; k < end; ++k) {
      const size_t m = static_cast<size_t>(k) % frames.size();
      const std::string& frame = saleRead[m] ? acknowledging[m] : frames[m];
      const auto answer = vak::AnswerDatagram(
          station, std::span(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));
      saleRead[m] = answer && answer->bytes.size() == vak::testing_support::kSaleLength;
      if (answer) ++answered;
      if (saleRead[m]) ++sales;
    }
    cpu += ProcessCpuMicros() - start;
  }
  std::printf("forecourt exchange: %ld polls answered, %ld sales read, CPU per answered poll %.2f us\n",
              answered, sales, answered > 0 ? cpu / static_cast<double>(answered) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // "--cpu-only": only the core's CPU per answered poll, for scripts.
  if (argc > 1 && std::string(argv[1]) == "--cpu-only") {
    MeasureAnswerCpu(argc > 2 ? std::max(1, std::atoi(argv[2])) : 200000);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--cpu-forecourt") {
    MeasureForecourtCpu(argc > 2 ? std::max(1, std::atoi(argv[2])) : 200000);
    return 0;
  }
  const int polls = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultPolls;
  MeasureAnswerCpu(200000);
  const bool blocking = Compare(polls, false);
  const bool spinning = Compare(polls, true);
  return blocking || spinning ? 0 : 1;
}
