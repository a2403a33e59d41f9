#include "control/control_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "console/module_switches.h"
#include "console/startup.h"
#include "control/openapi.h"
#include "control/station_json.h"
#include "storage/pump_data.h"

namespace vak {

namespace {

using nlohmann::json;
using Request = httplib::Request;
using Response = httplib::Response;

constexpr const char* kJsonType = "application/json";
constexpr int64_t kLongestWaitMs = 600'000;     // ten minutes
constexpr int64_t kDefaultWaitMs = 5'000;
constexpr int64_t kLongestAdvanceMs = 86'400'000;  // a day per request
constexpr auto kStreamPoll = std::chrono::seconds(1);
constexpr int kKeepAliveSeconds = 2;
constexpr size_t kKeepAliveRequests = 100000;
constexpr int kWorkerThreads = 32;
constexpr int kStartWaitMs = 5000;

// A refusal: the status and the text of {"error": ...}. Thrown before
// anything changes.
struct ApiError {
  int status;
  std::string message;
};

void SendJson(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), kJsonType);
}

json ParseBody(const Request& req) {
  if (req.body.empty()) return json::object();
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) throw ApiError{400, "the body is not valid JSON"};
  if (!body.is_object()) throw ApiError{400, "the body must be a JSON object"};
  return body;
}

// Refuses fields the request does not know, so a misspelt one is never
// silently ignored.
void OnlyFields(const json& body, std::initializer_list<const char*> known) {
  for (const auto& [key, value] : body.items()) {
    bool found = false;
    for (const char* name : known) found = found || key == name;
    if (!found) throw ApiError{400, "unknown field \"" + key + "\""};
  }
}

std::optional<bool> BoolField(const json& body, const char* name, bool required) {
  if (!body.contains(name)) {
    if (required) throw ApiError{400, std::string("\"") + name + "\" is required"};
    return std::nullopt;
  }
  if (!body[name].is_boolean()) throw ApiError{400, std::string("\"") + name + "\" must be true or false"};
  return body[name].get<bool>();
}

std::optional<std::string> StringField(const json& body, const char* name, bool required) {
  if (!body.contains(name)) {
    if (required) throw ApiError{400, std::string("\"") + name + "\" is required"};
    return std::nullopt;
  }
  if (!body[name].is_string()) throw ApiError{400, std::string("\"") + name + "\" must be a string"};
  return body[name].get<std::string>();
}

std::optional<int64_t> IntegerField(const json& body, const char* name, bool required,
                                    int64_t least, int64_t most) {
  if (!body.contains(name)) {
    if (required) throw ApiError{400, std::string("\"") + name + "\" is required"};
    return std::nullopt;
  }
  const json& value = body[name];
  if (!value.is_number_integer()) {
    throw ApiError{400, std::string("\"") + name + "\" must be a whole number"};
  }
  const bool negative = value.is_number_unsigned() ? false : value.get<int64_t>() < 0;
  const int64_t number = value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX
                             ? INT64_MAX
                             : value.get<int64_t>();
  if ((negative && least >= 0) || number < least || number > most) {
    throw ApiError{400, std::string("\"") + name + "\" must be from " + std::to_string(least) +
                            " to " + std::to_string(most)};
  }
  return number;
}

// A number from the path, 1..`most`; anything else names nothing there.
int PathNumber(const std::string& text, int most, const char* what) {
  if (text.empty() || text.size() > 3) throw ApiError{404, std::string("unknown ") + what};
  const int number = std::stoi(text);
  if (number < 1 || number > most) throw ApiError{404, std::string("unknown ") + what};
  return number;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

json FrameJson(uint64_t seq, const TrafficEntry& entry) {
  return {{"seq", seq},
          {"time", FormatLocalTime(entry.Time)},
          {"dir", entry.Received ? "rx" : "tx"},
          {"module", entry.Module >= 0 ? json(entry.Module + 1) : json(nullptr)},
          {"hex", Hex(entry.Bytes)},
          {"fault", entry.Fault.empty() ? json(nullptr) : json(entry.Fault)}};
}

bool SameToken(const std::string& given, const std::string& token) {
  // Compared in full whatever the first difference, so the time taken does
  // not tell how much of a guess was right.
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i % (token.empty() ? 1 : token.size())]);
  }
  return difference == 0 && !token.empty();
}

}  // namespace

// The request handlers; each runs on a thread of the server's pool.
struct ControlServer::Routes {
  ControlServer& self;
  Simulator& sim;
  Station& station;

