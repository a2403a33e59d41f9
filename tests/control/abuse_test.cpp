// The real windowless program's control API under abuse: hundreds of slow
// clients, event streams that never read, long polls that never end,
// header floods and endless chunked bodies. Through all of it a plain
// request is answered, memory stays small, and the shutdown request still
// gets through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/udp_master.h"
#include "raw_http.h"
#include "support/temp_folder.h"
#include "support/control_call.h"
#include "support/frames.h"
#include "support/station_program.h"

namespace vak {
namespace {

using namespace std::chrono_literals;
using testing_support::ProgramOptions;
using testing_support::StationProgram;
using testing_support::RawHttp;
using testing_support::TempFolder;

constexpr auto kStartLimit = 10s;  // only keeps a broken program from hanging the test
// The sanitizers' shadow memory and quarantine make resident memory tell
// nothing there: the figures are printed, not checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kMemoryLimitKb = SIZE_MAX / 2;
#else
constexpr size_t kMemoryLimitKb = 64 * 1024;
#endif
constexpr auto kPlainAnswerLimit = 1s;

constexpr int kSlowClients = 500;
constexpr int kSilentStreams = 200;
constexpr int kPendingWaits = 64;

// The resident memory of a process, in KiB.
size_t ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

class AbusedProgram : public testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> options =
        ProgramOptions(work_.Path()).Logs(logs_.Path()).Modules(4).ClockAtItsStart().Arguments();
    options.insert(options.end(), extra.begin(), extra.end());
    program_ = std::make_unique<StationProgram>(run_.Path(), options);
    ASSERT_TRUE(program_->WaitForEndpoints(true, kStartLimit)) << program_->Err();
    control_ = static_cast<uint16_t>(program_->controlPort);
    master_ = program_->masterPort;
  }

  // A plain GET on a new connection: its status and how long it took.
  std::pair<int, std::chrono::steady_clock::duration> TimedGet(const std::string& extraHeader = "") {
    const auto before = std::chrono::steady_clock::now();
    RawHttp client(control_);
    client.Send("GET /api/v1/station HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeader + "\r\n");
    const std::vector<int> statuses = RawHttp::Statuses(client.ReceiveAnswers(1, 5s));
    return {statuses.empty() ? 0 : statuses[0], std::chrono::steady_clock::now() - before};
  }

  size_t Resident() const { return ResidentKb(program_->Pid()); }

  // The master polls module 1 (index 0, switched on, so it answers) as fast as it
  // can for `howLong`, so the event streams have plenty to carry.
  void PollHard(std::chrono::milliseconds howLong) {
    testing_support::UdpMaster master(200ms);
    const auto end = std::chrono::steady_clock::now() + howLong;
    while (std::chrono::steady_clock::now() < end) {
      master.SendTo(master_, testing_support::RequestFrame(testing_support::Body(0, "01")));
      ++polls_;
      if (master.Receive()) ++replies_;
    }
  }
  std::atomic<int> polls_{0}, replies_{0};

  void ShutDownThroughTheApi(const std::string& extraHeader = "") {
    RawHttp client(control_);
    client.Send("POST /api/v1/shutdown HTTP/1.1\r\nContent-Length: 0\r\n" + extraHeader + "\r\n");
    EXPECT_EQ(RawHttp::Statuses(client.ReceiveAnswers(1, 5s)), std::vector<int>{200});
    EXPECT_EQ(program_->WaitExit(10s), 0) << program_->Err();
  }

  TempFolder run_, work_, logs_;
  std::unique_ptr<StationProgram> program_;
  uint16_t control_ = 0;
  uint16_t master_ = 0;
};

TEST_F(AbusedProgram, ServesThroughSlowClientsSilentStreamsAndPendingWaits) {
  Start();
  // Something for the streams to tell: a module on and a nozzle up.
  ASSERT_EQ(testing_support::CallControl(control_, "POST", "/modules/1/switch",
                                         R"({"on":true,"mode":"software"})").status, 200);
  ASSERT_EQ(testing_support::CallControl(control_, "POST", "/clock/advance", R"({"ms":2000})").status, 200);

  std::vector<std::unique_ptr<RawHttp>> slow, streams, waits;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.push_back(std::make_unique<RawHttp>(control_));
    ASSERT_TRUE(slow.back()->Connected()) << i;
    slow.back()->Send("GET /api/v1/station HTTP/1.1\r\nX-Slow: ");
  }
  for (int i = 0; i < kSilentStreams; ++i) {
    streams.push_back(std::make_unique<RawHttp>(control_));
    ASSERT_TRUE(streams.back()->Connected()) << i;
    // A small receive buffer, so the stream stops being read at once.
    const int small = 4096;
    ::setsockopt(streams.back()->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    streams.back()->Send("GET /api/v1/events HTTP/1.1\r\n\r\n");
  }
  const std::string wait = R"({"module":1,"pump":1,"phase":"blocked","timeout_ms":600000})";
  for (int i = 0; i < kPendingWaits; ++i) {
    waits.push_back(std::make_unique<RawHttp>(control_));
    ASSERT_TRUE(waits.back()->Connected()) << i;
    waits.back()->Send("POST /api/v1/wait HTTP/1.1\r\nContent-Length: " + std::to_string(wait.size()) +
                       "\r\n\r\n" + wait);
  }

  // The slow clients go on at a byte a second while the master polls hard
  // and the operator lifts and hangs up: the streams fill and nobody reads.
  std::thread master([this] { PollHard(3s); });
  for (int second = 0; second < 3; ++second) {
    for (auto& client : slow) client->Send("a");
    testing_support::CallControl(control_, "POST", "/modules/1/pumps/1/nozzles/1/lift");
    const auto [status, took] = TimedGet();
    EXPECT_EQ(status, 200) << "second " << second;
    EXPECT_LT(took, kPlainAnswerLimit) << "second " << second;
    testing_support::CallControl(control_, "POST", "/modules/1/pumps/1/nozzles/1/hang-up");
    std::this_thread::sleep_for(1s);
  }
  master.join();

  const size_t resident = Resident();
  EXPECT_LT(resident, kMemoryLimitKb);
  const auto [status, took] = TimedGet();
  EXPECT_EQ(status, 200);
  EXPECT_LT(took, kPlainAnswerLimit);
  std::cout << "[ abuse ] " << kSlowClients << " slow clients, " << kSilentStreams << " silent streams, "
            << kPendingWaits << " pending waits: a plain request in "
            << std::chrono::duration<double, std::milli>(took).count() << " ms, " << resident / 1024
            << " MB resident; the master had " << replies_ << " replies to " << polls_ << " polls\n";
  const auto shutdownBegun = std::chrono::steady_clock::now();
  // The long polls are still waiting, the slow clients have no answer yet.
  for (auto& client : waits) EXPECT_TRUE(RawHttp::Statuses(client->Receive(10ms, 10ms)).empty());
  ShutDownThroughTheApi();
  std::cout << "[ abuse ] the shutdown request answered and the program ended in "
            << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shutdownBegun).count()
            << " ms\n";
}

