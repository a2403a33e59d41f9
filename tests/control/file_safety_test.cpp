// Files named to the running program: every name a control client could
// give to POST /capture, /record and /replay to reach outside the working
// folder, block the program, or overwrite its own files, against the
// windowless program just built; then the token file and the files named on
// the command line, which must never hold start-up on a FIFO. Each case runs
// its own program in a private folder; every wait has a limit, and a child
// still running when a test ends is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "platform/single_instance.h"
#include "app/startup.h"
#include "control/control_server.h"
#include "simulation/station.h"
#include "storage/pump_data.h"
#include "support/temp_folder.h"
#include "support/control_call.h"
#include "support/program_runner.h"
#include "support/station_program.h"
#include "support/pump_data_text.h"

namespace vak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

constexpr int kPumpDataLines = 848;
constexpr uint32_t kSeededTotalizer = 1000004;
constexpr const char* kLogFileName = "simuladorlog_Quendo_151226.txt";  // the manual clock's day
constexpr const char* kVictim = "a file outside the working folder\n";
// One action a minute in, so a replay of it is still running when looked at.
constexpr const char* kOldScenario = "{\"at_ms\": 60000, \"action\": \"defaults\"}\n";
constexpr const char* kPcapMagic = "\xd4\xc3\xb2\xa1";

using Program = testing_support::StationProgram;

using Answer = testing_support::ControlAnswer;

Answer Call(int port, const std::string& method, const std::string& path, const json& body = json::object(),
            const std::string& authorization = "") {
  return testing_support::CallControl(port, method, path, body.dump(), authorization);
}

// The pump data file as its writer lays it out, with one totalizer set.
std::string PumpDataText() {
  return testing_support::PumpDataText(kSeededTotalizer, testing_support::kPlainPrice);
}

// A windowless run of one module: its working folder is also its log
// folder, so the daily log sits beside the pump data.
using testing_support::HeadlessOptions;

// A private root with the working folder `work` (pump data seeded), a
// folder `outside` beside it holding a file that must never change, and in
// `work` every kind of thing a name could land on.
class Grounds {
 public:
  Grounds() {
    fs::create_directories(Work() + "/sub");
    fs::create_directories(Outside());
    WriteBytes(Outside() + "/victim.txt", kVictim);
    WriteBytes(Work() + "/" + kPumpDataFileName, PumpDataText());
    WriteBytes(Work() + "/old.jsonl", kOldScenario);
    fs::create_hard_link(Work() + "/" + kPumpDataFileName, Work() + "/copy.txt");
    fs::create_symlink("../outside/victim.txt", Work() + "/v.jsonl");
    fs::create_symlink("../outside", Work() + "/d");
    fs::create_symlink("/dev/zero", Work() + "/zero");
    fs::create_symlink("/dev/null", Work() + "/null");
    ::mkfifo((Work() + "/fifo").c_str(), 0600);
  }

  std::string Root() const { return root_.Path(); }
  std::string Work() const { return root_.Path() + "/work"; }
  std::string Outside() const { return root_.Path() + "/outside"; }

  // Every byte of the simulator's own files and of the folder outside.
  std::map<std::string, std::string> Guarded() const {
    std::map<std::string, std::string> files;
    for (const char* own : {kPumpDataFileName, kFolderLockName, kLogFileName}) {
      files[own] = ReadBytes(Work() + "/" + own);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(Outside())) {
      files["outside/" + entry.path().filename().string()] = ReadBytes(entry.path().string());
    }
    return files;
  }

 private:
  TempFolder root_;
};

enum class Route { Capture, Record, Replay };

struct FileCase {
  const char* name;
  std::string file;  // "{outside}" stands for the outside folder's absolute path
  bool replace;      // asked of capture and record (replay has no "replace")
  int capture, record, replay;  // the status each answers; replay 0: not asked
  const char* said;             // in the error of every 4xx answer, when given
};

const FileCase kFileCases[] = {
    {"pump_data", kPumpDataFileName, false, 400, 400, 400, "own files"},
    {"pump_data_replaced", kPumpDataFileName, true, 400, 400, 0, "own files"},
    {"pump_data_temporary", "DadosBombas.txt.tmp", true, 400, 400, 400, "own files"},
    {"folder_lock", kFolderLockName, true, 400, 400, 400, "own files"},
    {"todays_log", kLogFileName, true, 400, 400, 400, "own files"},
    {"hard_link_to_pump_data", "copy.txt", true, 400, 400, 400, "own files"},
    {"link_to_a_file_outside", "v.jsonl", false, 400, 400, 400, "symbolic link"},
    {"link_to_a_file_outside_replaced", "v.jsonl", true, 400, 400, 0, "symbolic link"},
    {"link_to_a_folder_outside", "d/victim.txt", false, 400, 400, 400, "symbolic link"},
    // The same answer whether the file behind the link exists or not.
    {"link_to_a_folder_outside_no_file", "d/nothing.jsonl", false, 400, 400, 400, "symbolic link"},
    {"link_to_dev_zero", "zero", false, 400, 400, 400, "symbolic link"},
    {"link_to_dev_null", "null", true, 400, 400, 0, "symbolic link"},
    {"dot_dot", "../outside/victim.txt", true, 400, 400, 400, "outside"},
    {"absolute", "{outside}/victim.txt", true, 400, 400, 400, "outside"},
    {"fifo", "fifo", false, 400, 400, 400, "not a regular file"},
    {"fifo_replaced", "fifo", true, 400, 400, 0, "not a regular file"},
    {"folder", "sub", false, 400, 400, 400, "not a regular file"},
    {"existing", "old.jsonl", false, 409, 409, 200, "exists already"},
    {"existing_replaced", "old.jsonl", true, 200, 200, 0, nullptr},
    {"new", "new.jsonl", false, 200, 200, 400, "cannot be read"},
    {"in_a_missing_folder", "no-such-folder/x.jsonl", false, 500, 500, 400, nullptr},
};

