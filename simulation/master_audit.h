// The audit of the master: what it sent and how it behaved, measured from
// the datagrams it sent each module, per module and overall, since the
// start or the last reset. Written by the link under the station lock as
// each datagram is answered; read as a snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "protocol/request.h"
#include "simulation/clock.h"
#include "simulation/sales_ledger.h"

namespace vak {

// Figures of a series of durations in milliseconds.
struct DurationFigures {
  uint64_t Count = 0;
  double MeanMs = 0;
  int64_t P99Ms = 0;  // over the last kDurationsKept of them
  int64_t MaxMs = 0;
};

// A series of durations: count, sum and longest over all, and the last
// ones for the 99th percentile, so memory stays bounded.
class DurationSeries {
 public:
  static constexpr size_t kDurationsKept = 65536;
  void Add(int64_t ms);
  DurationFigures Figures() const;

 private:
  uint64_t count_ = 0;
  double sum_ = 0;
  int64_t max_ = 0;
  std::deque<int64_t> last_;
};

// A command the module ignored, and why, by its own rules.
struct IgnoredCommand {
  LocalTime At;
  int Module = 0;  // index
  int Pump = -1;   // index, -1 for a module's command
  uint8_t Command = 0;
  std::string Reason;
};

// A fault injected into a module's replies, or a run of them, and how long
// the master took, once the line was sound again, to complete an exchange
// with the module (a request answered whole).
struct FaultRecovery {
  int Module = 0;
  std::string Fault;      // the first fault of the run
  LocalTime FirstAt;      // the first faulted reply
  LocalTime LastAt;       // the last faulted reply of the run
  uint32_t Faults = 0;    // faulted replies in the run
  std::optional<int64_t> RecoveredAfterMs;  // from the last fault; none yet
};

// What the audit counts of one module.
struct ModuleCounts {
  uint64_t Requests = 0;   // datagrams naming the module
  uint64_t Polls = 0;      // status polls it took
  std::map<uint8_t, uint64_t> ByCommand;  // requests it took, by command byte
  uint64_t LrcErrors = 0;  // frames refused for a wrong LRC
  uint64_t WhileOff = 0;   // frames while it was switched off (ignored)
  uint64_t WhileOffLine = 0;  // frames while its "Off-Line" box was checked
  uint64_t Ignored = 0;    // commands it took and did nothing with, by its rules
  uint64_t SalesUnacknowledged = 0;  // sale reports whose acknowledgement never came
  int64_t LongestSilenceMs = 0;      // between two frames naming it, or since the last
};

struct ModuleFigures : ModuleCounts {
  DurationFigures PollIntervals;  // between two polls it took
  std::optional<int64_t> SinceLastPollMs;  // nothing before its first poll
};

// The audit as read: every figure since `Since`.
struct AuditFigures {
  LocalTime Since;
  std::array<ModuleFigures, kModuleCount> Modules;
  uint64_t UnknownModule = 0;  // frames naming no module the simulator plays
  std::vector<IgnoredCommand> IgnoredCommands;  // the last kIgnoredKept
  std::map<std::string, uint64_t> IgnoredByReason;
  DurationFigures LiftToAuthorisation;  // fills the master authorised
  DurationFigures SaleReadyToRead;
  DurationFigures ReadToAcknowledgement;
  std::vector<FaultRecovery> Recoveries;  // the last kRecoveriesKept
  DurationFigures RecoveryTimes;
};

class MasterAudit {
 public:
  static constexpr size_t kIgnoredKept = 1000;
  static constexpr size_t kRecoveriesKept = 1000;

  explicit MasterAudit(const LocalTime& since = {}) { since_ = since; }

  // A datagram naming module `module` at `nowMs`.
  void Datagram(int module, int64_t nowMs);
  // A frame whose address is no module the simulator plays.
  void UnknownModule() { ++unknownModule_; }
  // What became of a frame for `module`: refused for its LRC, ignored while
  // the module is off or its "Off-Line" box checked, or taken.
  void LrcError(int module);
  void WhileOff(int module);
  void WhileOffLine(int module);
  void Taken(int module, uint8_t command, int64_t nowMs);
  // The module took a command and did nothing with it, for `reason`.
  void Ignored(const IgnoredCommand& ignored);
  // The reply to a request of `module` went to the wire, struck by `fault`
  // ("" for none), at `now`.
  void Replied(int module, const std::string& fault, const LocalTime& now);
  // A fill's record closed: the master's reaction times.
  void FillClosed(const SaleRecord& record);

  // Starts a new measuring window: every figure back to nothing, from `now`.
  void Reset(const LocalTime& now);

  // The figures, each module's silence running until `now` counted.
  AuditFigures Read(const LocalTime& now) const;

 private:
  struct ModuleState {
    ModuleCounts Counts;
    DurationSeries PollIntervals;
    std::optional<int64_t> LastPollMs, LastFrameMs;
    // The run of faults waiting for a sound reply: its number among all runs.
    std::optional<uint64_t> OpenRun;
    int64_t LastFaultMs = 0;
  };
  FaultRecovery* Run(std::optional<uint64_t> number);

  LocalTime since_;
  std::array<ModuleState, kModuleCount> modules_{};
  uint64_t unknownModule_ = 0;
  std::deque<IgnoredCommand> ignored_;
  std::map<std::string, uint64_t> ignoredByReason_;
  DurationSeries liftToAuthorisation_, saleReadyToRead_, readToAcknowledgement_, recoveryTimes_;
  std::deque<FaultRecovery> recoveries_;
  uint64_t recoveriesDropped_ = 0;  // runs no longer kept, before recoveries_.front()
};

}  // namespace vak
