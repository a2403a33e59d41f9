// Feeds each input to AnswerDatagram as one datagram received from the
// master, on a busy forecourt: every model in every operation mode, fills
// running, sales waiting to be read, modules off-line with stored fills, one
// module about to fall silent. Around the datagram the harness plays the
// master's next polls and the operator's and the clocks' part, so what a
// command leaves for the next poll also goes out through a reply.
//
// The input's last byte chooses how the forecourt moves meanwhile:
//   bits 0-1  main ticks after the datagram (each followed by pump ticks and a poll)
//   bits 2-4  pump ticks per main tick, in steps of 9
//   bits 5-6  the pump the operator acts on, on the module the datagram names
//   bit 7     the operator lifts or hangs up there (or reads a tag, card mode)
// A valid frame may carry trailing bytes: the decoder stops at the checksum.
//
// An input whose first byte is 0xFF has its checksum put right first: the
// 0xFF is dropped and the two bytes after the first 0xF0 behind the first STX
// become the right LRC digits (added when the input ends too soon). Random
// changes inside a frame then reach the commands instead of stopping at the
// checksum; every other input goes out exactly as it is.
//
// After every step the harness stops with a message and abort() when:
//   - a reply is neither a checksum error text nor a whole frame (STX, the
//     named module's address, 0xF0, the right LRC digits, ETX last, at most
//     100 bytes, no zero byte), or comes from a module that must be silent;
//   - a sale report's totalizers disagree with its volume;
//   - a pump or module field leaves its range, or the off-line ring's read
//     and write positions disagree with its count of unread fills;
//   - a totalizer goes down, other than through the master's set-totalizer
//     command ("21") on the nozzle 1 it sets.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/answer.h"
#include "protocol/frame.h"
#include "simulation/module_switches.h"
#include "simulation/station.h"
#include "simulation/station_model.h"
#include "simulation/station_view.h"
#include "support/frame_builders.h"

