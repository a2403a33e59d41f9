// The replies to a status poll: one report per poll, of the lowest pump that
// has one; a stored off-line sale when no pump has any; otherwise the fixed
// no-report reply. Every reply is closed with 0xF0, the LRC and ETX.
#include <algorithm>
#include <cstring>

#include "commands/reply_writer.h"
#include "link/frame.h"
#include "simulation/station.h"

namespace vak {
namespace {

constexpr uint8_t kMarkBody = 0xF6;
constexpr uint8_t kMarkDetails = 0xF4;
constexpr uint8_t kMarkState = 0xF8;
constexpr uint8_t kMarkVolume = 0xFA;
constexpr uint8_t kMarkTotalizer = 0xFB;
constexpr uint8_t kMarkPrice = 0xFC;
constexpr uint8_t kMarkConfig = 0xFD;
constexpr uint8_t kMarkSale = 0xFE;

constexpr uint32_t kLargestPrice = 999999;         // six digits
constexpr uint32_t kLargestThousandths = 999999;   // volumes above go out in hundredths
constexpr const char* kNoTag = "0000000000000000";

// Millilitres to the hundredths of a litre the master reads, half up.
uint32_t Hundredths(uint32_t millilitres) {
  return millilitres / 10 + (millilitres % 10 >= 5 ? 1 : 0);
}

uint32_t SentPrice(uint32_t price) { return std::min(price, kLargestPrice); }

// A volume in thousandths while it fits in six digits, else in hundredths.
void WriteVolume(ReplyWriter& w, uint32_t volume) {
  if (volume <= kLargestThousandths) {
    w.Digits(volume, 6).Byte('3');
  } else {
    w.Digits(volume / 10, 6).Byte('2');
  }
}

char ModeLetter(uint8_t mode) {
  switch (mode) {
    case ModeAutomatic: return 'A';
    case ModeSoftware: return 'B';
    case ModeCard: return 'C';
    default: return '1';
  }
}

const NozzleRecord* NozzleOf(const PumpRecord& pump, int number) {
  if (!IsNozzle(number)) return nullptr;
  return &pump.Nozzles[number - 1];
}

// A tag goes out in card mode when one was read; otherwise zeros.
const char* TagToSend(uint8_t mode, const char* tag) {
  return mode == ModeCard && tag[0] != '\0' ? tag : kNoTag;
}

// The sale sequence character: '0' plus the sequence, cycling through the
// byte values other than zero, which would end the datagram early, and 0xF0,
// which would end the data before the sale's fields (the LRC would land on
// them, for us and for the master's decoder alike).
uint8_t SequenceChar(int32_t sequence) {
  constexpr uint32_t kUsableBytes = 254;
  const uint32_t value = 1 + (('0' - 1) + static_cast<uint32_t>(sequence)) % kUsableBytes;
  return static_cast<uint8_t>(value < kEndOfData ? value : value + 1);
}

struct SaleFields {
  uint8_t sequenceChar;
  int pump;
  int nozzle;
  uint32_t volume, startTotalizer, endTotalizer, price;
  LocalTime time;
  const char* attendantTag;
  const char* customerTag;
  uint8_t mode;
};

// The replies are written after the STX and the address.
constexpr size_t kBodyStart = 2;

ReplyWriter Writer(uint8_t* tx) { return ReplyWriter(tx, kTxBufferSize, kBodyStart); }

bool WriteSale(uint8_t* tx, const SaleFields& s) {
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02d%02d%02d%02d%02d%02d", s.time.Hour % 100,
                s.time.Minute % 100, s.time.Second % 100, s.time.Day % 100, s.time.Month % 100,
                s.time.Year % 100);
  ReplyWriter w = Writer(tx);
  w.Byte(kMarkBody).Byte('0').Byte('9').Byte(kMarkSale).Byte('0').Byte('0').Byte(s.sequenceChar);
  w.Byte(kMarkPump).Byte(static_cast<uint8_t>('1' + s.pump)).Byte(static_cast<uint8_t>('0' + s.nozzle));
  w.Byte(kMarkVolume);
  WriteVolume(w, s.volume);
  w.Byte(kMarkTotalizer).Digits(Hundredths(s.startTotalizer), 8).Byte('2');
  w.Byte(kMarkTotalizer).Digits(Hundredths(s.endTotalizer), 8).Byte('2');
  w.Byte(kMarkPrice).Digits(SentPrice(s.price), 6).Byte('3');
  w.Text(clock, 12);
  w.Text(s.attendantTag, kTagLength).Text(s.customerTag, kTagLength);
  w.Byte('0').Byte('2').Byte(s.mode).Byte('1');
  w.Close();
  return w.Ok();
}

}  // namespace

void WriteDigits(uint8_t* destination, uint32_t value, int width) {
  for (int k = width - 1; k >= 0; --k) {
    destination[k] = static_cast<uint8_t>('0' + value % 10);
    value /= 10;
  }
}