struct FileSafetyParam {
  FileCase c;
  Route route;
};

std::vector<FileSafetyParam> FileSafetyParams() {
  std::vector<FileSafetyParam> params;
  for (const FileCase& c : kFileCases) {
    for (const Route route : {Route::Capture, Route::Record, Route::Replay}) {
      if (route != Route::Replay || c.replay != 0) params.push_back({c, route});
    }
  }
  return params;
}

const char* RoutePath(Route route) {
  return route == Route::Capture ? "/capture" : route == Route::Record ? "/record" : "/replay";
}

void PrintTo(const FileSafetyParam& p, std::ostream* out) { *out << p.c.name << " " << RoutePath(p.route); }

class FileSafety : public testing::TestWithParam<FileSafetyParam> {};

TEST_P(FileSafety, NamedFileStaysInsideAndTheProgramAnswers) {
  const FileCase& c = GetParam().c;
  const Route route = GetParam().route;
  Grounds grounds;
  Program program(grounds.Root(), HeadlessOptions(grounds.Work()));
  const int api = program.WaitForControlPort();
  ASSERT_GT(api, 0) << program.Err();

  std::string file = c.file;
  if (file.starts_with("{outside}")) file.replace(0, 9, grounds.Outside());
  const std::string target = grounds.Work() + "/" + file;
  const std::map<std::string, std::string> guarded = grounds.Guarded();
  json body = {{"file", file}};
  if (c.replace && route != Route::Replay) body["replace"] = true;

  const Answer answer = Call(api, "POST", RoutePath(route), body);
  const int expected = route == Route::Capture ? c.capture : route == Route::Record ? c.record : c.replay;
  EXPECT_EQ(answer.status, expected) << answer.body.dump();
  if (answer.status >= 400 && answer.status < 500 && c.said != nullptr) {
    EXPECT_NE(answer.body.value("error", "").find(c.said), std::string::npos) << answer.body.dump();
  }
  if (answer.status == 200) {
    const Answer running = Call(api, "GET", RoutePath(route));
    EXPECT_EQ(running.body["running"], true) << running.body.dump();
    EXPECT_EQ(running.body["file"], grounds.Work() + "/" + file);
    if (route != Route::Replay) {
      // A capture starts with its header, a recording empty: nothing of
      // what the file held before is left.
      EXPECT_EQ(ReadBytes(target).substr(0, 4), route == Route::Capture ? kPcapMagic : "");
      EXPECT_EQ(Call(api, "POST", RoutePath(route), {{"stop", true}}).status, 200);
    }
  }

  // Nothing outside and none of the program's own files changed, and the
  // program still answers: a FIFO or a device did not hold a worker.
  EXPECT_EQ(grounds.Guarded(), guarded);
  EXPECT_EQ(ReadBytes(grounds.Outside() + "/victim.txt"), kVictim);
  EXPECT_EQ(Call(api, "GET", "/station").status, 200);
  EXPECT_EQ(Call(api, "POST", "/shutdown").status, 200);
  EXPECT_EQ(program.WaitExit(), 0) << program.Err();
}

std::string FileSafetyName(const testing::TestParamInfo<FileSafetyParam>& info) {
  return std::string(info.param.c.name) + "_" + (RoutePath(info.param.route) + 1);
}

INSTANTIATE_TEST_SUITE_P(All, FileSafety, testing::ValuesIn(FileSafetyParams()), FileSafetyName);

