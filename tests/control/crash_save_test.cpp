// The pump data file survives the program being killed while it saves. The
// real program runs windowless on one working folder, round after round:
// it loads the file, fills change totalizers, the end is asked for with
// SIGTERM and SIGKILL follows after a random delay, so it lands before,
// during or after the save. After every kill the file must hold exactly
// the values it held before the run or exactly those the run ended with,
// whole, and the next run must start on the same folder (the killed one's
// folder lock is gone with it) and load it, a leftover temporary file
// beside it or not.
//
// Where each kill landed is read from the folder's own events (inotify)
// and from the temporary file it left: the save removes a leftover
// temporary file, creates a new one, writes and syncs it, closes it and
// renames it over the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control/control_server.h"
#include "simulation/scheduler.h"
#include "simulation/station.h"
#include "storage/pump_data.h"
#include "support/station_program.h"
#include "support/temp_folder.h"

namespace vak {
namespace {

#ifdef VAK_PROGRAM_PATH

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using nlohmann::json;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

// Only keep a broken program from hanging the test; no result depends on them.
constexpr auto kStartLimit = 10s;
constexpr auto kExitLimit = 10s;
constexpr time_t kRequestLimitSeconds = 10;

constexpr int kKills = 200;
// New rounds stop being started past this, so a slow machine (or a
// sanitizer build) runs fewer kills rather than running out of time; the
// count that ran is printed.
constexpr auto kKillBudget = 45s;
constexpr int kCalibrationRuns = 5;
constexpr uint32_t kSeed = 20261215;

constexpr int kModules = 16;
constexpr int kPumpDataLines = 848;
constexpr const char* kTemporaryName = "DadosBombas.txt.tmp";
// The modules whose pumps fill each run: the first and the last section of
// the file, so a file cut short or mixed shows at either end.
constexpr int kFillingModules[] = {1, 16};
constexpr int64_t kFillMs = 2000;

// ---- the values of the pump data file ----

struct NozzleValues {
  uint32_t totalizer = 0;
  uint32_t price = 0;
  bool operator==(const NozzleValues&) const = default;
};
using PumpData = std::array<NozzleValues, kModules * kPumpsPerModule * kNozzlesPerPump>;

// Modules, pumps and nozzles counted from 1.
size_t At(int module, int pump, int nozzle) {
  return static_cast<size_t>(((module - 1) * kPumpsPerModule + pump - 1) * kNozzlesPerPump +
                             nozzle - 1);
}

// The file as the program writes it.
std::string PumpDataText(const PumpData& data) {
  std::string text;
  for (int m = 1; m <= kModules; ++m) {
    text += "[VAK " + std::to_string(m) + "]\r\n";
    for (int p = 1; p <= kPumpsPerModule; ++p) {
      text += "[BOMBA " + std::to_string(p) + "]\r\n";
      for (int n = 1; n <= kNozzlesPerPump; ++n) {
        const NozzleValues& v = data[At(m, p, n)];
        text += "[BICO " + std::to_string(n) + "]\r\n";
        text += "Tot:\t" + std::to_string(v.totalizer) + "\r\n";
        text += "Ppl:\t" + std::to_string(v.price) + "\r\n";
      }
    }
  }
  return text;
}

// Different everywhere, so a line taken from the wrong place shows.
PumpData FirstPumpData() {
  PumpData data;
  for (size_t k = 0; k < data.size(); ++k) {
    data[k] = {static_cast<uint32_t>(1000003 + 7919 * k), static_cast<uint32_t>(1001 + 13 * k)};
  }
  return data;
}

// The file read by the program's own reader: nothing unless every section
// of every module was there.
std::optional<PumpData> LoadedPumpData(const std::string& path) {
  NullStationView none;
  Station station(none);
  if (!LoadPumpData(station, path)) return std::nullopt;
  PumpData data;
  for (int m = 1; m <= kModules; ++m) {
    for (int p = 1; p <= kPumpsPerModule; ++p) {
      for (int n = 1; n <= kNozzlesPerPump; ++n) {
        const NozzleRecord& nozzle = station.Modules[m - 1].Pumps[p - 1].Nozzles[n - 1];
        data[At(m, p, n)] = {nozzle.Totalizer, nozzle.PricePerLitre};
      }
    }
  }
  return data;
}

size_t CrLfLines(const std::string& text) {
  size_t lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
    ++lines;
  }
  return lines;
}

// ---- the program as a child process ----

// Its standard output and error in a folder of their own, outside the
// watched one; its end seen the moment it comes (support/program_runner.h).
using Child = testing_support::StationProgram;

// ---- the save as the folder sees it ----

struct SaveEvents {
  std::optional<SteadyClock::duration> began;  // a leftover removed or a new temporary file made
  // The temporary file closed: after its sync when the save runs to its
  // end, but a killed process's files are closed by its end as well.
  std::optional<SteadyClock::duration> written;
  std::optional<SteadyClock::duration> renamed;  // the file replaced
};

class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) {
      ::inotify_add_watch(fd_, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_TO);
    }
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool Ok() const { return fd_ >= 0; }

  // Forgets what happened so far; times are counted from `start`.
  void Restart(SteadyClock::time_point start) {
    Read();
    start_ = start;
    events_ = {};
  }

  // Takes in every event queued by now, timed as they are read: close
  // enough while the watcher keeps reading, exact in order afterwards.
  const SaveEvents& Read() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      const SteadyClock::duration now = SteadyClock::now() - start_;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if (name == kTemporaryName && (event->mask & (IN_CREATE | IN_DELETE)) && !events_.began) {
          events_.began = now;
        }
        if (name == kTemporaryName && (event->mask & IN_CLOSE_WRITE) && !events_.written) {
          events_.written = now;
        }
        if (name == kPumpDataFileName && (event->mask & IN_MOVED_TO) && !events_.renamed) {
          events_.renamed = now;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return events_;
  }

  // Reads events as they come until the program has ended.
  const SaveEvents& FollowUntilExit(Child& child) {
    while (!child.WaitExit(0s)) {
      pollfd watch{fd_, POLLIN, 0};
      if (::poll(&watch, 1, 1) > 0) Read();
      if (SteadyClock::now() - start_ > kExitLimit) break;
    }
    return Read();
  }

 private:
  int fd_ = -1;
  SteadyClock::time_point start_ = SteadyClock::now();
  SaveEvents events_;
};

