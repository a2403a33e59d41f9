// The station's routes: the forecourt, the clock, link faults, waiting for
// a pump, the shutdown and the document. Each runs on the HTTP server's
// workers and is one unit of work under the station lock.
#include <chrono>
#include <mutex>

#include "app/startup.h"
#include "control/control_server.h"
#include "control/openapi.h"
#include "control/station_json.h"
#include "referee/audit_json.h"
#include "referee/sale_record_json.h"
#include "scenario/station_names.h"
#include "simulation/operator_desk.h"

namespace vak {

namespace {

using nlohmann::json;

constexpr int64_t kLongestWaitMs = 600'000;  // ten minutes
// Used when a wait gives no "timeout_ms"; the ten-minute limit applies only to a value the caller
// sends.
constexpr int64_t kDefaultWaitMs = 5'000;
constexpr int64_t kLongestAdvanceMs = 86'400'000;  // a day per request
constexpr size_t kSalesPage = 1000;                 // records per GET /sales

// One object serves all the routes that need the station, and keeps no state of its own between
// requests. A handler that takes a body parses and checks it first, then locks, resolves the
// path's numbers, acts through the desk and builds its answer before the lock goes. A failure
// leaves as a thrown ApiError, so nothing after the failing check runs and the lock guard releases
// on the way out.
class StationRoutes {
 public:
  StationRoutes(Simulator& simulator, EventFeed& feed, std::function<void()> requestShutdown)
      : sim(simulator), station(simulator.GetStation()), desk(station, &simulator, DeskUser::Remote), feed(feed),
        requestShutdown(std::move(requestShutdown)) {}

  // A refusal of the desk as the API answers it.
  static void Check(const Outcome& outcome) {
    // Every change made through the desk passes through here, so a handler that goes on to build
    // its answer knows that the desk accepted the change.
    if (outcome.ok()) return;
    const Refusal& refusal = outcome.refusal();
    switch (refusal.kind) {
      case Refusal::NotFound: throw ApiError{404, refusal.message};
      case Refusal::NotNow: throw ApiError{409, refusal.message};
      // Leaves the switch for the 400 below, which also answers any kind that has no case of its
      // own.
      case Refusal::Invalid: break;
    }
    throw ApiError{400, refusal.message};
  }

  // A module number from the path: 1..the module count.
  int Module(const std::string& text) const {
    // The text is first read against the fixed kModuleCount, then against the count of this
    // station, which may be smaller. The result is an index: "3" in the path gives 2. The station
    // lock should be held, since ModuleCount is read.
    const int number = PathNumber(text, kModuleCount, "module");
    if (number > station.ModuleCount) throw ApiError{404, "unknown module"};
    return number - 1;
  }
  // Zero-based like a module, so "1" gives 0.
  static int Pump(const std::string& text) { return PathNumber(text, kPumpsPerModule, "pump") - 1; }
  // Unlike a module or a pump, a nozzle keeps its number from the path: "1" stays 1, and the desk
  // is given it that way.
  static int Nozzle(const std::string& text) { return PathNumber(text, kNozzlesPerPump, "nozzle"); }

  // Takes no lock itself; each handler that calls it locks first.
  json ClockJson() { return {{"manual", sim.Time().IsManual()}, {"now", FormatLocalTime(station.Now())}}; }

  // Leaves the pumps out of each module to keep the list short; GET of a single module includes
  // them. The caller holds the lock.
  json ModulesJson() {
    json modules = json::array();
    for (int m = 0; m < station.ModuleCount; ++m) modules.push_back(ModuleJson(station, m, false));
    return modules;
  }

  ApiResponse GetStation(const ApiRequest&) {
    std::lock_guard guard(station.Lock());
    return JsonResponse(200, {{"module_count", station.ModuleCount},
                              {"master_port", sim.Endpoint().BoundPort()},
                              {"clock", ClockJson()},
                              {"modules", ModulesJson()}});
  }

  ApiResponse GetModule(const ApiRequest& req) {
    std::lock_guard guard(station.Lock());
    return JsonResponse(200, ModuleJson(station, Module(req.params[0]), true));
  }