namespace {

using namespace vak;

constexpr LocalTime kFixedTime{2026, 5, 17, 13, 45, 30, 250};
LocalTime FixedClock() { return kFixedTime; }

constexpr size_t kLongestReply = 100;
constexpr size_t kSaleReplySize = 100;
constexpr uint32_t kTotalizerDigitsModulus = 100000000;  // eight digits of hundredths
constexpr int kPumpTickStep = 9;
constexpr int kPollsToDrain = 6;
constexpr const char* kAttendantTag = "0123456789abcdef";
constexpr const char* kCustomerTag = " FEDCBA9876543210 ";  // read in lower case, blanks dropped
constexpr int kCodes[] = {StateNone,          StateOther,         StateAwaitingAuth,
                          StateAuthorised,    StatePresetAccepted, StateDispensing,
                          StateSaleFinished,  StateBlocked,       StateUnblocked,
                          StateIdle,          StatePriceAccepted, StatePriceReport,
                          StateTotalizerReport, StateVolumeReport, StateConfigReport,
                          StateAcknowledge,   StateModelReport,   StateReconfigured,
                          StatePresetReport,  StateCommandAccepted};

// ---- reporting a broken rule ----

const uint8_t* gInput = nullptr;
size_t gInputSize = 0;

std::string HexOf(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

[[noreturn]] __attribute__((format(printf, 2, 3))) void Broken(const char* step, const char* format,
                                                                  ...) {
  std::fprintf(stderr, "\n*** answer_fuzzer: broken rule after %s: ", step);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  if (gInput != nullptr) {
    std::fprintf(stderr, "\n*** input (%zu bytes): %s", gInputSize,
                 HexOf(std::string(gInput, gInput + std::min<size_t>(gInputSize, 256))).c_str());
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

// ---- frames the harness sends as the master ----

using testing_support::BytesOf;
using testing_support::HexDigit;

// STX, the address, `rest` (the free byte, the command and its fields), 0xF0
// and the LRC digits.
std::string RequestFrame(int module, const std::string& rest) {
  return testing_support::RequestFrame(std::string(1, AddressOf(module)) + rest);
}

std::string PumpRequest(int module, const char* command, int pump, int nozzle,
                        const std::string& fields = "") {
  return RequestFrame(module, std::string("0") + command + "\xF7" + static_cast<char>('1' + pump) +
                                  static_cast<char>('0' + nozzle) + fields);
}

std::optional<Answer> Send(Station& station, const std::string& datagram) {
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
  std::optional<Answer> answer = AnswerDatagram(station, bytes);
  if (answer) AnswerSent(station, *answer, true);
  return answer;
}

std::optional<Answer> Poll(Station& station, int module) {
  return Send(station, RequestFrame(module, "001"));
}

constexpr uint8_t kRepairMarker = 0xFF;

std::string DatagramOf(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] != kRepairMarker) return std::string(data, data + size);
  std::string datagram(data + 1, data + size);
  const size_t stx = datagram.find(static_cast<char>(kStx));
  if (stx == std::string::npos) return datagram;
  const size_t end = datagram.find(static_cast<char>(kEndOfData), stx + 1);
  if (end == std::string::npos) return datagram;
  const std::string framed = testing_support::WithLrcDigits(datagram.substr(stx, end + 1 - stx));
  if (datagram.size() < end + 3) datagram.resize(end + 3);
  datagram.replace(end + 1, 2, framed, framed.size() - 2, 2);
  return datagram;
}

// ---- the checks ----

bool IsKnownCode(int code) {
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

bool IsPhase(char phase) { return phase >= PhaseIdle && phase <= PhaseBlocked; }

// Where a sale report's fields sit, counted from the STX, and their widths.
struct SaleField {
  size_t at;
  size_t width;
};
constexpr size_t kSalePump = 10;
constexpr size_t kSaleNozzle = 11;
constexpr SaleField kSaleVolume{13, 6};
constexpr size_t kSaleVolumeUnit = 19;  // '3' thousandths, '2' hundredths
constexpr SaleField kSaleStartTotalizer{21, 8};
constexpr SaleField kSaleEndTotalizer{31, 8};
constexpr SaleField kSalePrice{41, 6};
constexpr SaleField kSaleClock{48, 12};

bool AllDigits(const std::string& s, SaleField f) {
  return std::all_of(s.begin() + static_cast<long>(f.at), s.begin() + static_cast<long>(f.at + f.width),
                     [](char c) { return c >= '0' && c <= '9'; });
}

uint32_t Number(const std::string& s, SaleField f) {
  uint32_t value = 0;
  for (size_t k = f.at; k < f.at + f.width; ++k) value = value * 10 + static_cast<uint32_t>(s[k] - '0');
  return value;
}

bool IsNumberChar(char c) { return c >= '1' && c <= '4'; }

// A sale report: pump and nozzle named, and the end totalizer minus the start
// totalizer is the volume (in hundredths, both rounded: at most one apart;
// the eight digits wrap like any counter).
void CheckSale(const std::string& r, const char* step, bool totalizerSet) {
  if (!IsNumberChar(r[kSalePump]) || !IsNumberChar(r[kSaleNozzle])) {
    Broken(step, "sale report names pump %02X nozzle %02X: %s", static_cast<uint8_t>(r[kSalePump]),
           static_cast<uint8_t>(r[kSaleNozzle]), HexOf(r).c_str());
  }
  for (SaleField f : {kSaleVolume, kSaleStartTotalizer, kSaleEndTotalizer, kSalePrice, kSaleClock}) {
    if (!AllDigits(r, f)) Broken(step, "sale report with a non-digit in a number: %s", HexOf(r).c_str());
  }
  if (totalizerSet) return;  // the master itself moved the totalizer under the fill
  const uint32_t volume = Number(r, kSaleVolume);
  const uint32_t hundredths = r[kSaleVolumeUnit] == '3' ? volume / 10 : volume;
  const uint32_t start = Number(r, kSaleStartTotalizer);
  const uint32_t end = Number(r, kSaleEndTotalizer);
  const uint32_t delta = (end + kTotalizerDigitsModulus - start) % kTotalizerDigitsModulus;
  const uint32_t gap = delta > hundredths ? delta - hundredths : hundredths - delta;
  if (gap > 1) {
    Broken(step, "sale report: totalizers %u -> %u (hundredths) for a volume of %u hundredths: %s", start,
           end, hundredths, HexOf(r).c_str());
  }
}

// VAK_FUZZ_TRACE set: every reply checked is printed, to follow one input.
const bool kTrace = std::getenv("VAK_FUZZ_TRACE") != nullptr;

// What came back for a datagram naming `module` (-1 for none).
void CheckAnswer(const Station& station, const std::optional<Answer>& answer, int module, const char* step,
                 bool totalizerSet) {
  if (kTrace) {
    std::fprintf(stderr, "%s, module %d: %s\n", step, module + 1,
                 answer ? HexOf(answer->bytes).c_str() : "(no reply)");
  }
  if (!answer) return;
  const std::string& r = answer->bytes;
  if (r == kLrc1Error || r == kLrc2Error) {
    if (answer->frame) Broken(step, "checksum error text marked as a frame");
    if (module >= 0 && station.Modules[module].OffLine == 1) {
      Broken(step, "off-line module %d answered a checksum error", module + 1);
    }
    return;
  }
  if (!answer->frame) Broken(step, "reply neither a frame nor an error text: %s", HexOf(r).c_str());
  if (r.size() > kLongestReply) Broken(step, "reply of %zu bytes: %s", r.size(), HexOf(r).c_str());
  if (r.find('\0') != std::string::npos) Broken(step, "zero byte inside a reply: %s", HexOf(r).c_str());
  if (r.size() < 6 || static_cast<uint8_t>(r[0]) != kStx) {
    Broken(step, "reply without STX first: %s", HexOf(r).c_str());
  }
  const int replying = ModuleOfAddress(static_cast<uint8_t>(r[1]));
  if (replying < 0) Broken(step, "reply with address %02X: %s", static_cast<uint8_t>(r[1]), HexOf(r).c_str());
  if (replying != module || answer->module != module) {
    Broken(step, "module %d replied to a datagram naming module %d (answer.module %d): %s", replying + 1,
           module + 1, answer->module + 1, HexOf(r).c_str());
  }
  const size_t end = r.find(static_cast<char>(kEndOfData));
  if (end == std::string::npos || end + 4 != r.size()) {
    Broken(step, "reply not ended by 0xF0, two LRC digits and ETX: %s", HexOf(r).c_str());
  }
  const uint8_t lrc = testing_support::Lrc(std::string_view(r).substr(0, end + 1));
  if (r[end + 1] != HexDigit(lrc >> 4) || r[end + 2] != HexDigit(lrc)) {
    Broken(step, "reply LRC %c%c, should be %c%c: %s", r[end + 1], r[end + 2], HexDigit(lrc >> 4),
           HexDigit(lrc), HexOf(r).c_str());
  }
  if (static_cast<uint8_t>(r.back()) != kEtx) Broken(step, "reply without ETX last: %s", HexOf(r).c_str());
  const ModuleRecord& m = station.Modules[replying];
  if (!m.SwitchedOn || m.OffLine || station.Switches[replying].OffLine) {
    Broken(step, "module %d answered while switched off or off-line (on %d, off-line %d, box %d)",
           replying + 1, m.SwitchedOn, m.OffLine, station.Switches[replying].OffLine);
  }
  if (r.size() == kSaleReplySize && r.compare(2, 4, "\xF6" "09\xFE") == 0) CheckSale(r, step, totalizerSet);
}

void CheckRecords(const Station& station, const char* step) {
  if (station.LastPolledModule >= kModuleCount) {
    Broken(step, "last polled module %d", station.LastPolledModule);
  }
  for (int mi = 0; mi < kModuleCount; ++mi) {
    const ModuleRecord& m = station.Modules[mi];
    if (m.PumpCount < 1 || m.PumpCount > kPumpsPerModule) {
      Broken(step, "module %d pump count %d", mi + 1, m.PumpCount);
    }
    // The write position may stand at the ring's size: it goes back to 0
    // when the next fill is stored.
    if (m.OfflineWriteIndex < 0 || m.OfflineWriteIndex > kOfflineRingSize || m.OfflineReadIndex < 0 ||
        m.OfflineReadIndex >= kOfflineRingSize || m.OfflineUnread < 0 || m.OfflineUnread > kOfflineRingSize) {
      Broken(step, "module %d ring write %d read %d unread %d", mi + 1, m.OfflineWriteIndex,
             m.OfflineReadIndex, m.OfflineUnread);
    }
    if ((m.OfflineReadIndex + m.OfflineUnread) % kOfflineRingSize != m.OfflineWriteIndex % kOfflineRingSize) {
      Broken(step, "module %d ring positions disagree: write %d read %d unread %d", mi + 1,
             m.OfflineWriteIndex, m.OfflineReadIndex, m.OfflineUnread);
    }
    if (m.SilenceTicks < 0 || m.SilenceTicks > kSilenceLimit) {
      Broken(step, "module %d silence count %d", mi + 1, m.SilenceTicks);
    }
    for (int pi = 0; pi < kPumpsPerModule; ++pi) {
      const PumpRecord& p = m.Pumps[pi];
      if (!IsPhase(p.Phase) || !IsPhase(p.SavedPhase)) {
        Broken(step, "module %d pump %d phase %02X saved %02X", mi + 1, pi + 1, static_cast<uint8_t>(p.Phase),
               static_cast<uint8_t>(p.SavedPhase));
      }
      if (p.ActiveNozzle < 0 || p.ActiveNozzle > kNozzlesPerPump || p.ReportNozzle > kNozzlesPerPump) {
        Broken(step, "module %d pump %d active nozzle %d report nozzle %d", mi + 1, pi + 1, p.ActiveNozzle,
               p.ReportNozzle);
      }
      if (!IsKnownCode(p.ReportCode) || !IsKnownCode(p.State)) {
        Broken(step, "module %d pump %d report code %d state %d", mi + 1, pi + 1, p.ReportCode, p.State);
      }
      for (int ni = 0; ni < kNozzlesPerPump; ++ni) {
        if (p.Nozzles[ni].Volume > kVolumeCeiling) {
          Broken(step, "module %d pump %d nozzle %d volume %u", mi + 1, pi + 1, ni + 1, p.Nozzles[ni].Volume);
        }
      }
    }
  }
}

using Totalizers = std::array<uint32_t, kModuleCount * kPumpsPerModule * kNozzlesPerPump>;

Totalizers TotalizersOf(const Station& station) {
  Totalizers t{};
  size_t k = 0;
  for (const ModuleRecord& m : station.Modules) {
    for (const PumpRecord& p : m.Pumps) {
      for (const NozzleRecord& n : p.Nozzles) t[k++] = n.Totalizer;
    }
  }
  return t;
}

// `setModule`: the module whose nozzles 1 the master may just have set.
void CheckTotalizers(const Station& station, Totalizers& last, const char* step, int setModule = -1) {
  const Totalizers now = TotalizersOf(station);
  for (size_t k = 0; k < now.size(); ++k) {
    const int module = static_cast<int>(k / (kPumpsPerModule * kNozzlesPerPump));
    const int pump = static_cast<int>(k / kNozzlesPerPump % kPumpsPerModule);
    const int nozzle = static_cast<int>(k % kNozzlesPerPump);
    // A meter's rollover takes it back past zero by exactly the rollover.
    const bool rolledOver = static_cast<uint64_t>(now[k]) + kTotalizerRollover - last[k] <= kVolumeCeiling;
    if (now[k] >= last[k] || rolledOver || (module == setModule && nozzle == 0)) continue;
    Broken(step, "module %d pump %d nozzle %d totalizer went down: %u -> %u ml", module + 1, pump + 1,
           nozzle + 1, last[k], now[k]);
  }
  last = now;
}

// The module a datagram's frame names, as the decoder finds it.
int NamedModule(const std::string& datagram) {
  return ModuleOfAddress(DecodeRequestFrame(BytesOf(datagram)).Address());
}

// The module whose nozzles 1 a datagram just set, as the decoder finds its
// body: the command read as two digits of their distance from '0'.
int TotalizerSetBy(const std::string& datagram) {
  const ReceivedFrame frame = DecodeRequestFrame(BytesOf(datagram));
  const auto at = [&](size_t k) { return k < frame.Body.size() ? frame.Body[k] : uint8_t{0}; };
  const uint8_t high = static_cast<uint8_t>(at(2) - '0');
  const uint8_t low = static_cast<uint8_t>(at(3) - '0');
  const uint8_t code = static_cast<uint8_t>((high << 4) | low);
  return code == 0x21 ? ModuleOfAddress(frame.Address()) : -1;
}

// ---- the forecourt every input starts from ----

// Modules 0..8: Gilbarco, Wayne and Mecânica in each of the automatic,
// software and card modes. The others keep those choices by index and add:
constexpr int kBoxOffLineModule = 9;     // "Off-Line" box checked, fills stored
constexpr int kSilentModule = 10;        // off-line after 50 silent ticks, ring partly full
constexpr int kFallingSilentModule = 11; // 49 silent ticks: the next main tick puts it off-line
constexpr int kFastModule = 12;          // "Rápido"
constexpr int kSwitchedOffModule = 13;   // never switched on
constexpr int kTwoPumpModule = 14;       // configured by the master: 2 pumps, software, Wayne
constexpr int kFullRingModule = 15;      // off-line, ring full and wrapped
constexpr int kPresetModule = 3;         // a preset waiting on pump 1
constexpr int kBlockedModule = 6;        // pump 1 blocked
constexpr int kDisplayWrapModule = 4;    // totalizers just under 999999.99 litres
constexpr int kDearModule = 7;           // prices at and above the six digits

int ModelItemOf(int module) { return module % kModelItemCount; }
// The module about to fall silent works in software mode, so its lifted
// nozzle is authorised by the module itself once it is off-line.
int ModeItemOf(int module) {
  return module == kFallingSilentModule ? kModeItemSoftware : module / kModelItemCount % 3;
}

bool IsMecanica(const Station& s, int module) { return s.Modules[module].Model == ModelMecanica; }

// A nozzle number the model can lift: mechanical pumps have one.
int NozzleFor(const Station& s, int module, int wanted) { return IsMecanica(s, module) ? 1 : wanted; }

// Every running pump timer's ticks as one unit of work, as the scheduler
// runs the ticks that fall due together.
void RunPumpTimers(Station& s, int64_t ticks) {
  if (ticks < 1) return;
  std::lock_guard guard(s.Lock());
  for (int m = 0; m < kModuleCount; ++m) {
    for (int p = 0; p < kPumpsPerModule; ++p) {
      if (s.PumpTimerRunning[m][p]) s.DispenseTicks(m, p, ticks);
    }
  }
}

void Drain(Station& s, int module) {
  for (int k = 0; k < kPollsToDrain; ++k) Poll(s, module);
}

// An accepted frame that changes nothing: keeps a module on-line without
// collecting its reports.
void KeepAlive(Station& s, int module) { Send(s, RequestFrame(module, "099")); }

enum class Master { Drain, KeepAlive, Silent };

void MainTick(Station& s, const std::array<Master, kModuleCount>& master) {
  s.MainTick();
  RunPumpTimers(s, 5);
  for (int m = 0; m < kModuleCount; ++m) {
    if (master[m] == Master::Drain) Drain(s, m);
    if (master[m] == Master::KeepAlive) KeepAlive(s, m);
  }
}

// Lifts a nozzle and gives the authorisation the module's mode asks for.
void LiftAndAuthorise(Station& s, int module, int pump, int nozzle) {
  s.ToggleNozzle(module, pump + 1, nozzle);
  switch (s.Modules[module].OperationMode) {
    case ModeCard:
      if (pump % 2 == 1) s.ReadCustomerTagField(module, pump + 1, kCustomerTag);
      s.ReadAttendantTagField(module, pump + 1, kAttendantTag);
      break;
    case ModeSoftware:
      if (!s.Modules[module].OffLine) Send(s, PumpRequest(module, "10", pump, nozzle));
      break;
    default:
      break;  // the lift itself authorises
  }
}

void HangUp(Station& s, int module, int pump) {
  const int nozzle = s.Modules[module].Pumps[pump].ActiveNozzle;
  if (nozzle != 0) s.ToggleNozzle(module, pump + 1, nozzle);
}

[[noreturn]] void SetUpFailed(const char* what) {
  std::fprintf(stderr, "answer_fuzzer: the forecourt set-up did not come out as planned: %s\n", what);
  std::abort();
}

void SwitchEverythingOn(Station& s) {
  for (int m = 0; m < kModuleCount; ++m) {
    for (int p = 0; p < kPumpsPerModule; ++p) {
      for (int n = 0; n < kNozzlesPerPump; ++n) {
        NozzleRecord& nozzle = s.Modules[m].Pumps[p].Nozzles[n];
        // Values as a pump data file may hold them.
        nozzle.Totalizer = 1000000u * static_cast<uint32_t>(m + 1) + 12345u * static_cast<uint32_t>(p * 4 + n);
        nozzle.PricePerLitre = 1000u + 111u * static_cast<uint32_t>(p * 4 + n);
        if (m == kDisplayWrapModule) nozzle.Totalizer = 999990000u + static_cast<uint32_t>(n);
        if (m == kDearModule) nozzle.PricePerLitre = n % 2 == 0 ? 999999u : 1234567u;
      }
    }
    if (m == kSwitchedOffModule) continue;
    SwitchModuleOn(s, m, ModeItemOf(m), ModelItemOf(m));
  }
  SetFastBox(s, kFastModule, true);
  SetOffLineBox(s, kBoxOffLineModule, true);
  Send(s, RequestFrame(kTwoPumpModule, "016\xFD\x02\x0B\x02"));
}

// Fills closed while off-line go to the ring.
void FillRings(Station& s, std::array<Master, kModuleCount> master) {
  const struct {
    int module;
    int fills;
  } kRings[] = {{kBoxOffLineModule, 7}, {kSilentModule, 20}, {kFullRingModule, 60}};
  for (const auto& ring : kRings) master[ring.module] = Master::Silent;
  for (int k = 0; k < 60; ++k) {
    const int pump = k % kPumpsPerModule;
    for (const auto& ring : kRings) {
      if (k < ring.fills) LiftAndAuthorise(s, ring.module, pump, NozzleFor(s, ring.module, k / 4 % 4 + 1));
    }
    MainTick(s, master);
    MainTick(s, master);
    for (const auto& ring : kRings) {
      if (k < ring.fills) HangUp(s, ring.module, pump);
    }
    MainTick(s, master);
  }
}

// Pump 2 dispensing, pump 3's fill finished and its sale waiting, pump 4
// lifted and waiting for its authorisation (not in automatic mode).
void StartOnLineFills(Station& s, const std::vector<int>& modules, std::array<Master, kModuleCount> master) {
  Send(s, PumpRequest(kPresetModule, "09", 0, 1, "xx005000"));
  Send(s, PumpRequest(kBlockedModule, "11", 0, 1));
  for (int m : modules) {
    const int pumps = s.Modules[m].PumpCount;
    LiftAndAuthorise(s, m, 1, NozzleFor(s, m, 2));
    if (pumps > 2) LiftAndAuthorise(s, m, 2, NozzleFor(s, m, 3));
    if (pumps > 3 && s.Modules[m].OperationMode != ModeAutomatic) s.ToggleNozzle(m, 4, NozzleFor(s, m, 4));
  }
  for (int k = 0; k < 3; ++k) MainTick(s, master);
  for (int m : modules) {
    if (s.Modules[m].PumpCount > 2) HangUp(s, m, 2);
  }
  for (int m = 0; m < kModuleCount; ++m) {
    if (master[m] == Master::Drain) master[m] = Master::KeepAlive;
  }
  master[kFallingSilentModule] = Master::Silent;
  MainTick(s, master);  // closes the fills: their sales wait
  for (int k = 0; k < kSilenceLimit - 2; ++k) MainTick(s, master);
}

void CheckSetUp(const Station& s, const std::vector<int>& onLine) {
  const auto& ms = s.Modules;
  if (!ms[kBoxOffLineModule].OffLine || ms[kBoxOffLineModule].OfflineUnread != 7) SetUpFailed("box off-line ring");
  if (!ms[kSilentModule].OffLine || ms[kSilentModule].OfflineUnread != 20) SetUpFailed("silent module's ring");
  if (!ms[kFullRingModule].OffLine || ms[kFullRingModule].OfflineUnread != kOfflineRingSize ||
      ms[kFullRingModule].OfflineReadIndex == 0) {
    SetUpFailed("full ring");
  }
  if (ms[kFallingSilentModule].OffLine || ms[kFallingSilentModule].SilenceTicks != kSilenceLimit - 1) {
    SetUpFailed("module about to fall silent");
  }
  if (ms[kTwoPumpModule].PumpCount != 2 || ms[kTwoPumpModule].Model != ModelWayne) SetUpFailed("configured module");
  if (ms[kBlockedModule].Pumps[0].Phase != PhaseBlocked) SetUpFailed("blocked pump");
  if (!ms[kPresetModule].Pumps[0].PresetActive) SetUpFailed("preset");
  for (int m : onLine) {
    if (ms[m].OffLine) SetUpFailed("an on-line module went off-line");
    if (ms[m].Pumps[1].Phase != PhaseDispensing) SetUpFailed("a fill that should be running");
    if (ms[m].PumpCount > 2 && ms[m].Pumps[2].ReportCode != StateSaleFinished) SetUpFailed("a waiting sale");
  }
}

void PrepareForecourt(Station& s) {
  std::lock_guard guard(s.Lock());
  std::array<Master, kModuleCount> master;
  master.fill(Master::Drain);
  master[kSwitchedOffModule] = Master::Silent;
  SwitchEverythingOn(s);
  // Silence: the module with the box and the two silent modules go off-line.
  master[kSilentModule] = Master::Silent;
  master[kFullRingModule] = Master::Silent;
  for (int k = 0; k < kSilenceLimit; ++k) MainTick(s, master);
  master[kBoxOffLineModule] = Master::Silent;
  FillRings(s, master);
  const std::vector<int> onLine = {0, 1, 2, 3, 4, 5, 6, 7, 8, kFallingSilentModule, kFastModule, kTwoPumpModule};
  StartOnLineFills(s, onLine, master);
  CheckSetUp(s, onLine);
  CheckRecords(s, "the forecourt set-up");
}

// Every record a unit of work can change, back to the prepared forecourt.
void Restore(Station& to, const Station& from) {
  to.Modules = from.Modules;
  to.PendingAuth = from.PendingAuth;
  to.LastPolledModule = from.LastPolledModule;
  to.ModuleCount = from.ModuleCount;
  to.Switches = from.Switches;
  to.PumpTimerRunning = from.PumpTimerRunning;
  to.Console.Windows = from.Console.Windows;
  to.Console.Panels = from.Console.Panels;
  to.Console.ModeChoice = from.Console.ModeChoice;
  to.Console.ClearMonitor();
}

struct Forecourt {
  NullStationView view;
  Station prepared{view, FixedClock};
  Station station{view, FixedClock};
  Forecourt() { PrepareForecourt(prepared); }
};

// ---- one input ----

struct Moves {
  int mainTicks;
  int64_t pumpTicks;
  int pump;
  bool operatorActs;
};

Moves MovesOf(uint8_t last) {
  return {last & 0x03, static_cast<int64_t>((last >> 2) & 0x07) * kPumpTickStep, (last >> 5) & 0x03,
          (last & 0x80) != 0};
}

void OperatorActs(Station& s, int module, int pump) {
  const PumpRecord& p = s.Modules[module].Pumps[pump];
  if (p.ActiveNozzle != 0 && s.Modules[module].OperationMode == ModeCard && p.Phase == PhaseLifted &&
      !p.CardAccepted) {
    s.ReadAttendantTagField(module, pump + 1, kAttendantTag);
  } else if (p.ActiveNozzle != 0) {
    s.ToggleNozzle(module, pump + 1, p.ActiveNozzle);
  } else {
    s.ToggleNozzle(module, pump + 1, 1);
  }
}

struct Run {
  Station& s;
  std::string datagram;
  int target;  // the module the harness polls and acts on
  Moves moves;
  Totalizers totalizers;
  bool totalizerSet = false;

  void PollTarget(const char* step) {
    const std::optional<Answer> answer = Poll(s, target);
    CheckAnswer(s, answer, target, step, totalizerSet);
    CheckRecords(s, step);
    CheckTotalizers(s, totalizers, step);
  }

  void Datagram(const char* step) {
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
    const std::optional<Answer> answer = AnswerDatagram(s, bytes);
    const int named = NamedModule(datagram);
    const int setModule = TotalizerSetBy(datagram);
    if (setModule >= 0) totalizerSet = true;
    CheckAnswer(s, answer, named, step, totalizerSet);
    if (answer) AnswerSent(s, *answer, true);
    CheckRecords(s, step);
    CheckTotalizers(s, totalizers, step, setModule);
  }

  void Ticks(const char* step) {
    if (moves.operatorActs) OperatorActs(s, target, moves.pump);
    CheckRecords(s, step);
    CheckTotalizers(s, totalizers, step);
    for (int k = 0; k < moves.mainTicks; ++k) {
      s.MainTick();
      CheckRecords(s, step);
      CheckTotalizers(s, totalizers, step);
      RunPumpTimers(s, moves.pumpTicks);
      CheckRecords(s, step);
      CheckTotalizers(s, totalizers, step);
      PollTarget(step);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Forecourt* forecourt = new Forecourt();  // prepared once, kept for the whole run
  if (size == 0) return 0;
  gInput = data;
  gInputSize = size;
  Station& s = forecourt->station;
  // Held across the whole input, so the listeners are told of the changes
  // once at the end rather than after every step: only the speed differs.
  std::lock_guard guard(s.Lock());
  Restore(s, forecourt->prepared);

  const Moves moves = MovesOf(data[size - 1]);
  Run run{s, DatagramOf(data, size), 0, moves, TotalizersOf(s)};
  run.Datagram("the datagram");
  const int named = NamedModule(run.datagram);
  run.target = named >= 0 ? named : data[size - 1] % kModuleCount;
  run.PollTarget("the poll after the datagram");
  run.Ticks("the operator and the ticks");
  // The master sends the same datagram again, as it does when a reply went
  // astray; the operator then undoes what they did (a lift, a hang-up).
  run.Datagram("the datagram repeated");
  run.PollTarget("the poll after the repeated datagram");
  run.Ticks("the operator and the ticks, second round");
  run.PollTarget("the last poll");
  return 0;
}
