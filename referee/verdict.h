// The verdict on the master: one check per rule, each passed, failed (with
// exactly what failed: the sale, the module, the gap) or skipped (with why),
// written as JSON or as a JUnit XML test suite a CI server shows as tests.
//
// Checks, in this order:
// - "every sale read": every sale of the ledger (a fill that ended with a
//   sale) was taken by a poll of the master and its report went out whole
//   at least once (a reply dropped, silenced, garbled or cut short by an
//   injected fault reached no one);
// - "no sale read twice unnoticed": a sale report sent twice on the wire (an
//   injected duplicate) was not booked twice; skipped while it cannot be
//   known (a duplicate was sent and no books were posted);
// - "reconciliation clean": the last books posted (POST /reconcile) match
//   the ledger; skipped when none were posted;
// - one check per threshold given, none without: the longest gap between
//   two polls of each module that was polled or is switched on (a gap still
//   running counts), the master's time from a lift to its authorisation,
//   from a sale ready to its read, and from a run of injected faults to the
//   next sound exchange (a run not yet recovered counts up to now).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "referee/reconciliation.h"
#include "simulation/master_audit.h"
#include "simulation/sales_ledger.h"

namespace vak {

// Thresholds in milliseconds; a check is made only for those given.
struct Expectations {
  std::optional<int64_t> MaxPollGapMs;
  std::optional<int64_t> MaxAuthorisationMs;
  std::optional<int64_t> MaxSaleReadMs;
  std::optional<int64_t> MaxRecoveryMs;
};

// The names of the thresholds as options and requests give them:
// "max_poll_gap_ms", "max_authorisation_ms", "max_sale_read_ms",
// "max_recovery_ms".
const std::vector<std::string>& ExpectationNames();
// Sets the threshold `name` to `ms`; false for an unknown name.
bool SetExpectation(Expectations& expectations, const std::string& name, int64_t ms);
// "name=ms", as --expect gives it; the refusal's text, or nothing.
std::optional<std::string> ParseExpectation(const std::string& text, Expectations& expectations);
// `over` with each threshold of `request` that is given.
Expectations Merged(Expectations over, const Expectations& request);

struct Check {
  enum class Outcome { Passed, Failed, Skipped };
  std::string Name;
  Outcome Result = Outcome::Passed;
  std::string Message;               // why it failed or was skipped
  std::vector<std::string> Details;  // one line per thing that failed
};

struct Verdict {
  LocalTime At;
  std::vector<Check> Checks;
  bool Passed() const;
};

// What the verdict is given, read under the station lock.
struct VerdictInput {
  LocalTime Now;
  std::vector<SaleRecord> Records;  // the ledger, in id order
  uint64_t Dropped = 0;
  AuditFigures Audit;
  // Per module index: switched on now, and the time of its last poll.
  std::vector<bool> SwitchedOn;
  std::shared_ptr<const LastReconciliation::Kept> Reconciled;
};

Verdict Judge(const VerdictInput& input, const Expectations& expectations);

nlohmann::json VerdictJson(const Verdict& verdict);
std::string VerdictJUnit(const Verdict& verdict);

}  // namespace vak