  ApiResponse GetPump(const ApiRequest& req) {
    std::lock_guard guard(station.Lock());
    const int m = Module(req.params[0]);
    return JsonResponse(200, PumpJson(station, m, Pump(req.params[1])));
  }

  ApiResponse Switch(const ApiRequest& req) {
    const json body = ParseBody(req);
    OnlyFields(body, {"on", "model", "mode"});
    // The last argument marks the field as required, which is why the result is dereferenced with
    // no test. Optional fields pass false and are tested.
    const bool on = *BoolField(body, "on", true);
    // Both stay empty when the body leaves them out, and reach the desk that way, so it can tell
    // "not given" from a choice.
    std::optional<int> modelItem, modeItem;
    if (const auto model = StringField(body, "model", false)) {
      modelItem = ModelItemOfName(*model);
      if (!modelItem) throw ApiError{400, "\"model\" must be gilbarco, wayne or mecanica"};
    }
    if (const auto mode = StringField(body, "mode", false)) {
      modeItem = ModeItemOfName(*mode);
      if (!modeItem) throw ApiError{400, "\"mode\" must be automatic, software or card"};
    }
    // Held through both the change and the answer, so the module shown is the one this request
    // left behind, with no other request in between.
    std::lock_guard guard(station.Lock());
    const int m = Module(req.params[0]);
    Check(desk.SwitchModule(m, on, modelItem, modeItem));
    return JsonResponse(200, ModuleJson(station, m, true));
  }

  // Shared by the offline and fast routes, which take the same body and differ only in the desk
  // call that offLine selects.
  ApiResponse Box(const ApiRequest& req, bool offLine) {
    const json body = ParseBody(req);
    OnlyFields(body, {"on"});
    const bool on = *BoolField(body, "on", true);
    std::lock_guard guard(station.Lock());
    const int m = Module(req.params[0]);
    Check(offLine ? desk.SetOffLine(m, on) : desk.SetFast(m, on));
    return JsonResponse(200, ModuleJson(station, m, true));
  }

  ApiResponse Nozzle(const ApiRequest& req, bool lift) {
    // The empty list allows no field at all: this request says everything in its path.
    OnlyFields(ParseBody(req), {});
    std::lock_guard guard(station.Lock());
    const int m = Module(req.params[0]);
    const int p = Pump(req.params[1]);
    // Picks the static overload that takes a text, not this handler, by the type of its argument.
    const int n = Nozzle(req.params[2]);
    Check(lift ? desk.LiftNozzle(m, p, n) : desk.HangUpNozzle(m, p, n));
    return JsonResponse(200, PumpJson(station, m, p));
  }

  ApiResponse Tag(const ApiRequest& req) {
    const json body = ParseBody(req);
    OnlyFields(body, {"kind", "text"});
    const std::string kind = *StringField(body, "kind", true);
    const std::string text = *StringField(body, "text", true);
    if (kind != "attendant" && kind != "customer") throw ApiError{400, "\"kind\" must be attendant or customer"};
    std::lock_guard guard(station.Lock());
    const int m = Module(req.params[0]);
    const int p = Pump(req.params[1]);
    // The kind shrinks to a bool here: "customer" gives true, and after the check above false can
    // only mean "attendant".
    Check(desk.ReadTag(m, p, kind == "customer", text));
    return JsonResponse(200, PumpJson(station, m, p));
  }

  ApiResponse Defaults(const ApiRequest& req) {
    OnlyFields(ParseBody(req), {});
    std::lock_guard guard(station.Lock());
    Check(desk.RestoreDefaults());
    return JsonResponse(200, {{"modules", ModulesJson()}});
  }

  ApiResponse Traffic(const ApiRequest& req) {
    int moduleCount = 0;
    {
      std::lock_guard guard(station.Lock());
      // Only the count is copied under the lock. The feed then does its own work after the lock is
      // released, without holding up the station.
      moduleCount = station.ModuleCount;
    }
    return feed.Traffic(req, moduleCount);
  }