bool Station::BuildStatusReply(int module) {
  std::lock_guard guard(lock_);
  ModuleRecord& m = Modules[module];
  uint8_t* tx = TxBuffer.data();
  const int pumps = std::clamp(m.PumpCount, 0, kPumpsPerModule);

  for (int p = 0; p < pumps; ++p) {
    PumpRecord& pump = m.Pumps[p];
    const int code = pump.ReportCode;
    if (code == 0) continue;
    const uint8_t pumpChar = static_cast<uint8_t>('1' + p);
    const uint8_t reportNozzleDigit = static_cast<uint8_t>('0' + pump.ReportNozzle);
    const NozzleRecord* reported = NozzleOf(pump, pump.ReportNozzle);
    ReplyWriter w = Writer(tx);
    bool written = true;
    switch (code) {
      case StatePriceReport:
        w.Byte(kMarkBody).Byte('0').Byte('5').Byte(kMarkPump).Byte(pumpChar).Byte(reportNozzleDigit);
        w.Byte(kMarkPrice).Digits(SentPrice(reported ? reported->PricePerLitre : 0), 6).Byte('3');
        w.Close();
        break;
      case StateTotalizerReport:
        w.Byte(kMarkBody).Byte('0').Byte('4').Byte(kMarkPump).Byte(pumpChar).Byte(reportNozzleDigit);
        w.Byte(kMarkTotalizer).Digits(Hundredths(reported ? reported->Totalizer : 0), 8).Byte('2');
        w.Close();
        break;
      case StateVolumeReport:
        w.Byte(kMarkBody).Byte('0').Byte('3').Byte(kMarkPump).Byte(pumpChar).Byte(reportNozzleDigit);
        w.Byte(kMarkVolume);
        WriteVolume(w, pump.SaleVolume);
        w.Close();
        break;
      case StateConfigReport:
        w.Byte(kMarkBody).Byte('0').Byte('7').Byte(kMarkConfig);
        w.Byte(static_cast<uint8_t>('0' + m.PumpCount)).Byte(ModeLetter(m.OperationMode));
        w.Byte(static_cast<uint8_t>(m.ModelCode));
        w.Close();
        break;
      case StateAcknowledge:
        w.Byte(kMarkBody).Byte('1').Byte('2').Byte(kAck).Close();
        break;
      case StateModelReport:
        w.Byte(kMarkBody).Byte('0').Byte('2').Byte(kMarkPump);
        w.Byte(static_cast<uint8_t>(m.ModelCode)).Byte('1').Byte('0').Byte('0').Close();
        break;
      case StatePresetReport:
        w.Byte(kMarkBody).Byte('0').Byte('2').Byte(kMarkPump);
        w.Digits(pump.SaleVolume, 6).Byte('3').Close();
        break;
      case StateSaleFinished: {
        const NozzleRecord* active = NozzleOf(pump, pump.ActiveNozzle);
        written = WriteSale(tx, SaleFields{SequenceChar(m.SaleSequence), p, active ? pump.ActiveNozzle : 0,
                                 pump.SaleVolume, active ? active->StartTotalizer : 0,
                                 active ? active->Totalizer : 0, active ? active->PricePerLitre : 0,
                                 Now(), TagToSend(m.OperationMode, pump.AttendantTag),
                                 TagToSend(m.OperationMode, pump.CustomerTag), m.OperationMode});
        break;
      }
      default: {
        const bool nozzleInReply =
            code == StatePriceAccepted ||
            (m.Model == ModelWayne &&
             (code == StateAwaitingAuth || code == StateAuthorised || code == StateDispensing));
        w.Byte(kMarkBody).Byte('0').Byte('2').Byte(kMarkPump).Byte(pumpChar);
        w.Byte(nozzleInReply ? reportNozzleDigit : '1');
        w.Byte(kMarkState).Byte(static_cast<uint8_t>('0' + code / 10)).Byte(static_cast<uint8_t>('0' + code % 10));
        w.Close();
        break;
      }
    }
    if (!written || !w.Ok()) return Refused();
    if (code == StateSaleFinished) {
      if (pump.Phase == PhaseFinished) pump.Phase = PhaseIdle;
      pump.ActiveNozzle = 0;
      pump.CardAccepted = 0;
    }
    if (code == StatePriceReport || code == StateTotalizerReport || code == StateVolumeReport) {
      pump.ReportNozzle = 0;
    }
    pump.ReportCode = 0;
    return true;
  }

  if (m.OfflineUnread > 0) {
    // The oldest fill stored while the module was off-line.
    const int index = std::clamp(m.OfflineReadIndex, 0, kOfflineRingSize - 1);
    const OfflineSale& e = m.OfflineSales[index];
    LocalTime when;
    when.Year = e.Year; when.Month = e.Month; when.Day = e.Day;
    when.Hour = e.Hour; when.Minute = e.Minute; when.Second = e.Second;
    if (!WriteSale(tx, SaleFields{'1', std::clamp(e.Pump, 0, kPumpsPerModule - 1), e.Nozzle, e.SaleVolume,
                             e.StartTotalizer, e.EndTotalizer, e.PricePerLitre, when,
                             TagToSend(m.OperationMode, e.AttendantTag),
                             TagToSend(m.OperationMode, e.CustomerTag), m.OperationMode})) {
      return Refused();
    }
    m.OfflineReadIndex = (index + 1) % kOfflineRingSize;
    --m.OfflineUnread;
    return true;
  }

  ReplyWriter w = Writer(tx);
  w.Byte(kMarkBody).Byte('0').Byte('1').Byte(kMarkDetails).Byte('3').Byte('1').Byte('0').Byte('0');
  w.Close();
  return w.Ok() || Refused();
}

bool Station::Refused() {
  // A reply that did not fit is not sent, and what it reported stays to be
  // reported by the next poll.
  TxBuffer.fill(0);
  return false;
}

}  // namespace vak
