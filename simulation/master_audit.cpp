/*
 * Turns the events of each module's traffic into counts, duration series and bounded lists, and
 * copies them out as one snapshot. Calls that name an invalid module change nothing. Each module
 * keeps its last frame, last poll and open run of faults between calls, and the durations are
 * differences from those moments. Every time passed in must therefore share one time base,
 * including nowMs and the LocalTime values that are turned into milliseconds here.
 */
#include "simulation/master_audit.h"

#include <algorithm>

namespace vak {

void DurationSeries::Add(int64_t ms) {
  ++count_;
  sum_ += static_cast<double>(ms);
  max_ = std::max(max_, ms);
  // Only the percentile's window loses its oldest value; the count, sum and longest still include
  // it, so the mean and P99Ms can cover different spans.
  if (last_.size() >= kDurationsKept) last_.pop_front();
  last_.push_back(ms);
}

DurationFigures DurationSeries::Figures() const {
  DurationFigures figures;
  figures.Count = count_;
  // An empty series returns zeros; going on would divide by zero and clamp the rank to an empty
  // range.
  if (count_ == 0) return figures;
  figures.MeanMs = sum_ / static_cast<double>(count_);
  figures.MaxMs = max_;
  // The nearest rank: the smallest duration at or above 99 % of them.
  std::vector<int64_t> sorted(last_.begin(), last_.end());
  // Adding 99 before the division rounds the rank up: 150 durations give 14949 / 100 = 149, so
  // index 148, and a single one gives rank 1, index 0.
  const size_t rank = (sorted.size() * 99 + 99) / 100;
  const size_t at = std::clamp<size_t>(rank, 1, sorted.size()) - 1;
  // Only position `at` has to be right, so no full sort is needed. It works on a copy because
  // last_ must stay in order of arrival.
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
  figures.P99Ms = sorted[at];
  return figures;
}

void MasterAudit::Datagram(int module, int64_t nowMs) {
  if (!IsModule(module)) return;
  ModuleState& m = modules_[module];
  ++m.Counts.Requests;
  // The first datagram only starts the measurement, so the time before it is not counted as
  // silence.
  if (m.LastFrameMs) {
    m.Counts.LongestSilenceMs = std::max(m.Counts.LongestSilenceMs, nowMs - *m.LastFrameMs);
  }
  m.LastFrameMs = nowMs;
}

void MasterAudit::LrcError(int module) {
  if (IsModule(module)) ++modules_[module].Counts.LrcErrors;
}

void MasterAudit::WhileOff(int module) {
  if (IsModule(module)) ++modules_[module].Counts.WhileOff;
}

void MasterAudit::WhileOffLine(int module) {
  if (IsModule(module)) ++modules_[module].Counts.WhileOffLine;
}

void MasterAudit::Taken(int module, uint8_t command, int64_t nowMs) {
  if (!IsModule(module)) return;
  ModuleState& m = modules_[module];
  ++m.Counts.ByCommand[command];
  if (command != kCommandStatusPoll) return;
  ++m.Counts.Polls;
  // The first poll has nothing before it, so n polls give n - 1 intervals.
  if (m.LastPollMs) m.PollIntervals.Add(nowMs - *m.LastPollMs);
  m.LastPollMs = nowMs;
}

void MasterAudit::Ignored(const IgnoredCommand& ignored) {
  if (!IsModule(ignored.Module)) return;
  ++modules_[ignored.Module].Counts.Ignored;
  ++ignoredByReason_[ignored.Reason];
  if (ignored_.size() >= kIgnoredKept) ignored_.pop_front();
  ignored_.push_back(ignored);
}

// Run numbers keep counting when old runs are dropped, so they stay valid where an index would
// shift. With 3 dropped, number 5 is index 2 and number 2 gives null.
FaultRecovery* MasterAudit::Run(std::optional<uint64_t> number) {
  if (!number || *number < recoveriesDropped_) return nullptr;
  const uint64_t index = *number - recoveriesDropped_;
  return index < recoveries_.size() ? &recoveries_[index] : nullptr;
}

void MasterAudit::Replied(int module, const std::string& fault, const LocalTime& now) {
  if (!IsModule(module)) return;
  ModuleState& m = modules_[module];
  const int64_t nowMs = MillisecondsOf(now);
  FaultRecovery* open = Run(m.OpenRun);
  if (!fault.empty()) {
    m.LastFaultMs = nowMs;
    // Null here means that no run is open or that newer runs pushed it out of the list; either way
    // the fault starts a new run.
    if (open != nullptr) {
      open->LastAt = now;
      ++open->Faults;
      return;
    }
    if (recoveries_.size() >= kRecoveriesKept) {
      recoveries_.pop_front();
      ++recoveriesDropped_;
    }
    recoveries_.push_back({module, fault, now, now, 1, std::nullopt});
    // Taken after the push, so it names the new last entry: 5 dropped and 1000 kept give number
    // 1004.
    m.OpenRun = recoveriesDropped_ + recoveries_.size() - 1;
    return;
  }
  // A reply that went out whole ends the run of faults before it.
  if (open != nullptr) {
    // Measured from the last fault of the run: faults at 1000 and 1400 and a whole reply at 1900
    // give 500 ms.
    const int64_t after = nowMs - m.LastFaultMs;
    open->RecoveredAfterMs = after;
    recoveryTimes_.Add(after);
  }
  m.OpenRun.reset();
}

namespace {

std::optional<int64_t> Between(const std::optional<LocalTime>& from, const std::optional<LocalTime>& to) {
  if (!from || !to) return std::nullopt;
  return MillisecondsOf(*to) - MillisecondsOf(*from);
}

}  // namespace

void MasterAudit::FillClosed(const SaleRecord& record) {
  // Only the master's own authorisations show how fast it reacts to a lift.
  if (record.AuthorisedBy == Authorisation::Master) {
    if (const auto ms = Between(record.LiftedAt, record.AuthorisedAt)) liftToAuthorisation_.Add(*ms);
  }
  if (const auto ms = Between(record.SaleReadyAt, record.ReadAt)) saleReadyToRead_.Add(*ms);
  if (const auto ms = Between(record.ReadAt, record.AcknowledgedAt)) readToAcknowledgement_.Add(*ms);
  // A sale the master never read is not counted here.
  if (record.ReadAt && !record.AcknowledgedAt && IsModule(record.Module)) {
    ++modules_[record.Module].Counts.SalesUnacknowledged;
  }
}

// Replacing the whole object also forgets open runs and last polls, so no interval spans the
// reset.
void MasterAudit::Reset(const LocalTime& now) { *this = MasterAudit(now); }

AuditFigures MasterAudit::Read(const LocalTime& now) const {
  const int64_t nowMs = MillisecondsOf(now);
  AuditFigures figures;
  figures.Since = since_;
  for (int module = 0; module < kModuleCount; ++module) {
    const ModuleState& m = modules_[module];
    ModuleFigures& out = figures.Modules[module];
    static_cast<ModuleCounts&>(out) = m.Counts;
    // The silence still running raises only the copy; the stored figure changes when the next
    // datagram arrives.
    if (m.LastFrameMs) out.LongestSilenceMs = std::max(out.LongestSilenceMs, nowMs - *m.LastFrameMs);
    out.PollIntervals = m.PollIntervals.Figures();
    if (m.LastPollMs) out.SinceLastPollMs = nowMs - *m.LastPollMs;
  }
  figures.UnknownModule = unknownModule_;
  figures.IgnoredCommands.assign(ignored_.begin(), ignored_.end());
  figures.IgnoredByReason = ignoredByReason_;
  figures.LiftToAuthorisation = liftToAuthorisation_.Figures();
  figures.SaleReadyToRead = saleReadyToRead_.Figures();
  figures.ReadToAcknowledgement = readToAcknowledgement_.Figures();
  figures.Recoveries.assign(recoveries_.begin(), recoveries_.end());
  figures.RecoveryTimes = recoveryTimes_.Figures();
  return figures;
}

}  // namespace vak
