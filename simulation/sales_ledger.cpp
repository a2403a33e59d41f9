/*
 * Follows each fill through its steps in a deque of records. While a fill is at its pump, atPump_
 * leads Open to its record; once the sale is taken or stored, the record is reached by id, from
 * the caller or through lastSent_ and awaitingAck_. A taken sale stays open until the module's
 * next Datagram or a reset, and Close is where a record's end is set. Apart from Lifted, a step
 * for a pump with no open record changes nothing.
 */
#include "simulation/sales_ledger.h"

#include <algorithm>

#include "protocol/frame.h"

namespace vak {

SaleRecord* SalesLedger::Get(uint64_t id) {
  if (id == 0 || records_.empty() || id < records_.front().Id) return nullptr;
  // Ids are consecutive and records leave only at the front, so the distance from the front id is
  // the index: with 41 in front, 43 is at index 2. An id below the front was dropped.
  const uint64_t index = id - records_.front().Id;
  return index < records_.size() ? &records_[index] : nullptr;
}

const SaleRecord* SalesLedger::Find(uint64_t id) const {
  return const_cast<SalesLedger*>(this)->Get(id);
}

SaleRecord* SalesLedger::Open(int module, int pump) {
  if (!IsModule(module) || !IsPump(pump)) return nullptr;
  SaleRecord* record = Get(atPump_[module][pump]);
  return record != nullptr && record->End == FillEnd::Open ? record : nullptr;
}

void SalesLedger::Close(SaleRecord& record, FillEnd end, const LocalTime& now) {
  // The first end stands; a second close would also count open_ down twice.
  if (record.End != FillEnd::Open) return;
  record.End = end;
  record.ClosedAt = now;
  --open_;
  record.AwaitingAck = false;
  // A stored sale can close while a newer fill is at the same pump, so the slot is cleared only if
  // it still holds this record.
  if (IsModule(record.Module) && IsPump(record.Pump) &&
      atPump_[record.Module][record.Pump] == record.Id) {
    atPump_[record.Module][record.Pump] = 0;
  }
  // Called last, so the callback sees the finished record. It must not add records: Reset may be
  // looping over them.
  if (closed_) closed_(record);
}

void SalesLedger::Lifted(int module, int pump, int nozzle, uint8_t mode, uint32_t pricePerLitre,
                         std::optional<uint32_t> presetMl, const LocalTime& now) {
  if (!IsModule(module) || !IsPump(pump)) return;
  // A record still open at the pump belongs to a fill the forecourt has
  // forgotten; it ends here rather than lingering.
  if (SaleRecord* stale = Open(module, pump)) Close(*stale, FillEnd::Interrupted, now);
  if (records_.size() >= capacity_) {
    // A record dropped while open bypasses Close, so it is counted out here. Ids still pointing to
    // it are harmless, as Get no longer finds them.
    if (records_.front().End == FillEnd::Open) --open_;
    records_.pop_front();
    ++dropped_;
  }
  SaleRecord& record = records_.emplace_back();
  record.Id = nextId_++;
  record.Module = module;
  record.Pump = pump;
  record.Nozzle = nozzle;
  record.Mode = mode;
  record.PricePerLitre = pricePerLitre;
  record.PresetMl = presetMl;
  record.LiftedAt = now;
  atPump_[module][pump] = record.Id;
  ++open_;
}

void SalesLedger::Authorised(int module, int pump, Authorisation by,
                             std::optional<uint32_t> presetMl, const LocalTime& now) {
  SaleRecord* record = Open(module, pump);
  // The first authorisation counts. Its preset replaces the one from the lift only when it brings
  // one.
  if (record == nullptr || record->AuthorisedAt) return;
  record->AuthorisedBy = by;
  record->AuthorisedAt = now;
  if (presetMl) record->PresetMl = presetMl;
}

void SalesLedger::FirstFuel(int module, int pump, const LocalTime& now) {
  SaleRecord* record = Open(module, pump);
  if (record != nullptr && !record->FirstFuelAt) record->FirstFuelAt = now;
}

void SalesLedger::HungUp(int module, int pump, const LocalTime& now) {
  SaleRecord* record = Open(module, pump);
  if (record != nullptr && !record->HungUpAt) record->HungUpAt = now;
}

void SalesLedger::NoSale(int module, int pump, const LocalTime& now) {
  if (SaleRecord* record = Open(module, pump)) Close(*record, FillEnd::NoFuel, now);
}

void SalesLedger::SaleReady(int module, int pump, const FillFigures& figures,
                            const LocalTime& now) {
  SaleRecord* record = Open(module, pump);
  if (record == nullptr) return;
  record->VolumeMl = figures.VolumeMl;
  record->Amount = figures.Amount;
  record->PricePerLitre = figures.PricePerLitre;
  record->TotalizerStartMl = figures.TotalizerStartMl;
  record->TotalizerEndMl = figures.TotalizerEndMl;
  record->AttendantTag = figures.AttendantTag;
  record->CustomerTag = figures.CustomerTag;
  record->SaleReadyAt = now;
}

uint64_t SalesLedger::Stored(int module, int pump, const LocalTime& now) {
  SaleRecord* record = Open(module, pump);
  if (record == nullptr) return 0;
  record->Offline = true;
  record->StoredAt = now;
  if (!record->SaleReadyAt) record->SaleReadyAt = now;
  // The ring holds the sale now; the pump is free for the next fill.
  atPump_[module][pump] = 0;
  return record->Id;
}

void SalesLedger::Sent(SaleRecord& record, int module, char sequence, const LocalTime& now) {
  record.Sequence = sequence;
  // The fault starts empty and is filled in by ReplyFate through lastSent_. ReadAt below keeps the
  // time of the first sending, while each sending gets its own entry.
  record.Sent.push_back({now, ""});
  if (!record.ReadAt) record.ReadAt = now;
  record.AwaitingAck = true;
  lastSent_[module] = record.Id;
  awaitingAck_[module] = record.Id;
}

void SalesLedger::SaleTaken(int module, int pump, char sequence, const LocalTime& now) {
  SaleRecord* record = Open(module, pump);
  if (record == nullptr) return;
  // Freed before the acknowledgement, so a new lift at the pump does not close this sale as
  // interrupted.
  atPump_[module][pump] = 0;
  Sent(*record, module, sequence, now);
}

void SalesLedger::StoredSaleTaken(int module, uint64_t id, char sequence, const LocalTime& now) {
  SaleRecord* record = Get(id);
  if (!IsModule(module) || record == nullptr || record->End != FillEnd::Open) return;
  Sent(*record, module, sequence, now);
}

void SalesLedger::ReplyFate(int module, const std::string& fault) {
  if (!IsModule(module)) return;
  SaleRecord* record = Get(lastSent_[module]);
  // Used once, so the fate of a later reply that carries no sale is not written to this one.
  lastSent_[module] = 0;
  if (record == nullptr || record->Sent.empty()) return;
  record->Sent.back().Fault = fault;
}

// Closes the waiting sale as read whether or not it was acknowledged; only AcknowledgedAt tells
// the two apart. It has to be called before the sale that the same datagram takes, or it would
// close that new sale at once.
void SalesLedger::Datagram(int module, bool acknowledged, const LocalTime& now) {
  if (!IsModule(module)) return;
  SaleRecord* record = Get(awaitingAck_[module]);
  awaitingAck_[module] = 0;
  if (record == nullptr || !record->AwaitingAck) return;
  if (acknowledged) record->AcknowledgedAt = now;
  Close(*record, FillEnd::Read, now);
}

void SalesLedger::Overwritten(uint64_t id, const LocalTime& now) {
  // A sale already closed keeps its end, and an id of 0 or of a dropped record does nothing.
  if (SaleRecord* record = Get(id)) Close(*record, FillEnd::Overwritten, now);
}

void SalesLedger::Reset(const LocalTime& now) {
  for (SaleRecord& record : records_) {
    if (record.End != FillEnd::Open) continue;
    // A sale already taken only waited for the master's next frame.
    Close(record, record.AwaitingAck ? FillEnd::Read : FillEnd::Interrupted, now);
  }
  // Close leaves lastSent_ and awaitingAck_ alone; without this a later ReplyFate could still
  // write into a record from before the reset.
  atPump_ = {};
  lastSent_ = {};
  awaitingAck_ = {};
}

SalesLedger::Page SalesLedger::Since(uint64_t since, int module, size_t limit) const {
  Page page;
  page.Next = nextId_;
  if (records_.empty()) return page;
  const uint64_t first = std::max(since, records_.front().Id);
  bool openSeen = false;
  for (uint64_t id = first; id < nextId_; ++id) {
    const SaleRecord& record = records_[id - records_.front().Id];
    if (IsModule(module) && record.Module != module) continue;
    if (page.Records.size() >= limit) {
      // The cursor stops at the first record left out, unless an open one came earlier. With ids 1
      // to 5 and 3 open, a limit of 10 returns all five and Next 3, so 3 is read again once it may
      // have changed; a limit of 2 returns 1 and 2, also with Next 3.
      if (!openSeen) page.Next = id;
      break;
    }
    if (record.End == FillEnd::Open && !openSeen) {
      openSeen = true;
      page.Next = id;
    }
    page.Records.push_back(record);
  }
  return page;
}

}  // namespace vak
