// SIGTERM and SIGINT end the program with windows at once, whatever dialog
// it shows. The real program runs on the offscreen platform. Before
// start-up has loaded anything (the module-count question, the message that
// the working folder is in use) it ends with exit code 0 and leaves the
// pump data file as it was; after start-up, with a message box open, it runs
// the orderly shutdown, which saves the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/single_instance.h"
#include "app/startup.h"
#include "control/control_server.h"
#include "storage/pump_data.h"
#include "support/temp_folder.h"
#include "support/control_call.h"
#include "support/station_program.h"

namespace vak {
namespace {

using namespace std::chrono_literals;
using testing_support::CallControl;
using testing_support::OffscreenEnvironment;
using testing_support::ProgramOptions;
using testing_support::StationProgram;
using testing_support::WindowsBuilt;
constexpr const char* kLogFileName = testing_support::kClockStartLogName;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

// Only keep a broken program from hanging the test; no result depends on them.
constexpr auto kStartLimit = 10s;
constexpr auto kExitLimit = 10s;
// How long the program is seen waiting on its dialog before the signal; a
// slow machine may send it before the dialog shows, which the program must
// handle the same way.
constexpr auto kWaiting = 500ms;
constexpr const char* kOldPumpData = "[VAK 1]\r\nnot a whole file\r\n";

// The run's folders, the pump data file read from the working one.
struct Folders : testing_support::ProgramFolders {
  std::string PumpData() const { return ReadBytes(work + "/" + kPumpDataFileName); }
};

// `options` and the manual clock, on the run's folders, with windows.
std::unique_ptr<StationProgram> StartWithWindows(const Folders& folders,
                                                 std::vector<std::string> options) {
  const std::vector<std::string> rest =
      ProgramOptions(folders.work).Logs(folders.logs).Modules(0).WithWindows().OwnPorts().Arguments();
  options.insert(options.end(), rest.begin(), rest.end());
  return std::make_unique<StationProgram>(folders.root.Path(), options, "program",
                                          OffscreenEnvironment(folders));
}

// ---- before start-up has loaded anything ----

enum class Dialog { ModuleCountQuestion, FolderInUseMessage };

struct BeforeStartCase {
  const char* name;
  Dialog dialog;
  int signal;
};

const BeforeStartCase kBeforeStartCases[] = {
    {"module_count_question_sigterm", Dialog::ModuleCountQuestion, SIGTERM},
    {"module_count_question_sigint", Dialog::ModuleCountQuestion, SIGINT},
    {"folder_in_use_message_sigterm", Dialog::FolderInUseMessage, SIGTERM},
};

class EndSignalBeforeStartUp : public testing::TestWithParam<BeforeStartCase> {};

TEST_P(EndSignalBeforeStartUp, EndsAtOnceWithExitCode0AndSavesNothing) {
  if (!WindowsBuilt()) GTEST_SKIP() << "built without the windows";
  Folders folders;
  WriteBytes(folders.work + "/" + kPumpDataFileName, kOldPumpData);
  std::vector<std::string> options;
  int heldLock = -1;
  if (GetParam().dialog == Dialog::FolderInUseMessage) {
    // Another simulator holds the folder: start-up tells so and waits for OK.
    heldLock = ::open((folders.work + "/" + kFolderLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(heldLock, 0);
    ASSERT_EQ(::flock(heldLock, LOCK_EX | LOCK_NB), 0);
    options = {"--modules", "1"};
  }
  const std::unique_ptr<StationProgram> program = StartWithWindows(folders, options);

  // Start-up has begun once its log line is written; then it waits on the
  // dialog and nothing ends it but an answer or a signal.
  const std::string log = folders.logs + "/" + kLogFileName;
  ASSERT_TRUE(program->WaitFor([&] { return std::filesystem::exists(log); }, kStartLimit))
      << program->Err();
  EXPECT_FALSE(program->WaitExit(kWaiting).has_value()) << program->Err();

  program->Signal(GetParam().signal);
  EXPECT_EQ(program->WaitExit(kExitLimit), 0) << program->Err();
  EXPECT_EQ(folders.PumpData(), kOldPumpData);
  EXPECT_EQ(program->Out(), "");  // it never served
  if (heldLock >= 0) ::close(heldLock);
}

INSTANTIATE_TEST_SUITE_P(All, EndSignalBeforeStartUp, testing::ValuesIn(kBeforeStartCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- after start-up, with a message box open ----

// Both modules go off-line once no master has polled them for their
// silence limit. Module 1, in software mode, then runs fuel on a lift
// without an authorisation, which reaches the totalizer at the hang-up;
// module 2, in card mode, refuses an attendant's
// tag too short for the reader with a message box, which stays open:
// nobody answers it.
constexpr const char* kScenario =
    R"({"at_ms": 0, "action": "switch", "module": 1, "on": true, "mode": "software"})"
    "\n"
    R"({"at_ms": 0, "action": "switch", "module": 2, "on": true, "model": "gilbarco", "mode": "card"})"
    "\n"
    R"({"at_ms": 52000, "action": "lift", "module": 1, "pump": 1, "nozzle": 1})"
    "\n"
    R"({"at_ms": 52000, "action": "lift", "module": 2, "pump": 1, "nozzle": 1})"
    "\n"
    R"({"at_ms": 55000, "action": "hang_up", "module": 1, "pump": 1, "nozzle": 1})"
    "\n"
    R"({"at_ms": 55000, "action": "tag", "module": 2, "pump": 1, "kind": "attendant", "text": "curta"})"
    "\n";
constexpr int kScenarioActions = 6;
constexpr int64_t kScenarioMs = 57000;

TEST(EndSignalAfterStartUp, MessageBoxOpenSigtermRunsTheOrderlyShutdown) {
  if (!WindowsBuilt()) GTEST_SKIP() << "built without the windows";
  Folders folders;
  WriteBytes(folders.work + "/" + kPumpDataFileName, kOldPumpData);
  const std::string scenario = folders.root.File("refused_tag.jsonl");
  WriteBytes(scenario, kScenario);
  const std::unique_ptr<StationProgram> program = StartWithWindows(
      folders, {"--modules", "2", "--port", "0", "--control", "0", "--replay", scenario});
  int api = 0;
  ASSERT_TRUE(program->WaitFor(
      [&] { return (api = program->AnnouncedPort("control: http://127.0.0.1:", kControlPrefix)) > 0; },
      kStartLimit))
      << program->Out() << program->Err();

  ASSERT_EQ(CallControl(api, "POST", "/clock/advance",
                        R"({"ms": )" + std::to_string(kScenarioMs) + "}").status,
            200);
  const auto replay = CallControl(api, "GET", "/replay");
  ASSERT_EQ(replay.body.value("done", -1), kScenarioActions) << replay.body.dump();
  const auto pump = CallControl(api, "GET", "/modules/1/pumps/1");
  ASSERT_EQ(pump.status, 200);
  const uint64_t totalizer = pump.body["nozzles"][0]["totalizer_ml"].get<uint64_t>();
  ASSERT_GT(totalizer, 0u) << pump.body.dump();
  // The refusal's message box is shown by the user-interface thread as soon
  // as it is idle.
  EXPECT_FALSE(program->WaitExit(kWaiting).has_value()) << program->Err();

  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitExit(kExitLimit), 0) << program->Err();
  const std::string saved = folders.PumpData();
  EXPECT_NE(saved.find("[VAK 1]\r\n[BOMBA 1]\r\n[BICO 1]\r\nTot:\t" + std::to_string(totalizer) + "\r\n"),
            std::string::npos)
      << saved.substr(0, 200);
  const std::string log = ReadBytes(folders.logs + "/" + kLogFileName);
  EXPECT_NE(log.find(kLogEndLine), std::string::npos) << log;
}

}  // namespace
}  // namespace vak
