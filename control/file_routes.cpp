// The file routes: a pcap capture of the exchange, a recording of the
// operator's actions and the replay of one. Files are named inside the
// working folder only.
#include "console/startup.h"
#include "control/control_server.h"

namespace vak {

namespace {

using nlohmann::json;

// Capture and scenario files are named inside the working folder only: a
// request can never make the simulator write elsewhere.
std::string FileName(const std::string& name) {
  const bool outside = name.empty() || name.front() == '/' || name.find('\0') != std::string::npos ||
                       name == ".." || name.starts_with("../") || name.ends_with("/..") ||
                       name.find("/../") != std::string::npos;
  if (outside) throw ApiError{400, "\"file\" must name a file inside the working folder"};
  return name;
}

// Either {"file": ...} to start or {"stop": true} to end; true to stop.
bool StopAsked(const json& body, const char* what) {
  OnlyFields(body, {"file", "stop"});
  const std::optional<std::string> file = StringField(body, "file", false);
  const std::optional<bool> stop = BoolField(body, "stop", false);
  if (file.has_value() == stop.has_value()) {
    throw ApiError{400, std::string("give either \"file\" to start a ") + what + " or \"stop\": true to end it"};
  }
  if (stop && !*stop) throw ApiError{400, "\"stop\" must be true"};
  return stop.has_value();
}

json FileJson(const std::string& file) { return file.empty() ? json(nullptr) : json(file); }

class FileRoutes {
 public:
  explicit FileRoutes(Simulator& simulator) : sim(simulator) {}

  json CaptureJson() {
    const TrafficCapture::Status status = sim.CaptureStatus();
    return {{"running", status.Running},
            {"file", FileJson(status.File)},
            {"packets", status.Packets},
            {"failed", status.Failed}};
  }

  ApiResponse GetCapture(const ApiRequest&) { return JsonResponse(200, CaptureJson()); }

  ApiResponse Capture(const ApiRequest& req) {
    const json body = ParseBody(req);
    if (StopAsked(body, "capture")) {
      sim.StopCapture();
      return JsonResponse(200, CaptureJson());
    }
    const std::string path = sim.WorkingPath(FileName(body["file"].get<std::string>()));
    if (sim.CaptureStatus().Running) throw ApiError{409, "a capture is already running"};
    std::string error;
    if (!sim.StartCapture(path, &error)) throw ApiError{500, "the capture cannot be written: " + error};
    return JsonResponse(200, CaptureJson());
  }

  json RecordJson() {
    const ScenarioRecorder::Status status = sim.RecordingStatus();
    return {{"running", status.Running},
            {"file", FileJson(status.File)},
            {"actions", status.Actions},
            {"failed", status.Failed}};
  }

  ApiResponse GetRecord(const ApiRequest&) { return JsonResponse(200, RecordJson()); }

  ApiResponse Record(const ApiRequest& req) {
    const json body = ParseBody(req);
    if (StopAsked(body, "recording")) {
      sim.StopRecording();
      return JsonResponse(200, RecordJson());
    }
    const std::string path = sim.WorkingPath(FileName(body["file"].get<std::string>()));
    if (sim.RecordingStatus().Running) throw ApiError{409, "a recording is already running"};
    std::string error;
    if (!sim.StartRecording(path, &error)) throw ApiError{500, "the scenario cannot be written: " + error};
    return JsonResponse(200, RecordJson());
  }

  json ReplayJson() {
    const ScenarioReplayer::Status status = sim.ReplayStatus();
    json skipped = json::array();
    for (const ScenarioReplayer::Skipped& s : status.SkippedActions) {
      skipped.push_back({{"line", s.Line}, {"reason", s.Reason}});
    }
    return {{"running", status.Running},
            {"finished", status.Finished},
            {"file", FileJson(status.File)},
            {"done", status.Done},
            {"total", status.Total},
            {"next_at_ms", status.NextAtMs ? json(*status.NextAtMs) : json(nullptr)},
            {"skipped", std::move(skipped)}};
  }

  ApiResponse GetReplay(const ApiRequest&) { return JsonResponse(200, ReplayJson()); }

  ApiResponse Replay(const ApiRequest& req) {
    const json body = ParseBody(req);
    if (StopAsked(body, "replay")) {
      sim.StopReplay();
      return JsonResponse(200, ReplayJson());
    }
    const std::string path = sim.WorkingPath(FileName(body["file"].get<std::string>()));
    if (sim.ReplayStatus().Running) throw ApiError{409, "a replay is already running"};
    ScenarioError error;
    if (!sim.StartReplay(path, &error)) {
      json refusal = {{"error", error.Text()}};
      if (error.Line > 0) refusal["line"] = error.Line;
      return JsonResponse(400, refusal);
    }
    return JsonResponse(200, ReplayJson());
  }

  Simulator& sim;
};

}  // namespace

void AddFileRoutes(RouteTable& routes, Simulator& simulator) {
  auto self = std::make_shared<FileRoutes>(simulator);
  const std::string api = kControlPrefix;
  using Handler = ApiResponse (FileRoutes::*)(const ApiRequest&);
  auto add = [&](const char* method, const std::string& path, Handler handler) {
    routes.Add(method, path, [self, handler](const ApiRequest& req) { return ((*self).*handler)(req); });
  };
  add("GET", api + "/capture", &FileRoutes::GetCapture);
  add("POST", api + "/capture", &FileRoutes::Capture);
  add("GET", api + "/record", &FileRoutes::GetRecord);
  add("POST", api + "/record", &FileRoutes::Record);
  add("GET", api + "/replay", &FileRoutes::GetReplay);
  add("POST", api + "/replay", &FileRoutes::Replay);
}

}  // namespace vak
