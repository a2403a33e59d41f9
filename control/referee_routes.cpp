// The referee's routes: the master's books reconciled against the sales
// ledger. The ledger's records are copied under the station lock and the
// books matched against the copy outside it, so a long reconciliation
// never holds up the master.
#include <mutex>
#include <vector>

#include "app/startup.h"
#include "control/control_server.h"
#include "referee/reconciliation_json.h"

namespace vak {

namespace {

using nlohmann::json;

class RefereeRoutes {
 public:
  explicit RefereeRoutes(Simulator& simulator) : sim(simulator), station(simulator.GetStation()) {}

  // POST /reconcile: the answer is also kept as the last reconciliation.
  ApiResponse Reconcile(const ApiRequest& req) {
    int moduleCount = 0;
    {
      std::lock_guard guard(station.Lock());
      moduleCount = station.ModuleCount;
    }
    std::string refusal;
    const std::optional<Books> books = ReadBooks(req.body, moduleCount, &refusal);
    if (!books) throw ApiError{400, refusal};

    std::vector<SaleRecord> sales;
    uint64_t dropped = 0;
    LocalTime postedAt;
    {
      std::lock_guard guard(station.Lock());
      const std::deque<SaleRecord>& records = station.Ledger.Records();
      for (const SaleRecord& record : records) {
        if (record.SaleReadyAt) sales.push_back(record);
      }
      dropped = station.Ledger.Dropped();
      postedAt = station.Now();
    }
    Reconciliation result = vak::Reconcile(*books, {sales, dropped});
    json answer = ReconciliationJson(result);
    answer["posted_at"] = FormatLocalTime(postedAt);
    sim.Reconciled().Keep(std::move(result), postedAt);
    return JsonResponse(200, answer);
  }

  // GET /report?format=json|junit&max_poll_gap_ms=N... or POST /report
  // {"format": ..., "expect": {"max_poll_gap_ms": N, ...}}: the verdict,
  // with these thresholds over the options'.
  ApiResponse Report(const ApiRequest& req) {
    Expectations expect;
    std::string format = "json";
    if (req.method == "GET") {
      for (const auto& [name, value] : req.query) {
        if (name == "format") {
          format = value;
        } else if (!SetExpectation(expect, name, static_cast<int64_t>(QueryNumber(req, name.c_str(), kLongestThreshold)))) {
          throw ApiError{400, "unknown query field \"" + name + "\""};
        }
      }
    } else {
      const json body = ParseBody(req);
      OnlyFields(body, {"format", "expect"});
      format = StringField(body, "format", false).value_or("json");
      if (body.contains("expect")) {
        if (!body["expect"].is_object()) throw ApiError{400, "\"expect\" must be an object"};
        for (const auto& [name, value] : body["expect"].items()) {
          if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > static_cast<int64_t>(kLongestThreshold)) {
            throw ApiError{400, "\"" + name + "\" must be a whole number of milliseconds"};
          }
          if (!SetExpectation(expect, name, value.get<int64_t>())) {
            throw ApiError{400, "no threshold \"" + name + "\""};
          }
        }
      }
    }
    if (format != "json" && format != "junit") throw ApiError{400, "\"format\" must be json or junit"};
    const Verdict verdict = sim.JudgeMaster(expect);
    if (format == "json") return JsonResponse(200, VerdictJson(verdict));
    ApiResponse response;
    response.body = VerdictJUnit(verdict);
    response.contentType = "application/xml";
    return response;
  }

  static constexpr uint64_t kLongestThreshold = 86'400'000'000;  // a thousand days

  Simulator& sim;
  Station& station;
};

}  // namespace

void AddRefereeRoutes(RouteTable& routes, Simulator& simulator) {
  auto self = std::make_shared<RefereeRoutes>(simulator);
  routes.Add("POST", std::string(kControlPrefix) + "/reconcile", self, &RefereeRoutes::Reconcile);
  // A day's books of a busy station run to megabytes.
  routes.SetBodyLimit("POST", std::string(kControlPrefix) + "/reconcile", kBooksBodyLimit);
  routes.Add("GET", std::string(kControlPrefix) + "/report", self, &RefereeRoutes::Report);
  routes.Add("POST", std::string(kControlPrefix) + "/report", self, &RefereeRoutes::Report);
}

}  // namespace vak
