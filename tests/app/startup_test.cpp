// Start-up from the log's first line to the running exchange, every refusal
// on the way, and the orderly shutdown.
#include "app/startup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/companion_file.h"
#include "app/script_asker.h"
#include "storage/pump_data.h"
#include "support/temp_folder.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::ReadBytes;
using testing_support::RecordingView;
using testing_support::ScriptAsker;
using testing_support::TempFolder;
using testing_support::WriteBytes;

// Runs the simulator's start-up against seams: a scripted asker, a recording window, temporary
// folders, a fixed clock and an endProcess that only counts. It covers the module count dialog,
// the refusals, and the shutdown that writes the log's end line and saves the pump data. Tests set
// the asker's answers, the process count and the companion files before Start, which consults them
// as it goes. The fixed clock makes the log's file name computable, so the log can be read back
// and compared line by line.
const LocalTime kNow{2026, 3, 14, 9, 26, 53, 589};
const char* const kRange = "M:O Número de VAKs deve ser entre 1 e 16";
const char* const kPrompt = "T:Insira o Número de VAKs.\nO Número deve ser entre 1 e 16";
const char* const kQuit = "Q:Deseja encerrar o programa? ";

// Records what start-up does to the main window.
class RecordingWindow : public StartupWindow {
 public:
  void ShowNoModules() override { panels = 0; }
  void EnablePanels(int count) override { panels = count; }
  void SetTitle(const std::string& t) override { title = t; }
  void CreateModuleWindow(int module) override { created.push_back(module); }
  void FreeModuleWindows() override { freed = true; }
  // -1 means that neither ShowNoModules nor EnablePanels was called, which keeps a reported 0
  // apart from no report.
  int panels = -1;
  std::string title;
  std::vector<int> created;
  bool freed = false;
};

class StartupTest : public testing::Test {
 protected:
  // Only companion 0 exists by default, as version 3.1.0.0. A test that removes it leaves start-up
  // with no companion file unless it writes the other one itself.
  StartupTest() {
    WriteCompanion(kCompanionLibraryPaths.size() == 2 ? 0 : 0, 3, 1, 0, 0);
  }

  std::string Companion(int i) const { return folder.File(i == 0 ? "system/Quendo.dll" : "wow/Quendo.dll"); }
  void WriteCompanion(int i, int major, int minor, int release, int build) {
    std::filesystem::create_directories(std::filesystem::path(Companion(i)).parent_path());
    WriteBytes(Companion(i), MakeWindowsVersionFile(major, minor, release, build));
  }

  // The seams point back into the fixture, the asker by address and the lambdas through `this`, so
  // they must not outlive it.
  StartupSeams Seams() {
    StartupSeams seams;
    seams.asker = &asker;
    // Counting instead of exiting lets Start return, so a test can check both its false result and
    // the number of calls.
    seams.endProcess = [this] { ++ended; };
    // `running` is read when start-up makes the call, not when the seams are built, so a test may
    // change it up to then.
    seams.countProcesses = [this](const std::string& name) {
      askedName = name;
      return running;
    };
    seams.companionPaths = {Companion(0), Companion(1)};
    seams.port = 0;
    seams.logFolder = folder.Path();
    seams.workingDirectory = folder.Path();
    seams.clock = [] { return kNow; };
    return seams;
  }

  // Splits the log at CRLF and cuts the 13 characters of time stamp off each line: with a CRLF at
  // 40, a line starting at 0 yields the 27 characters from 13 on. Text after the last CRLF is left
  // out. Each line must carry its full stamp, or the length computed for substr would wrap around.
  std::vector<std::string> LogLines() {
    const std::string bytes = ReadBytes(folder.File(TrafficLog::FileNameFor(kNow)));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(bytes.substr(start + 13, end - start - 13));  // after the time stamp
    }
    return lines;
  }

  TempFolder folder;
  ScriptAsker asker;
  RecordingView view;
  RecordingWindow window;
  int ended = 0;
  int running = 1;
  std::string askedName;
};

