// A station master for many simulators at once: one master per simulator,
// all of them in this one thread over one ppoll, so that the load generator
// stays cheap next to dozens of simulators on a small machine.
//
// Each master polls the status of its simulator's modules in turn (module 1,
// 2, ... 16, 1, ...) at RATE polls a second per module, with one request
// outstanding at a time, as a real master does: it waits for the reply, or
// counts the poll as lost after the timeout and goes on. A reply counts only
// when it is a whole frame of the module polled: STX, its address, the data,
// 0xF0, the right LRC digits and the ETX, nothing more. A whole frame of
// another module is a late reply to an earlier poll (a stray) and is skipped.
//
// The round trip runs from the send to the reply's arrival at this master's
// socket (the kernel's receive stamp), so a master that wakes late on a busy
// machine does not charge its own delay to the simulator.
//
//   build/fleet_master [--rate 20] [--modules 16] [--seconds 60]
//                      [--timeout-ms 100] [--json] PORT...
//
// Prints, per simulator and in total, the polls sent, answered, lost (no
// reply in time), broken (a reply that is not a whole frame) and stray, the
// polls sent a second per module, and the p50, p99 and worst round trip; as
// a plain table, or as JSON with --json. Exits 0 after the run, 1 when a
// simulator answered nothing or sent a broken reply, 2 for bad arguments or
// when the sockets could not be set up.
#include <CLI/CLI.hpp>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "simulation/station_model.h"
#include "udp_poll_master.h"

