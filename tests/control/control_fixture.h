// A simulator started as the program starts it (private folders, UDP port 0,
// the module count given, the manual clock), its control API on a free port
// of 127.0.0.1, and a real UDP master beside it: what a test needs to play
// the forecourt through the API and read what the master reads.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "control/control_server.h"
#include "support/ready_seams.h"
#include "support/udp_master.h"
#include "storage/pump_data.h"
#include "support/temp_folder.h"
#include "support/frames.h"
#include "support/recording_view.h"

namespace vak::testing_support {

using nlohmann::json;

// Where the manual clock starts: the date and time every report carries.
inline const LocalTime kRigClockStart{2026, 3, 14, 9, 26, 53, 0};

struct RigOptions {
  int moduleCount = 4;
  bool manualClock = true;
  std::string token;
  // Sets nozzle totalizers and prices of a fresh station, saved as the pump
  // data file that start-up reads; the defaults when empty.
  std::function<void(Station&)> pumpData;
  std::function<void()> requestShutdown;
  // Start-up returns once the API has answered a first request, so no test
  // depends on Start() having waited for the server; the test of Stop right
  // after Start turns this off.
  bool awaitServing = true;
};

struct ApiReply {
  int status = 0;  // 0 when no answer came
  json body;       // discarded when the answer is not JSON
  std::string wwwAuthenticate;
};

class ControlRig {
 public:
  static constexpr time_t kReadTimeoutSeconds = 10;  // only keeps a broken build from hanging

  explicit ControlRig(RigOptions options = {}) : options_(std::move(options)) {
    if (!options_.token.empty()) authorization = "Bearer " + options_.token;
    started_ = Start();
  }

  ~ControlRig() {
    // Requests end first, then the link, the files and the log, as the
    // program shuts down.
    if (control_) control_->Stop();
    if (simulator_) simulator_->Shutdown(window_);
  }

  ControlRig(const ControlRig&) = delete;
  ControlRig& operator=(const ControlRig&) = delete;

  bool Started() const { return started_; }
  const std::string& Error() const { return error_; }
  Simulator& Sim() { return *simulator_; }
  Station& GetStation() { return simulator_->GetStation(); }
  RecordingView& View() { return view_; }
  uint16_t ApiPort() const { return control_->Port(); }
  uint16_t MasterPort() { return simulator_->Endpoint().BoundPort(); }
  // The working folder, which also holds the log.
  const std::string& Folder() const { return folder_.Path(); }

  // ---- the control API; paths are under /api/v1 ----

  httplib::Client Client(time_t readTimeoutSeconds = kReadTimeoutSeconds) const {
    httplib::Client client("127.0.0.1", control_->Port());
    client.set_connection_timeout(2);
    client.set_read_timeout(readTimeoutSeconds);
    return client;
  }

  httplib::Headers Headers() const {
    httplib::Headers headers;
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    return headers;
  }

  ApiReply Get(const std::string& path) const {
    httplib::Client client = Client();
    return ReplyOf(client.Get(std::string(kControlPrefix) + path, Headers()));
  }

  ApiReply Post(const std::string& path, const std::string& body,
                time_t readTimeoutSeconds = kReadTimeoutSeconds) const {
    httplib::Client client = Client(readTimeoutSeconds);
    return ReplyOf(
        client.Post(std::string(kControlPrefix) + path, Headers(), body, "application/json"));
  }

  // The body of a GET that must succeed.
  json Read(const std::string& path) const {
    const ApiReply reply = Get(path);
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
    return reply.body;
  }

  // A POST that must succeed; its body.
  json Do(const std::string& path, const json& body = json::object()) const {
    const ApiReply reply = Post(path, body.dump());
    EXPECT_EQ(reply.status, 200) << path << " " << body << ": " << reply.body;
    return reply.body;
  }

  json Pump(int module, int pump) const {
    return Read("/modules/" + std::to_string(module) + "/pumps/" + std::to_string(pump));
  }
  std::string PumpPath(int module, int pump) const {
    return "/modules/" + std::to_string(module) + "/pumps/" + std::to_string(pump);
  }
  std::string NozzlePath(int module, int pump, int nozzle) const {
    return PumpPath(module, pump) + "/nozzles/" + std::to_string(nozzle);
  }
  void Advance(int64_t ms) const { Do("/clock/advance", {{"ms", ms}}); }
  std::string ClockNow() const { return Read("/clock")["now"].get<std::string>(); }