TEST_F(StartupTest, FullStartUpRunsTheExchangeAndShutdownEndsTheLog) {
  asker.texts = {"5"};
  Simulator sim(view, Seams());
  ASSERT_TRUE(sim.Start(window));
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(askedName, "SimuladorBombasQuendo");
  EXPECT_EQ(sim.GetStation().Console.ModeChoice, kModeItemCard);
  // Sixteen panels and sixteen module windows are made although 5 was typed; the count decides how
  // many panels are enabled.
  EXPECT_EQ(view.panels.size(), 16u);
  EXPECT_EQ(window.panels, 5);
  EXPECT_EQ(sim.GetStation().ModuleCount, 5);
  EXPECT_EQ(window.created.size(), 16u);
  EXPECT_EQ(window.title.rfind("Simulador de Bombas Quendo", 0), 0u);
  EXPECT_NE(sim.Endpoint().BoundPort(), 0);
  EXPECT_EQ(LogLines(), std::vector<std::string>{kLogStartLine});

  // Changed in memory only. The fresh Station below can see this number only if Shutdown wrote it
  // to the pump data file.
  sim.GetStation().Modules[2].Pumps[1].Nozzles[3].Totalizer = 123456;
  sim.Shutdown(window);
  sim.Shutdown(window);  // a second close changes nothing
  EXPECT_TRUE(window.freed);
  const std::vector<std::string> lines = LogLines();
  // Exactly two lines: the second Shutdown must not add another end line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.back(), kLogEndLine);

  RecordingView otherView;
  Station reloaded(otherView);
  ASSERT_TRUE(LoadPumpData(reloaded, folder.File(kPumpDataFileName)));
  EXPECT_EQ(reloaded.Modules[2].Pumps[1].Nozzles[3].Totalizer, 123456u);
}

TEST(StartupTitle, VersionInTheTitle) {
  EXPECT_EQ(VersionedTitle(2, 1, 3, 0), "Simulador de Bombas Quendo - Versão 2.1.3 (build 0)");
}

// One run of the module count dialog: the scripted answers, then the result and dialogs expected.
// `count` is compared only when `chosen` is true. When `quitAnswers` runs out, the asker answers
// No.
struct CountCase {
  const char* name;
  std::vector<std::string> typed;  // then Cancel
  std::vector<bool> quitAnswers;
  bool chosen;
  int count;
  std::vector<std::string> transcript;
};

// A count of 0 brings the quit question. Text that is no number gets the range message and keeps
// the count from before: "abc" as the first answer leaves 0, so kRange, kQuit, kRange follow,
// while after "17" it leaves 17, so kRange comes twice without kQuit. 99999999999 does not fit 32
// bits and goes the way of "abc".
const CountCase kCountCases[] = {
    {"cancel_then_no_then_5", {"0", "5"}, {false}, true, 5, {kPrompt, kQuit, kRange, kPrompt}},
    {"cancel_then_yes_ends", {}, {true}, false, 0, {kPrompt, kQuit}},
    {"abc_asks_to_quit_and_repeats_the_message",
     {"abc", "3"}, {false}, true, 3, {kPrompt, kRange, kQuit, kRange, kPrompt}},
    {"seventeen_then_sixteen", {"17", "16"}, {}, true, 16, {kPrompt, kRange, kPrompt}},
    {"minus_one_then_one", {"-1", "1"}, {}, true, 1, {kPrompt, kRange, kPrompt}},
    {"abc_after_seventeen_keeps_seventeen",
     {"17", "abc", "4"}, {}, true, 4, {kPrompt, kRange, kPrompt, kRange, kRange, kPrompt}},
    {"beyond_32_bits_is_not_a_number", {"99999999999", "2"}, {false}, true, 2,
     {kPrompt, kRange, kQuit, kRange, kPrompt}},
    {"five", {"5"}, {}, true, 5, {kPrompt}},
};

class ModuleCountDialog : public StartupTest, public testing::WithParamInterface<CountCase> {};

// Calls AskModuleCount without Start, so the transcript holds this dialog's questions alone. It is
// compared whole, and an extra, missing or reordered dialog fails.
TEST_P(ModuleCountDialog, Sequence) {
  const CountCase& c = GetParam();
  asker.texts.assign(c.typed.begin(), c.typed.end());
  asker.answers.assign(c.quitAnswers.begin(), c.quitAnswers.end());
  Simulator sim(view, Seams());
  EXPECT_EQ(sim.AskModuleCount(), c.chosen);
  if (c.chosen) {
    EXPECT_EQ(sim.GetStation().ModuleCount, c.count);
  }
  EXPECT_EQ(asker.Transcript(), c.transcript);
  for (const auto& d : asker.dialogs) {
    if (d.kind == testing_support::AskedDialog::Text) EXPECT_EQ(d.title, "Configura Número de VAKs");
    else EXPECT_EQ(d.title, "Simulador de Bombas");
  }
}

