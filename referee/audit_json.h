// The audit of the master as the control API writes it: per module and
// overall, durations in milliseconds, commands as their two characters.
#pragma once

#include <nlohmann/json.hpp>

#include "simulation/master_audit.h"

namespace vak {

// `moduleCount`: the modules the simulator plays, the only ones listed.
nlohmann::json AuditJson(const AuditFigures& figures, int moduleCount);

// A command code as the two characters the master writes for it: 0x10 is
// "10" (a pair such as "0A" falls on the code of "11").
std::string CommandText(uint8_t code);

}  // namespace vak
