// What the control API and the windowless program cost, measured in one run:
//
//  - the resident memory and the idle CPU of the real windowless program
//    with 16 modules switched on through the API (real clock, no master);
//  - the round trip of GET /station on one keep-alive connection to it;
//  - the CPU time of one hour of the manual clock with 64 pumps dispensing,
//    in-process, and the same hour asked for through POST /clock/advance.
//
// Prints a table of figures against their goals; exits 1 when a goal is not
// met, 2 when the program could not be run.
//
//   build/bench_control [path/to/SimuladorBombasQuendo]
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "control/control_server.h"
#include "simulation/module_switches.h"
#include "simulation/station.h"
#include "simulation/station_view.h"
#include "support/ready_seams.h"
#include "support/station_program.h"
#include "support/temp_folder.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kModules = 16;
constexpr auto kIdleWindow = std::chrono::seconds(10);
constexpr int kWarmUpRequests = 20;
constexpr int kRoundTrips = 2000;
// The round trips stop earlier when they take longer than this in all, so a
// slow answer shows in the figures without stretching the run.
constexpr auto kRoundTripBudget = std::chrono::seconds(20);
constexpr int kAdvanceRuns = 3;
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDispenseLeadMs = 3'000;  // the lift's first main tick starts the fill
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kExitTimeout = std::chrono::seconds(10);

constexpr double kGoalResidentBytes = 15e6;
constexpr double kGoalIdlePercent = 0.5;
constexpr double kGoalAdvanceMs = 50.0;


// ---- the program under measure ----

using vak::testing_support::TempFolder;

std::string ReadWhole(const std::string& path) { return vak::testing_support::ReadBytes(path); }

