// A sales ledger record as the control API and the ledger file write it:
// modules, pumps and nozzles numbered from 1, amounts as exact decimal
// text, times as local times with milliseconds, null until they happen.
#pragma once

#include <nlohmann/json.hpp>

#include "simulation/sales_ledger.h"

namespace vak {

// "master", "preset", "automatic", "tag", "offline"; nothing for none.
const char* AuthorisationName(Authorisation by);
// "open", "read", "no_fuel", "interrupted", "overwritten".
const char* FillEndName(FillEnd end);

nlohmann::json SaleRecordJson(const SaleRecord& record);

}  // namespace vak
