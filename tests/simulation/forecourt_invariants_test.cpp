// The forecourt driven at random, but from fixed seeds: the operator lifts
// and hangs up nozzles and reads tags, the pump and main clocks tick, and the
// master polls and sends every command through real frames, in any order,
// on-line, off-line and after long silences. Whatever happens, a totalizer
// grows by exactly the fuel that ran through its nozzle (never less, never
// twice), the sales the master reads add up to the same fuel, every reply is
// a well-formed frame, and every index the station keeps stays in range.
//
// The fuel that ran is counted here, outside the code under test: the growth
// of each nozzle's volume across each pump tick. A fill's volume is set back
// to 0 only when the fill starts, on a main tick, so nothing else adds to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <sstream>
#include <string>

#include "forecourt_fixture.h"
#include "simulation/module_switches.h"
#include "support/frames.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::Body;
using testing_support::Exchange;
using testing_support::ForecourtTime;
using testing_support::HexDigit;
using testing_support::kSaleLength;  // the reply layouts: support/frame_builders.h
using testing_support::kStatusLength;
using testing_support::PumpBody;
using testing_support::RecordingView;

constexpr uint32_t kFirstSeed = 1;
constexpr int kSeeds = 100;
constexpr int kStepsPerSeed = 5000;

// Three modules, among them the last address ('@'); one module stays off.
constexpr std::array<int, 3> kOnModules = {0, 6, 15};
constexpr int kOffModule = 3;

constexpr std::array<int, 3> kModeItems = {kModeItemAutomatic, kModeItemSoftware, kModeItemCard};
constexpr std::array<uint8_t, 3> kModes = {ModeAutomatic, ModeSoftware, ModeCard};
constexpr int kModelItems = 3;  // Gilbarco, Wayne, Mecânica

// Bounds of the random play and of the final drain.
constexpr int kFocusSteps = 50;  // steps on one pump, on average
constexpr int kLongestPumpBurst = 60;
constexpr int kLongestSilenceExtra = 20;  // main ticks beyond the silence limit
constexpr int kDrainRounds = 200;
constexpr int kPollsPerModule = kPumpsPerModule + kOfflineRingSize + kPumpsPerModule;
constexpr int kRecentActions = 40;


// Positions in a sale report.
constexpr size_t kSalePump = 10;
constexpr size_t kSaleNozzle = 11;
constexpr size_t kSaleVolume = 13;
constexpr size_t kSaleVolumeDigits = 6;
constexpr size_t kSaleVolumeDecimals = 19;
constexpr uint32_t kMillilitresPerHundredth = 10;
constexpr uint32_t kLargestThousandths = 999999;  // six digits

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kEndOfData = 0xF0;
constexpr uint8_t kMarkBody = 0xF6;

