// The end of a run whose pump data cannot be saved: the working folder's
// file system is full, or the folder is immutable. The real program runs,
// windowless and with windows (offscreen), loads the file, a fill changes a
// totalizer, and the end is asked for. It must say on standard error that
// DadosBombas.txt could not be written and why, leave the previous file
// byte for byte, run the rest of the shutdown and exit with its own code.
// A folder that cannot be made unwritable here (no mounts, no immutable
// flag) skips the case.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/options.h"
#include "app/startup.h"
#include "control/control_server.h"
#include "simulation/scheduler.h"
#include "simulation/station.h"
#include "storage/pump_data.h"
#include "support/temp_folder.h"
#include "support/control_call.h"
#include "support/station_program.h"
#include "support/unwritable_folder.h"

namespace vak {
namespace {

using namespace std::chrono_literals;
using testing_support::CallControl;
using testing_support::ImmutableMark;
using testing_support::OffscreenEnvironment;
using testing_support::ProgramOptions;
using testing_support::StationProgram;
using testing_support::WindowsBuilt;
constexpr const char* kLogFileName = testing_support::kClockStartLogName;
using testing_support::ReadBytes;
using testing_support::SmallFileSystem;
using testing_support::TempFolder;

// Only keep a broken program from hanging the test; no result depends on them.
constexpr auto kStartLimit = 10s;
constexpr auto kExitLimit = 10s;
// Long enough for a program that did not wait on its message box to have
// ended; a slow machine only makes the check weaker, never wrong.
constexpr auto kStillRunning = 1s;
constexpr uint32_t kSeededTotalizer = 1000004;
constexpr uint32_t kSeededPrice = 4599;

enum class Unwritable { FullFileSystem, ImmutableFolder };
enum class FrontEnd { Windowless, Windows };

struct SaveFailureCase {
  const char* name;
  Unwritable how;
  int reason;  // the system's error the message must name
};

const SaveFailureCase kCases[] = {
    {"full_file_system", Unwritable::FullFileSystem, ENOSPC},
    {"immutable_folder", Unwritable::ImmutableFolder, EPERM},
};

// A working folder that is made unwritable on demand, with the log folder
// and the display's runtime folder beside it, outside its reach.
class Folders : public testing_support::ProgramFolders {
 public:
  // Prepares `how`; false, with the reason in `why`, when this machine
  // cannot give it. Nothing is unwritable yet.
  bool Prepare(Unwritable how, std::string& why) {
    if (how == Unwritable::FullFileSystem) {
      fileSystem_ = std::make_unique<SmallFileSystem>(work);
      why = fileSystem_->Why();
      return fileSystem_->Mounted();
    }
    mark_ = std::make_unique<ImmutableMark>(work);
    if (!mark_->Set()) {
      why = mark_->Why();
      return false;
    }
    mark_->Clear();
    return true;
  }

  bool MakeUnwritable() { return fileSystem_ ? fileSystem_->Fill() : mark_->Set(); }

