// The station's records: 16 modules of 4 pumps of 4 nozzles, the pending
// authorisation and the state and report codes. Plain data; the Station
// class owns one instance and every operation works on it under its lock.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/codes.h"
#include "protocol/frame.h"

namespace vak {

inline constexpr int kOfflineRingSize = 50;

// Pump phases.
inline constexpr char PhaseIdle = '0';
inline constexpr char PhaseLifted = '1';
inline constexpr char PhaseAuthorised = '2';
inline constexpr char PhaseDispensing = '3';
inline constexpr char PhaseFinished = '4';
inline constexpr char PhaseBlocked = '5';

// Pump models (the item index of the model choice); their codes are the frames'.
inline constexpr uint8_t ModelGilbarco = 0;
inline constexpr uint8_t ModelWayne = 1;
inline constexpr uint8_t ModelMecanica = 2;

// Items of the main window's operation-mode choice, in the order shown.
inline constexpr int kModeItemNone = -1;
inline constexpr int kModeItemAutomatic = 0;
inline constexpr int kModeItemSoftware = 1;
inline constexpr int kModeItemCard = 2;

// Items of a panel's model choice: "Gilbarco", "Wayne", "Mecânica".
inline constexpr int kModelItemGilbarco = 0;
inline constexpr int kModelItemWayne = 1;
inline constexpr int kModelItemMecanica = 2;
inline constexpr int kModelItemCount = 3;

inline constexpr uint32_t kDefaultPricePerLitre = 1000;
inline constexpr int kDefaultPumpCount = 4;

struct NozzleRecord {
  uint32_t Totalizer = 0;       // millilitres
  uint32_t StartTotalizer = 0;  // millilitres
  uint32_t PricePerLitre = 0;   // thousandths per litre
  uint32_t Volume = 0;          // millilitres, at most kVolumeCeiling
  uint64_t Amount = 0;          // millionths; exact, never wraps
  bool operator==(const NozzleRecord&) const = default;
};

struct PumpRecord {
  std::array<NozzleRecord, kNozzlesPerPump> Nozzles{};
  char Phase = PhaseIdle;
  char SavedPhase = PhaseIdle;
  int32_t ReportCode = 0;
  int32_t State = 0;
  uint32_t SaleVolume = 0;
  uint64_t SaleAmount = 0;
  uint32_t PresetValue = 0;
  uint8_t PresetActive = 0;
  int32_t ActiveNozzle = 0;  // 1..4, 0 = none
  char AttendantTag[kTagLength + 1] = {};
  char CustomerTag[kTagLength + 1] = {};
  uint8_t ReportNozzle = 0;
  uint8_t CardAccepted = 0;
  bool operator==(const PumpRecord&) const = default;
};

struct OfflineSale {
  int32_t Pump = 0;    // index 0..3
  int32_t Nozzle = 0;  // number 1..4
  uint32_t SaleVolume = 0;
  uint32_t EndTotalizer = 0;
  uint32_t StartTotalizer = 0;
  uint32_t PricePerLitre = 0;
  uint16_t Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  uint16_t Year = 0, Month = 0, Day = 0;
  // The pump's tags when the fill ended, reported like an on-line sale's.
  char AttendantTag[kTagLength + 1] = {};
  char CustomerTag[kTagLength + 1] = {};
  // The sales ledger's record of the fill (0 for none).
  uint64_t Fill = 0;
};

struct ModuleRecord {
  std::array<PumpRecord, kPumpsPerModule> Pumps{};
  uint8_t Model = ModelGilbarco;
  int32_t PumpCount = 0;
  uint8_t AwaitingAck = 0;
  std::array<OfflineSale, kOfflineRingSize> OfflineSales{};
  uint8_t OffLine = 0;
  int32_t SilenceTicks = 0;
  int32_t OfflineWriteIndex = 0;
  int32_t OfflineReadIndex = 0;
  // Unreported fills in the ring; tells a full ring from an empty one.
  int32_t OfflineUnread = 0;
  char ModelCode = 0;
  uint8_t OperationMode = 0;
  uint8_t SwitchedOn = 0;
  int32_t SaleSequence = 0;
};

struct PendingAuthRecord {
  uint8_t Pending = 0;
  uint8_t NozzleLifted = 0;
  int32_t Pump = 0;
  int32_t Module = 0;
  int32_t Nozzle = 0;
};

// The two per-module switches the operator sets on the module's panel.
struct OperatorSwitches {
  bool OffLine = false;  // "Off-Line": the module behaves as if cut off from the master
  bool Fast = false;     // "Rápido": the module's pumps dispense fast
};

// The operation mode's letter on the module's panel: "A", "B", "C", "-" for any other.
inline const char* OperationModeLetter(int mode) {
  switch (mode) {
    case ModeAutomatic: return "A";
    case ModeSoftware: return "B";
    case ModeCard: return "C";
    default: return "-";
  }
}

}  // namespace vak
