// The reply to a status poll: one report per poll, of the lowest pump that
// has one; a stored off-line sale when no pump has any; otherwise the fixed
// no-report reply. Taking a report empties the pump's mailbox; a reply that
// could not be written takes nothing.
#include <algorithm>

#include "protocol/replies.h"
#include "simulation/station.h"

namespace vak {
namespace {

// The sequence character of every stored sale's report.
constexpr char kStoredSaleSequence = '1';

const NozzleRecord* NozzleOf(const PumpRecord& pump, int number) {
  if (!IsNozzle(number)) return nullptr;
  return &pump.Nozzles[number - 1];
}

// A tag goes out in card mode when one was read; otherwise zeros.
const char* TagToSend(uint8_t mode, const char* tag) {
  return mode == ModeCard && tag[0] != '\0' ? tag : nullptr;
}

SaleTime SaleTimeOf(const LocalTime& t) { return {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second}; }

std::optional<ReplyFrame> PumpReport(const ModuleRecord& m, int module, int p, const LocalTime& now) {
  const PumpRecord& pump = m.Pumps[p];
  const int code = pump.ReportCode;
  const NozzleRecord* reported = NozzleOf(pump, pump.ReportNozzle);
  switch (code) {
    case StatePriceReport:
      return EncodePriceReport(module, p, pump.ReportNozzle, reported ? reported->PricePerLitre : 0);
    case StateTotalizerReport:
      return EncodeTotalizerReport(module, p, pump.ReportNozzle, reported ? reported->Totalizer : 0);
    case StateVolumeReport:
      return EncodeVolumeReport(module, p, pump.ReportNozzle, pump.SaleVolume);
    case StateConfigReport:
      return EncodeConfigReport(module, m.PumpCount, m.OperationMode, m.ModelCode);
    case StateAcknowledge:
      return EncodeAcknowledge(module);
    case StateModelReport:
      return EncodeModelReport(module, m.ModelCode);
    case StatePresetReport:
      return EncodePresetReport(module, pump.SaleVolume);
    case StateSaleFinished: {
      const NozzleRecord* active = NozzleOf(pump, pump.ActiveNozzle);
      SaleReportData sale;
      sale.SequenceChar = SequenceChar(m.SaleSequence);
      sale.Pump = p;
      sale.Nozzle = active ? pump.ActiveNozzle : 0;
      sale.Volume = pump.SaleVolume;
      sale.StartTotalizer = active ? active->StartTotalizer : 0;
      sale.EndTotalizer = active ? active->Totalizer : 0;
      sale.PricePerLitre = active ? active->PricePerLitre : 0;
      sale.Time = SaleTimeOf(now);
      sale.AttendantTag = TagToSend(m.OperationMode, pump.AttendantTag);
      sale.CustomerTag = TagToSend(m.OperationMode, pump.CustomerTag);
      sale.Mode = m.OperationMode;
      return EncodeSaleReport(module, sale);
    }
    default: {
      // The nozzle is told in the fill codes of a Wayne pump and in the
      // price-accepted report; every other state report names nozzle 1.
      const bool nozzleInReply =
          code == StatePriceAccepted ||
          (m.Model == ModelWayne &&
           (code == StateAwaitingAuth || code == StateAuthorised || code == StateDispensing));
      return EncodeStateReport(module, p, nozzleInReply ? pump.ReportNozzle : 1, code);
    }
  }
}

// The pump's mailbox once its report went out.
void ReportTaken(PumpRecord& pump) {
  const int code = pump.ReportCode;
  if (code == StateSaleFinished) {
    if (pump.Phase == PhaseFinished) pump.Phase = PhaseIdle;
    pump.ActiveNozzle = 0;
    pump.CardAccepted = 0;
  }
  if (code == StatePriceReport || code == StateTotalizerReport || code == StateVolumeReport) {
    pump.ReportNozzle = 0;
  }
  pump.ReportCode = 0;
}

// The stored sale at `index` of the ring.
std::optional<ReplyFrame> StoredSaleReport(const ModuleRecord& m, int module, int index) {
  const OfflineSale& e = m.OfflineSales[index];
  SaleReportData sale;
  sale.SequenceChar = kStoredSaleSequence;
  sale.Pump = std::clamp(e.Pump, 0, kPumpsPerModule - 1);
  sale.Nozzle = e.Nozzle;
  sale.Volume = e.SaleVolume;
  sale.StartTotalizer = e.StartTotalizer;
  sale.EndTotalizer = e.EndTotalizer;
  sale.PricePerLitre = e.PricePerLitre;
  sale.Time = {e.Year, e.Month, e.Day, e.Hour, e.Minute, e.Second};
  sale.AttendantTag = TagToSend(m.OperationMode, e.AttendantTag);
  sale.CustomerTag = TagToSend(m.OperationMode, e.CustomerTag);
  sale.Mode = m.OperationMode;
  return EncodeSaleReport(module, sale);
}

}  // namespace

std::optional<ReplyFrame> Station::StatusReply(int module) {
  std::lock_guard guard(lock_);
  ModuleRecord& m = Modules[module];
  const int pumps = std::clamp(m.PumpCount, 0, kPumpsPerModule);
  for (int p = 0; p < pumps; ++p) {
    PumpRecord& pump = m.Pumps[p];
    if (pump.ReportCode == 0) continue;
    // A reply that did not fit is not sent, and what it reported stays to
    // be reported by the next poll.
    const LocalTime now = Now();
    std::optional<ReplyFrame> reply = PumpReport(m, module, p, now);
    if (!reply) return reply;
    if (pump.ReportCode == StateSaleFinished) {
      Ledger.SaleTaken(module, p, static_cast<char>(SequenceChar(m.SaleSequence)), now);
    }
    ReportTaken(pump);
    return reply;
  }
  if (m.OfflineUnread > 0) {
    // The oldest fill stored while the module was off-line.
    const int index = std::clamp(m.OfflineReadIndex, 0, kOfflineRingSize - 1);
    std::optional<ReplyFrame> reply = StoredSaleReport(m, module, index);
    if (!reply) return reply;
    Ledger.StoredSaleTaken(module, m.OfflineSales[index].Fill, kStoredSaleSequence, Now());
    m.OfflineReadIndex = (index + 1) % kOfflineRingSize;
    --m.OfflineUnread;
    return reply;
  }
  return EncodeNoReport(module);
}

}  // namespace vak