// The windowless program on its own folders, its output in `run`; stopped by
// SIGTERM if this process dies first, and at the end of the measure if
// nobody asked it to end.
class Program : public vak::testing_support::StationProgram {
 public:
  Program(const std::string& path, const TempFolder& folder, const TempFolder& run)
      : StationProgram(path, run.Path(),
                       vak::testing_support::ProgramOptions(folder.Path()).Modules(kModules).RealClock().Arguments(),
                       "program", {}, SIGTERM) {}
  ~Program() { Stop(SIGTERM, kExitTimeout); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
};

// A number field of /proc/<pid>/status (memory in kB), -1 when absent.
long StatusNumber(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// A field of /proc/<pid>/smaps_rollup in kB: the proportional set shares
// each library page among the processes that map it.
long SmapsKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// utime + stime of a whole process, in clock ticks.
long long CpuTicks(pid_t pid) {
  const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // After the command name: state is field 3, utime 14 and stime 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::atoll(field.c_str());
    if (n == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// Time on a CPU of every thread, in nanoseconds: finer than the clock ticks
// of /proc/<pid>/stat, which are 1 % of a core over one second.
long long RunNanoseconds(pid_t pid) {
  long long total = 0;
  std::error_code ignored;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream in(task.path() / "schedstat");
    long long ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// Context switches of every thread: how often the idle program wakes.
long long ContextSwitches(pid_t pid) {
  long long total = 0;
  std::error_code ignored;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  return total;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  std::nth_element(values.begin(), values.begin() + at, values.end());
  return values[at];
}

double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

// ---- the table ----

struct Row {
  std::string measure;
  std::string value;
  std::string goal;
  std::string verdict;  // "met", "NOT met" or "-"
};

std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

Row Judged(std::string measure, double value, const char* format, double goal,
           const char* goalFormat, bool& allMet) {
  const bool met = value >= 0 && value < goal;
  allMet = allMet && met;
  return {std::move(measure), Format(format, value), Format(goalFormat, goal), met ? "met" : "NOT met"};
}

void PrintTable(const std::vector<Row>& rows) {
  size_t widths[3] = {7, 5, 4};
  for (const Row& r : rows) {
    widths[0] = std::max(widths[0], r.measure.size());
    widths[1] = std::max(widths[1], r.value.size());
    widths[2] = std::max(widths[2], r.goal.size());
  }
  std::printf("\n%-*s  %*s  %-*s  %s\n", static_cast<int>(widths[0]), "measure",
              static_cast<int>(widths[1]), "value", static_cast<int>(widths[2]), "goal", "");
  for (const Row& r : rows) {
    std::printf("%-*s  %*s  %-*s  %s\n", static_cast<int>(widths[0]), r.measure.c_str(),
                static_cast<int>(widths[1]), r.value.c_str(), static_cast<int>(widths[2]),
                r.goal.c_str(), r.verdict.c_str());
  }
}

// ---- the windowless program: memory, idle CPU, round trips ----

struct ProgramFigures {
  bool ran = false;
  long rssKb = -1, rssAnonKb = -1, rssFileKb = -1, pssKb = -1;
  long rssAfterRequestsKb = -1, peakKb = -1, threads = -1;
  double idlePercent = -1, idleRunPercent = -1, wakeupsPerSecond = -1, idleSeconds = 0;
  double p50Micros = -1, p99Micros = -1, maxMicros = -1;
  int requests = 0, failedRequests = 0, connections = 0;
  std::optional<int> exitCode;
};

bool SwitchAllOn(httplib::Client& client) {
  for (int m = 1; m <= kModules; ++m) {
    const auto res = client.Post(("/api/v1/modules/" + std::to_string(m) + "/switch").c_str(),
                                 R"({"on":true})", "application/json");
    if (!res || res->status != 200 || res->body.find("\"switched_on\":true") == std::string::npos) {
      std::fprintf(stderr, "switching module %d on failed: %s\n", m,
                   res ? res->body.c_str() : httplib::to_string(res.error()).c_str());
      return false;
    }
  }
  return true;
}

ProgramFigures MeasureProgram(const std::string& path) {
  ProgramFigures f;
  TempFolder folder, run;
  if (!folder.Ok() || !run.Ok()) return f;
  Program program(path, folder, run);
  const uint16_t port = static_cast<uint16_t>(program.WaitForControlPort(kStartTimeout));
  if (port == 0) {
    std::fprintf(stderr, "%s did not announce its control API; its errors:\n%s\n", path.c_str(),
                 program.Err().c_str());
    return f;
  }
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  // Called for every connection the client opens.
  client.set_socket_options([&f](socket_t) { ++f.connections; });
  if (!SwitchAllOn(client)) return f;
  f.ran = true;

  // Idle: the main tick runs, no master polls, nobody calls the API. The
  // client's connection is closed first so that it costs the program nothing.
  client.stop();
  f.rssKb = StatusNumber(program.Pid(), "VmRSS");
  f.rssAnonKb = StatusNumber(program.Pid(), "RssAnon");
  f.rssFileKb = StatusNumber(program.Pid(), "RssFile");
  f.pssKb = SmapsKb(program.Pid(), "Pss");
  f.threads = StatusNumber(program.Pid(), "Threads");
  const long long ticks0 = CpuTicks(program.Pid());
  const long long switches0 = ContextSwitches(program.Pid());
  const long long run0 = RunNanoseconds(program.Pid());
  const auto t0 = SteadyClock::now();
  std::this_thread::sleep_for(kIdleWindow);
  const long long ticks1 = CpuTicks(program.Pid());
  const long long switches1 = ContextSwitches(program.Pid());
  const long long run1 = RunNanoseconds(program.Pid());
  f.idleSeconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  f.idlePercent = 100.0 * static_cast<double>(ticks1 - ticks0) /
                  static_cast<double>(::sysconf(_SC_CLK_TCK)) / f.idleSeconds;
  f.idleRunPercent = 100.0 * static_cast<double>(run1 - run0) / 1e9 / f.idleSeconds;
  f.wakeupsPerSecond = static_cast<double>(switches1 - switches0) / f.idleSeconds;

  // Round trips on one keep-alive connection.
  f.connections = 0;
  for (int i = 0; i < kWarmUpRequests; ++i) {
    const auto res = client.Get("/api/v1/station");
    if (!res || res->status != 200) ++f.failedRequests;
  }
  std::vector<double> micros;
  micros.reserve(kRoundTrips);
  const auto stopAt = SteadyClock::now() + kRoundTripBudget;
  for (int i = 0; i < kRoundTrips && SteadyClock::now() < stopAt; ++i) {
    const auto sent = SteadyClock::now();
    const auto res = client.Get("/api/v1/station");
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - sent).count());
    if (!res || res->status != 200 || res->body.find("\"module_count\":16") == std::string::npos) {
      ++f.failedRequests;
    }
  }
  f.requests = static_cast<int>(micros.size());
  f.p50Micros = Percentile(micros, 0.50);
  f.p99Micros = Percentile(micros, 0.99);
  f.maxMicros = *std::max_element(micros.begin(), micros.end());
  f.rssAfterRequestsKb = StatusNumber(program.Pid(), "VmRSS");
  f.peakKb = StatusNumber(program.Pid(), "VmHWM");

  const auto res = client.Post("/api/v1/shutdown", "{}", "application/json");
  if (!res || res->status != 200) ++f.failedRequests;
  f.exitCode = program.WaitExit(kExitTimeout);
  return f;
}

// ---- one hour of the manual clock ----

// A simulator started as the tests start one, on the manual clock, with
// every module on in automatic mode and nozzle 1 of every pump lifted and
// running.
class Forecourt {
 public:
  Forecourt() {
    if (!folder_.Ok()) return;
    vak::StartupSeams seams = vak::testing_support::ReadySeams(folder_);
    seams.endProcess = [this] { refused_ = true; };
    seams.moduleCount = kModules;
    seams.manualClock = true;
    seams.clockStart = vak::LocalTime{2026, 3, 14, 8, 0, 0, 0};
    simulator_ = std::make_unique<vak::Simulator>(view_, seams);
    if (!simulator_->Start(window_) || refused_) return;
    vak::Station& station = simulator_->GetStation();
    for (int m = 0; m < kModules; ++m) {
      vak::SwitchModuleOn(station, m, vak::kModeItemAutomatic, vak::kModelItemGilbarco);
      for (int p = 0; p < vak::kPumpsPerModule; ++p) station.ToggleNozzle(m, p + 1, 1);
    }
    simulator_->AdvanceClock(kDispenseLeadMs);
    ok_ = Dispensing() == kModules * vak::kPumpsPerModule;
  }
  ~Forecourt() {
    if (simulator_) simulator_->Shutdown(window_);
  }

  bool Ok() const { return ok_; }
  vak::Simulator& Sim() { return *simulator_; }

  int Dispensing() {
    vak::Station& station = simulator_->GetStation();
    std::lock_guard guard(station.Lock());
    int running = 0;
    for (int m = 0; m < kModules; ++m) {
      for (const vak::PumpRecord& pump : station.Modules[m].Pumps) {
        running += pump.Phase == vak::PhaseDispensing && pump.ActiveNozzle == 1 &&
                   pump.Nozzles[0].Volume > 0;
      }
    }
    return running;
  }
  // Millilitres run on nozzle 1 of module 1's first pump.
  uint32_t FirstVolume() {
    vak::Station& station = simulator_->GetStation();
    std::lock_guard guard(station.Lock());
    return station.Modules[0].Pumps[0].Nozzles[0].Volume;
  }

 private:
  TempFolder folder_;
  vak::NullStationView view_;
  vak::StartupWindow window_;
  std::unique_ptr<vak::Simulator> simulator_;
  bool refused_ = false;
  bool ok_ = false;
};

double CpuMs(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct AdvanceFigures {
  std::vector<double> threadCpuMs, wallMs;  // in-process
  std::vector<double> httpWallMs, httpProcessCpuMs;
  int dispensingAfter = -1;
  uint32_t volumeBefore = 0, volumeAfter = 0;
  bool ok = true;
};

AdvanceFigures MeasureAdvance() {
  AdvanceFigures f;
  for (int run = 0; run < kAdvanceRuns; ++run) {
    Forecourt forecourt;
    if (!forecourt.Ok()) {
      f.ok = false;
      return f;
    }
    if (run == 0) f.volumeBefore = forecourt.FirstVolume();
    const double cpu0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    const auto wall0 = SteadyClock::now();
    const bool advanced = forecourt.Sim().AdvanceClock(kHourMs);
    f.wallMs.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - wall0).count());
    f.threadCpuMs.push_back(CpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu0);
    f.ok = f.ok && advanced;
    if (run == 0) {
      f.dispensingAfter = forecourt.Dispensing();
      f.volumeAfter = forecourt.FirstVolume();
    }
  }

  // The same hour asked for through the API: the request's parsing and
  // answer, and the server listening to every change the hour makes.
  for (int run = 0; run < kAdvanceRuns; ++run) {
    Forecourt forecourt;
    if (!forecourt.Ok()) {
      f.ok = false;
      return f;
    }
    vak::ControlServer control(forecourt.Sim(), {});
    std::string error;
    if (!control.Start(0, &error)) {
      std::fprintf(stderr, "control API: %s\n", error.c_str());
      f.ok = false;
      return f;
    }
    httplib::Client client("127.0.0.1", control.Port());
    client.set_read_timeout(60, 0);
    const std::string body = "{\"ms\":" + std::to_string(kHourMs) + "}";
    const double cpu0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    const auto wall0 = SteadyClock::now();
    const auto res = client.Post("/api/v1/clock/advance", body, "application/json");
    f.httpWallMs.push_back(
        std::chrono::duration<double, std::milli>(SteadyClock::now() - wall0).count());
    f.httpProcessCpuMs.push_back(CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0);
    f.ok = f.ok && res && res->status == 200;
    control.Stop();
  }
  return f;
}

std::string DefaultProgramPath() {
  std::error_code ignored;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return (self.parent_path() / vak::kExecutableName).string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : DefaultProgramPath();
  std::printf("program: %s --headless --modules %d (real clock), %d s idle\n", path.c_str(),
              kModules, static_cast<int>(kIdleWindow.count()));
  std::fflush(stdout);
  const ProgramFigures program = MeasureProgram(path);
  if (!program.ran) return 2;
  const AdvanceFigures advance = MeasureAdvance();

  bool allMet = true;
  std::vector<Row> rows;
  rows.push_back(Judged("resident memory, 16 modules on (MB)", program.rssKb * 1024.0 / 1e6,
                        "%.2f", kGoalResidentBytes / 1e6, "< %.0f", allMet));
  rows.push_back(Judged("idle CPU (% of one core)", program.idlePercent, "%.2f", kGoalIdlePercent,
                        "< %.1f", allMet));
  rows.push_back({"GET /station round trip p50 (us)", Format("%.0f", program.p50Micros), "-", "-"});
  rows.push_back({"GET /station round trip p99 (us)", Format("%.0f", program.p99Micros), "-", "-"});
  rows.push_back(Judged("advance 1 h, 64 pumps, in-process (thread CPU ms, median)",
                        advance.ok ? Median(advance.threadCpuMs) : -1, "%.1f", kGoalAdvanceMs,
                        "< %.0f", allMet));
  rows.push_back({"same through POST /clock/advance (wall ms, median)",
                  Format("%.1f", advance.ok ? Median(advance.httpWallMs) : -1), "(comparison)", "-"});
  PrintTable(rows);

  std::printf("\nnotes\n");
  std::printf("  program: %ld threads; VmRSS %ld kB at rest (RssAnon %ld kB, RssFile %ld kB, Pss %ld kB), "
              "%ld kB after the requests; VmHWM %ld kB\n",
              program.threads, program.rssKb, program.rssAnonKb, program.rssFileKb, program.pssKb,
              program.rssAfterRequestsKb, program.peakKb);
  std::printf("  idle: %.1f s measured; %.3f %% of a core by the threads' run time (schedstat); "
              "%.1f context switches per second over all threads\n",
              program.idleSeconds, program.idleRunPercent, program.wakeupsPerSecond);
  std::printf("  round trips: %d requests (at most %d in %d s) after %d warm-up, max %.0f us, %d failed, "
              "%d connections opened by the keep-alive client\n",
              program.requests, kRoundTrips, static_cast<int>(kRoundTripBudget.count()), kWarmUpRequests, program.maxMicros, program.failedRequests,
              program.connections);
  std::printf("  shutdown through the API: %s\n",
              program.exitCode ? ("exit code " + std::to_string(*program.exitCode)).c_str()
                               : "did not end within 10 s, killed");
  std::printf("  advance 1 h in-process, %d runs: thread CPU ms", kAdvanceRuns);
  for (double v : advance.threadCpuMs) std::printf(" %.1f", v);
  std::printf("; wall ms");
  for (double v : advance.wallMs) std::printf(" %.1f", v);
  std::printf("\n  advance 1 h through the API, %d runs: wall ms", kAdvanceRuns);
  for (double v : advance.httpWallMs) std::printf(" %.1f", v);
  std::printf("; process CPU ms");
  for (double v : advance.httpProcessCpuMs) std::printf(" %.1f", v);
  std::printf("\n  pumps still dispensing after the hour: %d of %d; module 1 pump 1: %u ml -> %u ml\n",
              advance.dispensingAfter, kModules * vak::kPumpsPerModule, advance.volumeBefore,
              advance.volumeAfter);

  const bool clean = program.failedRequests == 0 && program.exitCode == 0 && advance.ok &&
                     advance.dispensingAfter == kModules * vak::kPumpsPerModule;
  if (!clean) std::printf("  something above went wrong: see the notes\n");
  return allMet && clean ? 0 : 1;
}
