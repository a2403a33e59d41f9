// The file routes: a pcap capture of the exchange, a recording of the
// operator's actions and the replay of one. Files are named inside the
// working folder only.
#include "app/startup.h"
#include "control/control_server.h"

namespace vak {

namespace {

using nlohmann::json;

// Capture and scenario files are named inside the working folder only, and
// the simulator opens them there (Simulator::StartCaptureInFolder): a
// request can never make it write or read elsewhere, through a link, into
// a FIFO or a device, or over its own files. Statuses: a refused name 400,
// an existing file without "replace" or one running already 409, a file
// that cannot be written 500.
[[noreturn]] void RefuseStart(const StartRefusal& refusal, const char* unwritable) {
  if (refusal.kind == StartRefusal::Busy) throw ApiError{409, refusal.message};
  if (refusal.kind == StartRefusal::File && refusal.fileKind == FileRefusal::Exists) {
    throw ApiError{409, refusal.message + "; \"replace\": true replaces it"};
  }
  if (refusal.kind == StartRefusal::File && refusal.fileKind == FileRefusal::Failed) {
    throw ApiError{500, unwritable + refusal.message};
  }
  throw ApiError{400, refusal.message};
}

// {"file": ..., "replace": true} or {"file": ...} to start a file that
// does not exist yet; "replace" goes with "file" only.
bool ReplaceAsked(const json& body) {
  const std::optional<bool> replace = BoolField(body, "replace", false);
  if (replace && !body.contains("file")) throw ApiError{400, "\"replace\" goes with \"file\""};
  return replace.value_or(false);
}

// Either {"file": ...} to start or {"stop": true} to end, "replace" with
// the file of a capture or a recording; true to stop.
bool StopAsked(const json& body, const char* what, bool writes) {
  if (writes) {
    OnlyFields(body, {"file", "stop", "replace"});
  } else {
    OnlyFields(body, {"file", "stop"});
  }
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
    const bool replace = ReplaceAsked(body);
    if (StopAsked(body, "capture", true)) {
      sim.StopCapture();
      return JsonResponse(200, CaptureJson());
    }
    if (const auto refusal = sim.StartCaptureInFolder(body["file"].get<std::string>(), replace)) {
      RefuseStart(*refusal, "the capture cannot be written: ");
    }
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
    const bool replace = ReplaceAsked(body);
    if (StopAsked(body, "recording", true)) {
      sim.StopRecording();
      return JsonResponse(200, RecordJson());
    }
    if (const auto refusal = sim.StartRecordingInFolder(body["file"].get<std::string>(), replace)) {
      RefuseStart(*refusal, "the scenario cannot be written: ");
    }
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

  json LedgerJson() {
    const LedgerFile::Status status = sim.LedgerFileStatus();
    return {{"running", status.Running},
            {"file", FileJson(status.File)},
            {"records", status.Records},
            {"failed", status.Failed}};
  }

  ApiResponse GetLedger(const ApiRequest&) { return JsonResponse(200, LedgerJson()); }

  ApiResponse Ledger(const ApiRequest& req) {
    const json body = ParseBody(req);
    const bool replace = ReplaceAsked(body);
    if (StopAsked(body, "ledger file", true)) {
      sim.StopLedgerFile();
      return JsonResponse(200, LedgerJson());
    }
    if (const auto refusal = sim.StartLedgerFileInFolder(body["file"].get<std::string>(), replace)) {
      RefuseStart(*refusal, "the ledger cannot be written: ");
    }
    return JsonResponse(200, LedgerJson());
  }

  ApiResponse Replay(const ApiRequest& req) {
    const json body = ParseBody(req);
    if (StopAsked(body, "replay", false)) {
      sim.StopReplay();
      return JsonResponse(200, ReplayJson());
    }
    if (const auto refusal = sim.StartReplayInFolder(body["file"].get<std::string>())) {
      if (refusal->kind != StartRefusal::Scenario) RefuseStart(*refusal, "the scenario cannot be read: ");
      json answer = {{"error", refusal->message}};
      if (refusal->line > 0) answer["line"] = refusal->line;
      return JsonResponse(400, answer);
    }
    return JsonResponse(200, ReplayJson());
  }

  Simulator& sim;
};

}  // namespace

void AddFileRoutes(RouteTable& routes, Simulator& simulator) {
  auto self = std::make_shared<FileRoutes>(simulator);
  const std::string api = kControlPrefix;
  routes.Add("GET", api + "/capture", self, &FileRoutes::GetCapture);
  routes.Add("POST", api + "/capture", self, &FileRoutes::Capture);
  routes.Add("GET", api + "/record", self, &FileRoutes::GetRecord);
  routes.Add("POST", api + "/record", self, &FileRoutes::Record);
  routes.Add("GET", api + "/replay", self, &FileRoutes::GetReplay);
  routes.Add("POST", api + "/replay", self, &FileRoutes::Replay);
  routes.Add("GET", api + "/ledger", self, &FileRoutes::GetLedger);
  routes.Add("POST", api + "/ledger", self, &FileRoutes::Ledger);
}

}  // namespace vak