// ---- one run of the program ----

class Api {
 public:
  explicit Api(int port) : client_("127.0.0.1", port) {
    client_.set_connection_timeout(kRequestLimitSeconds);
    client_.set_read_timeout(kRequestLimitSeconds);
    client_.set_keep_alive(true);
    client_.set_tcp_nodelay(true);
  }

  json Post(const std::string& path, const json& body = json::object()) {
    const auto result =
        client_.Post(std::string(kControlPrefix) + path, body.dump(), "application/json");
    return Checked(path, result);
  }
  json Get(const std::string& path) {
    return Checked(path, client_.Get(std::string(kControlPrefix) + path));
  }

 private:
  static json Checked(const std::string& path, const httplib::Result& result) {
    EXPECT_TRUE(result && result->status == 200)
        << path << ": "
        << (result ? std::to_string(result->status) + " " + result->body : "no answer");
    return result ? json::parse(result->body, nullptr, false) : json();
  }

  httplib::Client client_;
};

// The values of the filling modules as the program holds them, copied over
// `data`.
void ReadModules(Api& api, PumpData& data) {
  for (int m : kFillingModules) {
    const json module = api.Get("/modules/" + std::to_string(m));
    for (int p = 1; p <= kPumpsPerModule; ++p) {
      for (int n = 1; n <= kNozzlesPerPump; ++n) {
        const json& nozzle = module["pumps"][p - 1]["nozzles"][n - 1];
        data[At(m, p, n)] = {nozzle["totalizer_ml"].get<uint32_t>(),
                             nozzle["price_per_litre"].get<uint32_t>()};
      }
    }
  }
}