  explicit Routes(ControlServer& s)
      : self(s), sim(s.simulator_), station(s.simulator_.GetStation()) {}

  // A module number from the path: 1..the module count.
  int Module(const std::string& text) const {
    const int number = PathNumber(text, kModuleCount, "module");
    if (number > station.ModuleCount) throw ApiError{404, "unknown module"};
    return number - 1;
  }
  static int Pump(const std::string& text) { return PathNumber(text, kPumpsPerModule, "pump") - 1; }
  static int Nozzle(const std::string& text) { return PathNumber(text, kNozzlesPerPump, "nozzle"); }

  json ClockJson() {
    return {{"manual", sim.Time().IsManual()}, {"now", FormatLocalTime(station.Now())}};
  }

  void GetStation(const Request&, Response& res) {
    std::lock_guard guard(station.Lock());
    json modules = json::array();
    for (int m = 0; m < station.ModuleCount; ++m) modules.push_back(ModuleJson(station, m, false));
    SendJson(res, 200,
             {{"module_count", station.ModuleCount},
              {"master_port", sim.UdpServer().BoundPort()},
              {"clock", ClockJson()},
              {"modules", std::move(modules)}});
  }

  void GetModule(const Request& req, Response& res) {
    std::lock_guard guard(station.Lock());
    const int m = Module(req.matches[1]);
    SendJson(res, 200, ModuleJson(station, m, true));
  }

  void GetPump(const Request& req, Response& res) {
    std::lock_guard guard(station.Lock());
    const int m = Module(req.matches[1]);
    const int p = Pump(req.matches[2]);
    SendJson(res, 200, PumpJson(station, m, p));
  }

  void Switch(const Request& req, Response& res) {
    const json body = ParseBody(req);
    OnlyFields(body, {"on", "model", "mode"});
    const bool on = *BoolField(body, "on", true);
    std::optional<int> modelItem, modeItem;
    if (const auto model = StringField(body, "model", false)) {
      if (!on) throw ApiError{400, "\"model\" goes with \"on\": true"};
      modelItem = ModelItemOfName(*model);
      if (!modelItem) throw ApiError{400, "\"model\" must be gilbarco, wayne or mecanica"};
    }
    if (const auto mode = StringField(body, "mode", false)) {
      if (!on) throw ApiError{400, "\"mode\" goes with \"on\": true"};
      modeItem = ModeItemOfName(*mode);
      if (!modeItem) throw ApiError{400, "\"mode\" must be automatic, software or card"};
    }
    std::lock_guard guard(station.Lock());
    const int m = Module(req.matches[1]);
    const bool isOn = station.Modules[m].SwitchedOn != 0;
    if (on && isOn) {
      // Already on: fine as it is, but its make and mode cannot change now.
      const std::optional<std::string> mode = ModeName(station.Modules[m].OperationMode);
      if ((modelItem && *modelItem != station.Panels[m].ModelItem) ||
          (modeItem && (!mode || ModeItemOfName(*mode) != modeItem))) {
        throw ApiError{409, "the module is on: switch it off before changing its model or mode"};
      }
    } else if (on) {
      if (modelItem) ChooseModel(station, m, *modelItem);
      if (modeItem) station.SetModeChoice(*modeItem);
      PressModuleSwitch(station, m);
    } else if (isOn) {
      PressModuleSwitch(station, m);
    }
    SendJson(res, 200, ModuleJson(station, m, true));
  }

  void Box(const Request& req, Response& res, bool offLine) {
    const json body = ParseBody(req);
    OnlyFields(body, {"on"});
    const bool on = *BoolField(body, "on", true);
    std::lock_guard guard(station.Lock());
    const int m = Module(req.matches[1]);
    if (offLine) {
      SetOffLineBox(station, m, on);
    } else {
      SetFastBox(station, m, on);
    }
    SendJson(res, 200, ModuleJson(station, m, true));
  }

  // The pump's box on the module window takes presses only when the module
  // is on and the pump is laid out.
  void CheckPumpUsable(int m, int p) {
    if (!station.Modules[m].SwitchedOn) throw ApiError{409, "the module is switched off"};
    if (p >= station.Windows[m].LaidOutPumps) {
      throw ApiError{409, "the pump is disabled: the module has " +
                              std::to_string(station.Windows[m].LaidOutPumps) + " pumps"};
    }
  }