  // What the operator sees of the station and of `modules`, and what the
  // station showed the operator: two snapshots differ when anything changed.
  std::string Snapshot(std::initializer_list<int> modules) {
    json station = Read("/station");
    if (!options_.manualClock) station["clock"].erase("now");  // the real clock runs on
    std::ostringstream out;
    out << station.dump() << "\n";
    for (int m : modules) out << Read("/modules/" + std::to_string(m)).dump() << "\n";
    Station& s = GetStation();
    std::lock_guard guard(s.Lock());
    out << "mode choice " << s.Console.ModeChoice << "\n";
    for (int m : modules) {
      const ModuleWindowState& window = s.Console.Windows[m - 1];
      out << "window " << m << " " << window.Visible << window.Caption << window.LaidOutPumps;
      for (int p = 0; p < kPumpsPerModule; ++p) {
        const PumpControls& c = window.Pumps[p];
        out << " [" << s.PumpTimerRunning[m - 1][p] << c.TagFieldsEnabled << c.ReadAttendantEnabled
            << c.ReadCustomerEnabled << c.AttendantText << "|" << c.CustomerText << "|"
            << c.AttendantTextSets << "," << c.CustomerTextSets;
        for (int n = 0; n < kNozzlesPerPump; ++n) out << c.NozzleUp[n] << c.NozzleEnabled[n];
        out << "]";
      }
      out << "\n";
    }
    std::lock_guard viewGuard(view_.mutex);
    out << "messages " << view_.messages.size() << "\n";
    return out.str();
  }

  // ---- the master ----

  // Sends a datagram and returns the first one that comes back ("" for none
  // within the master's safety timeout).
  std::string Ask(const std::string& datagram) {
    if (!master.SendTo(MasterPort(), datagram)) return "";
    return master.Receive().value_or("");
  }

  std::string Poll(int module) { return Ask(RequestFrame(Body(module - 1, "01"))); }

  // Polls `module` until it has nothing to report; the reports, in order.
  std::vector<std::string> Drain(int module) {
    static constexpr int kMostReports = 64;  // more means a module that never settles
    std::vector<std::string> reports;
    for (int k = 0; k < kMostReports; ++k) {
      const std::string reply = Poll(module);
      if (reply.empty() || reply == NoReport(module)) return reports;
      reports.push_back(reply);
    }
    ADD_FAILURE() << "module " << module << " never ran out of reports";
    return reports;
  }

  // A command with a pump and a nozzle; nothing is answered at once, so the
  // master polls right behind it: the exchange is done when the poll's reply
  // is back. The reports that poll and the next ones carry.
  std::vector<std::string> Command(int module, const std::string& command, int pump,
                                   int nozzle) {
    master.SendTo(MasterPort(), RequestFrame(PumpBody(module - 1, command, pump - 1,
                                                      static_cast<char>('0' + nozzle))));
    return Drain(module);
  }

  // A module's reply frame: STX, address, `body` (from 0xF6), 0xF0, LRC, ETX.
  static std::string ModuleReplyFrame(int module, const std::string& body) {
    return testing_support::ModuleReplyFrame(module - 1, body);
  }
  static std::string NoReport(int module) { return ModuleReplyFrame(module, "\xF6" "01\xF4" "3100"); }

  UdpMaster master;
  // Sent as the Authorization header when not empty; the right one by default.
  std::string authorization;

 private:
  bool Start() {
    if (options_.pumpData) {
      NullStationView none;
      Station scratch(none);
      options_.pumpData(scratch);
      if (!SavePumpData(scratch, folder_.File(kPumpDataFileName))) {
        error_ = "cannot write the pump data file";
        return false;
      }
    }
    StartupSeams seams = testing_support::ReadySeams(folder_);
    seams.endProcess = [this] { error_ = "start-up refused"; };
    seams.clock = [] { return kRigClockStart; };
    seams.moduleCount = options_.moduleCount;
    seams.manualClock = options_.manualClock;
    seams.clockStart = kRigClockStart;
    simulator_ = std::make_unique<Simulator>(view_, seams);
    if (!simulator_->Start(window_)) {
      if (error_.empty()) error_ = "start-up failed";
      return false;
    }
    ControlSettings settings;
    settings.token = options_.token;
    settings.requestShutdown = options_.requestShutdown;
    control_ = std::make_unique<ControlServer>(*simulator_, settings);
    if (!control_->Start(0, &error_)) return false;
    // Any answer will do, a refusal of the token too: it comes from the
    // serving thread. (Not "/", the console's page, which needs no token.)
    if (options_.awaitServing && !Client().Get(kControlPrefix)) {
      error_ = "the control API never answered";
      return false;
    }
    return true;
  }

  static ApiReply ReplyOf(const httplib::Result& result) {
    ApiReply reply;
    if (!result) return reply;
    reply.status = result->status;
    reply.body = json::parse(result->body, nullptr, false);
    reply.wwwAuthenticate = result->get_header_value("WWW-Authenticate");
    return reply;
  }

  RigOptions options_;
  TempFolder folder_;
  RecordingView view_;
  StartupWindow window_;
  std::unique_ptr<Simulator> simulator_;
  std::unique_ptr<ControlServer> control_;
  std::string error_;
  bool started_ = false;
};

inline bool IsSaleReport(const std::string& reply) {
  return reply.size() == 100 && reply.compare(3, 2, "09") == 0;
}

// "2026-03-14T09:27:01.000" as the sale report writes it: "hhmmssddmmyy".
inline std::string ReportTime(const std::string& apiTime) {
  return apiTime.substr(11, 2) + apiTime.substr(14, 2) + apiTime.substr(17, 2) +
         apiTime.substr(8, 2) + apiTime.substr(5, 2) + apiTime.substr(2, 2);
}

// The bytes as /traffic shows them.
inline std::string LowerHex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 0x0F];
  }
  return out;
}

}  // namespace vak::testing_support