// The nozzle of `pump` that fills in run `run`: a different one each run.
int FillingNozzle(int run, int pump) { return (run + pump) % kNozzlesPerPump + 1; }

// Switches the filling modules on and lets their silence limit pass, so
// they are off-line and a lifted nozzle runs without a master; then one
// nozzle of every pump fills and is hung up. The values the program holds
// afterwards: `before` with those totalizers grown.
PumpData Fill(Api& api, int run, const PumpData& before) {
  for (int m : kFillingModules) {
    api.Post("/modules/" + std::to_string(m) + "/switch", {{"on", true}, {"mode", "software"}});
  }
  api.Post("/clock/advance", {{"ms", (kSilenceLimit + 1) * kMainTickMs}});
  auto eachNozzle = [&](const char* action) {
    for (int m : kFillingModules) {
      for (int p = 1; p <= kPumpsPerModule; ++p) {
        api.Post("/modules/" + std::to_string(m) + "/pumps/" + std::to_string(p) + "/nozzles/" +
                 std::to_string(FillingNozzle(run, p)) + "/" + action);
      }
    }
  };
  eachNozzle("lift");
  api.Post("/clock/advance", {{"ms", kFillMs}});
  eachNozzle("hang-up");
  api.Post("/clock/advance", {{"ms", kMainTickMs}});

  PumpData after = before;
  ReadModules(api, after);
  for (int m : kFillingModules) {
    for (int p = 1; p <= kPumpsPerModule; ++p) {
      for (int n = 1; n <= kNozzlesPerPump; ++n) {
        const NozzleValues& was = before[At(m, p, n)];
        const NozzleValues& is = after[At(m, p, n)];
        EXPECT_EQ(is.price, was.price);
        if (n == FillingNozzle(run, p)) {
          EXPECT_GT(is.totalizer, was.totalizer)
              << "module " << m << " pump " << p << " nozzle " << n;
        } else {
          EXPECT_EQ(is.totalizer, was.totalizer)
              << "module " << m << " pump " << p << " nozzle " << n;
        }
      }
    }
  }
  return after;
}

// The program the runs start: the windowless one, which saves most of each
// round the loading of the windows' libraries.
using testing_support::WindowlessProgram;

// The folder, the program's options and what a run has to show.
class CrashSave : public testing::Test {
 protected:
  std::vector<std::string> Options() const {
    return testing_support::ProgramOptions(folder.Path()).Modules(kModules).ClockAtItsStart().Arguments();
  }

  // Starts the program on the folder, checks it loaded `expected` and lets
  // it fill. The values it then holds.
  PumpData StartAndFill(std::unique_ptr<Child>& child, int run, const PumpData& expected) {
    child = std::make_unique<Child>(WindowlessProgram(), errors.Path(), Options());
    EXPECT_TRUE(child->Started());
    const int port = child->WaitForControlPort(kStartLimit);
    EXPECT_GT(port, 0) << "run " << run
                       << ": the program did not start: " << ReadBytes(errors.File("program.err"));
    if (port <= 0) return expected;
    Api api(port);
    PumpData loaded = expected;
    ReadModules(api, loaded);
    EXPECT_TRUE(loaded == expected) << "run " << run << ": the program did not load the file whole";
    return Fill(api, run, expected);
  }

  // The file holds exactly `old` or exactly `fresh`, as text and as the
  // program reads it. True for `fresh`.
  bool ExpectOldOrNew(int run, const PumpData& old, const PumpData& fresh) {
    const std::string text = ReadBytes(folder.File(kPumpDataFileName));
    const bool isOld = text == PumpDataText(old);
    const bool isNew = text == PumpDataText(fresh);
    EXPECT_TRUE(isOld || isNew) << "run " << run
                                << ": the file is neither the old one nor the new one: "
                                << text.size() << " bytes, " << CrLfLines(text) << " lines";
    EXPECT_EQ(CrLfLines(text), static_cast<size_t>(kPumpDataLines)) << "run " << run;
    const std::optional<PumpData> loaded = LoadedPumpData(folder.File(kPumpDataFileName));
    EXPECT_TRUE(loaded.has_value()) << "run " << run << ": the file does not load";
    if (loaded) {
      EXPECT_TRUE(*loaded == (isNew ? fresh : old)) << "run " << run;
    }
    return isNew;
  }

