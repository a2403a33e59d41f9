// The master's books as the control API takes them, and the
// reconciliation as it answers:
//
//   {"sales": [{"module": 1, "pump": 1, "nozzle": 1, "volume_ml": 1220,
//               "amount": "5.610780", "sequence": 49,
//               "time": "2026-03-14T09:27:01"}, ...],
//    "totalizers": [{"module": 1, "pump": 1, "nozzle": 1,
//                    "totalizer_ml": 1001220}, ...]}
//
// Modules, pumps and nozzles are numbered from 1 (a module within the
// station's count); "amount" is decimal text with at most six decimals, or
// a JSON number whose text is that (the number's text is read, never a
// binary fraction), or a whole number; "sequence" (the report's sequence
// byte, 1..255) and "time" (YYYY-MM-DDTHH:MM:SS) are optional, null being
// the same as absent; "totalizers" is optional, one reading per nozzle.
// Any other field, or any value out of range, refuses the whole request.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "referee/reconciliation.h"

namespace vak {

// The books in `body`, or nothing with the reason in `refusal`.
std::optional<Books> ReadBooks(std::string_view body, int moduleCount, std::string* refusal);

// The entry as it was understood: numbered from 1, the amount with six
// decimals, sequence and time null when not given.
nlohmann::json BookingJson(const Booking& booking);

nlohmann::json ReconciliationJson(const Reconciliation& result);

}  // namespace vak
