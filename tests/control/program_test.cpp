// The program as a user starts it: the executable just built, run as a child
// process with its output in files. Option refusals, the windowless run ended
// by a signal or by the control API, the control token and the working
// folder's lock. Every wait has a limit, and a child still running when a
// test ends is killed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "platform/single_instance.h"
#include "app/startup.h"
#include "control/control_server.h"
#include "simulation/scheduler.h"
#include "simulation/station.h"
#include "storage/pump_data.h"
#include "support/frame_builders.h"
#include "support/temp_folder.h"
#include "support/udp_master.h"
#include "support/control_call.h"
#include "support/frames.h"
#include "support/pcap_file.h"
#include "support/program_runner.h"
#include "support/station_program.h"
#include "support/pump_data_text.h"

namespace vak {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::CallControl;
using testing_support::kClockStart;
using testing_support::kProgramLimit;
using testing_support::kSignalledBase;
using testing_support::PumpDataText;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;
using Answer = testing_support::ControlAnswer;

constexpr auto kPollStep = 10ms;
constexpr int kPumpDataLines = 848;
constexpr const char* kLogFileName = "simuladorlog_Quendo_151226.txt";  // the manual clock's day

using Program = testing_support::StationProgram;
using testing_support::HeadlessOptions;

// The lines of a CR LF text; a line without its CR LF ends the list with
// "<no line end>".
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back("<no line end>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// A value of the pump data file by "VAK m/BOMBA p/BICO n/Tot" (or "/Ppl").
std::map<std::string, std::string> PumpDataValues(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> values;
  std::string module, pump, nozzle;
  for (const std::string& line : lines) {
    if (line.rfind("[VAK ", 0) == 0) {
      module = line.substr(1, line.size() - 2);
    } else if (line.rfind("[BOMBA ", 0) == 0) {
      pump = line.substr(1, line.size() - 2);
    } else if (line.rfind("[BICO ", 0) == 0) {
      nozzle = line.substr(1, line.size() - 2);
    } else if (const size_t tab = line.find(":\t"); tab != std::string::npos) {
      values[module + "/" + pump + "/" + nozzle + "/" + line.substr(0, tab)] = line.substr(tab + 2);
    }
  }
  return values;
}

// ---- options ----

struct RefusedCase {
  const char* name;
  std::vector<std::string> options;
  const char* named;  // what the message on standard error must name
};

const RefusedCase kRefusedCases[] = {
    {"unknown_option", {"--pumps", "4"}, "--pumps"},
    {"no_modules", {"--modules", "0"}, "--modules"},
    {"seventeen_modules", {"--modules", "17"}, "--modules"},
    {"modules_not_a_number", {"--modules", "x"}, "--modules"},
    {"negative_port", {"--port", "-1"}, "--port"},
    {"port_beyond_65535", {"--port", "65536"}, "--port"},
    {"thirtieth_of_february", {"--manual-clock", "--clock-start", "2026-02-30T10:00:00"},
     "--clock-start"},
    {"clock_start_not_a_time", {"--manual-clock", "--clock-start", "tomorrow"}, "--clock-start"},
    {"headless_without_modules", {"--headless"}, "--modules"},
    {"clock_start_without_manual_clock", {"--clock-start", "2026-12-15T10:00:00"},
     "--manual-clock"},
    {"token_file_without_control", {"--headless", "--modules", "1", "--control-token-file", "t"},
     "--control"},
    {"autopilot_seed_without_autopilot", {"--autopilot-seed", "3"}, "--autopilot"},
    {"autopilot_seed_not_a_number", {"--autopilot", "busy", "--autopilot-seed", "x"}, "--autopilot-seed"},
};

class ProgramRefusedOption : public testing::TestWithParam<RefusedCase> {};

TEST_P(ProgramRefusedOption, ExitsWith2AndSaysWhyOnStandardError) {
  TempFolder folder;
  Program program(folder.Path(), GetParam().options);
  ASSERT_TRUE(program.Started());
  EXPECT_EQ(program.WaitExit(), kExitOptionError);
  const std::string err = program.Err();
  EXPECT_NE(err.find("SimuladorBombasQuendo: "), std::string::npos) << err;
  EXPECT_NE(err.find(GetParam().named), std::string::npos) << err;
  EXPECT_EQ(program.Out(), "");
}

INSTANTIATE_TEST_SUITE_P(All, ProgramRefusedOption, testing::ValuesIn(kRefusedCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct InformationCase {
  const char* name;
  const char* option;
  std::vector<std::string> shown;  // on standard output
};

const InformationCase kInformationCases[] = {
    {"help", "--help", {"Usage: SimuladorBombasQuendo", "--modules", "--control-token-file",
                        "--clock-start", "--log-dir"}},
    {"version", "--version", {"SimuladorBombasQuendo "}},
};

class ProgramInformation : public testing::TestWithParam<InformationCase> {};

TEST_P(ProgramInformation, ShownOnStandardOutputWithExitCode0) {
  TempFolder folder;
  Program program(folder.Path(), {GetParam().option});
  ASSERT_TRUE(program.Started());
  EXPECT_EQ(program.WaitExit(), 0);
  const std::string out = program.Out();
  for (const std::string& text : GetParam().shown) {
    EXPECT_NE(out.find(text), std::string::npos) << text << " in:\n" << out;
  }
  EXPECT_EQ(program.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(All, ProgramInformation, testing::ValuesIn(kInformationCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the orderly end of a windowless run ----

enum class EndBy { Sigterm, Sigint, ShutdownRequest };

struct EndCase {
  const char* name;
  EndBy how;
};

const EndCase kEndCases[] = {
    {"sigterm", EndBy::Sigterm},
    {"sigint", EndBy::Sigint},
    {"shutdown_request", EndBy::ShutdownRequest},
};

class ProgramEnd : public testing::TestWithParam<EndCase> {};

// The run loads the pump data file from its working folder, a fill changes
// a totalizer, and the end writes the file back with it: a file left as it
// was, or written before the fill, fails.
TEST_P(ProgramEnd, SavesThePumpDataWritesTheLogEndAndExitsWith0) {
  constexpr uint32_t kSeededTotalizer = 1000004;
  constexpr uint32_t kSeededPrice = 4599;
  TempFolder folder;
  WriteBytes(folder.File(kPumpDataFileName), PumpDataText(kSeededTotalizer, kSeededPrice));
  Program program(folder.Path(), HeadlessOptions(folder.Path(), 2));
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.WaitForEndpoints(true)) << program.Out() << program.Err();
  const int api = program.controlPort;

  const Answer station = CallControl(api, "GET", "/station");
  ASSERT_EQ(station.status, 200);
  EXPECT_EQ(station.body["master_port"], program.masterPort);
  EXPECT_EQ(station.body["module_count"], 2);

  // With no master polling, module 2 goes off-line after its silence limit;
  // a lift then runs fuel without an authorisation.
  ASSERT_EQ(CallControl(api, "POST", "/modules/2/switch", R"({"on": true, "mode": "software"})").status, 200);
  const std::string pastSilence = std::to_string((kSilenceLimit + 1) * kMainTickMs);
  ASSERT_EQ(CallControl(api, "POST", "/clock/advance", R"({"ms": )" + pastSilence + "}").status, 200);
  ASSERT_EQ(CallControl(api, "POST", "/modules/2/pumps/3/nozzles/4/lift").status, 200);
  ASSERT_EQ(CallControl(api, "POST", "/clock/advance", R"({"ms": 3000})").status, 200);
  ASSERT_EQ(CallControl(api, "POST", "/modules/2/pumps/3/nozzles/4/hang-up").status, 200);
  ASSERT_EQ(CallControl(api, "POST", "/clock/advance", R"({"ms": 1000})").status, 200);
  const Answer pump = CallControl(api, "GET", "/modules/2/pumps/3");
  ASSERT_EQ(pump.status, 200);
  const uint64_t totalizer = pump.body["nozzles"][3]["totalizer_ml"].get<uint64_t>();
  ASSERT_GT(totalizer, 0u) << pump.body.dump();

  switch (GetParam().how) {
    case EndBy::Sigterm: program.Signal(SIGTERM); break;
    case EndBy::Sigint: program.Signal(SIGINT); break;
    case EndBy::ShutdownRequest: {
      const Answer answer = CallControl(api, "POST", "/shutdown");
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, json({{"shutting_down", true}}));
      break;
    }
  }
  EXPECT_EQ(program.WaitExit(), 0) << program.Err();

  const std::vector<std::string> lines = CrLfLines(ReadBytes(folder.File(kPumpDataFileName)));
  EXPECT_EQ(lines.size(), static_cast<size_t>(kPumpDataLines));
  std::map<std::string, std::string> values = PumpDataValues(lines);
  EXPECT_EQ(values["VAK 2/BOMBA 3/BICO 4/Tot"], std::to_string(totalizer));
  EXPECT_EQ(values["VAK 1/BOMBA 1/BICO 1/Tot"], std::to_string(kSeededTotalizer));
  EXPECT_EQ(values["VAK 1/BOMBA 1/BICO 1/Ppl"], std::to_string(kSeededPrice));

  // The end line is the log's last, stamped by the manual clock where the
  // run left it: 51 + 3 + 1 seconds after the start.
  const std::string log = ReadBytes(folder.File(kLogFileName));
  const std::string endLine = std::string("10:00:55:000 ") + kLogEndLine + "\r\n";
  ASSERT_GE(log.size(), endLine.size()) << log;
  EXPECT_EQ(log.substr(log.size() - endLine.size()), endLine) << log;
}

INSTANTIATE_TEST_SUITE_P(All, ProgramEnd, testing::ValuesIn(kEndCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the ready file ----

// A script waits for the ready file instead of reading the program's output:
// the file appears whole, once the control API and the master's port both
// answer, and nothing is left beside it.
TEST(ProgramReadyFile, AppearsWholeOnceBothEndpointsAnswer) {
  TempFolder folder;
  const std::string ready = folder.File("ready.json");
  std::vector<std::string> options = HeadlessOptions(folder.Path(), 2);
  options.insert(options.end(), {"--ready-file", ready});
  Program program(folder.Path(), options);
  ASSERT_TRUE(program.Started());
  json endpoints;
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kProgramLimit;
  while (endpoints.is_null() && std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(ready)) {
      endpoints = json::parse(ReadBytes(ready));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_FALSE(endpoints.is_null()) << program.Err();
  EXPECT_EQ(endpoints["pid"], program.Pid());
  const std::string prefix = "http://127.0.0.1:";
  const std::string url = endpoints["control_url"];
  ASSERT_TRUE(url.starts_with(prefix) && url.ends_with(kControlPrefix)) << url;
  const int api = std::stoi(url.substr(prefix.size()));
  const uint16_t masterPort = endpoints["master_port"];

  const Answer station = CallControl(api, "GET", "/station");
  ASSERT_EQ(station.status, 200);
  EXPECT_EQ(station.body["master_port"], masterPort);
  ASSERT_EQ(CallControl(api, "POST", "/modules/1/switch", R"({"on": true})").status, 200);
  testing_support::UdpMaster master;
  ASSERT_TRUE(master.SendTo(masterPort, testing_support::RequestFrame(testing_support::Body(0, "01"))));
  EXPECT_TRUE(master.Receive().has_value());
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    if (entry.path().filename().string().starts_with("ready.json")) ++files;
  }
  EXPECT_EQ(files, 1);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(), 0) << program.Err();
}

// --report writes the verdict at the orderly shutdown, with the thresholds
// of --expect: a module switched on and never polled fails the poll gap.
TEST(ProgramReport, TheVerdictIsWrittenAtTheOrderlyShutdown) {
  struct Case {
    const char* file;
    const char* expected;  // in the file
  } cases[] = {
      {"verdict.xml", "<failure message=\"1 failure: module 1: switched on and never polled"},
      {"verdict.json", "\"passed\": false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempFolder folder;
    const std::string report = folder.File(c.file);
    std::vector<std::string> options = HeadlessOptions(folder.Path(), 2);
    options.insert(options.end(), {"--report", report, "--expect", "max_poll_gap_ms=1000"});
    Program program(folder.Path(), options);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForEndpoints(true)) << program.Out() << program.Err();
    ASSERT_EQ(CallControl(program.controlPort, "POST", "/modules/1/switch", R"({"on": true})").status, 200);
    ASSERT_EQ(CallControl(program.controlPort, "POST", "/clock/advance", R"({"ms": 5000})").status, 200);
    EXPECT_FALSE(std::filesystem::exists(report));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(), 0) << program.Err();
    const std::string text = ReadBytes(report);
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
}

TEST(ProgramReport, AThresholdItDoesNotKnowRefusesTheStart) {
  TempFolder folder;
  std::vector<std::string> options = HeadlessOptions(folder.Path(), 2);
  options.insert(options.end(), {"--expect", "max_gap=5"});
  Program program(folder.Path(), options);
  EXPECT_EQ(program.WaitExit(), 2);
  EXPECT_NE(program.Err().find("no threshold \"max_gap\""), std::string::npos) << program.Err();
}

// ---- the service manager's notices ----

// The service manager's end of NOTIFY_SOCKET, as systemd holds it: a
// datagram socket of the test's own, one notice per datagram.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) return;
    path.copy(address.sun_path, path.size());
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Bound() const { return bound_; }
  std::string Variable() const { return "NOTIFY_SOCKET=" + path_; }

  // The next notice; nothing when none came within `limit`.
  std::optional<std::string> Receive(std::chrono::milliseconds limit) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

constexpr auto kNoFurtherNotice = 200ms;

// Under systemd (Type=notify): READY=1 comes once, when the master's port
// and the control API both answer, with a status naming both as the
// program announces them; STOPPING=1 comes when the orderly end begins,
// and the program still ends as it should.
TEST(ProgramServiceNotices, ReadyWithTheEndpointsOnceBothAnswerThenStopping) {
  TempFolder folder;
  NotifySocket notices(folder.File("notify"));
  ASSERT_TRUE(notices.Bound());
  Program program(folder.Path(), HeadlessOptions(folder.Path(), 2), "program", {notices.Variable()});
  ASSERT_TRUE(program.Started());

  const std::optional<std::string> ready = notices.Receive(kProgramLimit);
  ASSERT_TRUE(ready.has_value()) << program.Err();
  static const std::regex kReady("READY=1\nSTATUS=master: udp://127\\.0\\.0\\.1:([0-9]+), "
                                 "control: (http://127\\.0\\.0\\.1:([0-9]+)/api/v1)");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(*ready, parts, kReady)) << *ready;
  const uint16_t masterPort = static_cast<uint16_t>(std::stoi(parts[1]));
  const int api = std::stoi(parts[3]);

  // Both answer at once, without any wait.
  const Answer station = CallControl(api, "GET", "/station");
  ASSERT_EQ(station.status, 200);
  EXPECT_EQ(station.body["master_port"], masterPort);
  ASSERT_EQ(CallControl(api, "POST", "/modules/1/switch", R"({"on": true})").status, 200);
  testing_support::UdpMaster master;
  ASSERT_TRUE(master.SendTo(masterPort, testing_support::RequestFrame(testing_support::Body(0, "01"))));
  EXPECT_TRUE(master.Receive().has_value());
  ASSERT_TRUE(program.WaitForEndpoints());
  EXPECT_EQ(program.masterPort, masterPort);
  EXPECT_NE(program.Out().find("control: " + std::string(parts[2]) + "\n"), std::string::npos) << program.Out();
  EXPECT_EQ(notices.Receive(kNoFurtherNotice), std::nullopt) << "READY=1 came more than once";

  program.Signal(SIGTERM);
  const std::optional<std::string> stopping = notices.Receive(kProgramLimit);
  ASSERT_TRUE(stopping.has_value());
  EXPECT_TRUE(stopping->starts_with("STOPPING=1\n")) << *stopping;
  EXPECT_EQ(program.WaitExit(), 0) << program.Err();
  EXPECT_EQ(notices.Receive(kNoFurtherNotice), std::nullopt);
}

// A service manager that does not listen (NOTIFY_SOCKET names no socket)
// is no reason to stop: the program serves and ends as usual.
TEST(ProgramServiceNotices, NobodyListeningChangesNothing) {
  TempFolder folder;
  Program program(folder.Path(), HeadlessOptions(folder.Path(), 1), "program",
                  {"NOTIFY_SOCKET=" + folder.File("nobody")});
  ASSERT_TRUE(program.WaitForEndpoints()) << program.Err();
  const Answer station = CallControl(program.controlPort, "GET", "/station");
  EXPECT_EQ(station.status, 200);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(), 0) << program.Err();
}

// ---- the control token ----

struct TokenFileCase {
  const char* name;
  mode_t mode;
  const char* contents;  // nullptr: no file at all
};

const TokenFileCase kRefusedTokenFiles[] = {
    {"readable_by_group", 0640, "s3cret\n"},
    {"readable_by_others", 0604, "s3cret\n"},
    {"empty_first_line", 0600, "\ns3cret\n"},
    {"missing", 0600, nullptr},
};

class ProgramRefusedTokenFile : public testing::TestWithParam<TokenFileCase> {};

TEST_P(ProgramRefusedTokenFile, StartUpIsRefusedWithExitCode3AndNothingServed) {
  TempFolder folder;
  const std::string tokenFile = folder.File("token");
  if (GetParam().contents != nullptr) {
    WriteBytes(tokenFile, GetParam().contents);
    ASSERT_EQ(::chmod(tokenFile.c_str(), GetParam().mode), 0);
  }
  std::vector<std::string> options = HeadlessOptions(folder.Path(), 2);
  options.insert(options.end(), {"--control-token-file", tokenFile});
  Program program(folder.Path(), options);
  ASSERT_TRUE(program.Started());
  EXPECT_EQ(program.WaitExit(), kExitStartupRefused);
  EXPECT_NE(program.Err().find(tokenFile), std::string::npos) << program.Err();
  EXPECT_EQ(program.Out(), "");  // no endpoint was announced
}

INSTANTIATE_TEST_SUITE_P(All, ProgramRefusedTokenFile, testing::ValuesIn(kRefusedTokenFiles),
                         [](const auto& i) { return std::string(i.param.name); });

// Only the token file's first line is the token; every request needs it,
// the shutdown request too.
TEST(ProgramToken, OnlyRequestsCarryingTheTokenAreServed) {
  TempFolder folder;
  const std::string tokenFile = folder.File("token");
  WriteBytes(tokenFile, "A5-token-0f-today\r\nsecond line\n");
  ASSERT_EQ(::chmod(tokenFile.c_str(), 0600), 0);
  std::vector<std::string> options = HeadlessOptions(folder.Path(), 2);
  options.insert(options.end(), {"--control-token-file", tokenFile});
  Program program(folder.Path(), options);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.WaitForEndpoints(true)) << program.Out() << program.Err();
  const int api = program.controlPort;

  const char* const kRefused[] = {"",
                                  "Bearer ",
                                  "Bearer A5-token-0f-toda",
                                  "Bearer A5-token-0f-today2",
                                  "Bearer a5-token-0f-today",
                                  "Basic A5-token-0f-today",
                                  "A5-token-0f-today"};
  for (const char* authorization : kRefused) {
    const Answer answer = CallControl(api, "GET", "/station", "", authorization);
    EXPECT_EQ(answer.status, 401) << '"' << authorization << '"';
    EXPECT_EQ(answer.wwwAuthenticate, "Bearer") << '"' << authorization << '"';
  }
  const std::string token = "Bearer A5-token-0f-today";
  EXPECT_EQ(CallControl(api, "GET", "/station", "", token).status, 200);

  EXPECT_EQ(CallControl(api, "POST", "/shutdown").status, 401);
  EXPECT_EQ(CallControl(api, "GET", "/clock", "", token).status, 200);
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(CallControl(api, "POST", "/shutdown", "{}", token).status, 200);
  EXPECT_EQ(program.WaitExit(), 0) << program.Err();
}

// ---- one simulator per working folder ----

TEST(ProgramWorkingFolder, SecondRunOnTheSameFolderIsRefusedAndTheFirstGoesOn) {
  TempFolder folder;
  TempFolder secondLogs;
  const std::string seeded = PumpDataText(1000004, 4599);
  WriteBytes(folder.File(kPumpDataFileName), seeded);
  Program first(folder.Path(), HeadlessOptions(folder.Path(), 2), "first");
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(first.WaitForEndpoints(true)) << first.Out() << first.Err();

  std::vector<std::string> options = HeadlessOptions(folder.Path(), 2);
  options.back() = secondLogs.Path();  // --log-dir
  Program second(folder.Path(), options, "second");
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(second.WaitExit(), kExitStartupRefused);
  EXPECT_NE(second.Err().find(kFolderLockName), std::string::npos) << second.Err();
  EXPECT_EQ(second.Out(), "");
  // The refused run wrote nothing into the folder it was refused.
  EXPECT_EQ(ReadBytes(folder.File(kPumpDataFileName)), seeded);

  EXPECT_TRUE(first.Running());
  EXPECT_EQ(CallControl(first.controlPort, "GET", "/station").status, 200);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(), 0) << first.Err();
}

// A run killed without warning keeps its capture up to the last packet: each
// is flushed as it is written.
TEST(ProgramCapture, KilledRunKeepsEveryPacketWritten) {
  TempFolder folder;
  std::vector<std::string> options = HeadlessOptions(folder.Path(), 2);
  options.insert(options.end(), {"--pcap", folder.File("run.pcap")});
  Program program(folder.Path(), options);
  ASSERT_TRUE(program.WaitForEndpoints(true)) << program.Out() << program.Err();
  ASSERT_EQ(CallControl(program.controlPort, "POST", "/modules/1/switch", R"({"on": true})").status, 200);
  testing_support::UdpMaster master;
  constexpr int kPolls = 25;
  for (int k = 0; k < kPolls; ++k) {
    master.SendTo(static_cast<uint16_t>(program.masterPort),
                  testing_support::RequestFrame(testing_support::Body(0, "01")));
    ASSERT_TRUE(master.Receive().has_value());
  }
  // The last reply is out once the master has it; its packet was written
  // by the capture's own thread right after.
  std::vector<testing_support::ReadPacket> packets;
  for (int wait = 0; wait < 200 && packets.size() < 2 * kPolls; ++wait) {
    std::this_thread::sleep_for(kPollStep);
    packets = testing_support::ReadPcap(folder.File("run.pcap"));
  }
  program.Signal(SIGKILL);
  EXPECT_EQ(program.WaitExit(), kSignalledBase + SIGKILL);
  packets = testing_support::ReadPcap(folder.File("run.pcap"));
  ASSERT_EQ(packets.size(), 2u * kPolls);
  EXPECT_EQ(packets.back().sourcePort, program.masterPort);
  EXPECT_EQ(packets.back().destinationPort, master.Port());
}

TEST(ProgramCapture, UnwritableCaptureRefusesTheStart) {
  TempFolder folder;
  std::vector<std::string> options = HeadlessOptions(folder.Path(), 2);
  options.insert(options.end(), {"--pcap", folder.File("no-such-folder/run.pcap")});
  Program program(folder.Path(), options);
  EXPECT_EQ(program.WaitExit(), kExitStartupRefused);
  EXPECT_NE(program.Err().find("run.pcap"), std::string::npos) << program.Err();
}

}  // namespace
}  // namespace vak