// The case name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, ModuleCountDialog, testing::ValuesIn(kCountCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A refusal ends the process (the seam counts it), after its message, with
// the start line already in the log and nothing of the rest done.
class Refusal : public StartupTest {
 protected:
  // Compares only the last dialog, so earlier ones such as the count question are allowed. It
  // demands exactly one call of endProcess and one log line, so `ended` must be 0 and no log may
  // exist beforehand. The absent module windows and pump data file show that start-up stopped
  // before reaching them.
  void ExpectRefused(const std::string& title, const std::string& text) {
    Simulator sim(view, Seams());
    EXPECT_FALSE(sim.Start(window));
    EXPECT_EQ(ended, 1);
    ASSERT_FALSE(asker.dialogs.empty());
    EXPECT_EQ(asker.dialogs.back().title, title);
    EXPECT_EQ(asker.dialogs.back().text, text);
    EXPECT_EQ(LogLines(), std::vector<std::string>{kLogStartLine});
    EXPECT_TRUE(window.created.empty());
    EXPECT_FALSE(std::filesystem::exists(folder.File(kPumpDataFileName)));
  }
};

TEST_F(Refusal, SecondInstance) {
  // The count includes this program itself: the fixture's default of 1 lets start-up pass, 2 means
  // another copy is running.
  running = 2;
  ExpectRefused("SimuladorBombasQuendo", "O programa já está aberto");
  EXPECT_EQ(asker.dialogs.size(), 1u);  // refused before the count is asked
}

TEST_F(Refusal, CompanionLibraryMissing) {
  std::filesystem::remove(Companion(0));
  asker.texts = {"4"};
  ExpectRefused("Simulador de Bombas Quendo", "Não localizou o arquivo Quendo.dll");
}

TEST_F(Refusal, CompanionMajorVersionFourAndTwo) {
  for (int major : {4, 2}) {
    SCOPED_TRACE(major);
    // Both rounds share one fixture, and ExpectRefused wants a single start line and `ended` equal
    // to 1, so the traces of the first round are cleared.
    std::filesystem::remove(folder.File(TrafficLog::FileNameFor(kNow)));
    ended = 0;
    asker.dialogs.clear();
    // Gives 4.1 and 2.9, one on each side of the accepted major version 3. In 4.1 the minor number
    // is the expected one, so the major alone must cause the refusal.
    WriteCompanion(0, major, major == 4 ? 1 : 9, 0, 0);
    asker.texts = {"4"};
    ExpectRefused("Aviso",
                  "Para utilizar o Simulador de Bombas Quendo a versão do arquivo Quendo.dll deve "
                  "ser 3.1.x.x\nO Simulador de Bombas Quendo será finalizado");
  }
}

TEST_F(Refusal, PortTaken) {
  // Holds a real UDP port on loopback. sin_port stays 0, so bind picks a free port and getsockname
  // tells which. The socket is closed only after Start has met the taken port.
  const int taken = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  asker.texts = {"4"};
  StartupSeams seams = Seams();
  // getsockname delivers the port in network byte order; the seam takes it in host order.
  seams.port = ntohs(address.sin_port);
  Simulator sim(view, seams);
  EXPECT_FALSE(sim.Start(window));
  EXPECT_EQ(ended, 1);
  ASSERT_FALSE(asker.dialogs.empty());
  EXPECT_EQ(asker.dialogs.back().icon, MessageIcon::Error);
  EXPECT_EQ(LogLines(), std::vector<std::string>{kLogStartLine});
  close(taken);
}

TEST_F(StartupTest, CompanionAcceptedInEitherFolderWithMajorThree) {
  std::filesystem::remove(Companion(0));
  for (auto version : {std::vector<int>{3, 0, 0, 0}, std::vector<int>{3, 1, 5, 2}}) {
    WriteCompanion(1, version[0], version[1], version[2], version[3]);
    asker.texts = {"1"};
    Simulator sim(view, Seams());
    EXPECT_TRUE(sim.Start(window));
    sim.Shutdown(window);
  }
  EXPECT_EQ(ended, 0);
}

TEST_F(StartupTest, RefusalEndsTheProcessWithCodeZero) {
  std::filesystem::remove(Companion(0));
  StartupSeams seams = Seams();
  seams.endProcess = EndProcessAtOnce;
  // The real seam ends the process, so the block runs in the child process of a death test and the
  // test itself lives on.
  EXPECT_EXIT(
      {
        asker.texts = {"4"};
        Simulator sim(view, seams);
        sim.Start(window);
        std::exit(7);  // not reached when the refusal ends the process
      },
      testing::ExitedWithCode(0), "");
  // The child's log is read from here: the start line must be in the file although `sim` was never
  // destroyed.
  EXPECT_EQ(LogLines(), std::vector<std::string>{kLogStartLine});
}

}  // namespace
}  // namespace vak