  void Nozzle(const Request& req, Response& res, bool lift) {
    const json body = ParseBody(req);
    OnlyFields(body, {});
    std::lock_guard guard(station.Lock());
    const int m = Module(req.matches[1]);
    const int p = Pump(req.matches[2]);
    const int n = Nozzle(req.matches[3]);
    CheckPumpUsable(m, p);
    const PumpControls& controls = station.Windows[m].Pumps[p];
    if (lift) {
      if (controls.NozzleUp[n - 1]) throw ApiError{409, "the nozzle is already lifted"};
      if (!controls.NozzleEnabled[n - 1]) throw ApiError{409, "another nozzle of the pump is lifted"};
      if (station.Modules[m].Model == ModelMecanica && n != 1) {
        throw ApiError{409, "a mechanical pump has only nozzle 1"};
      }
    } else if (!controls.NozzleUp[n - 1]) {
      throw ApiError{409, "the nozzle is not lifted"};
    }
    station.ToggleNozzle(m, p + 1, n);
    if (controls.NozzleUp[n - 1] != lift) {
      throw ApiError{409, "the pump is busy: its last fill waits to be read by the master"};
    }
    SendJson(res, 200, PumpJson(station, m, p));
  }

  void Tag(const Request& req, Response& res) {
    const json body = ParseBody(req);
    OnlyFields(body, {"kind", "text"});
    const std::string kind = *StringField(body, "kind", true);
    const std::string text = *StringField(body, "text", true);
    if (kind != "attendant" && kind != "customer") {
      throw ApiError{400, "\"kind\" must be attendant or customer"};
    }
    std::lock_guard guard(station.Lock());
    const int m = Module(req.matches[1]);
    const int p = Pump(req.matches[2]);
    CheckPumpUsable(m, p);
    if (station.Modules[m].OperationMode != ModeCard) {
      throw ApiError{409, "tags are read only in card mode"};
    }
    const PumpControls& controls = station.Windows[m].Pumps[p];
    const bool attendant = kind == "attendant";
    if (!(attendant ? controls.ReadAttendantEnabled : controls.ReadCustomerEnabled)) {
      throw ApiError{409, "a tag is read only while a nozzle of the pump is lifted"};
    }
    if (const char* refusal = CheckTag(text, nullptr)) throw ApiError{400, refusal};
    if (attendant) {
      station.ReadAttendantTagClick(m, p + 1, text);
    } else {
      station.ReadCustomerTagClick(m, p + 1, text);
    }
    SendJson(res, 200, PumpJson(station, m, p));
  }

  void Defaults(const Request& req, Response& res) {
    OnlyFields(ParseBody(req), {});
    std::lock_guard guard(station.Lock());
    RestoreDefaults(station, false, sim.WorkingPath(kPumpDataFileName));
    json modules = json::array();
    for (int m = 0; m < station.ModuleCount; ++m) modules.push_back(ModuleJson(station, m, false));
    SendJson(res, 200, {{"modules", std::move(modules)}});
  }