  // GET /sales?since=K&module=M: the ledger's records from id K on, and the
  // cursor to ask with next (the first record still open, or the id after
  // the last), at most kSalesPage at a time.
  ApiResponse Sales(const ApiRequest& req) {
    // Without "since" the reading starts at id 0. A client then passes the "next" of each answer
    // as its following "since".
    const uint64_t since = req.HasQuery("since") ? QueryNumber(req, "since", UINT64_MAX / 2) : 0;
    SalesLedger::Page page;
    uint64_t dropped = 0;
    {
      std::lock_guard guard(station.Lock());
      // -1 stands for every module; it cannot be mistaken for an index, since those start at 0.
      const int module = req.HasQuery("module") ? Module(req.query.at("module")) : -1;
      page = station.Ledger.Since(since, module, kSalesPage);
      // Read under the same lock as the page, so that the two describe the ledger at one moment.
      dropped = station.Ledger.Dropped();
    }
    // Up to a thousand records are turned into JSON here after the lock is released, so the page
    // must not refer back into the ledger.
    json sales = json::array();
    for (const SaleRecord& record : page.Records) sales.push_back(SaleRecordJson(record));
    return JsonResponse(200, {{"next", page.Next}, {"dropped", dropped}, {"sales", std::move(sales)}});
  }

  // GET /audit: the master's figures since the start or the last reset.
  ApiResponse GetAudit(const ApiRequest&) {
    std::lock_guard guard(station.Lock());
    return JsonResponse(200, AuditJson(station.Audit.Read(station.Now()), station.ModuleCount));
  }

  // POST /audit/reset: a new measuring window from now.
  ApiResponse ResetAudit(const ApiRequest& req) {
    OnlyFields(ParseBody(req), {});
    std::lock_guard guard(station.Lock());
    // Reset and reading share one lock, so the figures answered belong to the window just begun.
    station.Audit.Reset(station.Now());
    return JsonResponse(200, AuditJson(station.Audit.Read(station.Now()), station.ModuleCount));
  }

  // Answers once the pump holds the phase or the report code, or 408 at the
  // timeout; the connection waits, no thread does.
  ApiResponse Wait(const ApiRequest& req) {
    const json body = ParseBody(req);
    OnlyFields(body, {"module", "pump", "phase", "report_code", "timeout_ms"});
    // The wide range is deliberate: module 99 gets past this line and is answered with 404 below,
    // as an unknown module in a path is. It also guarantees that the later cast to int loses
    // nothing.
    const int64_t moduleNumber = *IntegerField(body, "module", true, INT32_MIN, INT32_MAX);
    const int64_t pumpNumber = *IntegerField(body, "pump", true, INT32_MIN, INT32_MAX);
    const auto phaseName = StringField(body, "phase", false);
    const auto reportCode = IntegerField(body, "report_code", false, 0, 99);
    // Zero is accepted and puts the deadline at the present moment; a missing field gives 5000 ms.
    const int64_t timeoutMs = IntegerField(body, "timeout_ms", false, 0, kLongestWaitMs).value_or(kDefaultWaitMs);
    // Equal means both given or neither given, and both cases are refused. Past this point exactly
    // one is set, which the check below relies on.
    if (phaseName.has_value() == reportCode.has_value()) {
      throw ApiError{400, "give either \"phase\" or \"report_code\""};
    }
    std::optional<char> phase;
    if (phaseName) {
      phase = PhaseOfName(*phaseName);
      if (!phase) throw ApiError{400, "\"phase\" must be idle, lifted, authorised, dispensing, finished or blocked"};
    }
    {
      // Held only to read the count. The wait itself must not keep the lock, or the pump could
      // never reach the awaited state.
      std::lock_guard guard(station.Lock());
      if (moduleNumber < 1 || moduleNumber > station.ModuleCount) throw ApiError{404, "unknown module"};
    }
    if (pumpNumber < 1 || pumpNumber > kPumpsPerModule) throw ApiError{404, "unknown pump"};
    const int m = static_cast<int>(moduleNumber) - 1;
    const int p = static_cast<int>(pumpNumber) - 1;

    ApiResponse response;
    response.poll = std::make_shared<LongPoll>();
    // Measured in real time on the steady clock, so neither advancing nor setting the simulated
    // clock changes when the wait ends.
    response.poll->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Runs after this handler has returned, so it copies the numbers and takes the lock afresh at
    // each call. It captures a bare this: the routes object must outlive the wait.
    response.poll->check = [this, m, p, phase, reportCode]() -> std::optional<ApiResponse> {
      std::lock_guard guard(station.Lock());
      const PumpRecord& pump = station.Modules[m].Pumps[p];
      // Compares the pump's state at the moment of the call and keeps no history. Without a phase,
      // reportCode is sure to be set.
      if (phase ? pump.Phase == *phase : pump.ReportCode == *reportCode) {
        return JsonResponse(200, PumpJson(station, m, p));
      }
      // No value means that the wait goes on.
      return std::nullopt;
    };
    // The 408 carries the pump as it stands at the timeout, so the caller can see what it held
    // instead.
    response.poll->onTimeout = [this, m, p] {
      std::lock_guard guard(station.Lock());
      return JsonResponse(408, {{"error", "the condition did not hold within the timeout"},
                                {"pump", PumpJson(station, m, p)}});
    };
    return response;
  }

