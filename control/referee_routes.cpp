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

  Simulator& sim;
  Station& station;
};

}  // namespace

void AddRefereeRoutes(RouteTable& routes, Simulator& simulator) {
  auto self = std::make_shared<RefereeRoutes>(simulator);
  routes.Add("POST", std::string(kControlPrefix) + "/reconcile", self, &RefereeRoutes::Reconcile);
}

}  // namespace vak