 private:
  // The folders are the base's, so these are let go before the folders go.
  std::unique_ptr<SmallFileSystem> fileSystem_;
  std::unique_ptr<ImmutableMark> mark_;
};

// The pump data file as the writer lays it out, `kSeededTotalizer` on the
// first nozzle.
std::string SeededPumpData(const std::string& scratchFolder) {
  NullStationView none;
  Station scratch(none);
  scratch.Modules[0].Pumps[0].Nozzles[0].Totalizer = kSeededTotalizer;
  scratch.Modules[0].Pumps[0].Nozzles[0].PricePerLitre = kSeededPrice;
  const std::string path = scratchFolder + "/seed.txt";
  if (!SavePumpData(scratch, path)) return "";
  return ReadBytes(path);
}

std::unique_ptr<StationProgram> StartProgram(const Folders& folders, FrontEnd frontEnd) {
  const bool windowless = frontEnd == FrontEnd::Windowless;
  ProgramOptions options(folders.work);
  options.Logs(folders.logs).Modules(2);
  if (!windowless) options.WithWindows();
  return std::make_unique<StationProgram>(
      folders.root.Path(), options.Arguments(), "program",
      windowless ? std::vector<std::string>{} : OffscreenEnvironment(folders));
}

bool WaitForControl(StationProgram& program, int& port) {
  port = program.WaitForControlPort(kStartLimit);
  return port > 0;
}

// Module 2 off-line after its silence, a lift runs fuel without an
// authorisation: the run's totalizer differs from the file's.
testing::AssertionResult FillChangesATotalizer(int api) {
  const std::string pastSilence = std::to_string((kSilenceLimit + 1) * kMainTickMs);
  const std::pair<const char*, std::string> steps[] = {
      {"/modules/2/switch", R"({"on": true, "mode": "software"})"},
      {"/clock/advance", R"({"ms": )" + pastSilence + "}"},
      {"/modules/2/pumps/3/nozzles/4/lift", "{}"},
      {"/clock/advance", R"({"ms": 3000})"},
      {"/modules/2/pumps/3/nozzles/4/hang-up", "{}"},
      {"/clock/advance", R"({"ms": 1000})"},
  };
  for (const auto& [path, body] : steps) {
    const int status = CallControl(api, "POST", path, body).status;
    if (status != 200) return testing::AssertionFailure() << path << " answered " << status;
  }
  const auto pump = CallControl(api, "GET", "/modules/2/pumps/3");
  if (pump.status != 200 || pump.body["nozzles"][3]["totalizer_ml"].get<uint64_t>() == 0) {
    return testing::AssertionFailure() << "no fuel ran: " << pump.body.dump();
  }
  return testing::AssertionSuccess();
}

std::string ExpectedMessage(const Folders& folders, int reason) {
  return std::string(kExecutableName) + ": Não foi possível gravar DadosBombas.txt.\n" +
         folders.work + "/" + kPumpDataFileName + ".tmp: " + std::strerror(reason) + "\n";
}

// The rest of the shutdown ran after the failed save: the log has its end
// line last.
testing::AssertionResult LogEnded(const Folders& folders) {
  const std::string log = ReadBytes(folders.logs + "/" + kLogFileName);
  const std::string end = std::string(kLogEndLine) + "\r\n";
  if (log.size() >= end.size() && log.compare(log.size() - end.size(), end.size(), end) == 0) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the log does not end with its end line:\n" << log;
}

class SaveFailure
    : public testing::TestWithParam<std::tuple<SaveFailureCase, FrontEnd>> {};

TEST_P(SaveFailure, SigtermSaysWhyKeepsTheOldFileAndExitsWith4) {
  const auto& [failure, frontEnd] = GetParam();
  if (frontEnd == FrontEnd::Windows && !WindowsBuilt()) GTEST_SKIP() << "built without the windows";
  Folders folders;
  std::string why;
  if (!folders.Prepare(failure.how, why)) GTEST_SKIP() << why;
  const std::string seeded = SeededPumpData(folders.root.Path());
  ASSERT_FALSE(seeded.empty());
  testing_support::WriteBytes(folders.work + "/" + kPumpDataFileName, seeded);

  const std::unique_ptr<StationProgram> program = StartProgram(folders, frontEnd);
  int api = 0;
  ASSERT_TRUE(WaitForControl(*program, api)) << program->Out() << program->Err();
  ASSERT_TRUE(FillChangesATotalizer(api));
  ASSERT_TRUE(folders.MakeUnwritable());

  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitExit(kExitLimit), kExitSaveFailed) << program->Err();
  EXPECT_NE(program->Err().find(ExpectedMessage(folders, failure.reason)), std::string::npos)
      << program->Err();
  EXPECT_EQ(ReadBytes(folders.work + "/" + kPumpDataFileName), seeded);
  EXPECT_FALSE(std::filesystem::exists(folders.work + "/" + kPumpDataFileName + ".tmp"));
  EXPECT_TRUE(LogEnded(folders));
}

INSTANTIATE_TEST_SUITE_P(
    All, SaveFailure,
    testing::Combine(testing::ValuesIn(kCases),
                     testing::Values(FrontEnd::Windowless, FrontEnd::Windows)),
    [](const auto& i) {
      return std::string(std::get<0>(i.param).name) +
             (std::get<1>(i.param) == FrontEnd::Windows ? "_windows" : "_windowless");
    });

// At the windows, an end the operator or a script asked for (here the
// control API's shutdown request) shows the failure in a message box as
// well, and waits for it to be read; a signal then ends the program at once,
// still with the failure's exit code.
TEST(SaveFailureAtTheWindows, ShutdownRequestWaitsOnTheMessageUntilASignal) {
  if (!WindowsBuilt()) GTEST_SKIP() << "built without the windows";
  Folders folders;
  std::string why;
  if (!folders.Prepare(Unwritable::ImmutableFolder, why)) GTEST_SKIP() << why;
  const std::string seeded = SeededPumpData(folders.root.Path());
  testing_support::WriteBytes(folders.work + "/" + kPumpDataFileName, seeded);

  const std::unique_ptr<StationProgram> program = StartProgram(folders, FrontEnd::Windows);
  int api = 0;
  ASSERT_TRUE(WaitForControl(*program, api)) << program->Out() << program->Err();
  ASSERT_TRUE(FillChangesATotalizer(api));
  ASSERT_TRUE(folders.MakeUnwritable());

  EXPECT_EQ(CallControl(api, "POST", "/shutdown").status, 200);
  const std::string message = ExpectedMessage(folders, EPERM);
  EXPECT_TRUE(program->WaitFor([&] { return program->Err().find(message) != std::string::npos; },
                               kExitLimit))
      << program->Err();
  EXPECT_FALSE(program->WaitExit(kStillRunning).has_value()) << "ended without showing the message";

  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitExit(kExitLimit), kExitSaveFailed) << program->Err();
  EXPECT_EQ(ReadBytes(folders.work + "/" + kPumpDataFileName), seeded);
  EXPECT_TRUE(LogEnded(folders));
}

}  // namespace
}  // namespace vak