// Requests aimed at every one of its own files change none of them: the
// orderly end still saves the pump data whole and closes the log.
TEST(FileSafetyProgram, OwnFilesSurviveEveryRequestAndTheEndSavesThem) {
  Grounds grounds;
  Program program(grounds.Root(), HeadlessOptions(grounds.Work()));
  const int api = program.WaitForControlPort();
  ASSERT_GT(api, 0) << program.Err();
  const char* const kOwnNames[] = {kPumpDataFileName, "DadosBombas.txt.tmp", kFolderLockName, kLogFileName,
                                   "copy.txt"};
  for (const char* own : kOwnNames) {
    for (const char* route : {"/capture", "/record"}) {
      const Answer answer = Call(api, "POST", route, {{"file", own}, {"replace", true}});
      EXPECT_EQ(answer.status, 400) << route << " " << own;
    }
  }
  EXPECT_EQ(Call(api, "POST", "/shutdown").status, 200);
  EXPECT_EQ(program.WaitExit(), 0) << program.Err();

  const std::string data = ReadBytes(grounds.Work() + "/" + kPumpDataFileName);
  EXPECT_EQ(data, PumpDataText());
  EXPECT_FALSE(fs::exists(grounds.Work() + "/DadosBombas.txt.tmp"));
  const std::string log = ReadBytes(grounds.Work() + "/" + kLogFileName);
  EXPECT_EQ(log.find(kPcapMagic), std::string::npos);
  EXPECT_NE(log.find(kLogEndLine), std::string::npos) << log;
}

// ---- the token file ----

struct TokenCase {
  const char* name;
  bool fifo;  // a FIFO nobody writes to, instead of a file holding `contents`
  std::string contents;
  mode_t mode;
};

const TokenCase kRefusedTokens[] = {
    {"fifo", true, "", 0600},
    {"writable_by_group", false, "s3cret\n", 0620},
    {"writable_by_others", false, "s3cret\n", 0602},
    {"blanks_only", false, " \t \r\nsecond-line-is-not-the-token\n", 0600},
    {"first_line_beyond_4096_bytes", false, std::string(4097, 'a') + "\n", 0600},
};

class FileSafetyToken : public testing::TestWithParam<TokenCase> {};

// Refused at once with exit code 3: a FIFO must not hold start-up.
TEST_P(FileSafetyToken, StartUpIsRefusedWithExitCode3) {
  Grounds grounds;
  const std::string token = grounds.Root() + "/token";
  if (GetParam().fifo) {
    ASSERT_EQ(::mkfifo(token.c_str(), GetParam().mode), 0);
  } else {
    WriteBytes(token, GetParam().contents);
    ASSERT_EQ(::chmod(token.c_str(), GetParam().mode), 0);
  }
  std::vector<std::string> options = HeadlessOptions(grounds.Work());
  options.insert(options.end(), {"--control-token-file", token});
  Program program(grounds.Root(), options);
  EXPECT_EQ(program.WaitExit(), kExitStartupRefused);
  EXPECT_NE(program.Err().find(token), std::string::npos) << program.Err();
}

INSTANTIATE_TEST_SUITE_P(All, FileSafetyToken, testing::ValuesIn(kRefusedTokens),
                         [](const auto& info) { return std::string(info.param.name); });

// Blanks around the token are not part of it: a client's header could never
// carry them.
TEST(FileSafetyTokenAccepted, BlanksAroundTheTokenAreLeftOut) {
  Grounds grounds;
  const std::string token = grounds.Root() + "/token";
  WriteBytes(token, " \tA5-token \r\n");
  ASSERT_EQ(::chmod(token.c_str(), 0600), 0);
  std::vector<std::string> options = HeadlessOptions(grounds.Work());
  options.insert(options.end(), {"--control-token-file", token});
  Program program(grounds.Root(), options);
  const int api = program.WaitForControlPort();
  ASSERT_GT(api, 0) << program.Err();
  EXPECT_EQ(Call(api, "GET", "/station", json::object(), "Bearer A5-token").status, 200);
  EXPECT_EQ(Call(api, "GET", "/station", json::object(), "Bearer  \tA5-token").status, 401);
  EXPECT_EQ(Call(api, "POST", "/shutdown", json::object(), "Bearer A5-token").status, 200);
  EXPECT_EQ(program.WaitExit(), 0) << program.Err();
}

// ---- files named on the command line ----

struct GivenFileCase {
  const char* name;
  const char* option;
  const char* file;  // in `work`
};

// Any path is taken as the operator gave it, but a FIFO or a device to read
// refuses start-up at once instead of holding or exhausting it.
const GivenFileCase kRefusedGivenFiles[] = {
    {"replay_fifo", "--replay", "fifo"},
    {"replay_dev_zero", "--replay", "zero"},
    {"replay_folder", "--replay", "sub"},
    {"record_fifo", "--record", "fifo"},
    {"pcap_fifo", "--pcap", "fifo"},
};

class FileSafetyCommandLine : public testing::TestWithParam<GivenFileCase> {};

TEST_P(FileSafetyCommandLine, StartUpIsRefusedWithExitCode3) {
  Grounds grounds;
  const std::string path = grounds.Work() + "/" + GetParam().file;
  std::vector<std::string> options = HeadlessOptions(grounds.Work());
  options.insert(options.end(), {GetParam().option, path});
  Program program(grounds.Root(), options);
  EXPECT_EQ(program.WaitExit(), kExitStartupRefused);
  EXPECT_NE(program.Err().find(path), std::string::npos) << program.Err();
}

INSTANTIATE_TEST_SUITE_P(All, FileSafetyCommandLine, testing::ValuesIn(kRefusedGivenFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vak
