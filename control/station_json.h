// The station's records as the control API shows them. Every function reads
// the records as they are: the caller holds the station lock.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "scenario/station_names.h"
#include "simulation/display_format.h"
#include "simulation/station.h"

namespace vak {

// "idle", "lifted", "authorised", "dispensing", "finished", "blocked".
const char* PhaseName(char phase);
std::optional<char> PhaseOfName(const std::string& name);

// One pump (index 0..3) of a module (index 0..15), numbered from 1.
nlohmann::json PumpJson(Station& station, int module, int pump);
nlohmann::json PumpJson(int pump, const PumpRecord& record);
// A pump's "pump" event on the stream: PumpJson(pump, record) with "type"
// and "module", dumped, to the byte. Written straight into a string: a busy
// forecourt tells hundreds of these a second, under the station lock.
std::string PumpEventText(int module, int pump, const PumpRecord& record);

// One module, with its pumps when `withPumps`.
nlohmann::json ModuleJson(Station& station, int module, bool withPumps);

// A module's panel, as the "panel" event tells it.
nlohmann::json PanelJson(int module, const ModulePanelState& panel);
// A module's record, as the "module" event tells it.
nlohmann::json ModuleRecordJson(int module, const ModuleRecord& record);

// One datagram of the traffic: {"seq", "time", "dir", "module", "hex", "fault"}.
nlohmann::json FrameJson(uint64_t seq, const TrafficEntry& entry);

// {"module": m, "faults": {...} or null}.
nlohmann::json FaultsJson(int module, const std::optional<FaultSettings>& faults);

}  // namespace vak
