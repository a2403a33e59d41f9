// The sales ledger: one record per fill, from the nozzle's lift to the sale
// the master read, with what it was and when each step happened. The
// station writes it at the moment each step happens, under its lock; the
// records are the forecourt's own account of what was dispensed, against
// which the master's books are checked.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simulation/clock.h"
#include "simulation/station_model.h"

namespace vak {

// Who let the fuel run.
enum class Authorisation {
  None,       // not (yet) authorised
  Master,     // the master's authorise command
  Preset,     // the master's preset
  Automatic,  // the module itself, in automatic mode
  Tag,        // an attendant's tag read at the pump, in card mode
  OffLine,    // the module itself, with no master to ask
};

// How a record ended.
enum class FillEnd {
  Open,         // still under way
  Read,         // its sale was taken by a status poll
  NoFuel,       // hung up (or blocked) before the fill started: no sale
  Interrupted,  // the forecourt was reset (default configuration) under it
  Overwritten,  // stored off-line and overwritten in a full ring unread
};

// One sending of the sale's report, with the fault injected into that reply
// on purpose ("" for none, e.g. "drop", "delay 120 ms, bad_lrc").
struct SaleSending {
  LocalTime At;
  std::string Fault;
};

struct SaleRecord {
  uint64_t Id = 0;  // 1, 2, ... in order of the lifts
  int Module = 0;   // index 0..15
  int Pump = 0;     // index 0..3
  int Nozzle = 1;   // 1..4
  uint8_t Mode = 0;  // the module's operation mode at the lift
  Authorisation AuthorisedBy = Authorisation::None;
  std::optional<uint32_t> PresetMl;
  uint32_t PricePerLitre = 0;  // thousandths per litre
  uint32_t VolumeMl = 0;
  uint64_t Amount = 0;  // millionths
  uint32_t TotalizerStartMl = 0;
  uint32_t TotalizerEndMl = 0;
  std::string AttendantTag;
  std::string CustomerTag;
  char Sequence = 0;   // the sale report's sequence character, once sent
  bool Offline = false;  // stored in the module's ring, read from there
  FillEnd End = FillEnd::Open;

  std::optional<LocalTime> LiftedAt, AuthorisedAt, FirstFuelAt, HungUpAt, SaleReadyAt, StoredAt,
      ReadAt, AcknowledgedAt, ClosedAt;
  std::vector<SaleSending> Sent;
  // The sale was taken and the master's next frame to the module decides
  // whether it was acknowledged; the record closes then.
  bool AwaitingAck = false;
};

// What a closed fill became, given to the ledger by the station.
struct FillFigures {
  uint32_t VolumeMl = 0;
  uint64_t Amount = 0;
  uint32_t PricePerLitre = 0;
  uint32_t TotalizerStartMl = 0;
  uint32_t TotalizerEndMl = 0;
  std::string AttendantTag;
  std::string CustomerTag;
};

class SalesLedger {
 public:
  // Records kept in memory; past it the oldest are dropped and counted.
  static constexpr size_t kDefaultCapacity = 100'000;

  explicit SalesLedger(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // Told of every record as it closes (under the station lock).
  void SetClosedCallback(std::function<void(const SaleRecord&)> closed) {
    closed_ = std::move(closed);
  }

  // The steps of a fill, as the station takes them.
  void Lifted(int module, int pump, int nozzle, uint8_t mode, uint32_t pricePerLitre,
              std::optional<uint32_t> presetMl, const LocalTime& now);
  void Authorised(int module, int pump, Authorisation by, std::optional<uint32_t> presetMl,
                  const LocalTime& now);
  void FirstFuel(int module, int pump, const LocalTime& now);
  void HungUp(int module, int pump, const LocalTime& now);
  // The fill ended before it started: no sale.
  void NoSale(int module, int pump, const LocalTime& now);
  void SaleReady(int module, int pump, const FillFigures& figures, const LocalTime& now);
  // The fill's sale went into the module's ring; returns the record's id,
  // which the ring keeps beside the sale (0 when the pump had no record).
  uint64_t Stored(int module, int pump, const LocalTime& now);
  // A status poll took the pump's sale report, or the stored sale `id`.
  void SaleTaken(int module, int pump, char sequence, const LocalTime& now);
  void StoredSaleTaken(int module, uint64_t id, char sequence, const LocalTime& now);
  // The reply that carried the sale just taken from `module` went to the
  // wire with `fault` ("" for none).
  void ReplyFate(int module, const std::string& fault);
  // A datagram for `module` arrived; `acknowledged` when it acknowledged the
  // module's last reply.
  void Datagram(int module, bool acknowledged, const LocalTime& now);
  // The stored sale `id` was overwritten unread.
  void Overwritten(uint64_t id, const LocalTime& now);
  // The forecourt went back to its defaults: every record under way ends.
  void Reset(const LocalTime& now);

  // The records from id `since` on, of `module` only when it is 0..15.
  // `next` is the cursor to ask with next time: the first record still open
  // at or after `since`, or the id after the last; nothing that may still
  // change is skipped by following it.
  struct Page {
    std::vector<SaleRecord> Records;
    uint64_t Next = 1;
  };
  Page Since(uint64_t since, int module = -1, size_t limit = 1000) const;
  // Every record (tests, exports).
  const std::deque<SaleRecord>& Records() const { return records_; }
  const SaleRecord* Find(uint64_t id) const;
  uint64_t Dropped() const { return dropped_; }
  // Records not yet closed.
  size_t OpenCount() const { return open_; }
  size_t Capacity() const { return capacity_; }

 private:
  SaleRecord* Open(int module, int pump);
  SaleRecord* Get(uint64_t id);
  void Close(SaleRecord& record, FillEnd end, const LocalTime& now);
  void Sent(SaleRecord& record, int module, char sequence, const LocalTime& now);

  size_t capacity_;
  std::deque<SaleRecord> records_;
  uint64_t nextId_ = 1;
  uint64_t dropped_ = 0;
  size_t open_ = 0;
  std::function<void(const SaleRecord&)> closed_;
  // The record under way at each pump, from the lift until its sale is taken
  // or stored; 0 for none.
  std::array<std::array<uint64_t, kPumpsPerModule>, kModuleCount> atPump_{};
  // Per module: the record whose sale the last reply carried, waiting for
  // the wire's fate, and the one waiting for the master's next frame.
  std::array<uint64_t, kModuleCount> lastSent_{};
  std::array<uint64_t, kModuleCount> awaitingAck_{};
};

}  // namespace vak