  ApiResponse GetClock(const ApiRequest&) {
    std::lock_guard guard(station.Lock());
    return JsonResponse(200, ClockJson());
  }

  // Called before the fields' values are read: on the real clock, even a wrong "ms" or "time" gets
  // this 409 and not a 400.
  void CheckManualClock() {
    if (!sim.Time().IsManual()) throw ApiError{409, "the clock is the real one: start with --manual-clock"};
  }

  ApiResponse Advance(const ApiRequest& req) {
    const json body = ParseBody(req);
    OnlyFields(body, {"ms"});
    CheckManualClock();
    // From 0 to 86,400,000 ms; a longer run takes several requests.
    const int64_t ms = *IntegerField(body, "ms", true, 0, kLongestAdvanceMs);
    // Cut short (or refused) only once the simulator is shutting down.
    if (!sim.AdvanceClock(ms)) throw ApiError{503, "the simulator is shutting down: the clock was stopped"};
    // Taken only once the clock has been advanced: the handler does not hold the lock during the
    // advance. The answer gives the time as read now.
    std::lock_guard guard(station.Lock());
    return JsonResponse(200, ClockJson());
  }

  ApiResponse SetClock(const ApiRequest& req) {
    const json body = ParseBody(req);
    OnlyFields(body, {"time"});
    CheckManualClock();
    const std::optional<LocalTime> time = ParseLocalTime(*StringField(body, "time", true));
    if (!time) throw ApiError{400, "\"time\" must be YYYY-MM-DDTHH:MM:SS"};
    // Called without the lock, as the advance is; the guard below covers only the reading for the
    // answer.
    sim.SetClock(*time);
    std::lock_guard guard(station.Lock());
    return JsonResponse(200, ClockJson());
  }

  // Locks for the lookup alone and returns unlocked, so the fault handlers make their desk and
  // simulator calls without holding the lock.
  int ModuleOfPath(const ApiRequest& req) {
    std::lock_guard guard(station.Lock());
    return Module(req.params[0]);
  }

  ApiResponse GetFaults(const ApiRequest& req) {
    const int m = ModuleOfPath(req);
    return JsonResponse(200, FaultsJson(m, sim.ModuleFaultSettings(m)));
  }

  ApiResponse PutFaults(const ApiRequest& req) {
    const json body = ParseBody(req);
    // A new fault setting has to be named here as well as in ReadFaultSettings, or OnlyFields
    // turns it away first.
    OnlyFields(body, {"seed", "drop", "delay", "delay_ms", "bad_lrc", "duplicate", "truncate", "wrong_address",
                      "silent_s"});
    std::string refused;
    // An empty result means refused, with the reason left in the string for the 400.
    const std::optional<FaultSettings> read = ReadFaultSettings(body, &refused);
    if (!read) throw ApiError{400, refused};
    const FaultSettings& settings = *read;
    const int m = ModuleOfPath(req);
    Check(desk.SetFaults(m, settings));
    // Read back from the simulator and not echoed from the body, so the answer shows the settings
    // in force.
    return JsonResponse(200, FaultsJson(m, sim.ModuleFaultSettings(m)));
  }