  TempFolder folder;
  TempFolder errors;  // the program's current folder and its output, outside the watched one
};

double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Where the kills landed.
struct KillCounts {
  int beforeSave = 0;
  int noTemporaryYet = 0;   // the save had begun: the leftover removed, the new file not made
  int partlyWritten = 0;    // empty or cut short
  int wholeNotRenamed = 0;  // written, and being synced or about to be renamed
  int afterRename = 0;
  int endedFirst = 0;  // the program had ended by itself before the kill
  int leftovers = 0;   // kills that left a temporary file behind
  int startsBesideLeftover = 0;
};

TEST_F(CrashSave, KilledDuringTheShutdownSaveTheFileIsTheOldOneOrTheNewOneWhole) {
  FolderWatch watch(folder.Path());
  ASSERT_TRUE(watch.Ok());
  PumpData data = FirstPumpData();
  WriteBytes(folder.File(kPumpDataFileName), PumpDataText(data));
  int run = 0;

  // How long the orderly end takes, and where the save lies in it. Closing
  // the temporary file here is the program's own close, after the sync.
  std::vector<SteadyClock::duration> renames;
  for (int k = 0; k < kCalibrationRuns; ++k, ++run) {
    std::unique_ptr<Child> child;
    const PumpData fresh = StartAndFill(child, run, data);
    ASSERT_FALSE(HasFailure());
    const SteadyClock::time_point asked = SteadyClock::now();
    watch.Restart(asked);
    child->Signal(SIGTERM);
    const SaveEvents events = watch.FollowUntilExit(*child);
    const std::optional<int> status = child->WaitExit();
    ASSERT_TRUE(status.has_value()) << "the program did not end after SIGTERM";
    EXPECT_TRUE(!child->EndedBySignal() && *status == 0) << *status;
    ASSERT_TRUE(events.began && events.written && events.renamed) << "the save went unseen";
    std::cout << "orderly end " << k + 1 << ": save begun " << Ms(*events.began)
              << " ms, written and synced " << Ms(*events.written) << " ms, renamed "
              << Ms(*events.renamed) << " ms, exit " << Ms(child->ExitedAt() - asked)
              << " ms after SIGTERM\n";
    renames.push_back(*events.renamed);
    EXPECT_TRUE(ExpectOldOrNew(run, data, fresh)) << "an orderly end must save";
    data = fresh;
  }
  // Kills spread from SIGTERM to half as far again past the typical rename.
  std::nth_element(renames.begin(), renames.begin() + kCalibrationRuns / 2, renames.end());
  const auto window =
      std::chrono::duration_cast<std::chrono::microseconds>(renames[kCalibrationRuns / 2] * 3 / 2);
  std::cout << "kill delays drawn from 0 to " << Ms(window) << " ms after SIGTERM, seed " << kSeed
            << "\n";

  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int64_t> delay(0, window.count());
  KillCounts counts;
  const std::string temporary = folder.File(kTemporaryName);
  const SteadyClock::time_point begin = SteadyClock::now();
  int kills = 0;
  for (; kills < kKills && SteadyClock::now() - begin < kKillBudget; ++kills, ++run) {
    const bool leftoverAtStart = ::access(temporary.c_str(), F_OK) == 0;
    counts.startsBesideLeftover += leftoverAtStart;
    std::unique_ptr<Child> child;
    const PumpData fresh = StartAndFill(child, run, data);
    ASSERT_FALSE(HasFailure()) << "run " << run
                               << (leftoverAtStart ? ", started beside a leftover temporary file"
                                                   : "");

    const SteadyClock::time_point asked = SteadyClock::now();
    watch.Restart(asked);
    child->Signal(SIGTERM);
    std::this_thread::sleep_until(asked + std::chrono::microseconds(delay(random)));
    child->Signal(SIGKILL);
    const std::optional<int> status = child->WaitExit();
    ASSERT_TRUE(status.has_value()) << "run " << run << ": the program outlived SIGKILL";
    // Read once the program is gone: a killed process's files are closed by
    // its end, so only the removal, the creation and the rename say where
    // the save was.
    const SaveEvents events = watch.Read();

    const bool isNew = ExpectOldOrNew(run, data, fresh);
    const bool leftBehind = ::access(temporary.c_str(), F_OK) == 0;
    counts.leftovers += leftBehind;
    if (!child->EndedBySignal()) {
      ++counts.endedFirst;
      EXPECT_EQ(*status, 0) << "run " << run;
      EXPECT_TRUE(isNew) << "run " << run << ": ended by itself without saving";
    } else if (events.renamed) {
      ++counts.afterRename;
      EXPECT_TRUE(isNew) << "run " << run << ": renamed, yet the file is the old one";
    } else if (!events.began) {
      ++counts.beforeSave;
      EXPECT_FALSE(isNew) << "run " << run << ": the new file is there without a save";
    } else {
      EXPECT_FALSE(isNew) << "run " << run << ": the new file is there without a rename";
      // What this save wrote so far is the start of the new contents.
      const std::string left = leftBehind ? ReadBytes(temporary) : std::string();
      const std::string whole = PumpDataText(fresh);
      EXPECT_EQ(whole.compare(0, left.size(), left), 0)
          << "run " << run << ": the temporary file is not the start of the new contents";
      if (!leftBehind) {
        ++counts.noTemporaryYet;
      } else if (left == whole) {
        ++counts.wholeNotRenamed;
      } else {
        ++counts.partlyWritten;
      }
    }
    if (HasFailure()) break;
    if (isNew) data = fresh;
  }
  const int during = counts.noTemporaryYet + counts.partlyWritten + counts.wholeNotRenamed;
  std::cout << kills << " kills in " << Ms(SteadyClock::now() - begin) / 1000 << " s"
            << (kills < kKills ? " (time budget reached)" : "") << ": " << counts.beforeSave
            << " before the save began; " << during << " during the save, before the rename ("
            << counts.noTemporaryYet << " with no temporary file yet, " << counts.partlyWritten
            << " with it empty or cut short, " << counts.wholeNotRenamed << " with it whole); "
            << counts.afterRename << " after the rename; " << counts.endedFirst
            << " after the program had ended by itself\n"
            << counts.leftovers << " kills left a temporary file behind; "
            << counts.startsBesideLeftover
            << " starts found one and loaded the file all the same\n";
  ASSERT_FALSE(HasFailure());

  // An orderly run on the folder as the last kill left it, with a cut
  // temporary file beside it if none was left: it loads the file, and its
  // save replaces both.
  if (::access(temporary.c_str(), F_OK) != 0) {
    const std::string text = PumpDataText(data);
    WriteBytes(temporary, text.substr(0, text.size() / 2));
  }
  std::unique_ptr<Child> child;
  const PumpData fresh = StartAndFill(child, run, data);
  ASSERT_FALSE(HasFailure());
  child->Signal(SIGTERM);
  const std::optional<int> status = child->WaitExit();
  ASSERT_TRUE(status.has_value()) << "the program did not end after SIGTERM";
  EXPECT_TRUE(!child->EndedBySignal() && *status == 0) << *status;
  EXPECT_TRUE(ExpectOldOrNew(run, data, fresh));
  EXPECT_NE(::access(temporary.c_str(), F_OK), 0) << "the save left its temporary file";
}

#else

TEST(CrashSave, NeedsTheProgram) { GTEST_SKIP() << "built without the program to run"; }

#endif

}  // namespace
}  // namespace vak