  static uint64_t QueryNumber(const Request& req, const char* name, uint64_t most) {
    const std::string text = req.get_param_value(name);
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      throw ApiError{400, std::string("\"") + name + "\" must be a whole number"};
    }
    const uint64_t value = std::stoull(text);
    if (value > most) throw ApiError{400, std::string("\"") + name + "\" is out of range"};
    return value;
  }

  void Traffic(const Request& req, Response& res) {
    const uint64_t since = req.has_param("since") ? QueryNumber(req, "since", UINT64_MAX / 2) : 0;
    int module = -1;
    if (req.has_param("module")) {
      module = static_cast<int>(QueryNumber(req, "module", kModuleCount)) - 1;
      if (module < 0) throw ApiError{400, "\"module\" must be from 1 to 16"};
    }
    json frames = json::array();
    uint64_t next = 0;
    {
      std::lock_guard guard(self.feedMutex_);
      next = self.nextFrameSeq_;
      for (const StoredFrame& frame : self.traffic_) {
        if (frame.seq < since || (module >= 0 && frame.entry.Module != module)) continue;
        frames.push_back(FrameJson(frame.seq, frame.entry));
      }
    }
    SendJson(res, 200, {{"next", next}, {"frames", std::move(frames)}});
  }

  void Wait(const Request& req, Response& res) {
    const json body = ParseBody(req);
    OnlyFields(body, {"module", "pump", "phase", "report_code", "timeout_ms"});
    const int64_t moduleNumber = *IntegerField(body, "module", true, INT32_MIN, INT32_MAX);
    const int64_t pumpNumber = *IntegerField(body, "pump", true, INT32_MIN, INT32_MAX);
    const auto phaseName = StringField(body, "phase", false);
    const auto reportCode = IntegerField(body, "report_code", false, 0, 99);
    const int64_t timeoutMs =
        IntegerField(body, "timeout_ms", false, 0, kLongestWaitMs).value_or(kDefaultWaitMs);
    if (phaseName.has_value() == reportCode.has_value()) {
      throw ApiError{400, "give either \"phase\" or \"report_code\""};
    }
    std::optional<char> phase;
    if (phaseName) {
      phase = PhaseOfName(*phaseName);
      if (!phase) {
        throw ApiError{400, "\"phase\" must be idle, lifted, authorised, dispensing, finished or blocked"};
      }
    }
    {
      std::lock_guard guard(station.Lock());
      if (moduleNumber < 1 || moduleNumber > station.ModuleCount) throw ApiError{404, "unknown module"};
    }
    if (pumpNumber < 1 || pumpNumber > kPumpsPerModule) throw ApiError{404, "unknown pump"};
    const int m = static_cast<int>(moduleNumber) - 1;
    const int p = static_cast<int>(pumpNumber) - 1;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      uint64_t seen = 0;
      {
        std::lock_guard guard(self.feedMutex_);
        seen = self.generation_;
      }
      {
        std::lock_guard guard(station.Lock());
        const PumpRecord& pump = station.Modules[m].Pumps[p];
        if (phase ? pump.Phase == *phase : pump.ReportCode == *reportCode) {
          SendJson(res, 200, PumpJson(station, m, p));
          return;
        }
      }
      std::unique_lock hold(self.feedMutex_);
      const bool moved = self.changed_.wait_until(
          hold, deadline, [&] { return self.stopping_ || self.generation_ != seen; });
      if (self.stopping_) throw ApiError{503, "the simulator is shutting down"};
      if (!moved) break;
    }
    std::lock_guard guard(station.Lock());
    SendJson(res, 408, {{"error", "the condition did not hold within the timeout"},
                        {"pump", PumpJson(station, m, p)}});
  }

  void GetClock(const Request&, Response& res) {
    std::lock_guard guard(station.Lock());
    SendJson(res, 200, ClockJson());
  }

  void CheckManualClock() {
    if (!sim.Time().IsManual()) {
      throw ApiError{409, "the clock is the real one: start with --manual-clock"};
    }
  }

  void Advance(const Request& req, Response& res) {
    const json body = ParseBody(req);
    OnlyFields(body, {"ms"});
    CheckManualClock();
    const int64_t ms = *IntegerField(body, "ms", true, 0, kLongestAdvanceMs);
    sim.AdvanceClock(ms);
    std::lock_guard guard(station.Lock());
    SendJson(res, 200, ClockJson());
  }

  void SetClock(const Request& req, Response& res) {
    const json body = ParseBody(req);
    OnlyFields(body, {"time"});
    CheckManualClock();
    const std::optional<LocalTime> time = ParseLocalTime(*StringField(body, "time", true));
    if (!time) throw ApiError{400, "\"time\" must be YYYY-MM-DDTHH:MM:SS"};
    sim.SetClock(*time);
    std::lock_guard guard(station.Lock());
    SendJson(res, 200, ClockJson());
  }

  static double Probability(const json& body, const char* name) {
    if (!body.contains(name)) return 0;
    if (!body[name].is_number()) throw ApiError{400, std::string("\"") + name + "\" must be a number from 0 to 1"};
    return body[name].get<double>();
  }

  static json FaultsJson(int module, const std::optional<FaultSettings>& f) {
    json out = {{"module", module + 1}};
    if (!f) {
      out["faults"] = nullptr;
      return out;
    }
    out["faults"] = {{"seed", f->Seed},
                     {"drop", f->Drop},
                     {"delay", f->Delay},
                     {"delay_ms", {f->DelayMinMs, f->DelayMaxMs}},
                     {"bad_lrc", f->BadLrc},
                     {"duplicate", f->Duplicate},
                     {"truncate", f->Truncate},
                     {"wrong_address", f->WrongAddress},
                     {"silent_s", f->SilentSeconds}};
    return out;
  }

  void GetFaults(const Request& req, Response& res) {
    int m = 0;
    {
      std::lock_guard guard(station.Lock());
      m = Module(req.matches[1]);
    }
    SendJson(res, 200, FaultsJson(m, sim.ModuleFaultSettings(m)));
  }

  void PutFaults(const Request& req, Response& res) {
    const json body = ParseBody(req);
    OnlyFields(body, {"seed", "drop", "delay", "delay_ms", "bad_lrc", "duplicate", "truncate",
                      "wrong_address", "silent_s"});
    FaultSettings f;
    f.Seed = static_cast<uint64_t>(IntegerField(body, "seed", false, 0, INT64_MAX).value_or(0));
    f.Drop = Probability(body, "drop");
    f.Delay = body.contains("delay") ? Probability(body, "delay") : 1.0;
    f.BadLrc = Probability(body, "bad_lrc");
    f.Duplicate = Probability(body, "duplicate");
    f.Truncate = Probability(body, "truncate");
    f.WrongAddress = Probability(body, "wrong_address");
    f.SilentSeconds =
        static_cast<int>(IntegerField(body, "silent_s", false, 0, kLongestSilenceSeconds).value_or(0));
    if (body.contains("delay_ms")) {
      const json& range = body["delay_ms"];
      if (!range.is_array() || range.size() != 2 || !range[0].is_number_integer() ||
          !range[1].is_number_integer()) {
        throw ApiError{400, "\"delay_ms\" must be [least, most] in whole milliseconds"};
      }
      const int64_t least = range[0].get<int64_t>(), most = range[1].get<int64_t>();
      if (least < 0 || most > kLongestFaultDelayMs || least > most) {
        throw ApiError{400, "\"delay_ms\" must be [least, most] with 0 <= least <= most <= " +
                                std::to_string(kLongestFaultDelayMs)};
      }
      f.DelayMinMs = static_cast<int>(least);
      f.DelayMaxMs = static_cast<int>(most);
    }
    int m = 0;
    {
      std::lock_guard guard(station.Lock());
      m = Module(req.matches[1]);
    }
    std::string error;
    if (!sim.SetModuleFaults(m, f, &error)) throw ApiError{400, error};
    SendJson(res, 200, FaultsJson(m, sim.ModuleFaultSettings(m)));
  }

  void DeleteFaults(const Request& req, Response& res) {
    int m = 0;
    {
      std::lock_guard guard(station.Lock());
      m = Module(req.matches[1]);
    }
    sim.ClearModuleFaults(m);
    SendJson(res, 200, FaultsJson(m, std::nullopt));
  }

  // Capture and scenario files are named inside the working folder only: a request can
  // never make the simulator write elsewhere.
  static std::string CaptureName(const std::string& name) {
    const bool outside = name.empty() || name.front() == '/' || name.find('\0') != std::string::npos ||
                         name == ".." || name.starts_with("../") || name.ends_with("/..") ||
                         name.find("/../") != std::string::npos;
    if (outside) throw ApiError{400, "\"file\" must name a file inside the working folder"};
    return name;
  }

  json CaptureJson() {
    const TrafficCapture::Status status = sim.CaptureStatus();
    return {{"running", status.Running},
            {"file", status.File.empty() ? json(nullptr) : json(status.File)},
            {"packets", status.Packets},
            {"failed", status.Failed}};
  }

  void GetCapture(const Request&, Response& res) { SendJson(res, 200, CaptureJson()); }

  void Capture(const Request& req, Response& res) {
    const json body = ParseBody(req);
    OnlyFields(body, {"file", "stop"});
    const std::optional<std::string> file = StringField(body, "file", false);
    const std::optional<bool> stop = BoolField(body, "stop", false);
    if (file.has_value() == stop.has_value()) {
      throw ApiError{400, "give either \"file\" to start a capture or \"stop\": true to end it"};
    }
    if (stop) {
      if (!*stop) throw ApiError{400, "\"stop\" must be true"};
      sim.StopCapture();
      SendJson(res, 200, CaptureJson());
      return;
    }
    const std::string path = sim.WorkingPath(CaptureName(*file));
    if (sim.CaptureStatus().Running) throw ApiError{409, "a capture is already running"};
    std::string error;
    if (!sim.StartCapture(path, &error)) throw ApiError{500, "the capture cannot be written: " + error};
    SendJson(res, 200, CaptureJson());
  }

  // Either {"file": ...} to start or {"stop": true} to end; true to stop.
  static bool StopAsked(const json& body, const char* what) {
    OnlyFields(body, {"file", "stop"});
    const std::optional<std::string> file = StringField(body, "file", false);
    const std::optional<bool> stop = BoolField(body, "stop", false);
    if (file.has_value() == stop.has_value()) {
      throw ApiError{400, std::string("give either \"file\" to start a ") + what +
                              " or \"stop\": true to end it"};
    }
    if (stop && !*stop) throw ApiError{400, "\"stop\" must be true"};
    return stop.has_value();
  }

  json RecordJson() {
    const ScenarioRecorder::Status status = sim.RecordingStatus();
    return {{"running", status.Running},
            {"file", status.File.empty() ? json(nullptr) : json(status.File)},
            {"actions", status.Actions},
            {"failed", status.Failed}};
  }

  void GetRecord(const Request&, Response& res) { SendJson(res, 200, RecordJson()); }

  void Record(const Request& req, Response& res) {
    const json body = ParseBody(req);
    if (StopAsked(body, "recording")) {
      sim.StopRecording();
      SendJson(res, 200, RecordJson());
      return;
    }
    const std::string path = sim.WorkingPath(CaptureName(body["file"].get<std::string>()));
    if (sim.RecordingStatus().Running) throw ApiError{409, "a recording is already running"};
    std::string error;
    if (!sim.StartRecording(path, &error)) throw ApiError{500, "the scenario cannot be written: " + error};
    SendJson(res, 200, RecordJson());
  }

  json ReplayJson() {
    const ScenarioReplayer::Status status = sim.ReplayStatus();
    json skipped = json::array();
    for (const ScenarioReplayer::Skipped& s : status.SkippedActions) {
      skipped.push_back({{"line", s.Line}, {"reason", s.Reason}});
    }
    return {{"running", status.Running},
            {"finished", status.Finished},
            {"file", status.File.empty() ? json(nullptr) : json(status.File)},
            {"done", status.Done},
            {"total", status.Total},
            {"next_at_ms", status.NextAtMs ? json(*status.NextAtMs) : json(nullptr)},
            {"skipped", std::move(skipped)}};
  }

  void GetReplay(const Request&, Response& res) { SendJson(res, 200, ReplayJson()); }

  void Replay(const Request& req, Response& res) {
    const json body = ParseBody(req);
    if (StopAsked(body, "replay")) {
      sim.StopReplay();
      SendJson(res, 200, ReplayJson());
      return;
    }
    const std::string path = sim.WorkingPath(CaptureName(body["file"].get<std::string>()));
    if (sim.ReplayStatus().Running) throw ApiError{409, "a replay is already running"};
    ScenarioError error;
    if (!sim.StartReplay(path, &error)) {
      json refusal = {{"error", error.Text()}};
      if (error.Line > 0) refusal["line"] = error.Line;
      SendJson(res, 400, refusal);
      return;
    }
    SendJson(res, 200, ReplayJson());
  }

  void Shutdown(const Request& req, Response& res) {
    OnlyFields(ParseBody(req), {});
    SendJson(res, 200, {{"shutting_down", true}});
    if (self.settings_.requestShutdown) self.settings_.requestShutdown();
  }

  void Events(const Request&, Response& res) {
    uint64_t cursor = 0;
    {
      std::lock_guard guard(self.feedMutex_);
      cursor = self.nextEventSeq_;
      ++self.streams_;
    }
    auto next = std::make_shared<uint64_t>(cursor);
    ControlServer* server = &self;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [server, next](size_t, httplib::DataSink& sink) {
          std::string out;
          {
            std::unique_lock hold(server->feedMutex_);
            server->changed_.wait_for(hold, kStreamPoll, [&] {
              return server->stopping_ || server->nextEventSeq_ > *next;
            });
            if (server->stopping_) return false;
            if (!server->events_.empty() && server->events_.front().seq > *next) {
              out += ": " + std::to_string(server->events_.front().seq - *next) +
                     " events lost: the reader fell behind\n\n";
              *next = server->events_.front().seq;
            }
            for (const StoredEvent& event : server->events_) {
              if (event.seq < *next) continue;
              out += "id: " + std::to_string(event.seq) + "\ndata: " + event.data + "\n\n";
              *next = event.seq + 1;
            }
          }
          if (out.empty()) out = ":\n\n";  // keeps the stream alive, finds a closed one
          return sink.write(out.data(), out.size());
        },
        [server](bool) {
          std::lock_guard guard(server->feedMutex_);
          --server->streams_;
        });
  }

  void OpenApi(const Request&, Response& res) { res.set_content(OpenApiDocument(), kJsonType); }
};