  ApiResponse DeleteFaults(const ApiRequest& req) {
    const int m = ModuleOfPath(req);
    Check(desk.ClearFaults(m));
    return JsonResponse(200, FaultsJson(m, std::nullopt));
  }

  // The callback may be empty; the request is then still answered with 200.
  ApiResponse Shutdown(const ApiRequest& req) {
    OnlyFields(ParseBody(req), {});
    // Asked before the answer is written: the front end only queues the
    // orderly shutdown, whose stop of this server lets the answer go out.
    if (requestShutdown) requestShutdown();
    return JsonResponse(200, {{"shutting_down", true}});
  }

  Simulator& sim;
  Station& station;
  // Must stay declared after sim and station: members are initialised in declaration order, and
  // the desk is built from both.
  OperatorDesk desk;
  EventFeed& feed;
  std::function<void()> requestShutdown;
};

}  // namespace

void AddStationRoutes(RouteTable& routes, Simulator& simulator, EventFeed& feed,
                      std::function<void()> requestShutdown) {
  // The lambdas below hold copies of this pointer, which keep the object alive after this function
  // returns.
  auto self = std::make_shared<StationRoutes>(simulator, feed, std::move(requestShutdown));
  // Each path extends the one before, and this fixes the order of the parameters:
  // /modules/3/pumps/2/nozzles/1 gives "3", "2" and "1" as params[0], [1] and [2].
  const std::string api = kControlPrefix;
  const std::string module = api + "/modules/{}";
  const std::string pump = module + "/pumps/{}";
  const std::string nozzle = pump + "/nozzles/{}";

  routes.Add("GET", api + "/station", self, &StationRoutes::GetStation);
  routes.Add("GET", module, self, &StationRoutes::GetModule);
  routes.Add("GET", pump, self, &StationRoutes::GetPump);
  routes.Add("POST", module + "/switch", self, &StationRoutes::Switch);
  routes.Add("POST", module + "/offline", [self](const ApiRequest& req) { return self->Box(req, true); });
  routes.Add("POST", module + "/fast", [self](const ApiRequest& req) { return self->Box(req, false); });
  routes.Add("POST", nozzle + "/lift", [self](const ApiRequest& req) { return self->Nozzle(req, true); });
  routes.Add("POST", nozzle + "/hang-up", [self](const ApiRequest& req) { return self->Nozzle(req, false); });
  routes.Add("POST", pump + "/tag", self, &StationRoutes::Tag);
  routes.Add("GET", module + "/faults", self, &StationRoutes::GetFaults);
  routes.Add("PUT", module + "/faults", self, &StationRoutes::PutFaults);
  routes.Add("DELETE", module + "/faults", self, &StationRoutes::DeleteFaults);
  routes.Add("POST", api + "/defaults", self, &StationRoutes::Defaults);
  routes.Add("GET", api + "/traffic", self, &StationRoutes::Traffic);
  // Bypasses StationRoutes and captures the feed by reference, so the feed must outlive the route
  // table.
  routes.Add("GET", api + "/events", [&feed](const ApiRequest& req) { return feed.Events(req); }, RouteRuns::AtOnce);
  routes.Add("POST", api + "/wait", self, &StationRoutes::Wait);
  routes.Add("GET", api + "/sales", self, &StationRoutes::Sales);
  routes.Add("GET", api + "/audit", self, &StationRoutes::GetAudit);
  routes.Add("POST", api + "/audit/reset", self, &StationRoutes::ResetAudit);
  routes.Add("GET", api + "/clock", self, &StationRoutes::GetClock);
  routes.Add("POST", api + "/clock/advance", self, &StationRoutes::Advance);
  routes.Add("POST", api + "/clock/set", self, &StationRoutes::SetClock);
  // Answered at once, whatever the workers are doing.
  routes.Add("POST", api + "/shutdown", self, &StationRoutes::Shutdown, RouteRuns::AtOnce);
  // Needs neither the station nor its lock, so no routes object is captured.
  routes.Add("GET", api + "/openapi.json", [](const ApiRequest&) {
    ApiResponse response;
    response.body = OpenApiDocument();
    return response;
  }, RouteRuns::AtOnce);
}

}  // namespace vak