bool KnownCode(int code) {
  static constexpr int kCodes[] = {StateNone,           StateOther,           StateAwaitingAuth,
                                   StateAuthorised,     StatePresetAccepted,  StateDispensing,
                                   StateSaleFinished,   StateBlocked,         StateUnblocked,
                                   StateIdle,           StatePriceAccepted,   StatePriceReport,
                                   StateTotalizerReport, StateVolumeReport,   StateConfigReport,
                                   StateAcknowledge,    StateModelReport,     StateReconfigured,
                                   StatePresetReport,   StateCommandAccepted};
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

// STX, the module's address, 0xF6 and a known type with its length, 0xF0,
// the LRC over everything from the STX through the 0xF0, ETX.
::testing::AssertionResult WellFormed(const std::string& reply, int module) {
  auto bytes = [&] {
    std::ostringstream out;
    for (unsigned char c : reply) out << HexDigit(c >> 4) << HexDigit(c) << ' ';
    return out.str();
  };
  const std::string fault = testing_support::ReplyShapeFault(reply, module);
  if (!fault.empty()) return ::testing::AssertionFailure() << fault << ": " << bytes();
  return ::testing::AssertionSuccess();
}

// One nozzle's books, kept by the driver alone.
struct NozzleBook {
  uint32_t startTotalizer = 0;  // the totalizer the fuel counted below starts from
  uint64_t ran = 0;             // ml that ran through the nozzle on pump ticks
  uint64_t sold = 0;            // ml of the sales the master read (hundredths as ml)
  uint64_t soldSlack = 0;       // ml the sales sent in hundredths may have dropped
};

class RandomForecourt {
 public:
  explicit RandomForecourt(uint32_t seed) : seed_(seed), rng_(seed) {}

  // Plays the seed; returns "" or what went wrong, with the latest actions.
  std::string Run() {
    Start();
    for (step_ = 0; step_ < kStepsPerSeed && failure_.empty(); ++step_) {
      RandomStep();
      CheckRecords();
    }
    if (failure_.empty()) Drain();
    if (failure_.empty()) CheckBooks();
    if (failure_.empty()) return "";
    std::ostringstream out;
    out << "seed " << seed_ << ", step " << step_ << ": " << failure_ << "\nlatest actions:";
    for (const std::string& a : recent_) out << "\n  " << a;
    return out.str();
  }

 private:
  uint32_t Pick(uint32_t count) { return rng_() % count; }
  bool OneIn(uint32_t count) { return Pick(count) == 0; }
  int AnyModule() { return kOnModules[Pick(kOnModules.size())]; }

  void Note(const std::string& action) {
    recent_.push_back(std::to_string(step_) + " " + action);
    if (recent_.size() > kRecentActions) recent_.pop_front();
  }
  void Fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
  }

  ModuleRecord& Mod(int m) { return station_.Modules[m]; }
  PumpRecord& Pump(int m, int p) { return station_.Modules[m].Pumps[p]; }

  // Modes and models rotate over the seeds, so every pairing is played.
  void Start() {
    for (size_t k = 0; k < kOnModules.size(); ++k) {
      const int m = kOnModules[k];
      for (PumpRecord& pump : Mod(m).Pumps) {
        for (NozzleRecord& nozzle : pump.Nozzles) {
          nozzle.Totalizer = RandomTotalizer();
          nozzle.PricePerLitre = Pick(1000000);
        }
      }
      const int modeItem = kModeItems[(seed_ + k) % kModeItems.size()];
      const int modelItem = static_cast<int>((seed_ / kModeItems.size() + k) % kModelItems);
      SwitchModuleOn(station_, m, modeItem, modelItem);
      Note("switch on module " + std::to_string(m) + " mode item " + std::to_string(modeItem) +
           " model item " + std::to_string(modelItem));
    }
    for (int m = 0; m < kModuleCount; ++m) {
      for (int p = 0; p < kPumpsPerModule; ++p) {
        for (int n = 0; n < kNozzlesPerPump; ++n) {
          books_[m][p][n].startTotalizer = Pump(m, p).Nozzles[n].Totalizer;
        }
      }
    }
  }

  // Small, anywhere, or just below the 32-bit wrap.
  uint32_t RandomTotalizer() {
    switch (Pick(3)) {
      case 0: return Pick(100000);
      case 1: return static_cast<uint32_t>(rng_());
      default: return UINT32_MAX - Pick(200000);
    }
  }

  std::string Digits(uint32_t value, int width) {
    std::string text(static_cast<size_t>(width), '0');
    WriteDigits(reinterpret_cast<uint8_t*>(text.data()), value, width);
    return text;
  }

  // A valid tag, in either case, sometimes with blanks around it.
  std::string RandomTag() {
    static constexpr char kChars[] = "0123456789abcdefABCDEF";
    std::string tag;
    for (int k = 0; k < kTagLength; ++k) tag += kChars[Pick(sizeof kChars - 1)];
    return OneIn(4) ? " " + tag + " " : tag;
  }

  // Now and then a digit that names no nozzle.
  char AnyNozzleDigit() {
    if (OneIn(10)) return OneIn(2) ? '0' : '5';
    return static_cast<char>('1' + Pick(kNozzlesPerPump));
  }

  // ---- the master ----

  // Sends one request; every reply must be well formed, and its sale, if it
  // carries one, goes into the books.
  std::string Send(int m, const std::string& body, const std::string& what) {
    Note(what + " -> module " + std::to_string(m));
    const std::string reply = Exchange(station_, body);
    if (reply.empty()) return reply;
    const ::testing::AssertionResult ok = WellFormed(reply, m);
    if (!ok) {
      Fail(std::string("malformed reply to ") + what + ": " + ok.message());
      return reply;
    }
    if (reply.substr(3, 2) == "09") TakeSale(m, reply);
    return reply;
  }

  void TakeSale(int m, const std::string& reply) {
    const int p = reply[kSalePump] - '1';
    const int n = reply[kSaleNozzle] - '0';
    if (p < 0 || p >= kPumpsPerModule || n < 1 || n > kNozzlesPerPump) {
      Fail("sale report without a pump and nozzle: " + reply.substr(kSalePump, 2));
      return;
    }
    const uint32_t value =
        static_cast<uint32_t>(std::stoul(reply.substr(kSaleVolume, kSaleVolumeDigits)));
    NozzleBook& book = books_[m][p][n - 1];
    if (reply[kSaleVolumeDecimals] == '3') {
      book.sold += value;
    } else if (reply[kSaleVolumeDecimals] == '2') {
      if (value * kMillilitresPerHundredth <= kLargestThousandths) {
        Fail("sale volume in hundredths although it fits in thousandths");
      }
      book.sold += static_cast<uint64_t>(value) * kMillilitresPerHundredth;
      book.soldSlack += kMillilitresPerHundredth - 1;
    } else {
      Fail("sale volume without its decimals character");
    }
    Note("  sale pump " + std::to_string(p + 1) + " nozzle " + std::to_string(n) + " volume " +
         reply.substr(kSaleVolume, kSaleVolumeDigits + 1));
  }

  // Commands other than the poll, "16" and "23" are never answered.
  void Command(int m, const std::string& body, const std::string& what) {
    if (!Send(m, body, what).empty()) Fail(what + " was answered");
  }

  void Poll(int m) { Send(m, Body(m, "01"), "poll"); }

  static std::string Configure(int m, int count, uint8_t mode) {
    const std::string data = {'\xFD', static_cast<char>(count), static_cast<char>(mode), '0'};
    return Body(m, "16", data);
  }

  void RandomCommand(int m, int p) {
    const std::string pump = " pump " + std::to_string(p + 1);
    switch (Pick(17)) {
      case 0: Command(m, PumpBody(m, "05", p), "05" + pump); break;
      case 1: Command(m, PumpBody(m, "06", p, AnyNozzleDigit()), "06" + pump); break;
      case 2: Command(m, PumpBody(m, "07", p, AnyNozzleDigit()), "07" + pump); break;
      case 3: {
        const std::string price = Digits(Pick(1000000), 6);
        Command(m, PumpBody(m, "08", p, AnyNozzleDigit(), "x" + price), "08 " + price + pump);
        break;
      }
      case 4: {
        const std::string preset = Digits(OneIn(5) ? 0 : Pick(30000), 6);
        Command(m, PumpBody(m, "09", p, '1', "xx" + preset), "09 " + preset + pump);
        break;
      }
      case 5:
      case 6: {
        // Often the nozzle that is up, which a Wayne pump insists on.
        const int active = Pump(m, p).ActiveNozzle;
        const char nozzle =
            active != 0 && OneIn(2) ? static_cast<char>('0' + active) : AnyNozzleDigit();
        Command(m, PumpBody(m, "10", p, nozzle), std::string("10 nozzle ") + nozzle + pump);
        break;
      }
      case 7: Command(m, PumpBody(m, "11", p), "11" + pump); break;
      case 8: Command(m, PumpBody(m, "12", p), "12" + pump); break;
      case 9:
        if (OneIn(2)) {
          Command(m, Body(m, "13", "\xF7" "0"), "13 all pumps");
        } else {
          Command(m, PumpBody(m, "13", p), "13" + pump);
        }
        break;
      case 10: {
        const int count = 1 + static_cast<int>(Pick(kPumpsPerModule));
        // Now and then a mode byte that names no mode; the model byte '0'
        // names no model, so the module keeps its own.
        const uint8_t mode = OneIn(4) ? '0' : kModes[Pick(kModes.size())];
        Send(m, Configure(m, count, mode), "16 count " + std::to_string(count) + " mode " +
                                               std::to_string(mode));
        break;
      }
      case 11: Command(m, PumpBody(m, "17", p), "17" + pump); break;
      case 12: Command(m, PumpBody(m, "18", p), "18" + pump); break;
      case 13: Command(m, PumpBody(m, "20", p), "20" + pump); break;
      case 14: SetTotalizer(m, p); break;
      case 15: Send(m, PumpBody(m, "23", p), "23" + pump); break;
      default: Poll(m); break;
    }
  }

  // "21" sets nozzle 1's totalizer on a Mecânica module on purpose. It is
  // sent only to a pump with no fill open, where every drop that ran is
  // already in the totalizer; the books then start again from the new value.
  void SetTotalizer(int m, int p) {
    PumpRecord& pump = Pump(m, p);
    if (pump.Phase != PhaseIdle || pump.ActiveNozzle != 0) return;
    NozzleRecord& nozzle = pump.Nozzles[0];
    NozzleBook& book = books_[m][p][0];
    const uint32_t before = nozzle.Totalizer;
    // The pump character is also the value's first digit.
    const std::string value = static_cast<char>('1' + p) + Digits(Pick(10000000), 7);
    Command(m, PumpBody(m, "21", p, value[1], value.substr(2)), "21 " + value);
    const uint32_t set = static_cast<uint32_t>(std::stoul(value)) * kMillilitresPerHundredth;
    if (nozzle.Totalizer != before && nozzle.Totalizer != set) {
      Fail("21 left totalizer " + std::to_string(nozzle.Totalizer));
    }
    book.startTotalizer = static_cast<uint32_t>(
        Rolled(static_cast<int64_t>(nozzle.Totalizer) - static_cast<int64_t>(book.ran)));
  }

  // Totalizer arithmetic modulo the meter's rollover.
  static int64_t Rolled(int64_t value) {
    const auto rollover = static_cast<int64_t>(kTotalizerRollover);
    return ((value % rollover) + rollover) % rollover;
  }

  // ---- the operator and the clocks ----

  void PumpTick(int m, int p) {
    PumpRecord& pump = Pump(m, p);
    std::array<uint32_t, kNozzlesPerPump> before{};
    for (int n = 0; n < kNozzlesPerPump; ++n) before[n] = pump.Nozzles[n].Volume;
    station_.DispenseTick(m, p);
    for (int n = 0; n < kNozzlesPerPump; ++n) {
      const uint32_t after = pump.Nozzles[n].Volume;
      if (after < before[n]) {
        Fail("a pump tick took volume back: " + std::to_string(before[n]) + " -> " +
             std::to_string(after));
      }
      books_[m][p][n].ran += after - before[n];
    }
  }

  void MainTick() {
    Note("main tick");
    QuietMainTick();
  }

  // Only a main tick stores fills in the ring; one that leaves a ring full
  // may have given up unread sales, whose volumes the master never sees.
  void QuietMainTick() {
    station_.MainTick();
    for (int m : kOnModules) {
      if (Mod(m).OfflineUnread >= kOfflineRingSize) ringFull_[m] = true;
    }
  }

  void RandomStep() {
    // Half the steps stay on one pump for a while, so that whole fills
    // happen often among the random noise around them.
    if (OneIn(kFocusSteps)) {
      focusModule_ = AnyModule();
      focusPump_ = static_cast<int>(Pick(kPumpsPerModule));
    }
    const bool focused = OneIn(2);
    const int m = focused ? focusModule_ : AnyModule();
    const int p = focused ? focusPump_ : static_cast<int>(Pick(kPumpsPerModule));
    const uint32_t roll = Pick(100);
    if (roll < 12) {
      const int n = 1 + static_cast<int>(Pick(kNozzlesPerPump));
      Note("nozzle " + std::to_string(p + 1) + "/" + std::to_string(n) + " of module " +
           std::to_string(m));
      station_.ToggleNozzle(m, p + 1, n);
    } else if (roll < 16) {
      // Mostly while the "Ler" button is there to press, now and then whatever it shows.
      if (station_.Console.Windows[m].Pumps[p].ReadAttendantEnabled || OneIn(4)) {
        const std::string tag = RandomTag();
        Note("attendant tag '" + tag + "' pump " + std::to_string(p + 1) + " module " +
             std::to_string(m));
        station_.ReadAttendantTagField(m, p + 1, tag);
      }
    } else if (roll < 17) {
      Note("customer tag pump " + std::to_string(p + 1) + " module " + std::to_string(m));
      station_.ReadCustomerTagField(m, p + 1, RandomTag());
    } else if (roll < 40) {
      const int ticks = OneIn(6) ? 1 + static_cast<int>(Pick(kLongestPumpBurst)) : 1;
      Note(std::to_string(ticks) + " pump ticks pump " + std::to_string(p + 1) + " module " +
           std::to_string(m) + (station_.Switches[m].Fast ? " fast" : ""));
      for (int k = 0; k < ticks; ++k) PumpTick(m, p);
    } else if (roll < 52) {
      MainTick();
    } else if (roll < 68) {
      Poll(OneIn(20) ? kOffModule : m);
    } else if (roll < 96) {
      RandomCommand(m, p);
    } else if (roll < 97) {
      // Cleared sooner than set, so the master sees most fills on-line.
      if (!station_.Switches[m].OffLine && !OneIn(3)) return;
      station_.Switches[m].OffLine = !station_.Switches[m].OffLine;
      Note(std::string("Off-Line box ") + (station_.Switches[m].OffLine ? "on" : "off") +
           " module " + std::to_string(m));
    } else if (roll < 98) {
      station_.Switches[m].Fast = !station_.Switches[m].Fast;
      Note(std::string("fast box ") + (station_.Switches[m].Fast ? "on" : "off") + " module " +
           std::to_string(m));
    } else if (roll < 99 || !OneIn(3)) {
      MainTick();
    } else {
      // A long silence: the master says nothing while fuel keeps running.
      const int ticks = kSilenceLimit + static_cast<int>(Pick(kLongestSilenceExtra));
      Note("silence of " + std::to_string(ticks) + " main ticks");
      for (int k = 0; k < ticks; ++k) {
        QuietMainTick();
        for (int q = 0; q < kPumpsPerModule; ++q) PumpTick(m, q);
      }
    }
  }

  // ---- checks ----

  // Indices and codes in range; and a pump with no fill open (no nozzle
  // dispensing, finished or blocked) already has every drop that ran through
  // its nozzles in their totalizers.
  void CheckRecords() {
    for (int m : kOnModules) {
      const ModuleRecord& mod = Mod(m);
      if (mod.PumpCount < 1 || mod.PumpCount > kPumpsPerModule) {
        Fail("pump count " + std::to_string(mod.PumpCount));
      }
      if (mod.OfflineUnread < 0 || mod.OfflineUnread > kOfflineRingSize ||
          mod.OfflineReadIndex < 0 || mod.OfflineReadIndex >= kOfflineRingSize ||
          mod.OfflineWriteIndex < 0 || mod.OfflineWriteIndex > kOfflineRingSize) {
        Fail("ring indices out of range");
      }
      for (int p = 0; p < kPumpsPerModule; ++p) {
        const PumpRecord& pump = mod.Pumps[p];
        if (pump.Phase < PhaseIdle || pump.Phase > PhaseBlocked) Fail("phase out of range");
        if (pump.ActiveNozzle < 0 || pump.ActiveNozzle > kNozzlesPerPump) {
          Fail("active nozzle out of range");
        }
        if (!KnownCode(pump.ReportCode) || !KnownCode(pump.State)) {
          Fail("unknown report or state code");
        }
        const bool fillOpen = pump.Phase == PhaseDispensing || pump.Phase == PhaseFinished ||
                              pump.Phase == PhaseBlocked;
        if (!fillOpen) CheckTotalizers(m, p, "with no fill open");
      }
    }
  }

  void CheckTotalizers(int m, int p, const char* when) {
    for (int n = 0; n < kNozzlesPerPump; ++n) {
      const NozzleBook& book = books_[m][p][n];
      const int64_t grown = Rolled(static_cast<int64_t>(Pump(m, p).Nozzles[n].Totalizer) -
                                   static_cast<int64_t>(book.startTotalizer));
      if (grown != Rolled(static_cast<int64_t>(book.ran))) {
        std::ostringstream out;
        out << "module " << m << " pump " << p + 1 << " nozzle " << n + 1 << " " << when
            << ": totalizer grew " << grown << " ml but " << book.ran << " ml ran";
        Fail(out.str());
      }
    }
  }

  // Every fill closed and read: the master comes back, the operator hangs up,
  // and main ticks and polls alternate until every pump is idle.
  void Drain() {
    Note("drain");
    for (int m : kOnModules) station_.Switches[m].OffLine = false;
    for (int round = 0; round < kDrainRounds && failure_.empty(); ++round) {
      for (int m : kOnModules) {
        if (Mod(m).PumpCount != kPumpsPerModule) {
          Send(m, Configure(m, kPumpsPerModule, Mod(m).OperationMode), "16 all pumps");
        }
        for (int p = 0; p < kPumpsPerModule; ++p) {
          if (Pump(m, p).Phase == PhaseBlocked) Command(m, PumpBody(m, "11", p), "unblock");
          const char phase = Pump(m, p).Phase;
          const int nozzle = Pump(m, p).ActiveNozzle;
          if (nozzle != 0 && phase != PhaseFinished && phase != PhaseBlocked) {
            Note("hang up " + std::to_string(p + 1) + "/" + std::to_string(nozzle));
            station_.ToggleNozzle(m, p + 1, nozzle);
          }
        }
      }
      MainTick();
      for (int m : kOnModules) {
        for (int k = 0; k < kPollsPerModule; ++k) {
          if (Send(m, Body(m, "01"), "poll").substr(3, 2) == "01") break;
        }
      }
      CheckRecords();
      if (AllIdle()) return;
    }
    Fail("the station did not settle after the drain");
  }

  bool AllIdle() {
    for (int m : kOnModules) {
      const ModuleRecord& mod = Mod(m);
      if (mod.OffLine || mod.OfflineUnread != 0 || mod.PumpCount != kPumpsPerModule) return false;
      for (const PumpRecord& pump : mod.Pumps) {
        if (pump.Phase != PhaseIdle || pump.ActiveNozzle != 0 || pump.ReportCode != StateNone) {
          return false;
        }
      }
    }
    return true;
  }

  void CheckBooks() {
    for (int m = 0; m < kModuleCount; ++m) {
      for (int p = 0; p < kPumpsPerModule; ++p) {
        CheckTotalizers(m, p, "at the end");
        if (ringFull_[m]) continue;  // the ring may have given up unread sales
        for (int n = 0; n < kNozzlesPerPump; ++n) {
          const NozzleBook& book = books_[m][p][n];
          if (book.ran < book.sold || book.ran > book.sold + book.soldSlack) {
            std::ostringstream out;
            out << "module " << m << " pump " << p + 1 << " nozzle " << n + 1
                << ": the master read " << book.sold << " ml (+" << book.soldSlack
                << ") of sales but " << book.ran << " ml ran";
            Fail(out.str());
          }
        }
      }
    }
  }

  uint32_t seed_;
  std::mt19937 rng_;
  RecordingView view_;
  Station station_{view_, ForecourtTime};
  using PumpBooks = std::array<NozzleBook, kNozzlesPerPump>;
  std::array<std::array<PumpBooks, kPumpsPerModule>, kModuleCount> books_{};
  std::array<bool, kModuleCount> ringFull_{};
  int focusModule_ = kOnModules[0];
  int focusPump_ = 0;
  int step_ = 0;
  std::string failure_;
  std::deque<std::string> recent_;
};

TEST(ForecourtInvariants, NoFuelLostOrCountedTwiceWhateverTheMasterAndTheOperatorDo) {
  for (uint32_t seed = kFirstSeed; seed < kFirstSeed + kSeeds; ++seed) {
    const std::string failure = RandomForecourt(seed).Run();
    ASSERT_TRUE(failure.empty()) << failure;
  }
}

}  // namespace
}  // namespace vak