ControlServer::ControlServer(Simulator& simulator, ControlSettings settings)
    : simulator_(simulator),
      settings_(std::move(settings)),
      server_(std::make_unique<httplib::Server>()) {}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Bind(uint16_t port, std::string* error) {
  auto routes = std::make_shared<Routes>(*this);
  httplib::Server& s = *server_;
  s.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  s.set_payload_max_length(kControlBodyLimit);
  s.set_keep_alive_timeout(kKeepAliveSeconds);
  s.set_keep_alive_max_count(kKeepAliveRequests);
  // A reply's headers and body go out in two writes: without this the body
  // waits for the client's delayed acknowledgement, some 40 ms a request.
  s.set_tcp_nodelay(true);

  s.set_pre_routing_handler([this](const Request& req, Response& res) {
    if (settings_.token.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "bearer ";
    // The scheme's name is case-insensitive; the token is not.
    const bool bearer =
        header.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), header.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    if (bearer && SameToken(header.substr(prefix.size()), settings_.token)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.set_header("WWW-Authenticate", "Bearer");
    SendJson(res, 401, {{"error", "a valid \"Authorization: Bearer <token>\" is required"}});
    return httplib::Server::HandlerResponse::Handled;
  });
  s.set_error_handler([](const Request&, Response& res) {
    if (!res.body.empty()) return;
    const char* text = res.status == 404   ? "unknown path"
                       : res.status == 413 ? "the body is larger than 64 KiB"
                                           : "bad request";
    res.set_content(json{{"error", text}}.dump(), kJsonType);
  });
  s.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    SendJson(res, 500, {{"error", "internal error"}});
  });

  // Every handler: a refusal becomes its JSON error; nothing has changed.
  using Handler = void (Routes::*)(const Request&, Response&);
  auto wrap = [routes](auto handler) {
    return [routes, handler](const Request& req, Response& res) {
      try {
        handler(*routes, req, res);
      } catch (const ApiError& e) {
        SendJson(res, e.status, {{"error", e.message}});
      } catch (const json::exception& e) {
        SendJson(res, 400, {{"error", std::string("bad value: ") + e.what()}});
      }
    };
  };
  auto bind = [&](Handler h) { return wrap([h](Routes& r, const Request& q, Response& a) { (r.*h)(q, a); }); };
  const std::string api = kControlPrefix;
  const std::string module = api + R"(/modules/(\d+))";
  const std::string pump = module + R"(/pumps/(\d+))";
  const std::string nozzle = pump + R"(/nozzles/(\d+))";
  s.Get(api + "/station", bind(&Routes::GetStation));
  s.Get(module, bind(&Routes::GetModule));
  s.Get(pump, bind(&Routes::GetPump));
  s.Post(module + "/switch", bind(&Routes::Switch));
  s.Post(module + "/offline",
         wrap([](Routes& r, const Request& q, Response& a) { r.Box(q, a, true); }));
  s.Post(module + "/fast",
         wrap([](Routes& r, const Request& q, Response& a) { r.Box(q, a, false); }));
  s.Post(nozzle + "/lift",
         wrap([](Routes& r, const Request& q, Response& a) { r.Nozzle(q, a, true); }));
  s.Post(nozzle + "/hang-up",
         wrap([](Routes& r, const Request& q, Response& a) { r.Nozzle(q, a, false); }));
  s.Post(pump + "/tag", bind(&Routes::Tag));
  s.Get(module + "/faults", bind(&Routes::GetFaults));
  s.Put(module + "/faults", bind(&Routes::PutFaults));
  s.Delete(module + "/faults", bind(&Routes::DeleteFaults));
  s.Post(api + "/defaults", bind(&Routes::Defaults));
  s.Get(api + "/traffic", bind(&Routes::Traffic));
  s.Get(api + "/events", bind(&Routes::Events));
  s.Post(api + "/wait", bind(&Routes::Wait));
  s.Get(api + "/clock", bind(&Routes::GetClock));
  s.Post(api + "/clock/advance", bind(&Routes::Advance));
  s.Post(api + "/clock/set", bind(&Routes::SetClock));
  s.Post(api + "/shutdown", bind(&Routes::Shutdown));
  s.Get(api + "/capture", bind(&Routes::GetCapture));
  s.Post(api + "/capture", bind(&Routes::Capture));
  s.Get(api + "/record", bind(&Routes::GetRecord));
  s.Post(api + "/record", bind(&Routes::Record));
  s.Get(api + "/replay", bind(&Routes::GetReplay));
  s.Post(api + "/replay", bind(&Routes::Replay));
  s.Get(api + "/openapi.json", bind(&Routes::OpenApi));

  const char* const host = "127.0.0.1";
  const bool bound = port == 0 ? (port_ = static_cast<uint16_t>(s.bind_to_any_port(host))) > 0
                               : s.bind_to_port(host, port);
  if (!bound) {
    if (error != nullptr) *error = "cannot listen on 127.0.0.1:" + std::to_string(port);
    return false;
  }
  if (port != 0) port_ = port;
  bound_ = true;
  return true;
}