namespace {

using namespace vak::bench;
using SteadyClock = std::chrono::steady_clock;
using Nanoseconds = std::chrono::nanoseconds;

constexpr double kDefaultRate = 20.0;
constexpr int kDefaultModules = vak::kModuleCount;
constexpr double kDefaultSeconds = 60.0;
constexpr int kDefaultTimeoutMs = 100;
// Polls due this close to one another go out in the same wake-up, so that
// dozens of staggered schedules do not each cost a wake-up of their own.
constexpr auto kSendTogether = std::chrono::microseconds(200);

struct Counts {
  uint64_t sent = 0, answered = 0, lost = 0, broken = 0, stray = 0;
  void Add(const Counts& o) {
    sent += o.sent;
    answered += o.answered;
    lost += o.lost;
    broken += o.broken;
    stray += o.stray;
  }
};

// One master and the simulator it polls.
struct Master {
  uint16_t port = 0;
  int fd = -1;
  std::vector<std::string> polls;  // the request of each module
  size_t next = 0;                 // the module polled next
  SteadyClock::time_point due;     // when the next poll should go
  bool waiting = false;            // a poll is outstanding
  size_t polled = 0;
  SteadyClock::time_point sentAt;
  int64_t sentWall = 0;
  Counts counts;
  std::vector<int64_t> roundTrips;  // nanoseconds, send to the reply's arrival
};

void Send(Master& m, SteadyClock::time_point now, Nanoseconds period, Nanoseconds catchUp) {
  m.polled = m.next;
  m.next = (m.next + 1) % m.polls.size();
  const std::string& poll = m.polls[m.polled];
  m.sentWall = WallNow();
  m.sentAt = SteadyClock::now();
  ++m.counts.sent;
  // A refused send (the simulator gone) is a poll without a reply.
  if (::send(m.fd, poll.data(), poll.size(), 0) == static_cast<ssize_t>(poll.size())) {
    m.waiting = true;
  } else {
    ++m.counts.lost;
  }
  // Keeps the schedule: a master woken late (this machine is busy) makes up
  // the polls it owes, one reply after another, so the simulators get the
  // rate asked. Once it is a whole round of modules behind (a lost poll, or
  // a simulator too slow for the rate), it starts the schedule again from
  // now instead.
  m.due += period;
  if (now - m.due > catchUp) m.due = now;
}

// Reads until the reply to the outstanding poll is in, or nothing is left.
// It stops at the reply, without the read that would only find the socket
// empty; anything behind the reply is read the next time.
void Receive(Master& m, Nanoseconds timeout) {
  uint8_t buffer[kReceiveLimit];
  for (;;) {
    const std::optional<Received> received = ReceiveStamped(m.fd, buffer);
    if (!received) {
      if (errno == EINTR || errno == ECONNREFUSED) continue;  // refused: an earlier send's echo
      return;
    }
    const Verdict verdict = CheckReply(*received, static_cast<int>(m.polled));
    if (verdict == Verdict::Broken) {
      ++m.counts.broken;
      m.waiting = false;  // the poll failed; the next one goes on schedule
      continue;
    }
    if (!m.waiting || verdict == Verdict::OtherModule) {
      ++m.counts.stray;
      continue;
    }
    m.waiting = false;
    const int64_t roundTrip = std::max<int64_t>(0, received->arrivedWall - m.sentWall);
    // Read late, but it came after the master had given up on it.
    if (roundTrip >= timeout.count()) {
      ++m.counts.lost;
      return;
    }
    ++m.counts.answered;
    m.roundTrips.push_back(roundTrip);
    return;
  }
}

timespec ToTimespec(Nanoseconds d) {
  const int64_t ns = std::max<int64_t>(0, d.count());
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Polls every simulator until `seconds` have passed, then waits for the
// polls still outstanding.
//
// A reply is read when its master next needs the line: at the time of its
// next poll, or at once when that time has passed. The round trip comes
// from the kernel's receive stamp, so reading later changes no figure, and
// this master wakes about once per batch of polls instead of once per reply
// as well. Measured with 32 to 56 simulators, it takes under a third of the
// CPU that they take together.
void Run(std::vector<Master>& masters, std::vector<pollfd>& fds, double seconds,
         Nanoseconds period, Nanoseconds timeout) {
  const auto start = SteadyClock::now();
  const auto end = start + std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(seconds));
  // Staggered, so that the simulators' polls spread over each period.
  for (size_t k = 0; k < masters.size(); ++k)
    masters[k].due = start + period * static_cast<int64_t>(k) / static_cast<int64_t>(masters.size());

  for (;;) {
    const auto now = SteadyClock::now();
    const bool sending = now < end;
    bool anyWaiting = false;
    auto wake = sending ? end : SteadyClock::time_point::max();
    for (size_t k = 0; k < masters.size(); ++k) {
      Master& m = masters[k];
      const bool due = sending && m.due <= now + kSendTogether;
      if (m.waiting && (due || fds[k].revents != 0 || now - m.sentAt >= timeout)) Receive(m, timeout);
      fds[k].revents = 0;
      if (m.waiting && now - m.sentAt >= timeout) {
        m.waiting = false;
        ++m.counts.lost;
      }
      if (!m.waiting && due) Send(m, now, period, period * static_cast<int64_t>(m.polls.size()));
      // Watched only while the reply holds up this master's next poll.
      const bool blocked = m.waiting && (!sending || m.due <= now + kSendTogether);
      fds[k].fd = blocked ? m.fd : -1;
      if (m.waiting) {
        anyWaiting = true;
        wake = std::min(wake, m.sentAt + timeout);
      }
      if (sending && !blocked) wake = std::min(wake, m.due);
    }
    if (!sending && !anyWaiting) return;
    const timespec wait = ToTimespec(wake - SteadyClock::now());
    ::ppoll(fds.data(), fds.size(), &wait, nullptr);
  }
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures {
  std::string name;
  Counts counts;
  double ratePerModule = 0;  // polls sent a second to each module
  Spread roundTrip;
};

nlohmann::ordered_json FiguresJson(const Figures& f) {
  return {{"sent", f.counts.sent},
          {"answered", f.counts.answered},
          {"lost", f.counts.lost},
          {"broken", f.counts.broken},
          {"stray", f.counts.stray},
          {"polls_per_second_per_module", f.ratePerModule},
          {"round_trip_ms",
           {{"p50", Millis(f.roundTrip.p50)},
            {"p99", Millis(f.roundTrip.p99)},
            {"worst", Millis(f.roundTrip.worst)}}}};
}

void PrintRow(const Figures& f) {
  std::printf("%7s %9llu %9llu %7llu %7llu %6llu %7.2f %9.3f %9.3f %9.3f\n", f.name.c_str(),
              static_cast<unsigned long long>(f.counts.sent),
              static_cast<unsigned long long>(f.counts.answered),
              static_cast<unsigned long long>(f.counts.lost),
              static_cast<unsigned long long>(f.counts.broken),
              static_cast<unsigned long long>(f.counts.stray), f.ratePerModule,
              Millis(f.roundTrip.p50), Millis(f.roundTrip.p99), Millis(f.roundTrip.worst));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Polls the status of every module of many simulators on 127.0.0.1, one master per "
               "simulator, and prints the round trips.",
               "fleet_master"};
  std::vector<int> ports;
  double rate = kDefaultRate;
  int modules = kDefaultModules;
  double seconds = kDefaultSeconds;
  int timeoutMs = kDefaultTimeoutMs;
  bool json = false;
  app.add_option("ports", ports, "The simulators' UDP ports on 127.0.0.1")
      ->required()
      ->delimiter(',')
      ->check(CLI::Range(1, 65535));
  app.add_option("--rate", rate, "Polls a second per module")->check(CLI::PositiveNumber);
  AddModulesOption(app, modules, "Modules polled per simulator, from module 1 on");
  app.add_option("--seconds", seconds, "How long to poll")->check(CLI::PositiveNumber);
  AddTimeoutOption(app, timeoutMs);
  app.add_flag("--json", json, "Print the figures as JSON instead of a table");
  if (const std::optional<int> exitCode = ParseArguments(app, argc, argv)) return *exitCode;

  std::vector<Master> masters(ports.size());
  std::vector<pollfd> fds(ports.size());
  for (size_t k = 0; k < ports.size(); ++k) {
    Master& m = masters[k];
    m.port = static_cast<uint16_t>(ports[k]);
    m.fd = OpenMasterSocket(m.port, SOCK_NONBLOCK);
    if (m.fd < 0) {
      std::fprintf(stderr, "fleet_master: no socket for port %u: %s\n", m.port, std::strerror(errno));
      return kExitSetup;
    }
    for (int module = 0; module < modules; ++module) m.polls.push_back(StatusPoll(module));
    fds[k] = pollfd{m.fd, POLLIN, 0};
  }

  const auto period = std::chrono::duration_cast<Nanoseconds>(
      std::chrono::duration<double>(1.0 / (rate * modules)));
  const double cpuBefore = CpuSeconds();
  const auto started = SteadyClock::now();
  Run(masters, fds, seconds, period, std::chrono::milliseconds(timeoutMs));
  const double elapsed = std::chrono::duration<double>(SteadyClock::now() - started).count();
  const double masterCpu = CpuSeconds() - cpuBefore;
  for (Master& m : masters) ::close(m.fd);

  const auto rateOf = [&](const Counts& c, size_t simulators) {
    return elapsed > 0 ? static_cast<double>(c.sent) / elapsed / modules / static_cast<double>(simulators)
                       : 0.0;
  };
  std::vector<Figures> rows;
  Figures total{"total", {}, 0, {}};
  std::vector<int64_t> allRoundTrips;
  bool fault = false;
  for (const Master& m : masters) {
    rows.push_back({std::to_string(m.port), m.counts, rateOf(m.counts, 1), SpreadOf(m.roundTrips)});
    total.counts.Add(m.counts);
    allRoundTrips.insert(allRoundTrips.end(), m.roundTrips.begin(), m.roundTrips.end());
    fault = fault || m.counts.answered == 0 || m.counts.broken > 0;
  }
  total.ratePerModule = rateOf(total.counts, masters.size());
  total.roundTrip = SpreadOf(std::move(allRoundTrips));
  const double masterShare = elapsed > 0 ? masterCpu / elapsed : 0;

  if (json) {
    nlohmann::ordered_json out = {{"rate_per_module", rate},
                                  {"modules", modules},
                                  {"seconds", elapsed},
                                  {"timeout_ms", timeoutMs},
                                  {"simulators", nlohmann::ordered_json::array()},
                                  {"total", FiguresJson(total)},
                                  {"master_cpu_seconds", masterCpu},
                                  {"master_cpu_share", masterShare}};
    for (const Figures& f : rows) {
      nlohmann::ordered_json row = {{"port", std::stoi(f.name)}};
      row.update(FiguresJson(f));
      out["simulators"].push_back(std::move(row));
    }
    std::cout << out.dump(2) << '\n';
  } else {
    std::printf("%zu simulators x %d modules x %g polls/s = %g polls/s for %.1f s, timeout %d ms\n",
                masters.size(), modules, rate, rate * modules * static_cast<double>(masters.size()),
                elapsed, timeoutMs);
    std::printf("%7s %9s %9s %7s %7s %6s %7s %9s %9s %9s\n", "port", "sent", "answered", "lost",
                "broken", "stray", "rate", "p50_ms", "p99_ms", "worst_ms");
    for (const Figures& f : rows) PrintRow(f);
    PrintRow(total);
    std::printf("master: %.2f s CPU, %.1f %% of a core\n", masterCpu, masterShare * 100);
  }
  return fault ? kExitFault : kExitDone;
}