// A header of a million small fields, eight at once, and a chunked body
// without end: each is refused while it is still small, with or without a
// token, and the program's memory does not grow with them.
TEST_F(AbusedProgram, RefusesFloodsBeforeTheyGrowMemory) {
  TempFolder secrets;
  const std::string tokenFile = secrets.Path() + "/token";
  std::ofstream(tokenFile) << "s3cret\n";
  ::chmod(tokenFile.c_str(), 0600);
  Start({"--control-token-file", tokenFile});
  const size_t before = Resident();

  const std::string field = "X-Flood: 1\r\n";
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += field;
  std::vector<std::thread> floods;
  std::vector<std::vector<int>> floodStatuses(8);
  for (int i = 0; i < 8; ++i) {
    floods.emplace_back([&, i] {
      RawHttp client(control_);
      client.Send("GET /api/v1/station HTTP/1.1\r\nAuthorization: Bearer s3cret\r\n");
      // Until the server has had enough: a million fields is 12 MB.
      for (int k = 0; k < 1000 && client.Send(flood); ++k) {
      }
      floodStatuses[i] = RawHttp::Statuses(client.ReceiveAnswers(1, 5s));
    });
  }
  for (std::thread& t : floods) t.join();
  for (const std::vector<int>& statuses : floodStatuses) EXPECT_EQ(statuses, std::vector<int>{431});

  for (const std::string authorization : {"Authorization: Bearer s3cret\r\n", ""}) {
    SCOPED_TRACE(authorization.empty() ? "without the token" : "with the token");
    RawHttp client(control_);
    client.Send("POST /api/v1/defaults HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + authorization + "\r\n");
    const std::string chunk = "10000\r\n" + std::string(0x10000, '{') + "\r\n";
    int sent = 0;
    while (sent < 6400 && client.Send(chunk)) ++sent;  // up to 400 MB
    EXPECT_LT(sent, 6400) << "the server took it all";
    EXPECT_EQ(RawHttp::Statuses(client.ReceiveAnswers(1, 5s)),
              std::vector<int>{authorization.empty() ? 401 : 413});
  }

  const size_t after = Resident();
  EXPECT_LT(after, std::max(before + 16 * 1024, kMemoryLimitKb));
  std::cout << "[ abuse ] 8 header floods and 2 endless chunked bodies: resident " << before / 1024 << " MB before, "
            << after / 1024 << " MB after\n";
  const auto [status, took] = TimedGet("Authorization: Bearer s3cret\r\n");
  EXPECT_EQ(status, 200);
  ShutDownThroughTheApi("Authorization: Bearer s3cret\r\n");
}

}  // namespace
}  // namespace vak