bool ControlServer::Serve() {
  if (!bound_ || listening_ || stopped_) return false;
  simulator_.GetStation().AddListener(this);
  listening_ = true;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Serving once this returns, so a Stop right after always finds the
  // server running (stopping one not yet running would leave it to run).
  for (int i = 0; i < kStartWaitMs && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ControlServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  {
    std::lock_guard guard(feedMutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (listening_) {
    server_->stop();
    if (thread_.joinable()) thread_.join();
    simulator_.GetStation().RemoveListener(this);
  }
}

void ControlServer::Signal() {
  ++generation_;
  changed_.notify_all();
}

void ControlServer::Publish(std::string data) {
  if (streams_ == 0) return;
  events_.push_back({nextEventSeq_++, std::move(data)});
  if (events_.size() > kEventRingSize) events_.pop_front();
}

void ControlServer::ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) {
  std::lock_guard guard(feedMutex_);
  if (streams_ > 0) {
    Publish(json{{"type", "message"},
                 {"title", title},
                 {"text", text},
                 {"icon", icon == MessageIcon::Error ? "error" : "warning"}}
                .dump(-1, ' ', false, json::error_handler_t::replace));
  }
  Signal();
}

void ControlServer::ModulePanelChanged(int module, const ModulePanelState& panel) {
  std::lock_guard guard(feedMutex_);
  if (streams_ > 0) {
    Publish(json{{"type", "panel"},
                 {"module", module + 1},
                 {"switched_on", panel.SwitchedOn},
                 {"model", ModelName(static_cast<uint8_t>(panel.ModelItem))},
                 {"pump_count_label", panel.PumpCountText},
                 {"mode_label", panel.ModeLetter},
                 {"offline_box", panel.OffLine},
                 {"fast", panel.Fast}}
                .dump());
  }
  Signal();
}

void ControlServer::PumpChanged(int module, int pump, const PumpRecord& record) {
  std::lock_guard guard(feedMutex_);
  if (streams_ > 0) {
    json event = PumpJson(pump, record);
    event["type"] = "pump";
    event["module"] = module + 1;
    Publish(event.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  Signal();
}

void ControlServer::ModuleChanged(int module, const ModuleRecord& record) {
  std::lock_guard guard(feedMutex_);
  if (streams_ > 0) {
    const std::optional<std::string> mode = ModeName(record.OperationMode);
    Publish(json{{"type", "module"},
                 {"module", module + 1},
                 {"switched_on", record.SwitchedOn != 0},
                 {"model", ModelName(record.Model)},
                 {"mode", mode ? json(*mode) : json(nullptr)},
                 {"pump_count", record.PumpCount},
                 {"offline", record.OffLine != 0},
                 {"awaiting_ack", record.AwaitingAck != 0},
                 {"stored_sales", record.OfflineUnread}}
                .dump());
  }
  Signal();
}

void ControlServer::TrafficFrame(const TrafficEntry& entry) {
  std::lock_guard guard(feedMutex_);
  const uint64_t seq = nextFrameSeq_++;
  traffic_.push_back({seq, entry});
  if (traffic_.size() > kTrafficRingSize) traffic_.pop_front();
  if (streams_ > 0) {
    json event = FrameJson(seq, entry);
    event["type"] = "traffic";
    Publish(event.dump());
    if (!entry.Fault.empty()) {
      // A fault injected on purpose, as an event of its own so a client can
      // tell it from a fault of the master without reading every frame.
      event["type"] = "fault";
      Publish(event.dump());
    }
  }
  Signal();
}

}  // namespace vak
